/*
 * The kernel: od_kernel, the one pass that every output call, key wait and
 * serial wait of the door layer makes. A pass checks the carrier, the
 * caller's inactivity and remaining minutes, serves the sysop's keys on the
 * local keyboard, keeps the status line current and moves the caller's bytes
 * into the key buffer. Every schedule here is a comparison of clocks made on
 * each pass; there is no timer and no thread. This file also holds the small
 * carrier and DTR calls for the application and the wait for the serial
 * output to drain. It does not draw the status line (status_line.cpp) nor
 * run the chat or the shell (page_chat.cpp, shell/shell.cpp).
 */
#include "kernel/kernel.h"

#include <stdio.h>
#include <stdlib.h>

#include "kernel/log.h"
#include "kernel/reentry.h"
#include "kernel/run_state.h"
#include "kernel/status_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "platform/watch.h"
#include "portico.h"
#include "screen/phys.h"
#include "serial/com.h"
#include "startup/startup.h"
#include "terminal/terminal.h"

namespace portico {

void (*kernel_exit_function)(int errorlevel, char hang_up) = od_exit;

namespace {

constexpr int32_t MINUTE_SECONDS = 60;
constexpr int32_t STATUS_REFRESH_SECONDS = 3;
constexpr int16_t MAX_TIMELIMIT_MINUTES = 1440;
constexpr uint8_t ESCAPE = 27;
constexpr int NO_STATUS_LINE = 8;
// The most of the caller's bytes one pass takes.
constexpr size_t CALLER_BYTES_PER_PASS = 256;
// The longest wait without a pass, whatever the clocks say (a calendar
// clock set back meanwhile).
constexpr int64_t MAX_WAIT_MS = 60000;

// Sum in 32-bit signed arithmetic that wraps instead of overflowing.
int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Why the kernel ends the door, with its exit code and whether to hang up.
enum class KernelExit { CARRIER, HANGUP, TIME_UP, INACTIVITY, DROP_TO_BBS };

struct ExitRule {
    int8_t reason;            // _exitreason
    uint8_t errorlevel_slot;  // od_errorlevel index when custom codes are on
    uint8_t default_level;
    char hang_up;
};

// Indexed by KernelExit. The lock-out key uses the hang-up row.
constexpr ExitRule EXIT_RULES[] = {
    {1, 2, 1, FALSE},  // carrier lost
    {2, 3, 2, TRUE},   // hang-up or lock-out key
    {3, 4, 3, FALSE},  // time used up
    {4, 5, 4, TRUE},   // inactivity limit reached
    {5, 6, 5, FALSE},  // drop-to-BBS key
};

// Ends the door for one of the kernel's reasons; returns only with od_noexit.
void kernel_exit(KernelExit which) {
    ++run.kernel.exits_asked;
    const ExitRule &rule = EXIT_RULES[static_cast<int>(which)];
    run.kernel._exitreason = rule.reason;
    int level =
        od_control.od_errorlevel[0] ? od_control.od_errorlevel[rule.errorlevel_slot] : rule.default_level;
    kernel_exit_function(level, rule.hang_up);
}

// A time or inactivity message: to the application's hook, or shown.
void show_kernel_message(const char *text) {
    if (od_control.od_time_msg_func) {
        od_control.od_time_msg_func(text);
    } else if (text) {
        od_disp_str(text);
    }
}

// Carrier, and a hang-up or terminate signal, which counts as one. In a
// local call the sysop's terminal is the only caller: when it goes away
// (the window closed, the ssh session dropped) the call is over too.
void check_carrier() {
    bool lost = platform::hangup_signalled();
    if (!lost && od_control.baud != 0 && !(od_control.od_disable & DIS_CARRIERDETECT)) {
        lost = _com_carrier() == 0;
    }
    if (!lost && od_control.baud == 0) lost = platform::console_was_lost();
    if (lost) kernel_exit(KernelExit::CARRIER);
}

// The inactivity limit and its warning.
void check_inactivity(int32_t now) {
    if (od_control.od_inactivity != run.kernel.last_inactivity_setting) {
        if (run.kernel.last_inactivity_setting == 0) run.kernel.last_activity = now;
        run.kernel.last_inactivity_setting = od_control.od_inactivity;
    }
    int32_t deadline = add32(run.kernel.last_activity, od_control.od_inactivity);
    if (deadline < now) {
        if (od_control.od_inactivity != 0) {
            show_kernel_message(od_control.od_inactivity_timeout);
            kernel_exit(KernelExit::INACTIVITY);
        }
    } else if (deadline < add32(now, od_control.od_inactive_warning)) {
        if (!run.kernel.warned && od_control.od_inactivity != 0) {
            show_kernel_message(od_control.od_inactivity_warning);
            run.kernel.warned = 1;
        }
    } else {
        run.kernel.warned = 0;
    }
}

// One minute off the caller's time, counted from the old deadline
// so that late passes catch up one minute at a time.
void minute_tick(int32_t now) {
    if (now < run.kernel.next_minute) return;
    run.kernel.next_minute += MINUTE_SECONDS;
    run.kernel._force_update = 1;
    --od_control.user_timelimit;
    if (od_control.user_timelimit <= 3 && !(od_control.od_disable & DIS_TIMEOUT) &&
        od_control.od_time_warning) {
        // Room for the text with a number of up to six characters.
        static char warning[512];
        snprintf(warning, sizeof warning, od_control.od_time_warning, od_control.user_timelimit);
        show_kernel_message(warning);
    }
}

// What a key does to the rest of the keyboard loop.
enum class KeyResult { NEXT_KEY, GO_TO_REFRESH };

// The chat key: deferred during a hook, ends a running chat, else starts one.
void chat_key_action() {
    if (run.reentry._doing_cs_hook) {
        run.reentry._sfunc_pending ^= 1;
    } else if (od_control.od_chat_active) {
        od_control.od_chat_active = 0;
    } else {
        outside_the_pass(od_chat);
    }
}

// The interpreter for the sysop's shell: COMSPEC, else SHELL, else /bin/sh.
const char *shell_interpreter() {
    const char *path = getenv("COMSPEC");
    if (!path || !*path) path = getenv("SHELL");
    if (!path || !*path) path = "/bin/sh";
    return path;
}

// The shell key: the sysop's command interpreter, with its texts and hooks.
void shell_key_action() {
    if (run.reentry._doing_cs_hook) return;
    if (_log_wrt) _log_wrt(6);
    run_cs_hook(od_control.od_cbefore_shell);
    if (od_control.od_before_shell) od_disp_str(od_control.od_before_shell);
    const char *path = shell_interpreter();
    char *const argv[] = {const_cast<char *>(path), nullptr};
    run.kernel.is_shell = 1;
    od_spawnvpe(0, path, argv, nullptr);
    run.kernel.is_shell = 0;
    if (od_control.od_after_shell) od_disp_str(od_control.od_after_shell);
    run_cs_hook(od_control.od_cafter_shell);
    if (_log_wrt) _log_wrt(7);
}

// A key that is neither a sysop key nor a hot key.
void ordinary_key(uint16_t key) {
    if (od_control.od_local_input) od_control.od_local_input(key);
    if (od_control.od_disable & DIS_LOCAL_INPUT) return;
    char character = static_cast<char>(key & 0xFF);
    if (character != 0) {
        add_to_buffer(character, 1);
    } else {
        add_extended_to_buffer(static_cast<uint8_t>(key >> 8), 1);
    }
    run.kernel.sysop_key = 1;
}

// One entry of the key table: when it matches and what it does.
struct KeyRule {
    bool (*matches)(uint16_t key);
    KeyResult (*act)(uint16_t key);
};

// The sysop keys in the order they are compared; the first match wins.
const KeyRule KEY_RULES[] = {
    {[](uint16_t k) { return k == od_control.key_hangup; },
     [](uint16_t) {
         kernel_exit(KernelExit::HANGUP);
         return KeyResult::NEXT_KEY;
     }},
    {[](uint16_t k) { return k == od_control.key_drop2bbs; },
     [](uint16_t) {
         kernel_exit(KernelExit::DROP_TO_BBS);
         return KeyResult::NEXT_KEY;
     }},
    {[](uint16_t k) { return k == od_control.key_dosshell; },
     [](uint16_t) {
         shell_key_action();
         return KeyResult::NEXT_KEY;
     }},
    {[](uint16_t k) { return k == od_control.key_chat; },
     [](uint16_t) {
         chat_key_action();
         return KeyResult::NEXT_KEY;
     }},
    {[](uint16_t k) { return k == od_control.key_sysopnext; },
     [](uint16_t) {
         od_control.sysop_next = !od_control.sysop_next;
         return KeyResult::GO_TO_REFRESH;
     }},
    {[](uint16_t k) { return (k & 0xFF) == ESCAPE && od_control.od_chat_active; },
     [](uint16_t) {
         od_control.od_chat_active = 0;
         return KeyResult::NEXT_KEY;
     }},
    {[](uint16_t k) { return k == od_control.key_lockout; },
     [](uint16_t) {
         od_control.user_security = 0;
         kernel_exit(KernelExit::HANGUP);
         return KeyResult::NEXT_KEY;
     }},
    {[](uint16_t k) { return k == od_control.key_keyboardoff; },
     [](uint16_t) {
         od_control.od_user_keyboard_on = !od_control.od_user_keyboard_on;
         return KeyResult::GO_TO_REFRESH;
     }},
    {[](uint16_t k) { return k == od_control.key_moretime; },
     [](uint16_t) {
         if (od_control.user_timelimit < MAX_TIMELIMIT_MINUTES) ++od_control.user_timelimit;
         return KeyResult::GO_TO_REFRESH;
     }},
    {[](uint16_t k) { return k == od_control.key_lesstime; },
     [](uint16_t) {
         if (od_control.user_timelimit > 0) --od_control.user_timelimit;
         return KeyResult::GO_TO_REFRESH;
     }},
};

// The status-line keys; true when the key is one of them.
bool status_key(uint16_t key) {
    for (int j = 0; j <= NO_STATUS_LINE; ++j) {
        if (od_control.key_status[j] != key) continue;
        if (j != run.status.status_line && od_control.od_status_on) od_set_statusline(static_cast<int8_t>(j));
        return true;
    }
    return false;
}

// The hot keys; true when the key is one of them.
bool hot_key(uint16_t key) {
    for (int i = 0; i < od_control.od_num_keys && i < 16; ++i) {
        if (static_cast<uint16_t>(od_control.od_hot_key[i]) != key) continue;
        od_control.od_last_hot = static_cast<int16_t>(key);
        if (run.status.current_status_function) run.status.current_status_function(OD_PERSONALITY_HOT_KEY);
        if (od_control.od_hot_function[i]) od_control.od_hot_function[i]();
        return true;
    }
    return false;
}

// Compares one local key with every binding in order and acts on it.
KeyResult dispatch_key(uint16_t key) {
    for (const KeyRule &rule : KEY_RULES) {
        if (rule.matches(key)) return rule.act(key);
    }
    if (status_key(key) || hot_key(key)) return KeyResult::NEXT_KEY;
    ordinary_key(key);
    return KeyResult::NEXT_KEY;
}

// The local keyboard. True when a key asks for the refresh at once.
bool local_keyboard(int32_t now) {
    for (;;) {
        if ((run.reentry._sfunc_pending & 1) && !run.reentry._doing_cs_hook) {
            run.reentry._sfunc_pending &= static_cast<uint8_t>(~1u);
            chat_key_action();
            continue;
        }
        // Only the sysop ends a chat: with the sysop's terminal gone, the
        // caller would be left chatting with nobody.
        if (od_control.od_chat_active && platform::console_was_lost()) od_control.od_chat_active = 0;
        if (platform::watch_sysop_left() && od_control.od_chat_active && !platform::console_active())
            od_control.od_chat_active = 0;
        if (!platform::local_key_waiting()) return false;
        uint16_t key = platform::local_key_read();
        run.kernel.last_activity = now;
        if (dispatch_key(key) == KeyResult::GO_TO_REFRESH) return true;
    }
}

// Redraw the changing fields of the status line shown.
void refresh_status(int32_t now) {
    run.kernel.next_statup = now + STATUS_REFRESH_SECONDS;
    run.kernel._force_update = 0;
    if (!od_control.od_status_on || run.status.status_line == NO_STATUS_LINE) return;
    store_cursor();
    phys_window(1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
    phys_cursor(0);
    if (run.status.current_status_function)
        run.status.current_status_function(
            static_cast<uint8_t>(OD_PERSONALITY_REFRESH + run.status.status_line));
    restore_cursor();
    phys_cursor(1);
}

// The status line after the keyboard loop.
void status_step(int32_t now, bool straight_to_refresh) {
    if (!straight_to_refresh) {
        if (od_control.od_status_on != run.kernel.last_status) od_set_statusline(0);
        run.kernel.last_status = od_control.od_status_on;
        if (od_control.od_update_status_now) {
            od_set_statusline(static_cast<int8_t>(run.status.status_line));
            od_control.od_update_status_now = 0;
        }
        if (!(now > run.kernel.next_statup || run.kernel._force_update)) return;
    }
    refresh_status(now);
}

// The caller's bytes into the key buffer through the caller's key decoder,
// only as long as the buffer has room for what the next byte may complete:
// the rest wait in the serial queue and the system's buffer, so a paste or
// keys typed ahead lose nothing, and a caller who sends without pause
// cannot keep one pass (and with it the sysop's keys, the carrier, the
// clock and the output) from ending. With the caller's keyboard off the
// bytes are taken and dropped. Bytes waiting count as activity whether or
// not there is room for them. Then a lone Escape that has waited long enough.
void caller_input(int32_t now) {
    if (od_control.baud == 0) return;
    if (_com_inbound()) run.kernel.last_activity = now;
    size_t taken = 0;
    while (taken < CALLER_BYTES_PER_PASS && _com_inbound()) {
        if (od_control.od_user_keyboard_on && !caller_byte_fits()) break;
        // The bytes that lie together in the serial queue go in as a run.
        const uint8_t *bytes = nullptr;
        size_t length = od_control.od_user_keyboard_on ? _com_peek_inbound(&bytes) : 0;
        if (length > 0) {
            if (length > CALLER_BYTES_PER_PASS - taken) length = CALLER_BYTES_PER_PASS - taken;
            size_t fed = add_caller_bytes(bytes, length);
            _com_consume_inbound(fed);
            taken += fed;
            run.kernel.sysop_key = 0;
            continue;
        }
        char byte = _com_getchar();
        ++taken;
        if (od_control.od_user_keyboard_on) {
            add_caller_byte(static_cast<uint8_t>(byte));
            run.kernel.sysop_key = 0;
        }
    }
    if (od_control.od_user_keyboard_on && caller_keys_idle()) run.kernel.sysop_key = 0;
}

// The caller's time is used up.
void check_time_used_up() {
    if (od_control.user_timelimit <= 0 && !(od_control.od_disable & DIS_TIMEOUT)) {
        show_kernel_message(od_control.od_no_time);
        kernel_exit(KernelExit::TIME_UP);
    }
}

// The state now, as of the clock reading `stamp`.
PassState pass_state(int64_t stamp) {
    PassState s;
    s.stamp = stamp;
    s.waits = platform::wait_count();
    s.last_activity = run.kernel.last_activity;
    s.next_minute = run.kernel.next_minute;
    s.next_statup = run.kernel.next_statup;
    s.baud = od_control.baud;
    s.inactivity = od_control.od_inactivity;
    s.inactivity_setting = run.kernel.last_inactivity_setting;
    s.inactive_warning = od_control.od_inactive_warning;
    s.timelimit = od_control.user_timelimit;
    s.disable = od_control.od_disable;
    s.status_on = od_control.od_status_on;
    s.shown_status = run.kernel.last_status;
    s.update_now = od_control.od_update_status_now;
    s.force_update = run.kernel._force_update;
    s.keyboard_on = od_control.od_user_keyboard_on;
    s.chat = od_control.od_chat_active;
    s.warned = run.kernel.warned;
    s.sfunc = run.reentry._sfunc_pending;
    s.line = run.status.status_line;
    return s;
}

// What a pass at the same reading of the clock as the last whole one,
// which left nothing undone, has to do.
enum class PassWork { WHOLE, NONE, CALLER_BYTES };

// What can come between two passes without the door's own code: a signal,
// a key the keyboard loop has not taken, a watcher who left (news for the
// keyboard loop), the sysop's terminal gone, the line unsettled (input to
// read, a look or held output due). False when any of them has; else
// *queued is the count of the caller's bytes waiting.
bool nothing_arrived(int64_t stamp, size_t *queued) {
    *queued = 0;
    if (platform::hangup_signalled() || platform::local_keys_queued()) return false;
    if (platform::watch_sysop_left_pending()) return false;
    if (od_control.od_chat_active && platform::console_was_lost()) return false;
    if (od_control.baud == 0) return !platform::console_was_lost();
    return _com_settled(stamp / 1'000'000, queued);
}

PassWork pass_work(int64_t stamp) {
    if (stamp < 0 || stamp != run.kernel.settled_pass.stamp || od_control.od_ker_exec) return PassWork::WHOLE;
    if (!(pass_state(stamp) == run.kernel.settled_pass)) return PassWork::WHOLE;
    size_t queued = 0;
    if (!nothing_arrived(stamp, &queued)) return PassWork::WHOLE;
    // Bytes waiting are taken (or dropped) as soon as the key buffer has
    // room: with nothing else due, that is all the pass would do.
    if (queued == 0 || (od_control.od_user_keyboard_on && !caller_byte_fits())) return PassWork::NONE;
    return PassWork::CALLER_BYTES;
}

// After a whole pass: whether it left nothing undone that a pass at once
// would do (an end it asked for that returned, a minute to catch up, work
// held back, keys the keyboard loop left for later).
void note_pass(int64_t stamp, unsigned exits_before, int32_t now) {
    bool undone = run.kernel.exits_asked != exits_before || now >= run.kernel.next_minute ||
                  (run.reentry._sfunc_pending & 1) || od_control.od_update_status_now ||
                  run.kernel._force_update || od_control.od_status_on != run.kernel.last_status ||
                  (od_control.user_timelimit <= 0 && !(od_control.od_disable & DIS_TIMEOUT));
    run.kernel.settled_pass = pass_state(undone ? -1 : stamp);
}

// The sooner of a deadline so far and `ms`.
void sooner(int64_t *due, int64_t ms) {
    if (ms < *due) *due = ms;
}

}  // namespace

// How long the kernel can go without a pass when no input comes: until the
// next minute of the time limit, the inactivity warning or deadline, or the
// status line's next refresh. What only a pass can notice (a serial line's
// carrier, an application's pass hook, the end of a sequence from the
// caller) keeps the tick, and so does work a pass left undone (a chat key
// held during a hook, a time limit used up that did not end the door).
int kernel_due_ms() {
    int64_t due = MAX_WAIT_MS;
    bool left_undone = (run.reentry._sfunc_pending & 1) || od_control.od_update_status_now ||
                       run.kernel._force_update || od_control.od_status_on != run.kernel.last_status ||
                       (od_control.user_timelimit <= 0 && !(od_control.od_disable & DIS_TIMEOUT));
    if (left_undone) sooner(&due, platform::SLICE_MS);
    sooner(&due, platform::ms_until_calendar(run.kernel.next_minute));
    if (od_control.od_inactivity != 0) {
        // The checks compare whole seconds: each is due once the clock is a
        // second past its limit.
        int32_t deadline = add32(run.kernel.last_activity, od_control.od_inactivity);
        sooner(&due, platform::ms_until_calendar(add32(deadline, 1)));
        if (!run.kernel.warned)
            sooner(&due, platform::ms_until_calendar(add32(deadline - od_control.od_inactive_warning, 1)));
    }
    if (od_control.od_status_on && run.status.status_line != NO_STATUS_LINE)
        sooner(&due, platform::ms_until_calendar(add32(run.kernel.next_statup, 1)));
    if (od_control.od_ker_exec || caller_keys_pending()) sooner(&due, platform::SLICE_MS);
    if (od_control.baud != 0 && _com_needs_ticks()) sooner(&due, platform::SLICE_MS);
    return static_cast<int>(due < 0 ? 0 : due);
}

// Whether a pass at `stamp` (platform::pass_stamp(), read a moment ago)
// would do at most what a pass left out does: move the caller's bytes into
// the key buffer. The pass state is not compared again: the callers (loops
// that answer keys typed ahead) have run only their own handling of keys
// since their last pass, which changes none of it. Keys already in the
// buffer can then be taken first; the bytes behind them go in at the next
// pass in the same order, since only a pass adds keys.
bool kernel_idle(int64_t stamp) {
    KernelState &k = run.kernel;
    if (stamp >= 0 && stamp == k.idle_stamp && k.idle_waits == platform::wait_count()) {
        // Asked at this reading with no pass, wait or output since (a pass
        // forgets it, and nothing else sets what was asked): only a signal
        // can have come, and with it the sysop's terminal gone.
        if (platform::hangup_signalled()) return false;
        return !((od_control.od_chat_active || od_control.baud == 0) && platform::console_was_lost());
    }
    if (run.reentry.kernal_active) return false;
    if (stamp < 0 || stamp != k.settled_pass.stamp || od_control.od_ker_exec) return false;
    size_t queued = 0;
    if (!nothing_arrived(stamp, &queued)) return false;
    k.idle_stamp = stamp;
    k.idle_waits = platform::wait_count();
    return true;
}

// Output went to the line: what kernel_idle() found is asked again.
void kernel_forget_idle() { run.kernel.idle_stamp = -1; }

// Start-up: the kernel timers from the door's start time.
void kernel_start_timers(int32_t now) {
    run.kernel.next_statup = now + STATUS_REFRESH_SECONDS;
    run.kernel.last_activity = now;
    run.kernel.next_minute = now + MINUTE_SECONDS;
    od_control.od_status_on = 1;
    run.kernel.last_status = 1;
}

// Waits, for at most `ticks`, until the serial driver has sent everything.
void _waitdrain(uint32_t ticks) {
    if (od_control.baud == 0) return;
    uint32_t start = platform::bios_ticks();
    while (_com_outbound()) {
        // A count below the start (wrapped) also ends the wait.
        if (platform::bios_ticks() - start >= ticks) return;
        platform::wait_ms(5);
    }
}

}  // namespace portico

using namespace portico;

// One pass of the kernel.
extern "C" void od_kernel(void) {
    ensure_started();
    run.kernel.idle_stamp = -1;
    PassEntry pass;
    if (!pass) return;
    int64_t stamp = platform::pass_stamp();
    PassWork work = pass_work(stamp);
    if (work != PassWork::WHOLE) {
        if (work == PassWork::CALLER_BYTES) {
            caller_input(platform::calendar_now());
            run.kernel.settled_pass.last_activity = run.kernel.last_activity;  // all the bytes can change
        }
        platform::console_flush_if_due();
        return;
    }
    unsigned exits_before = run.kernel.exits_asked;
    if (od_control.od_ker_exec) od_control.od_ker_exec();
    int32_t now = platform::calendar_now();
    check_carrier();
    check_inactivity(now);
    minute_tick(now);
    bool straight_to_refresh = local_keyboard(now);
    status_step(now, straight_to_refresh);
    caller_input(now);
    check_time_used_up();
    if (od_control.baud != 0) _com_flush_if_due();
    platform::console_flush_if_due();
    run.kernel._last_kernel = platform::bios_ticks();
    note_pass(stamp, exits_before, now);
}

// Whether the caller's carrier is present; FALSE with od_error 7 locally.
extern "C" int od_carrier(void) {
    ensure_started();
    if (od_control.baud == 0) {
        od_control.od_error = ERR_NOREMOTE;
        return FALSE;
    }
    return _com_carrier();
}

// Raises or lowers DTR; od_error 7 locally.
extern "C" void od_set_dtr(char high) {
    ensure_started();
    if (od_control.baud == 0) {
        od_control.od_error = ERR_NOREMOTE;
        return;
    }
    _com_dtr(high);
}
