/*
 * The calendar clock, the monotonic clock and the BIOS tick count taken
 * from it, or the clocks a test put in their place; and the two ways a
 * wait passes time on them.
 */
#include "platform/clock.h"

#include <errno.h>
#include <time.h>

namespace portico::platform {
namespace {

constexpr int64_t NS_PER_MS = 1'000'000;
constexpr int64_t NS_PER_S = 1'000'000'000;
// What a wait for ever passes on the test clock.
constexpr int TEST_FOREVER_MS = 60'000;

const ClockSource *fake = nullptr;

// The test clock: monotonic nanoseconds since it was installed, and the
// calendar second it started at.
struct TestClock {
    bool on = false;
    int64_t ns = 0;
    int32_t calendar_start = 0;
    int sleeps = 0;
};
TestClock test;

// Calendar time in nanoseconds, real (read coarsely, as time() reads it:
// the kernel reads it on every pass) or on the test clock.
int64_t calendar_ns() {
    if (test.on) return static_cast<int64_t>(test.calendar_start) * NS_PER_S + test.ns;
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

// How far a coarse reading may lag the time: a wait for a second to turn
// sleeps that much longer, so that the reading has turned when it wakes.
int64_t coarse_lag_ns() {
    static int64_t lag = -1;
    if (lag < 0) {
        timespec resolution{};
        lag = clock_getres(CLOCK_REALTIME_COARSE, &resolution) == 0
                  ? static_cast<int64_t>(resolution.tv_sec) * NS_PER_S + resolution.tv_nsec
                  : 10 * NS_PER_MS;
    }
    return test.on ? 0 : lag;
}

}  // namespace

// Seconds since 1970.
int32_t calendar_now() {
    if (fake && fake->calendar) return fake->calendar();
    return static_cast<int32_t>(calendar_ns() / NS_PER_S);
}

// Nanoseconds since an arbitrary start, never going back.
int64_t monotonic_ns() {
    if (test.on) return test.ns;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

int64_t monotonic_ms() { return monotonic_ns() / NS_PER_MS; }

// The coarse reading of the same clock.
int64_t coarse_ns() {
    if (test.on) return test.ns;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

int64_t coarse_ms() { return coarse_ns() / NS_PER_MS; }

int64_t pass_stamp() { return fake ? -1 : coarse_ns(); }

namespace {
// Ticks of a coarse monotonic reading: microseconds * 18.2 / 1e6, exact in
// 64 bits for 3000 years.
uint32_t ticks_of(int64_t coarse) {
    uint64_t us = static_cast<uint64_t>(coarse) / 1000;
    return static_cast<uint32_t>(us * 182 / 10000000);
}
}  // namespace

// 1/18.2-second ticks of the monotonic clock, in 32 bits (wrapping).
uint32_t bios_ticks() {
    if (fake && fake->ticks) return fake->ticks();
    return ticks_of(coarse_ns());
}

uint32_t bios_ticks_at(int64_t stamp) { return stamp < 0 ? bios_ticks() : ticks_of(stamp); }

// A replaced calendar says nothing about fractions of a second: its next
// second may come at any moment, so it is looked at again within a tick.
int64_t ms_until_calendar(int32_t second) {
    int32_t now = calendar_now();
    if (now >= second) return 0;
    if (fake && fake->calendar) return 55;
    int64_t left_ns = static_cast<int64_t>(second) * NS_PER_S - calendar_ns() + coarse_lag_ns();
    if (left_ns <= 0) return 1;                    // the second turned since calendar_now() was read
    return (left_ns + NS_PER_MS - 1) / NS_PER_MS;  // not a millisecond early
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

// Installs a fake calendar and tick count; nullptr puts the real ones back.
void set_clock(const ClockSource *source) { fake = source; }

void use_test_clock(int32_t calendar_start) {
    test.on = true;
    test.ns = 0;
    test.calendar_start = calendar_start;
    test.sleeps = 0;
}

void stop_test_clock() { test.on = false; }

bool test_clock_on() { return test.on; }

void advance_clock(int64_t ms) {
    if (test.on && ms > 0) test.ns += ms * NS_PER_MS;
}

int test_clock_sleeps() { return test.sleeps; }

int poll_ms(pollfd *fds, nfds_t count, int timeout_ms) {
    if (!test.on) return poll(count ? fds : nullptr, count, timeout_ms);
    int ready = poll(count ? fds : nullptr, count, 0);
    if (ready == 0 && timeout_ms != 0) {
        ++test.sleeps;
        advance_clock(timeout_ms < 0 ? TEST_FOREVER_MS : timeout_ms);
    }
    return ready;
}

void wait_ms(int ms) {
    if (ms <= 0) return;
    if (test.on) {
        ++test.sleeps;
        advance_clock(ms);
        return;
    }
    timespec pause{ms / 1000, static_cast<long>(ms % 1000) * NS_PER_MS};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace portico::platform
