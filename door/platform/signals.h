/*
 * Signals: those a sysop or the system sends to end the door (SIGHUP,
 * SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM) are noted and acted
 * on by the next kernel pass as a carrier loss, so the drop file is written
 * back and the log closed; a hang-up that only means the sysop's terminal
 * went away is not one. Every other signal that ends the process restores
 * the sysop's terminal first. SIGPIPE is ignored, and a file-size limit hit
 * by the door's own write is left to the write, which fails with EFBIG.
 */
#ifndef PORTICO_PLATFORM_SIGNALS_H
#define PORTICO_PLATFORM_SIGNALS_H

struct sigaction;

namespace portico::platform {

// The handlers of the signals the door acts on (those that end it in
// order, job control, the file-size limit). Safe to call more than once.
void install_signal_handlers();
// The handlers of the signals that end the process at once: put the
// console and the caller's line back, then die of the signal. The console
// installs these when it takes the terminal, and set_line_hand_back() when
// there is a line to put back.
void install_fatal_handlers();
// Installs `handler` for `sig` with `flags`; the handler it replaces goes to
// `old` when that is not null.
void install_handler(int sig, void (*handler)(int), int flags, struct sigaction *old = nullptr);
// `hand_back` is called, before anything else, when a signal ends the
// process at once: it puts the caller's line back as the BBS handed it
// over (flags, terminal modes), with async-signal-safe calls only. nullptr
// for none (nothing to put back).
void set_line_hand_back(void (*hand_back)());
// True once a signal that ends the door in order has arrived. A SIGHUP
// that came with the loss of the sysop's terminal is taken here as that
// loss (the console goes headless) and does not count.
bool hangup_signalled();
// A descriptor that becomes readable once a signal the door acts on has
// arrived (one that ends the door, a window size change, a continue), so
// that a wait that would sleep until its next deadline wakes for it at
// once, however close to the sleep the signal came; -1 when there is none.
int signal_wake_fd();
// Wakes the wait; async-signal-safe (for the handlers).
void wake_the_wait();
// Empties the wake descriptor once the wait has woken.
void clear_wakes();

}  // namespace portico::platform

#endif
