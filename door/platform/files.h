/*
 * Files: the exclusive open (an open-file-description lock on the whole
 * file), drop-file lookup regardless of letter case, and DOS-style paths
 * from door.cfg turned into Linux paths.
 */
#ifndef PORTICO_PLATFORM_FILES_H
#define PORTICO_PLATFORM_FILES_H

#include <stdio.h>
#include <stdint.h>
#include <string>

namespace portico::platform {

// One attempt: open the stream and take an OFD write lock on the whole file
// without blocking. On failure returns nullptr and sets errno; a lock held
// by another open file description gives EACCES.
FILE *open_locked(const char *name, const char *mode);

// Finds `name` in `directory` ("" = current) regardless of letter case;
// of several spellings, the most recently written. Fills the real path and
// the last-change time; false when no ordinary file of that name exists.
bool find_file_nocase(const std::string &directory, const std::string &name, std::string *path,
                      int64_t *mtime_ns);

// "C:\BBS\NODE1\" -> "/BBS/NODE1/": drive letter dropped, "\" becomes "/".
std::string dos_to_native_path(const std::string &path);

}  // namespace portico::platform

#endif
