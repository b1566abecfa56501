// The local text screen: control bytes, wrapping and scrolling, the window,
// the rectangle operations and the framed box, read back from the grid.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "screen/phys.h"

using namespace portico;
using portico::screen::cell_at;

namespace {

// Gives every test a freshly initialised screen. The state lives outside the fixture, behind the
// phys_ calls, so nothing here needs tearing down. Tests act through phys_ functions, whose
// coordinates are relative to the current window, and check through cell_at, row, grid and
// expect_cursor, which use positions on the whole screen. The two agree only while the window
// starts at 1,1.
class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override { phys_init(); }

    // Characters of screen row y from column `from` to `to`.
    static std::string row(int y, int from = 1, int to = SCREEN_COLUMNS) {
        std::string s;
        // Both ends are inclusive and columns count from 1. The cast lets codes above 0x7F compare
        // equal to char literals such as '\xC4'.
        for (int x = from; x <= to; ++x) s += static_cast<char>(cell_at(x, y).ch);
        return s;
    }
    // Fills every screen row with its own letter ('A' for row 1 ...).
    static void fill_rows() {
        // Call this only while the window is the whole screen: phys_puttext takes window-relative
        // positions, so under a smaller window the rows would be shifted or refused.
        for (int y = 1; y <= SCREEN_ROWS; ++y) {
            std::vector<uint8_t> cells;
            for (int x = 1; x <= SCREEN_COLUMNS; ++x) {
                // Row 1 gets 'A', row 23 'W' and row 25 'Y', so after a scroll or move the letter
                // tells which row a line came from.
                cells.push_back(static_cast<uint8_t>('A' + y - 1));
                cells.push_back(0x07);
            }
            // A rectangle write does not wrap or scroll, so filling the bottom right cell leaves
            // the rows above in place.
            phys_puttext(1, y, SCREEN_COLUMNS, y, cells.data());
        }
    }
    static std::vector<uint8_t> grid() {
        // Two bytes a cell, character then attribute, so a single comparison of two snapshots
        // catches a change of either kind anywhere on the screen.
        std::vector<uint8_t> all(SCREEN_COLUMNS * SCREEN_ROWS * 2);
        char chars[SCREEN_COLUMNS * SCREEN_ROWS];
        uint8_t attrs[SCREEN_COLUMNS * SCREEN_ROWS];
        screen::dump(chars, attrs);
        // A char is one byte, so sizeof chars is also the number of cells.
        for (size_t i = 0; i < sizeof chars; ++i) {
            all[2 * i] = static_cast<uint8_t>(chars[i]);
            all[2 * i + 1] = attrs[i];
        }
        return all;
    }
    // Takes whole-screen positions, unlike the curx and cury of TextInfo, which count from the
    // window's corner.
    static void expect_cursor(int x, int y) {
        EXPECT_EQ(screen::cursor_x(), x);
        EXPECT_EQ(screen::cursor_y(), y);
    }
};

TEST_F(ScreenTest, InitClearsAndResets) {
    // Window, attribute, scrolling, cursor visibility and text are all moved off their defaults
    // first, so that the checks below can pass only if phys_init resets them.
    phys_window(5, 5, 10, 10);
    phys_setattrib(0x1F);
    phys_setscroll(0);
    phys_cursor(0);
    phys_cputs("junk");
    phys_init();
    TextInfo info;
    phys_gettextinfo(&info);
    EXPECT_EQ(info.winleft, 1);
    EXPECT_EQ(info.wintop, 1);
    EXPECT_EQ(info.winright, 80);
    EXPECT_EQ(info.winbottom, 25);
    EXPECT_EQ(info.attribute, 0x07);
    EXPECT_EQ(info.curx, 1);
    EXPECT_EQ(info.cury, 1);
    EXPECT_TRUE(screen::cursor_visible());
    for (int y = 1; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x) ASSERT_EQ(cell_at(x, y), (screen::Cell{' ', 0x07}));
    // Scrolling is on again: a line feed on the bottom row scrolls.
    phys_gotoxy(1, 25);
    phys_putch('Z');
    phys_gotoxy(1, 25);
    // The scroll carries the 'Z' from row 25 to row 24; with scrolling still off it would have
    // stayed on the bottom row.
    phys_putch(10);
    EXPECT_EQ(cell_at(1, 24).ch, 'Z');
}

// Each control byte from a starting cursor: where the cursor ends and what
// is left in the starting cell ('.' was there before).
struct ControlCase {
    const char *name;
    int x, y;
    uint8_t byte;
    int end_x, end_y;
    // Read from the starting cell, not from the cell where the cursor ends.
    uint8_t cell_after;
    // How many rings this byte adds, not the counter's total.
    int bells;
};

TEST_F(ScreenTest, ControlBytes) {
    const ControlCase cases[] = {
        {"backspace moves left without erasing", 5, 3, 8, 4, 3, '.', 0},
        {"backspace stops at the left edge", 1, 3, 8, 1, 3, '.', 0},
        {"line feed keeps the column", 5, 3, 10, 5, 4, '.', 0},
        {"carriage return goes to column 1", 5, 3, 13, 1, 3, '.', 0},
        {"bell rings and draws nothing", 5, 3, 7, 5, 3, '.', 1},
        {"tab is drawn like any byte", 5, 3, 9, 6, 3, 9, 0},
        {"NUL is drawn", 5, 3, 0, 6, 3, 0, 0},
        {"escape is drawn", 5, 3, 27, 6, 3, 27, 0},
    };
    for (const ControlCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case on a blank screen, so that marks from earlier cases cannot affect it.
        phys_init();
        phys_gotoxy(c.x, c.y);
        phys_putch('.');
        // Drawing the '.' advanced the cursor, so it has to go back before the byte under test is
        // written.
        phys_gotoxy(c.x, c.y);
        // The counter is compared by difference, so the test does not depend on whether phys_init
        // resets it.
        uint64_t bells = screen::bells();
        phys_putch(c.byte);
        expect_cursor(c.end_x, c.end_y);
        EXPECT_EQ(cell_at(c.x, c.y).ch, c.cell_after);
        EXPECT_EQ(screen::bells() - bells, static_cast<uint64_t>(c.bells));
    }
}

TEST_F(ScreenTest, WritesInCurrentAttributeAndWrapsAfterLastColumn) {
    phys_setattrib(0x1E);
    phys_gotoxy(79, 2);
    // X and Y take columns 79 and 80 of row 2, Z wraps to column 1 of row 3, and the cursor rests
    // at column 2.
    phys_cputs("XYZ");
    EXPECT_EQ(cell_at(79, 2), (screen::Cell{'X', 0x1E}));
    EXPECT_EQ(cell_at(80, 2), (screen::Cell{'Y', 0x1E}));
    EXPECT_EQ(cell_at(1, 3), (screen::Cell{'Z', 0x1E}));
    expect_cursor(2, 3);
    // From 2,3 the letters "ab" bring the cursor to column 4. The line feed goes down to row 4 in
    // that same column, and only the carriage return brings "cd" back to column 1.
    EXPECT_EQ(phys_cputs("ab\n\rcd"), 0);
    EXPECT_EQ(row(3, 1, 4), "Zab ");
    EXPECT_EQ(row(4, 1, 2), "cd");
}

TEST_F(ScreenTest, LineFeedOnBottomRowScrollsOnlyTheWindow) {
    fill_rows();
    // Leaves rows 24 and 25 outside the window, where a scroll must not reach.
    phys_window(1, 1, 80, 23);
    phys_setattrib(0x4F);
    phys_gotoxy(10, 23);
    phys_putch(10);
    expect_cursor(10, 23);
    EXPECT_EQ(row(1), std::string(80, 'B'));
    EXPECT_EQ(row(22), std::string(80, 'W'));
    EXPECT_EQ(row(23), std::string(80, ' '));
    // The row uncovered by the scroll is blanked in the current attribute, not in the 0x07 it held
    // before.
    EXPECT_EQ(cell_at(1, 23).attr, 0x4F);
    EXPECT_EQ(row(24), std::string(80, 'X'));  // status rows untouched
    EXPECT_EQ(row(25), std::string(80, 'Y'));
}

TEST_F(ScreenTest, WrapOnBottomRightScrollsWhenScrollingIsOn) {
    fill_rows();
    phys_gotoxy(80, 25);
    // The wrap happens as soon as the last column is written, not when the next character comes,
    // so this one byte is enough to scroll the screen.
    phys_putch('!');
    // The written cell moved up with the rest; the new bottom row is blank.
    EXPECT_EQ(cell_at(80, 24).ch, '!');
    EXPECT_EQ(row(1), std::string(80, 'B'));
    EXPECT_EQ(row(25), std::string(80, ' '));
    expect_cursor(1, 25);
}

TEST_F(ScreenTest, ScrollingOffKeepsTheCursorOnTheBottomRow) {
    fill_rows();
    phys_setscroll(0);
    phys_gotoxy(80, 25);
    phys_putch('!');
    EXPECT_EQ(cell_at(80, 25).ch, '!');
    // With scrolling off the wrap still returns to column 1, but on the same row.
    expect_cursor(1, 25);
    phys_putch(10);
    expect_cursor(1, 25);
    EXPECT_EQ(row(1), std::string(80, 'A'));
    // Column 80 is left out because it now holds the '!'.
    EXPECT_EQ(row(25, 1, 79), std::string(79, 'Y'));
}

TEST_F(ScreenTest, PuttextSetsTheBottomRightCellWithoutScrolling) {
    fill_rows();
    const uint8_t cell[2] = {' ', 0x70};
    // The same cell written with phys_putch would scroll; the rectangle call does not move through
    // the cursor, so row 1 keeps its 'A'.
    EXPECT_EQ(phys_puttext(80, 25, 80, 25, cell), 1);
    EXPECT_EQ(cell_at(80, 25), (screen::Cell{' ', 0x70}));
    EXPECT_EQ(row(1), std::string(80, 'A'));
}

TEST_F(ScreenTest, CursorIsRelativeToTheWindowAndLimitedToIt) {
    phys_window(10, 5, 30, 10);
    phys_gotoxy(3, 2);
    phys_putch('A');
    // Window column 3 is 10 + 3 - 1 = 12 on the screen, and window row 2 is 5 + 2 - 1 = 6.
    EXPECT_EQ(cell_at(12, 6).ch, 'A');
    phys_gotoxy(100, 100);
    expect_cursor(30, 10);
    phys_gotoxy(-5, 0);
    expect_cursor(10, 5);
    TextInfo info;
    phys_gotoxy(15, 6);
    phys_window(1, 1, 80, 3);  // keeps its relative place, limited to 3 rows
    phys_gettextinfo(&info);
    EXPECT_EQ(info.curx, 15);
    EXPECT_EQ(info.cury, 3);
    expect_cursor(15, 3);
    // Writing wraps at the window's own right edge.
    phys_window(10, 5, 12, 6);
    // This window is three columns wide, so 'x' lands in its last column, screen column 12, and
    // 'y' wraps to column 10 of the next row. Column 13 must stay blank.
    phys_gotoxy(3, 1);
    phys_cputs("xy");
    EXPECT_EQ(cell_at(12, 5).ch, 'x');
    EXPECT_EQ(cell_at(10, 6).ch, 'y');
    EXPECT_EQ(cell_at(13, 5).ch, ' ');
}

TEST_F(ScreenTest, ImpossibleWindowIsIgnored) {
    // A window other than the default, so that a refused call can be told from one that falls back
    // to the whole screen.
    phys_window(2, 2, 40, 20);
    // In order: left edge below 1, right edge past 80, bottom past 25, left beyond right, top
    // beyond bottom.
    const int bad[][4] = {{0, 1, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26}, {50, 1, 40, 25}, {1, 9, 80, 8}};
    for (const auto &w : bad) {
        phys_window(w[0], w[1], w[2], w[3]);
        TextInfo info;
        phys_gettextinfo(&info);
        EXPECT_EQ(info.winleft, 2);
        EXPECT_EQ(info.winbottom, 20);
    }
}

TEST_F(ScreenTest, ClrscrFillsOnlyTheWindow) {
    fill_rows();
    phys_window(5, 3, 10, 4);
    phys_setattrib(0x17);
    phys_gotoxy(4, 2);
    phys_clrscr();
    // Columns 4 and 11 lie just outside the window, so their letters must survive around the six
    // blanks.
    EXPECT_EQ(row(3, 4, 11), "C      C");
    EXPECT_EQ(row(4, 4, 11), "D      D");
    EXPECT_EQ(cell_at(5, 3).attr, 0x17);
    EXPECT_EQ(row(2), std::string(80, 'B'));
    // Clearing also sends the cursor to the window's top left corner, from 8,4 where it was put.
    expect_cursor(5, 3);
}

TEST_F(ScreenTest, HiddenCursorKeepsItsPlace) {
    phys_gotoxy(7, 8);
    phys_cursor(0);
    EXPECT_FALSE(screen::cursor_visible());
    phys_cputs("ab");
    EXPECT_EQ(row(8, 7, 8), "ab");
    phys_gotoxy(2, 2);
    phys_cursor(1);
    EXPECT_TRUE(screen::cursor_visible());
    expect_cursor(2, 2);
}

TEST_F(ScreenTest, GettextPuttextRoundTripTwoBytesACell) {
    phys_setattrib(0x1E);
    phys_gotoxy(3, 2);
    phys_cputs("abc");
    uint8_t buffer[3 * 2 * 2];
    // A filler that the expected data does not contain, so a byte that phys_gettext leaves
    // unwritten shows up in the comparison.
    memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(phys_gettext(3, 2, 5, 3, buffer), 1);
    // The second row was never written, so it comes back as blanks in the initial 0x07, not in the
    // current 0x1E.
    const uint8_t expected[] = {'a', 0x1E, 'b', 0x1E, 'c', 0x1E, ' ', 0x07, ' ', 0x07, ' ', 0x07};
    EXPECT_EQ(0, memcmp(buffer, expected, sizeof expected));
    ASSERT_EQ(phys_puttext(60, 20, 62, 21, buffer), 1);
    EXPECT_EQ(row(20, 60, 62), "abc");
    EXPECT_EQ(cell_at(61, 20).attr, 0x1E);
    EXPECT_EQ(cell_at(61, 21).attr, 0x07);
    // Positions are relative to the window.
    phys_window(11, 11, 30, 20);
    ASSERT_EQ(phys_puttext(1, 1, 3, 1, buffer), 1);
    EXPECT_EQ(row(11, 11, 13), "abc");
}

TEST_F(ScreenTest, RectangleOffTheScreenIsRefused) {
    fill_rows();
    auto before = grid();
    uint8_t buffer[4 * 2 * 25] = {};
    const int bad[][4] = {{0, 1, 1, 1}, {80, 1, 81, 1}, {1, 25, 1, 26}, {5, 1, 4, 1}, {1, 5, 1, 4}};
    for (const auto &r : bad) {
        EXPECT_EQ(phys_gettext(r[0], r[1], r[2], r[3], buffer), 0);
        EXPECT_EQ(phys_puttext(r[0], r[1], r[2], r[3], buffer), 0);
    }
    phys_window(41, 1, 80, 25);
    // The window is 40 columns wide, so its column 41 would be screen column 81. The whole
    // rectangle is refused, including the part that would fit.
    EXPECT_EQ(phys_puttext(40, 1, 41, 1, buffer), 0);  // column 80 + 1
    EXPECT_EQ(grid(), before);
}

TEST_F(ScreenTest, MovetextMovesOverlappingBlocks) {
    fill_rows();
    // The status-line move: rows 3 to 25 up to rows 1 to 23.
    ASSERT_EQ(phys_movetext(1, 3, 80, 25, 1, 1), 1);
    EXPECT_EQ(row(1), std::string(80, 'C'));
    EXPECT_EQ(row(23), std::string(80, 'Y'));
    // The source is copied, not blanked: row 24 is outside the destination and keeps its own
    // letter.
    EXPECT_EQ(row(24), std::string(80, 'X'));
    // Down and right, overlapping.
    fill_rows();
    // Row 3 must receive the 'B' that row 2 held before the move. A plain copy from the top down
    // would overwrite row 2 first and leave "CAAA" there.
    ASSERT_EQ(phys_movetext(1, 1, 3, 2, 2, 2), 1);
    EXPECT_EQ(row(2, 1, 4), "BAAA");
    EXPECT_EQ(row(3, 1, 4), "CBBB");
}

TEST_F(ScreenTest, MovetextBeyondTheWindowMovesNothing) {
    fill_rows();
    phys_window(1, 1, 80, 23);
    auto before = grid();
    // The destination's far edge counts as well: 22 rows placed at row 3 end at row 24, and 10
    // columns placed at column 72 end at column 81.
    const int bad[][6] = {
        {1, 1, 80, 24, 1, 1},  // source bottom below the window
        {1, 2, 80, 23, 1, 3},  // destination runs off the bottom
        {0, 1, 10, 1, 1, 2},   // left of the window
        {75, 1, 81, 1, 1, 2},  // right of the window
        {1, 1, 10, 1, 72, 1},  // destination runs off the right
        {5, 1, 4, 1, 1, 1},    // inverted
    };
    for (const auto &m : bad) EXPECT_EQ(phys_movetext(m[0], m[1], m[2], m[3], m[4], m[5]), 0);
    EXPECT_EQ(grid(), before);
}

// The frame of a box and its title placement.
struct BoxCase {
    const char *title;
    int left, right;
    std::string top;  // the top row as drawn, '=' for 0xC4
};

TEST_F(ScreenTest, CreatewinDrawsTheFrameAndDelwinRestores) {
    const BoxCase cases[] = {
        {"Hi", 10, 20, "\xD6===Hi====\xB7"},  // spare 7: 3 left, 4 right
        {"Odd", 10, 19, "\xD6==Odd===\xB7"},  // spare 5: 2 left, 3 right
        {"", 10, 14, "\xD6===\xB7"},
        {"Much too long", 10, 15, "\xD6Much\xB7"},  // cut to the inner width
    };
    for (const BoxCase &c : cases) {
        SCOPED_TRACE(c.title);
        phys_init();
        fill_rows();
        auto before = grid();
        // The returned pointer holds what the box covers; phys_delwin needs it together with the
        // same rectangle to put the screen back.
        void *saved = phys_createwin(c.left, 10, c.right, 14, 0x19, c.title, 0x1E);
        ASSERT_NE(saved, nullptr);
        std::string top = row(10, c.left, c.right);
        for (char &ch : top)
            if (ch == '\xC4') ch = '=';
        std::string expected = c.top;
        EXPECT_EQ(top, expected);
        EXPECT_EQ(cell_at(c.left, 10).attr, 0x19);
        // Skips the corner and the line to the title's first character, offset 4 for "Hi". With an
        // empty title it would find the closing corner, hence the check below.
        size_t title_at = expected.find_first_not_of("\xD6=");
        if (*c.title) {
            EXPECT_EQ(cell_at(c.left + static_cast<int>(title_at), 10).attr, 0x1E);
        }
        for (int y = 11; y <= 13; ++y) {
            EXPECT_EQ(row(y, c.left, c.right), "\xBA" + std::string(c.right - c.left - 1, ' ') + "\xBA");
            EXPECT_EQ(cell_at(c.left + 1, y).attr, 0x19);
        }
        EXPECT_EQ(row(14, c.left, c.right), "\xD3" + std::string(c.right - c.left - 1, '\xC4') + "\xBD");
        // Row 10 was filled with 'J', so the cell just left of the frame shows whether drawing
        // spilled over.
        EXPECT_EQ(cell_at(c.left - 1, 10).ch, 'J');  // nothing outside the box
        phys_delwin(c.left, 10, c.right, 14, saved);
        EXPECT_EQ(grid(), before);
    }
}

TEST_F(ScreenTest, CreatewinTooSmallOrOffScreenDrawsNothing) {
    fill_rows();
    auto before = grid();
    // A box needs at least two columns and two rows: this one is a single column wide, the next a
    // single row high, and the third runs past column 80.
    EXPECT_EQ(phys_createwin(10, 10, 10, 14, 0x19, "", 0x19), nullptr);
    EXPECT_EQ(phys_createwin(10, 10, 20, 10, 0x19, "", 0x19), nullptr);
    EXPECT_EQ(phys_createwin(70, 10, 81, 14, 0x19, "", 0x19), nullptr);
    EXPECT_EQ(grid(), before);
    phys_delwin(1, 1, 5, 5, nullptr);  // no buffer: nothing happens
    EXPECT_EQ(grid(), before);
}

TEST_F(ScreenTest, CprintfWritesAtMostEightyCharacters) {
    EXPECT_EQ(phys_cprintf("%d:%s", 42, "ok"), 5);
    EXPECT_EQ(row(1, 1, 5), "42:ok");
    phys_init();
    std::string longer(100, 'q');
    // The result counts the characters written, not the 100 that were formatted.
    EXPECT_EQ(phys_cprintf("%s", longer.c_str()), 80);
    EXPECT_EQ(row(1), std::string(80, 'q'));
    // An 81st character would have wrapped to this cell.
    EXPECT_EQ(row(2, 1, 1), " ");
    expect_cursor(1, 2);
}

TEST_F(ScreenTest, GenerationCountsChanges) {
    // Only growth is checked, not its amount. Moving or hiding the cursor counts as a change just
    // as drawing does.
    uint64_t g = screen::generation();
    phys_putch('a');
    EXPECT_GT(screen::generation(), g);
    g = screen::generation();
    phys_gotoxy(5, 5);
    EXPECT_GT(screen::generation(), g);
    g = screen::generation();
    phys_cursor(0);
    EXPECT_GT(screen::generation(), g);
}

// A run written at once leaves the screen as the same bytes one at a time:
// runs that wrap at the window's edge, scroll it, stop at every control
// byte and go on after it, in a window narrower than the screen and in
// the whole screen, scrolling on and off.
TEST_F(ScreenTest, WrittenAtOnceIsWrittenByteByByte) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "word" + std::to_string(i) + (i % 3 ? " " : "\r\n") + (i % 7 ? "" : "\a\bx");
    const struct {
        int left, top, right, bottom;
        bool scrolling;
    } windows[] = {{1, 1, SCREEN_COLUMNS, SCREEN_ROWS, true}, {5, 3, 17, 8, true}, {5, 3, 17, 8, false}};
    for (const auto &w : windows) {
        SCOPED_TRACE(w.right);
        std::vector<uint8_t> one_by_one, at_once;
        int x[2], y[2];
        uint64_t bells[2];
        // Pass 0 writes byte by byte and is the reference; pass 1 writes the same text in one call
        // from the same starting state.
        for (int pass = 0; pass < 2; ++pass) {
            phys_init();
            // Must come before phys_window, since it fills through window-relative positions. The
            // letters also make any write or scroll outside the window visible.
            fill_rows();
            phys_window(w.left, w.top, w.right, w.bottom);
            phys_setscroll(w.scrolling ? 1 : 0);
            phys_setattrib(0x1E);
            uint64_t before = screen::bells();
            if (pass == 0) {
                for (char c : text) phys_putch(static_cast<uint8_t>(c));
            } else {
                phys_write(text.data(), static_cast<int>(text.size()));
            }
            (pass == 0 ? one_by_one : at_once) = grid();
            x[pass] = screen::cursor_x();
            y[pass] = screen::cursor_y();
            bells[pass] = screen::bells() - before;
        }
        EXPECT_EQ(at_once, one_by_one);
        EXPECT_EQ(x[1], x[0]);
        EXPECT_EQ(y[1], y[0]);
        EXPECT_EQ(bells[1], bells[0]);
        // The text holds six bells, so this makes sure the equal counts above are not merely two
        // zeros.
        EXPECT_GT(bells[0], 0u);
    }
}

}  // namespace
