/*
 * Multitasker support: on Linux there is no DOS multitasker to detect, and
 * releasing a time slice means blocking until the console or the caller has
 * input, a signal comes, or the kernel has something due. Every waiting
 * loop of the door goes through giveup_slice (at most a tick, for loops
 * that count ticks) or wait_for_event (for loops that wait for a key), so
 * an idle door wakes only when something is due. This file does not decide
 * when to wait; the loops that call it do.
 */
#include "kernel/kernel.h"
#include "kernel/run_state.h"
#include "platform/wait.h"

namespace portico {

// No multitasker is detected on this platform.
void _mt_init() { run.kernel._multitasker = 0; }

namespace {

// Waits until input, a signal, the kernel's next deadline, or `most_ms`.
void wait_until_due(int most_ms) {
    int due = kernel_due_ms();
    platform::wait_for_input(most_ms >= 0 && most_ms < due ? most_ms : due);
}

}  // namespace

void giveup_slice() { wait_until_due(platform::SLICE_MS); }

void wait_for_event(int most_ms) { wait_until_due(most_ms); }

}  // namespace portico
