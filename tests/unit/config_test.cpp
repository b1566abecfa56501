// door.cfg: the keyword table, line splitting, the paging-hours day rule,
// the number parsers, the application hook, the custom drop file and its
// line words, and the settings applied after start-up.
#include "startup/config.h"

#include "kernel/run_state.h"
#include "kernel/status_line.h"
#include "serial/com.h"
#include "startup_fixture.h"

using namespace st;
namespace cfg = portico::config;

namespace {

// Holds each call as copied strings, in the order the calls came, so the checks do not depend on
// the buffers the reader passes to the hook.
std::vector<std::pair<std::string, std::string>> hook_calls;
void record_hook(char *keyword, char *value) { hook_calls.emplace_back(keyword, value); }

// Every test starts with an empty hook list, filled word tables and no personality chosen. The
// hook itself is not installed here; a test that wants it sets od_config_function.
class Config : public StartupTest {
  protected:
    void SetUp() override {
        StartupTest::SetUp();
        hook_calls.clear();
        fill_tables();
        // Both values differ from the 115200 and 2 that the keyword test expects, so a match there
        // can only come from the LockedBPS and SerialPort lines.
        portico::run.serial._forced_bps = 1;
        portico::run.serial._forced_port = 0xFF;
        portico::_desired_personality[0] = '\0';
    }
    // What start-up's first stage does before calling the reader.
    static void fill_tables() {
        // The reader looks words up in these od_control tables, so they must be filled before
        // feed. A size of 33 keeps 32 characters and the closing null. config_reset leaves the
        // tables usable, but a test that calls reset_state fills them again.
        for (int i = 0; i < 47; ++i) snprintf(od_control.od_cfg_text[i], 33, "%s", portico::_config_text[i]);
        for (int i = 0; i < 25; ++i)
            snprintf(od_control.od_cfg_lines[i], 33, "%s", portico::_config_lines[i]);
        for (int i = 0; i < 12; ++i)
            snprintf(od_control.od_colour_names[i], 33, "%s", portico::_config_colours[i]);
    }
    // Runs the text through the reader as if it were the whole of door.cfg. The weekday matters
    // only to the paging-hours keywords: 1 matches the Monday line and 5 the Friday line. Feeding
    // again without config_reset adds to the settings already read.
    static void feed(const std::string &text, int weekday = 1) {
        cfg::read_bytes((const uint8_t *)text.data(), text.size(), weekday, true);
    }
};

TEST_F(Config, KeywordTableSetsItsFields) {
    feed(dos({
        "Node 7",
        "MaximumDoorTime 30",
        "DisableLogging",
        "SwappingDisable",
        "SwappingNoEMS",
        "SwappingDir D:\\SWAP\\",
        "LockedBPS 115200",
        "SerialPort 2",
        "Personality Wildcat",
        "NoFossil",
        "PortIRQ 5",
        "ReceiveBuffer 2048",
        "TransmitBuffer 4096",
        "LocalMode",
        "NoFIFO",
        "FIFOTriggerSize 14",
        "PageDuration 20",
        "SysopName Grace Hopper",
        "ChatUserColour bright white on blue",
    }));
    EXPECT_EQ(portico::run.config._node_number, 7);
    EXPECT_EQ(od_control.od_maxtime, 30);
    EXPECT_EQ(od_control.od_logfile_disable, 1);
    EXPECT_EQ(od_control.od_swapping_disable, 1);
    EXPECT_EQ(od_control.od_swapping_noems, 1);
    EXPECT_STREQ(od_control.od_swapping_path, "/SWAP/");
    EXPECT_EQ(portico::run.serial._forced_bps, 115200u);
    // Stored as written, counted from 1. The custom drop file's ComPort word differs: there COM2
    // gives port 1.
    EXPECT_EQ(portico::run.serial._forced_port, 2);
    EXPECT_STREQ(portico::_desired_personality, "Wildcat");
    EXPECT_EQ(od_control.od_no_fossil, 1);
    EXPECT_EQ(od_control.od_com_irq, 5);
    EXPECT_EQ(od_control.od_com_rx_buf, 2048);
    EXPECT_EQ(od_control.od_com_tx_buf, 4096);
    EXPECT_EQ(od_control.od_force_local, 1);
    EXPECT_EQ(od_control.od_com_no_fifo, 1);
    EXPECT_EQ(od_control.od_com_fifo_trigger, 14);
    EXPECT_STREQ(portico::run.config.forced_sysop_name, "Grace Hopper");
    EXPECT_EQ(portico::run.config.sysop_name_set, 1);
    // The foreground is in the low four bits and the background above them: bright white 15 plus
    // blue 1 * 16 is 0x1F.
    EXPECT_EQ(od_control.od_chat_colour2, 0x1F);
    EXPECT_TRUE(hook_calls.empty());

    // Applied only after start-up's defaults.
    od_control.od_page_len = 15;
    // The reader only keeps the page length and the sysop's name. The 15 set above stands for a
    // default made after reading; had the reader written 20 straight into the field, that 15 would
    // have replaced it.
    cfg::apply_kept();
    EXPECT_EQ(od_control.od_page_len, 20);
    EXPECT_STREQ(od_control.sysop_name, "Grace Hopper");
}

TEST_F(Config, EveryColourKeywordReachesItsField) {
    struct Case {
        const char *keyword;
        uint8_t *field;
    };
    // Pairs each colour keyword with the one field it must set. A new colour keyword needs a row
    // here as well as its entry in the keyword table.
    const Case cases[] = {
        {"ChatUserColour", &od_control.od_chat_colour2},
        {"ChatSysopColour", &od_control.od_chat_colour1},
        {"FileListTitleColour", &od_control.od_list_title_col},
        {"FileListNameColour", &od_control.od_list_name_col},
        {"FileListSizeColour", &od_control.od_list_size_col},
        {"FileListDescriptionColour", &od_control.od_list_comment_col},
        {"FileListOfflineColour", &od_control.od_list_offline_col},
        {"PagePromptColour", &od_control.od_continue_col},
        {"PopupMenuTitleColour", &od_control.od_menu_title_col},
        {"PopupMenuBorderColour", &od_control.od_menu_border_col},
        {"PopupMenuTextColour", &od_control.od_menu_text_col},
        {"PopupMenuKeyColour", &od_control.od_menu_key_col},
        {"PopupMenuHighlightColour", &od_control.od_menu_highlight_col},
        {"PopupMenuHighKeyColour", &od_control.od_menu_highkey_col},
    };
    // The field is cleared first, so a keyword that wrote to some other field would leave 0 here
    // and fail. Red is 4 and green 2, which gives 4 + 2 * 16 = 0x24.
    for (const Case &c : cases) {
        *c.field = 0;
        feed(std::string(c.keyword) + " red on green\r\n");
        EXPECT_EQ(*c.field, 0x24) << c.keyword;
    }
}

TEST_F(Config, LineSplittingCommentsCaseAndBlanks) {
    od_control.od_config_function = record_hook;
    // The lines mix tabs and spaces before, between and after the words, a keyword in lower case,
    // a comment after a value, a line that is only a comment, and blank lines.
    feed(dos({
        "SystemName My Own BBS ;the name",
        "\t  logfilename  \tC:\\Logs\\Urna.LOG   ",
        "; a comment line",
        "   ",
        "",
        "BBSDir C:\\BBS\\NODE1\\",
        "SystemName Later Name",
    }));
    EXPECT_STREQ(portico::run.config.forced_system_name, "Later Name");  // the later line wins
    // Blanks after the value are cut and its letter case is kept, because file names here are
    // case-sensitive.
    EXPECT_STREQ(od_control.od_logfile_name, "/Logs/Urna.LOG");
    EXPECT_STREQ(od_control.info_path, "/BBS/NODE1/");
    // The hook is installed in this test, so an empty list shows that comment lines and blank
    // lines are dropped before the unknown-keyword step.
    EXPECT_TRUE(hook_calls.empty());

    // Above, the later SystemName line replaced the one with a comment, so its result could not be
    // seen. Read alone, it shows that the semicolon, the text after it and the blank before it are
    // all cut.
    portico::config_reset();
    feed("SystemName My BBS ;comment\r\n");
    EXPECT_STREQ(portico::run.config.forced_system_name, "My BBS");
}

TEST_F(Config, UnknownKeywordsGoToTheHookOnceInUpperCase) {
    od_control.od_config_function = record_hook;
    feed(dos({"ViewUnanswered Yes", "allowadd  No way ", "Node 3", "Flag"}));
    // Four lines give three calls, since Node is in the keyword table and never reaches the hook.
    ASSERT_EQ(hook_calls.size(), 3u);
    EXPECT_EQ(hook_calls[0], (std::pair<std::string, std::string>{"VIEWUNANSWERED", "Yes"}));
    // Only the keyword is put in upper case. The value keeps its case and its inner blank but
    // loses the blanks at both ends.
    EXPECT_EQ(hook_calls[1], (std::pair<std::string, std::string>{"ALLOWADD", "No way"}));
    // A keyword without a value gives the hook an empty string, not a null pointer, so a hook may
    // read the value without a test.
    EXPECT_EQ(hook_calls[2], (std::pair<std::string, std::string>{"FLAG", ""}));
    // Without a hook such lines are simply ignored.
    od_control.od_config_function = nullptr;
    feed("Whatever 1\r\n");
    EXPECT_EQ(hook_calls.size(), 3u);
}

TEST_F(Config, LongLinesAreSplitAndKeywordsCutTo32) {
    od_control.od_config_function = record_hook;
    // 256 characters, then the continuation of the same line is a line of its own.
    feed(std::string("SystemName ") + std::string(245, 'x') + "Node 9\r\n");
    // "SystemName " is 11 characters, and 245 more make 256, so "Node 9" begins exactly at the cut
    // and is read as a line of its own.
    EXPECT_EQ(portico::run.config._node_number, 9);
    // The name field keeps 39 of the 245 characters; the rest are dropped without spilling over.
    EXPECT_EQ(strlen(portico::run.config.forced_system_name), 39u);
    feed(std::string(40, 'K') + " v\r\n");
    ASSERT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(hook_calls[0].first, std::string(32, 'K'));
}

// A drop-file path is taken whole however long the line (in DOS form too);
// every other line is still read 256 characters at a time.
TEST_F(Config, BbsDirLinesOfAnyLengthAreTakenWhole) {
    const std::string deep = "\\BBS\\" + std::string(400, 'n') + "\\NODE1\\";
    const std::string native = "/BBS/" + std::string(400, 'n') + "/NODE1/";
    feed(dos({"  bbsdir\tC:" + deep + "  ", "SystemName " + std::string(245, 'x') + "Node 9"}));
    EXPECT_EQ(std::string(od_control.od_info_path_full), native);
    // The path is 5 + 400 + 7 = 412 characters. The older field info_path gets only the first 59,
    // while od_info_path_full and drop_path() hold all of it, so code that opens files must use
    // the full one.
    EXPECT_EQ(std::string(od_control.info_path), native.substr(0, 59));
    EXPECT_STREQ(portico::drop_path(), native.c_str());
    EXPECT_EQ(portico::run.config._node_number, 9);  // the long SystemName line was still split
}

// Settings the BBS gave on the command line stand against door.cfg; the
// custom drop file's node, a drop-file value, still counts.
TEST_F(Config, CommandLineSettingsAreNotOverridden) {
    portico::set_drop_path("/from/command/line");
    // Each bit blocks one door.cfg keyword: the first BBSDir, the second Node. The ignored Node
    // line leaves the number at -1.
    od_control.od_given = OD_GIVEN_INFO_PATH | OD_GIVEN_NODE;
    feed(dos({"BBSDir /from/door.cfg", "Node 7"}));
    EXPECT_STREQ(portico::drop_path(), "/from/command/line");
    EXPECT_STREQ(od_control.info_path, "/from/command/line");
    EXPECT_EQ(portico::run.config._node_number, -1);
    // The same two lines now take effect, which shows that the bits held them back and not the
    // path that was already set.
    od_control.od_given = 0;
    feed(dos({"BBSDir /from/door.cfg", "Node 7"}));
    EXPECT_STREQ(portico::drop_path(), "/from/door.cfg");
    EXPECT_EQ(portico::run.config._node_number, 7);
}

TEST_F(Config, PagingHoursCountOnlyOnTheirDay) {
    const std::string text = dos({"MondayPagingHours 9:00 21:30", "FridayPagingHours 8.15 12,45"});
    struct Case {
        int weekday;
        bool set;
        int16_t start, end;
    };
    // Times are minutes after midnight: 9:00 is 540 and 21:30 is 1290; 8.15 is 495 and 12,45 is
    // 765, so a colon, a point or a comma may part hours and minutes. Days 0 and 2 have no line in
    // the text.
    const Case cases[] = {{1, true, 540, 1290}, {5, true, 495, 765}, {0, false, 0, 0}, {2, false, 0, 0}};
    for (const Case &c : cases) {
        // Without the reset, hours kept from an earlier round could be applied on a day that has
        // none.
        portico::config_reset();
        od_control.od_pagestartmin = od_control.od_pageendmin = 1440;
        feed(text, c.weekday);
        cfg::apply_kept();
        EXPECT_EQ(od_control.od_pagestartmin, c.set ? c.start : 1440) << c.weekday;
        EXPECT_EQ(od_control.od_pageendmin, c.set ? c.end : 1440) << c.weekday;
    }
}

TEST_F(Config, InactivityTimeoutZeroAndNegativeLeaveTheDefault) {
    struct Case {
        const char *value;
        int16_t result;
    };
    // 40000 does not fit a signed 16-bit field and wraps to 40000 - 65536 = -25536. "x" has no
    // digits and reads as 0. Only a value above 0 replaces the 200 set before reading.
    const Case cases[] = {{"300", 300}, {"0", 200}, {"40000", 200}, {"x", 200}};
    for (const Case &c : cases) {
        portico::config_reset();
        od_control.od_inactivity = 200;
        feed(std::string("InactivityTimeout ") + c.value + "\r\n");
        cfg::apply_kept();
        EXPECT_EQ(od_control.od_inactivity, c.result) << c.value;
    }
}

TEST_F(Config, NumberParsers) {
    struct Case {
        const char *text;
        uint16_t unsigned16, hex;
        uint32_t ulong;
    };
    // Each parser skips ahead to the first decimal digit, even the hex one, so "F8" gives 8 in all
    // three. The 16-bit parser keeps the low bits: 70000 - 65536 = 4464 and 115200 - 65536 =
    // 49664.
    const Case cases[] = {
        {"2F8", 2, 0x2F8, 2},
        {"F8", 8, 8, 8},
        {"COM2", 2, 2, 2},
        {"", 0, 0, 0},
        {"abc", 0, 0, 0},
        {"70000", 4464, 0, 70000},
        {"115200", 49664, 0, 115200},
        {" 3f8h", 3, 0x3F8, 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(portico::get_config_unsigned(c.text), c.unsigned16) << c.text;
        EXPECT_EQ(portico::get_config_ulong(c.text), c.ulong) << c.text;
        // A 0 in the hex column means "not compared" for the two large numbers. It is a real
        // expected result only for the two texts without a digit.
        if (c.hex || !strcmp(c.text, "") || !strcmp(c.text, "abc")) {
            EXPECT_EQ(portico::get_config_hex(c.text), c.hex) << c.text;
        }
    }
    feed("PortAddress 2F8\r\n");
    EXPECT_EQ(od_control.od_com_address, 0x2F8);
    feed("PortAddress F8\r\n");
    EXPECT_EQ(od_control.od_com_address, 8);

    // The first character that is not a blank decides, in either letter case; a text with none is
    // false.
    for (const char *yes : {"Yes", "y", "TRUE", " t", "Good", "g", "1"})
        EXPECT_TRUE(portico::is_true(yes)) << yes;
    for (const char *no : {"No", "false", "0", "", "  ", "x"}) EXPECT_FALSE(portico::is_true(no)) << no;
}

TEST_F(Config, GetNextTimeReadsUpToThreeNumbers) {
    struct Case {
        const char *text;
        int count;
        int16_t a, b, c;
        const char *rest;
    };
    // A blank ends the time and stays in the rest, so a second call can read the closing time of a
    // range. After a third number its separator is consumed too, which leaves "4" from "1:2:3:4".
    // Numbers not given are set to 0.
    const Case cases[] = {
        {"  9:00 21:30", 2, 9, 0, 0, " 21:30"},
        {"1:2:3:4", 3, 1, 2, 3, "4"},
        {"10", 1, 10, 0, 0, ""},
        {"x", 0, 0, 0, 0, "x"},
        {"7.30-8", 2, 7, 30, 0, "-8"},
        {"", 0, 0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        // get_next_time moves the caller's pointer, so it works on a local copy that stays alive
        // until the rest is compared. Its numbers are left in globals that the next call
        // overwrites.
        std::string copy = c.text;
        char *p = copy.data();
        portico::get_next_time(&p);
        EXPECT_EQ(portico::_gt_num_vals, c.count) << c.text;
        EXPECT_EQ(portico::_gt_val[0], c.a) << c.text;
        EXPECT_EQ(portico::_gt_val[1], c.b) << c.text;
        EXPECT_EQ(portico::_gt_val[2], c.c) << c.text;
        EXPECT_STREQ(p, c.rest) << c.text;
    }
}

TEST_F(Config, CustomDropFileLineWords) {
    const std::string custom =
        dos({"COM2", "19200", "fred", "FLINTSTONE", "10:30", "1:30", "2", "y", "no", "n", "40", "false",
             "200", "bedrock", "barney RUBBLE", "The Quarry BBS", "yes", "skipped by an unknown word", "5"});
    cfg::open_custom_bytes((const uint8_t *)custom.data(), custom.size());
    EXPECT_EQ(od_control.od_info_type, OD_INFO_CUSTOM);
    EXPECT_STREQ(od_control.user_name, "Unknown User");
    // Two bits are set so that ScreenClearing, given "false", can be seen to clear 0x02 and leave
    // 0x04 alone.
    od_control.user_attribute = 0x06;
    // Each CustomFileLine takes the next line of the custom file, so the order of the words is the
    // file's layout. An unknown word still uses up its line, which is why Node reads the "5".
    // There are 20 words for 19 lines.
    feed(dos({"CustomFileLine ComPort",      "CustomFileLine ModemBPS",     "CustomFileLine UserFirstName",
              "CustomFileLine UserLastName", "CustomFileLine SecondsLeft",  "CustomFileLine MinutesLeft",
              "CustomFileLine HoursLeft",    "CustomFileLine ANSI",         "CustomFileLine AVATAR",
              "CustomFileLine PagePausing",  "CustomFileLine ScreenLength", "CustomFileLine ScreenClearing",
              "CustomFileLine Security",     "CustomFileLine City",         "CustomFileLine SysopName",
              "CustomFileLine SystemName",   "CustomFileLine rip",          "CustomFileLine NoSuchWord",
              "CustomFileLine Node",         "CustomFileLine UserName"}));
    EXPECT_EQ(od_control.port, 1);
    EXPECT_EQ(od_control.baud, 19200u);
    EXPECT_STREQ(od_control.user_name, "Fred Flintstone");
    // The three time words add up: 10 minutes, then 1:30 as 90, then 2 hours as 120, 220 in all.
    EXPECT_EQ(od_control.user_timelimit, 10 + 90 + 120);  // 10:30 as seconds adds 10 minutes
    EXPECT_EQ(od_control.user_ansi, 1);
    EXPECT_EQ(od_control.user_avatar, 0);
    EXPECT_EQ(od_control.od_page_pausing, 0);
    EXPECT_EQ(od_control.user_screen_length, 40);
    EXPECT_EQ(od_control.user_attribute, 0x04);
    EXPECT_EQ(od_control.user_security, 200);
    EXPECT_STREQ(od_control.user_location, "Bedrock");
    EXPECT_STREQ(od_control.sysop_name, "Barney Rubble");
    // Kept as written, unlike the names of the caller and the sysop and the city, which are
    // capitalised word by word.
    EXPECT_STREQ(od_control.system_name, "The Quarry BBS");
    EXPECT_EQ(od_control.user_rip, 1);
    EXPECT_EQ(portico::run.config._node_number, 5);
    // The custom file had no line left for the last word.
    EXPECT_STREQ(od_control.user_name, "Fred Flintstone");
    cfg::close_custom();
}

TEST_F(Config, CustomTimeLinesTable) {
    struct Case {
        const char *word, *line;
        int16_t minutes;
    };
    // The last number is in the word's own unit and those before it in the next larger ones:
    // "1:10:90" seconds is 60 + 10 + 1 = 71 minutes.
    const Case cases[] = {
        {"SecondsLeft", "600", 10}, {"SecondsLeft", "10:30", 10}, {"SecondsLeft", "1:10:90", 71},
        {"MinutesLeft", "45", 45},  {"MinutesLeft", "1:15", 75},  {"HoursLeft", "3", 180},
        {"ModemBPS", "70000", 0},
    };
    for (const Case &c : cases) {
        std::string custom = dos({c.line});
        // Opening a custom file sets the time limit back to 0. Without that the rounds would add
        // up, and the ModemBPS row could not expect 0 after the 180 before it.
        cfg::open_custom_bytes((const uint8_t *)custom.data(), custom.size());
        feed(std::string("CustomFileLine ") + c.word + "\r\n");
        EXPECT_EQ(od_control.user_timelimit, c.minutes) << c.word << " " << c.line;
        cfg::close_custom();
    }
    // The rate left by the table's last row: the word reads 16 bits, so 70000 becomes 4464.
    EXPECT_EQ(od_control.baud, (uint32_t)(70000 & 0xFFFF));
}

TEST_F(Config, CustomFileNameSearchSecondIgnoredAndNoFile) {
    write_file("first.dat", dos({"ALICE", "Leeds"}));
    write_file("second.dat", dos({"BOB", "York"}));
    feed(dos({"CustomFileName first.dat", "CustomFileLine UserName", "CustomFileName second.dat",
              "CustomFileLine City"}));
    EXPECT_EQ(od_control.od_info_type, OD_INFO_CUSTOM);
    EXPECT_STREQ(od_control.user_name, "Alice");
    // "Leeds" is the second line of first.dat. Had the second CustomFileName been taken, the city
    // would be "Bob" or "York".
    EXPECT_STREQ(od_control.user_location, "Leeds");
    cfg::close_custom();

    // A file that is not found: its lines are ignored.
    reset_state();
    // With empty tables the reader would know neither keyword, and the checks below would pass
    // without testing the missing file.
    fill_tables();
    feed(dos({"CustomFileName missing.dat", "CustomFileLine UserName"}));
    EXPECT_NE(od_control.od_info_type, OD_INFO_CUSTOM);
    // Opening a custom file puts "Unknown User" here, so an empty name shows that none was opened.
    EXPECT_STREQ(od_control.user_name, "");

    // Local mode set earlier in the file: no custom file.
    reset_state();
    fill_tables();
    // first.dat is still there and was read above, so only the LocalMode line before it can keep
    // it from being opened.
    feed(dos({"LocalMode", "CustomFileName first.dat", "CustomFileLine UserName"}));
    EXPECT_STREQ(od_control.user_name, "");
}

TEST_F(Config, DoorDirChangesDirectoryAfterStartUpAndRemembersTheOldOne) {
    std::filesystem::create_directory("door");
    std::string here = std::filesystem::current_path().string();
    feed("DoorDir " + here + "/door\\\r\n");
    EXPECT_EQ(std::filesystem::current_path().string(), here);  // not yet
    ASSERT_NE(portico::_final_dir, nullptr);
    // The directory to return to is recorded while reading, before apply_kept makes the change;
    // afterwards the old one could no longer be asked for.
    EXPECT_STREQ(portico::_final_dir, here.c_str());
    cfg::apply_kept();
    EXPECT_EQ(std::filesystem::current_path().string(), here + "/door");
    // The path is on the heap and the test frees it. The pointer is cleared so that nothing later
    // uses or frees it again.
    free(portico::_final_dir);
    portico::_final_dir = nullptr;
}

}  // namespace
