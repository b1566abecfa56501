// The kernel pass: inactivity, the minute tick and time warnings, the
// sysop keys in their order, hot keys, the caller's bytes and the exits.
#include <signal.h>
#include <sys/wait.h>

#include "kernel_test_support.h"
#include "platform/signals.h"

using namespace kt;
using portico::platform::push_local_key;

namespace {

// Each code is a scan code in the high byte and a character in the low byte. The Alt, arrow and
// function keys have no character, so their low byte is 0; ESCAPE carries 0x1B, as 0x1E61
// elsewhere carries 'a' (0x61).
constexpr uint16_t ALT_C = 0x2E00, ALT_D = 0x2000, ALT_H = 0x2300, ALT_K = 0x2500, ALT_L = 0x2600,
                   ALT_N = 0x3100, UP = 0x4800, DOWN = 0x5000, F1 = 0x3B00, F2 = 0x3C00, F9 = 0x4300,
                   F10 = 0x4400, ESCAPE = 0x011B;

class KernelTest : public DoorTest {};
class KernelRemoteTest : public RemoteDoorTest {};

// The fixture sets od_inactivity to 200 and od_inactive_warning to 10, so the warning belongs to
// 200 - 10 = 190 idle seconds. Both limits must be exceeded, not just reached: 190 and 200 stay
// quiet, 191 and 201 act. The recorded exit returns instead of ending the process, which is why
// the test can go on checking.
TEST_F(KernelTest, InactivityWarnsAfter190AndEndsAfter200) {
    pass_at(START + 190);
    EXPECT_TRUE(messages.empty()) << "the warning comes only after T+190";
    pass_at(START + 191);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], od_control.od_inactivity_warning);
    pass_at(START + 195);
    EXPECT_EQ(messages.size(), 1u) << "warned once per idle stretch";
    pass_at(START + 200);
    EXPECT_TRUE(exits.empty());
    pass_at(START + 201);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].errorlevel, 4);
    EXPECT_EQ(exits[0].hang_up, 1);
    EXPECT_EQ(exits[0].reason, 4);
    EXPECT_EQ(messages.back(), od_control.od_inactivity_timeout);
}

// A key wait on the door's test clock: what happened when.
std::vector<std::pair<int64_t, std::string>> timed;
// Stamps each message with the test clock's milliseconds, so the test can check when a text came
// as well as which one.
void timed_message(const char *text) { timed.emplace_back(portico::platform::monotonic_ms(), text); }
void timed_exit(int errorlevel, char hang_up) {
    record_exit(errorlevel, hang_up);
    timed.emplace_back(portico::platform::monotonic_ms(), "exit");
    // The recorder returns where a real exit would not, and od_get_key would go on waiting without
    // a key to return.
    push_local_key(0x1E61);  // so that the wait ends
}
int refreshes = 0;
void (*personality_status)(uint8_t) = nullptr;
// Stands in front of the personality's status function: counts operations from 10 up as refreshes,
// then passes every operation on so that the status line is still drawn.
void counting_status(uint8_t operation) {
    if (operation >= 10) ++refreshes;
    personality_status(operation);
}

TEST_F(KernelTest, AKeyWaitSleepsUntilEachThingDueAndWakesForNothingElse) {
    // The fixture's fake clock moves only when a test sets it, which would leave a blocking wait
    // stuck. The test clock replaces it, and the timers are started again so that their deadlines
    // count from its START.
    portico::platform::set_clock(nullptr);
    portico::platform::use_test_clock(START);
    portico::kernel_start_timers(START);
    // Starting from 5, the tick at 60 s leaves 4 and is silent, the one at 120 s leaves 3 and the
    // one at 180 s leaves 2, both with a warning. The inactivity exit at 201 s comes before a
    // fourth tick, hence the final 2.
    od_control.user_timelimit = 5;
    od_control.od_time_msg_func = timed_message;
    portico::kernel_exit_function = timed_exit;
    personality_status = portico::run.status.current_status_function;
    portico::run.status.current_status_function = counting_status;
    timed.clear();
    refreshes = 0;
    int key = od_get_key(TRUE);
    // The count is taken and the status function and clock are put back before the first ASSERT,
    // because a failing ASSERT returns from the test and would skip the restoring.
    int sleeps = portico::platform::test_clock_sleeps();
    portico::run.status.current_status_function = personality_status;
    portico::platform::stop_test_clock();
    EXPECT_EQ(key, 'a');
    // The minutes at 60 s and 120 s (time warnings from 3 left), the
    // inactivity warning once the clock is past 190 s, the end past 200 s.
    ASSERT_EQ(timed.size(), 5u);
    char warning[512];
    for (int i = 0; i < 2; ++i) {
        // The expected text is built from the door's own format: i = 0 gives 3 minutes at 120000
        // ms, i = 1 gives 2 minutes at 180000 ms.
        snprintf(warning, sizeof warning, od_control.od_time_warning, 3 - i);
        EXPECT_EQ(timed[i], std::make_pair<int64_t>(120000 + 60000 * i, std::string(warning)));
    }
    EXPECT_EQ(timed[2], std::make_pair<int64_t>(191000, std::string(od_control.od_inactivity_warning)));
    EXPECT_EQ(timed[3], std::make_pair<int64_t>(201000, std::string(od_control.od_inactivity_timeout)));
    EXPECT_EQ(timed[4], std::make_pair<int64_t>(201000, std::string("exit")));
    EXPECT_EQ(od_control.user_timelimit, 2);
    // The status line every 4 seconds (a refresh is due once the clock is
    // past 3 seconds after the last): 50 in 201 s, and the minutes' own.
    EXPECT_GE(refreshes, 50);
    // 201 s divided by 4 s gives the 50 regular refreshes; the margin of 5 leaves room for those
    // the minute ticks cause.
    EXPECT_LE(refreshes, 55);
    // One sleep for each of those, where a tick would have been 3655.
    EXPECT_LE(sleeps, refreshes + 6);
}

// The key read at START + 196 restarts the idle count and re-arms the warning. START + 387 is 191
// s after it, one past the 190 s limit but still short of the 200 s that would end the door.
TEST_F(KernelTest, KeyClearsTheWarningAndTheNextIdleStretchIsWarnedAgain) {
    pass_at(START + 195);
    ASSERT_EQ(messages.size(), 1u);
    push_local_key(0x1E61);  // 'a'
    pass_at(START + 196);
    pass_at(START + 300);  // idle for 104 s after the key: not yet warned
    EXPECT_EQ(messages.size(), 1u);
    pass_at(START + 387);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], od_control.od_inactivity_warning);
    EXPECT_TRUE(exits.empty());
}

// An od_inactivity of 0 switches the check off, and the idle time gathered meanwhile must not
// count later. From the pass at START + 1100, START + 1290 is 190 s idle and quiet, START + 1301
// is 201 s and ends the door.
TEST_F(KernelTest, LimitSwitchedOnLaterCountsFromThatPass) {
    od_control.od_inactivity = 0;
    pass_at(START + 1000);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(exits.empty());
    od_control.od_inactivity = 200;
    pass_at(START + 1100);  // counts from here, not from the start
    pass_at(START + 1290);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(exits.empty());
    pass_at(START + 1301);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].errorlevel, 4);
}

TEST_F(KernelTest, MinuteTickCatchesUpOneMinutePerPassAfterAGap) {
    // Inactivity is off, since 300 idle seconds would otherwise end the door at the first pass.
    od_control.od_inactivity = 0;
    const int32_t late = START + 300;  // five minutes without a pass
    // Each pass takes one minute and moves next_minute on by 60 s. The fifth finds the deadline at
    // START + 300, equal to the current time, so a deadline just reached already counts as due. It
    // then stands at START + 360 and the sixth pass changes nothing.
    for (int i = 1; i <= 5; ++i) {
        pass_at(late);
        EXPECT_EQ(od_control.user_timelimit, 60 - i) << "pass " << i;
    }
    pass_at(late);
    EXPECT_EQ(od_control.user_timelimit, 55) << "caught up: the deadline is ahead again";
    EXPECT_EQ(portico::run.kernel.next_minute, START + 360);
}

TEST_F(KernelTest, WarningsAtThreeTwoOneAndZeroThenTimeUp) {
    od_control.od_inactivity = 0;
    od_control.user_timelimit = 4;
    pass_at(START + 60);
    pass_at(START + 120);
    pass_at(START + 180);
    EXPECT_TRUE(exits.empty());
    // This tick brings the limit to 0, and the same pass gives the zero-minute warning first, then
    // the od_no_time text, then the exit.
    pass_at(START + 240);
    std::vector<std::string> expected;
    for (int left : {3, 2, 1, 0}) {
        char text[160];
        snprintf(text, sizeof text, od_control.od_time_warning, left);
        expected.push_back(text);
    }
    expected.push_back(od_control.od_no_time);
    EXPECT_EQ(messages, expected);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].errorlevel, 3);
    EXPECT_EQ(exits[0].hang_up, 0);
    EXPECT_EQ(exits[0].reason, 3);
}

TEST_F(KernelTest, TimeoutDisabledNeitherWarnsNorEnds) {
    od_control.od_inactivity = 0;
    od_control.od_disable = DIS_TIMEOUT;
    od_control.user_timelimit = 2;
    for (int minute = 1; minute <= 4; ++minute) pass_at(START + 60 * minute);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(exits.empty());
    // The minutes are still counted with time-outs disabled, and the limit runs below zero: 2 less
    // 4 ticks is -2.
    EXPECT_EQ(od_control.user_timelimit, -2);
}

TEST_F(KernelTest, MessagesAreShownWhenNoHookIsInstalled) {
    // Without od_time_msg_func the text goes to the screen.
    od_control.od_time_msg_func = nullptr;
    od_control.od_inactivity = 0;
    od_control.user_timelimit = 4;
    pass_at(START + 60);
    bool found = false;
    // Rows 24 and 25 hold the status line, so only the rows above them are searched for the
    // caller's text.
    for (int y = 1; y <= 23; ++y)
        found = found || row_text(y).find("You only have 3 minute(s)") != std::string::npos;
    EXPECT_TRUE(found);
}

// One sysop key pressed with the standard bindings.
struct KeyCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char *name;
    uint16_t key;
    int16_t timelimit_before;
    int expected_errorlevel;  // -1: no exit
    char expected_hang_up;
    int8_t expected_reason;
    int16_t expected_timelimit;
};

class KernelKeyTest : public DoorTest, public ::testing::WithParamInterface<KeyCase> {};

// The pass comes one second after the start, well before the first minute tick, so a changed time
// limit can only come from the key. Hang-up flag and reason are compared only where an exit is
// expected. Up stops at 1440 minutes, a full day.
TEST_P(KernelKeyTest, StandardBinding) {
    const KeyCase &c = GetParam();
    od_control.user_timelimit = c.timelimit_before;
    push_local_key(c.key);
    pass_at(START + 1);
    if (c.expected_errorlevel < 0) {
        EXPECT_TRUE(exits.empty());
    } else {
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits[0].errorlevel, c.expected_errorlevel);
        EXPECT_EQ(exits[0].hang_up, c.expected_hang_up);
        EXPECT_EQ(exits[0].reason, c.expected_reason);
    }
    EXPECT_EQ(od_control.user_timelimit, c.expected_timelimit);
    EXPECT_TRUE(drain_keys().empty()) << "sysop keys never reach the input buffer";
}

// With no minutes left, Down takes nothing and the same pass ends the door.
INSTANTIATE_TEST_SUITE_P(
    Keys, KernelKeyTest,
    ::testing::Values(KeyCase{"AltH", ALT_H, 60, 2, 1, 2, 60}, KeyCase{"AltD", ALT_D, 60, 5, 0, 5, 60},
                      KeyCase{"AltL", ALT_L, 60, 2, 1, 2, 60}, KeyCase{"Up", UP, 60, -1, 0, 0, 61},
                      KeyCase{"UpAtLimit", UP, 1440, -1, 0, 0, 1440}, KeyCase{"Down", DOWN, 60, -1, 0, 0, 59},
                      KeyCase{"DownAtZero", DOWN, 0, 3, 0, 3, 0}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.name); });

TEST_F(KernelTest, LockoutSetsSecurityToZero) {
    od_control.user_security = 50;
    push_local_key(ALT_L);
    pass_at(START + 1);
    EXPECT_EQ(od_control.user_security, 0);
}

// A toggle ends the key handling of its pass: 'a' stays in the local queue and enters the input
// buffer only when the next pass runs, even at the same clock time.
TEST_F(KernelTest, TogglesRefreshAtOnceAndLeaveLaterKeysForTheNextPass) {
    push_local_key(ALT_N);
    push_local_key(0x1E61);  // 'a'
    pass_at(START + 1);      // before the 3-second refresh would be due
    EXPECT_EQ(od_control.sysop_next, 1);
    // row_text begins with column 1, so index 34 is column 35, and the 5 characters are the whole
    // od_sysop_next text.
    EXPECT_EQ(row_text(25).substr(34, 5), "[SN] ") << "refreshed in the same pass";
    EXPECT_TRUE(drain_keys().empty()) << "the key after the toggle waits for the next pass";
    pass_at(START + 1);
    auto keys = drain_keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].first, 'a');

    push_local_key(ALT_K);
    pass_at(START + 2);
    EXPECT_EQ(od_control.od_user_keyboard_on, 0);
    EXPECT_EQ(row_text(24).substr(57, 10), "[Keyboard]");
    push_local_key(ALT_K);
    pass_at(START + 2);
    EXPECT_EQ(od_control.od_user_keyboard_on, 1);
    EXPECT_EQ(row_text(24).substr(57, 10), std::string(10, ' '));
    push_local_key(ALT_N);
    pass_at(START + 2);
    EXPECT_EQ(od_control.sysop_next, 0);
}

TEST_F(KernelTest, StatusKeysSelectLines) {
    push_local_key(F9);
    pass_at(START + 1);
    EXPECT_EQ(portico::run.status.status_line, 7);
    // The selected line is kept in the run state and mirrored in od_control for the door to read;
    // the two must agree.
    EXPECT_EQ(od_control.od_current_statusline, 7);
    push_local_key(F10);
    pass_at(START + 1);
    EXPECT_EQ(portico::run.status.status_line, 8);
    push_local_key(F1);
    pass_at(START + 1);
    EXPECT_EQ(portico::run.status.status_line, 0);
    // Key code 0 matches the first binding that is 0: status line 1.
    push_local_key(0);
    pass_at(START + 1);
    EXPECT_EQ(portico::run.status.status_line, 1);
    EXPECT_TRUE(drain_keys().empty());
}

TEST_F(KernelTest, StatusKeysDoNothingWithTheStatusLineOff) {
    od_control.od_status_on = 0;
    pass_at(START + 1);
    push_local_key(F9);
    pass_at(START + 1);
    EXPECT_EQ(portico::run.status.status_line, 0);
}

TEST_F(KernelTest, ExtendedKeyReachesTheBufferAsZeroThenScanCode) {
    push_local_key(F2);
    push_local_key(0x1E61);
    pass_at(START + 1);
    auto keys = drain_keys();
    // The second number of each pair is the key's source, 1 for the local keyboard and 0 for the
    // caller. F2 (0x3C00) has no character, so it becomes two entries, 0 and 0x3C; 'a' (0x1E61)
    // gives its character alone and loses its scan code.
    std::vector<std::pair<int, int>> expected = {{0, 1}, {0x3C, 1}, {'a', 1}};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(portico::run.kernel.sysop_key, 1);
}

uint16_t seen_local_key;
void note_local_key(uint16_t key) { seen_local_key = key; }

// The hook receives the full key word, scan code included, even while DIS_LOCAL_INPUT keeps the
// key out of the input buffer.
TEST_F(KernelTest, LocalInputHookAndDisabledLocalInput) {
    od_control.od_local_input = note_local_key;
    od_control.od_disable = DIS_LOCAL_INPUT;
    push_local_key(0x1E61);
    pass_at(START + 1);
    EXPECT_EQ(seen_local_key, 0x1E61);
    EXPECT_TRUE(drain_keys().empty());
    od_control.od_local_input = nullptr;
}

int hot_calls;
void hot_function() { ++hot_calls; }

TEST_F(KernelTest, HotKeyCallsItsFunctionAndStaysOutOfTheBuffer) {
    // od_num_keys says how many entries of the hot-key tables are in use; entry 0 of od_hot_key
    // pairs with entry 0 of od_hot_function.
    od_control.od_num_keys = 1;
    od_control.od_hot_key[0] = 0x1F73;  // 's'
    od_control.od_hot_function[0] = hot_function;
    push_local_key(0x1F73);
    pass_at(START + 1);
    EXPECT_EQ(hot_calls, 1);
    EXPECT_EQ(od_control.od_last_hot, 0x1F73);
    EXPECT_TRUE(drain_keys().empty());
}

TEST_F(KernelTest, CustomErrorlevelsForEveryKernelExit) {
    // A nonzero first entry switches the custom table on, and the code for standard errorlevel n
    // then stands in entry n + 1. Hang-up and lockout (2) read entry 3 and give 43, time up (3)
    // gives 44, inactivity (4) gives 45, and drop to BBS (5) gives 0, which is a valid code here.
    const uint8_t levels[8] = {1, 99, 42, 43, 44, 45, 0, 0};
    memcpy(od_control.od_errorlevel, levels, sizeof levels);
    struct {
        uint16_t key;
        int expected;
    } cases[] = {{ALT_H, 43}, {ALT_L, 43}, {ALT_D, 0}};
    for (auto &c : cases) {
        exits.clear();
        push_local_key(c.key);
        pass_at(START + 1);
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits[0].errorlevel, c.expected) << std::hex << c.key;
    }
    exits.clear();
    od_control.user_timelimit = 1;
    pass_at(START + 60);
    ASSERT_FALSE(exits.empty());
    EXPECT_EQ(exits.back().errorlevel, 44);
    exits.clear();
    // With one minute left from the step before, the next tick could end the door for lack of
    // time. Sixty minutes leave inactivity as the only cause at START + 10000.
    od_control.user_timelimit = 60;
    pass_at(START + 10000);
    ASSERT_FALSE(exits.empty());
    EXPECT_EQ(exits.back().errorlevel, 45);
}

int calendar_reads;
int32_t counting_calendar() {
    ++calendar_reads;
    return fake_now;
}

TEST_F(KernelTest, APassReadsTheCalendarOnce) {
    // Static because set_clock is given its address and TearDown replaces the clock only after the
    // test body has ended.
    static const portico::platform::ClockSource counting{counting_calendar, fake_bios_ticks};
    portico::platform::set_clock(&counting);
    // A busy pass: minute tick, warning, refresh and a key.
    od_control.user_timelimit = 4;
    push_local_key(0x1E61);
    // Reset last, so that only the reads made by the pass itself are counted.
    calendar_reads = 0;
    pass_at(START + 60);
    EXPECT_EQ(calendar_reads, 1);
    EXPECT_EQ(od_control.user_timelimit, 3);
}

// While kernal_active is set, od_kernel returns before it touches the keyboard. The Up key is not
// lost: it stays queued and raises the limit to 61 once the flag is cleared.
TEST_F(KernelTest, ReentryReturnsAtOnce) {
    push_local_key(UP);
    portico::run.reentry.kernal_active = 1;
    od_kernel();
    EXPECT_EQ(od_control.user_timelimit, 60);
    portico::run.reentry.kernal_active = 0;
    od_kernel();
    EXPECT_EQ(od_control.user_timelimit, 61);
}

// While a hook runs, the chat key only flips bit 0 of _sfunc_pending. Two presses in one pass
// cancel out and leave 0; a single press leaves 1 for a later pass to serve.
TEST_F(KernelTest, ChatKeyDuringAHookIsDeferredAndASecondPressWithdrawsIt) {
    portico::run.reentry._doing_cs_hook = 1;
    push_local_key(ALT_C);
    push_local_key(ALT_C);
    pass_at(START + 1);
    EXPECT_EQ(portico::run.reentry._sfunc_pending & 1, 0);
    push_local_key(ALT_C);
    pass_at(START + 1);
    EXPECT_EQ(portico::run.reentry._sfunc_pending & 1, 1);
    // Once the hook is over the request is served: it ends the running chat.
    od_control.od_chat_active = 1;
    portico::run.reentry._doing_cs_hook = 0;
    pass_at(START + 1);
    EXPECT_EQ(portico::run.reentry._sfunc_pending & 1, 0);
    EXPECT_EQ(od_control.od_chat_active, 0);
}

// Used as the before-chat hook: clearing od_chat_active there makes od_chat return without waiting
// for anyone to type.
void end_the_chat_at_once() { od_control.od_chat_active = 0; }
char marked_after_inner_chat;
// A before-shell hook that starts a chat of its own, whose hook ends it.
void shell_hook_that_chats() {
    od_control.od_cbefore_chat = end_the_chat_at_once;
    od_chat();
    od_control.od_cbefore_chat = nullptr;
    // The inner chat has run its own hook by now. Its end must put back the mark of the outer hook
    // and not clear it, or the key pushed next would start a chat inside the shell hook.
    marked_after_inner_chat = portico::run.reentry._doing_cs_hook;
    push_local_key(ALT_C);
    od_kernel();
}

TEST_F(KernelTest, AHookStaysMarkedAfterAChatItStartedHasRunItsOwnHook) {
    marked_after_inner_chat = 0;
    portico::run_cs_hook(shell_hook_that_chats);
    EXPECT_EQ(marked_after_inner_chat, 1);
    EXPECT_EQ(portico::run.reentry._sfunc_pending & 1, 1) << "the chat key is still only noted";
    EXPECT_EQ(portico::run.reentry._doing_cs_hook, 0);
    // Withdraws the noted request so that no later pass serves it.
    portico::run.reentry._sfunc_pending = 0;
}

TEST_F(KernelTest, LocalEscapeEndsARunningChat) {
    od_control.od_chat_active = 1;
    push_local_key(ESCAPE);
    pass_at(START + 1);
    EXPECT_EQ(od_control.od_chat_active, 0);
    EXPECT_TRUE(drain_keys().empty());
}

TEST_F(KernelTest, CarrierAndDtrNeedARemoteCaller) {
    od_control.od_error = 0;
    EXPECT_EQ(od_carrier(), 0);
    EXPECT_EQ(od_control.od_error, ERR_NOREMOTE);
    // Cleared between the calls, so that the error seen next can only come from od_set_dtr.
    od_control.od_error = 0;
    od_set_dtr(0);
    EXPECT_EQ(od_control.od_error, ERR_NOREMOTE);
}

// The recorder lets the door run on after the loss, so each later pass reports it again: first
// with the standard code 1, then with 42 from entry 2 of the custom table, and not at all once
// DIS_CARRIERDETECT is set.
TEST_F(KernelRemoteTest, CarrierLossEndsWithErrorlevelOneWithoutHangingUp) {
    EXPECT_NE(od_carrier(), 0);
    caller.carrier_present = false;
    pass_at(START + 1);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].errorlevel, 1);
    EXPECT_EQ(exits[0].hang_up, 0);
    EXPECT_EQ(exits[0].reason, 1);
    exits.clear();
    od_control.od_errorlevel[0] = 1;
    od_control.od_errorlevel[2] = 42;
    pass_at(START + 2);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].errorlevel, 42) << "custom exit codes";
    exits.clear();
    od_control.od_disable = DIS_CARRIERDETECT;
    pass_at(START + 3);
    EXPECT_TRUE(exits.empty());
}

TEST_F(KernelRemoteTest, CallerBytesReachTheBufferOrAreDroppedWithTheKeyboardOff) {
    caller.type("hi");
    pass_at(START + 1);
    std::vector<std::pair<int, int>> expected = {{'h', 0}, {'i', 0}};
    EXPECT_EQ(drain_keys(), expected);
    EXPECT_EQ(portico::run.kernel.sysop_key, 0);

    od_control.od_user_keyboard_on = 0;
    caller.type("x");
    // The byte is read from the line at START + 150 and restarts the idle count although the
    // keyboard is off. START + 201 is then only 51 s idle, while START + 351 is 201 s and ends the
    // door.
    pass_at(START + 150);
    EXPECT_TRUE(drain_keys().empty());
    EXPECT_TRUE(caller.incoming.empty()) << "taken and dropped";
    // The dropped byte still counted as activity: no time-out at T+201.
    pass_at(START + 201);
    EXPECT_TRUE(exits.empty());
    pass_at(START + 351);
    EXPECT_FALSE(exits.empty());
}

// A caller line whose output never drains; counts how often it is asked.
struct StuckConnection : portico::serial::CaptureConnection {
    int asked = 0;
    // Reports output still waiting every time, so a wait on this line can end only through the
    // tick count.
    bool outbound() override {
        ++asked;
        return true;
    }
};

TEST_F(KernelTest, WaitDrainGivesUpAfterItsTicksOrAtMidnight) {
    StuckConnection line;
    portico::serial::set_test_connection(&line);
    portico::_waitdrain(192);
    EXPECT_EQ(line.asked, 0) << "local mode returns at once";

    od_control.baud = 38400;
    // Every read of the tick count now moves it on by 10, so the wait runs out without real time
    // passing. The upper bound below leaves room for three reads beyond the 192 ticks.
    tick_step = 10;
    uint32_t before = fake_ticks;
    portico::_waitdrain(192);
    EXPECT_GE(fake_ticks - before, 192u);
    EXPECT_LE(fake_ticks - before, 192u + 30u);

    // The count falling below the start (midnight) ends the wait too.
    line.asked = 0;
    // Added to an unsigned count, this takes 5000 off at every read, so the second read is below
    // the first. Without a check for that the line would be asked again and again.
    tick_step = static_cast<uint32_t>(-5000);
    portico::_waitdrain(192);
    EXPECT_LE(line.asked, 2);
    od_control.baud = 0;
}

TEST_F(KernelTest, HangupSignalIsACarrierLossEvenLocally) {
    // The real exit in a child process: the process ends with errorlevel 1.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The fixture installed the recorder and set od_noexit to 1; both are undone here, or
        // od_exit would not end the child.
        portico::kernel_exit_function = od_exit;
        od_control.od_noexit = 0;
        portico::platform::install_signal_handlers();
        raise(SIGHUP);
        od_kernel();
        // 77 differs from the expected 1, and leaving at once keeps the child from going on with
        // the remaining tests.
        _exit(77);  // od_exit did not end the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by the signal itself, with no handler in place, would fail here, because it
    // would not have exited normally.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
