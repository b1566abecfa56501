/*
 * The sysop page and the chat. The page checks whether the sysop may be
 * paged, asks the caller for a reason and rings once a second; the sysop
 * answers with the chat key, which the kernel turns into od_chat. The chat
 * is a line chat on one shared screen, each side in its own colour, with
 * word wrap after 75 columns. The continue prompt for long listings lives
 * here too. This file does not read keys itself; it goes through the key
 * operations, so the kernel keeps running inside the page and the chat.
 * Cursor and function keys are passed over in the chat and at the prompt:
 * they are no characters to show or answers to take.
 */
#include "kernel/page_chat.h"

#include <ctype.h>
#include <string.h>

#include "kernel/kernel.h"
#include "kernel/log.h"
#include "kernel/reentry.h"
#include "kernel/run_state.h"
#include "kernel/status_line.h"
#include "platform/clock.h"
#include "portico.h"
#include "screen/phys.h"
#include "serial/com.h"
#include "startup/startup.h"
#include "terminal/terminal.h"

namespace portico {

namespace {

constexpr int REASON_LENGTH = 77;
constexpr uint32_t RING_TICKS = 18;  // about one second
constexpr int WRAP_COLUMN = 75;
// The most characters typed ahead shown between two readings of the clock.
constexpr int CHAT_RUN_KEYS = 16;
constexpr uint8_t BOX_LINE = 0xC4;
constexpr char BELL = 7;
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_DEL = 127;  // what today's clients send for Backspace
constexpr int KEY_ENTER = 13;
constexpr int EVENT_PAGING = 8;
constexpr int EVENT_CHAT_START = 9;
constexpr int EVENT_CHAT_END = 10;
constexpr int NO_STATUS_LINE = 8;

// Sets an attribute remembered earlier; -1 (none sent yet) sets nothing.
void set_remembered_attrib(int16_t attribute) {
    if (attribute >= 0) od_set_attrib(attribute);
}

// Shows a text unless it is null.
void show(const char *text) {
    if (text) od_disp_str(text);
}

// Waits until the caller presses Enter.
void wait_for_enter() { od_get_answer("\r\n"); }

// Minutes after midnight now, local time.
int minute_of_day() {
    int hour, minute, second, mday, month0, year, wday;
    platform::local_time(platform::calendar_now(), &hour, &minute, &second, &mday, &month0, &year, &wday);
    return hour * 60 + minute;
}

// Rings once: a dot, a bell, then about a second of kernel passes.
// True when the sysop answered.
bool ring_once() {
    uint32_t t0 = platform::bios_ticks();
    od_putch('.');
    if (run.chat.chatted) return true;
    od_putch(BELL);
    if (run.chat.chatted) return true;
    for (;;) {
        od_kernel();
        if (run.chat.chatted) return true;
        uint32_t now = platform::bios_ticks();
        if (now > t0 + RING_TICKS || now < t0) return false;
        giveup_slice();
    }
}

// Asks for the reason for chat; false when the caller gave none.
bool ask_reason() {
    show(od_control.od_chat_reason);
    od_set_attrib(od_control.od_chat_colour2);
    bool graphics = od_control.user_ansi || od_control.user_avatar;
    od_putch('[');
    od_repeat(graphics ? static_cast<char>(BOX_LINE) : '-', REASON_LENGTH);
    od_disp_str("]\n\r ");
    od_input_str(od_control.user_reasonforchat, REASON_LENGTH, 32, 255);
    return od_control.user_reasonforchat[0] != '\0';
}

// The word reached column 76: move it to a new line, or just break.
void wrap_line(int *column) {
    if (run.chat.chat_word_length >= 1 && run.chat.chat_word_length < CHAT_WORD_LIMIT) {
        // Backspaces, blanks over the word, the line end, the word again.
        char work[160];
        int n = 0;
        for (int i = 0; i < run.chat.chat_word_length; ++i) work[n++] = '\b';
        for (int i = 0; i < run.chat.chat_word_length; ++i) work[n++] = ' ';
        work[n++] = '\n';
        work[n++] = '\r';
        memcpy(work + n, run.chat.chat_word, static_cast<size_t>(run.chat.chat_word_length));
        n += run.chat.chat_word_length;
        od_disp(work, n, TRUE);
        *column = run.chat.chat_word_length;
    } else {
        od_disp_str("\n\r");
        *column = 0;
    }
    run.chat.chat_word_length = 0;
}

// One character typed by either side, gathered in `echo` and wrapped.
// True when it showed more than the character (the wrap).
bool chat_character(int key, int *column, EchoRun *echo) {
    echo->add(static_cast<char>(key));
    if (key == ' ') {
        run.chat.chat_word_length = 0;
    } else if (run.chat.chat_word_length < CHAT_WORD_LIMIT) {
        run.chat.chat_word[run.chat.chat_word_length++] = static_cast<char>(key);
    }
    if (*column < WRAP_COLUMN) {
        ++*column;
        return false;
    }
    echo->send();
    wrap_line(column);
    return true;
}

// Where the chat loop stands between keys: the clock as last read (a
// pass_stamp() reading), the tick count when the key was asked for, the
// column and the characters not yet shown.
struct ChatLoop {
    int64_t stamp = -1;
    uint32_t t0 = 0;
    int64_t t0_stamp = -1;  // a reading known to fall in tick t0
    int column = 0;
    bool shown = false;  // something besides characters was shown since the clock was read
    EchoRun echo{EchoRun::Kind::CHARACTERS};
};

// The clock read again before the next key is asked for: the minute that
// the chat keeps from running out, and the tick count.
void read_clock(ChatLoop *loop) {
    run.kernel.next_minute = platform::calendar_now() + 60;
    loop->stamp = platform::pass_stamp();
    loop->t0 = platform::bios_ticks_at(loop->stamp);
    loop->t0_stamp = loop->stamp;
    loop->shown = false;
}

// Whether the tick count has moved since t0 (asked at the last reading).
bool tick_moved(ChatLoop *loop) {
    if (loop->stamp >= 0 && loop->stamp == loop->t0_stamp) return false;
    if (platform::bios_ticks_at(loop->stamp) != loop->t0) return true;
    loop->t0_stamp = loop->stamp;
    return false;
}

// One key of the chat; false when the chat waited for input after it
// (nothing typed, or a tick went by). Characters are gathered; anything
// else shown sends them first.
bool chat_key(int key, ChatLoop *loop) {
    // The side of the key just read (a later pass inside the output
    // calls may already have queued a byte from the other side).
    char side = key != 0 ? (od_control.od_last_input != 0) : run.kernel.sysop_key;
    if (side != run.chat.sysop_color) {
        loop->echo.send();
        od_set_attrib(side ? od_control.od_chat_colour1 : od_control.od_chat_colour2);
        run.chat.sysop_color = side;
        loop->shown = true;
    }
    if (key >= 32 && key != KEY_DEL && chat_character(key, &loop->column, &loop->echo)) loop->shown = true;
    if (key == KEY_BACKSPACE || key == KEY_DEL) {
        loop->echo.send();
        od_disp_str("\b \b");
        if (run.chat.chat_word_length > 0) --run.chat.chat_word_length;
        if (loop->column > 0) --loop->column;
        loop->shown = true;
        return true;
    }
    if (key == KEY_ENTER) {
        loop->echo.send();
        od_disp_str("\n\r");
        run.chat.chat_word_length = 0;
        loop->column = 0;
        loop->shown = true;
        return true;
    }
    loop->stamp = platform::pass_stamp();
    if (key == 0 || tick_moved(loop)) {
        // Nothing typed: wait for input instead of spinning.
        loop->echo.send();
        wait_for_event();
        return false;
    }
    return true;
}

// Characters typed ahead on the side of the last key, a few at a time
// while the kernel has nothing to do, each shown and wrapped as chat_key
// would: so many that only the last can reach the wrap (the one output
// call, whose passes may end the chat), and the clock read after each few
// (as it is read after each key, a fraction of a microsecond later). False
// when the chat waited for input after them.
bool chat_characters(ChatLoop *loop) {
    uint8_t keys[CHAT_RUN_KEYS];
    for (;;) {
        int most = WRAP_COLUMN + 1 - loop->column;
        int count = queued_text_run(loop->stamp, 32, 255, keys, most < CHAT_RUN_KEYS ? most : CHAT_RUN_KEYS);
        if (count == 0) return true;
        for (int i = 0; i < count; ++i)
            if (chat_character(keys[i], &loop->column, &loop->echo)) loop->shown = true;
        loop->stamp = platform::pass_stamp();
        if (tick_moved(loop)) {
            loop->echo.send();
            wait_for_event();
            return false;
        }
        if (loop->shown) read_clock(loop);
        if (!od_control.od_chat_active) return true;
    }
}

// The chat loop, until od_chat_active is cleared. Keys typed ahead (a
// paste) are taken in runs while the kernel has nothing to do, and the
// characters among them are shown together. Within a run a clock reading
// that has not moved since the tick count was taken has the same tick
// count and, the passes' clock and the calendar moving together, the same
// minute.
void chat_loop() {
    ChatLoop loop;
    while (od_control.od_chat_active) {
        read_clock(&loop);
        int key = get_text_key(FALSE);
        while (chat_key(key, &loop) && od_control.od_chat_active) {
            if (loop.shown) read_clock(&loop);
            if (!chat_characters(&loop) || !od_control.od_chat_active) break;
            key = queued_text_key(loop.stamp);
            if (key == 0) break;
        }
        loop.echo.send();
    }
}

}  // namespace

// Whether the sysop may be paged now, by the setting and the paging hours.
bool page_allowed(int okay_to_page, int start_minute, int end_minute, int minute) {
    if (okay_to_page == 0) return false;
    if (okay_to_page == 1) return true;
    if (start_minute < end_minute) return minute >= start_minute && minute < end_minute;
    if (start_minute > end_minute) return minute >= start_minute || minute < end_minute;
    return false;
}

// The continue prompt: 1 to stop the listing, 0 to go on.
int _pageprompt(char *pausing) {
    if (!pausing || !*pausing) return 0;
    const char *prompt = od_control.od_continue ? od_control.od_continue : "";
    size_t length = strlen(prompt);
    TextInfo before;
    phys_gettextinfo(&before);
    od_set_attrib(od_control.od_continue_col);
    od_disp_str(prompt);
    od_set_attrib(before.attribute);
    auto same_letter = [](int key, char letter) {
        return letter && tolower(key) == tolower(static_cast<unsigned char>(letter));
    };
    int result;
    for (;;) {
        int key = get_text_key(TRUE);
        if (same_letter(key, od_control.od_continue_yes) || key == KEY_ENTER) {
            result = 0;
            break;
        }
        if (same_letter(key, od_control.od_continue_nonstop)) {
            *pausing = 0;
            result = 0;
            break;
        }
        if (same_letter(key, od_control.od_continue_no) || key == 's' || key == 'S' || key == 3 ||
            key == 11 || key == 24) {
            if (od_control.baud != 0) _com_clear_outbound();
            result = 1;
            break;
        }
    }
    for (size_t i = 0; i < length; ++i) od_disp_str("\b \b");
    return result;
}

}  // namespace portico

using namespace portico;

// The caller pages the sysop: reason, ringing, and the chat if answered.
extern "C" void od_page(void) {
    ensure_started();
    int16_t remembered = od_control.od_cur_attrib;
    od_clr_scr();
    od_set_attrib(od_control.od_chat_colour1);
    if (!page_allowed(od_control.od_okaytopage, od_control.od_pagestartmin, od_control.od_pageendmin,
                      minute_of_day())) {
        show(od_control.od_no_sysop);
        show(od_control.od_press_key);
        wait_for_enter();
        set_remembered_attrib(remembered);
        return;
    }
    if (!ask_reason()) {
        set_remembered_attrib(remembered);
        return;
    }
    // Cleared before anything more is shown: the kernel runs inside every
    // output call from here on, and a chat the sysop starts in one of those
    // passes is an answer too.
    run.chat.chatted = 0;
    od_control.user_wantchat = 1;
    run.kernel._force_update = 1;
    od_kernel();
    if (_log_wrt) _log_wrt(EVENT_PAGING);
    od_set_attrib(od_control.od_chat_colour1);
    show(od_control.od_paging);
    if (od_control.od_page_statusline != -1 && run.status.status_line != NO_STATUS_LINE) {
        od_set_statusline(od_control.od_page_statusline);
    }
    ++od_control.user_numpages;
    bool answered = run.chat.chatted != 0;
    for (int ring = 0; ring < od_control.od_page_len && !answered; ++ring) answered = ring_once();
    if (!answered) {
        show(od_control.od_no_response);
        show(od_control.od_press_key);
        wait_for_enter();
        od_disp_str("\n\r\n\r");
    }
    set_remembered_attrib(remembered);
}

// A chat between the sysop and the caller, until the sysop ends it.
extern "C" void od_chat(void) {
    ensure_started();
    run.chat.chat_word_length = 0;
    od_control.od_chat_active = 1;
    int16_t remembered = od_control.od_cur_attrib;
    run.chat.chatted = 1;
    od_control.user_wantchat = 0;
    run.kernel._force_update = 1;
    od_kernel();
    if (od_control.od_cbefore_chat) {
        run_cs_hook(od_control.od_cbefore_chat);
        // The hook ended the chat: no texts, no log lines.
        if (!od_control.od_chat_active) return;
    }
    od_set_attrib(od_control.od_chat_colour1);
    show(od_control.od_before_chat);
    run.chat.sysop_color = 1;
    if (_log_wrt) _log_wrt(EVENT_CHAT_START);
    chat_loop();
    od_set_attrib(od_control.od_chat_colour1);
    show(od_control.od_after_chat);
    run_cs_hook(od_control.od_cafter_chat);
    if (_log_wrt) _log_wrt(EVENT_CHAT_END);
    set_remembered_attrib(remembered);
}
