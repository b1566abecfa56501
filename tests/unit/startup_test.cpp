// od_init: the drop-file search (node names, newest file, directory order,
// info_path as a file), the node number, the time bound, local mode, the
// defaults, the configuration file's place in start-up, and the critical
// error when no drop file can be read.
#include "platform/clock.h"
#include "platform/console.h"
#include "serial/com.h"
#include "startup/defaults.h"
#include "startup_fixture.h"

using namespace st;

namespace {

// Builds a CHAIN.TXT with the caller's name on the third line and the time left, in seconds, on
// the sixteenth: 45 * 60 puts 2700 there, which start-up turns into 45 minutes. Tests pass the
// name in capitals and expect it recased, "FROM RA" as "From Ra".
std::vector<std::string> chain(const std::string &name, int seconds) {
    std::vector<std::string> l = {"1",  "alias", name, "",   "",  "M", "",   "01/01/26",
                                  "80", "24",    "10", "0",  "0", "1", "0",  std::to_string(seconds),
                                  "",   "",      "",   "KB", "1", "",  "pw", ""};
    // Twenty-four lines are spelled out and the resize adds six empty ones. A file that stops
    // before a required line is refused, as the three-line CHAIN.TXT in the critical error test
    // shows.
    l.resize(30);
    return l;
}

// Puts the whole name on the seventh line and leaves the eighth empty, so the caller is a single
// word: "NODE5" must come back as exactly "Node5", with no trailing blank.
std::vector<std::string> dorinfo(const std::string &first) {
    return {"BBS", "SYS", "OP", "COM0", "0", "x", first, "", "here", "1", "10", "25"};
}

// Runs one door at a time: start(), the checks, stop(), then reset_state() before the next start()
// of the same test. stop() has to come first, because od_init does nothing while a door is running
// and reset_state would clear the record that od_exit works from.
class Startup : public StartupTest {
  protected:
    void SetUp() override {
        StartupTest::SetUp();
        portico::platform::console_disable();
        portico::serial::set_test_connection(&line_);
    }
    void TearDown() override {
        // Ends a door that the test body left running. This comes before the connection is taken
        // away and the temporary directory removed, since the exit can still write to the drop
        // file there.
        stop();
        // line_ dies with the fixture object, so its address must not stay registered after the
        // test.
        portico::serial::set_test_connection(nullptr);
        StartupTest::TearDown();
    }
    // Starts the door and makes its exit return instead of ending the test.
    void start() {
        od_init();
        od_control.od_noexit = 1;
    }
    void stop() {
        if (portico::inited) {
            // Without a running door nothing happens, so a second stop() is harmless. The flag is
            // set again here because a reset_state() since start() would have put it back to its
            // initial value, and od_exit would then end the test program.
            od_control.od_noexit = 1;
            od_exit(0, 0);
        }
    }
    portico::serial::CaptureConnection line_;
};

// Nodes above 9 use a letter in the file name: 10 would be A, so 12 is C (10 + 2) and 35 is Z (10
// + 25). Node 36 is past the last letter and node 0 is no node at all, so both fall back to
// DORINFO1.DEF.
TEST_F(Startup, EachNodeLooksForItsOwnDorinfoName) {
    struct Case {
        uint16_t node;
        const char *file;
    };
    const Case cases[] = {{5, "DORINFO5.DEF"},
                          {12, "DORINFOC.DEF"},
                          {35, "dorinfoz.def"},
                          {36, "DORINFO1.DEF"},
                          {0, "DORINFO1.DEF"}};
    int n = 0;
    for (const Case &c : cases) {
        // A directory for each case keeps the files of earlier cases out of the search; otherwise
        // the DORINFO1.DEF of node 36 would still be there for node 0.
        std::string dir = "case" + std::to_string(n++);
        std::filesystem::create_directory(dir);
        write_file(dir + "/" + c.file, dos(dorinfo("NODE" + std::to_string(c.node))));
        reset_state();
        snprintf(od_control.info_path, sizeof od_control.info_path, "%s", dir.c_str());
        od_control.od_node = c.node;
        start();
        EXPECT_EQ(od_control.od_info_type, OD_INFO_DORINFO) << c.node;
        EXPECT_EQ(od_control.user_name, "Node" + std::to_string(c.node)) << c.node;
        // ipath must carry the name as it is spelled on disk, so node 35 gives
        // "case2/dorinfoz.def" in small letters.
        EXPECT_EQ(std::string(portico::ipath), dir + "/" + c.file);
        // The fall-back changes the file name only: node 36 stays 36, while 0 becomes 1.
        EXPECT_EQ(od_control.od_node, c.node ? c.node : 1);
        stop();
    }
}

TEST_F(Startup, OwnDorinfoBeatsANewerDorinfo1) {
    write_file("DORINFO2.DEF", dos(dorinfo("OWN")));
    // This file is made 100 seconds newer, so a choice by age alone would give "Plain".
    write_file("DORINFO1.DEF", dos(dorinfo("PLAIN")));
    set_mtime("DORINFO2.DEF", 100);
    set_mtime("DORINFO1.DEF", 200);
    od_control.od_node = 2;
    start();
    EXPECT_STREQ(od_control.user_name, "Own");
}

TEST_F(Startup, NewestFileWinsAndTheEarlierNameWinsATie) {
    struct Case {
        long chain_time, doorsys_time;
        int8_t type;
    };
    // The third row gives both files the same time, 100, and expects CHAIN.TXT; the first two swap
    // the times to show that age decides otherwise.
    const Case cases[] = {
        {100, 200, OD_INFO_DOORSYS_DRWY}, {200, 100, OD_INFO_CHAINTXT}, {100, 100, OD_INFO_CHAINTXT}};
    for (const Case &c : cases) {
        reset_state();
        // Both files are written anew for each case and dated afterwards, because writing a file
        // sets its time to the present and would undo an earlier set_mtime.
        write_file("CHAIN.TXT", dos(chain("CHAIN CALLER", 600)));
        write_file("DOOR.SYS", dos({"DOORSYS CALLER", "0", "0", "20", "G"}));
        set_mtime("CHAIN.TXT", c.chain_time);
        set_mtime("DOOR.SYS", c.doorsys_time);
        start();
        EXPECT_EQ(od_control.od_info_type, c.type) << c.chain_time << " " << c.doorsys_time;
        stop();
    }
}

TEST_F(Startup, DirectoriesAreSearchedInOrder) {
    std::filesystem::create_directories("ra");
    std::filesystem::create_directories("bbsdir");
    std::filesystem::create_directories("work");
    write_file("ra/CHAIN.TXT", dos(chain("FROM RA", 600)));
    // reset_state does not touch the environment, so RA stays set for the whole test and
    // ra/CHAIN.TXT still competes in the later rounds. Each round adds a file in a directory of
    // higher rank and leaves the earlier ones in place.
    setenv("RA", "ra", 1);
    // Only the RA directory has a file.
    start();
    EXPECT_STREQ(od_control.user_name, "From Ra");
    EXPECT_STREQ(portico::exitpath, "ra");
    stop();

    // One in the current directory comes first.
    reset_state();
    write_file("door.sys", dos({"FROM HERE", "0", "0", "20", "G"}));
    start();
    EXPECT_STREQ(od_control.user_name, "From Here");
    EXPECT_STREQ(portico::exitpath, ".");
    stop();

    // And one in info_path before both.
    reset_state();
    write_file("bbsdir/SFDOORS.DAT",
               dos({"1", "FROM BBSDIR", "p", "",  "0", "0",     "30", "",  "", "TRUE",  "1",
                    "0", "0",           "",  "0", "",  "FALSE", "",   "",  "", "FALSE", "0",
                    "0", "1",           "",  "",  "",  "0",     "0",  "0", "", "here"}));
    snprintf(od_control.info_path, sizeof od_control.info_path, "bbsdir");
    start();
    EXPECT_STREQ(od_control.user_name, "From Bbsdir");
    EXPECT_STREQ(portico::exitpath, "bbsdir");
}

TEST_F(Startup, InfoPathNamingTheFileItselfIsReadWithoutSearching) {
    std::filesystem::create_directory("node3");
    write_file("node3/Door.Sys", dos({"NAMED FILE", "0", "0", "21", "G"}));
    write_file("CHAIN.TXT", dos(chain("NEWER CHAIN", 600)));  // would win a search
    // One second into 2020 makes the named file far older than the CHAIN.TXT just written, so
    // neither age nor directory order could explain its being read.
    set_mtime("node3/Door.Sys", 1);
    // 476 zero bytes are enough to be taken for an EXITINFO.BBS of the plain type. The single bit
    // set below gives the test a value to recognise in the record.
    std::vector<uint8_t> exitinfo(476, 0);
    exitinfo[392] = 0x02;  // AVATAR
    write_file("EXITINFO.BBS", std::string(exitinfo.begin(), exitinfo.end()));
    snprintf(od_control.info_path, sizeof od_control.info_path, "node3/Door.Sys");
    start();
    EXPECT_EQ(od_control.user_timelimit, 21);  // from the named file (EXITINFO.BBS has no time left to read)
    EXPECT_STREQ(portico::ipath, "node3/Door.Sys");
    // No directory was searched, so exitpath stays empty, and ipath holds the path just as it was
    // given.
    EXPECT_STREQ(portico::exitpath, "");
    // EXITINFO.BBS from the current directory replaces the type.
    EXPECT_EQ(od_control.od_info_type, OD_INFO_EXITINFO);
    EXPECT_EQ(od_control.user_avatar, 1);
}

TEST_F(Startup, Door32SysIsFoundInAnyCaseAndExitinfoBesideIt) {
    // The second line gives connection handle 9 and the third a rate of 0. The record must show
    // 38400 and not that 0, which is the rate the local mode tests expect.
    write_file("door32.sys",
               dos({"2", "9", "0", "Some BBS 1.0", "4", "ZOE ADAMS", "zed", "50", "80", "1", "3"}));
    start();
    EXPECT_EQ(od_control.od_info_type, OD_INFO_DOOR32);
    EXPECT_STREQ(od_control.user_name, "Zoe Adams");
    EXPECT_EQ(od_control.baud, 38400u);
    EXPECT_EQ(od_control.od_com_handle, 9);
    EXPECT_EQ(od_control.od_node, 3);
    stop();

    reset_state();
    // With nothing but zeros inside, the length has to tell the layouts apart: 1493 bytes must be
    // reported as the RA type, where the 476 bytes used in other tests give the plain one. The
    // door32.sys from the first round is still beside it.
    std::vector<uint8_t> exitinfo(1493, 0);
    write_file("exitinfo.bbs", std::string(exitinfo.begin(), exitinfo.end()));
    start();
    EXPECT_EQ(od_control.od_info_type, OD_INFO_RA_EXITINFO);
}

TEST_F(Startup, NodeNumberFromTaskThenConfigThenExisting) {
    write_file("door.cfg", dos({"Node 7", "LocalMode"}));
    struct Case {
        const char *task;
        bool config;
        uint16_t before, node;
    };
    // Each row takes away the source that won before: TASK gives 3 over the configured 7, the
    // configuration gives 7 over the existing 9, then 9 stands by itself, and with 0 and no other
    // source the node becomes 1.
    const Case cases[] = {
        {"3", true, 0, 3}, {nullptr, true, 9, 7}, {nullptr, false, 9, 9}, {nullptr, false, 0, 1}};
    for (const Case &c : cases) {
        reset_state();
        if (c.task)
            setenv("TASK", c.task, 1);
        else
            unsetenv("TASK");
        // Set in each case, because the rows without a configuration never read the LocalMode line
        // and there is no drop file to start from.
        od_control.od_force_local = 1;
        if (c.config) od_control.od_config_file = option_config;
        od_control.od_node = c.before;
        start();
        EXPECT_EQ(od_control.od_node, c.node) << (c.task ? c.task : "-") << c.config << c.before;
        stop();
    }
}

TEST_F(Startup, MaximumDoorTimeBoundsTheCallersTime) {
    write_file("CHAIN.TXT", dos(chain("TIMED CALLER", 45 * 60)));
    od_control.od_maxtime = 30;
    start();
    // The caller has 45 minutes and the door allows 30, so the limit becomes 30 and the 15 cut off
    // are kept in od_maxtime_deduction. start_remaining keeps the unbounded 45.
    EXPECT_EQ(od_control.user_timelimit, 30);
    EXPECT_EQ(od_control.od_maxtime_deduction, 15);
    EXPECT_EQ(portico::start_remaining, 45);
    stop();

    // CHAIN.TXT is not written again, so this round also depends on the first run's exit leaving
    // 45 minutes in it.
    reset_state();
    od_control.od_maxtime = 60;  // above the time left: no change
    start();
    EXPECT_EQ(od_control.user_timelimit, 45);
    EXPECT_EQ(od_control.od_maxtime_deduction, 0);
}

TEST_F(Startup, LocalModeDefaults) {
    od_control.od_force_local = 1;
    start();
    EXPECT_EQ(od_control.od_info_type, OD_INFO_NONE);
    EXPECT_STREQ(od_control.user_name, "Sysop");
    EXPECT_STREQ(od_control.sysop_name, "Sysop");
    EXPECT_STREQ(od_control.user_location, "Unknown Location");
    EXPECT_EQ(od_control.user_timelimit, 60);
    EXPECT_EQ(od_control.baud, 0u);
    EXPECT_EQ(od_control.user_ansi, 1);
    stop();

    // The local caller borrows from the configuration: the sysop's name becomes the user name and
    // the system's name the location. The first round shows what stands in when neither is set.
    reset_state();
    write_file("door.cfg", dos({"LocalMode", "SysopName Ada Lovelace", "SystemName Engine BBS"}));
    od_control.od_config_file = option_config;
    start();
    EXPECT_STREQ(od_control.user_name, "Ada Lovelace");
    EXPECT_STREQ(od_control.user_location, "Engine BBS");
    EXPECT_STREQ(od_control.sysop_name, "Ada Lovelace");
    EXPECT_STREQ(od_control.system_name, "Engine BBS");
}

TEST_F(Startup, DefaultsReplaceEarlierSettingsButKeepApplicationTexts) {
    static const char *my_message = "my own entering line";
    od_control.od_force_local = 1;
    // A number set before od_init is lost to the default, 5 giving way to 200, whereas the chat
    // colour, log message and program name set below survive. The untouched od_chat_colour2 gets
    // its default.
    od_control.od_inactivity = 5;
    od_control.od_chat_colour1 = 0x1E;
    od_control.od_logfile_messages[11] = my_message;
    snprintf(od_control.od_prog_name, sizeof od_control.od_prog_name, "Urna!");
    start();
    EXPECT_EQ(od_control.od_inactivity, 200);
    EXPECT_EQ(od_control.od_chat_colour1, 0x1E);
    EXPECT_EQ(od_control.od_chat_colour2, 0x0F);
    EXPECT_EQ(od_control.od_menu_title_col, 0x74);
    // Compares pointers, not text: the application's own string must still be in the slot.
    EXPECT_EQ(od_control.od_logfile_messages[11], my_message);
    EXPECT_NE(od_control.od_logfile_messages[0], nullptr);
    EXPECT_STREQ(od_control.od_prog_name, "Urna!");
    EXPECT_STREQ(od_control.od_logfile_name, "DOOR.LOG");
    EXPECT_STREQ(od_control.od_hanging_up, "Terminating Call");
    // A full 80 fills the upper status row. The texts of the lower row have 79 characters and
    // leave its last cell to be blanked separately.
    EXPECT_EQ(strlen(od_control.od_help_text), 80u);
    EXPECT_EQ(strlen(od_control.od_help_text2), 79u);
    EXPECT_EQ(strlen(od_control.od_status_line[0]), 80u);
    EXPECT_EQ(strlen(od_control.od_status_line[2]), 79u);
    EXPECT_EQ(strlen(od_control.od_sending_rip), 20u);
    EXPECT_EQ(od_control.od_colour_char, '@');
    // 1440 is 24 * 60, one past the last minute of the day (1439).
    EXPECT_EQ(od_control.od_pagestartmin, 1440);
    EXPECT_EQ(od_control.od_cur_attrib, -1);
    EXPECT_EQ(od_control.od_box_chars[0], 0xDA);
    // Entries far down a table are checked because one added or dropped above them would shift
    // them.
    EXPECT_STREQ(od_control.od_cfg_text[46], "FIFOTriggerSize");
    EXPECT_STREQ(od_control.od_colour_names[11], "FLASHING");
    EXPECT_EQ(od_control.od_error, 0);

    // A second od_init while running does nothing.
    od_control.od_inactivity = 7;
    od_init();
    EXPECT_EQ(od_control.od_inactivity, 7);
}

// The test moves time by assigning this variable; the clock source reads it at each call, so it
// need not be installed again. The tick count stays at 1000 throughout.
int32_t clock_now;
int32_t fixed_calendar() { return clock_now; }
uint32_t fixed_ticks() { return 1000; }
const portico::platform::ClockSource FIXED_CLOCK{fixed_calendar, fixed_ticks};

TEST_F(Startup, PagingHoursFollowTodayFromTheClock) {
    // The weekday depends on the local time zone, so it is pinned to UTC; without this the result
    // could differ between machines.
    setenv("TZ", "UTC", 1);
    tzset();
    write_file("door.cfg", dos({"LocalMode", "MondayPagingHours 9:00 21:30", "PageDuration 30"}));
    struct Case {
        int32_t when;
        int16_t start, end;
    };
    const int32_t MONDAY = 1796652189;  // 14:03:09 UTC, Monday 7 December 2026
    // On the Monday 9:00 becomes 9 * 60 = 540 and 21:30 becomes 21 * 60 + 30 = 1290. A day (86400
    // seconds) either side is no longer Monday, so both ends stay at the default 1440.
    const Case cases[] = {{MONDAY, 540, 1290}, {MONDAY + 86400, 1440, 1440}, {MONDAY - 86400, 1440, 1440}};
    portico::platform::set_clock(&FIXED_CLOCK);
    for (const Case &c : cases) {
        reset_state();
        clock_now = c.when;
        od_control.od_config_file = option_config;
        start();
        EXPECT_EQ(od_control.od_pagestartmin, c.start) << c.when;
        EXPECT_EQ(od_control.od_pageendmin, c.end) << c.when;
        EXPECT_EQ(od_control.od_page_len, 30);
        stop();
    }
    // The clock is global to the test program, so the fixed one must not outlast this test. The
    // checks above are EXPECTs, which do not return early, so this line is reached even when one
    // fails.
    portico::platform::set_clock(nullptr);
}

TEST_F(Startup, MissingConfigurationFileSetsErrorFourAndStartsAnyway) {
    od_control.od_config_file = option_config;
    od_control.od_config_filename = "C:\\DOORS\\nothere.cfg";
    od_control.od_force_local = 1;
    start();
    EXPECT_EQ(od_control.od_error, ERR_FILEOPEN);
    // The defaults are still in place although the file could not be opened.
    EXPECT_EQ(od_control.od_inactivity, 200);
    stop();

    // A DOS path falls back to its bare name in the current directory.
    reset_state();
    // Local mode is now asked for by the file alone, and the directory holds no drop file, so the
    // door can only start if this file was found. Its timeout of 90 must also win over the default
    // 200.
    write_file("urna.cfg", dos({"LocalMode", "InactivityTimeout 90"}));
    od_control.od_config_file = option_config;
    od_control.od_config_filename = "C:\\DOORS\\urna.cfg";
    start();
    EXPECT_EQ(od_control.od_error, 0);
    EXPECT_EQ(od_control.od_inactivity, 90);
}

TEST_F(Startup, CustomDropFileFromTheConfiguration) {
    write_file("mybbs.inf", dos({"PETER PAN", "neverland", "0"}));
    write_file("door.cfg", dos({"CustomFileName mybbs.inf", "CustomFileLine UserName", "CustomFileLine City",
                                "CustomFileLine ComPort"}));
    write_file("CHAIN.TXT", dos(chain("NOT READ", 600)));
    od_control.od_config_file = option_config;
    start();
    EXPECT_EQ(od_control.od_info_type, OD_INFO_CUSTOM);
    EXPECT_STREQ(od_control.user_name, "Peter Pan");
    EXPECT_STREQ(od_control.user_location, "Neverland");
    EXPECT_EQ(od_control.user_timelimit, 30);  // none given
    EXPECT_EQ(od_control.user_security, 1);
    EXPECT_EQ(od_control.port, -1);
    // COM0 is a local call only with the sysop at the console: otherwise the
    // caller is on a line all the same, shown at 38400.
    EXPECT_EQ(od_control.baud, 38400u);
}

TEST_F(Startup, DisabledDropFileRunsWithoutACaller) {
    od_control.od_disable = DIS_INFOFILE;
    // A perfectly readable file is present, so an empty user name shows that the search was
    // skipped, not that it failed.
    write_file("CHAIN.TXT", dos(chain("NOT READ", 600)));
    start();
    EXPECT_EQ(od_control.od_info_type, OD_INFO_NONE);
    EXPECT_STREQ(od_control.user_name, "");
}

void no_file_local() { od_control.od_force_local = 1; }
// Stands in for a drop file: it sets a type as if one had been read, and gives only a name and a
// time. Start-up must keep both, so the 12 minutes are not replaced by a default.
void no_file_fill() {
    od_control.od_info_type = OD_INFO_DORINFO;
    snprintf(od_control.user_name, sizeof od_control.user_name, "Hooked Caller");
    od_control.user_timelimit = 12;
}

TEST_F(Startup, NoFileHookMayChooseLocalModeOrFillTheCaller) {
    od_control.od_no_file_func = no_file_local;
    start();
    EXPECT_EQ(od_control.od_info_type, OD_INFO_NONE);
    EXPECT_EQ(od_control.user_timelimit, 60);
    stop();

    reset_state();
    od_control.od_no_file_func = no_file_fill;
    start();
    EXPECT_EQ(od_control.od_info_type, OD_INFO_DORINFO);
    EXPECT_STREQ(od_control.user_name, "Hooked Caller");
    EXPECT_EQ(od_control.user_timelimit, 12);
}

// The fixed line first, then where the door looked (or why the file it
// found would not do) and the application's advice, so that the sysop can
// put it right.
TEST_F(Startup, NoReadableDropFileIsACriticalError) {
    const std::string message = "Critical Error [Portico]: Unable to read door information (drop) file.\n\n";
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::string file, contents;
        uint8_t errorlevel;
        const char *help;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"",
         "",
         0,
         nullptr,
         {"DORINFO4.DEF, DORINFO1.DEF, CHAIN.TXT", "DOOR32.SYS", cwd + " (the current directory)",
          "  nodes/4 (the drop-file path given: No such file or directory)",
          "  /RA/X (from RA: No such file or directory)"}},
        {"", "", 69, "Try --local.", {"Try --local.\n"}},
        {"CHAIN.TXT",
         dos({"1", "only", "three lines"}),
         0,
         nullptr,  // ends before a required line
         {"The drop file ./CHAIN.TXT ends before all of its lines.\n"}},
    };
    for (const Case &c : cases) {
        if (!c.file.empty()) write_file(c.file, c.contents);
        ChildResult r = run_child([&] {
            reset_state();
            setenv("RA", "C:\\RA\\X", 1);
            od_control.od_node = 4;
            portico::set_drop_path("nodes/4");
            od_control.od_errorlevel[1] = c.errorlevel;
            od_control.od_no_drop_file_help = c.help;
            od_init();
        });
        // od_errorlevel[1] left at 0 is no success: 69, the code for a service
        // that is not available.
        EXPECT_EQ(r.exit_code, c.errorlevel ? c.errorlevel : 69);
        EXPECT_EQ(r.out.substr(0, message.size()), message);
        for (const std::string &part : c.told)
            EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    }
}

// Paths of any length the system allows, whether the drop file is named
// whole, its directory is given, or an environment variable names it: the
// directory here is far beyond the 59 characters of info_path and the 119
// of a DOS path.
TEST_F(Startup, LongDropFilePathsAreFound) {
    std::string deep = std::filesystem::current_path().string();
    // Six names of 100 characters, each with its slash, add 606 characters to the temporary
    // directory's path.
    for (int i = 0; i < 6; ++i) deep += "/" + std::string(100, (char)('a' + i));
    std::filesystem::create_directories(deep);
    write_file(deep + "/DOOR.SYS", dos({"DEEP CALLER", "0", "0", "33", "G"}));
    std::vector<uint8_t> exitinfo(476, 0);
    const std::string name = "Deep Caller";
    // The name is stored as a length byte at 241 followed by its characters from 242, here 11 and
    // "Deep Caller".
    exitinfo[241] = (uint8_t)name.size();
    memcpy(&exitinfo[242], name.data(), name.size());
    write_file(deep + "/EXITINFO.BBS", std::string(exitinfo.begin(), exitinfo.end()));
    struct Case {
        std::string given, env;
        int type;
    };
    const Case cases[] = {
        {deep + "/DOOR.SYS", "", OD_INFO_DOORSYS_DRWY},  // the file itself: EXITINFO.BBS only beside a search
        {deep, "", OD_INFO_EXITINFO},
        {deep + "/", "", OD_INFO_EXITINFO},
        {"", deep, OD_INFO_EXITINFO},
    };
    for (const Case &c : cases) {
        reset_state();
        if (c.env.empty()) {
            unsetenv("BBS");
        } else {
            setenv("BBS", c.env.c_str(), 1);
        }
        // Left alone when the case uses the environment, so that BBS is the only source of the
        // directory.
        if (!c.given.empty()) portico::set_drop_path(c.given.c_str());
        start();
        EXPECT_STREQ(od_control.user_name, "Deep Caller") << c.given << c.env;
        EXPECT_EQ(od_control.od_info_type, c.type) << c.given << c.env;
        EXPECT_EQ(std::string(portico::ipath).find(deep), 0u) << portico::ipath;
        stop();
    }
    // The last case left BBS naming the same directory; if it stayed, the next round would succeed
    // without BBSDir being read.
    unsetenv("BBS");
    // The same through door.cfg's BBSDir, a line longer than the 256
    // characters other lines are read in.
    reset_state();
    write_file("door.cfg", dos({"BBSDir " + deep}));
    od_control.od_config_file = option_config;
    start();
    EXPECT_STREQ(od_control.user_name, "Deep Caller");
    // The whole path is kept in od_info_path_full, while info_path holds only its first 59
    // characters.
    EXPECT_EQ(std::string(od_control.od_info_path_full), deep);
    EXPECT_EQ(std::string(od_control.info_path), deep.substr(0, 59));
    stop();
    // A program that sets info_path alone (an old value beside it) is
    // taken at its word.
    reset_state();
    std::filesystem::create_directory("short");
    write_file("short/DOOR.SYS", dos({"SHORT CALLER", "0", "0", "33", "G"}));
    // The two fields now disagree: "short" is not the beginning of the long path. The caller of
    // short/DOOR.SYS must be found, and not the one in the old directory.
    snprintf(od_control.od_info_path_full, sizeof od_control.od_info_path_full, "%s", deep.c_str());
    snprintf(od_control.info_path, sizeof od_control.info_path, "short");
    start();
    EXPECT_STREQ(od_control.user_name, "Short Caller");
}

// Either path field alone names the drop file or its directory: a program
// that sets only od_info_path_full is not sent to the current directory.
// On a later run (od_noexit), the field the program changed since wins
// over the one left from before.
TEST_F(Startup, EitherPathFieldAloneNamesTheDropFile) {
    std::filesystem::create_directories("bbs/node2");
    write_file("bbs/node2/DOOR.SYS", dos({"NODE CALLER", "0", "0", "33", "G"}));
    write_file("DOOR.SYS", dos({"WRONG CALLER", "0", "0", "33", "G"}));
    const std::string dir = std::filesystem::current_path().string() + "/bbs/node2";
    struct Case {
        std::string info, full;
    };
    const Case cases[] = {
        {"", dir + "/DOOR.SYS"},
        {"", dir},
        {dir + "/DOOR.SYS", ""},
        {dir, ""},
    };
    for (const Case &c : cases) {
        reset_state();
        snprintf(od_control.info_path, sizeof od_control.info_path, "%s", c.info.c_str());
        snprintf(od_control.od_info_path_full, sizeof od_control.od_info_path_full, "%s", c.full.c_str());
        start();
        EXPECT_STREQ(od_control.user_name, "Node Caller")
            << "info_path '" << c.info << "', full '" << c.full << "'";
        stop();
    }
    // Now info_path still holds the last run's directory; a program that
    // sets only the whole path for this run is taken at its word.
    std::filesystem::create_directories("bbs/node3");
    write_file("bbs/node3/DOOR.SYS", dos({"THIRD CALLER", "0", "0", "33", "G"}));
    snprintf(od_control.od_info_path_full, sizeof od_control.od_info_path_full, "%s/bbs/node3",
             std::filesystem::current_path().c_str());
    start();
    EXPECT_STREQ(od_control.user_name, "Third Caller");
    stop();
}

// Of two spellings of one name, the one written last is read: a stale
// DOOR.SYS of 30 days beside today's door.sys must not bring back its
// caller, and the write-back goes to the fresh one.
TEST_F(Startup, NewestSpellingOfADropFileWins) {
    // Needs a file system that tells capitals from small letters; otherwise the second write would
    // replace the first file.
    write_file("DOOR.SYS", dos({"STALE CALLER", "0", "0", "20", "G"}));
    write_file("door.sys", dos({"FRESH CALLER", "0", "0", "20", "G"}));
    set_mtime("DOOR.SYS", 0);
    set_mtime("door.sys", 30 * 86400);
    start();
    EXPECT_STREQ(od_control.user_name, "Fresh Caller");
    EXPECT_STREQ(portico::ipath, "./door.sys");
    stop();
    // Checked after stop(), when the exit has done its writing, so the older spelling must still
    // hold its original bytes.
    EXPECT_EQ(read_file("DOOR.SYS"), dos({"STALE CALLER", "0", "0", "20", "G"}));
    // And the other way round.
    reset_state();
    // The contents and ages change places, so a fixed preference for one spelling cannot pass both
    // rounds.
    write_file("DOOR.SYS", dos({"FRESH CALLER", "0", "0", "20", "G"}));
    write_file("door.sys", dos({"STALE CALLER", "0", "0", "20", "G"}));
    set_mtime("door.sys", 0);
    set_mtime("DOOR.SYS", 30 * 86400);
    start();
    EXPECT_STREQ(od_control.user_name, "Fresh Caller");
}

// A CustomFileName with a directory part, in DOS or Linux form, is looked
// for below each searched directory.
TEST_F(Startup, CustomDropFileWithADirectoryPart) {
    std::filesystem::create_directories("bbs/sub");
    write_file("bbs/sub/X.INF", dos({"WENDY DARLING"}));
    for (const char *name : {"sub\\X.INF", "sub/X.INF", "sub/x.inf"}) {
        reset_state();
        write_file("door.cfg",
                   dos({"BBSDir bbs", std::string("CustomFileName ") + name, "CustomFileLine UserName"}));
        od_control.od_config_file = option_config;
        start();
        EXPECT_EQ(od_control.od_info_type, OD_INFO_CUSTOM) << name;
        EXPECT_STREQ(od_control.user_name, "Wendy Darling") << name;
        stop();
    }
}

// What the BBS gave on the command line (the program marks it in od_given)
// wins over door.cfg; TASK still wins over both.
TEST_F(Startup, CommandLineSettingsWinOverTheConfiguration) {
    std::filesystem::create_directories("cfgdir");
    std::filesystem::create_directories("given");
    write_file("cfgdir/DOOR.SYS", dos({"CONFIG CALLER", "0", "0", "20", "G"}));
    write_file("given/DOOR.SYS", dos({"GIVEN CALLER", "0", "0", "20", "G"}));
    write_file("door.cfg", dos({"BBSDir cfgdir", "Node 7"}));
    struct Case {
        uint16_t given;
        const char *task;
        const char *caller;
        uint16_t node;
    };
    // The path and node 3 are set in each round and only the marks differ. Unmarked, they lose to
    // cfgdir and 7; with the node alone marked, the directory still comes from door.cfg; in the
    // last row TASK replaces the 3 with 5 but leaves the path alone.
    const Case cases[] = {
        {0, nullptr, "Config Caller", 7},
        {OD_GIVEN_INFO_PATH | OD_GIVEN_NODE, nullptr, "Given Caller", 3},
        {OD_GIVEN_NODE, nullptr, "Config Caller", 3},
        {OD_GIVEN_INFO_PATH | OD_GIVEN_NODE, "5", "Given Caller", 5},
    };
    for (const Case &c : cases) {
        reset_state();
        if (c.task) {
            setenv("TASK", c.task, 1);
        } else {
            unsetenv("TASK");
        }
        od_control.od_config_file = option_config;
        portico::set_drop_path("given");
        od_control.od_node = 3;
        od_control.od_given = c.given;
        start();
        EXPECT_STREQ(od_control.user_name, c.caller) << c.given;
        EXPECT_EQ(od_control.od_node, c.node) << c.given;
        stop();
    }
    // The last row set TASK, which would otherwise stay in the environment of the test program.
    unsetenv("TASK");
}

}  // namespace

// Every text pointer of od_control, from od_after_chat to od_continue (they
// stand together), gets a default: one left out of the table, or given twice
// in place of another, stays empty here.
TEST(DefaultTexts, EveryTextPointerGetsOne) {
    const char **first = &od_control.od_after_chat, **last = &od_control.od_continue;
    for (const char **p = first; p <= last; ++p) *p = nullptr;
    portico::defaults::set_texts();
    for (const char **p = first; p <= last; ++p) EXPECT_NE(*p, nullptr) << "text pointer " << (p - first);
}
