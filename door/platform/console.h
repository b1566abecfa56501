/*
 * The sysop's console: when start-up opens it (the sysop asked for it, and
 * standard input and output are a terminal that is not the caller's
 * connection) the local screen grid is mirrored there in raw mode on the
 * alternate screen, and keys typed there are decoded into PC key codes.
 * Otherwise the door runs headless: nothing is drawn and no local keys
 * arrive, except those pushed by tests.
 */
#ifndef PORTICO_PLATFORM_CONSOLE_H
#define PORTICO_PLATFORM_CONSOLE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace portico::platform {

// The sysop's terminal: keys are read on standard input, the screen drawn
// on standard output.
constexpr int CONSOLE_INPUT_FD = 0;
constexpr int CONSOLE_OUTPUT_FD = 1;

// Take the terminal (raw mode, alternate screen) if there is one and it is
// not the caller's connection. Safe to call more than once.
void console_open();
// Give the terminal back exactly as it was. Safe to call at any time, also
// from a fatal-signal handler (only async-signal-safe calls).
void console_close();
bool console_active();
// True while the door holds the sysop's terminal (also while a child
// program has it).
bool console_holds_terminal();
// Draw what changed in the grid since the last flush.
void console_flush();
// Flush when the last flush is at least 50 ms old (long output).
void console_flush_if_due();
// Descriptor to wait on for local keys, -1 when there is none.
int console_input_fd();
// Read what the terminal has sent and decode it; called by the wait and by
// local_key_waiting().
void console_poll_input();
bool local_key_waiting();
// True while decoded local keys wait (reads nothing).
bool local_keys_queued();
uint16_t local_key_read();
// Queue a decoded key as if typed at the console (tests, and the decoder).
void push_local_key(uint16_t code);
// Queues a key typed on the watcher's terminal (watch.h): a local key too.
void push_watcher_key(uint16_t code);
// True when the local key read last came from the watcher.
bool last_key_from_watcher();
// Around a child program: leave raw mode and the alternate screen, and come
// back with a full redraw.
void console_suspend();
void console_resume();
// Job control, from signal handlers (async-signal-safe): before the door
// stops, the terminal is given back as the sysop had it; when it goes on,
// it is taken again (raw mode, the alternate screen) and redrawn in full.
void console_stop();
void console_continue();
// Refuse the console even when stdin/stdout are a terminal (the caller's
// connection is standard input and output).
void console_disable();
// True while the decoder holds the start of an escape sequence; the wait
// then wakes within ESC_TIMEOUT_MS so that a lone Escape arrives.
bool console_sequence_pending();
// The terminal has hung up (the wait saw it): stop drawing and reading for
// the rest of the run; the door goes on headless.
void console_lost();
// True once the sysop's terminal has hung up during the run.
bool console_was_lost();
// True when the terminal the console holds, or let go of a moment ago,
// has hung up: a SIGHUP now is that terminal's, not the caller's.
bool console_terminal_gone();
// Waits for a child program running on the console's terminal. True when
// it ended (*status as from waitpid); false when the terminal hung up
// first, after which the child is hung up on and not waited for.
bool console_wait_child(pid_t pid, int *status);
// How many decoded local keys are queued.
size_t console_key_count();
// Whether the terminal on standard output shows UTF-8, by the locale's
// character set (a locale that is named but not installed, by its name):
// the console's and a watcher's (od_watch) alike.
bool locale_is_utf8();

}  // namespace portico::platform

#endif
