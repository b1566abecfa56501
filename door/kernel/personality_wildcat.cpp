/*
 * The WILDCAT personality: one status line in the style of that BBS's sysop
 * screen (caller, line rate, telephone, age, security, first call, time
 * left and the page, keyboard and next-on indicators), its refresh, its
 * sysop key bindings, and its fourteen hot keys: F8 ends a chat, Up and
 * Down give and take five minutes, Alt+1 to Alt+9 end the door with a
 * hang-up, F4 and F5 switch paging. Drawing helpers are personalities.cpp's.
 */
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

constexpr uint16_t KEY_F8 = 0x4200;
constexpr uint16_t KEY_UP = 0x4800;
constexpr uint16_t KEY_DOWN = 0x5000;
constexpr uint16_t KEY_ALT_1 = 0x7800;
constexpr uint16_t KEY_ALT_9 = 0x8000;
constexpr uint16_t KEY_F5 = 0x3F00;
constexpr uint16_t KEY_F4 = 0x3E00;
constexpr int EXIT_HANGUP_LEVEL = 2;
constexpr int TIME_COLUMN = 74;
// The time left must stop at column 79: column 80 of row 25 written through
// the cursor would scroll the screen during a refresh.
constexpr int TIME_WIDTH_MAX = 79 - TIME_COLUMN + 1;

// No hang-up key (Alt+1 to Alt+9 are hot keys), no time keys (Up and Down
// are hot keys) and no line keys: there is one status line.
constexpr Bindings WILDCAT_KEYS = {
    .drop2bbs = 0x4400,     // F10
    .dosshell = 0x2000,     // Alt+D
    .chat = 0x4100,         // F7
    .sysopnext = 0x3B00,    // F1
    .lockout = 0x8100,      // Alt+0
    .keyboardoff = 0x2500,  // Alt+K
};

// The hot keys in the order they are registered.
constexpr uint16_t WILDCAT_HOT_KEYS[] = {
    KEY_F8, KEY_UP, KEY_DOWN, 0x7800, 0x7900,    0x7A00, 0x7B00,
    0x7C00, 0x7D00, 0x7E00,   0x7F00, KEY_ALT_9, KEY_F5, KEY_F4,
};
static_assert(sizeof WILDCAT_HOT_KEYS / sizeof WILDCAT_HOT_KEYS[0] == 14, "fourteen hot keys");

// The time left right-aligned in four columns from column 74, cut of its
// leading blanks only where a large negative number would pass column 79.
void time_left_at() {
    int16_t left = od_control.user_timelimit;
    int pad = left <= 9 ? 3 : left <= 99 ? 2 : left <= 999 ? 1 : 0;
    char text[16];
    snprintf(text, sizeof text, "%*s%d", pad, "", left);
    const char *shown = text;
    while (strlen(shown) > static_cast<size_t>(TIME_WIDTH_MAX) && *shown == ' ') ++shown;
    text_at(TIME_COLUMN, 25, BLUE_ON_GREY, shown);
}

// The refresh: the time left and the three indicators from (56, 24).
void refresh_line0() {
    const ODControl &c = od_control;
    time_left_at();
    text_at(56, 24, GREY, c.od_okaytopage == 1 ? "Page Bell " : "          ");
    phys_cputs(c.od_user_keyboard_on ? "Kybd " : "     ");
    phys_cputs(c.sysop_next ? "Local-Next" : "          ");
}

// Line 0 in full, then the refreshed fields.
void line0() {
    const ODControl &c = od_control;
    template_row(24, {{37, "Baud:"}});
    template_row(25, {{1, "Phone:"}, {38, "Sec:"}, {64, "Time Left:"}});
    bottom_right_cell();

    auto name = field(c.user_name);
    snprintf(_status_work_str, sizeof _status_work_str, "(%.*s), ", name.length, name.text);
    printf_at(1, 24, BLUE_ON_GREY, "%34.34s", _status_work_str);
    printf_at(43, 24, BLUE_ON_GREY, "%lu", static_cast<unsigned long>(c.baud));
    if (extended() || info_type_in({4, 6, 10})) {
        auto phone = field(c.user_homephone);
        printf_at(8, 25, BLUE_ON_GREY, "%.*s", phone.length, phone.text);
    }
    bool personal = info_type_in({2, 10, 11});
    if (personal) {
        text_at(28, 25, GREY, "Age: ");
        phys_setattrib(BLUE_ON_GREY);
        phys_cputs(user_age());
    }
    printf_at(43, 25, BLUE_ON_GREY, "%u", static_cast<unsigned>(c.user_security));
    if (personal && field(c.user_firstcall).length == 8) {
        text_at(49, 25, GREY, "Since: ");
        phys_setattrib(BLUE_ON_GREY);
        phys_cprintf("%c%c/%c%c", c.user_firstcall[0], c.user_firstcall[1], c.user_firstcall[6],
                     c.user_firstcall[7]);
    }
    refresh_line0();
}

// Shows the change made by a hot key at once.
void show_change() {
    run.kernel._force_update = 1;
    od_kernel();
}

// A hot key; the keys that are not this personality's are left alone.
void hot_key() {
    uint16_t key = static_cast<uint16_t>(od_control.od_last_hot);
    int16_t &left = od_control.user_timelimit;
    if (key == KEY_F8) {
        od_control.od_chat_active = 0;
    } else if (key == KEY_UP) {
        if (left <= 1435) {
            left = static_cast<int16_t>(left + 5);
            show_change();
        }
    } else if (key == KEY_DOWN) {
        // No lower limit: with no time left the kernel ends the door. The
        // count stops at its smallest value instead of wrapping to a large
        // positive time when the time limit is not enforced.
        left = static_cast<int16_t>(left - 5 < INT16_MIN ? INT16_MIN : left - 5);
        show_change();
    } else if (key >= KEY_ALT_1 && key <= KEY_ALT_9) {
        od_control.od_last_hot = 0;
        kernel_exit_function(EXIT_HANGUP_LEVEL, TRUE);
        return;
    } else if (key == KEY_F4 || key == KEY_F5) {
        od_control.od_okaytopage = od_control.od_okaytopage == 1 ? 0 : 1;
        show_change();
    } else {
        return;
    }
    od_control.od_last_hot = 0;
}

}  // namespace

// The WILDCAT personality's hook.
extern "C" void pdef_wildcat(uint8_t operation) {
    switch (operation) {
        case OD_PERSONALITY_DRAW + 0:
            line0();
            break;
        case OD_PERSONALITY_REFRESH + 0:
            refresh_line0();
            break;
        case OD_PERSONALITY_SELECT:
            apply_bindings(WILDCAT_KEYS);
            od_control.od_page_statusline = -1;
            for (uint16_t key : WILDCAT_HOT_KEYS) _add_key(key);
            break;
        case OD_PERSONALITY_HOT_KEY:
            hot_key();
            break;
        case OD_PERSONALITY_DESELECT:
            for (uint16_t key : WILDCAT_HOT_KEYS) _remove_key(key);
            break;
        default:
            break;
    }
}
