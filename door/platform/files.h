/*
 * Files: the exclusive open (an open-file-description lock on the whole
 * file) and the wait on such a lock, the opening of a door's data file
 * (regular files only, never blocking), whole reads and writes (through
 * signals and short counts, and a write that is on the disk before it
 * returns), drop-file lookup regardless of letter case, and DOS-style paths
 * from door.cfg turned into Linux paths.
 */
#ifndef PORTICO_PLATFORM_FILES_H
#define PORTICO_PLATFORM_FILES_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace portico::platform {

// What one attempt at opening a data file came to.
enum class OpenOutcome {
    OK,           // opened (and, for open_locked, locked)
    LOCKED,       // opened, but another open file description holds the lock
    MISSING,      // no such file, and the mode does not create one
    NOT_REGULAR,  // a FIFO, a device, a directory...: refused without waiting
    DENIED,       // refused by permissions or a read-only file system
    FAILED,       // any other error of the system
};

// Which file an open descriptor is (device and inode, from its fstat).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

struct OpenAttempt {
    FILE *file = nullptr;  // OK: the stream; LOCKED: the stream, not yet locked
    OpenOutcome outcome = OpenOutcome::FAILED;
    int error = 0;          // the system's error number when the outcome is not OK
    FileIdentity identity;  // the file opened
};

// Opens a regular file for `flags` (open(2) flags; O_CLOEXEC, O_NOCTTY and
// O_NONBLOCK are added, the last removed again once the file is known to be
// regular), so that a FIFO, a device or a link to one never blocks the
// door. Returns the descriptor, or -1 with the outcome and error filled in;
// `identity`, when given, receives which file it is.
int open_regular(const char *name, int flags, mode_t mode, OpenOutcome *outcome, int *error,
                 FileIdentity *identity = nullptr);

// One attempt at an exclusive open, never waiting: opens the stream with the
// stdio `mode` ("r+b", "a+b", "rb", "w+b"...) and tries an OFD lock on the
// whole file: a write lock, or a read lock for a read-only mode (readers do
// not keep each other out, but keep every writer out). A "w" mode truncates
// only once the lock is held.
OpenAttempt open_locked(const char *name, const char *mode);

// Waits about `timeout_ms` (never twice as long) on the lock of a stream
// that open_locked left LOCKED, blocking in the system (no polling). 1 when
// the lock is taken, 0 when the time ran out first (or another signal
// arrived), -1 with errno on an error.
int wait_for_lock(FILE *file, const char *mode, int timeout_ms);

// Whether `name` still names the file `attempt` opened: false once it has
// been removed or replaced (renamed over) since it was opened.
bool still_names(const OpenAttempt &attempt, const char *name);
// The same for any open stream (one system call more: its fstat).
bool still_names(FILE *file, const char *name);

// Reads from byte `offset` of `fd` (-1: from where the file stands) into
// `buffer` until `size` bytes are in or the file ends, going on after a
// signal or a short read. The count read, or -1 with errno.
long read_fully(int fd, void *buffer, size_t size, long long offset);

// The file open on `fd` from its first byte to its end, or its first
// `limit` bytes, in `*out`, read in blocks (the length is not asked, so a
// file that grows meanwhile is read to the end found). False with errno.
bool read_whole(int fd, std::vector<uint8_t> *out, size_t limit = SIZE_MAX);

// Writes all `size` bytes of `data` at byte `offset` of `fd` (-1: where the
// file stands, its end under O_APPEND), going on after a signal or a short
// write. False with errno when the system refuses a write (a full disk
// refuses the write after a short one); `*written`, when given, receives
// how much went out either way.
bool write_all(int fd, const void *data, size_t size, long long offset = -1, size_t *written = nullptr);

// write_all, then fdatasync: true only once the data is on the disk.
bool write_and_sync(int fd, const void *data, size_t size, long long offset = -1);

// Finds `name` in `directory` ("" = current) regardless of letter case;
// of several spellings, the most recently written. Fills the real path and
// the last-change time; false when no ordinary file of that name exists.
bool find_file_nocase(const std::string &directory, const std::string &name, std::string *path,
                      int64_t *mtime_ns);

// While one of these exists, find_file_nocase() reads each directory once
// and looks every later name up in the names it read (a search for a
// dozen drop-file names reads the directory once, not a dozen times). For
// a moment in which the door itself creates nothing there.
class DirectoryListings {
  public:
    DirectoryListings();
    ~DirectoryListings();
    DirectoryListings(const DirectoryListings &) = delete;
    DirectoryListings &operator=(const DirectoryListings &) = delete;
};

// "C:\BBS\NODE1\" -> "/BBS/NODE1/": drive letter dropped, "\" becomes "/".
std::string dos_to_native_path(const std::string &path);

// Opens /dev/null on each of standard input, output and error that is
// closed, so that nothing the door opens later (its own pipe, the log, a
// data file) takes that number and is taken for the caller's line or
// written failures into; remembers which were closed.
void hold_closed_standard_descriptors();

// True when `fd` (0, 1 or 2) was closed when the door started.
bool standard_descriptor_was_closed(int fd);

}  // namespace portico::platform

#endif
