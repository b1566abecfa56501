/*
 * The status line on rows 24 and 25 of the local screen and the personality
 * framework behind it: which line is shown, the table of personalities and
 * their selection by name, the hot keys a personality registers, the saved
 * screen state used around refreshes, the spawn and the exit, and the
 * standard personality itself. The other built-in personalities (their
 * drawings and keys) live in their own files. The kernel decides when to
 * refresh; this file only draws.
 */
#include "kernel/status_line.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "kernel/kernel.h"
#include "kernel/personalities.h"
#include "kernel/run_state.h"
#include "portico.h"
#include "screen/phys.h"
#include "startup/startup.h"

namespace portico {

int (*_set_personality)(const char *name);
char _desired_personality[33];

const char standard_help_text2[] =
    "  Up/Dn: time +/- 1 min   F1: status   F9: help   F10: no status   Alt+N: next ";

namespace {

static_assert(sizeof standard_help_text2 - 1 == 79, "row 25 is written up to column 79");

constexpr int NO_STATUS_LINE = 8;
constexpr int OUTPUT_TOP = 1;
constexpr int OUTPUT_BOTTOM = 23;
constexpr int STATUS_TOP = 24;
constexpr int STATUS_BOTTOM = 25;
constexpr uint8_t STATUS_ATTR = 0x70;
constexpr uint8_t FLASH_ATTR = 0xF0;
constexpr uint8_t BLANK_ATTR = 0x07;
constexpr int MAX_PERSONALITIES = 12;
constexpr int NAME_LENGTH = 32;
constexpr int MAX_HOT_KEYS = 16;
constexpr size_t STATUS_FORMAT_SIZE = 128;

struct PersonalityEntry {
    char name[NAME_LENGTH + 1];
    uint8_t first_row;
    uint8_t last_row;
    void (*hook)(uint8_t operation);
};

PersonalityEntry personality[MAX_PERSONALITIES] = {
    {"STANDARD", 1, 23, pdef_standard},
    {"REMOTEACCESS", 1, 23, pdef_ra},
    {"WILDCAT", 1, 23, pdef_wildcat},
    {"PCBOARD", 1, 23, pdef_pcboard},
    {"", 0, 0, nullptr},
};
uint8_t num_personalities = 5;

enum { UT_LEFT, UT_TOP, UT_RIGHT, UT_BOTTOM, UT_ATTR, UT_CURX, UT_CURY };

// Sets one screen cell directly, without the cursor (no scrolling).
void put_cell(int x, int y, char ch, uint8_t attr) {
    const unsigned char cell[2] = {static_cast<unsigned char>(ch), attr};
    phys_puttext(x, y, x, y, cell);
}

// Writes a run of blanks at (x, y) in the attribute in force.
void blanks_at(int x, int y, int count) {
    char row[SCREEN_COLUMNS + 1];
    if (count > SCREEN_COLUMNS) count = SCREEN_COLUMNS;
    memset(row, ' ', static_cast<size_t>(count));
    row[count] = '\0';
    phys_gotoxy(x, y);
    phys_cputs(row);
}

// Writes a text at (x, y); a null text writes nothing.
void text_at(int x, int y, const char *text) {
    if (!text) return;
    phys_gotoxy(x, y);
    phys_cputs(text);
}

// The first NAME_LENGTH characters of a name, in upper case.
void upper_name(const char *name, char out[NAME_LENGTH + 1]) {
    int i = 0;
    for (; i < NAME_LENGTH && name[i]; ++i)
        out[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
    out[i] = '\0';
}

// The standard sysop key bindings, set by the standard select.
void standard_bindings() {
    od_control.key_hangup = 0x2300;
    od_control.key_drop2bbs = 0x2000;
    od_control.key_dosshell = 0x2400;
    od_control.key_chat = 0x2E00;
    od_control.key_sysopnext = 0x3100;
    od_control.key_lockout = 0x2600;
    od_control.key_status[0] = 0x3B00;
    for (int j = 1; j <= 6; ++j) od_control.key_status[j] = 0;
    od_control.key_status[7] = 0x4300;
    od_control.key_status[8] = 0x4400;
    od_control.key_keyboardoff = 0x2500;
    od_control.key_moretime = 0x4800;
    od_control.key_lesstime = 0x5000;
    od_control.od_page_statusline = -1;
}

// The caller's format of status line 0; without a location, " of "
// before the location's "%s" is left out, so that the line reads "Carol
// Caller at 38400 BPS" and not "Carol Caller of  at 38400 BPS".
const char *caller_format(const char *format, char (&out)[STATUS_FORMAT_SIZE]) {
    if (!persona::location_blank()) return format;
    const char *of = strstr(format, "%s of %s");
    if (of == nullptr || strlen(format) >= sizeof out) return format;
    size_t head = static_cast<size_t>(of - format) + 2;
    snprintf(out, sizeof out, "%.*s%s", static_cast<int>(head), format, of + 6);
    return out;
}

// Status line 0 of the standard personality, drawn in full.
void standard_draw_line0() {
    phys_setattrib(STATUS_ATTR);
    text_at(1, 24, od_control.od_status_line[0]);
    if (od_control.od_status_line[1]) {
        char format[STATUS_FORMAT_SIZE];
        phys_gotoxy(1, 24);
        phys_cprintf(caller_format(od_control.od_status_line[1], format), od_control.user_name,
                     persona::location_blank() ? "" : od_control.user_location,
                     static_cast<unsigned>(od_control.baud));
    }
    phys_gotoxy(77, 24);
    if (od_control.od_node < 1000) {
        phys_cprintf("%d]", od_control.od_node);
    } else {
        phys_cputs("?]");
    }
    text_at(1, 25, od_control.od_status_line[2]);
    put_cell(80, 25, ' ', STATUS_ATTR);
    phys_gotoxy(11, 25);
    phys_cprintf("%u", static_cast<unsigned>(od_control.user_security));
    if (od_control.od_time_left) {
        phys_gotoxy(24, 25);
        phys_cprintf(od_control.od_time_left, od_control.user_timelimit);
    }
    if (od_control.user_ansi) text_at(40, 25, "[ANSI]");
    if (od_control.user_avatar) text_at(47, 25, "[AVT]");
    if (od_control.sysop_next) text_at(35, 25, od_control.od_sysop_next);
    if (od_control.user_wantchat) {
        phys_setattrib(FLASH_ATTR);
        text_at(57, 25, od_control.od_want_chat);
    }
    if (!od_control.od_user_keyboard_on) {
        phys_setattrib(FLASH_ATTR);
        text_at(58, 24, od_control.od_no_keyboard);
    }
}

// Refresh of status line 0: the fields that change, blanked when off.
void standard_refresh_line0() {
    phys_setattrib(STATUS_ATTR);
    if (od_control.od_time_left) {
        phys_gotoxy(24, 25);
        phys_cprintf(od_control.od_time_left, od_control.user_timelimit);
    }
    phys_gotoxy(35, 25);
    if (od_control.sysop_next && od_control.od_sysop_next) {
        phys_cputs(od_control.od_sysop_next);
    } else {
        phys_cputs("     ");
    }
    phys_cputs(od_control.user_ansi ? "[ANSI] " : "       ");
    phys_cputs(od_control.user_avatar ? "[AVT] " : "      ");
    if (od_control.od_user_keyboard_on) {
        blanks_at(58, 24, 10);
    } else {
        phys_setattrib(FLASH_ATTR);
        text_at(58, 24, od_control.od_no_keyboard);
    }
    if (od_control.user_wantchat) {
        phys_setattrib(FLASH_ATTR);
        text_at(57, 25, od_control.od_want_chat);
    } else {
        blanks_at(57, 25, 11);
    }
}

// Status line 7 of the standard personality: the two help rows.
void standard_draw_help() {
    phys_setattrib(STATUS_ATTR);
    put_cell(80, 25, ' ', STATUS_ATTR);
    text_at(1, 24, od_control.od_help_text);
    text_at(1, 25, od_control.od_help_text2 ? od_control.od_help_text2 : standard_help_text2);
}

}  // namespace

// Saves the local window, attribute and cursor (one slot).
void store_cursor() {
    TextInfo info;
    phys_gettextinfo(&info);
    run.status.user_text[UT_LEFT] = info.winleft;
    run.status.user_text[UT_TOP] = info.wintop;
    run.status.user_text[UT_RIGHT] = info.winright;
    run.status.user_text[UT_BOTTOM] = info.winbottom;
    run.status.user_text[UT_ATTR] = info.attribute;
    run.status.user_text[UT_CURX] = info.curx;
    run.status.user_text[UT_CURY] = info.cury;
}

// Puts back the window, attribute and cursor saved by store_cursor.
void restore_cursor() {
    phys_window(run.status.user_text[UT_LEFT], run.status.user_text[UT_TOP], run.status.user_text[UT_RIGHT],
                run.status.user_text[UT_BOTTOM]);
    phys_setattrib(run.status.user_text[UT_ATTR]);
    phys_gotoxy(run.status.user_text[UT_CURX], run.status.user_text[UT_CURY]);
}

// Registers a hot key without a function; ignored with the table full.
void _add_key(uint16_t key) {
    if (od_control.od_num_keys < 0 || od_control.od_num_keys >= MAX_HOT_KEYS) return;
    int i = od_control.od_num_keys;
    od_control.od_hot_key[i] = static_cast<int16_t>(key);
    od_control.od_hot_function[i] = nullptr;
    ++od_control.od_num_keys;
}

// Removes the first registration of a hot key; the last pair fills the gap.
void _remove_key(uint16_t key) {
    int count = od_control.od_num_keys;
    if (count > MAX_HOT_KEYS) count = MAX_HOT_KEYS;
    for (int i = 0; i < count; ++i) {
        if (static_cast<uint16_t>(od_control.od_hot_key[i]) != key) continue;
        int last = count - 1;
        if (i != last) {
            od_control.od_hot_key[i] = od_control.od_hot_key[last];
            od_control.od_hot_function[i] = od_control.od_hot_function[last];
        }
        od_control.od_num_keys = static_cast<int8_t>(last);
        return;
    }
}

// Start-up's personality step: by name when enabled, else the default.
void personality_startup() {
    od_control.od_status_on = 1;
    phys_window(1, OUTPUT_TOP, SCREEN_COLUMNS, OUTPUT_BOTTOM);
    if (_set_personality && _set_personality(_desired_personality)) return;
    run.status.current_status_function =
        od_control.od_default_personality ? od_control.od_default_personality : pdef_standard;
    run.status.current_status_function(OD_PERSONALITY_SELECT);
    od_set_statusline(run.status._ra_status ? run.status.ra_status_to_set : 0);
}

}  // namespace portico

using namespace portico;

// Shows status line n (0 to 7), or removes the status line (8).
extern "C" void od_set_statusline(int8_t n) {
    ensure_started();
    if (!od_control.od_status_on) return;
    if (n < 0 || n > NO_STATUS_LINE) n = 0;
    if (!od_control.od_update_status_now && n == run.status.status_line) return;
    store_cursor();
    phys_window(1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
    if (run.status.status_line == NO_STATUS_LINE) {
        // Keep the lines around the cursor in view in the shorter window.
        int d = run.status.user_text[UT_CURY] - OUTPUT_BOTTOM;
        if (d > 0) {
            phys_movetext(1, 1 + d, SCREEN_COLUMNS, OUTPUT_BOTTOM + d, 1, 1);
            run.status.user_text[UT_CURY] = OUTPUT_BOTTOM;
        }
    }
    run.status.status_line = static_cast<uint8_t>(n);
    od_control.od_current_statusline = n;
    if (n == NO_STATUS_LINE) {
        phys_setattrib(BLANK_ATTR);
        blanks_at(1, STATUS_TOP, SCREEN_COLUMNS);
        put_cell(SCREEN_COLUMNS, STATUS_BOTTOM, ' ', BLANK_ATTR);
        blanks_at(1, STATUS_BOTTOM, SCREEN_COLUMNS - 1);
    } else {
        phys_cursor(0);
        phys_setscroll(0);
        if (run.status.current_status_function)
            run.status.current_status_function(static_cast<uint8_t>(OD_PERSONALITY_DRAW + n));
        phys_cursor(1);
        phys_setscroll(1);
        phys_window(1, OUTPUT_TOP, SCREEN_COLUMNS, OUTPUT_BOTTOM);
    }
    phys_setattrib(run.status.user_text[UT_ATTR]);
    phys_gotoxy(run.status.user_text[UT_CURX], run.status.user_text[UT_CURY]);
}

// Lets the configuration file choose a personality by name.
extern "C" void option_mps(void) { _set_personality = od_set_personality; }

// Selects a personality by name; FALSE when there is none of that name.
extern "C" int od_set_personality(const char *name) {
    ensure_started();
    if (!name || !*name) return FALSE;
    char wanted[NAME_LENGTH + 1];
    upper_name(name, wanted);
    int found = -1;
    for (int i = 0; i < num_personalities; ++i) {
        if (strcmp(personality[i].name, wanted) == 0) {
            found = i;
            break;
        }
    }
    if (found < 0) return FALSE;
    if (found == run.status.current_personality) return TRUE;
    od_set_statusline(NO_STATUS_LINE);
    if (run.status.current_personality != NO_PERSONALITY && run.status.current_status_function)
        run.status.current_status_function(OD_PERSONALITY_DESELECT);
    const PersonalityEntry &entry = personality[found];
    od_control.od_page_statusline = -1;
    run.status.current_personality = static_cast<uint8_t>(found);
    run.status._ra_status = 1;
    if (entry.hook) entry.hook(OD_PERSONALITY_SELECT);
    phys_window(1, entry.first_row, SCREEN_COLUMNS, entry.last_row);
    run.status.current_status_function = entry.hook;
    run.status.status_line = 0xFF;
    od_set_statusline(0);
    return TRUE;
}

// Adds a personality to the table; FALSE with od_error 5 when it is full.
extern "C" int od_add_personality(const char *name, uint8_t first_row, uint8_t last_row,
                                  void (*hook)(uint8_t operation)) {
    if (num_personalities >= MAX_PERSONALITIES) {
        od_control.od_error = ERR_LIMIT;
        return FALSE;
    }
    PersonalityEntry &entry = personality[num_personalities];
    upper_name(name ? name : "", entry.name);
    entry.first_row = first_row;
    entry.last_row = last_row;
    entry.hook = hook;
    ++num_personalities;
    return TRUE;
}

// The standard personality: status line 0, the help line, and its keys.
extern "C" void pdef_standard(uint8_t operation) {
    switch (operation) {
        case OD_PERSONALITY_DRAW + 0:
            standard_draw_line0();
            break;
        case OD_PERSONALITY_DRAW + 7:
            standard_draw_help();
            break;
        case OD_PERSONALITY_REFRESH + 0:
            standard_refresh_line0();
            break;
        case OD_PERSONALITY_SELECT:
            standard_bindings();
            break;
        default:
            break;
    }
}
