/*
 * Kernel internals shared with start-up, exit, output, the page and the
 * chat: the pass state, the exit reason, and the waiting helpers.
 */
#ifndef PORTICO_KERNEL_KERNEL_H
#define PORTICO_KERNEL_KERNEL_H

#include <stdint.h>

namespace portico {

extern int32_t last_activity;
extern int16_t last_inactivity_setting;
extern char warned;
extern int32_t next_minute;
extern int32_t next_statup;
extern char _force_update;
extern char last_status;
extern char sysop_key;
extern char is_shell;
extern uint32_t _last_kernel;
extern int8_t _exitreason;
extern uint8_t _multitasker;

void _mt_init();
// Waits for input, a signal, or one slice (about a tick), whichever is
// first: for loops that count ticks.
void giveup_slice();
// Waits for input, a signal, or the next thing the kernel has due, and
// at most `most_ms` when that is not negative: for loops that wait for a key.
void wait_for_event(int most_ms = -1);
// Milliseconds until the kernel has something due without input.
int kernel_due_ms();
void _waitdrain(uint32_t ticks);
// Start-up: the kernel timers from the start time.
void kernel_start_timers(int32_t now);
// Forget everything a previous run left (a second start-up after od_noexit).
void kernel_reset();
// How the kernel ends the door: od_exit, unless a test records the call.
extern void (*kernel_exit_function)(int errorlevel, char hang_up);

}  // namespace portico

#endif
