/*
 * Clocks. Calendar time is time(); the BIOS tick count (18.2 ticks a second,
 * 32 bits) is taken from the monotonic clock. Tests replace both with a fake
 * clock through set_clock(), so that the kernel's timers can be driven
 * without waiting.
 */
#ifndef PORTICO_PLATFORM_CLOCK_H
#define PORTICO_PLATFORM_CLOCK_H

#include <stdint.h>

namespace portico::platform {

struct ClockSource {
    int32_t (*calendar)();  // seconds since 1970
    uint32_t (*ticks)();    // 1/18.2-second ticks
};

int32_t calendar_now();
uint32_t bios_ticks();
// Milliseconds of the monotonic clock, for short waits such as telling a
// lone Escape from a sequence (never the fake clock: those waits are real).
int64_t monotonic_ms();
// Local broken-down time of a calendar time (localtime_r).
void local_time(int32_t t, int *hour, int *minute, int *second, int *mday, int *month0, int *year, int *wday);
// nullptr puts the real clock back.
void set_clock(const ClockSource *source);

}  // namespace portico::platform

#endif
