/*
 * The PCBOARD personality: the caller line and the key-help line of that
 * BBS's sysop screen, switched with Alt+H, the refresh of the time left,
 * its sysop key bindings, and the two hot keys Alt+F2 and Alt+F1 that give
 * and take time in steps of five minutes. Drawing helpers are
 * personalities.cpp's.
 */
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kernel/kernel.h"
#include "kernel/personalities.h"
#include "kernel/run_state.h"
#include "kernel/status_line.h"
#include "portico.h"
#include "screen/phys.h"

using namespace portico;
using namespace portico::persona;

namespace {

constexpr uint16_t ALT_H = 0x2300;
constexpr uint16_t ALT_F2 = 0x6900;  // more time
constexpr uint16_t ALT_F1 = 0x6800;  // less time
constexpr int NAME_WIDTH = 42;
constexpr int TIME_COLUMN = 70;

// No time keys (Alt+F2 and Alt+F1 are hot keys); Alt+H shows line 1, and
// line 1 makes it show line 0 again.
constexpr Bindings PCBOARD_KEYS = {
    .hangup = 0x4200,       // F8
    .drop2bbs = 0x2D00,     // Alt+X
    .dosshell = 0x3F00,     // F5
    .chat = 0x4400,         // F10
    .sysopnext = 0x3100,    // Alt+N
    .lockout = 0x3C00,      // F2
    .keyboardoff = 0x2500,  // Alt+K
    .status = {0, ALT_H, 0, 0, 0, 0, 0, 0, 0},
};

// Both status rows blanked with labels, as one run from (1, 24) up to
// column 79 of row 25; the last cell is set directly.
void blank_rows(std::initializer_list<Label> labels) {
    char rows[ROW24_WIDTH + ROW25_WIDTH + 1];
    make_template(rows, ROW24_WIDTH + ROW25_WIDTH, labels);
    text_at(1, 24, GREY, rows);
    bottom_right_cell();
}

// The time left at (70, 25), four wide.
void time_left_at() { printf_at(TIME_COLUMN, 25, GREY, "%4d", od_control.user_timelimit); }

// "NAME - LOCATION" cut to 42 characters, in upper case.
void caller_text(char out[NAME_WIDTH + 1]) {
    auto name = field(od_control.user_name);
    auto location = field(od_control.user_location);
    char both[sizeof od_control.user_name + sizeof od_control.user_location + 4];
    snprintf(both, sizeof both, "%.*s - %.*s", name.length, name.text, location.length, location.text);
    int i = 0;
    for (; i < NAME_WIDTH && both[i]; ++i)
        out[i] = static_cast<char>(toupper(static_cast<unsigned char>(both[i])));
    out[i] = '\0';
}

// Line 0: line rate, caller, graphics, security, calls, files and time.
void line0() {
    const ODControl &c = od_control;
    blank_rows({{55, "ALT-H=Help"}});
    if (c.baud != 0) {
        printf_at(3, 24, GREY, "(%lu) ", static_cast<unsigned long>(c.baud));
    } else {
        text_at(3, 24, GREY, "(Local) ");
    }
    char caller[NAME_WIDTH + 1];
    caller_text(caller);
    phys_cputs(caller);

    text_at(1, 25, GREY, c.user_ansi || c.user_avatar || c.user_rip ? "G" : "A");
    if (info_type_in({2, 10, 11})) {
        auto first = field(c.user_firstcall);
        phys_cprintf(" (%.*s)", first.length, first.text);
    }
    printf_at(15, 25, GREY, "Sec(0)=%u  ", static_cast<unsigned>(c.user_security));
    if (extended() || info_type_in({3, 6, 10}))
        phys_cprintf("Times On=%lu  ", static_cast<unsigned long>(c.user_numcalls));
    if (extended() || info_type_in({4, 6, 10}))
        phys_cprintf("Up:Dn=%lu:%lu", static_cast<unsigned long>(c.user_uploads),
                     static_cast<unsigned long>(c.user_downloads));
    time_left_at();
    od_control.key_status[0] = 0;
    od_control.key_status[1] = ALT_H;
}

// Line 1: the sysop keys; Alt+H goes back to line 0.
void line1() {
    blank_rows({{3, "Alt-> N=Next X=DOS F1/F2=Time"}, {ROW24_WIDTH + 3, "2=LkOut 5=SHELL 8=HngUp 10=Chat"}});
    od_control.key_status[0] = ALT_H;
    od_control.key_status[1] = 0;
}

// Alt+F2: five minutes more from 5 to 1435, one below 5, none above.
bool more_time() {
    int16_t &left = od_control.user_timelimit;
    if (left > 1435) return false;
    left = static_cast<int16_t>(left + (left >= 5 ? 5 : 1));
    return true;
}

// Alt+F1: five minutes less above 5, one from 2 to 5, none at 1 or below.
bool less_time() {
    int16_t &left = od_control.user_timelimit;
    if (left <= 1) return false;
    left = static_cast<int16_t>(left - (left > 5 ? 5 : 1));
    return true;
}

// A hot key: the two time keys; others are not this personality's.
void hot_key() {
    uint16_t key = static_cast<uint16_t>(od_control.od_last_hot);
    bool changed;
    if (key == ALT_F2) {
        changed = more_time();
    } else if (key == ALT_F1) {
        changed = less_time();
    } else {
        return;
    }
    if (changed) {
        // Show the new time at once.
        run.kernel._force_update = 1;
        od_kernel();
    }
    od_control.od_last_hot = 0;
}

}  // namespace

// The PCBOARD personality's hook.
extern "C" void pdef_pcboard(uint8_t operation) {
    switch (operation) {
        case OD_PERSONALITY_DRAW + 0:
            line0();
            break;
        case OD_PERSONALITY_DRAW + 1:
            line1();
            break;
        case OD_PERSONALITY_REFRESH + 0:
            time_left_at();
            break;
        case OD_PERSONALITY_SELECT:
            apply_bindings(PCBOARD_KEYS);
            _add_key(ALT_F2);
            _add_key(ALT_F1);
            od_control.od_page_statusline = 0;
            break;
        case OD_PERSONALITY_HOT_KEY:
            hot_key();
            break;
        case OD_PERSONALITY_DESELECT:
            _remove_key(ALT_F2);
            _remove_key(ALT_F1);
            break;
        default:
            break;
    }
}
