/*
 * Multitasker support: on Linux there is no DOS multitasker to detect, and
 * releasing a time slice means blocking until the console or the caller has
 * input, or about one tick has passed. Every waiting loop of the door goes
 * through giveup_slice, so an idle door uses next to no processor time. This
 * file does not decide when to wait; the loops that call it do.
 */
#include "kernel/kernel.h"
#include "platform/wait.h"

namespace portico {

uint8_t _multitasker;

// No multitasker is detected on this platform.
void _mt_init() { _multitasker = 0; }

// Blocks until input arrives or one slice (about a tick) has passed.
void giveup_slice() { platform::wait_for_input(platform::SLICE_MS); }

}  // namespace portico
