// Colour-coded formatted output: the colour phrase parser's worked results,
// and od_printf's handling of phrases, raw attribute codes, codes arriving
// through arguments, unclosed phrases, codes switched off and long texts.
#include <string>
#include <vector>

#include "kernel/run_state.h"
#include "terminal_fixture.h"

using namespace urna_test;

namespace {

class PrintfTest : public DoorFixture {
  protected:
    void SetUp() override {
        DoorFixture::SetUp();
        // The base set-up runs first and the mode is chosen after it, so whatever DoorFixture
        // prepares cannot replace the AVATAR mode these tests expect.
        set_mode(Mode::Avatar);  // attribute changes show as 0x16 0x01 <attribute>
    }
    // The attribute is appended as one raw byte, so attr(0x0A) is the three bytes 0x16 0x01 0x0A.
    static std::string attr(uint8_t attribute) { return std::string("\x16\x01", 2) + (char)attribute; }
};

struct PhraseCase {
    const char *phrase;
    uint8_t attribute;
};

TEST_F(PrintfTest, ColourPhrasesGiveTheirAttributes) {
    // The first colour word gives the foreground and a later one the background, the last one
    // winning: "red blue green" is 4, then background 1, then background 2, giving 0x24. "bright"
    // adds 0x08 and "flashing" 0x80 wherever they stand, and "on" changes nothing. "flashing
    // yellow on red" is 0x80 + 0x40 + 0x06 = 0xC6. Without a colour word the foreground stays
    // grey, 0x07.
    const std::vector<PhraseCase> cases = {
        {"bright white on blue", 0x1F},
        {"dark green", 0x02},
        {"bright green", 0x0A},
        {"red", 0x04},
        {"yellow", 0x06},
        {"bright yellow", 0x0E},
        {"grey", 0x07},
        {"flashing yellow on red", 0xC6},
        {"blue bright", 0x09},
        {"red blue green", 0x24},
        {"", 0x07},
        {"on", 0x07},
        {"BrIgHt\tMAGENTA  on   Cyan", 0x3D},
        {"brown on white", 0x76},
        {"bright brightish", 0x0F},  // an unknown word is ignored, not a prefix match
        {"flashing", 0x87},
    };
    for (const PhraseCase &c : cases) {
        EXPECT_EQ(od_colour_config(c.phrase), c.attribute) << '"' << c.phrase << '"';
        // With no check character set, the parser must run to the terminating zero even after
        // unknown words.
        EXPECT_EQ(*portico::run.terminal._colour_end_pos, '\0') << c.phrase;
    }
}

TEST_F(PrintfTest, ParserStopsAtTheCheckCharacter) {
    const char text[] = "bright red`rest";
    portico::run.terminal._colour_check_char = '`';
    EXPECT_EQ(od_colour_config(text), 0x0C);
    // "bright red" is 10 characters, so the end position is on the backquote itself and not after
    // it; a caller has to step over it.
    EXPECT_EQ(portico::run.terminal._colour_end_pos, text + 10);
    // Without a stop character the backquote is part of the word "red`rest", which is unknown.
    portico::run.terminal._colour_check_char = 0;
    // "bright" still counts while the unknown word leaves the foreground grey: 0x08 + 0x07 = 0x0F.
    EXPECT_EQ(od_colour_config(text), 0x0F);
    EXPECT_EQ(portico::run.terminal._colour_end_pos, text + sizeof text - 1);
}

TEST_F(PrintfTest, OverlongWordIsCutTo39Characters) {
    std::string word(39, 'X');
    strcpy(od_control.od_colour_names[4], word.c_str());  // "red" is now 39 X's
    // The 43-character word loses its four Y's and then equals the name. The 38-character word
    // below is one short and must not match, so it stays at grey.
    EXPECT_EQ(od_colour_config((word + "YYYY").c_str()), 0x04);
    EXPECT_EQ(od_colour_config(word.substr(0, 38).c_str()), 0x07);
}

TEST_F(PrintfTest, PhrasesColourTheRunsBetweenThem) {
    od_printf("`bright green`%d. `dark green`%s\n\r", 1, "word");
    EXPECT_EQ(caller_.sent, attr(0x0A) + "1. " + attr(0x02) + "word\n\r");
    EXPECT_EQ(portico::run.terminal._colour_check_char, 0);
    if (local_screen_is_real()) {
        portico::TextInfo info;
        portico::phys_gettextinfo(&info);
        // cury counts from 1 inside the window, so the cursor's screen row is wintop + cury - 1.
        // The newline has already moved it down one row, hence - 2: with wintop 1 and cury 2 the
        // text is on row 1.
        int row = info.wintop + info.cury - 2;  // the row the text went on
        EXPECT_EQ(local_text(1, row, 7), "1. word");
        for (int x = 1; x <= 3; ++x) EXPECT_EQ(portico::screen::cell_at(x, row).attr, 0x0A) << x;
        for (int x = 4; x <= 7; ++x) EXPECT_EQ(portico::screen::cell_at(x, row).attr, 0x02) << x;
    }
}

TEST_F(PrintfTest, PhrasesWithAnsiCallerSendIncrementalSgr) {
    set_mode(Mode::Ansi);
    od_printf("`bright green`%d. `dark green`%s\n\r", 1, "word");
    // Both sequences begin with 0, which clears bold; without it in the second one, "word" would
    // stay bright.
    EXPECT_EQ(caller_.sent, "\x1B[0;1;32;40m1. \x1B[0;32;40mword\n\r");
}

struct CodedCase {
    const char *name;
    std::string text;  // printed through "%s", so codes arrive as an argument
    std::string expected;
};

TEST_F(PrintfTest, CodesInTheFormattedResultAct) {
    od_control.od_cur_attrib = 0x07;
    // In "me@home" the byte after the code character is taken as the attribute, so 'h' (0x68)
    // vanishes from the text. The 0xFF case is split into two literals because a hex escape would
    // otherwise take in the 'b' as another digit.
    const std::vector<CodedCase> cases = {
        {"code char in caller text", "me@home", "me" + attr(0x68) + "ome"},
        {"0xFF means no change",
         "a@\xFF"
         "b",
         "ab"},
        {"code char last is dropped", "ab@", "ab"},
        {"delimiter last is dropped", "ab`", "ab"},
        {"unclosed phrase swallows the rest", "ab`bright red and more", "ab" + attr(0x0C)},
        {"phrase closed at the very end", "x`blue`", "x" + attr(0x01)},
        {"empty phrase is grey", "`red```y", attr(0x04) + attr(0x07) + "y"},
        {"unchanged colour sends nothing", "x`grey`y", "xy"},
        {"no codes at all", "plain text", "plain text"},
        {"two raw codes in a row",
         "@\x1E@\x1F"
         "z",
         attr(0x1E) + attr(0x1F) + "z"},
    };
    for (const CodedCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from grey again; the "unchanged colour" case sends nothing only because
        // grey is already current.
        od_control.od_cur_attrib = 0x07;
        caller_.sent.clear();
        od_printf("%s", c.text.c_str());
        EXPECT_EQ(caller_.sent, c.expected);
        EXPECT_EQ(portico::run.terminal._colour_check_char, 0);
    }
}

TEST_F(PrintfTest, DelimiterWinsWhenBothCodesAreEqual) {
    od_control.od_colour_char = '`';
    // Read as raw codes, the backquotes would take 'r' and 'b' as attributes 0x72 and 0x62 and
    // leave "ed" as text.
    od_printf("a`red`b");
    EXPECT_EQ(caller_.sent, "a" + attr(0x04) + "b");
}

TEST_F(PrintfTest, CodesSwitchedOffShowTextExactly) {
    od_control.od_colour_char = 0;
    od_control.od_colour_delimiter = 0;
    od_printf("`red` me@home %d", 5);
    EXPECT_EQ(caller_.sent, "`red` me@home 5");

    od_control.od_colour_delimiter = '`';  // only raw codes off
    caller_.sent.clear();
    od_printf("me@home`red`!");
    EXPECT_EQ(caller_.sent, "me@home" + attr(0x04) + "!");
}

TEST_F(PrintfTest, LongRunBetweenPhrasesIsShownInFull) {
    std::string run(300, 'r');
    // The formatted result is 5 + 300 + 6 = 311 bytes, below the 511 at which the next test sees
    // it cut. The closing phrase sends its colour although no text follows it.
    od_printf("`red`%s`blue`", run.c_str());
    EXPECT_EQ(caller_.sent, attr(0x04) + run + attr(0x01));
}

TEST_F(PrintfTest, ResultLongerThan511IsCut) {
    std::string text(700, 'a');
    od_printf("%s", text.c_str());
    EXPECT_EQ(caller_.sent, std::string(511, 'a'));
}

int hook_calls = 0;

// A kernel hook that prints once, as a sysop chat started mid-line would.
void print_from_kernel() {
    // The counter goes up before the print, so a kernel pass started by this inner od_printf finds
    // it at 1 and does not print again.
    if (hook_calls++ == 0) od_printf("`red`%s", "inner");
}

TEST_F(PrintfTest, PrintingFromInsideAKernelPassKeepsTheOuterText) {
    hook_calls = 0;
    od_control.od_ker_exec = print_from_kernel;
    od_printf("`blue`%s`green`%s", "first ", "second");
    // The hook is removed before the first assertion, since a failing ASSERT leaves the test at
    // once and the hook would stay set.
    od_control.od_ker_exec = nullptr;
    if (hook_calls == 0) GTEST_SKIP() << "kernel not built in";
    size_t inner = caller_.sent.find("inner");
    size_t first = caller_.sent.find("first ");
    size_t second = caller_.sent.find("second");
    ASSERT_NE(inner, std::string::npos) << caller_.sent;
    ASSERT_NE(first, std::string::npos) << caller_.sent;
    ASSERT_NE(second, std::string::npos) << caller_.sent;
    // The hook's text comes out ahead of the outer text, which must still follow complete and in
    // order.
    EXPECT_LT(inner, first);
    EXPECT_LT(first, second);
    EXPECT_EQ(portico::run.terminal._colour_check_char, 0);
}

}  // namespace
