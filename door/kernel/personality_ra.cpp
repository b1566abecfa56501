/*
 * The REMOTEACCESS personality: eight status lines in the style of that
 * BBS's sysop screen (the caller, extra statistics on F2 to F7, the help
 * line on F9), the refresh of line 0 and of the clock on line 3, and its
 * sysop key bindings. It registers no hot keys. Drawing helpers and the
 * field formatters are personalities.cpp's.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kernel/personalities.h"
#include "kernel/run_state.h"
#include "kernel/status_line.h"
#include "platform/clock.h"
#include "portico.h"
#include "screen/phys.h"

using namespace portico;
using namespace portico::persona;

namespace {

// F1 to F7 show lines 0 to 6, F9 the help line, F10 none.
constexpr Bindings RA_KEYS = {
    .hangup = 0x2300,       // Alt+H
    .drop2bbs = 0x2000,     // Alt+D
    .dosshell = 0x2400,     // Alt+J
    .chat = 0x2E00,         // Alt+C
    .sysopnext = 0x3100,    // Alt+N
    .lockout = 0x2600,      // Alt+L
    .keyboardoff = 0x2500,  // Alt+K
    .moretime = 0x4800,     // Up
    .lesstime = 0x5000,     // Down
    .status = {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00, 0x4000, 0x4100, 0x4300, 0x4400},
};

constexpr char HELP_ROW24[] = "ALT: (C)hat (H)angup (J)Shell (L)ockOut (K)eyboard (N)extOn (D)rop To BBS";
constexpr char HELP_ROW25[] =
    "                                   \x18-Inc Time \x19-Dec Time  (F1)-(F7)=Extra Stats";
static_assert(sizeof HELP_ROW24 - 1 <= ROW24_WIDTH, "help text fits row 24");
static_assert(sizeof HELP_ROW25 - 1 == ROW25_WIDTH, "row 25 of the help line stops at column 79");

// Which caller data the drop file read carries: the voice telephone and
// the file counts; the date of the last call; the personal data (birth
// date, first call, the sysop's comment).
bool phone_and_files_known() { return extended() || info_type_in({4, 6, 10}); }
bool last_call_known() { return extended() || info_type_in({3, 6, 10}); }
bool personal_known() { return info_type_in({2, 10, 11}); }

// A date field at (x, y), or nothing when the date is malformed.
void date_at(int x, int y, const char *date) {
    char shown[DATE_FIELD_SIZE];
    if (format_date_field(date, shown)) text_at(x, y, GREY, shown);
}

// The page indicator at (60, 24).
void page_indicator_at() {
    uint8_t attr = GREY;
    const char *text = page_indicator(od_control.od_okaytopage, od_control.od_pagestartmin,
                                      od_control.od_pageendmin, minute_of_day_now(), &attr);
    text_at(60, 24, attr, text);
}

// The clock at (74, 24), hours and minutes of the local time.
void clock_at() {
    int hour = 0, minute = 0;
    platform::local_time(platform::calendar_now(), &hour, &minute, nullptr, nullptr, nullptr, nullptr,
                         nullptr);
    printf_at(74, 24, GREY, "%02d:%02d", hour, minute);
}

// "(Keyboard)" at (49, 24) while the caller's keyboard is off.
void keyboard_off_at() {
    run.persona._ra_was_on = 1;
    text_at(49, 24, FLASH_BLUE, "(Keyboard)");
}

// Line 0: who is on, the page indicator, the node, security and time.
void line0() {
    auto name = field(od_control.user_name);
    auto location = field(od_control.user_location);
    template_row(24, {{70, "(Node"}});
    if (location_blank()) {
        printf_at(1, 24, GREY, "%.*s at %lu BPS", name.length, name.text,
                  static_cast<unsigned long>(od_control.baud));
    } else {
        printf_at(1, 24, GREY, "%.*s of %.*s at %lu BPS", name.length, name.text, location.length,
                  location.text, static_cast<unsigned long>(od_control.baud));
    }
    if (!od_control.od_user_keyboard_on) keyboard_off_at();
    page_indicator_at();
    if (od_control.od_node < 1000) {
        printf_at(76, 24, GREY, "%u)", static_cast<unsigned>(od_control.od_node));
    } else {
        text_at(76, 24, GREY, "?)");
    }

    template_row(25, {{1, "Security:"}, {18, "Time:"}, {70, "(F9)=Help"}});
    printf_at(11, 25, GREY, "%u", static_cast<unsigned>(od_control.user_security));
    printf_at(24, 25, GREY, "%d mins   ", od_control.user_timelimit);
    if (od_control.user_ansi) text_at(42, 25, GREY, "(ANSI)");
    if (od_control.user_avatar) text_at(48, 25, GREY, "(AVT)");
    if (od_control.sysop_next) text_at(53, 25, GREY, "(SN) ");
    if (od_control.user_wantchat) text_at(57, 25, FLASH_BLUE, "(Wants Chat)");
}

// Line 1: telephone numbers, call dates and counts, age and birth date.
void line1() {
    template_row(24, {{1, "Voice#:"}, {23, "Last Call"}, {35, ":"}, {59, "First Call:"}});
    if (phone_and_files_known()) {
        auto phone = field(od_control.user_homephone);
        printf_at(8, 24, GREY, "%13.*s", phone.length < 13 ? phone.length : 13, phone.text);
    }
    if (last_call_known()) date_at(37, 24, od_control.user_lastdate);
    if (personal_known()) date_at(71, 24, od_control.user_firstcall);

    template_row(25, {{1, "Data #:"}, {23, "Times Called:"}, {48, "Age:"}, {60, "Birthdate:"}});
    if (extended() || info_type_in({6, 10})) {
        auto phone = field(od_control.user_dataphone);
        printf_at(8, 25, GREY, "%13.*s", phone.length < 13 ? phone.length : 13, phone.text);
        printf_at(37, 25, GREY, "%lu", static_cast<unsigned long>(od_control.user_numcalls));
    }
    if (personal_known()) {
        text_at(53, 25, GREY, user_age());
        date_at(71, 25, od_control.user_birthday);
    }
}

// Line 2: files up and down, and the four flag sets.
void line2() {
    if (phone_and_files_known()) {
        template_row(24, {{1, "Uploads:"}, {25, "Downloads:"}, {50, "Tagged: 0k (0)"}});
        const ODControl &c = od_control;
        if (c.od_info_type == 6) {
            printf_at(10, 24, GREY, "%lu", static_cast<unsigned long>(c.user_uploads));
            printf_at(36, 24, GREY, "%lu", static_cast<unsigned long>(c.user_downloads));
        } else {
            printf_at(10, 24, GREY, "%luk (%lu)", static_cast<unsigned long>(c.user_upk),
                      static_cast<unsigned long>(c.user_uploads));
            printf_at(36, 24, GREY, "%luk (%lu)", static_cast<unsigned long>(c.user_downk),
                      static_cast<unsigned long>(c.user_downloads));
        }
    } else {
        blanks_at(1, 24, ROW24_WIDTH, GREY);
    }
    if (extended()) {
        template_row(
            25,
            {{1, "Flags: (A):--------"}, {22, "(B):--------"}, {36, "(C):--------"}, {50, "(D):--------"}});
        static constexpr int FLAG_COLUMNS[4] = {12, 26, 40, 54};
        for (int set = 0; set < 4; ++set) {
            char flags[9];
            format_flag_field(od_control.user_flags[set], flags);
            text_at(FLAG_COLUMNS[set], 25, GREY, flags);
        }
    } else {
        blanks_at(1, 25, ROW25_WIDTH, GREY);
    }
}

// Line 3: the last caller, the system's calls, the clock and the next event.
void line3() {
    template_row(24, {{68, "(Time"}, {79, ")"}});
    if (extended()) {
        auto last = field(od_control.system_last_caller);
        printf_at(1, 24, GREY, "Last Caller: %.*s    Total System Calls: %lu", last.length, last.text,
                  static_cast<unsigned long>(static_cast<uint32_t>(od_control.system_calls)));
    }
    clock_at();
    if (extended() || od_control.od_info_type == 10) {
        template_row(25, {{1, "(Printer OFF)"}, {20, "(Local Screen ON )"}, {46, "Next Event"}});
        if (od_control.event_status == 1 || od_control.od_info_type == 10) {
            auto start = field(od_control.event_starttime);
            printf_at(57, 25, GREY, "(%.*s, errorlevel %u)", start.length, start.text,
                      static_cast<unsigned>(od_control.event_errorlevel));
        } else {
            text_at(57, 25, GREY, "none, errorlevel 0");
        }
    } else {
        blanks_at(1, 25, ROW25_WIDTH, GREY);
    }
}

// Line 4: messages, the last message read, the group, credit and handle.
void line4() {
    if (extended() || od_control.od_info_type == 10) {
        template_row(24, {{1, "Msgs posted"}, {16, ":"}, {28, "Highread :"}, {70, "Group 1"}});
        printf_at(18, 24, GREY, "%u", static_cast<unsigned>(od_control.user_messages));
        printf_at(39, 24, GREY, "%lu", static_cast<unsigned long>(od_control.user_lastread));
        if (info_type_in({2, 11}))
            printf_at(76, 24, GREY, "%u", static_cast<unsigned>(od_control.user_group));
    } else {
        blanks_at(1, 24, ROW24_WIDTH, GREY);
    }
    if (extended() || info_type_in({3, 10})) {
        template_row(25, {{1, "Credit"}, {16, ":"}, {28, "Handle"}, {37, ":"}});
        if (info_type_in({1, 2, 11}))
            printf_at(18, 25, GREY, "%u.00", static_cast<unsigned>(od_control.user_net_credit & 0xFFFF));
        if (info_type_in({2, 3, 10, 11})) {
            auto handle = field(od_control.user_handle);
            printf_at(39, 25, GREY, "%.*s", handle.length, handle.text);
        }
    } else {
        blanks_at(1, 25, ROW25_WIDTH, GREY);
    }
}

// Line 5: the sysop's comment and the caller's reason for a chat.
void line5() {
    blanks_at(1, 24, ROW24_WIDTH, GREY);
    if (personal_known()) {
        auto comment = field(od_control.user_comment);
        printf_at(1, 24, GREY, "%.*s", comment.length, comment.text);
    }
    blanks_at(1, 25, ROW25_WIDTH, GREY);
    auto reason = field(od_control.user_reasonforchat);
    if (od_control.user_wantchat && reason.length > 0) {
        auto name = field(od_control.user_name);
        int room = 69 - name.length;
        if (room < 0) room = 0;
        snprintf(_status_work_str, sizeof _status_work_str, "%.*s",
                 reason.length < room ? reason.length : room, reason.text);
        printf_at(1, 25, GREY, "Chat (%.*s): %s", name.length, name.text, _status_work_str);
    }
}

// Line 6: both rows blank.
void line6() {
    blanks_at(1, 24, ROW24_WIDTH, GREY);
    blanks_at(1, 25, ROW25_WIDTH, GREY);
}

// Line 7: the help line, both rows written as one run from (1, 24).
void line7() {
    char rows[ROW24_WIDTH + ROW25_WIDTH + 1];
    make_template(rows, ROW24_WIDTH + ROW25_WIDTH, {{1, HELP_ROW24}, {ROW24_WIDTH + 1, HELP_ROW25}});
    text_at(1, 24, GREY, rows);
}

// Refresh of line 0: the time, the indicators, the page and the keyboard.
void refresh_line0() {
    const ODControl &c = od_control;
    printf_at(24, 25, GREY, "%d mins   ", c.user_timelimit);
    text_at(42, 25, GREY, c.user_ansi ? "(ANSI)" : "      ");
    phys_cputs(c.user_avatar ? "(AVT)" : "     ");
    phys_cputs(c.sysop_next ? "(SN)" : "    ");
    if (c.user_wantchat) {
        phys_setattrib(FLASH_BLUE);
        phys_cputs("(Wants Chat)");
    } else {
        phys_cputs("            ");
    }
    page_indicator_at();
    if (!c.od_user_keyboard_on) {
        keyboard_off_at();
    } else if (run.persona._ra_was_on) {
        blanks_at(49, 24, 10, GREY);
    }
}

void (*const RA_LINES[8])() = {line0, line1, line2, line3, line4, line5, line6, line7};

}  // namespace

// The REMOTEACCESS personality's hook.
extern "C" void pdef_ra(uint8_t operation) {
    if (operation <= OD_PERSONALITY_LAST_LINE) {
        RA_LINES[operation - OD_PERSONALITY_DRAW]();
        bottom_right_cell();
        return;
    }
    switch (operation) {
        case OD_PERSONALITY_REFRESH + 0:
            refresh_line0();
            break;
        case OD_PERSONALITY_REFRESH + 3:
            clock_at();
            break;
        case OD_PERSONALITY_SELECT:
            run.status._ra_status = 1;
            apply_bindings(RA_KEYS);
            od_control.od_page_statusline = 5;
            break;
        default:
            break;
    }
}
