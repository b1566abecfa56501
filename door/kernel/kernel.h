/*
 * Kernel internals shared with start-up, exit, output, the page and the
 * chat: the pass state, the exit reason, and the waiting helpers.
 */
#ifndef PORTICO_KERNEL_KERNEL_H
#define PORTICO_KERNEL_KERNEL_H

#include <stdint.h>

namespace portico {

// Everything a pass reads besides the clock, the keys and the line, as
// the last whole pass left it. A pass that finds all of it unchanged, at
// the same reading of the clock, with no key waiting and the line settled,
// would make the same comparisons with the same results and change
// nothing: it is left out. Output calls make two passes each, a key wait
// one more, so a paste runs three passes per key and most find nothing new.
struct PassState {
    int64_t stamp = -1;
    unsigned waits = 0;
    int32_t last_activity = 0, next_minute = 0, next_statup = 0;
    uint32_t baud = 0;
    int16_t inactivity = 0, inactivity_setting = 0, inactive_warning = 0, timelimit = 0;
    uint16_t disable = 0;
    char status_on = 0, shown_status = 0, update_now = 0, force_update = 0, keyboard_on = 0, chat = 0,
         warned = 0;
    uint8_t sfunc = 0, line = 0;
    bool operator==(const PassState &) const = default;
};

// The kernel's part of the run state (run_state.h): its schedules and
// what the last passes left, each as a fresh run starts.
struct KernelState {
    int32_t last_activity = 0;            // calendar time of the last input from either side
    int16_t last_inactivity_setting = 0;  // od_inactivity as the previous pass saw it
    char warned = 0;                      // the inactivity warning was given for this idle stretch
    int32_t next_minute = 0;              // when the next minute comes off the caller's time
    int32_t next_statup = 0;              // the status line is refreshed once the clock is past this
    char _force_update = 0;               // refresh the status line on the next pass
    char last_status = 1;                 // od_status_on as the previous pass saw it
    char sysop_key = 0;                   // the last byte into the key buffer came from the local keyboard
    char is_shell = 0;                    // the sysop's shell is running
    uint32_t _last_kernel = 0;            // tick count at the end of the last pass
    int8_t _exitreason = 0;               // why the door is ending, 0 none of the kernel's reasons
    uint8_t _multitasker = 0;             // the multitasker found (none on this platform)
    unsigned exits_asked = 0;             // ends of the door asked for by passes (they return with od_noexit)
    PassState settled_pass;               // the last whole pass, as it left things
    int64_t idle_stamp = -1;              // kernel_idle() found nothing arrived at this clock reading,
    unsigned idle_waits = 0;              // after this many waits, with no pass or output since
};

void _mt_init();
// Waits for input, a signal, or one slice (about a tick), whichever is
// first: for loops that count ticks.
void giveup_slice();
// Waits for input, a signal, or the next thing the kernel has due, and
// at most `most_ms` when that is not negative: for loops that wait for a key.
void wait_for_event(int most_ms = -1);
// Milliseconds until the kernel has something due without input.
int kernel_due_ms();
// True when a pass now (`stamp`: platform::pass_stamp() just read) would do
// no more than move the caller's bytes into the key buffer, so that keys
// already there can be taken without one. Only for loops that have run
// nothing since their last pass but their own handling of keys (the line
// editor, the chat).
bool kernel_idle(int64_t stamp);
// Output went to the caller without a pass (which might have found the line
// gone): the next kernel_idle() looks at everything again.
void kernel_forget_idle();
void _waitdrain(uint32_t ticks);
// Start-up: the kernel timers from the start time.
void kernel_start_timers(int32_t now);
// How the kernel ends the door: od_exit, unless a test records the call.
extern void (*kernel_exit_function)(int errorlevel, char hang_up);

}  // namespace portico

#endif
