// Screen files and prompts seen from the caller's side of a capture
// connection and on the local screen: the form chosen by the terminal, the
// SAUCE record left out, ANSI and AVATAR drawn locally, the pause at a full
// screen; the yes/no question and the key pause; the timed key wait; the
// formatted log line.
#include "terminal/screen_file.h"

#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include "kernel_test_support.h"
#include "platform/clock.h"

using namespace kt;

namespace {

class ScreenFileTest : public RemoteDoorTest {
  protected:
    void SetUp() override {
        RemoteDoorTest::SetUp();
        od_control.od_inactivity = 0;
        od_control.od_page_pausing = 1;
        od_control.user_screen_length = 24;
        od_control.user_rip = 0;
        od_control.od_menu_highlight_col = 0x07;
        od_control.od_menu_highkey_col = 0x0F;
        od_control.od_error = 0;
    }
    static void write(const char *name, const std::string &bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    static bool contains(const std::string &haystack, const std::string &needle) {
        return haystack.find(needle) != std::string::npos;
    }
};

// A SAUCE record of 128 bytes announcing `comments` comment lines.
std::string sauce(int comments) {
    std::string record = "SAUCE00" + std::string(97, ' ');
    record += static_cast<char>(comments);
    record += std::string(23, '\0');
    return record;
}

TEST(ScreenFile, SauceAndItsCommentsAndTheEndOfFileAreLeftOut) {
    std::string comment_block = "COMNT" + std::string(64, 'c') + std::string(64, 'd');
    struct {
        std::string file;
        size_t shown;
    } cases[] = {
        {"Hello\r\n", 7},
        {"Hello\r\n\x1a", 7},
        {"Hello\r\n\x1a" + sauce(0), 7},
        {"Hello\r\n" + sauce(0), 7},
        {"Hello\r\n\x1a" + comment_block + sauce(2), 7},
        // A comment count that does not match a block: only the record goes.
        {"Hello\r\n" + std::string("XXXXX") + sauce(1), 12},
        // An AVATAR attribute 0x1A inside the screen stays.
        {std::string("\x16\x01\x1a"
                     "AB",
                     5),
         5},
        // Too short to hold a record.
        {"SAUCE00", 7},
    };
    for (auto &c : cases) {
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(c.file.data());
        EXPECT_EQ(portico::terminal::screen_length_without_sauce(bytes, c.file.size()), c.shown) << c.file;
    }
}

TEST(ScreenFile, FormsAreTriedBestFirstForTheTerminal) {
    using V = std::vector<std::string>;
    EXPECT_EQ(portico::terminal::screen_extensions(false, false, false), (V{".asc"}));
    EXPECT_EQ(portico::terminal::screen_extensions(false, false, true), (V{".ans", ".asc"}));
    EXPECT_EQ(portico::terminal::screen_extensions(false, true, true), (V{".avt", ".ans", ".asc"}));
    EXPECT_EQ(portico::terminal::screen_extensions(true, false, true), (V{".rip", ".ans", ".asc"}));
}

TEST_F(ScreenFileTest, TheCallersTerminalChoosesTheForm) {
    write("welcome.ans", "\x1b[1;33mANSI\r\n" + sauce(0));
    write("WELCOME.ASC", "plain\r\n");
    write("welcome.avt",
          "\x16\x01\x1e"
          "AVT\r\n");
    struct {
        char ansi, avatar;
        std::string sent;
    } cases[] = {
        {0, 0, "plain\r\n"},
        {1, 0, "\x1b[1;33mANSI\r\n"},
        {1, 1,
         "\x16\x01\x1e"
         "AVT\r\n"},
    };
    for (auto &c : cases) {
        od_control.user_ansi = c.ansi;
        od_control.user_avatar = c.avatar;
        caller.sent.clear();
        EXPECT_TRUE(od_show_file("welcome", FALSE));
        EXPECT_EQ(caller.sent, c.sent);
    }
    // A name with its extension is shown as it is, whatever the terminal.
    od_control.user_ansi = 0;
    caller.sent.clear();
    EXPECT_TRUE(od_show_file("welcome.ans", FALSE));
    EXPECT_EQ(caller.sent, "\x1b[1;33mANSI\r\n");
    EXPECT_EQ(od_control.od_error, 0);
}

TEST_F(ScreenFileTest, AMissingFileIsReportedAndSendsNothing) {
    ASSERT_EQ(mkdir("dir.ans", 0755), 0);
    for (const char *name : {"nothing", "nothing.ans", "dir.ans", ""}) {
        od_control.od_error = 0;
        caller.sent.clear();
        EXPECT_FALSE(od_show_file(name, FALSE)) << name;
        EXPECT_NE(od_control.od_error, 0) << name;
        EXPECT_EQ(caller.sent, "") << name;
    }
}

TEST_F(ScreenFileTest, AnsiArtIsDrawnOnTheLocalScreenAndTheColourIsSentAgainAfter) {
    od_control.user_ansi = 1;
    od_set_attrib(0x07);
    write("art.ans", "\x1b[2J\x1b[1;33mHi\x1b[5;10H\x1b[44mX\x1b[0m\x1b[3;1H\x1b[31mred\x1b[1A\x1b[2Cup");
    ASSERT_TRUE(od_show_file("art", FALSE));
    EXPECT_EQ(row_text(1).substr(0, 2), "Hi");
    EXPECT_EQ(row_attrs(1)[0], 0x0E);
    EXPECT_EQ(row_text(5)[9], 'X');
    EXPECT_EQ(row_attrs(5)[9], 0x1E);  // ANSI 44 is blue, the PC's 1
    EXPECT_EQ(row_text(3).substr(0, 3), "red");
    EXPECT_EQ(row_attrs(3)[0], 0x04);
    EXPECT_EQ(row_text(2).substr(5, 2), "up");
    // The caller's colour is unknown after the art: the next one goes in full.
    caller.sent.clear();
    od_set_attrib(0x07);
    EXPECT_EQ(caller.sent, "\x1b[0;37;40m");
}

TEST_F(ScreenFileTest, AvatarArtIsDrawnOnTheLocalScreen) {
    od_control.user_ansi = 1;
    od_control.user_avatar = 1;
    write("art.avt", std::string("\x0c\x16\x01\x1f"
                                 "A\x19-\x05\x16\x08\x04\x03"
                                 "B\x16\x01\x1a"
                                 "C",
                                 18));
    ASSERT_TRUE(od_show_file("art", FALSE));
    EXPECT_EQ(row_text(1).substr(0, 6), "A-----");
    EXPECT_EQ(row_attrs(1)[0], 0x1F);
    EXPECT_EQ(row_text(4).substr(2, 2), "BC");
    EXPECT_EQ(row_attrs(4)[3], 0x1A);
}

TEST_F(ScreenFileTest, AFullScreenPausesAndTheCallerMayStop) {
    std::string text;
    for (int i = 1; i <= 60; ++i) text += "line " + std::to_string(i) + "\r\n";
    write("long.asc", text);
    caller.type("yn");
    ASSERT_TRUE(od_show_file("long", TRUE));
    // Two screens of 23 lines, the prompt after each, and nothing after "n".
    EXPECT_TRUE(contains(caller.sent, "line 23\r\nContinue? [Y/n/=]"));
    EXPECT_TRUE(contains(caller.sent, "line 46\r\nContinue? [Y/n/=]"));
    EXPECT_FALSE(contains(caller.sent, "line 47"));
    // Without pausing, or for a caller who does not pause, all of it.
    for (int pausing : {0, 1}) {
        od_control.od_page_pausing = static_cast<char>(pausing);
        caller.sent.clear();
        ASSERT_TRUE(od_show_file("long", !pausing));
        EXPECT_EQ(caller.sent, text);
    }
}

TEST_F(ScreenFileTest, YesNoQuestionTakesTheLettersAndEnterForTheDefault) {
    od_control.user_ansi = 1;
    struct {
        const char *keys;
        int default_yes;
        int answer;
        const char *choices;
    } cases[] = {
        {"xY", FALSE, TRUE, "[y/N]"}, {"\r", FALSE, FALSE, "[y/N]"},     {"\r", TRUE, TRUE, "[Y/n]"},
        {"n", TRUE, FALSE, "[Y/n]"},  {"\x1b[Ay", FALSE, TRUE, "[y/N]"},
    };
    for (auto &c : cases) {
        caller.sent.clear();
        caller.type(c.keys);
        EXPECT_EQ(od_ask_yes_no("Play again?", c.default_yes), c.answer) << c.keys;
        std::string plain;  // what the caller read, colours left out
        for (size_t i = 0; i < caller.sent.size(); ++i) {
            if (caller.sent[i] == '\x1b') {
                while (i < caller.sent.size() && caller.sent[i] != 'm') ++i;
                continue;
            }
            plain += caller.sent[i];
        }
        EXPECT_EQ(plain, std::string("Play again? ") + c.choices + " " + (c.answer ? "Yes" : "No") + "\n\r")
            << c.keys;
    }
    // The question in the prompt colour, the choices in the key colour.
    od_control.od_continue_col = 0x0E;
    od_control.od_menu_highkey_col = 0x0B;
    caller.sent.clear();
    caller.type("y");
    od_ask_yes_no("Q", FALSE);
    EXPECT_TRUE(contains(caller.sent, "\x1b[1;33mQ"));
    EXPECT_TRUE(contains(caller.sent, "\x1b[1;36my"));
}

TEST_F(ScreenFileTest, PauseWaitsForAKeyAndErasesItsText) {
    caller.type("\x1b[Bq");  // a cursor key, then a letter: the cursor key ends the pause
    od_pause();
    std::string erase;
    for (size_t i = 0; i < strlen(od_control.od_press_key); ++i) erase += "\b \b";
    EXPECT_EQ(caller.sent, std::string(od_control.od_press_key) + erase);
    EXPECT_EQ(od_get_key(FALSE), 'q');
}

// Processor time used by this process so far, in milliseconds.
int64_t cpu_ms() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

TEST_F(ScreenFileTest, TimedKeyWaitSleepsUntilTheTimeAndServesTheKernel) {
    int passes = 0;
    static int *counter;
    counter = &passes;
    od_control.od_ker_exec = [] { ++*counter; };
    int64_t start = portico::platform::monotonic_ms();
    int64_t cpu_start = cpu_ms();
    EXPECT_EQ(od_get_key_timed(400), OD_NO_KEY);
    int64_t waited = portico::platform::monotonic_ms() - start;
    EXPECT_GE(waited, 400);
    EXPECT_LT(cpu_ms() - cpu_start, 150);  // asleep, not spinning
    EXPECT_GE(passes, 4);                  // the kernel ran while it waited
    // A key waiting is taken at once; 0 only looks.
    caller.type("k");
    EXPECT_EQ(od_get_key_timed(10000), 'k');
    EXPECT_EQ(od_get_key_timed(0), OD_NO_KEY);
    od_control.od_ker_exec = nullptr;
}

TEST_F(ScreenFileTest, FormattedLogLineIsWrittenWhole) {
    strcpy(od_control.od_logfile_name, "DOOR.LOG");
    od_control.od_logfile_disable = 0;
    std::string word(400, 'w');
    EXPECT_TRUE(od_log_printf("%s scored %d of %d (%s)", "Jane", 7, 10, word.c_str()));
    portico::_log_close(0);
    std::ifstream in("DOOR.LOG", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_TRUE(contains(all.str(), "> 14:03:09  Jane scored 7 of 10 (" + word + ")\r\n"));
}

}  // namespace
