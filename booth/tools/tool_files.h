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

#include "booth.h"

namespace booth::tools {

// The error open_booth_file gives for a name that is no ordinary file
// (which the toolkit will not open); no system call gives this number.
constexpr int NOT_ORDINARY_FILE = 0x4E46;

// The error open_booth_file gives for a file may_open_here refuses.
constexpr int NOT_SAFE_AS_ROOT = 0x4E53;

// Opens a booth file exclusively, trying for 20 seconds while a door holds
// it, as the doors do. A file another tool renamed into place while this
// one waited is opened afresh. nullptr with errno on failure (ENOENT for a
// file that does not exist, EWOULDBLOCK when it stayed locked,
// NOT_ORDINARY_FILE for a directory, FIFO or device, NOT_SAFE_AS_ROOT for
// what may_open_here refuses; the reason is then in open_refusal()).
FILE *open_booth_file(const char *name, const char *mode);
// Why open_booth_file last refused a file with NOT_SAFE_AS_ROOT.
const std::string &open_refusal();

// (read_all, which reads an open file whole, is the booth's: booth.h.)

// Reads a booth file under the exclusive open (shared with other readers),
// for a tool that only reads, as read_all does; a change a node or a power
// cut left half written is finished first. A file that does not exist reads as empty with
// `*missing` set. False with errno when it cannot be opened or read.
bool load_booth_file(const char *name, std::vector<uint8_t> *bytes, bool *missing, size_t limit = SIZE_MAX,
                     long long *length = nullptr);

// What of each booth file the tools read: the records the booth can hold.
constexpr size_t QUESTION_FILE_LIMIT = static_cast<size_t>(MAX_QUESTIONS) * QUESTION_RECORD_SIZE;
constexpr size_t VOTER_FILE_LIMIT = static_cast<size_t>(MAX_USERS) * USER_RECORD_SIZE;
// What results and list say of a question file of `length` bytes that
// holds more than the booth can: only the first 200 records were read.
std::string beyond_the_limit_note(long long length);

// Writes `bytes` to `path` whole: into an unnamed file in its directory,
// flushed to the disk, linked as temporary_name(path) and renamed over
// `path`, so that only a kill between the link and the rename leaves a
// file behind, under a name the next call removes (where the file system
// has no unnamed files, the temporary name is used from the start). The
// new file gets the permissions and owner of `like`, so that doors running
// as another user than the sysop's can still open what a tool wrote; with
// no `like`, those of the regular file `path` replaces (never of a link's
// target), else 0644 under the umask; as root, a new file in the door
// directory goes to the directory's owner. False with errno on failure;
// `path` is then unchanged.
bool replace_file(const std::string &path, std::span<const uint8_t> bytes, const std::string &like = "");

// The name replace_file gives its temporary file for `path`.
std::string temporary_name(const std::string &path);

// Run as root in a directory others may write to, a tool must not be led
// elsewhere: whether the tool may open `name` of the current directory.
// Not as root, always. As root, not when `name` is a symbolic link that
// leads out of the directory (or nowhere), nor when the file belongs to
// another account than the directory's owner. False with the reason.
bool may_open_here(const char *name, std::string *why);

// Reads a small file of the tool's own (the reclaim marker, a new file)
// without following a link, refusing what may_open_here refuses and
// anything but a regular file; at most `limit` bytes. False with the reason.
bool read_own_file(const char *name, size_t limit, std::vector<uint8_t> *bytes, std::string *why);

// Pushes a directory's entries (after a rename) to the disk.
void sync_directory(const std::string &directory);

// Keeps a copy of a file's old contents as `name`.bak (replaced whole).
bool write_backup(const char *name, std::span<const uint8_t> bytes);

// The system's message for errno, for a tool's error line.
std::string error_text(int error);

// The file whose open failed last (the journal, say, when a change could not
// take it), else `fallback`: the name a message gives.
const char *failed_file(const char *fallback);

}  // namespace booth::tools

#endif
