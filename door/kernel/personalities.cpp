/*
 * The pieces the REMOTEACCESS, PCBOARD and WILDCAT personalities share: the
 * drawing helpers that place text on rows 24 and 25 at absolute positions,
 * the templates, the key-binding tables, the date, flag and page-indicator
 * fields, and user_age, the caller's age from the birth date. Each
 * personality's own lines and keys are in personality_ra.cpp,
 * personality_pcboard.cpp and personality_wildcat.cpp.
 */
#include "kernel/personalities.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kernel/run_state.h"
#include "kernel/status_line.h"
#include "platform/clock.h"
#include "portico.h"
#include "screen/phys.h"

namespace portico {

char _status_work_str[STATUS_WORK_SIZE];

namespace persona {
namespace {

// Two characters that are both digits, as their number; -1 otherwise.
int two_digits(const char *p) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// True when a year's two characters are digits.
bool year_digits(const char *p) { return two_digits(p) >= 0; }

// Minute of the day inside the paging hours; the hours wrap past midnight
// when the start is not below the end (equal start and end: always open).
bool paging_open(int start_min, int end_min, int now) {
    if (start_min < end_min) return now >= start_min && now < end_min;
    return now >= start_min || now < end_min;
}

}  // namespace

// Stores a set of bindings in od_control.
void apply_bindings(const Bindings &keys) {
    od_control.key_hangup = keys.hangup;
    od_control.key_drop2bbs = keys.drop2bbs;
    od_control.key_dosshell = keys.dosshell;
    od_control.key_chat = keys.chat;
    od_control.key_sysopnext = keys.sysopnext;
    od_control.key_lockout = keys.lockout;
    od_control.key_keyboardoff = keys.keyboardoff;
    od_control.key_moretime = keys.moretime;
    od_control.key_lesstime = keys.lesstime;
    for (int j = 0; j < 9; ++j) od_control.key_status[j] = keys.status[j];
}

// True when od_info_type is one of the values.
bool info_type_in(std::initializer_list<int> types) {
    for (int t : types) {
        if (od_control.od_info_type == t) return true;
    }
    return false;
}

// True when an EXITINFO.BBS record was read.
bool extended() { return od_control.od_extended_info != 0; }

// Writes a text at (x, y) in an attribute.
void text_at(int x, int y, uint8_t attr, const char *text) {
    if (!text) return;
    phys_setattrib(attr);
    phys_gotoxy(x, y);
    phys_cputs(text);
}

// Formats at (x, y) in an attribute.
void printf_at(int x, int y, uint8_t attr, const char *format, ...) {
    char text[SCREEN_COLUMNS + 1];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    text_at(x, y, attr, text);
}

// Writes a run of blanks at (x, y) in an attribute.
void blanks_at(int x, int y, int count, uint8_t attr) {
    char row[SCREEN_COLUMNS + 1];
    if (count > SCREEN_COLUMNS) count = SCREEN_COLUMNS;
    if (count < 0) count = 0;
    memset(row, ' ', static_cast<size_t>(count));
    row[count] = '\0';
    text_at(x, y, attr, row);
}

// A blank template with its labels, each cut at the row's end.
void make_template(char *out, int width, std::initializer_list<Label> labels) {
    memset(out, ' ', static_cast<size_t>(width));
    out[width] = '\0';
    for (const Label &label : labels) {
        int at = label.column - 1;
        for (const char *p = label.text; *p && at < width; ++p, ++at) {
            if (at >= 0) out[at] = *p;
        }
    }
}

// The template of row 24 (80 wide) or row 25 (79 wide) from column 1.
void template_row(int y, std::initializer_list<Label> labels) {
    char row[ROW24_WIDTH + 1];
    make_template(row, y == SCREEN_ROWS ? ROW25_WIDTH : ROW24_WIDTH, labels);
    text_at(1, y, GREY, row);
}

// The cell (80, 25): a blank in 0x70, set without the cursor so that
// nothing scrolls.
void bottom_right_cell() {
    const unsigned char cell[2] = {' ', GREY};
    phys_puttext(SCREEN_COLUMNS, SCREEN_ROWS, SCREEN_COLUMNS, SCREEN_ROWS, cell);
}

// True when the location holds nothing but blanks.
bool location_blank() {
    auto location = field(od_control.user_location);
    for (int i = 0; i < location.length; ++i)
        if (location.text[i] != ' ') return false;
    return true;
}

// MM-DD-YY as DD-Mon-YY; nothing unless well formed.
bool format_date_field(const char *date, char out[DATE_FIELD_SIZE]) {
    out[0] = '\0';
    if (!date || strnlen(date, 9) != 8) return false;
    int month = two_digits(date);
    int day = two_digits(date + 3);
    if (month < 1 || month > 12 || day < 1 || day > 31 || !year_digits(date + 6)) return false;
    const char *name = od_control.od_month[month - 1];
    snprintf(out, DATE_FIELD_SIZE, "%c%c-%.16s-%c%c", date[3], date[4], name ? name : "", date[6], date[7]);
    return true;
}

// One flag set, bit 0 first: "X" set, "-" clear.
void format_flag_field(uint8_t flags, char out[9]) {
    for (int bit = 0; bit < 8; ++bit) out[bit] = (flags >> bit) & 1 ? 'X' : '-';
    out[8] = '\0';
}

// The page indicator's text and attribute; null shows nothing.
const char *page_indicator(int okaytopage, int start_min, int end_min, int minute_of_day, uint8_t *attr) {
    static const char ON[] = "(PAGE ON) ";
    static const char OFF[] = "(PAGE OFF)";
    switch (okaytopage) {
        case 0:
            *attr = ON_BLUE;
            return OFF;
        case 1:
            *attr = ON_BLUE;
            return ON;
        case 2:
            *attr = GREY;
            return paging_open(start_min, end_min, minute_of_day) ? ON : OFF;
        default:
            return nullptr;
    }
}

// The local time now as minutes after midnight.
int minute_of_day_now() {
    int hour = 0, minute = 0;
    platform::local_time(platform::calendar_now(), &hour, &minute, nullptr, nullptr, nullptr, nullptr,
                         nullptr);
    return hour * 60 + minute;
}

}  // namespace persona

// The caller's age in whole years from user_birthday (MM-DD-YY), or "?".
const char *user_age() {
    static char age_text[7];
    const char *birthday = od_control.user_birthday;
    if (!persona::info_type_in({OD_INFO_RA_EXITINFO, OD_INFO_DOORSYS_WILDCAT, OD_INFO_RA2_EXITINFO}))
        return "?";
    if (strnlen(birthday, sizeof od_control.user_birthday) != 8) return "?";
    int month = persona::two_digits(birthday);
    bool day_ok = birthday[3] >= '0' && birthday[3] <= '3' && birthday[4] >= '0' && birthday[4] <= '9';
    int year = persona::two_digits(birthday + 6);
    if (month < 1 || month > 12 || !day_ok || year < 0) return "?";
    int day = (birthday[3] - '0') * 10 + (birthday[4] - '0');

    int mday = 0, month0 = 0, now_year = 0;
    platform::local_time(platform::calendar_now(), nullptr, nullptr, nullptr, &mday, &month0, &now_year,
                         nullptr);
    int now_month = month0 + 1;
    int age = now_year % 100 - year;
    if (now_month < month || (now_month == month && mday < day)) --age;
    // A birthday still to come in a year with the same two digits is 99
    // years, not -1 (which as a byte would read 255).
    if (age < 0) age += 100;
    snprintf(age_text, sizeof age_text, "%d", static_cast<uint8_t>(age));
    return age_text;
}

}  // namespace portico
