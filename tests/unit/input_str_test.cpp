// Line input: what od_input_str stores and echoes for a sequence of keys,
// with its length limit, character range and backspace editing.
#include <string>
#include <vector>

#include "terminal_fixture.h"

using namespace urna_test;

namespace {

class InputStrTest : public DoorFixture {};

struct InputCase {
    const char *name;
    std::string keys;  // must end with Enter, or the call would wait
    int max_length;
    unsigned char min_char;
    unsigned char max_char;
    std::string stored;
    std::string echoed;
};

TEST_F(InputStrTest, KeysAreStoredAndEchoedPerTheRules) {
    const std::vector<InputCase> cases = {
        {"enter only", "\r", 70, 32, 255, "", "\n\r"},
        {"limit of two", "123\r", 2, 32, 255, "12", "12\n\r"},
        {"backspace edits", "ab\bc\r", 30, 32, 255, "ac", "ab\b \bc\n\r"},
        {"backspace past the start", "a\b\b\bz\r", 30, 32, 255, "z", "a\b \bz\n\r"},
        {"backspace on empty line ignored", "\bx\r", 30, 32, 255, "x", "x\n\r"},
        {"backspace stored when in range", "\bx\r", 30, 1, 255, "\bx", "\bx\n\r"},
        {"line feed neither ends nor is stored", "a\nb\r", 30, 32, 255, "ab", "ab\n\r"},
        {"high characters accepted", "\x80\xE9\xFF\r", 30, 32, 255, "\x80\xE9\xFF", "\x80\xE9\xFF\n\r"},
        {"extended key: 0 dropped, scan code kept", std::string("\0\x48\r", 3), 30, 32, 255, "H", "H\n\r"},
        {"delete is a character", "\x7F\r", 30, 32, 255, "\x7F", "\x7F\n\r"},
        {"range of digits", "a1b2c\r", 5, '0', '9', "12", "12\n\r"},
        {"limit then backspace makes room", "abc\bd\r", 2, 32, 255, "ad", "ab\b \bd\n\r"},
        {"zero length accepts nothing", "abc\r", 0, 32, 255, "", "\n\r"},
    };
    for (const InputCase &c : cases) {
        SCOPED_TRACE(c.name);
        feed_keys(c.keys);
        caller_.sent.clear();
        char buffer[128];
        memset(buffer, 'Z', sizeof buffer);
        od_input_str(buffer, c.max_length, c.min_char, c.max_char);
        EXPECT_EQ(std::string(buffer), c.stored);
        EXPECT_EQ(caller_.sent, c.echoed);
        EXPECT_EQ(portico::keys_waiting(), 0);
    }
}

TEST_F(InputStrTest, EnterEndsTheLineAndLaterKeysWait) {
    feed_keys("ok\rnext");
    char buffer[8];
    od_input_str(buffer, 7, 32, 255);
    EXPECT_STREQ(buffer, "ok");
    EXPECT_EQ(portico::keys_waiting(), 4);
}

TEST_F(InputStrTest, NullBufferIsAParameterError) {
    feed_keys("a\r");
    od_input_str(nullptr, 10, 32, 255);
    EXPECT_EQ(od_control.od_error, ERR_PARAMETER);
    EXPECT_EQ(portico::keys_waiting(), 2);  // nothing was read
    EXPECT_EQ(caller_.sent, "");
}

TEST_F(InputStrTest, EchoReachesTheLocalScreen) {
    if (!local_screen_is_real()) GTEST_SKIP() << "local screen not built in";
    od_clr_scr();
    feed_keys("vote\b\bx\r");
    char buffer[16];
    od_input_str(buffer, 15, 32, 255);
    EXPECT_STREQ(buffer, "vox");
    EXPECT_EQ(local_text(1, 1, 5), "vox  ");
    portico::TextInfo info;
    portico::phys_gettextinfo(&info);
    EXPECT_EQ(info.curx, 1);
    EXPECT_EQ(info.cury, 2);
}

}  // namespace
