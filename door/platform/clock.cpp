/*
 * The calendar clock and the BIOS tick count, or a fake clock installed by
 * a test. Nothing here sleeps or waits.
 */
#include "platform/clock.h"

#include <time.h>

namespace portico::platform {
namespace {

const ClockSource *fake = nullptr;

}  // namespace

// Seconds since 1970.
int32_t calendar_now() {
    if (fake && fake->calendar) return fake->calendar();
    return static_cast<int32_t>(time(nullptr));
}

// 1/18.2-second ticks of the monotonic clock, in 32 bits (wrapping).
uint32_t bios_ticks() {
    if (fake && fake->ticks) return fake->ticks();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // ticks = nanoseconds * 18.2 / 1e9, exact in 128 bits.
    unsigned __int128 ns = static_cast<unsigned __int128>(now.tv_sec) * 1000000000u + now.tv_nsec;
    return static_cast<uint32_t>(ns * 182 / 10000000000ull);
}

// Milliseconds since an arbitrary start, never going back.
int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Broken-down local time of a calendar time.
void local_time(int32_t t, int *hour, int *minute, int *second, int *mday, int *month0, int *year,
                int *wday) {
    time_t when = t;
    tm parts{};
    localtime_r(&when, &parts);
    if (hour) *hour = parts.tm_hour;
    if (minute) *minute = parts.tm_min;
    if (second) *second = parts.tm_sec;
    if (mday) *mday = parts.tm_mday;
    if (month0) *month0 = parts.tm_mon;
    if (year) *year = parts.tm_year + 1900;
    if (wday) *wday = parts.tm_wday;
}

// Installs a fake clock; nullptr puts the real one back.
void set_clock(const ClockSource *source) { fake = source; }

}  // namespace portico::platform
