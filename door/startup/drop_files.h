/*
 * The text drop files: readers for DORINFOx.DEF, CHAIN.TXT, SFDOORS.DAT,
 * DOOR.SYS (long and 5-line forms), CALLINFO.BBS and DOOR32.SYS, and the
 * writers for the forms that carry data back to the BBS. Readers and
 * writers work on bytes in memory, so tests and fuzzers call them without
 * files; only write_drop_file() and replace_file() touch the disk. Finding
 * the drop file is start-up's business (init.cpp).
 */
#ifndef PORTICO_STARTUP_DROP_FILES_H
#define PORTICO_STARTUP_DROP_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace portico::drop {

constexpr size_t CONVERTED_LINE_MAX = 254;  // characters of a line that is interpreted
constexpr size_t KEPT_LINE_MAX = 78;        // characters of a kept line, without its line end

// The lines of a DOS text file held in memory: carriage returns and NUL
// bytes are dropped, a line feed ends a line, 0x1A ends the file.
class LineSource {
  public:
    LineSource(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    // Next line without its line end, cut to `max` characters (the rest of
    // an over-long line is discarded). False at the end of the file.
    bool line(std::string *out, size_t max = CONVERTED_LINE_MAX);
    // Next line as a line store keeps it: the text and its line feed. An
    // over-long line keeps its first characters and still ends with a line
    // feed, so the write-back has as many lines as were read.
    bool kept(char *store);
    bool at_end() const;

  private:
    bool raw(std::string *out, bool *had_line_feed, size_t max);
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Readers by candidate position of start-up's list: 0 and 1 DORINFOx.DEF,
// 2 CHAIN.TXT, 3 SFDOORS.DAT, 4 DOOR.SYS, 5 CALLINFO.BBS, 6 DOOR32.SYS.
// Each sets od_info_type as it starts and returns false when a required
// line is missing (fields already read keep their values).
bool read_drop_file(int index, const uint8_t *data, size_t size);

// The bytes that the exit writes back for an od_info_type (CR LF line ends);
// false for a type that writes no text file.
bool drop_file_image(int info_type, std::string *out);

// Writes the drop file back to ipath according to od_info_type. False when
// nothing was written (no writer for the type, or the file could not be
// replaced); the old file is then left as it was.
bool write_drop_file();

// Replaces `path` with `data` through a temporary file in the same
// directory and a rename, so that a failed write leaves the old file
// untouched. A symbolic link is followed and its target replaced.
bool replace_file(const char *path, const void *data, size_t size);

// Decimal number at the start of a text: leading blanks and a sign allowed,
// reading stops at the first other character, 0 when there is none. Values
// beyond 32 bits saturate.
int64_t leading_number(const char *text);

// Whether SFDOORS.DAT had its optional 33rd line (written back only then).
extern bool sfdoors_line33;

}  // namespace portico::drop

#endif
