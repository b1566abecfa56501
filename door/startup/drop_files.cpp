/*
 * Text drop files: each layout as a table of lines that the reader and the
 * writer walk, plus the few lines whose handling does not fit a table
 * (DOOR.SYS's rate lock and its optional tail, SFDOORS.DAT's login time).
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

bool sfdoors_line33 = false;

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

// What a reader does with one line.
enum class In { Skip, Keep, Text, Name, Number, Call };
struct InLine {
    In kind;
    Field field;
    int arg;  // characters for Text and Name, the store for Keep
    void (*call)(const std::string &line);
};

// What a writer writes for one line, from a copy of the control record
// (the one at exit, or one the write-back compares it with).
enum class Out { Store, Text, Upper, Signed, Unsigned, Call };
struct OutLine {
    Out kind;
    Field field;
    int store;
    std::string (*call)(const ODControl &c);
};

// Reads the lines of a table in order; false when the file ends first.
bool read_table(LineSource &in, const InLine *rows, size_t count) {
    std::string line;
    for (size_t i = 0; i < count; ++i) {
        const InLine &row = rows[i];
        if (row.kind == In::Keep) {
            if (!in.kept(storestr[row.arg])) return false;
            if (row.call) {
                std::string text = storestr[row.arg];
                if (!text.empty() && text.back() == '\n') text.pop_back();
                row.call(text);
            }
            continue;
        }
        if (!in.line(&line)) return false;
        switch (row.kind) {
            case In::Text:
                put_text(row.field, line, (size_t)row.arg, false);
                break;
            case In::Name:
                put_text(row.field, line, (size_t)row.arg, true);
                break;
            case In::Number:
                put_int(row.field, leading_number(line.c_str()));
                break;
            case In::Call:
                row.call(line);
                break;
            default:
                break;
        }
    }
    return true;
}

// One line of a table as the record `c` gives it, ended with a line feed
// unless it is a kept line that was stored without one.
std::string render_line(const OutLine &row, const ODControl &c) {
    using write_back::field_in;
    switch (row.kind) {
        case Out::Store:
            return storestr[row.store] ? storestr[row.store] : "";
        case Out::Text:
            return std::string(field_in(c, (const char *)row.field.at)) + "\n";
        case Out::Upper: {
            std::string out;
            for (const char *p = field_in(c, (const char *)row.field.at); *p; ++p)
                out += (char)toupper((unsigned char)*p);
            return out + "\n";
        }
        case Out::Signed:
        case Out::Unsigned: {
            Field f{(void *)field_in(c, (const char *)row.field.at), row.field.size};
            return std::to_string((long long)get_int(f, row.kind == Out::Signed)) + "\n";
        }
        case Out::Call:
            return row.call(c);
    }
    return "";
}

std::string line_of(long long value) { return std::to_string(value) + "\n"; }
std::string true_false(char flag) { return flag ? "TRUE\n" : "FALSE\n"; }
bool starts_true(const std::string &line) { return first(line) == 'T' || first(line) == 't'; }

// ---- DORINFOx.DEF ----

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

const InLine DORINFO_IN[] = {
    {In::Text, F(system_name), 39, nullptr},
    {In::Name, F(sysop_name), 19, nullptr},
    {In::Call, NOFIELD, 0, dorinfo_sysop_last},
    {In::Call, NOFIELD, 0, [](const std::string &l) { od_control.port = com_port(l); }},
    {In::Keep, NOFIELD, 0,
     [](const std::string &l) {
         od_control.baud = od_control.port == -1 ? 0 : (uint32_t)leading_number(l.c_str());
     }},
    {In::Keep, NOFIELD, 1, nullptr},
    {In::Name, F(user_name), 17, nullptr},
    {In::Call, NOFIELD, 0, dorinfo_user_last},
    {In::Name, F(user_location), 25, nullptr},
    {In::Call, NOFIELD, 0, [](const std::string &l) { od_control.user_ansi = first(l) == '0' ? 0 : 1; }},
    {In::Number, F(user_security), 0, nullptr},
    {In::Number, F(user_timelimit), 0, nullptr},
};

// ---- CHAIN.TXT ----

const InLine CHAIN_IN[] = {
    {In::Number, F(user_num), 0, nullptr},
    {In::Name, F(user_handle), 34, nullptr},
    {In::Name, F(user_name), 34, nullptr},
    {In::Name, F(user_callsign), 11, nullptr},
    {In::Keep, NOFIELD, 0, nullptr},
    {In::Call, NOFIELD, 0, [](const std::string &l) { od_control.user_sex = (int8_t)first(l); }},
    {In::Keep, NOFIELD, 1, nullptr},
    {In::Text, F(user_lastdate), 8, nullptr},
    {In::Number, F(user_screenwidth), 0, nullptr},
    {In::Number, F(user_screen_length), 0, nullptr},
    {In::Number, F(user_security), 0, nullptr},
    {In::Call, NOFIELD, 0, [](const std::string &l) { is_sysop = (int16_t)leading_number(l.c_str()); }},
    {In::Call, NOFIELD, 0, [](const std::string &l) { is_cosys = (int16_t)leading_number(l.c_str()); }},
    {In::Number, F(user_ansi), 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Call, NOFIELD, 0,
     [](const std::string &l) { od_control.user_timelimit = (int16_t)(leading_number(l.c_str()) / 60); }},
    {In::Keep, NOFIELD, 3, nullptr},
    {In::Keep, NOFIELD, 4, nullptr},
    {In::Keep, NOFIELD, 5, nullptr},
    {In::Number, F(baud), 0, nullptr},
    {In::Call, NOFIELD, 0,
     [](const std::string &l) { od_control.port = (int8_t)(leading_number(l.c_str()) - 1); }},
    {In::Keep, NOFIELD, 6, nullptr},
    {In::Name, F(user_password), 14, nullptr},
    {In::Keep, NOFIELD, 2, nullptr},
    {In::Keep, NOFIELD, 7, nullptr},
    {In::Keep, NOFIELD, 8, nullptr},
    {In::Keep, NOFIELD, 9, nullptr},
    {In::Keep, NOFIELD, 10, nullptr},
    {In::Keep, NOFIELD, 11, nullptr},
    {In::Keep, NOFIELD, 12, nullptr},
};

const OutLine CHAIN_OUT[] = {
    {Out::Unsigned, F(user_num), 0, nullptr},
    {Out::Text, F(user_handle), 0, nullptr},
    {Out::Text, F(user_name), 0, nullptr},
    {Out::Text, F(user_callsign), 0, nullptr},
    {Out::Store, NOFIELD, 0, nullptr},
    {Out::Call, NOFIELD, 0,
     [](const ODControl &c) {
         return c.user_sex ? std::string(1, (char)c.user_sex) + "\n" : std::string("\n");
     }},
    {Out::Store, NOFIELD, 1, nullptr},
    {Out::Text, F(user_lastdate), 0, nullptr},
    {Out::Unsigned, F(user_screenwidth), 0, nullptr},
    {Out::Unsigned, F(user_screen_length), 0, nullptr},
    {Out::Unsigned, F(user_security), 0, nullptr},
    {Out::Call, NOFIELD, 0, [](const ODControl &) { return line_of(is_sysop); }},
    {Out::Call, NOFIELD, 0, [](const ODControl &) { return line_of(is_cosys); }},
    {Out::Signed, F(user_ansi), 0, nullptr},
    {Out::Call, NOFIELD, 0, [](const ODControl &c) { return std::string(c.baud ? "1\n" : "0\n"); }},
    {Out::Call, NOFIELD, 0,
     [](const ODControl &c) { return "    " + std::to_string(c.user_timelimit * 60) + ".00\n"; }},
    {Out::Store, NOFIELD, 3, nullptr},
    {Out::Store, NOFIELD, 4, nullptr},
    {Out::Store, NOFIELD, 5, nullptr},
    {Out::Call, NOFIELD, 0,
     [](const ODControl &c) { return c.baud ? line_of(c.baud) : std::string("KB\n"); }},
    {Out::Call, NOFIELD, 0, [](const ODControl &c) { return line_of(c.port + 1); }},
    {Out::Store, NOFIELD, 6, nullptr},
    {Out::Text, F(user_password), 0, nullptr},
    {Out::Store, NOFIELD, 2, nullptr},
    {Out::Store, NOFIELD, 7, nullptr},
    {Out::Store, NOFIELD, 8, nullptr},
    {Out::Store, NOFIELD, 9, nullptr},
    {Out::Store, NOFIELD, 10, nullptr},
    {Out::Store, NOFIELD, 11, nullptr},
    {Out::Store, NOFIELD, 12, nullptr},
};

// ---- SFDOORS.DAT ----

void sfdoors_login_time(const std::string &line) {
    int64_t minutes = leading_number(line.c_str());
    char text[48];
    snprintf(text, sizeof text, "%02lld:%02lld", (long long)(minutes / 60), (long long)(minutes % 60));
    put_text(F(user_logintime), text, 5, false);
}

const InLine SFDOORS_IN[] = {
    {In::Number, F(user_num), 0, nullptr},
    {In::Name, F(user_name), 35, nullptr},
    {In::Name, F(user_password), 15, nullptr},
    {In::Keep, NOFIELD, 0, nullptr},
    {In::Number, F(baud), 0, nullptr},
    {In::Call, NOFIELD, 0,
     [](const std::string &l) { od_control.port = (int8_t)(leading_number(l.c_str()) - 1); }},
    {In::Number, F(user_timelimit), 0, nullptr},
    {In::Keep, NOFIELD, 13, nullptr},
    {In::Keep, NOFIELD, 14, nullptr},
    {In::Call, NOFIELD, 0, [](const std::string &l) { od_control.user_ansi = starts_true(l); }},
    {In::Number, F(user_security), 0, nullptr},
    {In::Number, F(user_uploads), 0, nullptr},
    {In::Number, F(user_downloads), 0, nullptr},
    {In::Keep, NOFIELD, 1, nullptr},
    {In::Keep, NOFIELD, 2, sfdoors_login_time},
    {In::Keep, NOFIELD, 3, nullptr},
    {In::Call, NOFIELD, 0, [](const std::string &l) { od_control.sysop_next = starts_true(l); }},
    {In::Keep, NOFIELD, 4, nullptr},
    {In::Keep, NOFIELD, 5, nullptr},
    {In::Keep, NOFIELD, 6, nullptr},
    {In::Call, NOFIELD, 0, [](const std::string &l) { od_control.user_error_free = starts_true(l); }},
    {In::Number, F(user_msg_area), 0, nullptr},
    {In::Number, F(user_file_area), 0, nullptr},
    {In::Number, F(od_node), 0, nullptr},
    {In::Keep, NOFIELD, 10, nullptr},
    {In::Keep, NOFIELD, 11, nullptr},
    {In::Keep, NOFIELD, 12, nullptr},
    {In::Number, F(user_todayk), 0, nullptr},
    {In::Number, F(user_upk), 0, nullptr},
    {In::Number, F(user_downk), 0, nullptr},
    {In::Name, F(user_homephone), 12, nullptr},
    {In::Name, F(user_location), 25, nullptr},
};

const OutLine SFDOORS_OUT[] = {
    {Out::Unsigned, F(user_num), 0, nullptr},
    {Out::Text, F(user_name), 0, nullptr},
    {Out::Text, F(user_password), 0, nullptr},
    {Out::Store, NOFIELD, 0, nullptr},
    {Out::Unsigned, F(baud), 0, nullptr},
    {Out::Call, NOFIELD, 0, [](const ODControl &c) { return line_of(c.port + 1); }},
    {Out::Signed, F(user_timelimit), 0, nullptr},
    {Out::Store, NOFIELD, 13, nullptr},
    {Out::Store, NOFIELD, 14, nullptr},
    {Out::Call, NOFIELD, 0, [](const ODControl &c) { return true_false(c.user_ansi); }},
    {Out::Unsigned, F(user_security), 0, nullptr},
    {Out::Unsigned, F(user_uploads), 0, nullptr},
    {Out::Unsigned, F(user_downloads), 0, nullptr},
    {Out::Store, NOFIELD, 1, nullptr},
    {Out::Store, NOFIELD, 2, nullptr},
    {Out::Store, NOFIELD, 3, nullptr},
    {Out::Call, NOFIELD, 0, [](const ODControl &c) { return true_false(c.sysop_next); }},
    {Out::Store, NOFIELD, 4, nullptr},
    {Out::Store, NOFIELD, 5, nullptr},
    {Out::Store, NOFIELD, 6, nullptr},
    {Out::Call, NOFIELD, 0, [](const ODControl &c) { return true_false(c.user_error_free); }},
    {Out::Unsigned, F(user_msg_area), 0, nullptr},
    {Out::Unsigned, F(user_file_area), 0, nullptr},
    {Out::Unsigned, F(od_node), 0, nullptr},
    {Out::Store, NOFIELD, 10, nullptr},
    {Out::Store, NOFIELD, 11, nullptr},
    {Out::Store, NOFIELD, 12, nullptr},
    {Out::Unsigned, F(user_todayk), 0, nullptr},
    {Out::Unsigned, F(user_upk), 0, nullptr},
    {Out::Unsigned, F(user_downk), 0, nullptr},
    {Out::Text, F(user_homephone), 0, nullptr},
    {Out::Text, F(user_location), 0, nullptr},
};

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

// Lines 1 to 22 (line 23 and 24 have their own rules).
const InLine DOORSYS_IN_HEAD[] = {
    {In::Call, NOFIELD, 0, [](const std::string &l) { od_control.port = com_port(l); }},
    {In::Keep, NOFIELD, 0, nullptr},
    {In::Keep, NOFIELD, 1, nullptr},
    {In::Number, F(od_node), 0, nullptr},
    {In::Call, NOFIELD, 0, doorsys_rate},
    {In::Keep, NOFIELD, 3, nullptr},
    {In::Keep, NOFIELD, 4, nullptr},
    {In::Keep, NOFIELD, 5, nullptr},
    {In::Keep, NOFIELD, 22, nullptr},
    {In::Name, F(user_name), 35, nullptr},
    {In::Text, F(user_location), 25, nullptr},
    {In::Name, F(user_homephone), 12, nullptr},
    {In::Name, F(user_dataphone), 12, nullptr},
    {In::Text, F(user_password), 15, nullptr},
    {In::Number, F(user_security), 0, nullptr},
    {In::Number, F(user_numcalls), 0, nullptr},
    {In::Name, F(user_lastdate), 8, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Number, F(user_timelimit), 0, nullptr},
    {In::Call, NOFIELD, 0, doorsys_graphics},
    {In::Number, F(user_screen_length), 0, nullptr},
    {In::Keep, NOFIELD, 8, nullptr},
    {In::Keep, NOFIELD, 9, nullptr},
};

// Lines 25 to 31.
const InLine DOORSYS_IN_MID[] = {
    {In::Name, F(user_subdate), 8, nullptr},
    {In::Number, F(user_num), 0, nullptr},
    {In::Keep, NOFIELD, 6, nullptr},
    {In::Number, F(user_uploads), 0, nullptr},
    {In::Number, F(user_downloads), 0, nullptr},
    {In::Number, F(user_todayk), 0, nullptr},
    {In::Keep, NOFIELD, 21, nullptr},
};

// Lines 37 to 52; the first missing one ends the file successfully.
const InLine DOORSYS_IN_TAIL[] = {
    {In::Text, F(event_starttime), 5, nullptr},
    {In::Call, NOFIELD, 0,
     [](const std::string &l) { od_control.user_error_free = first(l) == 'y' || first(l) == 'Y'; }},
    {In::Keep, NOFIELD, 7, nullptr},
    {In::Keep, NOFIELD, 13, nullptr},
    {In::Keep, NOFIELD, 14, nullptr},
    {In::Keep, NOFIELD, 15, nullptr},
    {In::Keep, NOFIELD, 16, nullptr},
    {In::Text, F(user_logintime), 5, nullptr},
    {In::Text, F(user_lasttime), 5, nullptr},
    {In::Keep, NOFIELD, 18, nullptr},
    {In::Keep, NOFIELD, 19, nullptr},
    {In::Number, F(user_upk), 0, nullptr},
    {In::Number, F(user_downk), 0, nullptr},
    {In::Text, F(user_comment), 79, nullptr},
    {In::Keep, NOFIELD, 20, nullptr},
    {In::Call, NOFIELD, 0,
     [](const std::string &l) {
         od_control.user_messages = (uint16_t)leading_number(l.c_str());
         od_control.od_info_type = OD_INFO_DOORSYS_WILDCAT;
     }},
};

// A kept line's text without its line feed.
std::string store_text(int k) {
    std::string text = storestr[k];
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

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
    if (!read_table(in, DOORSYS_IN_HEAD, sizeof DOORSYS_IN_HEAD / sizeof *DOORSYS_IN_HEAD)) return false;
    // Line 24: a line holding a comma is passed over and the next one read
    // instead; all of them are one line to the write-back.
    size_t line24 = in.spans().size();
    do {
        if (!in.kept(storestr[10])) return false;
    } while (strchr(storestr[10], ',') != nullptr);
    in.join_lines_from(line24);
    if (!read_table(in, DOORSYS_IN_MID, sizeof DOORSYS_IN_MID / sizeof *DOORSYS_IN_MID)) return false;
    // Lines 32 to 35 are taken as they come; without line 36 the file ends here.
    in.kept(storestr[7]);
    in.kept(storestr[11]);
    in.kept(storestr[12]);
    in.kept(storestr[13]);
    if (!in.kept(storestr[14])) return true;
    put_text(F(user_birthday), store_text(7), 8, false);
    put_text(F(sysop_name), store_text(13), 39, true);
    put_text(F(user_handle), store_text(14), 35, true);
    for (const InLine &row : DOORSYS_IN_TAIL)
        if (!read_table(in, &row, 1)) return true;
    return true;
}

std::string doorsys_rate_line(const ODControl &c) {
    if (doorsys_lock == 1) return "N\n";
    if (doorsys_lock == 2) return "Y\n";
    return line_of(c.baud);
}

const OutLine DOORSYS_OUT[] = {
    {Out::Call, NOFIELD, 0,
     [](const ODControl &c) {
         return c.baud ? "COM" + std::to_string(c.port + 1) + ":\n" : std::string("COM0:\n");
     }},
    {Out::Store, NOFIELD, 0, nullptr},
    {Out::Store, NOFIELD, 1, nullptr},
    {Out::Unsigned, F(od_node), 0, nullptr},
    {Out::Call, NOFIELD, 0, doorsys_rate_line},
    {Out::Store, NOFIELD, 3, nullptr},
    {Out::Store, NOFIELD, 4, nullptr},
    {Out::Store, NOFIELD, 5, nullptr},
    {Out::Store, NOFIELD, 22, nullptr},
    {Out::Upper, F(user_name), 0, nullptr},
    {Out::Text, F(user_location), 0, nullptr},
    {Out::Text, F(user_homephone), 0, nullptr},
    {Out::Text, F(user_dataphone), 0, nullptr},
    {Out::Text, F(user_password), 0, nullptr},
    {Out::Unsigned, F(user_security), 0, nullptr},
    {Out::Unsigned, F(user_numcalls), 0, nullptr},
    {Out::Text, F(user_lastdate), 0, nullptr},
    // Seconds left; a negative time left is written as none left.
    {Out::Call, NOFIELD, 0,
     [](const ODControl &c) { return line_of(c.user_timelimit > 0 ? c.user_timelimit * 60 : 0); }},
    {Out::Signed, F(user_timelimit), 0, nullptr},
    {Out::Call, NOFIELD, 0,
     [](const ODControl &c) {
         return std::string(c.user_rip ? "RIP\n" : c.user_ansi ? "GR\n" : "NG\n");
     }},
    {Out::Unsigned, F(user_screen_length), 0, nullptr},
    {Out::Store, NOFIELD, 8, nullptr},
    {Out::Store, NOFIELD, 9, nullptr},
    {Out::Store, NOFIELD, 10, nullptr},
    {Out::Text, F(user_subdate), 0, nullptr},
    {Out::Unsigned, F(user_num), 0, nullptr},
    {Out::Store, NOFIELD, 6, nullptr},
    {Out::Unsigned, F(user_uploads), 0, nullptr},
    {Out::Unsigned, F(user_downloads), 0, nullptr},
    {Out::Unsigned, F(user_todayk), 0, nullptr},
    {Out::Store, NOFIELD, 21, nullptr},
    // Lines 32 to 52, written for the 52-line form only.
    {Out::Text, F(user_birthday), 0, nullptr},
    {Out::Store, NOFIELD, 11, nullptr},
    {Out::Store, NOFIELD, 12, nullptr},
    {Out::Text, F(sysop_name), 0, nullptr},
    {Out::Upper, F(user_handle), 0, nullptr},
    {Out::Text, F(event_starttime), 0, nullptr},
    {Out::Call, NOFIELD, 0,
     [](const ODControl &c) { return std::string(c.user_error_free ? "Y\n" : "N\n"); }},
    {Out::Store, NOFIELD, 7, nullptr},
    {Out::Store, NOFIELD, 13, nullptr},
    {Out::Store, NOFIELD, 14, nullptr},
    {Out::Store, NOFIELD, 15, nullptr},
    {Out::Store, NOFIELD, 16, nullptr},
    {Out::Text, F(user_logintime), 0, nullptr},
    {Out::Text, F(user_lasttime), 0, nullptr},
    {Out::Store, NOFIELD, 18, nullptr},
    {Out::Store, NOFIELD, 19, nullptr},
    {Out::Unsigned, F(user_upk), 0, nullptr},
    {Out::Unsigned, F(user_downk), 0, nullptr},
    {Out::Text, F(user_comment), 0, nullptr},
    {Out::Store, NOFIELD, 20, nullptr},
    {Out::Unsigned, F(user_messages), 0, nullptr},
};
static_assert(sizeof DOORSYS_OUT / sizeof *DOORSYS_OUT == 52);

// Line 23 is special: an over-long line keeps its start and a line feed;
// LineSource::kept already treats every kept line that way.

// ---- DOOR.SYS, 5-line form ----

const InLine DOORSYS5_IN[] = {
    {In::Name, F(user_name), 35, nullptr},
    {In::Call, NOFIELD, 0, [](const std::string &l) { od_control.port = (int8_t)(first(l) - '1'); }},
    {In::Call, NOFIELD, 0,
     [](const std::string &l) {
         od_control.baud = od_control.port == -1 ? 0 : (uint32_t)leading_number(l.c_str());
     }},
    {In::Number, F(user_timelimit), 0, nullptr},
    {In::Call, NOFIELD, 0, [](const std::string &l) { od_control.user_ansi = first(l) == 'G'; }},
};

const OutLine DOORSYS5_OUT[] = {
    {Out::Text, F(user_name), 0, nullptr},
    {Out::Call, NOFIELD, 0,
     [](const ODControl &c) { return c.baud ? line_of(c.port + 1) : std::string("-1\n"); }},
    {Out::Unsigned, F(baud), 0, nullptr},
    {Out::Signed, F(user_timelimit), 0, nullptr},
    {Out::Call, NOFIELD, 0, [](const ODControl &c) { return std::string(c.user_ansi ? "G\n" : "M\n"); }},
};

// ---- CALLINFO.BBS ----

const InLine CALLINFO_IN[] = {
    {In::Name, F(user_name), 35, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Name, F(user_location), 25, nullptr},
    {In::Number, F(user_security), 0, nullptr},
    {In::Number, F(user_timelimit), 0, nullptr},
    {In::Call, NOFIELD, 0, [](const std::string &l) { od_control.user_ansi = first(l) == 'M' ? 0 : 1; }},
    {In::Name, F(user_password), 15, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Name, F(user_homephone), 12, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Number, F(user_screen_length), 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Call, NOFIELD, 0, [](const std::string &l) { od_control.port = com_port(l); }},
    {In::Skip, NOFIELD, 0, nullptr},
    {In::Number, F(baud), 0, nullptr},
};
static_assert(sizeof CALLINFO_IN / sizeof *CALLINFO_IN == 31);

// ---- DOOR32.SYS (the published door32 layout, 11 lines) ----

constexpr uint32_t DOOR32_DEFAULT_BPS = 38400;  // a connection that gives no rate
int door32_comm_type = 0;

void door32_emulation(const std::string &line) {
    int64_t kind = leading_number(line.c_str());
    od_control.user_ansi = kind >= 1 && kind <= 4;
    od_control.user_avatar = kind == 2;
    od_control.user_rip = kind == 3;
}

const InLine DOOR32_IN[] = {
    {In::Call, NOFIELD, 0, [](const std::string &l) { door32_comm_type = (int)leading_number(l.c_str()); }},
    {In::Call, NOFIELD, 0,
     [](const std::string &l) {
         int64_t handle = leading_number(l.c_str());
         bool remote = door32_comm_type == 1 || door32_comm_type == 2;
         serial::note_drop_file_handle(handle, remote);
         if (remote && od_control.od_com_handle == -1 && handle >= 0 && handle <= INT_MAX)
             od_control.od_com_handle = (int32_t)handle;
     }},
    {In::Call, NOFIELD, 0,
     [](const std::string &l) {
         uint32_t rate = (uint32_t)leading_number(l.c_str());
         if (door32_comm_type == 0) {
             od_control.baud = 0;
             od_control.port = -1;
         } else {
             od_control.baud = rate ? rate : DOOR32_DEFAULT_BPS;
             od_control.port = 0;
         }
     }},
    {In::Call, NOFIELD, 0,
     [](const std::string &l) {
         snprintf(door32_bbs_software, sizeof door32_bbs_software, "%s", l.c_str());
     }},
    {In::Number, F(user_num), 0, nullptr},
    {In::Name, F(user_name), 35, nullptr},
    {In::Name, F(user_handle), 35, nullptr},
    {In::Number, F(user_security), 0, nullptr},
    {In::Number, F(user_timelimit), 0, nullptr},
    {In::Call, NOFIELD, 0, door32_emulation},
    {In::Number, F(od_node), 0, nullptr},
};

#define ROWS(table) table, sizeof table / sizeof *table

// The BBS's file as it was read, and where each of its lines lies, for
// the write-back.
std::vector<uint8_t> original;
std::vector<LineSpan> original_lines;
bool have_original = false;

// The line end a line of the BBS's file had: CR LF, LF, or none at all for
// a last line without one.
std::string line_end_of(const LineSpan &span) {
    size_t at = span.end;
    while (at > span.start && (original[at - 1] == '\n' || original[at - 1] == '\r')) --at;
    return std::string(original.begin() + (long)at, original.begin() + (long)span.end);
}

// The lines the writer writes for a kind of drop file; false for a kind
// that writes none.
bool rows_for(int info_type, std::vector<OutLine> *rows) {
    switch (info_type) {
        case OD_INFO_CHAINTXT:
            rows->assign(std::begin(CHAIN_OUT), std::end(CHAIN_OUT));
            return true;
        case OD_INFO_SFDOORSDAT:
            rows->assign(std::begin(SFDOORS_OUT), std::end(SFDOORS_OUT));
            if (sfdoors_line33) rows->push_back({Out::Store, NOFIELD, 15, nullptr});
            return true;
        case OD_INFO_DOORSYS_GAP:
            rows->assign(DOORSYS_OUT, DOORSYS_OUT + 31);
            return true;
        case OD_INFO_DOORSYS_WILDCAT:
            rows->assign(std::begin(DOORSYS_OUT), std::end(DOORSYS_OUT));
            return true;
        case OD_INFO_DOORSYS_DRWY:
            rows->assign(std::begin(DOORSYS5_OUT), std::end(DOORSYS5_OUT));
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
            return read_table(in, ROWS(DORINFO_IN));
        case 2:
            od_control.od_info_type = OD_INFO_CHAINTXT;
            return read_table(in, ROWS(CHAIN_IN));
        case 3: {
            od_control.od_info_type = OD_INFO_SFDOORSDAT;
            sfdoors_line33 = false;
            if (!read_table(in, ROWS(SFDOORS_IN))) return false;
            sfdoors_line33 = in.kept(storestr[15]);
            return true;
        }
        case 4: {
            std::string first_line;
            LineSource peek(data, size);
            peek.line(&first_line);
            if (doorsys_long_form(first_line)) return read_doorsys_long(in);
            od_control.od_info_type = OD_INFO_DOORSYS_DRWY;
            return read_table(in, ROWS(DOORSYS5_IN));
        }
        case 5:
            od_control.od_info_type = OD_INFO_CALLINFO;
            return read_table(in, ROWS(CALLINFO_IN));
        case DOOR32_INDEX:
            od_control.od_info_type = OD_INFO_DOOR32;
            return read_table(in, ROWS(DOOR32_IN));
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
    std::vector<OutLine> rows;
    if (!rows_for(info_type, &rows)) return false;
    std::string text;
    size_t from_file = have_original ? std::min(rows.size(), original_lines.size()) : 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const OutLine &row = rows[i];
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
    uint8_t chunk[8192];
    while (out->size() < limit) {
        size_t want = limit - out->size() < sizeof chunk ? limit - out->size() : sizeof chunk;
        ssize_t n = read(fd, chunk, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out->insert(out->end(), chunk, chunk + n);
    }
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

bool BbsFile::read_all(std::vector<uint8_t> *out) {
    out->clear();
    uint8_t chunk[8192];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd_, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out->insert(out->end(), chunk, chunk + n);
        at += n;
    }
}

bool BbsFile::rewrite(const void *data, size_t size) {
    ssize_t n;
    do {
        n = pwrite(fd_, data, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;  // nothing written: the old text stands whole
    if ((size_t)n != size) {
        // A short write (the disk or the file-size limit is full) reports
        // no error of its own.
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
