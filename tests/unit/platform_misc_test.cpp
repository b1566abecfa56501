// Smaller platform pieces: the character set tables, UTF-8, the clocks,
// the hang-up signals and the local key queue.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "platform/watch.h"
#include "portico.h"
#include "serial/com.h"

using namespace portico::platform;

namespace {

TEST(Cp437, EveryByteHasAGlyphThatMapsBack) {
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        char32_t cp = cp437_to_unicode(static_cast<uint8_t>(b));
        EXPECT_FALSE(cp < 0x20 || cp == 0x7F) << "control code as a glyph";
        EXPECT_EQ(unicode_to_cp437(cp), b);
    }
    EXPECT_EQ(cp437_to_unicode(0x00), U' ');
    const struct {
        uint8_t byte;
        char32_t cp;
    } known[] = {{0x01, 0x263A}, {0x7F, 0x2302}, {0x80, 0x00C7}, {0xB0, 0x2591}, {0xC4, 0x2500},
                 {0xD6, 0x2553}, {0xB7, 0x2556}, {0xBA, 0x2551}, {0xD3, 0x2559}, {0xBD, 0x255C},
                 {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xFE, 0x25A0}, {0xFF, 0x00A0}, {'A', 'A'}};
    for (const auto &k : known) EXPECT_EQ(cp437_to_unicode(k.byte), k.cp) << int(k.byte);
    EXPECT_EQ(unicode_to_cp437(0x20AC), -1);  // the euro sign is not in CP437
    EXPECT_EQ(unicode_to_cp437('\r'), '\r');
}

TEST(Cp437, PublicUtf8FormIsTheGlyphOfEveryByte) {
    const struct {
        unsigned char byte;
        std::string utf8;
    } cases[] = {{'A', "A"},       {' ', " "},       {0x82, "\u00E9"}, {0xC4, "\u2500"}, {0xDB, "\u2588"},
                 {0xFF, "\u00A0"}, {0x0A, "\u25D9"}, {0x7F, "\u2302"}, {0x00, " "}};
    for (const auto &c : cases) {
        char out[4] = {0, 0, 0, 0};
        int length = od_cp437_to_utf8(c.byte, out);
        EXPECT_EQ(std::string(out, length > 0 ? length : 0), c.utf8) << int(c.byte);
    }
    // Every byte: 1 to 3 bytes, and the same character as the glyph table.
    for (int b = 0; b < 256; ++b) {
        char out[4];
        int length = od_cp437_to_utf8(static_cast<unsigned char>(b), out);
        ASSERT_GE(length, 1) << b;
        ASSERT_LE(length, 3) << b;
        char expected[4];
        size_t n = utf8_encode(cp437_to_unicode(static_cast<uint8_t>(b)), expected);
        EXPECT_EQ(std::string(out, length), std::string(expected, n)) << b;
    }
}

TEST(Utf8, EncodeAndDecodeRoundTrip) {
    for (char32_t cp : {U'A', U'\u00e9', U'\u2500', U'\U0001F600', U'\u07FF', U'\uFFFD'}) {
        char buffer[4];
        size_t n = utf8_encode(cp, buffer);
        ASSERT_GT(n, 0u);
        Utf8Decoder d;
        char32_t out = 0;
        bool retry = false;
        Utf8Decoder::Result r = Utf8Decoder::Result::Pending;
        for (size_t i = 0; i < n; ++i) {
            r = d.feed(static_cast<uint8_t>(buffer[i]), &out, &retry);
            if (i + 1 < n) {
                EXPECT_EQ(r, Utf8Decoder::Result::Pending);
            }
        }
        EXPECT_EQ(r, Utf8Decoder::Result::Done);
        EXPECT_EQ(out, cp);
    }
    char buffer[4];
    EXPECT_EQ(utf8_encode(0xD800, buffer), 0u);
    EXPECT_EQ(utf8_encode(0x110000, buffer), 0u);
}

TEST(Utf8, BadInputIsRefused) {
    const struct {
        std::string bytes;
        bool retry_last;
    } cases[] = {
        {"\xc0\x80", false},      // overlong NUL
        {"\xed\xa0\x80", false},  // a surrogate
        {"\xff", false},
        {"\xc3"
         "A",
         true},  // cut short: 'A' must be fed again
    };
    for (const auto &c : cases) {
        Utf8Decoder d;
        char32_t out = 0;
        bool retry = false;
        Utf8Decoder::Result r = Utf8Decoder::Result::Pending;
        for (char ch : c.bytes) r = d.feed(static_cast<uint8_t>(ch), &out, &retry);
        EXPECT_EQ(r, Utf8Decoder::Result::Invalid);
        EXPECT_EQ(retry, c.retry_last);
        EXPECT_FALSE(d.pending());
    }
}

int32_t fake_calendar() { return 1000000; }
uint32_t fake_ticks() { return 0xFFFFFFF0u; }

TEST(Clock, FakeClockReplacesAndRestores) {
    ClockSource fake{fake_calendar, fake_ticks};
    set_clock(&fake);
    EXPECT_EQ(calendar_now(), 1000000);
    EXPECT_EQ(bios_ticks(), 0xFFFFFFF0u);
    set_clock(nullptr);
    int32_t now = calendar_now();
    EXPECT_NEAR(now, static_cast<int32_t>(time(nullptr)), 2);
    uint32_t a = bios_ticks(), b = bios_ticks();
    EXPECT_LE(b - a, 1u);  // monotonic, not going backwards
}

TEST(Clock, TheTestClockMovesOnlyWhenAWaitOrTheTestMovesIt) {
    use_test_clock(1700000000);
    EXPECT_EQ(calendar_now(), 1700000000);
    EXPECT_EQ(monotonic_ms(), 0);
    EXPECT_EQ(bios_ticks(), 0u);
    EXPECT_EQ(ms_until_calendar(1700000002), 2000);
    wait_ms(1500);  // no sleep: the clock moves on
    EXPECT_EQ(monotonic_ms(), 1500);
    EXPECT_EQ(calendar_now(), 1700000001);
    EXPECT_EQ(ms_until_calendar(1700000002), 500);
    EXPECT_EQ(ms_until_calendar(1700000001), 0);
    EXPECT_EQ(bios_ticks(), 27u);  // 1.5 s of 18.2 ticks
    // A poll that finds nothing passes its timeout; one that finds input does not.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pollfd entry{fds[0], POLLIN, 0};
    EXPECT_EQ(poll_ms(&entry, 1, 20000), 0);
    EXPECT_EQ(monotonic_ms(), 21500);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(poll_ms(&entry, 1, 20000), 1);
    EXPECT_EQ(monotonic_ms(), 21500);
    advance_clock(500);
    EXPECT_EQ(calendar_now(), 1700000022);
    close(fds[0]);
    close(fds[1]);
    stop_test_clock();
    EXPECT_NEAR(calendar_now(), static_cast<int32_t>(time(nullptr)), 2);
    EXPECT_GT(monotonic_ms(), 21500);
    EXPECT_LE(ms_until_calendar(calendar_now() + 1), 1000);
}

TEST(Clock, LocalTimeMatchesLocaltime) {
    setenv("TZ", "UTC", 1);
    tzset();
    int h, m, s, d, mo, y, w;
    local_time(86400 * 365 + 3661, &h, &m, &s, &d, &mo, &y, &w);  // 1971-01-01 01:01:01
    EXPECT_EQ(h, 1);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(mo, 0);
    EXPECT_EQ(y, 1971);
    EXPECT_EQ(w, 5);  // a Friday
}

// The hang-up flag stays set for the life of the process (and makes every
// later wait return at once), so each test that raises a signal for it runs
// in a fresh one.

// 0 when SIGTERM was noted as a hang-up and SIGPIPE is ignored, in a
// process whose flag no earlier test has set.
int terminate_noted_pipe_ignored() {
    install_signal_handlers();
    if (hangup_signalled()) return 1;
    raise(SIGTERM);
    if (!hangup_signalled()) return 2;
    raise(SIGPIPE);  // ignored: still alive
    struct sigaction current;
    sigaction(SIGPIPE, nullptr, &current);
    return current.sa_handler == SIG_IGN ? 0 : 3;
}

TEST(Signals, HangupAndTerminateAreNotedNotFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(terminate_noted_pipe_ignored()), ::testing::ExitedWithCode(0), "");
}

// 0 when SIGHUP alone set the flag, in a process where it was clear.
int hangup_noted() {
    install_signal_handlers();
    if (hangup_signalled()) return 1;
    raise(SIGHUP);
    return hangup_signalled() ? 0 : 2;
}

TEST(Signals, HangupSignalAloneSetsTheFlag) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(hangup_noted()), ::testing::ExitedWithCode(0), "");
}

// Raises `sig` with the door's handlers in place; 0 when it was only noted.
int noted_after_raise(int sig) {
    signal(SIGINT, SIG_DFL);  // as a door started in the foreground has them
    signal(SIGQUIT, SIG_DFL);
    install_signal_handlers();
    bool before = hangup_signalled();
    raise(sig);
    return !before && hangup_signalled() ? 0 : 1;
}

TEST(Signals, SignalsSentOnPurposeAreNotedNotFatal) {
    // A fresh process for each: the flag of an earlier test stays set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int sig : {SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM})
        EXPECT_EXIT(exit(noted_after_raise(sig)), ::testing::ExitedWithCode(0), "") << sig;
}

// Writes past a 100-byte file-size limit; 0 when the second write failed
// with EFBIG and the process is still there to say so.
int write_over_the_limit() {
    install_signal_handlers();
    char path[] = "/tmp/urna_fsize_XXXXXX";
    int fd = mkstemp(path);
    unlink(path);
    struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    char bytes[200] = {};
    ssize_t first = write(fd, bytes, sizeof bytes);  // up to the limit
    ssize_t second = write(fd, bytes, sizeof bytes);
    return first == 100 && second == -1 && errno == EFBIG && !hangup_signalled() ? 0 : 1;
}

TEST(Signals, OwnWriteOverTheFileSizeLimitFailsWithEfbig) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(write_over_the_limit()), ::testing::ExitedWithCode(0), "");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// Killed by SIGSEGV; under AddressSanitizer the earlier handler it
// installed gets the signal after the console is restored and reports.
bool died_of_segv(int status) {
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGSEGV;
    return SANITIZED && WIFEXITED(status) && WEXITSTATUS(status) != 0;
}

TEST(FatalSignal, ProcessStillDiesOfTheSignal) {
    // In a child so that the test process survives.
    EXPECT_EXIT(
        {
            install_signal_handlers();
            raise(SIGSEGV);
        },
        died_of_segv, "");
    for (int sig : {SIGTRAP, SIGXCPU, SIGSYS}) {
        EXPECT_EXIT(
            {
                install_signal_handlers();
                raise(sig);
            },
            ::testing::KilledBySignal(sig), "");
    }
}

TEST(LocalKeys, PushedKeysAreReadInOrderAndWakeTheWait) {
    EXPECT_FALSE(console_active());  // tests run without a terminal
    EXPECT_EQ(console_input_fd(), -1);
    EXPECT_FALSE(local_key_waiting());
    EXPECT_EQ(local_key_read(), 0);
    push_local_key(0x2300);
    push_local_key(0x1E61);
    time_t before = time(nullptr);
    wait_for_input(60000);  // a queued key: returns at once
    EXPECT_LT(time(nullptr) - before, 30);
    EXPECT_TRUE(local_key_waiting());
    EXPECT_EQ(local_key_read(), 0x2300);
    EXPECT_EQ(local_key_read(), 0x1E61);
    EXPECT_FALSE(local_key_waiting());
}

// A caller connection on a pipe whose bytes nobody takes.
class PipeConnection : public portico::serial::Connection {
  public:
    int fds[2] = {-1, -1};
    size_t held = 0;
    PipeConnection() { EXPECT_EQ(pipe(fds), 0); }
    ~PipeConnection() override {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    bool carrier() override { return true; }
    void dtr(bool) override {}
    size_t inbound() override { return held; }
    int read_byte() override { return -1; }
    bool outbound() override { return false; }
    size_t send(const char *, size_t length) override { return length; }
    void clear_inbound() override {}
    void clear_outbound() override {}
    int poll_fd() const override { return fds[0]; }
    void close() override {}
};

int64_t monotonic_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

TEST(Wait, NewInputEndsTheWaitButInputNobodyTakesDoesNot) {
    PipeConnection connection;
    portico::serial::set_test_connection(&connection);
    // Data on the descriptor: the first wait returns at once.
    ASSERT_EQ(write(connection.fds[1], "x", 1), 1);
    int64_t start = monotonic_ms();
    wait_for_input(60000);
    EXPECT_LT(monotonic_ms() - start, 30000);
    // Nobody reads it: later waits sleep their whole time instead of spinning.
    connection.held = 1;
    wait_for_input(0);  // the connection's queue holds it now: new, returns
    start = monotonic_ms();
    for (int i = 0; i < 5; ++i) wait_for_input(40);
    EXPECT_GE(monotonic_ms() - start, 5 * 40 - 5);
    // Something new arrives: the wait ends early again.
    connection.held = 2;
    start = monotonic_ms();
    wait_for_input(60000);
    EXPECT_LT(monotonic_ms() - start, 30000);
    portico::serial::set_test_connection(nullptr);
}

TEST(Wait, ASignalEndsALongWaitEvenWhenItCameJustBeforeIt) {
    install_signal_handlers();
    raise(SIGCONT);  // handled before the wait began to sleep
    int64_t start = monotonic_ms();
    wait_for_input(60000);
    EXPECT_LT(monotonic_ms() - start, 30000);
    // Woken once: the next wait sleeps its time.
    start = monotonic_ms();
    wait_for_input(40);
    EXPECT_GE(monotonic_ms() - start, 35);
}

// Standard output a pipe of its own, whose reader has gone.
class SplitPipeConnection : public PipeConnection {
  public:
    int out[2] = {-1, -1};
    SplitPipeConnection() { EXPECT_EQ(pipe(out), 0); }
    ~SplitPipeConnection() override {
        ::close(out[0]);
        ::close(out[1]);
    }
    int write_poll_fd() const override { return out[1]; }
};

TEST(Wait, AWriteSideThatHangsUpEndsALongWait) {
    SplitPipeConnection connection;
    portico::serial::set_test_connection(&connection);
    ::close(connection.out[0]);
    connection.out[0] = -1;
    int64_t start = monotonic_ms();
    wait_for_input(60000);
    EXPECT_LT(monotonic_ms() - start, 30000);
    portico::serial::set_test_connection(nullptr);
}

TEST(Wait, QueuedLocalKeysEndOnlyTheFirstWait) {
    push_local_key(0x1E61);
    int64_t start = monotonic_ms();
    wait_for_input(60000);
    EXPECT_LT(monotonic_ms() - start, 30000);
    start = monotonic_ms();
    for (int i = 0; i < 3; ++i) wait_for_input(40);
    EXPECT_GE(monotonic_ms() - start, 3 * 40 - 5);
    EXPECT_EQ(local_key_read(), 0x1E61);
}

std::string watch_failure;

// A socket at `path` (a socket file, not merely a name).
bool socket_at(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

TEST(Watch, TheSocketIsMadeAtTheNextWaitInTheDirectoryItWasAskedIn) {
    char asked_in[] = "/tmp/urna_watch_asked_XXXXXX", moved_to[] = "/tmp/urna_watch_moved_XXXXXX";
    ASSERT_NE(mkdtemp(asked_in), nullptr);
    ASSERT_NE(mkdtemp(moved_to), nullptr);
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    const std::string socket = std::string(asked_in) + "/T.W1";
    auto summary = []() { return std::string("1"); };
    auto failed = [](const std::string &why) { watch_failure = why; };

    // Asked for, then the door changes directory before it first waits.
    ASSERT_EQ(chdir(asked_in), 0);
    watch_open_at_next_wait("T.W1", summary, failed);
    EXPECT_FALSE(socket_at(socket));
    ASSERT_EQ(chdir(moved_to), 0);
    wait_for_input(0);
    EXPECT_TRUE(socket_at(socket));
    EXPECT_FALSE(socket_at(std::string(moved_to) + "/T.W1"));
    char now[4096];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, moved_to);  // the door is back where it went
    wait_for_input(0);            // once only
    watch_close(nullptr);
    EXPECT_FALSE(socket_at(socket));

    // Asked for and the door ends before it ever waits: no socket is left.
    ASSERT_EQ(chdir(asked_in), 0);
    watch_open_at_next_wait("T.W1", summary, failed);
    watch_close(nullptr);
    wait_for_input(0);
    EXPECT_FALSE(socket_at(socket));

    // Something else under the name: left alone, and the reason is told.
    FILE *other = fopen("T.W1", "w");
    ASSERT_NE(other, nullptr);
    fclose(other);
    watch_failure.clear();
    watch_open_at_next_wait("T.W1", summary, failed);
    wait_for_input(0);
    EXPECT_EQ(watch_failure, "T.W1 is there and is no socket; it is left alone");
    EXPECT_FALSE(socket_at(socket));
    unlink(socket.c_str());

    ASSERT_EQ(chdir(before), 0);
    rmdir(asked_in);
    rmdir(moved_to);
}

}  // namespace
