/*
 * The sysop's screen on a socket: a running door listens on a Unix-domain
 * socket of its own (one per node, in the door directory) and lets one
 * watcher at a time attach to it from any terminal, as a terminal
 * multiplexer attaches a client. The watcher is one more terminal the
 * local screen is drawn on (the same frame differ as the console, in the
 * watcher's own terminal's sequences), and what it types are local keys:
 * sysop keys. Only the door's own account and root may use the socket:
 * the socket file is made 0600 and every peer's credentials are checked.
 * A watcher that stops reading never stalls the door: its socket is never
 * waited on, and nothing new is drawn for it until it has taken what it
 * was sent. A second watcher takes over from the first, who is told so.
 * The caller's connection has nothing to do with any of this.
 */
#ifndef PORTICO_PLATFORM_WATCH_H
#define PORTICO_PLATFORM_WATCH_H

#include <sys/types.h>

#include <string>

struct pollfd;

namespace portico::platform {

// What a list of the running nodes shows of this door (a wire INFO text).
using WatchSummary = std::string (*)();

// Listens at `name`, a path relative to the current directory, a socket
// left by a door that was killed being replaced. False, with the reason in
// *why, when the door stays unwatched (a live door has the name, the
// directory cannot be written, something that is no socket is there).
bool watch_open(const std::string &name, WatchSummary summary, std::string *why);
// Why the socket asked for below could not be opened.
using WatchOpenFailed = void (*)(const std::string &why);
// As watch_open, in the current directory, but at the door's next wait
// (watch_open_pending), once what the door has drawn is on its way: making
// the socket file is no part of the caller's wait for the first screen, and
// no watcher is served before a wait anyway. `failed` is told why when the
// door stays unwatched.
void watch_open_at_next_wait(const std::string &name, WatchSummary summary, WatchOpenFailed failed);
// Opens the socket watch_open_at_next_wait asked for, if it is not yet open.
void watch_open_pending();
// Tells the watcher `message` (may be null), closes everything and
// removes the socket if it is still this door's.
void watch_close(const char *message);
// True while a watcher is attached.
bool watch_attached();
// Adds the descriptors the door's wait should wait on; returns how many.
int watch_poll_fds(pollfd *fds, int room);
// After that wait: takes new watchers, reads keys, sends what is queued.
void watch_after_poll(const pollfd *fds, int count);
// Draws what changed on the watcher's terminal, unless it is behind.
void watch_flush();
// Reads what the watcher has typed (never waits).
void watch_poll_input();
// True while the watcher's key decoder holds the start of a sequence.
bool watch_sequence_pending();
// True once after a watcher has gone (detached, or taken over).
bool watch_sysop_left();
// Whether watch_sysop_left() would say so now (without taking it back).
bool watch_sysop_left_pending();

// A child program for the watcher: true when the last local key read came
// from the attached watcher, so that a shell it asked for runs there.
bool watch_takes_child();
// Opens a pseudo-terminal the size of the watcher's terminal: the master
// descriptor, and the slave's name in *slave; -1 on failure.
int watch_open_pty(std::string *slave);
// The watcher's TERM, for the child's environment.
std::string watch_term();
// Runs the watcher's side of a child on the pty: what the child writes is
// sent to the watcher, what the watcher types goes to the child, until the
// child ends (true, *status as from waitpid) or the watcher goes (false:
// the child is hung up on, as by a closed terminal). Closes `master`.
bool watch_relay_child(pid_t pid, int master, int *status);

}  // namespace portico::platform

#endif
