/*
 * Waiting without burning the processor: block until a local key or a byte
 * from the caller arrives, or the timeout passes, whichever is first.
 */
#ifndef PORTICO_PLATFORM_WAIT_H
#define PORTICO_PLATFORM_WAIT_H

#include <stddef.h>

namespace portico::platform {

constexpr int SLICE_MS = 55;  // about one BIOS tick

// What the wait needs of the caller's line: the connection of the layer
// above is one. The wait reads nothing from it; the kernel does that.
class WaitedLine {
  public:
    virtual ~WaitedLine() = default;
    // Bytes received and not yet taken.
    virtual size_t inbound() = 0;
    // Descriptor to wait on for input, and for room to write; -1 none.
    virtual int poll_fd() const = 0;
    virtual int write_poll_fd() const = 0;
    // Hands queued output to the system as far as it takes it now.
    virtual void flush() = 0;
    // True while output waits in the line's own queue (no system call).
    virtual bool output_queued() const = 0;
    // The wait is over; `watched`: it watched poll_fd(); `ready`: input or
    // a hang-up was reported there.
    virtual void after_wait(bool watched, bool ready) = 0;
};

// Where the wait finds the caller's line in use (nullptr: none); the layer
// that owns the line says so once.
void set_waited_line(WaitedLine *(*current)());

// Flushes the console, then waits on the console and the connection.
void wait_for_input(int timeout_ms);
// How many waits there have been: what a wait may bring (keys, a watcher,
// a hang-up) is for the next kernel pass to notice.
unsigned wait_count();

}  // namespace portico::platform

#endif
