// od_exit and the end-of-program handler: time settlement under a fake
// clock, the write-back of the drop file and EXITINFO.BBS, the hang-up box
// and the line hang-up, the local screen afterwards, od_noexit and a second
// start, the DoorDir return, and the process's exit code.
#include <signal.h>

#include "kernel/log.h"
#include "kernel/reentry.h"
#include "kernel/run_state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "screen/phys.h"
#include "serial/com.h"
#include "startup_fixture.h"

using namespace st;

namespace {

int32_t fake_now = 1796652189;
uint32_t fake_ticks = 1000;
uint32_t tick_step = 0;
int32_t fake_calendar() { return fake_now; }
uint32_t fake_bios_ticks() { return fake_ticks += tick_step; }
const portico::platform::ClockSource FAKE_CLOCK{fake_calendar, fake_bios_ticks};

std::vector<std::string> chain(int seconds, const std::string &rate = "KB") {
    std::vector<std::string> l = {
        "1", "alias", "EXIT CALLER",           "", "", "M", "",   "01/01/26", "80", "24", "10", "0", "0",
        "1", "0",     std::to_string(seconds), "", "", "",  rate, "1",        "",   "pw", ""};
    l.resize(30);
    return l;
}

// What the log-close hook saw: the errorlevel and the screen row 12.
std::vector<int> closed_with;
std::string row12_at_close;
void record_close(int errorlevel) {
    closed_with.push_back(errorlevel);
    row12_at_close.clear();
    for (int x = 1; x <= 80; ++x) row12_at_close += (char)portico::screen::cell_at(x, 12).ch;
}

std::string screen_row(int y) {
    std::string row;
    for (int x = 1; x <= 80; ++x) row += (char)portico::screen::cell_at(x, y).ch;
    return row;
}

class Exit : public StartupTest {
  protected:
    void SetUp() override {
        StartupTest::SetUp();
        fake_now = 1796652189;
        tick_step = 0;
        closed_with.clear();
        portico::platform::set_clock(&FAKE_CLOCK);
        portico::platform::console_disable();
        portico::serial::set_test_connection(&line_);
    }
    void TearDown() override {
        if (portico::inited) {
            od_control.od_noexit = 1;
            od_exit(0, 0);
        }
        portico::_log_close = nullptr;
        portico::serial::set_test_connection(nullptr);
        portico::platform::set_clock(nullptr);
        StartupTest::TearDown();
    }
    void start() {
        od_init();
        od_control.od_noexit = 1;
    }
    portico::serial::CaptureConnection line_;
};

TEST_F(Exit, TimeIsSettledAndWrittenBack) {
    struct Case {
        int door_minutes;      // time the caller spent in the door
        int sysop_change;      // minutes the sysop added during the call
        int16_t written_left;  // minutes in the rewritten file
        int used_change;       // change of user_time_used
    };
    const Case cases[] = {{10, 0, 35, 0}, {10, 5, 40, -5}, {0, 0, 45, 0}, {10, -3, 32, 3}};
    for (const Case &c : cases) {
        reset_state();
        write_file("CHAIN.TXT", dos(chain(45 * 60)));
        std::vector<uint8_t> exitinfo(476, 0);
        exitinfo[387] = 50;  // minutes used today
        write_file("EXITINFO.BBS", std::string(exitinfo.begin(), exitinfo.end()));
        od_control.od_maxtime = 30;
        start();
        ASSERT_EQ(od_control.user_timelimit, 30);
        fake_now += c.door_minutes * 60 + 59;  // part of a minute does not count
        // The kernel's once-a-minute count-down, and the sysop's changes.
        od_control.user_timelimit = (int16_t)(od_control.user_timelimit - c.door_minutes + c.sysop_change);
        od_exit(0, 0);
        EXPECT_EQ(od_control.user_timelimit, c.written_left) << c.door_minutes << " " << c.sysop_change;
        EXPECT_EQ(od_control.user_time_used, 50 + c.used_change) << c.door_minutes << " " << c.sysop_change;
        std::string after = read_file("EXITINFO.BBS");
        ASSERT_EQ(after.size(), 476u);
        EXPECT_EQ((uint8_t)after[435], c.written_left);
        EXPECT_EQ((uint8_t)after[387], 50 + c.used_change);
        // With EXITINFO.BBS the text file is not rewritten.
        EXPECT_EQ(read_file("CHAIN.TXT"), dos(chain(45 * 60)));
        std::filesystem::remove("EXITINFO.BBS");
    }
}

// A text file's lines with their own line ends.
std::vector<std::pair<std::string, std::string>> lines_and_ends(const std::string &text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        size_t end = lf == std::string::npos ? text.size() : lf + 1;
        size_t body = end;
        while (body > at && (text[body - 1] == '\n' || text[body - 1] == '\r')) --body;
        out.push_back({text.substr(at, body - at), text.substr(body, end - body)});
        at = end;
    }
    return out;
}

// The drop files of three real BBSes (tests/fixtures/bbs: LF and CR LF,
// COM1 without a colon, 10-character dates, names in the BBS's own case,
// its own form of the seconds), through start-up with a door.cfg that
// names another sysop, and the exit: unchanged, each file goes back byte
// for byte; with the time changed, the time lines are the only difference,
// each with the line end it had.
TEST_F(Exit, RealBbsDropFilesComeBackWithOnlyTheTimeChanged) {
    struct Case {
        const char *fixture;
        int minutes;        // as read
        bool chain;         // CHAIN.TXT (seconds on line 16), else DOOR.SYS (18 and 19)
        const char *alias;  // user_handle as read
    };
    const Case cases[] = {
        {"wwiv/door.sys", 253, false, "Carol"},   {"wwiv/chain.txt", 253, true, "Carol"},
        {"envy/door.sys", 120, false, "Dave"},    {"envy/chain.txt", 120, true, "Dave"},
        {"enigma/DOOR.SYS", 546, false, "Voter"},
    };
    for (const Case &c : cases) {
        for (int change : {0, -5, 7}) {
            reset_state();
            const std::string original = read_file(std::string(URNA_FIXTURES_DIR "/bbs/") + c.fixture);
            ASSERT_FALSE(original.empty()) << c.fixture;
            const std::string name = std::filesystem::path(c.fixture).filename();
            write_file(name, original);
            write_file("door.cfg", dos({"SysopName Door Keeper"}));
            od_control.od_config_file = option_config;
            start();
            ASSERT_EQ(od_control.od_info_type, c.chain ? OD_INFO_CHAINTXT : OD_INFO_DOORSYS_WILDCAT)
                << c.fixture;
            EXPECT_EQ(od_control.user_timelimit, c.minutes) << c.fixture;
            EXPECT_STREQ(od_control.user_handle, c.alias) << c.fixture;
            EXPECT_STREQ(od_control.sysop_name, "Door Keeper") << c.fixture;
            // The count-down (or the sysop's keys) during the call.
            od_control.user_timelimit = (int16_t)(od_control.user_timelimit + change);
            od_exit(0, 0);

            auto expected = lines_and_ends(original);
            const int left = c.minutes + change;
            if (change != 0 && c.chain) {
                expected[15].first = "    " + std::to_string(left * 60) + ".00";
            } else if (change != 0) {
                expected[17].first = std::to_string(left * 60);
                expected[18].first = std::to_string(left);
            }
            std::string want;
            for (const auto &line : expected) want += line.first + line.second;
            EXPECT_EQ(read_file(name), want) << c.fixture << ", time changed by " << change;
            std::filesystem::remove(name);
        }
    }
}

TEST_F(Exit, TextDropFileIsRewrittenWithTheDropFilesRate) {
    write_file("CHAIN.TXT", dos(chain(45 * 60, "2400")));
    start();
    od_control.baud = 57600;  // as if the serial driver had applied a locked rate
    od_control.user_timelimit = 44;
    od_exit(0, 0);
    EXPECT_EQ(od_control.baud, 2400u);
    std::vector<std::string> lines = split_crlf(read_file("CHAIN.TXT"));
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[15], "    2640.00");
    EXPECT_EQ(lines[19], "2400");
    EXPECT_EQ(portico::inited, 0);
    EXPECT_EQ(portico::storestr[0], nullptr);
}

TEST_F(Exit, HangUpBoxIsShownUntilTheLogIsClosedThenTheScreenIsRestored) {
    od_control.od_force_local = 1;
    start();
    portico::_log_close = record_close;
    od_exit(3, 1);
    ASSERT_EQ(closed_with, std::vector<int>{3});
    EXPECT_NE(row12_at_close.find("Terminating Call"), std::string::npos) << row12_at_close;
    EXPECT_EQ(screen_row(12), std::string(80, ' '));  // cleared at exit
    portico::TextInfo info;
    portico::phys_gettextinfo(&info);
    EXPECT_EQ(info.winbottom, 25);
    EXPECT_EQ(info.attribute, 0x07);
}

TEST_F(Exit, ScreenKeptWhenNotClearingOnExit) {
    od_control.od_force_local = 1;
    start();
    od_control.od_clear_on_exit = 0;
    portico::phys_gotoxy(5, 3);
    portico::phys_cputs("last words");
    od_exit(0, 0);
    EXPECT_NE(screen_row(3).find("last words"), std::string::npos);
    EXPECT_EQ(portico::screen::cursor_x(), 1);
    EXPECT_EQ(portico::screen::cursor_y(), 1);
}

// A line that records DTR changes; its carrier may follow DTR like a modem's.
struct ModemLine : portico::serial::CaptureConnection {
    std::vector<bool> dtr_calls;
    bool carrier_follows_dtr = false;
    int carrier_checks_after_drop = 0;
    void dtr(bool high) override {
        dtr_calls.push_back(high);
        CaptureConnection::dtr(high);
    }
    bool carrier() override {
        if (!dtr_high) ++carrier_checks_after_drop;
        return carrier_present && !(carrier_follows_dtr && !dtr_high);
    }
};

TEST_F(Exit, HangingUpARemoteCallerDropsAndRaisesDtrWithinABound) {
    for (bool follows : {true, false}) {
        ModemLine modem;
        modem.carrier_follows_dtr = follows;
        portico::serial::set_test_connection(&modem);
        reset_state();
        write_file("CHAIN.TXT", dos(chain(600, "19200")));
        start();
        tick_step = 5;  // the clock moves while the door waits for the carrier to go
        od_exit(2, 1);
        tick_step = 0;
        EXPECT_EQ(modem.dtr_calls, (std::vector<bool>{false, true})) << follows;
        if (follows) {
            EXPECT_EQ(modem.carrier_checks_after_drop, 1);  // gone at once: no waiting
        } else {
            EXPECT_GT(modem.carrier_checks_after_drop, 1);
        }
        EXPECT_EQ(portico::inited, 0);
        portico::serial::set_test_connection(&line_);
    }

    // A local call and a call without hang-up never touch DTR.
    ModemLine modem;
    portico::serial::set_test_connection(&modem);
    reset_state();
    write_file("CHAIN.TXT", dos(chain(600, "19200")));
    start();
    od_exit(0, 0);
    EXPECT_TRUE(modem.dtr_calls.empty());
    portico::serial::set_test_connection(&line_);
}

TEST_F(Exit, NoExitReturnsAndTheNextCallStartsAgainFromTheFiles) {
    write_file("door.cfg", dos({"InactivityTimeout 77"}));
    write_file("CHAIN.TXT", dos(chain(600)));
    od_control.od_config_file = option_config;
    start();
    EXPECT_EQ(od_control.od_inactivity, 77);
    od_exit(0, 0);
    EXPECT_EQ(portico::inited, 0);

    std::vector<std::string> changed = chain(1200);
    changed[2] = "SECOND RUN";
    write_file("CHAIN.TXT", dos(changed));
    write_file("door.cfg", dos({"InactivityTimeout 88"}));
    od_init();
    od_control.od_noexit = 1;
    EXPECT_EQ(portico::inited, 1);
    EXPECT_STREQ(od_control.user_name, "Second Run");
    EXPECT_EQ(od_control.user_timelimit, 20);
    EXPECT_EQ(od_control.od_inactivity, 88);
}

TEST_F(Exit, ASecondRunDoesNotWriteTheFirstRunsRecord) {
    write_file("CHAIN.TXT", dos(chain(600)));
    std::vector<uint8_t> exitinfo(476, 0);
    write_file("EXITINFO.BBS", std::string(exitinfo.begin(), exitinfo.end()));
    start();
    ASSERT_EQ(od_control.od_extended_info, 1);
    od_exit(0, 0);
    std::string written = read_file("EXITINFO.BBS");

    std::filesystem::remove("CHAIN.TXT");
    od_control.od_force_local = 1;
    od_control.user_timelimit = 3;
    start();
    EXPECT_EQ(od_control.od_info_type, OD_INFO_NONE);
    EXPECT_EQ(od_control.od_extended_info, 0);
    od_exit(0, 0);
    EXPECT_EQ(read_file("EXITINFO.BBS"), written);
}

// A second run that finds no drop file and no EXITINFO.BBS keeps nothing of
// the first run's: no file to write back to, no bytes, no lines.
TEST_F(Exit, ASecondRunForgetsTheFirstRunsFiles) {
    write_file("CHAIN.TXT", dos(chain(600)));
    write_file("EXITINFO.BBS", std::string(476, '\0'));
    start();
    ASSERT_STRNE(portico::exitinfo_path(), "");
    ASSERT_TRUE(portico::run.drop.have_original);
    ASSERT_FALSE(portico::run.exitinfo.basic.empty());
    od_exit(0, 0);

    std::filesystem::remove("CHAIN.TXT");
    std::filesystem::remove("EXITINFO.BBS");
    od_control.od_force_local = 1;
    od_control.user_timelimit = 3;
    start();
    EXPECT_STREQ(portico::exitinfo_path(), "");
    EXPECT_FALSE(portico::run.drop.have_original);
    EXPECT_TRUE(portico::run.drop.original.empty());
    EXPECT_TRUE(portico::run.exitinfo.basic.empty());
    od_exit(0, 0);
}

// A hook during which the sysop takes the status line off and asks for a chat.
void status_off_and_chat_key_in_a_hook() {
    portico::platform::push_local_key(od_control.key_status[8]);
    portico::platform::push_local_key(od_control.key_chat);
    od_kernel();
}
int chats_begun = 0;
void chat_begins_and_ends() {
    ++chats_begun;
    od_control.od_chat_active = 0;
}

// What one run left in the kernel and the status line is not the next
// run's: a chat key held back during a hook is not served, and the line
// shown is the new run's first.
TEST_F(Exit, ASecondRunStartsFromAFreshRunState) {
    write_file("CHAIN.TXT", dos(chain(600)));
    start();
    portico::run_cs_hook(status_off_and_chat_key_in_a_hook);
    ASSERT_EQ(portico::run.reentry._sfunc_pending & 1, 1);
    ASSERT_EQ(portico::run.status.status_line, 8);
    od_exit(0, 0);

    chats_begun = 0;
    start();
    od_control.od_cbefore_chat = chat_begins_and_ends;
    EXPECT_EQ(portico::run.reentry._sfunc_pending, 0);
    EXPECT_EQ(portico::run.status.status_line, 0);
    od_kernel();
    EXPECT_EQ(chats_begun, 0) << "no chat from the first run's key";
    od_control.od_cbefore_chat = nullptr;
}

TEST_F(Exit, DoorDirIsLeftForTheDirectoryOfStartUp) {
    std::string here = std::filesystem::current_path().string();
    std::filesystem::create_directory("work");
    write_file("door.cfg", dos({"LocalMode", "DoorDir " + here + "/work"}));
    od_control.od_config_file = option_config;
    start();
    EXPECT_EQ(std::filesystem::current_path().string(), here + "/work");
    od_exit(0, 0);
    EXPECT_EQ(std::filesystem::current_path().string(), here);
    EXPECT_EQ(portico::_final_dir, nullptr);
}

TEST_F(Exit, ProcessEndsWithTheErrorlevel) {
    // od_exit before od_init: a full start-up, then the exit.
    write_file("CHAIN.TXT", dos(chain(600)));
    set_mtime("CHAIN.TXT", 0);
    ChildResult r = run_child([] { od_exit(5, 0); });
    EXPECT_EQ(r.exit_code, 5);
    // Written back (just now), with the time as the BBS wrote it: none was used.
    struct stat st;
    ASSERT_EQ(stat("CHAIN.TXT", &st), 0);
    EXPECT_GT(st.st_mtime, 1577836800 + 86400);
    EXPECT_EQ(read_file("CHAIN.TXT"), dos(chain(600)));

    r = run_child([] {
        od_control.od_force_local = 1;
        od_init();
        od_exit(3, 1);
    });
    EXPECT_EQ(r.exit_code, 3);
}

// The signal raised in the middle of start-up by raise_then_configure.
int startup_signal = 0;
void raise_then_configure() {
    raise(startup_signal);
    option_config();
}

TEST_F(Exit, SignalDuringStartUpEndsTheDoorInOrderAtTheFirstPass) {
    // Raised while door.cfg is read, long before the first kernel pass: the
    // door must not die of it, but finish starting and end as on a lost
    // carrier, writing the drop file back.
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(sig);
        write_file("CHAIN.TXT", dos(chain(600)));
        startup_signal = sig;
        ChildResult r = run_child([] {
            od_control.od_config_file = raise_then_configure;
            od_init();
            od_control.user_timelimit = 7;
            od_kernel();
            _exit(98);  // the pass did not end the door
        });
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(split_crlf(read_file("CHAIN.TXT"))[15], "    420.00");
    }
}

void log_close_to_file(int errorlevel) {
    FILE *f = fopen("closed.txt", "w");
    fprintf(f, "%d", errorlevel);
    fclose(f);
}

TEST_F(Exit, EndingWithoutOdExitStillWritesBackAndKeepsTheExitCode) {
    struct Case {
        uint8_t custom_switch, custom_code;
        const char *logged;
    };
    const Case cases[] = {{0, 0, "6"}, {1, 42, "42"}};
    for (const Case &c : cases) {
        write_file("CHAIN.TXT", dos(chain(600)));
        std::filesystem::remove("closed.txt");
        ChildResult r = run_child([&] {
            portico::platform::set_clock(nullptr);
            od_control.od_errorlevel[0] = c.custom_switch;
            od_control.od_errorlevel[7] = c.custom_code;
            od_init();
            portico::_log_close = log_close_to_file;
            od_control.user_timelimit = 7;
            exit(7);  // the program returns from main without od_exit
        });
        EXPECT_EQ(r.exit_code, 7);
        EXPECT_EQ(read_file("closed.txt"), c.logged);
        EXPECT_EQ(split_crlf(read_file("CHAIN.TXT"))[15], "    420.00");
    }
}

TEST_F(Exit, UlongDivision) {
    uint32_t q = 1, r = 1;
    EXPECT_TRUE(portico::_ulongdiv(&q, &r, 125, 60));
    EXPECT_EQ(q, 2u);
    EXPECT_EQ(r, 5u);
    EXPECT_TRUE(portico::_ulongdiv(&q, nullptr, 0xFFFFFFFFu, 60));
    EXPECT_EQ(q, 71582788u);
    q = r = 9;
    EXPECT_FALSE(portico::_ulongdiv(&q, &r, 5, 0));
    EXPECT_EQ(q, 9u);
    EXPECT_EQ(r, 9u);
}

}  // namespace
