/*
 * File handling for the sysop tools: the booth's files opened under the
 * same exclusive lock the doors take (but waiting without a door kernel,
 * since no door runs in a tool), whole files read into memory, and files
 * replaced whole through a temporary file and a rename, so that a reader
 * never sees half of one. What the records mean is records.cpp's business.
 */
#ifndef URNA_BOOTH_TOOLS_TOOL_FILES_H
#define URNA_BOOTH_TOOLS_TOOL_FILES_H

#include <stdint.h>
#include <stdio.h>

#include <span>
#include <string>
#include <vector>

namespace booth::tools {

// The error open_booth_file gives for a name that is no ordinary file
// (which the toolkit will not open); no system call gives this number.
constexpr int NOT_ORDINARY_FILE = 0x4E46;

// Opens a booth file exclusively, trying for 20 seconds while a door holds
// it, as the doors do. A file another tool renamed into place while this
// one waited is opened afresh. nullptr with errno on failure (ENOENT for a
// file that does not exist, EWOULDBLOCK when it stayed locked,
// NOT_ORDINARY_FILE for a directory, FIFO or device).
FILE *open_booth_file(const char *name, const char *mode);

// Reads the whole open file from its start; false on a read error.
bool read_all(FILE *file, std::vector<uint8_t> *bytes);

// Reads a whole booth file under the exclusive open, for a tool that only
// reads. A file that does not exist reads as empty with `*missing` set.
// False with errno when it cannot be opened or read.
bool load_booth_file(const char *name, std::vector<uint8_t> *bytes, bool *missing);

// Writes `bytes` to `path` whole: into a temporary file beside it, flushed
// to the disk, then renamed over `path`. The new file gets the permissions
// and owner of `like` (by default `path` itself), so that doors running as
// another user than the sysop's can still open what a tool wrote, or those
// the umask gives when there is no such file. False with errno on failure;
// `path` is then unchanged.
bool replace_file(const std::string &path, std::span<const uint8_t> bytes, const std::string &like = "");

// Pushes a directory's entries (after a rename) to the disk.
void sync_directory(const std::string &directory);

// Keeps a copy of a file's old contents as `name`.bak (replaced whole).
bool write_backup(const char *name, std::span<const uint8_t> bytes);

// Writes record `index` in place and pushes it to the disk.
bool write_record_synced(FILE *file, long index, int record_size, const uint8_t *bytes);

// The system's message for errno, for a tool's error line.
std::string error_text(int error);

}  // namespace booth::tools

#endif
