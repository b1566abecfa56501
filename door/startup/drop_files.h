/*
 * The text drop files: readers for DORINFOx.DEF, CHAIN.TXT, SFDOORS.DAT,
 * DOOR.SYS (long and 5-line forms), CALLINFO.BBS and DOOR32.SYS, and the
 * writers for the forms that carry data back to the BBS. Readers and
 * writers work on bytes in memory, so tests and fuzzers call them without
 * files; only write_drop_file() and BbsFile touch the disk. Finding the
 * drop file is start-up's business (init.cpp).
 */
#ifndef PORTICO_STARTUP_DROP_FILES_H
#define PORTICO_STARTUP_DROP_FILES_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace portico::drop {

constexpr size_t CONVERTED_LINE_MAX = 254;  // characters of a line that is interpreted
constexpr size_t KEPT_LINE_MAX = 78;        // characters of a kept line, without its line end

// Where one line lies in a file's bytes: from `start` up to `end`, its
// line end included.
struct LineSpan {
    size_t start, end;
};

// The lines of a DOS text file held in memory: carriage returns and NUL
// bytes are dropped, a line feed ends a line, 0x1A ends the file. Where
// each line read lies in the bytes is kept, so that a line can go back
// exactly as it came.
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
    // Where the lines read so far lie, one span a line.
    const std::vector<LineSpan> &spans() const { return spans_; }
    // Makes the lines from number `first` (counted from 0) on one line, for
    // a reader that takes several physical lines as one.
    void join_lines_from(size_t first);

  private:
    bool raw(std::string *out, bool *had_line_feed, size_t max);
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
    std::vector<LineSpan> spans_;
};

// Readers by candidate position of start-up's list: 0 and 1 DORINFOx.DEF,
// 2 CHAIN.TXT, 3 SFDOORS.DAT, 4 DOOR.SYS, 5 CALLINFO.BBS, 6 DOOR32.SYS.
// Each sets od_info_type as it starts and returns false when a required
// line is missing (fields already read keep their values).
bool read_drop_file(int index, const uint8_t *data, size_t size);

// The bytes that the exit writes back for an od_info_type; false for a
// type that writes no text file. Each line whose value the door did not
// change during the call (write_back.h) is the line the BBS wrote, byte
// for byte with its own line end, and so is everything after the last line
// the format writes; a changed line gets the text of its format and the
// line end of the line it replaces. Without a file read (a unit's test),
// every line is written anew with CR LF.
bool drop_file_image(int info_type, std::string *out);

// How a write-back went.
enum class WriteBack {
    None,     // nothing to write for this kind of drop file
    Written,  // the file holds the new text
    Failed,   // not written (errno says why); see BbsFile::rewrite
};

// Writes the drop file back into ipath according to od_info_type.
WriteBack write_drop_file();

// A file that belongs to the BBS (drop file, EXITINFO.BBS), opened to be
// written back where it stands: its owner, group, mode and hard links stay
// the BBS's, and the door never creates one. Closed when it goes.
class BbsFile {
  public:
    BbsFile() = default;
    BbsFile(const BbsFile &) = delete;
    BbsFile &operator=(const BbsFile &) = delete;
    ~BbsFile();
    // Opens an existing ordinary file for writing (and reading with
    // `read_too`). A file that is gone is not created again; a
    // write-protected one (no write permission for anyone, the read-only
    // attribute of DOS) is refused even where the system would let the
    // door write it. False with errno set.
    bool open(const char *path, bool read_too);
    // The whole current contents.
    bool read_all(std::vector<uint8_t> *out);
    // Makes `data` the whole contents: one write at the start, checked,
    // the file cut to its length, then fsync. A write that stops part-way
    // leaves the file empty rather than a mix of new and old text that
    // could pass for a good one. False with errno set.
    bool rewrite(const void *data, size_t size);

  private:
    int fd_ = -1;
};

// Opens `path` as a BbsFile and rewrites it with `data`; false with errno set.
bool rewrite_file(const char *path, const void *data, size_t size);

// How reading a file the door only reads (drop file, EXITINFO.BBS, door.cfg,
// the custom drop file) went.
enum class ReadFile {
    Read,         // the bytes are there
    NotOpened,    // the file does not open (errno says why)
    NotOrdinary,  // a FIFO, device, directory or socket: never read
};
// Reads at most `limit` bytes of an ordinary file. The open does not wait,
// so a FIFO put in the file's place cannot hold up the start. `file_size`,
// when given, gets the file's size, which may exceed what was read; `mode`
// the file's type and mode bits (also of a file refused).
ReadFile read_ordinary_file(const char *path, size_t limit, std::vector<uint8_t> *out,
                            size_t *file_size = nullptr, unsigned *mode = nullptr);
// What a file that is not ordinary is, for a message: "a FIFO", "a
// directory", "a device", "a socket" (from the mode's type bits).
const char *kind_of_file(unsigned mode);

// Decimal number at the start of a text: leading blanks and a sign allowed,
// reading stops at the first other character, 0 when there is none. Values
// beyond 32 bits saturate.
int64_t leading_number(const char *text);

// The BBS's drop file of this run: the drop files' part of the run state
// (kernel/run_state.h).
struct DropState {
    // The file as it was read, and where each of its lines lies, for the
    // write-back.
    std::vector<uint8_t> original;
    std::vector<LineSpan> original_lines;
    bool have_original = false;
    // Whether SFDOORS.DAT had its optional 33rd line (written back only then).
    bool sfdoors_line33 = false;
    // DOOR32.SYS's first line, the kind of connection: what its later lines mean.
    int door32_comm_type = 0;
};

}  // namespace portico::drop

#endif
