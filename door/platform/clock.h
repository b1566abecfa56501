/*
 * The door's one clock. Calendar time is time(); the monotonic clock, in
 * nanoseconds, gives every interval the door measures: the BIOS tick count
 * (18.2 ticks a second, 32 bits), the lock wait, the console's flushes and
 * Escape timeout, how long output has been held. Nothing else in the door
 * reads a clock of the system.
 *
 * A test drives it two ways. set_clock() replaces the calendar and the tick
 * count with functions of the test's own (the kernel's timers then move as
 * the test says). The test clock (use_test_clock()) stands still until the
 * test advances it, and every wait of the door that passes time
 * (wait_ms(), poll_ms()) moves it forward instead of sleeping, so that a
 * 20-second wait runs in microseconds with the same passes and the same
 * decisions as in real time.
 */
#ifndef PORTICO_PLATFORM_CLOCK_H
#define PORTICO_PLATFORM_CLOCK_H

#include <poll.h>
#include <stdint.h>

namespace portico::platform {

struct ClockSource {
    int32_t (*calendar)();  // seconds since 1970
    uint32_t (*ticks)();    // 1/18.2-second ticks
};

int32_t calendar_now();
uint32_t bios_ticks();
// The tick count at a pass_stamp() reading (the clock it is counted on);
// at -1 (a replaced clock) the tick count now.
uint32_t bios_ticks_at(int64_t stamp);
// Monotonic time since an arbitrary start, never going back.
int64_t monotonic_ns();
int64_t monotonic_ms();
// The monotonic clock read to a few milliseconds (the system's last timer
// interrupt), for a tenth of the cost: for what is asked for many times a
// pass and measured in tens of milliseconds (the tick count, how long
// output has been held, when the line was last looked at).
int64_t coarse_ms();
// One reading that stands for every clock a kernel pass looks at (the
// coarse monotonic clock, which the coarse calendar follows), or -1 while
// set_clock() has replaced the calendar and tick count (they may move on
// their own). Two passes with the same stamp see the same time.
int64_t pass_stamp();
// Milliseconds until calendar_now() reaches `second` (0 when it has).
int64_t ms_until_calendar(int32_t second);
// Local broken-down time of a calendar time (localtime_r).
void local_time(int32_t t, int *hour, int *minute, int *second, int *mday, int *month0, int *year, int *wday);
// nullptr puts the real calendar and tick count back.
void set_clock(const ClockSource *source);

// The test clock: from now on time stands still at `calendar_start`
// (seconds since 1970) until advance_clock() or a wait moves it.
void use_test_clock(int32_t calendar_start);
// Back to the system's clocks.
void stop_test_clock();
bool test_clock_on();
void advance_clock(int64_t ms);
// How many waits have slept on the test clock since it was installed.
int test_clock_sleeps();

// poll(2), whose timeout passes on the door's clock: on the test clock the
// descriptors are looked at without waiting and, when none is ready, the
// clock moves on by the timeout (a negative timeout, for ever, is a minute).
int poll_ms(pollfd *fds, nfds_t count, int timeout_ms);
// Sleeps `ms` on the door's clock.
void wait_ms(int ms);

}  // namespace portico::platform

#endif
