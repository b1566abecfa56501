// The frame differ: its output is played on a small model terminal, which
// must then show the new frame; only changed cells may be written, and
// nothing beyond a small terminal.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/cp437.h"
#include "platform/render.h"

using namespace portico;
using namespace portico::platform;

namespace {

// A terminal that understands what the differ sends: CUP, SGR (as written
// by sgr_for_attribute), ED 2, cursor show/hide and UTF-8 text, with
// automatic margins off. Anything else fails the test.
class ModelTerminal {
  public:
    ModelTerminal(int columns, int rows) : columns_(columns), rows_(rows) {}

    void load(const Frame &f) {
        frame = f;
        cursor_shown = f.cursor_visible;
        x_ = f.cursor_x;
        y_ = f.cursor_y;
    }
    void play(const std::string &bytes) {
        size_t i = 0;
        while (i < bytes.size()) {
            if (bytes[i] == '\x1b') i = escape(bytes, i);
            else i = text(bytes, i);
        }
    }
    // The cursor place and whether it is shown, as a terminal would have it.
    int x() const { return x_; }
    int y() const { return y_; }

    Frame frame;
    bool cursor_shown = true;
    int cells_written = 0;
    int clears = 0;

  private:
    size_t escape(const std::string &b, size_t i) {
        EXPECT_EQ(b[i + 1], '[');
        size_t end = i + 2;
        while (end < b.size() && !(b[end] >= 0x40 && b[end] <= 0x7E)) ++end;
        std::string params = b.substr(i + 2, end - i - 2);
        char final = b[end];
        if (final == 'H') {
            EXPECT_EQ(sscanf(params.c_str(), "%d;%d", &y_, &x_), 2) << params;
        } else if (final == 'm') {
            if (params != "0") attr_ = parse_sgr(params);
        } else if (final == 'J') {
            EXPECT_EQ(params, "2");
            for (auto &c : frame.cells) c = screen::Cell{' ', 0x07};  // content unknown afterwards
            ++clears;
        } else if (params == "?25" && (final == 'h' || final == 'l')) {
            cursor_shown = final == 'h';
        } else {
            ADD_FAILURE() << "unexpected sequence " << params << final;
        }
        return end + 1;
    }
    static int parse_sgr(const std::string &p) {
        int fg = 0, bg = 0, blink = 0;
        int n = sscanf(p.c_str(), "0;%d;%d;%d", &fg, &bg, &blink);
        EXPECT_GE(n, 2) << p;
        static const int ANSI_TO_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        int attr = fg >= 90 ? (ANSI_TO_PC[fg - 90] | 8) : ANSI_TO_PC[fg - 30];
        attr |= ANSI_TO_PC[bg - 40] << 4;
        if (n == 3) {
            EXPECT_EQ(blink, 5);
            attr |= 0x80;
        }
        return attr;
    }
    size_t text(const std::string &b, size_t i) {
        Utf8Decoder d;
        char32_t cp = 0;
        bool retry = false;
        size_t j = i;
        Utf8Decoder::Result r;
        do r = d.feed(static_cast<uint8_t>(b[j++]), &cp, &retry);
        while (r == Utf8Decoder::Result::Pending && j < b.size());
        EXPECT_EQ(r, Utf8Decoder::Result::Done);
        EXPECT_GE(cp, 0x20u) << "control byte sent as text";
        EXPECT_TRUE(x_ >= 1 && x_ <= columns_ && y_ >= 1 && y_ <= rows_)
            << "written outside the terminal at " << x_ << "," << y_;
        EXPECT_GE(attr_, 0) << "text before any colour";
        int byte = unicode_to_cp437(cp);
        if (x_ <= SCREEN_COLUMNS && y_ <= SCREEN_ROWS)
            frame.cells[(y_ - 1) * SCREEN_COLUMNS + x_ - 1] = screen::Cell{static_cast<uint8_t>(byte),
                                                                          static_cast<uint8_t>(attr_)};
        ++cells_written;
        if (x_ < columns_) ++x_;  // margins off: the last column holds the cursor
        return j;
    }
    int columns_, rows_;
    int x_ = 1, y_ = 1;
    int attr_ = -1;
};

Frame blank_frame() {
    Frame f;
    for (auto &c : f.cells) c = screen::Cell{' ', 0x07};
    return f;
}

Frame random_frame(std::mt19937 &rng) {
    Frame f;
    // Few distinct characters; the glyph of 0x00 is a blank, so it is left out.
    for (auto &c : f.cells) c = screen::Cell{static_cast<uint8_t>(1 + rng() % 255), static_cast<uint8_t>(rng())};
    f.cursor_x = 1 + static_cast<int>(rng() % 80);
    f.cursor_y = 1 + static_cast<int>(rng() % 25);
    f.cursor_visible = rng() % 2;
    return f;
}

screen::Cell &cell(Frame &f, int x, int y) { return f.cells[(y - 1) * SCREEN_COLUMNS + x - 1]; }

TEST(Render, SgrForAttributes) {
    const struct {
        uint8_t attr;
        const char *sgr;
    } cases[] = {
        {0x07, "\x1b[0;37;40m"}, {0x0F, "\x1b[0;97;40m"}, {0x1E, "\x1b[0;93;44m"},
        {0x19, "\x1b[0;94;44m"}, {0x70, "\x1b[0;30;47m"}, {0xF0, "\x1b[0;30;47;5m"},
        {0x4C, "\x1b[0;91;41m"}, {0x23, "\x1b[0;36;42m"}, {0x56, "\x1b[0;33;45m"},
    };
    for (const auto &c : cases) EXPECT_EQ(sgr_for_attribute(c.attr), c.sgr) << std::hex << int(c.attr);
}

TEST(Render, SameFrameSendsNothing) {
    Frame f = blank_frame();
    cell(f, 3, 3) = {'x', 0x1E};
    EXPECT_EQ(render_frame(&f, f, 80, 25), "");
    f.cursor_visible = false;
    EXPECT_EQ(render_frame(&f, f, 80, 25), "");
}

TEST(Render, OnlyChangedCellsAreSent) {
    Frame shown = blank_frame();
    Frame next = shown;
    cell(next, 10, 5) = {'A', 0x1E};
    cell(next, 11, 5) = {0xC4, 0x1E};  // CP437 line, drawn as U+2500
    cell(next, 80, 25) = {' ', 0x70};
    next.cursor_x = 12;
    next.cursor_y = 5;
    std::string out = render_frame(&shown, next, 80, 25);
    EXPECT_NE(out.find("\x1b[5;10H"), std::string::npos);
    EXPECT_NE(out.find("A\xe2\x94\x80"), std::string::npos) << "neighbours need no cursor move";
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
    ModelTerminal term(80, 25);
    term.load(shown);
    term.play(out);
    EXPECT_EQ(term.cells_written, 3);
    EXPECT_EQ(term.frame.cells, next.cells);
    EXPECT_EQ(term.x(), 12);
    EXPECT_EQ(term.y(), 5);
    EXPECT_TRUE(term.cursor_shown);
}

TEST(Render, CursorOnlyChanges) {
    Frame shown = blank_frame();
    Frame next = shown;
    next.cursor_x = 40;
    next.cursor_y = 20;
    EXPECT_EQ(render_frame(&shown, next, 80, 25), "\x1b[20;40H");
    Frame hidden = next;
    hidden.cursor_visible = false;
    EXPECT_EQ(render_frame(&next, hidden, 80, 25), "\x1b[?25l");
    EXPECT_EQ(render_frame(&hidden, next, 80, 25), "\x1b[20;40H\x1b[?25h");
}

TEST(Render, RandomChangesArePlayedBackExactly) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 50; ++round) {
        Frame shown = random_frame(rng);
        Frame next = shown;
        int changes = static_cast<int>(rng() % 200);
        for (int i = 0; i < changes; ++i)
            next.cells[rng() % next.cells.size()] = screen::Cell{static_cast<uint8_t>(1 + rng() % 255),
                                                                 static_cast<uint8_t>(rng())};
        int differing = 0;
        for (size_t i = 0; i < next.cells.size(); ++i) differing += !(next.cells[i] == shown.cells[i]);
        next.cursor_x = 1 + static_cast<int>(rng() % 80);
        next.cursor_y = 1 + static_cast<int>(rng() % 25);
        next.cursor_visible = rng() % 2;
        ModelTerminal term(80, 25);
        term.load(shown);
        term.play(render_frame(&shown, next, 80, 25));
        ASSERT_EQ(term.frame.cells, next.cells) << "round " << round;
        EXPECT_EQ(term.cells_written, differing);
        EXPECT_EQ(term.cursor_shown, next.cursor_visible);
        if (next.cursor_visible) {
            EXPECT_EQ(term.x(), next.cursor_x);
            EXPECT_EQ(term.y(), next.cursor_y);
        }
    }
}

TEST(Render, FullRedrawClearsAndDrawsEveryCell) {
    std::mt19937 rng(99);
    Frame next = random_frame(rng);
    next.cursor_visible = true;
    std::string out = render_frame(nullptr, next, 100, 40);
    EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J", 0), 0u);
    ModelTerminal term(100, 40);
    term.frame = random_frame(rng);  // whatever was there
    term.play(out);
    EXPECT_EQ(term.clears, 1);
    EXPECT_EQ(term.cells_written, SCREEN_COLUMNS * SCREEN_ROWS);
    EXPECT_EQ(term.frame.cells, next.cells);
    EXPECT_TRUE(term.cursor_shown);
    EXPECT_EQ(term.x(), next.cursor_x);
}

TEST(Render, SmallTerminalGetsWhatFits) {
    std::mt19937 rng(7);
    Frame next = random_frame(rng);
    next.cursor_x = 70;  // beyond the terminal: not shown
    next.cursor_y = 5;
    next.cursor_visible = true;
    ModelTerminal term(60, 20);  // fails on any write beyond 60 x 20
    Frame garbage = random_frame(rng);
    term.load(garbage);
    term.play(render_frame(nullptr, next, 60, 20));
    for (int y = 1; y <= 20; ++y)
        for (int x = 1; x <= 60; ++x) ASSERT_EQ(cell(term.frame, x, y), cell(next, x, y)) << x << "," << y;
    EXPECT_EQ(term.cells_written, 60 * 20);
    EXPECT_FALSE(term.cursor_shown);
    // A diff on the small terminal also stays inside it.
    Frame later = next;
    cell(later, 60, 20) = {'Q', 0x4F};
    cell(later, 61, 20) = {'R', 0x4F};
    cell(later, 5, 21) = {'S', 0x4F};
    term.cells_written = 0;
    term.play(render_frame(&next, later, 60, 20));
    EXPECT_EQ(term.cells_written, 1);
    EXPECT_EQ(cell(term.frame, 60, 20).ch, 'Q');
    EXPECT_TRUE(render_frame(&next, later, 0, 0).empty());
}

TEST(Render, LowBytesAreDrawnAsGlyphsNeverAsControls) {
    Frame shown = blank_frame();
    Frame next = shown;
    const uint8_t bytes[] = {0x07, 0x08, 0x0A, 0x0D, 0x1B, 0x7F, 0x01};
    for (int i = 0; i < 7; ++i) cell(next, 1 + i, 1) = {bytes[i], 0x07};
    std::string out = render_frame(&shown, next, 80, 25);
    for (uint8_t b : {0x07, 0x08, 0x0A, 0x0D, 0x7F}) EXPECT_EQ(out.find(static_cast<char>(b)), std::string::npos);
    EXPECT_NE(out.find("\xe2\x80\xa2"), std::string::npos);  // 0x07 bullet
    EXPECT_NE(out.find("\xe2\x8c\x82"), std::string::npos);  // 0x7F house
    ModelTerminal term(80, 25);
    term.load(shown);
    term.play(out);
    EXPECT_EQ(term.frame.cells, next.cells);
}

}  // namespace
