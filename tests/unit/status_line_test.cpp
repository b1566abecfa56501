// The status line and the standard personality: every cell of line 0 and
// the help line, the refresh, line changes and the rows they move, the
// personality table and the hot-key registry.
#include "kernel_test_support.h"

using namespace kt;

namespace {

// Each test changes the global `od_control` record or kernel state, makes the kernel draw through
// `od_set_statusline` or a timed `pass_at`, and reads screen rows 24 and 25 back with `row_text`
// and `row_attrs`. Columns in the screen calls and overlay helpers count from 1, while the
// `substr` offsets count from 0, so column 24 is offset 23.
class StatusLineTest : public DoorTest {};

// Writes `text` into `row` from 1-based column `col`.
void overlay(std::string &row, int col, const std::string &text) { row.replace(col - 1, text.size(), text); }
// Takes a 1-based column like `overlay`: column 58 with length 10 sets indexes 57 to 66. There is
// no bounds check, so the span must end within the vector.
void overlay_attr(std::vector<uint8_t> &attrs, int col, int length, uint8_t attr) {
    for (int i = 0; i < length; ++i) attrs[col - 1 + i] = attr;
}

// Draws line 0 again from the record as it is now.
void redraw_line0() {
    od_control.od_update_status_now = 1;
    od_set_statusline(0);
    // Cleared by hand so that a later `pass_at` does not find the request still pending and redraw
    // in full where a test wants the plain refresh.
    od_control.od_update_status_now = 0;
}

TEST_F(StatusLineTest, LineZeroWithEveryIndicator) {
    od_control.baud = 115200;
    od_control.od_node = 7;
    od_control.user_security = 100;
    od_control.user_timelimit = 42;
    od_control.user_ansi = 1;
    od_control.user_avatar = 1;
    od_control.sysop_next = 1;
    od_control.user_wantchat = 1;
    od_control.od_user_keyboard_on = 0;
    redraw_line0();

    // The expected row starts as the line's own template, so the labels between the fields are
    // compared as well as the fields.
    std::string row24 = od_control.od_status_line[0];
    overlay(row24, 1, "Jane Caller of Springfield at 115200 BPS");
    overlay(row24, 77, "7]");
    overlay(row24, 58, "[Keyboard]");
    std::vector<uint8_t> attrs24(80, 0x70);
    // 0xF0 is the normal 0x70 with the top bit set, the blink bit of a text-mode attribute. It
    // must cover exactly the ten cells of the indicator.
    overlay_attr(attrs24, 58, 10, 0xF0);
    EXPECT_EQ(row_text(24), row24);
    EXPECT_EQ(row_attrs(24), attrs24);

    // The template for row 25 is one character short of the 80 cells, so a space is added for the
    // last column.
    std::string row25 = std::string(od_control.od_status_line[2]) + " ";
    overlay(row25, 11, "100");
    // The trailing spaces belong to the field: it fills ten cells, so a shorter time wipes what a
    // longer one left.
    overlay(row25, 24, "42 mins   ");
    overlay(row25, 35, "[SN] ");
    overlay(row25, 40, "[ANSI]");
    overlay(row25, 47, "[AVT]");
    overlay(row25, 57, "[Want-Chat]");
    std::vector<uint8_t> attrs25(80, 0x70);
    overlay_attr(attrs25, 57, 11, 0xF0);
    EXPECT_EQ(row_text(25), row25);
    EXPECT_EQ(row_attrs(25), attrs25);
}

TEST_F(StatusLineTest, NodeNumberField) {
    // The field has four cells, columns 77 to 80, for the number and its bracket. Three digits are
    // the most that fit, so 999 is shown and 1000 becomes a question mark. The padding clears the
    // digits of the node drawn before.
    struct {
        uint16_t node;
        const char *shown;
    } cases[] = {{1, "1]  "}, {999, "999]"}, {1000, "?]  "}, {65535, "?]  "}};
    for (auto &c : cases) {
        od_control.od_node = c.node;
        redraw_line0();
        EXPECT_EQ(row_text(24).substr(76, 4), c.shown) << c.node;
    }
}

TEST_F(StatusLineTest, RefreshBlanksIndicatorsThatWentOff) {
    od_control.user_wantchat = 1;
    od_control.od_user_keyboard_on = 0;
    od_control.sysop_next = 1;
    od_control.user_ansi = 1;
    redraw_line0();
    od_control.user_wantchat = 0;
    od_control.od_user_keyboard_on = 1;
    od_control.sysop_next = 0;
    od_control.user_ansi = 0;
    od_control.user_timelimit = 7;
    // Makes the refresh due on the next pass, which comes only one second after the start.
    portico::run.kernel._force_update = 1;
    pass_at(START + 1);
    std::string row25 = row_text(25);
    EXPECT_EQ(row25.substr(23, 10), "7 mins    ");
    // These 18 cells are columns 35 to 52, the span of the [SN], [ANSI] and [AVT] indicators.
    EXPECT_EQ(row25.substr(34, 18), std::string(18, ' '));
    EXPECT_EQ(row25.substr(56, 11), std::string(11, ' '));
    EXPECT_EQ(row_text(24).substr(57, 10), std::string(10, ' '));
    auto attrs25 = row_attrs(25), attrs24 = row_attrs(24);
    // Blank text is not enough here: the blink attribute has to go back to 0x70 too.
    for (int x = 57; x <= 67; ++x) EXPECT_EQ(attrs25[x - 1], 0x70) << x;
    for (int x = 58; x <= 67; ++x) EXPECT_EQ(attrs24[x - 1], 0x70) << x;
}

TEST_F(StatusLineTest, RefreshComesEveryFourSecondsAndAfterTheMinuteTick) {
    od_control.user_timelimit = 30;
    pass_at(START + 3);
    EXPECT_EQ(row_text(25).substr(23, 2), "60") << "not refreshed at exactly T+3";
    pass_at(START + 4);
    EXPECT_EQ(row_text(25).substr(23, 2), "30");
    od_control.user_timelimit = 20;
    // The last refresh was at second 4, so at second 7 only three seconds have passed and the old
    // 30 stays.
    pass_at(START + 7);
    EXPECT_EQ(row_text(25).substr(23, 2), "30");
    pass_at(START + 60);  // the minute tick forces a refresh
    // 20 minutes less the one taken by the tick. Seeing 19 and not 20 shows that the time is
    // lowered before the row is drawn in the same pass.
    EXPECT_EQ(row_text(25).substr(23, 2), "19");
}

TEST_F(StatusLineTest, HelpLine) {
    od_set_statusline(7);
    EXPECT_EQ(row_text(24), od_control.od_help_text);
    // Pins the length so that the text plus one added space makes exactly 80 cells in the next
    // check.
    EXPECT_EQ(strlen(portico::standard_help_text2), 79u);
    EXPECT_EQ(row_text(25), std::string(portico::standard_help_text2) + " ");
    EXPECT_EQ(row_attrs(24), std::vector<uint8_t>(80, 0x70));
    EXPECT_EQ(row_attrs(25), std::vector<uint8_t>(80, 0x70));
}

TEST_F(StatusLineTest, NoStatusLineBlanksBothRowsAndFreesThem) {
    od_set_statusline(8);
    EXPECT_EQ(row_text(24), std::string(80, ' '));
    EXPECT_EQ(row_text(25), std::string(80, ' '));
    EXPECT_EQ(row_attrs(25), std::vector<uint8_t>(80, 0x07));
    portico::TextInfo info;
    portico::phys_gettextinfo(&info);
    EXPECT_EQ(info.wintop, 1);
    // With no status line the output window grows from 23 rows to the full 25.
    EXPECT_EQ(info.winbottom, 25);
}

// The cursor stands on row 25 but the window is about to shrink to 23 rows, so the text moves up
// by two: row 3 lands on row 1 and row 25 on row 23. The cursor follows its text and keeps its
// column.
TEST_F(StatusLineTest, BackFromNoStatusLineMovesRowsUpAroundTheCursor) {
    od_set_statusline(8);
    for (int y = 1; y <= 25; ++y) {
        portico::phys_gotoxy(1, y);
        portico::phys_cprintf("line %d", y);
    }
    portico::phys_gotoxy(5, 25);
    od_set_statusline(0);
    EXPECT_EQ(row_text(1).substr(0, 7), "line 3 ");
    EXPECT_EQ(row_text(23).substr(0, 7), "line 25");
    EXPECT_EQ(portico::screen::cursor_x(), 5);
    EXPECT_EQ(portico::screen::cursor_y(), 23);
    EXPECT_EQ(row_text(25).substr(0, 9), "Security:");
    portico::TextInfo info;
    portico::phys_gettextinfo(&info);
    EXPECT_EQ(info.winbottom, 23);
}

// Row 10 still fits in the 23-row window, so neither the text nor the cursor has to move.
TEST_F(StatusLineTest, CursorAboveRow23MovesNothing) {
    od_set_statusline(8);
    portico::phys_gotoxy(1, 10);
    portico::phys_cputs("keep");
    od_set_statusline(0);
    EXPECT_EQ(row_text(10).substr(0, 4), "keep");
    EXPECT_EQ(portico::screen::cursor_y(), 10);
}

TEST_F(StatusLineTest, OutOfRangeNumbersShowLineZero) {
    for (int8_t n : {int8_t{9}, int8_t{-1}, int8_t{100}}) {
        od_set_statusline(7);
        od_set_statusline(n);
        EXPECT_EQ(portico::run.status.status_line, 0) << int(n);
        EXPECT_EQ(row_text(25).substr(0, 9), "Security:");
    }
}

TEST_F(StatusLineTest, SameLineIsNotRedrawnUnlessAsked) {
    portico::phys_gotoxy(1, 24);
    // The window is opened to 25 rows so that text can be written over the status area, then set
    // back to 23 before the kernel is called.
    portico::phys_window(1, 1, 80, 25);
    portico::phys_gotoxy(1, 24);
    portico::phys_cputs("scribble");
    portico::phys_window(1, 1, 80, 23);
    od_set_statusline(0);
    EXPECT_EQ(row_text(24).substr(0, 8), "scribble");
    redraw_line0();
    EXPECT_EQ(row_text(24).substr(0, 8), "Jane Cal");
}

TEST_F(StatusLineTest, UpdateNowRedrawsInFullOnTheNextPass) {
    portico::phys_window(1, 1, 80, 25);
    portico::phys_gotoxy(1, 24);
    portico::phys_cputs("scribble");
    portico::phys_window(1, 1, 80, 23);
    od_control.od_update_status_now = 1;
    // No status line call is made here: the pass itself acts on the flag, at second 1, before the
    // four-second refresh is due.
    pass_at(START + 1);
    EXPECT_EQ(row_text(24).substr(0, 8), "Jane Cal");
    EXPECT_EQ(od_control.od_update_status_now, 0) << "the kernel clears the flag";
}

TEST_F(StatusLineTest, StatusOffLeavesEverythingAlone) {
    od_control.od_status_on = 0;
    std::string before = row_text(25);
    od_set_statusline(7);
    // The request is dropped, not remembered: the line number stays 0 as well as the screen.
    EXPECT_EQ(portico::run.status.status_line, 0);
    EXPECT_EQ(row_text(25), before);
}

TEST_F(StatusLineTest, StandardLineThreeDrawsNothing) {
    std::string row24 = row_text(24), row25 = row_text(25);
    od_set_statusline(3);
    EXPECT_EQ(portico::run.status.status_line, 3);
    EXPECT_EQ(row_text(24), row24);
    EXPECT_EQ(row_text(25), row25);
    pass_at(START + 10);
    EXPECT_EQ(row_text(25), row25) << "no refresh for line 3";
    portico::TextInfo info;
    portico::phys_gettextinfo(&info);
    EXPECT_EQ(info.winbottom, 23);
}

TEST_F(StatusLineTest, PersonalitySelectionByName) {
    EXPECT_FALSE(od_set_personality(""));
    EXPECT_FALSE(od_set_personality("NOSUCH"));
    EXPECT_TRUE(od_set_personality("wildcat"));
    EXPECT_EQ(portico::run.status.current_status_function, pdef_wildcat);
    // Names match without regard to case, and choosing the personality in force counts as success.
    EXPECT_TRUE(od_set_personality("WildCat")) << "already in force";
    EXPECT_TRUE(od_set_personality("standard"));
    EXPECT_EQ(portico::run.status.status_line, 0);
    EXPECT_EQ(row_text(25).substr(0, 9), "Security:");
}

int custom_ops[32];
void custom_personality(uint8_t op) {
    // Guards the array, since the operation number is used as the index.
    if (op < 32) ++custom_ops[op];
}
// Also records the order of the operations.
std::vector<int> recorded_ops;
// Only the long-named personality uses this function, so `recorded_ops` holds its calls alone,
// while `custom_ops` also counts those of the personalities on `custom_personality`.
void recording_personality(uint8_t op) {
    recorded_ops.push_back(op);
    custom_personality(op);
}

TEST_F(StatusLineTest, AddedPersonalitiesAndTheFullTable) {
    std::string long_name = std::string(32, 'q') + "tail";
    EXPECT_TRUE(od_add_personality(long_name.c_str(), 1, 23, recording_personality));
    // Six more names after the long one make seven additions, which the table accepts; the eighth
    // is refused.
    for (int i = 1; i < 7; ++i) {
        std::string name = "extra" + std::to_string(i);
        EXPECT_TRUE(od_add_personality(name.c_str(), 1, 23, custom_personality)) << i;
    }
    // Cleared first so that the error read below can only come from the refused call.
    od_control.od_error = 0;
    EXPECT_FALSE(od_add_personality("eighth", 1, 23, custom_personality));
    EXPECT_EQ(od_control.od_error, ERR_LIMIT);

    // Compared by the first 32 characters, in upper case.
    EXPECT_TRUE(od_set_personality((std::string(32, 'Q') + "other").c_str()));
    EXPECT_EQ(custom_ops[OD_PERSONALITY_SELECT], 1);
    EXPECT_EQ(custom_ops[OD_PERSONALITY_DRAW], 1);
    // The door's own personality is called with the operations named in
    // portico.h: select, the draw of line n, the kernel's refresh of the
    // line shown, and the deselect before another personality.
    od_set_statusline(2);
    pass_at(START + 10);
    EXPECT_TRUE(od_set_personality("extra3"));
    // The count is still 1 because extra3, which shares these counters, has been selected but not
    // deselected.
    EXPECT_EQ(custom_ops[OD_PERSONALITY_DESELECT], 1) << "the personality selected by name is deselected";
    const std::vector<int> expected = {OD_PERSONALITY_SELECT, OD_PERSONALITY_DRAW + 0,
                                       OD_PERSONALITY_DRAW + 2, OD_PERSONALITY_REFRESH + 2,
                                       OD_PERSONALITY_DESELECT};
    EXPECT_EQ(recorded_ops, expected);
}

// Without a location the caller's line leaves out " of ", in the standard
// format and in one of the door's own that has it; a format without it is
// used as it stands.
TEST_F(StatusLineTest, CallerWithoutALocation) {
    od_control.baud = 38400;
    strcpy(od_control.user_name, "Carol Caller");
    // `shown` is the first 28 cells of row 24, padded with spaces so that leftovers of a longer
    // row would be noticed. A location of blanks only is treated like an empty one.
    struct Case {
        const char *location, *format, *shown;
    } cases[] = {
        {"", "%s of %s at %u BPS", "Carol Caller at 38400 BPS   "},
        {"   ", "%s of %s at %u BPS", "Carol Caller at 38400 BPS   "},
        {"Ithaca", "%s of %s at %u BPS", "Carol Caller of Ithaca at 38"},
        {"", "[%s of %s, %u]", "[Carol Caller, 38400]       "},
        {"", "%s from %s", "Carol Caller from           "},
    };
    for (const Case &c : cases) {
        strcpy(od_control.user_location, c.location);
        od_control.od_status_line[1] = c.format;
        redraw_line0();
        EXPECT_EQ(row_text(24).substr(0, 28), c.shown) << c.format << " / '" << c.location << "'";
    }
}

TEST_F(StatusLineTest, HotKeyRegistry) {
    portico::_add_key(0x1111);
    portico::_add_key(0x2222);
    portico::_add_key(0x3333);
    // Removal moves the last key into the freed slot: 1111, 2222, 3333 becomes 3333, 2222. The
    // order of the keys is therefore not kept.
    portico::_remove_key(0x1111);
    ASSERT_EQ(od_control.od_num_keys, 2);
    EXPECT_EQ(od_control.od_hot_key[0], 0x3333);
    EXPECT_EQ(od_control.od_hot_key[1], 0x2222);
    portico::_remove_key(0x4444);
    EXPECT_EQ(od_control.od_num_keys, 2);
    // Two keys are held, so 14 of these 20 fit, 0x5000 to 0x500D, and the rest are dropped at the
    // limit of 16.
    for (int i = 0; i < 20; ++i) portico::_add_key(static_cast<uint16_t>(0x5000 + i));
    EXPECT_EQ(od_control.od_num_keys, 16);
    portico::_remove_key(0x2222);
    EXPECT_EQ(od_control.od_num_keys, 15);
    EXPECT_EQ(od_control.od_hot_key[1], 0x500D) << "the last pair fills the gap";
}

TEST_F(StatusLineTest, SelectionByNameAtStartUp) {
    option_mps();
    strcpy(portico::_desired_personality, "pcboard");
    // Start-up must begin with no personality in force, so the state left by the fixture, and
    // later by the first start-up, is wiped.
    portico::run.status = {};
    portico::personality_startup();
    EXPECT_EQ(portico::run.status.current_status_function, pdef_pcboard);
    EXPECT_EQ(portico::run.status.status_line, 0);
    strcpy(portico::_desired_personality, "unknown");
    portico::run.status = {};
    portico::personality_startup();
    EXPECT_EQ(portico::run.status.current_status_function, pdef_standard) << "falls back to the default";
    // Reset so that the pointer does not stay set for tests that run later in the same process.
    portico::_set_personality = nullptr;
}

}  // namespace
