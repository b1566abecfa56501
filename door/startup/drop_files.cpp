/*
 * Text drop files: each layout is one table of its lines, walked by the
 * reader and by the writer alike; a row gives the line's field, the line
 * store that keeps it and its conversion both ways, so that no field can be
 * read from one line and written to another. Code outside the tables says
 * only how far a reader must get (DOOR.SYS's line 24 and its optional
 * tail, SFDOORS.DAT's optional last line).
 * Also the small helpers shared with start-up and the configuration reader:
 * name capitalisation, path joining, tail matching, file size and access.
 * Readers take bytes; the disk is touched only by write_drop_file().
 */
#include "startup/drop_files.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "kernel/run_state.h"
#include "platform/files.h"
#include "portico.h"
#include "serial/com.h"
#include "startup/startup.h"
#include "startup/write_back.h"

namespace portico {

// Lower case, then upper case for the first character and every character
// after a space; a line feed at the end is removed.
void toname(char *text) {
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
    for (size_t i = 0; i < n; ++i) text[i] = (char)tolower((unsigned char)text[i]);
    if (n > 0) text[0] = (char)toupper((unsigned char)text[0]);
    for (size_t i = 1; i < n; ++i)
        if (text[i - 1] == ' ') text[i] = (char)toupper((unsigned char)text[i]);
}

// The name alone for an empty directory, else directory, "/" and name, in
// one static buffer overwritten by each call.
const char *makepath(const char *directory, const char *name) {
    static char result[OD_PATH_MAX];
    size_t n = strlen(directory);
    if (n == 0) {
        snprintf(result, sizeof result, "%s", name);
    } else if (directory[n - 1] == '/') {
        snprintf(result, sizeof result, "%s%s", directory, name);
    } else {
        snprintf(result, sizeof result, "%s/%s", directory, name);
    }
    return result;
}

// True when `text` ends with `tail`, compared regardless of case.
bool _strmatchtail(const char *text, const char *tail) {
    size_t n = strlen(text), m = strlen(tail);
    if (m > n) return false;
    return strcasecmp(text + n - m, tail) == 0;
}

// Size of an open file in bytes; the position is left where it was.
long _fsize(FILE *file) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0) return -1;
    return (long)st.st_size;
}

// 0 when the path is an existing file (or "/") that can be opened as the
// mode asks: 4 read, 2 append, other non-zero update, 0 existence only.
int _accessmode(const char *path, int mode) {
    struct stat st;
    if (path == nullptr || path[0] == '\0' || stat(path, &st) != 0) return -1;
    bool root = strcmp(path, "/") == 0;
    if (!S_ISREG(st.st_mode) && !root) return -1;
    if (mode == 0) return 0;
    int want = mode == 4 ? R_OK : mode == 2 ? W_OK : (R_OK | W_OK);
    return access(path, want) == 0 ? 0 : -1;
}

// Allocates the 25 line stores when they are not there yet.
bool alloc_line_stores() {
    for (auto &store : storestr) {
        if (store == nullptr) store = (char *)calloc(1, LINE_STORE_SIZE);
        if (store == nullptr) return false;
    }
    return true;
}

// Releases the line stores.
void free_line_stores() {
    for (auto &store : storestr) {
        free(store);
        store = nullptr;
    }
}

}  // namespace portico

namespace portico::drop {

namespace {
constexpr bool &sfdoors_line33 = run.drop.sfdoors_line33;
}  // namespace

bool LineSource::at_end() const { return pos_ >= size_ || data_[pos_] == 0x1A; }

// One physical line: its characters (at most `max` kept) and whether a
// line feed ended it. Where its bytes lie is added to the spans.
bool LineSource::raw(std::string *out, bool *had_line_feed, size_t max) {
    out->clear();
    *had_line_feed = false;
    if (at_end()) return false;
    size_t start = pos_;
    while (pos_ < size_) {
        uint8_t c = data_[pos_];
        if (c == 0x1A) break;
        ++pos_;
        if (c == '\n') {
            *had_line_feed = true;
            break;
        }
        if (c == '\r' || c == '\0') continue;
        if (out->size() < max) out->push_back((char)c);
    }
    spans_.push_back({start, pos_});
    return true;
}

// Next line without its line end.
bool LineSource::line(std::string *out, size_t max) {
    bool lf;
    return raw(out, &lf, max);
}

// Next line into a line store, line feed included.
bool LineSource::kept(char *store) {
    std::string text;
    bool lf;
    store[0] = '\0';
    if (!raw(&text, &lf, KEPT_LINE_MAX)) return false;
    if (lf) text.push_back('\n');
    memcpy(store, text.data(), text.size());
    store[text.size()] = '\0';
    return true;
}

void LineSource::join_lines_from(size_t first) {
    if (first + 1 >= spans_.size()) return;
    spans_[first].end = spans_.back().end;
    spans_.resize(first + 1);
}

int64_t leading_number(const char *text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    uint64_t value = 0;
    for (; isdigit((unsigned char)*text); ++text) {
        value = value * 10 + (uint64_t)(*text - '0');
        if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
    }
    return negative ? -(int64_t)value : (int64_t)value;
}

namespace {

// A field of od_control with its size, for the line tables.
struct Field {
    void *at;
    size_t size;
};
#define F(name) \
    Field { &od_control.name, sizeof od_control.name }
#define NOFIELD \
    Field { nullptr, 0 }

// Stores an integer into a field of 1, 2 or 4 bytes, keeping its low bits.
void put_int(Field f, int64_t value) {
    switch (f.size) {
        case 1:
            *(uint8_t *)f.at = (uint8_t)value;
            break;
        case 2:
            *(uint16_t *)f.at = (uint16_t)value;
            break;
        case 4:
            *(uint32_t *)f.at = (uint32_t)value;
            break;
        default:
            break;
    }
}

// Reads an integer field of 1, 2 or 4 bytes, signed or not.
int64_t get_int(Field f, bool is_signed) {
    switch (f.size) {
        case 1:
            return is_signed ? (int64_t) * (int8_t *)f.at : (int64_t) * (uint8_t *)f.at;
        case 2:
            return is_signed ? (int64_t) * (int16_t *)f.at : (int64_t) * (uint16_t *)f.at;
        case 4:
            return is_signed ? (int64_t) * (int32_t *)f.at : (int64_t) * (uint32_t *)f.at;
        default:
            return 0;
    }
}

// Copies the first `n` characters of a line into a text field (never more
// than it holds), capitalising them when asked.
void put_text(Field f, const std::string &line, size_t n, bool capitalise) {
    char *dest = (char *)f.at;
    size_t len = line.size() < n ? line.size() : n;
    if (len > f.size - 1) len = f.size - 1;
    memcpy(dest, line.data(), len);
    dest[len] = '\0';
    if (capitalise) toname(dest);
}

// First character of a line, 0 for an empty one.
char first(const std::string &line) { return line.empty() ? '\0' : line[0]; }

// Port from "COMn": code of the 4th character minus that of "1".
int8_t com_port(const std::string &line) { return (int8_t)((line.size() > 3 ? line[3] : '\0') - '1'); }

// How the reader takes a line into od_control.
enum class In { Skip, Text, Name, Number, Call };
// How the writer makes the line again, from a copy of the control record
// (the one at exit, or one the write-back compares it with). None for a
// line of a layout the door never writes back.
enum class Out { None, Store, Text, Upper, Signed, Unsigned, Call };

using Reader = void (*)(const std::string &line);
using Writer = std::string (*)(const ODControl &c);

// One line of a layout, both ways: the field it holds, the line store that
// keeps the line as the BBS wrote it, how the reader converts the line and
// how the writer makes it again. A layout is one table of these, in the
// order of the file's lines, walked by the reader and by the writer alike.
struct Line {
    In in;
    Field field;
    int chars;  // Text and Name: characters taken
    int store;  // line store that keeps the line, -1 for none
    Reader read;
    Out out;
    Writer write;

    // The same line, kept in line store `k` as read (and converted from there).
    constexpr Line kept_in(int k) const {
        Line line = *this;
        line.store = k;
        return line;
    }
    // The same line read by `reader` instead of into the field.
    constexpr Line read_by(Reader reader) const {
        Line line = *this;
        line.in = In::Call, line.read = reader;
        return line;
    }
    // The same line written by `writer` instead of from the field.
    constexpr Line written_by(Writer writer) const {
        Line line = *this;
        line.out = Out::Call, line.write = writer;
        return line;
    }
};

// A decimal number both ways.
constexpr Line number(Field f) { return {In::Number, f, 0, -1, nullptr, Out::Unsigned, nullptr}; }
// A decimal number that may be negative.
constexpr Line signed_number(Field f) { return {In::Number, f, 0, -1, nullptr, Out::Signed, nullptr}; }
// Text: its first `n` characters read, the field written as it stands.
constexpr Line text(Field f, int n) { return {In::Text, f, n, -1, nullptr, Out::Text, nullptr}; }
// A name: read capitalised (toname), written as the field stands.
constexpr Line name(Field f, int n) { return {In::Name, f, n, -1, nullptr, Out::Text, nullptr}; }
// A name read capitalised and written in capitals.
constexpr Line capitals(Field f, int n) { return {In::Name, f, n, -1, nullptr, Out::Upper, nullptr}; }
// A line the door does not interpret: it goes back as it came, from line
// store `k`; `reader`, when given, also takes something from it.
constexpr Line kept(int k, Reader reader = nullptr) {
    return {reader ? In::Call : In::Skip, NOFIELD, 0, k, reader, Out::Store, nullptr};
}
// A line converted by code both ways.
constexpr Line calls(Reader reader, Writer writer) {
    return {In::Call, NOFIELD, 0, -1, reader, Out::Call, writer};
}
// A line of a layout only read.
constexpr Line reads(Reader reader) { return {In::Call, NOFIELD, 0, -1, reader, Out::None, nullptr}; }
// A line passed over by the reader and made anew by the writer.
constexpr Line writes(Writer writer) { return {In::Skip, NOFIELD, 0, -1, nullptr, Out::Call, writer}; }
// A line passed over by the reader of a layout only read.
constexpr Line skipped() { return {In::Skip, NOFIELD, 0, -1, nullptr, Out::None, nullptr}; }

// Whether a layout the door writes back says how each line is written,
// and each kept line goes back from a store of its own (a line store may
// serve twice only where one of the two is written from its field).
constexpr bool all_written(const Line *rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (rows[i].out == Out::None) return false;
        if (rows[i].out != Out::Store) continue;
        if (rows[i].store < 0) return false;
        for (size_t j = 0; j < count; ++j)
            if (j != i && rows[j].store == rows[i].store && rows[j].out == Out::Store) return false;
    }
    return true;
}

// A kept line's text without its line feed.
std::string store_text(int k) {
    std::string text = storestr[k];
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Takes the next line for `row` without converting it: into its line store
// when it has one. False at the end of the file.
bool take(LineSource &in, const Line &row, std::string *text) {
    if (row.store < 0) return in.line(text);
    if (!in.kept(storestr[row.store])) return false;
    *text = store_text(row.store);
    return true;
}

// Converts a line taken for `row` into od_control.
void convert(const Line &row, const std::string &text) {
    switch (row.in) {
        case In::Text:
            put_text(row.field, text, (size_t)row.chars, false);
            break;
        case In::Name:
            put_text(row.field, text, (size_t)row.chars, true);
            break;
        case In::Number:
            put_int(row.field, leading_number(text.c_str()));
            break;
        case In::Call:
            row.read(text);
            break;
        case In::Skip:
            break;
    }
}

bool read_line(LineSource &in, const Line &row) {
    std::string text;
    if (!take(in, row, &text)) return false;
    convert(row, text);
    return true;
}

// Reads rows `from` to `to` (not included) in order; false when the file
// ends first.
bool read_lines(LineSource &in, const Line *rows, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (!read_line(in, rows[i])) return false;
    return true;
}

// One line of a table as the record `c` gives it, ended with a line feed
// unless it is a kept line that was stored without one.
std::string render_line(const Line &row, const ODControl &c) {
    using write_back::field_in;
    switch (row.out) {
        case Out::None:
            return "";
        case Out::Store:
            return storestr[row.store] ? storestr[row.store] : "";
        case Out::Text:
            return std::string(field_in(c, (const char *)row.field.at, row.field.size)) + "\n";
        case Out::Upper: {
            std::string out;
            for (const char *p = field_in(c, (const char *)row.field.at, row.field.size); *p; ++p)
                out += (char)toupper((unsigned char)*p);
            return out + "\n";
        }
        case Out::Signed:
        case Out::Unsigned: {
            Field f{(void *)field_in(c, (const char *)row.field.at, row.field.size), row.field.size};
            return std::to_string((long long)get_int(f, row.out == Out::Signed)) + "\n";
        }
        case Out::Call:
            return row.write(c);
    }
    return "";
}

std::string line_of(long long value) { return std::to_string(value) + "\n"; }
std::string true_false(char flag) { return flag ? "TRUE\n" : "FALSE\n"; }
bool starts_true(const std::string &line) { return first(line) == 'T' || first(line) == 't'; }

// Line feeds the port, as the layouts that name a port by number write it.
void read_port_number(const std::string &l) { od_control.port = (int8_t)(leading_number(l.c_str()) - 1); }
std::string port_number(const ODControl &c) { return line_of(c.port + 1); }

#define ROWS(table) table, sizeof table / sizeof *table

// ---- DORINFOx.DEF (read only) ----

void dorinfo_sysop_last(const std::string &line) {
    char last[255];
    snprintf(last, sizeof last, "%s", line.c_str());
    toname(last);
    if (last[0] == '\0') return;
    size_t n = strlen(od_control.sysop_name);
    snprintf(od_control.sysop_name + n, sizeof od_control.sysop_name - n, " %.19s", last);
}
void dorinfo_user_last(const std::string &line) {
    char last[255];
    snprintf(last, sizeof last, "%s", line.c_str());
    toname(last);
    if (last[0] == '\0') return;
    size_t n = strlen(od_control.user_name);
    snprintf(od_control.user_name + n, sizeof od_control.user_name - n, " %.17s", last);
}

constexpr Line DORINFO[] = {
    text(F(system_name), 39),
    name(F(sysop_name), 19),
    reads(dorinfo_sysop_last),
    reads([](const std::string &l) { od_control.port = com_port(l); }),
    kept(0,
         [](const std::string &l) {
             od_control.baud = od_control.port == -1 ? 0 : (uint32_t)leading_number(l.c_str());
         }),
    kept(1),
    name(F(user_name), 17),
    reads(dorinfo_user_last),
    name(F(user_location), 25),
    reads([](const std::string &l) { od_control.user_ansi = first(l) == '0' ? 0 : 1; }),
    number(F(user_security)),
    signed_number(F(user_timelimit)),
};

// ---- CHAIN.TXT ----

constexpr Line CHAIN[] = {
    number(F(user_num)),
    name(F(user_handle), 34),
    name(F(user_name), 34),
    name(F(user_callsign), 11),
    kept(0),
    calls([](const std::string &l) { od_control.user_sex = (int8_t)first(l); },
          [](const ODControl &c) {
              return c.user_sex ? std::string(1, (char)c.user_sex) + "\n" : std::string("\n");
          }),
    kept(1),
    text(F(user_lastdate), 8),
    number(F(user_screenwidth)),
    number(F(user_screen_length)),
    number(F(user_security)),
    calls([](const std::string &l) { is_sysop = (int16_t)leading_number(l.c_str()); },
          [](const ODControl &) { return line_of(is_sysop); }),
    calls([](const std::string &l) { is_cosys = (int16_t)leading_number(l.c_str()); },
          [](const ODControl &) { return line_of(is_cosys); }),
    signed_number(F(user_ansi)),
    writes([](const ODControl &c) { return std::string(c.baud ? "1\n" : "0\n"); }),
    calls([](const std::string &l) { od_control.user_timelimit = (int16_t)(leading_number(l.c_str()) / 60); },
          [](const ODControl &c) { return "    " + std::to_string(c.user_timelimit * 60) + ".00\n"; }),
    kept(3),
    kept(4),
    kept(5),
    number(F(baud)).written_by(
        [](const ODControl &c) { return c.baud ? line_of(c.baud) : std::string("KB\n"); }),
    calls(read_port_number, port_number),
    kept(6),
    name(F(user_password), 14),
    kept(2),
    kept(7),
    kept(8),
    kept(9),
    kept(10),
    kept(11),
    kept(12),
};
static_assert(all_written(ROWS(CHAIN)));

// ---- SFDOORS.DAT ----

void sfdoors_login_time(const std::string &line) {
    int64_t minutes = leading_number(line.c_str());
    char text[48];
    snprintf(text, sizeof text, "%02lld:%02lld", (long long)(minutes / 60), (long long)(minutes % 60));
    put_text(F(user_logintime), text, 5, false);
}

constexpr Line SFDOORS[] = {
    number(F(user_num)),
    name(F(user_name), 35),
    name(F(user_password), 15),
    kept(0),
    number(F(baud)),
    calls(read_port_number, port_number),
    signed_number(F(user_timelimit)),
    kept(13),
    kept(14),
    calls([](const std::string &l) { od_control.user_ansi = starts_true(l); },
          [](const ODControl &c) { return true_false(c.user_ansi); }),
    number(F(user_security)),
    number(F(user_uploads)),
    number(F(user_downloads)),
    kept(1),
    kept(2, sfdoors_login_time),
    kept(3),
    calls([](const std::string &l) { od_control.sysop_next = starts_true(l); },
          [](const ODControl &c) { return true_false(c.sysop_next); }),
    kept(4),
    kept(5),
    kept(6),
    calls([](const std::string &l) { od_control.user_error_free = starts_true(l); },
          [](const ODControl &c) { return true_false(c.user_error_free); }),
    number(F(user_msg_area)),
    number(F(user_file_area)),
    number(F(od_node)),
    kept(10),
    kept(11),
    kept(12),
    number(F(user_todayk)),
    number(F(user_upk)),
    number(F(user_downk)),
    name(F(user_homephone), 12),
    name(F(user_location), 25),
    // Line 33, optional: written back only when the file had it.
    kept(15),
};
static_assert(sizeof SFDOORS / sizeof *SFDOORS == 33 && all_written(ROWS(SFDOORS)));
constexpr size_t SFDOORS_REQUIRED = 32;

// ---- DOOR.SYS, long form ----

// Line 5: the locked rate is "N" (use line 2), "Y" (19200) or a number.
void doorsys_rate(const std::string &line) {
    std::string upper;
    for (char c : line) upper += (char)toupper((unsigned char)c);
    if (upper.find('N') != std::string::npos) {
        doorsys_lock = 1;
        od_control.baud = (uint32_t)leading_number(storestr[0]);
    } else if (upper.find('Y') != std::string::npos) {
        doorsys_lock = 2;
        od_control.baud = 19200;
    } else {
        doorsys_lock = 0;
        od_control.baud = (uint32_t)leading_number(line.c_str());
    }
    if (od_control.port == -1) od_control.baud = 0;
}

std::string doorsys_rate_line(const ODControl &c) {
    if (doorsys_lock == 1) return "N\n";
    if (doorsys_lock == 2) return "Y\n";
    return line_of(c.baud);
}

void doorsys_graphics(const std::string &line) {
    std::string upper;
    for (char c : line) upper += (char)toupper((unsigned char)c);
    if (upper.compare(0, 3, "RIP") == 0) {
        od_control.user_rip = 1, od_control.user_ansi = 1;
    } else if (first(upper) == 'G') {
        od_control.user_rip = 0, od_control.user_ansi = 1;
    } else {
        od_control.user_rip = 0, od_control.user_ansi = 0;
    }
}

// The 52 lines; the 31-line form is the first 31. How far the reader must
// get is read_doorsys_long's.
constexpr Line DOORSYS[] = {
    calls([](const std::string &l) { od_control.port = com_port(l); },
          [](const ODControl &c) {
              return c.baud ? "COM" + std::to_string(c.port + 1) + ":\n" : std::string("COM0:\n");
          }),
    kept(0),
    kept(1),
    number(F(od_node)),
    calls(doorsys_rate, doorsys_rate_line),
    kept(3),
    kept(4),
    kept(5),
    kept(22),
    capitals(F(user_name), 35),
    text(F(user_location), 25),
    name(F(user_homephone), 12),
    name(F(user_dataphone), 12),
    text(F(user_password), 15),
    number(F(user_security)),
    number(F(user_numcalls)),
    name(F(user_lastdate), 8),
    // Seconds left; a negative time left is written as none left.
    writes([](const ODControl &c) { return line_of(c.user_timelimit > 0 ? c.user_timelimit * 60 : 0); }),
    signed_number(F(user_timelimit)),
    calls(doorsys_graphics,
          [](const ODControl &c) {
              return std::string(c.user_rip ? "RIP\n" : c.user_ansi ? "GR\n" : "NG\n");
          }),
    number(F(user_screen_length)),
    kept(8),
    // Line 23: an over-long line keeps its start and a line feed, as every
    // kept line does.
    kept(9),
    // Line 24: see read_doorsys_long.
    kept(10),
    name(F(user_subdate), 8),
    number(F(user_num)),
    kept(6),
    number(F(user_uploads)),
    number(F(user_downloads)),
    number(F(user_todayk)),
    kept(21),
    // Lines 32 to 52, of the 52-line form only.
    text(F(user_birthday), 8).kept_in(7),
    kept(11),
    kept(12),
    name(F(sysop_name), 39).kept_in(13),
    capitals(F(user_handle), 35).kept_in(14),
    text(F(event_starttime), 5),
    calls([](const std::string &l) { od_control.user_error_free = first(l) == 'y' || first(l) == 'Y'; },
          [](const ODControl &c) { return std::string(c.user_error_free ? "Y\n" : "N\n"); }),
    kept(7),
    kept(13),
    kept(14),
    kept(15),
    kept(16),
    text(F(user_logintime), 5),
    text(F(user_lasttime), 5),
    kept(18),
    kept(19),
    number(F(user_upk)),
    number(F(user_downk)),
    text(F(user_comment), 79),
    kept(20),
    number(F(user_messages)).read_by([](const std::string &l) {
        od_control.user_messages = (uint16_t)leading_number(l.c_str());
        od_control.od_info_type = OD_INFO_DOORSYS_WILDCAT;
    }),
};
static_assert(sizeof DOORSYS / sizeof *DOORSYS == 52 && all_written(ROWS(DOORSYS)));
constexpr size_t DOORSYS_SHORT = 31;   // lines of the 31-line form
constexpr size_t DOORSYS_LINE24 = 23;  // row of line 24
constexpr size_t DOORSYS_TAKEN = 31;   // rows of lines 32 to 36
constexpr size_t DOORSYS_TAIL = 36;    // row of line 37

// Whether DOOR.SYS line 1 names a port, which makes the file the long
// form: "COM", digits and an optional colon, in any letter case ("COM1:",
// "COM1" as some BBSes write it, "com0:"), trailing blanks allowed. The
// 5-line form starts with the caller's name instead.
bool doorsys_long_form(const std::string &line) {
    if (line.size() < 4 || strncasecmp(line.c_str(), "COM", 3) != 0) return false;
    size_t at = 3;
    while (at < line.size() && isdigit((unsigned char)line[at])) ++at;
    if (at == 3) return false;
    if (at < line.size() && line[at] == ':') ++at;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return at == line.size();
}

bool read_doorsys_long(LineSource &in) {
    od_control.od_info_type = OD_INFO_DOORSYS_GAP;
    if (!read_lines(in, DOORSYS, 0, DOORSYS_LINE24)) return false;
    // Line 24: a line holding a comma is passed over and the next one read
    // instead; all of them are one line to the write-back.
    size_t line24 = in.spans().size();
    char *store = storestr[DOORSYS[DOORSYS_LINE24].store];
    do {
        if (!in.kept(store)) return false;
    } while (strchr(store, ',') != nullptr);
    in.join_lines_from(line24);
    if (!read_lines(in, DOORSYS, DOORSYS_LINE24 + 1, DOORSYS_SHORT)) return false;
    // Lines 32 to 36 are taken as they come; without line 36 the file ends
    // here, and only with it are they converted.
    std::string text[DOORSYS_TAIL - DOORSYS_TAKEN];
    bool line36 = false;
    for (size_t i = DOORSYS_TAKEN; i < DOORSYS_TAIL; ++i)
        line36 = take(in, DOORSYS[i], &text[i - DOORSYS_TAKEN]);
    if (!line36) return true;
    for (size_t i = DOORSYS_TAKEN; i < DOORSYS_TAIL; ++i) convert(DOORSYS[i], text[i - DOORSYS_TAKEN]);
    // Lines 37 to 52; the first missing one ends the file successfully.
    read_lines(in, DOORSYS, DOORSYS_TAIL, std::size(DOORSYS));
    return true;
}

// ---- DOOR.SYS, 5-line form ----

constexpr Line DOORSYS5[] = {
    name(F(user_name), 35),
    calls([](const std::string &l) { od_control.port = (int8_t)(first(l) - '1'); },
          [](const ODControl &c) { return c.baud ? line_of(c.port + 1) : std::string("-1\n"); }),
    number(F(baud)).read_by([](const std::string &l) {
        od_control.baud = od_control.port == -1 ? 0 : (uint32_t)leading_number(l.c_str());
    }),
    signed_number(F(user_timelimit)),
    calls([](const std::string &l) { od_control.user_ansi = first(l) == 'G'; },
          [](const ODControl &c) { return std::string(c.user_ansi ? "G\n" : "M\n"); }),
};
static_assert(all_written(ROWS(DOORSYS5)));

// ---- CALLINFO.BBS (read only) ----

constexpr Line CALLINFO[] = {
    name(F(user_name), 35),
    skipped(),
    name(F(user_location), 25),
    number(F(user_security)),
    signed_number(F(user_timelimit)),
    reads([](const std::string &l) { od_control.user_ansi = first(l) == 'M' ? 0 : 1; }),
    name(F(user_password), 15),
    skipped(),
    skipped(),
    skipped(),
    skipped(),
    skipped(),
    skipped(),
    skipped(),
    skipped(),
    skipped(),
    name(F(user_homephone), 12),
    skipped(),
    skipped(),
    skipped(),
    skipped(),
    skipped(),
    number(F(user_screen_length)),
    skipped(),
    skipped(),
    skipped(),
    skipped(),
    skipped(),
    reads([](const std::string &l) { od_control.port = com_port(l); }),
    skipped(),
    number(F(baud)),
};
static_assert(sizeof CALLINFO / sizeof *CALLINFO == 31);

// ---- DOOR32.SYS (the published door32 layout, 11 lines, read only) ----

constexpr uint32_t DOOR32_DEFAULT_BPS = 38400;  // a connection that gives no rate
constexpr int &door32_comm_type = run.drop.door32_comm_type;

void door32_emulation(const std::string &line) {
    int64_t kind = leading_number(line.c_str());
    od_control.user_ansi = kind >= 1 && kind <= 4;
    od_control.user_avatar = kind == 2;
    od_control.user_rip = kind == 3;
}

constexpr Line DOOR32[] = {
    reads([](const std::string &l) { door32_comm_type = (int)leading_number(l.c_str()); }),
    reads([](const std::string &l) {
        int64_t handle = leading_number(l.c_str());
        bool remote = door32_comm_type == 1 || door32_comm_type == 2;
        serial::note_drop_file_handle(handle, remote);
        if (remote && od_control.od_com_handle == -1 && handle >= 0 && handle <= INT_MAX)
            od_control.od_com_handle = (int32_t)handle;
    }),
    reads([](const std::string &l) {
        uint32_t rate = (uint32_t)leading_number(l.c_str());
        if (door32_comm_type == 0) {
            od_control.baud = 0;
            od_control.port = -1;
        } else {
            od_control.baud = rate ? rate : DOOR32_DEFAULT_BPS;
            od_control.port = 0;
        }
    }),
    reads([](const std::string &l) {
        snprintf(door32_bbs_software, sizeof door32_bbs_software, "%s", l.c_str());
    }),
    number(F(user_num)),
    name(F(user_name), 35),
    name(F(user_handle), 35),
    number(F(user_security)),
    signed_number(F(user_timelimit)),
    reads(door32_emulation),
    number(F(od_node)),
};

// The BBS's file as it was read, and where each of its lines lies, for
// the write-back.
constexpr std::vector<uint8_t> &original = run.drop.original;
constexpr std::vector<LineSpan> &original_lines = run.drop.original_lines;
constexpr bool &have_original = run.drop.have_original;

// The line end a line of the BBS's file had: CR LF, LF, or none at all for
// a last line without one.
std::string line_end_of(const LineSpan &span) {
    size_t at = span.end;
    while (at > span.start && (original[at - 1] == '\n' || original[at - 1] == '\r')) --at;
    return std::string(original.begin() + (long)at, original.begin() + (long)span.end);
}

// The lines the writer writes for a kind of drop file: the first `*count`
// rows of `*rows`. False for a kind that writes none.
bool rows_for(int info_type, const Line **rows, size_t *count) {
    switch (info_type) {
        case OD_INFO_CHAINTXT:
            *rows = CHAIN, *count = std::size(CHAIN);
            return true;
        case OD_INFO_SFDOORSDAT:
            *rows = SFDOORS, *count = sfdoors_line33 ? std::size(SFDOORS) : SFDOORS_REQUIRED;
            return true;
        case OD_INFO_DOORSYS_GAP:
            *rows = DOORSYS, *count = DOORSYS_SHORT;
            return true;
        case OD_INFO_DOORSYS_WILDCAT:
            *rows = DOORSYS, *count = std::size(DOORSYS);
            return true;
        case OD_INFO_DOORSYS_DRWY:
            *rows = DOORSYS5, *count = std::size(DOORSYS5);
            return true;
        default:
            return false;
    }
}

bool read_by_index(int index, LineSource &in, const uint8_t *data, size_t size) {
    switch (index) {
        case 0:
        case 1:
            od_control.od_info_type = OD_INFO_DORINFO;
            return read_lines(in, DORINFO, 0, std::size(DORINFO));
        case 2:
            od_control.od_info_type = OD_INFO_CHAINTXT;
            return read_lines(in, CHAIN, 0, std::size(CHAIN));
        case 3: {
            od_control.od_info_type = OD_INFO_SFDOORSDAT;
            sfdoors_line33 = false;
            if (!read_lines(in, SFDOORS, 0, SFDOORS_REQUIRED)) return false;
            sfdoors_line33 = read_line(in, SFDOORS[SFDOORS_REQUIRED]);
            return true;
        }
        case 4: {
            std::string first_line;
            LineSource peek(data, size);
            peek.line(&first_line);
            if (doorsys_long_form(first_line)) return read_doorsys_long(in);
            od_control.od_info_type = OD_INFO_DOORSYS_DRWY;
            return read_lines(in, DOORSYS5, 0, std::size(DOORSYS5));
        }
        case 5:
            od_control.od_info_type = OD_INFO_CALLINFO;
            return read_lines(in, CALLINFO, 0, std::size(CALLINFO));
        case DOOR32_INDEX:
            od_control.od_info_type = OD_INFO_DOOR32;
            return read_lines(in, DOOR32, 0, std::size(DOOR32));
        default:
            return false;
    }
}

}  // namespace

bool read_drop_file(int index, const uint8_t *data, size_t size) {
    if (!alloc_line_stores()) return false;
    have_original = false;
    LineSource in(data, size);
    if (!read_by_index(index, in, data, size)) return false;
    original.assign(data, data + size);
    original_lines = in.spans();
    have_original = true;
    write_back::note_read();
    return true;
}

bool drop_file_image(int info_type, std::string *out) {
    if (!alloc_line_stores()) return false;
    const Line *rows;
    size_t count;
    if (!rows_for(info_type, &rows, &count)) return false;
    std::string text;
    size_t from_file = have_original ? std::min(count, original_lines.size()) : 0;
    for (size_t i = 0; i < count; ++i) {
        const Line &row = rows[i];
        auto render = [&row](const ODControl &c) { return render_line(row, c); };
        if (i < from_file && !write_back::changed(render)) {
            const LineSpan &span = original_lines[i];
            text.append(original.begin() + (long)span.start, original.begin() + (long)span.end);
            continue;
        }
        std::string line = render(od_control);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        text += line + (i < from_file ? line_end_of(original_lines[i]) : std::string("\r\n"));
    }
    // What follows the last line written (lines the format does not write,
    // an end-of-file byte) stays as it was.
    if (from_file > 0)
        text.append(original.begin() + (long)original_lines[from_file - 1].end, original.end());
    *out = text;
    return true;
}

ReadFile read_ordinary_file(const char *path, size_t limit, std::vector<uint8_t> *out, size_t *file_size,
                            unsigned *mode) {
    out->clear();
    int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ReadFile::NotOpened;
    struct stat st {};
    bool ordinary = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (mode != nullptr) *mode = (unsigned)st.st_mode;
    if (!ordinary) {
        close(fd);
        errno = EINVAL;
        return ReadFile::NotOrdinary;
    }
    if (file_size != nullptr) *file_size = (size_t)st.st_size;
    // What was read before an error stands, as a shorter file would.
    (void)platform::read_whole(fd, out, limit);
    close(fd);
    return ReadFile::Read;
}

const char *kind_of_file(unsigned mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

BbsFile::~BbsFile() {
    if (fd_ >= 0) close(fd_);
}

bool BbsFile::open(const char *path, bool read_too) {
    // O_NONBLOCK so that a FIFO put in the file's place cannot hold the
    // exit; it is refused below like any other file that is not ordinary.
    fd_ = ::open(path, (read_too ? O_RDWR : O_WRONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st;
    int error = 0;
    if (fstat(fd_, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if ((st.st_mode & 0222) == 0) {
        error = EACCES;
    }
    if (error == 0) return true;
    close(fd_);
    fd_ = -1;
    errno = error;
    return false;
}

bool BbsFile::read_all(std::vector<uint8_t> *out) { return platform::read_whole(fd_, out); }

bool BbsFile::rewrite(const void *data, size_t size) {
    size_t written = 0;
    if (!platform::write_all(fd_, data, size, 0, &written)) {
        if (written == 0) return false;  // nothing written: the old text stands whole
        // Cut short (the disk or the file-size limit is full): new lines
        // over old ones must not pass for a good file.
        if (ftruncate(fd_, 0) == 0) (void)fsync(fd_);
        errno = EIO;
        return false;
    }
    if (ftruncate(fd_, (off_t)size) != 0 || fsync(fd_) != 0) return false;
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
}

bool rewrite_file(const char *path, const void *data, size_t size) {
    BbsFile file;
    return file.open(path, false) && file.rewrite(data, size);
}

WriteBack write_drop_file() {
    std::string image;
    if (ipath[0] == '\0' || !drop_file_image(od_control.od_info_type, &image)) return WriteBack::None;
    return rewrite_file(ipath, image.data(), image.size()) ? WriteBack::Written : WriteBack::Failed;
}

}  // namespace portico::drop
