// Line input: what od_input_str stores and echoes for a sequence of keys,
// with its length limit, character range and backspace editing, and what
// a caller's client really sends for the editing and cursor keys.
#include <string>
#include <vector>

#include "platform/console.h"
#include "terminal_fixture.h"

using namespace urna_test;

namespace {

class InputStrTest : public DoorFixture {};

struct InputCase {
    const char *name;
    std::string keys;  // must end with Enter, or the call would wait
    // Counts stored characters only, so the buffer needs one byte more for the ending NUL. With 2,
    // "123" keeps "12" and the 3 is neither stored nor echoed.
    int max_length;
    // Both bounds are inclusive: '0' to '9' keeps "12" from "a1b2c". The lower bound also decides
    // what a backspace on an empty line does: from 32 it is dropped, from 1 it is stored as
    // character 8. DEL is dropped there either way.
    unsigned char min_char;
    unsigned char max_char;
    std::string stored;
    // An erased character is echoed as backspace, blank, backspace, and Enter as "\n\r", so
    // "ab\bc\r" gives "ab\b \bc\n\r".
    std::string echoed;
};

TEST_F(InputStrTest, KeysAreStoredAndEchoedPerTheRules) {
    // Keys holding a zero byte carry an explicit length, since a plain literal would end at that
    // byte and lose its Enter. Literals are split where the next letter is a hex digit, which
    // "\x7F" would otherwise take in. An extended key is a zero and a code: were only the zero
    // skipped, \x48 would be stored as 'H'.
    const std::vector<InputCase> cases = {
        {"enter only", "\r", 70, 32, 255, "", "\n\r"},
        {"limit of two", "123\r", 2, 32, 255, "12", "12\n\r"},
        {"backspace edits", "ab\bc\r", 30, 32, 255, "ac", "ab\b \bc\n\r"},
        {"backspace past the start", "a\b\b\bz\r", 30, 32, 255, "z", "a\b \bz\n\r"},
        {"backspace on empty line ignored", "\bx\r", 30, 32, 255, "x", "x\n\r"},
        {"backspace stored when in range", "\bx\r", 30, 1, 255, "\bx", "\bx\n\r"},
        {"line feed neither ends nor is stored", "a\nb\r", 30, 32, 255, "ab", "ab\n\r"},
        {"high characters accepted", "\x80\xE9\xFF\r", 30, 32, 255, "\x80\xE9\xFF", "\x80\xE9\xFF\n\r"},
        {"extended key passed over whole",
         std::string("a\0\x48\0\x4D"
                     "b\r",
                     7),
         30, 32, 255, "ab", "ab\n\r"},
        {"extended key at the limit", std::string("ab\0\x52\r", 5), 2, 32, 255, "ab", "ab\n\r"},
        {"DEL edits like backspace",
         "ab\x7F"
         "c\r",
         30, 32, 255, "ac", "ab\b \bc\n\r"},
        {"DEL past the start",
         "a\x7F\x7F"
         "z\r",
         30, 32, 255, "z", "a\b \bz\n\r"},
        {"DEL never stored",
         "\x7F"
         "x\r",
         30, 1, 255, "x", "x\n\r"},
        {"range of digits", "a1b2c\r", 5, '0', '9', "12", "12\n\r"},
        {"limit then backspace makes room", "abc\bd\r", 2, 32, 255, "ad", "ab\b \bd\n\r"},
        {"zero length accepts nothing", "abc\r", 0, 32, 255, "", "\n\r"},
    };
    for (const InputCase &c : cases) {
        SCOPED_TRACE(c.name);
        feed_keys(c.keys);
        caller_.sent.clear();
        char buffer[128];
        // The filler exposes a missing terminator, above all with a limit of zero, where the only
        // byte to write is the NUL.
        memset(buffer, 'Z', sizeof buffer);
        od_input_str(buffer, c.max_length, c.min_char, c.max_char);
        EXPECT_EQ(std::string(buffer), c.stored);
        EXPECT_EQ(caller_.sent, c.echoed);
        // Keys that were refused or over the limit must still be consumed, or they would open the
        // next case's line.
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
    // Enter is queued as well, so a call that wrongly read keys would return and fail the checks
    // below instead of waiting.
    od_input_str(nullptr, 10, 32, 255);
    EXPECT_EQ(od_control.od_error, ERR_PARAMETER);
    EXPECT_EQ(portico::keys_waiting(), 2);  // nothing was read
    EXPECT_EQ(caller_.sent, "");
}

// What the caller's client sends, through the kernel and the caller's
// key decoder, in one burst and then one byte at a time.
struct CallerLineCase {
    const char *name;
    // Raw bytes from the line, before decoding. A lone LF is Enter here, while a line feed already
    // in the key buffer is ignored.
    std::string bytes;
    std::string stored;
    std::string echoed;
};

TEST_F(InputStrTest, CallersEditingAndCursorKeysNeverBecomeText) {
    const std::vector<CallerLineCase> cases = {
        {"Left and Right", "ab\x1b[Dc\x1b[C\r", "abc", "abc\n\r"},
        {"Delete and DEL",
         "abc\x1b[3~\x7F"
         "d\r",
         "abd", "abc\b \bd\n\r"},
        {"SS3 cursor keys and Home/End", "x\x1bOA\x1bOB\x1b[1~\x1b[4~y\r", "xy", "xy\n\r"},
        {"function keys and modified arrows",
         "1\x1bOP\x1b[15~\x1b[1;5D\x1b[[A"
         "2\r",
         "12", "12\n\r"},
        {"unknown sequence and a report", "q\x1b[99~\x1b[12;40R\x1b[?1;2c?\r", "q?", "q?\n\r"},
        {"Escape then a letter", "a\x1bxb\r", "axb", "axb\n\r"},
        {"LF alone is Enter", "lf\n", "lf", "lf\n\r"},
        {"CR LF is one Enter", "crlf\r\n", "crlf", "crlf\n\r"},
        {"CR NUL is one Enter", std::string("crnul\r\0", 7), "crnul", "crnul\n\r"},
        {"PC characters pass", "\x82t\xe9\x9b\r", "\x82t\xe9\x9b", "\x82t\xe9\x9b\n\r"},
    };
    for (bool split : {false, true}) {
        for (const CallerLineCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (split ? ", a byte at a time" : ", in one burst"));
            if (split) {
                // A kernel pass after each byte cuts every escape sequence apart, so the decoder
                // has to remember an unfinished one between passes.
                for (char b : c.bytes) caller_.type(std::string(1, b)), od_kernel();
            } else {
                caller_.type(c.bytes);
            }
            caller_.sent.clear();
            char buffer[80];
            od_input_str(buffer, 70, 32, 255);
            EXPECT_EQ(std::string(buffer), c.stored);
            EXPECT_EQ(caller_.sent, c.echoed);
            // This pass takes in whatever followed the Enter, such as the LF of CR LF or the NUL
            // of CR NUL, which must not become a second key.
            od_kernel();
            EXPECT_EQ(portico::keys_waiting(), 0) << "one Enter, nothing left behind";
        }
    }
}

// Each code has the scan code in its high byte and the character in its low byte: 0x1E61 is 'a',
// 0x3062 is 'b' and 0x1C0D is Enter. The six between have a zero low byte and so no character.
TEST_F(InputStrTest, LocalCursorAndFunctionKeysNeverBecomeText) {
    // Left, Right, Insert, Delete, F2 and Alt+X at the sysop's keyboard.
    for (uint16_t code : {0x1E61, 0x4B00, 0x4D00, 0x5200, 0x5300, 0x3C00, 0x2D00, 0x3062, 0x1C0D})
        portico::platform::push_local_key(code);
    char buffer[80];
    od_input_str(buffer, 70, 32, 255);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(caller_.sent, "ab\n\r");
}

TEST_F(InputStrTest, EchoReachesTheLocalScreen) {
    if (!local_screen_is_real()) GTEST_SKIP() << "local screen not built in";
    od_clr_scr();
    feed_keys("vote\b\bx\r");
    char buffer[16];
    od_input_str(buffer, 15, 32, 255);
    EXPECT_STREQ(buffer, "vox");
    // The x replaces the t, the e was blanked by its backspace, and the fifth column was never
    // written.
    EXPECT_EQ(local_text(1, 1, 5), "vox  ");
    portico::TextInfo info;
    portico::phys_gettextinfo(&info);
    // The echoed "\n\r" leaves the cursor at the first column of the second row, counted from 1.
    EXPECT_EQ(info.curx, 1);
    EXPECT_EQ(info.cury, 2);
}

}  // namespace
