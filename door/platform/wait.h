/*
 * Waiting without burning the processor: block until a local key or a byte
 * from the caller arrives, or the timeout passes, whichever is first.
 */
#ifndef PORTICO_PLATFORM_WAIT_H
#define PORTICO_PLATFORM_WAIT_H

namespace portico::platform {

constexpr int SLICE_MS = 55;  // about one BIOS tick

// Flushes the console, then waits on the console and the connection.
void wait_for_input(int timeout_ms);

}  // namespace portico::platform

#endif
