/*
 * What the REMOTEACCESS, PCBOARD and WILDCAT status-line personalities
 * share: their state, the drawing helpers they place text with at absolute
 * positions on rows 24 and 25, the key-binding tables they apply on select,
 * and the small field formatters (dates, flag sets, the page indicator).
 * The formatters are pure functions so that tests can call them directly.
 * The personality framework itself (which line is shown, the table of
 * personalities, hot-key registration) is status_line.h's, not this file's.
 */
#ifndef PORTICO_KERNEL_PERSONALITIES_H
#define PORTICO_KERNEL_PERSONALITIES_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

namespace portico {

// The personalities' part of the run state (kernel/run_state.h).
struct PersonaState {
    // Set once the RemoteAccess line 0 has shown "(Keyboard)"; never cleared
    // in a run.
    char _ra_was_on = 0;
};
// Work string shared by the personalities; holds a chat line with its reason.
constexpr size_t STATUS_WORK_SIZE = 128;
extern char _status_work_str[STATUS_WORK_SIZE];

namespace persona {

constexpr uint8_t GREY = 0x70;  // black on light grey
constexpr uint8_t BLUE_ON_GREY = 0x71;
constexpr uint8_t ON_BLUE = 0x19;     // light blue on blue
constexpr uint8_t FLASH_BLUE = 0x99;  // flashing light blue on blue
constexpr int ROW24_WIDTH = 80;
constexpr int ROW25_WIDTH = 79;  // column 80 of row 25 is set directly

// A label placed on a blank template row from a 1-based column.
struct Label {
    int column;
    const char *text;
};

// The sysop key bindings a personality sets when it is selected; 0 is no
// key.
struct Bindings {
    uint16_t hangup = 0, drop2bbs = 0, dosshell = 0, chat = 0, sysopnext = 0, lockout = 0, keyboardoff = 0;
    uint16_t moretime = 0, lesstime = 0;
    uint16_t status[9] = {};
};

// Stores a set of bindings in od_control.
void apply_bindings(const Bindings &keys);

// True when od_info_type is one of the values.
bool info_type_in(std::initializer_list<int> types);
// True when an EXITINFO.BBS record was read (od_extended_info).
bool extended();

// Writes a text at (x, y) of the screen in an attribute; null writes nothing.
void text_at(int x, int y, uint8_t attr, const char *text);
// Formats at (x, y) in an attribute (at most 80 characters).
void printf_at(int x, int y, uint8_t attr, const char *format, ...) __attribute__((format(printf, 4, 5)));
// Writes a run of blanks at (x, y) in an attribute.
void blanks_at(int x, int y, int count, uint8_t attr);
// The blank template of a row (80 wide for row 24, 79 for row 25) with its
// labels, written from column 1 in 0x70.
void template_row(int y, std::initializer_list<Label> labels);
// A template of width characters into out (width + 1 bytes): blanks with the
// labels, each cut at the row's end.
void make_template(char *out, int width, std::initializer_list<Label> labels);
// The cell (80, 25) set to a blank in 0x70 without the cursor.
void bottom_right_cell();

// A fixed text field of od_control, never read past its array even when a
// corrupt drop file left it without a terminator.
template <size_t N>
struct FieldText {
    int length;
    const char *text;
};
template <size_t N>
FieldText<N> field(const char (&text)[N]) {
    size_t n = 0;
    while (n < N && text[n]) ++n;
    return {static_cast<int>(n), text};
}

// True when the caller's location is empty or only blanks (a drop file
// that carries none).
bool location_blank();

// MM-DD-YY as DD-Mon-YY into out with the month names in od_month; false
// (out empty) unless the date is well formed.
constexpr size_t DATE_FIELD_SIZE = 24;
bool format_date_field(const char *date, char out[DATE_FIELD_SIZE]);
// The 8 bits of a flag set, bit 0 first, "X" set and "-" clear (9 bytes).
void format_flag_field(uint8_t flags, char out[9]);
// The page indicator for od_okaytopage, the paging hours and the minute of
// the day; null when nothing is shown. *attr receives its attribute.
const char *page_indicator(int okaytopage, int start_min, int end_min, int minute_of_day, uint8_t *attr);
// The local time now: hour * 60 + minute.
int minute_of_day_now();

}  // namespace persona
}  // namespace portico

#endif
