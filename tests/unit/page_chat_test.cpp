// The sysop page and the chat, seen from the caller's side of a capture
// connection: availability by the paging hours, the reason prompt, the
// ringing, an answer during the ring, the chat's word wrap and editing,
// and the continue prompt.
#include <fstream>
#include <sstream>

#include "kernel_test_support.h"

using namespace kt;

namespace {

class PageChatTest : public RemoteDoorTest {
  protected:
    void SetUp() override {
        RemoteDoorTest::SetUp();
        od_control.od_inactivity = 0;
        strcpy(od_control.od_logfile_name, "URNA!.LOG");
        od_control.od_logfile_disable = 0;
        od_control.user_reasonforchat[0] = '\0';
        od_control.user_wantchat = 0;
        od_control.user_numpages = 0;
    }
    void TearDown() override {
        od_control.od_ker_exec = nullptr;
        if (portico::_log_close) portico::_log_close(0);
        RemoteDoorTest::TearDown();
    }
    static std::string log_bytes() {
        fflush(nullptr);
        std::ifstream in("URNA!.LOG", std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    static bool contains(const std::string &haystack, const std::string &needle) {
        return haystack.find(needle) != std::string::npos;
    }
};

TEST(PageAllowed, ByTheSettingAndThePagingHours) {
    struct {
        int okay, start, end, minute;
        bool allowed;
    } cases[] = {
        {0, 0, 1439, 600, false},    {1, 1440, 1440, 600, true},  {2, 1440, 1440, 600, false},
        {2, 540, 1020, 539, false},  {2, 540, 1020, 540, true},   {2, 540, 1020, 1019, true},
        {2, 540, 1020, 1020, false}, {2, 1320, 120, 1410, true},  {2, 1320, 120, 119, true},
        {2, 1320, 120, 120, false},  {2, 1320, 120, 1319, false}, {2, 600, 600, 600, false},
        {2, 0, 0, 0, false},         {5, 0, 1440, 700, true},
    };
    for (auto &c : cases) {
        EXPECT_EQ(portico::page_allowed(c.okay, c.start, c.end, c.minute), c.allowed)
            << c.okay << " " << c.start << "-" << c.end << " at " << c.minute;
    }
}

TEST_F(PageChatTest, OutsideThePagingHoursTheCallerIsToldAndNothingIsLogged) {
    ASSERT_TRUE(od_log_open());
    od_control.od_okaytopage = 2;
    od_control.od_pagestartmin = 1320;  // 22:00 to 02:00; it is 14:03
    od_control.od_pageendmin = 120;
    caller.type("\r");
    od_page();
    EXPECT_TRUE(contains(caller.sent, od_control.od_no_sysop));
    EXPECT_TRUE(contains(caller.sent, od_control.od_press_key));
    EXPECT_FALSE(contains(caller.sent, "Why would you like to chat?"));
    EXPECT_EQ(od_control.user_wantchat, 0);
    EXPECT_FALSE(contains(log_bytes(), "paging"));
}

TEST_F(PageChatTest, UnansweredPageRingsAndEndsWithNoResponse) {
    ASSERT_TRUE(od_log_open());
    od_control.od_okaytopage = 1;
    od_control.od_page_len = 3;
    tick_step = 5;  // the clock moves on while the page waits
    caller.type("Need help\r\r");
    od_page();
    std::string reason_field = "[" + std::string(77, '-') + "]\n\r ";
    EXPECT_TRUE(contains(caller.sent, reason_field));
    EXPECT_STREQ(od_control.user_reasonforchat, "Need help");
    EXPECT_EQ(od_control.user_wantchat, 1) << "still waiting after the page";
    EXPECT_EQ(od_control.user_numpages, 1);
    size_t paging = caller.sent.find(od_control.od_paging);
    ASSERT_NE(paging, std::string::npos);
    std::string after = caller.sent.substr(paging + strlen(od_control.od_paging));
    EXPECT_EQ(after.substr(0, 6), ".\a.\a.\a");
    EXPECT_TRUE(contains(after, std::string(od_control.od_no_response) + od_control.od_press_key));
    EXPECT_EQ(after.substr(after.size() - 4), "\n\r\n\r");
    std::string log = log_bytes();
    EXPECT_TRUE(contains(log, "  User paging system operator\r\n"));
    EXPECT_TRUE(contains(log, "  Reason for chat: Need help\r\n"));
}

TEST_F(PageChatTest, GraphicsCallersGetABoxLineField) {
    od_control.od_okaytopage = 1;
    od_control.user_ansi = 1;
    caller.type("\r");  // empty reason: the page is cancelled
    od_page();
    EXPECT_TRUE(contains(caller.sent, "[" + std::string(77, '\xC4') + "]"));
    EXPECT_EQ(od_control.user_wantchat, 0);
    EXPECT_EQ(od_control.user_numpages, 0);
    EXPECT_FALSE(contains(caller.sent, od_control.od_paging));
}

// The sysop's side while the page rings: answer, then end the chat.
int answer_phase;
std::string answer_after;  // the sysop answers once the caller has seen this
portico::serial::CaptureConnection *answer_line;
void sysop_answers() {
    if (answer_phase == 0 && answer_line->sent.find(answer_after) != std::string::npos) {
        portico::platform::push_local_key(0x2E00);  // Alt+C
        answer_phase = 1;
    } else if (answer_phase == 1 && od_control.od_chat_active) {
        portico::platform::push_local_key(0x011B);  // Escape
        answer_phase = 2;
    }
}

class AnsweredPageTest : public PageChatTest, public ::testing::WithParamInterface<std::string> {};

// The ring as the caller sees it after the paging text: n dots and bells.
std::string rings(int n) {
    std::string text = "for chat";
    for (int i = 0; i < n; ++i) text += ".\a";
    return text;
}

// Answered as the paging text shows, during the ring, or in its last second.
INSTANTIATE_TEST_SUITE_P(Moments, AnsweredPageTest, ::testing::Values(rings(0), rings(2), rings(15)));

TEST_P(AnsweredPageTest, ChatsAndEndsWithoutNoResponse) {
    ASSERT_TRUE(od_log_open());
    od_control.od_okaytopage = 1;
    od_control.od_page_len = 15;
    tick_step = 1;
    answer_phase = 0;
    answer_after = GetParam();
    answer_line = &caller;
    od_control.od_ker_exec = sysop_answers;
    caller.type("hello sysop\r");
    od_page();
    EXPECT_EQ(answer_phase, 2);
    EXPECT_EQ(portico::run.chat.chatted, 1);
    EXPECT_EQ(od_control.user_wantchat, 0);
    EXPECT_TRUE(contains(caller.sent, od_control.od_before_chat));
    EXPECT_TRUE(contains(caller.sent, od_control.od_after_chat));
    EXPECT_FALSE(contains(caller.sent, "No response"));
    std::string log = log_bytes();
    size_t start = log.find("Entering sysop chat mode"), end = log.find("Terminating sysop chat mode");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(start, end);
}

// Ends the chat once the caller's bytes have all been read.
portico::serial::CaptureConnection *chat_line;
void end_chat_when_read() {
    if (chat_line->incoming.empty() && portico::keys_waiting() == 0 &&
        !portico::platform::local_key_waiting()) {
        od_control.od_chat_active = 0;
    }
}

TEST_F(PageChatTest, WordAtTheEndOfTheLineMovesToTheNextLine) {
    chat_line = &caller;
    od_control.od_ker_exec = end_chat_when_read;
    std::string line = std::string(69, 'a') + " ";  // 70 characters, the last a space
    std::string long_word(70, 'x');
    caller.type(line + "hello!" + long_word + "\r\b");
    od_chat();
    size_t begin = caller.sent.find(line);
    ASSERT_NE(begin, std::string::npos);
    std::string chat = caller.sent.substr(begin);
    std::string expected = line + "hello!" + std::string(6, '\b') + std::string(6, ' ') + "\n\r" + "hello!" +
                           // column 6: the 70th x is the 76th character; a
                           // word of 70 is not moved, the line just breaks
                           long_word + "\n\r" + "\n\r" + "\b \b";
    EXPECT_EQ(chat.substr(0, expected.size()), expected);
    EXPECT_EQ(od_control.od_chat_active, 0);
}

// The chat's text with the colour changes taken out.
std::string without_colours(const std::string &text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i = text.find('m', i);
            if (i == std::string::npos) break;
        } else if (text[i] == '\x16' && i + 2 < text.size() && text[i + 1] == '\x01') {
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

TEST_F(PageChatTest, CursorAndFunctionKeysAreNotShownAndDelErases) {
    chat_line = &caller;
    od_control.od_ker_exec = end_chat_when_read;
    portico::platform::push_local_key(0x3C00);  // F2, bound to nothing: scan code '<'
    portico::platform::push_local_key(0x5300);  // Delete: scan code 'S'
    caller.type(
        "ab\x1b[A\x1bOP\x1b[3~\x7F"
        "c\x1b[D\x1b[C\r");
    od_chat();
    size_t begin = caller.sent.find(od_control.od_before_chat);
    ASSERT_NE(begin, std::string::npos);
    std::string chat = caller.sent.substr(begin + strlen(od_control.od_before_chat));
    size_t end = chat.find(od_control.od_after_chat);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(without_colours(chat.substr(0, end)), "ab\b \bc\n\r");
}

// The caller types "a", then the sysop types "b", then the chat ends.
int colour_phase;
void caller_then_sysop() {
    bool idle = chat_line->incoming.empty() && portico::keys_waiting() == 0;
    if (colour_phase == 0) {
        chat_line->type("a");
        colour_phase = 1;
    } else if (colour_phase == 1 && idle) {
        portico::platform::push_local_key(0x3062);  // 'b'
        colour_phase = 2;
    } else if (colour_phase == 2 && idle && !portico::platform::local_key_waiting()) {
        od_control.od_chat_active = 0;
    }
}

TEST_F(PageChatTest, EachSideTypesInItsOwnColour) {
    chat_line = &caller;
    colour_phase = 0;
    od_control.user_ansi = 1;  // colours need a caller who can show them
    od_control.od_ker_exec = caller_then_sysop;
    od_chat();
    int found_row = 0, found_col = 0;
    for (int y = 1; y <= 23 && !found_row; ++y) {
        size_t at = row_text(y).find("ab");
        if (at != std::string::npos) found_row = y, found_col = static_cast<int>(at) + 1;
    }
    ASSERT_NE(found_row, 0) << "both characters shown side by side";
    EXPECT_EQ(portico::screen::cell_at(found_col, found_row).attr, 0x0F) << "the caller's colour";
    EXPECT_EQ(portico::screen::cell_at(found_col + 1, found_row).attr, 0x0C) << "the sysop's colour";
}

void end_chat_in_hook() { od_control.od_chat_active = 0; }

TEST_F(PageChatTest, BeforeChatHookThatEndsTheChatLeavesNoTrace) {
    ASSERT_TRUE(od_log_open());
    od_control.od_cbefore_chat = end_chat_in_hook;
    od_chat();
    od_control.od_cbefore_chat = nullptr;
    EXPECT_FALSE(contains(caller.sent, od_control.od_before_chat));
    EXPECT_FALSE(contains(log_bytes(), "chat mode"));
    EXPECT_EQ(portico::run.reentry._doing_cs_hook, 0);
}

int chat_passes;
void end_after_twenty_passes() {
    if (++chat_passes >= 20) od_control.od_chat_active = 0;
}

TEST_F(PageChatTest, ChatKeepsTheCallersMinutesFromRunning) {
    fake_now = START + 600;  // ten minutes later, in the chat
    od_control.od_ker_exec = end_after_twenty_passes;
    od_chat();
    EXPECT_EQ(portico::run.kernel.next_minute, START + 660);
}

TEST_F(PageChatTest, ContinuePromptAnswers) {
    struct {
        const char *keys;
        int result;
        char pausing_after;
        std::vector<uint16_t> local_first;  // sysop's keys pressed before the caller's
    } cases[] = {
        {"y", 0, 1, {}},
        {"Y", 0, 1, {}},
        {"\r", 0, 1, {}},
        {"=", 0, 0, {}},
        {"n", 1, 1, {}},
        {"S", 1, 1, {}},
        {"\x03", 1, 1, {}},
        {"\x0B", 1, 1, {}},
        {"\x18", 1, 1, {}},
        {"qzN", 1, 1, {}},
        // The caller's F4 ("ESC O S"), Shift+F4 and End are no answers.
        {"\x1bOS\x1b[1;2S\x1b[F=", 0, 0, {}},
        // Nor are the local Delete (scan code 'S'), Alt+2 ('y') and Alt+F7 ('n').
        {"n", 1, 1, {0x5300, 0x7900, 0x6E00}},
    };
    for (auto &c : cases) {
        caller.sent.clear();
        for (uint16_t code : c.local_first) portico::platform::push_local_key(code);
        caller.type(c.keys);
        char pausing = 1;
        EXPECT_EQ(portico::_pageprompt(&pausing), c.result) << c.keys;
        EXPECT_EQ(pausing, c.pausing_after) << c.keys;
        std::string erase;
        for (size_t i = 0; i < strlen(od_control.od_continue); ++i) erase += "\b \b";
        EXPECT_TRUE(contains(caller.sent, std::string(od_control.od_continue))) << c.keys;
        EXPECT_EQ(caller.sent.substr(caller.sent.size() - erase.size()), erase) << c.keys;
    }
    char off = 0;
    EXPECT_EQ(portico::_pageprompt(&off), 0);
}

}  // namespace
