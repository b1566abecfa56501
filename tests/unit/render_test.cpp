// The frame differ, driven by real terminfo entries (dumb, vt100, linux,
// xterm, xterm-256color, tmux-256color, ansi): its output is played on a
// small model terminal, which must then show the new frame in that
// terminal's colours (or bold and reverse), in UTF-8 or the nearest ASCII;
// only changed cells may be written, nothing beyond a small terminal, and
// nothing in a way that scrolls. Also the part of the screen a terminal of
// fewer than 25 rows shows.
#include "platform/render.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/cp437.h"
#include "platform/terminfo.h"

using namespace portico;
using namespace portico::platform;

namespace {

// How a cell looks on a terminal: colour indexes as sent (-1 the default),
// and the attributes.
struct Look {
    // The defaults are also what SGR 0 restores, so a cell drawn without any colour code differs
    // from one explicitly drawn in colour 7 on 0.
    int fg = -1, bg = -1;
    bool bold = false, blink = false, reverse = false;
    bool operator==(const Look &) const = default;
};

struct ModelCell {
    char32_t ch = ' ';
    Look look;
    bool operator==(const ModelCell &) const = default;
};

// The ECMA-48 colour numbers by PC colour number.
constexpr int PC_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// How a PC attribute must look on a terminal with `colours` colours.
Look expected_look(int colours, uint8_t attr) {
    // Attribute 0x1E shows the three cases. With 16 or more colours it is foreground 3 + 8 = 11 on
    // background 4; with 8 colours it is foreground 3 in bold on background 4; with fewer it is
    // bold and reverse, with both colours left at -1.
    Look l;
    bool bright = attr & 0x08;
    l.blink = attr & 0x80;
    if (colours >= 16) {
        l.fg = PC_TO_ANSI[attr & 7] + (bright ? 8 : 0);
        l.bg = PC_TO_ANSI[(attr >> 4) & 7];
    } else if (colours >= 8) {
        l.fg = PC_TO_ANSI[attr & 7];
        l.bg = PC_TO_ANSI[(attr >> 4) & 7];
        l.bold = bright;
    } else {
        l.bold = bright;
        // Without colours, each non-black background looks the same: 0x10 and 0x70 both become
        // plain reverse.
        l.reverse = (attr & 0x70) != 0;
    }
    return l;
}

// A terminal that understands the ECMA-48 subset that terminfo entries of
// these terminals use: CUP, ED, SGR (colours 30-37, 40-47, 90-97, 100-107,
// 38;5 and 48;5, bold, blink, reverse), the cursor, margin and alternate
// screen modes, charset selection and SI. Anything else fails the test, as
// does writing outside the terminal or in a way that would scroll it.
class ModelTerminal {
  public:
    ModelTerminal(const TerminalCaps &caps, int columns, int rows)
        : columns_(columns), rows_(rows), cells(static_cast<size_t>(columns * rows)) {
        wrap_ = caps.auto_margins && caps.margins_off.empty();  // the console turns them off where it can
        // With the glitch, a character in the last column leaves the cursor there and the wrap
        // waits for the next character; without it the wrap happens at once.
        glitch_ = caps.margin_glitch;
    }

    void play(const std::string &bytes) {
        // Each branch returns the index after what it consumed. Cursor, pen and modes are kept
        // between calls, so a later call continues on the same screen, as a real terminal does
        // with successive frames.
        size_t i = 0;
        while (i < bytes.size()) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1b)
                i = escape(bytes, i);
            else if (b == 0x0f)
                ++i;  // SI: the normal character set
            else
                i = text(bytes, i);
        }
    }
    // Coordinates count from 1 and cells are stored row by row: on 80 columns, (10, 5) is index 4
    // * 80 + 9 = 329. There is no range check here, so the caller must keep x and y inside the
    // terminal.
    ModelCell &at(int x, int y) { return cells[static_cast<size_t>((y - 1) * columns_ + x - 1)]; }
    int x() const { return x_; }
    int y() const { return y_; }

    bool cursor_shown = true;
    // This counts characters received, including rewrites of the same cell and writes outside the
    // terminal. Tests set it back to 0 before playing the output they want to measure.
    int cells_written = 0;
    bool non_ascii_sent = false;
    std::vector<ModelCell> cells_snapshot() const { return cells; }

  private:
    size_t escape(const std::string &b, size_t i) {
        if (i + 1 >= b.size()) {
            ADD_FAILURE() << "lone ESC";
            return b.size();
        }
        // A designation is three bytes, such as ESC ( B, and has no effect on the model.
        if (b[i + 1] == '(') return i + 3;  // charset designation
        EXPECT_EQ(b[i + 1], '[') << "sequence " << b.substr(i, 6);
        // Parameters run up to the first byte from 0x40 to 0x7E, which names the command: ESC [ 5
        // ; 1 0 H gives the parameters "5;10" and the final 'H'.
        size_t end = i + 2;
        while (end < b.size() && !(b[end] >= 0x40 && b[end] <= 0x7E)) ++end;
        std::string params = b.substr(i + 2, end - i - 2);
        csi(params, b[end]);
        return end + 1;
    }
    void csi(const std::string &params, char final) {
        // Any such sequence cancels a waiting wrap, a colour change included. Output that relies
        // on wrapping into the next row across a colour change would therefore overwrite the last
        // column here, and the cell comparison would show it.
        pending_wrap_ = false;
        if (final == 'H') {
            // Without parameters the cursor goes home to 1,1. With them the row comes first, so y_
            // is read before x_.
            x_ = y_ = 1;
            if (!params.empty()) {
                EXPECT_EQ(sscanf(params.c_str(), "%d;%d", &y_, &x_), 2) << params;
            }
        } else if (final == 'J') {
            EXPECT_TRUE(params.empty() || params == "0" || params == "2") << params;
            // Parameter 2 clears the whole screen; 0 or none clears from the cursor to the end,
            // including the cursor's own cell.
            size_t from = params == "2" ? 0 : static_cast<size_t>((y_ - 1) * columns_ + x_ - 1);
            // Erased cells take the current pen, so clearing while a wrong colour is set leaves
            // cells that fail the comparison.
            for (size_t c = from; c < cells.size(); ++c) cells[c] = ModelCell{' ', pen_};
        } else if (final == 'm') {
            sgr(params);
        } else if (final == 'h' || final == 'l') {
            bool on = final == 'h';
            if (params == "?25")
                cursor_shown = on;
            else if (params == "?7")
                wrap_ = on;
            else
                EXPECT_TRUE(params == "?1049" || params == "?12" || params == "34") << params << final;
        } else if (final == 'c') {
            EXPECT_EQ(params.substr(0, 1), "?") << "cursor shape expected";
        } else {
            EXPECT_EQ(final, 't') << "unexpected sequence " << params << final;
        }
    }
    void sgr(const std::string &params) {
        std::vector<int> codes;
        size_t start = 0;
        // The test is <= so that an empty parameter string still yields one code, 0. That makes a
        // bare ESC [ m reset the pen, as an empty field between semicolons also counts as 0.
        while (start <= params.size()) {
            size_t end = params.find(';', start);
            if (end == std::string::npos) end = params.size();
            codes.push_back(end > start ? std::stoi(params.substr(start, end - start)) : 0);
            start = end + 1;
        }
        for (size_t k = 0; k < codes.size(); ++k) {
            int c = codes[k];
            if (c == 0)
                pen_ = Look{};
            else if (c == 10)
                continue;  // the primary font
            else if (c == 1)
                pen_.bold = true;
            else if (c == 5)
                pen_.blink = true;
            else if (c == 7)
                pen_.reverse = true;
            else if (c >= 30 && c <= 37)
                pen_.fg = c - 30;
            else if (c >= 90 && c <= 97)
                pen_.fg = c - 90 + 8;
            else if (c >= 40 && c <= 47)
                pen_.bg = c - 40;
            else if (c >= 100 && c <= 107)
                pen_.bg = c - 100 + 8;
            else if ((c == 38 || c == 48) && k + 2 < codes.size() && codes[k + 1] == 5) {
                (c == 38 ? pen_.fg : pen_.bg) = codes[k + 2];
                // The two extra values are skipped, or they would be read as codes of their own:
                // the 5 in 38;5;1 would switch on blink and the 1 bold.
                k += 2;
            } else {
                ADD_FAILURE() << "unexpected SGR " << c;
            }
        }
    }
    size_t text(const std::string &b, size_t i) {
        Utf8Decoder d;
        char32_t cp = 0;
        bool retry = false;
        size_t j = i;
        Utf8Decoder::Result r;
        // The decoder is fed until it has a whole character or an error, so a box-drawing
        // character of three bytes counts as one cell. Input that ends in mid-character stays
        // Pending and fails the check below.
        do r = d.feed(static_cast<uint8_t>(b[j++]), &cp, &retry);
        while (r == Utf8Decoder::Result::Pending && j < b.size());
        EXPECT_EQ(r, Utf8Decoder::Result::Done);
        EXPECT_GE(cp, 0x20u) << "control byte sent as text";
        if (cp >= 0x80) non_ascii_sent = true;
        // A wrap left over from the last column happens only now, when another character arrives.
        // That is why filling the bottom-right cell of a glitch terminal does not scroll it.
        if (pending_wrap_) advance_line();
        EXPECT_TRUE(x_ >= 1 && x_ <= columns_ && y_ >= 1 && y_ <= rows_)
            << "written outside the terminal at " << x_ << "," << y_;
        // EXPECT_TRUE above records a failure but goes on, so the range is tested again to keep
        // at() from reaching outside the cells.
        if (x_ >= 1 && x_ <= columns_ && y_ >= 1 && y_ <= rows_) at(x_, y_) = ModelCell{cp, pen_};
        ++cells_written;
        // In the last column there are three outcomes: with wrapping off the cursor stays, with
        // the glitch the wrap is put off, and otherwise the cursor goes to the next row
        // immediately.
        if (x_ < columns_)
            ++x_;
        else if (wrap_ && glitch_)
            pending_wrap_ = true;
        else if (wrap_)
            advance_line();
        return j;
    }
    void advance_line() {
        pending_wrap_ = false;
        x_ = 1;
        // On the last row the cursor stays where it is and the test is failed; the model never
        // moves its contents up.
        if (y_ == rows_)
            ADD_FAILURE() << "the terminal scrolled";
        else
            ++y_;
    }
    int columns_, rows_;
    int x_ = 1, y_ = 1;
    Look pen_;
    bool wrap_ = false, glitch_ = false, pending_wrap_ = false;

  public:
    std::vector<ModelCell> cells;
};

TerminalCaps caps_of(const char *term) {
    TerminalCaps caps;
    std::string why;
    // A failed load fails the test with the loader's reason, but the capabilities are still
    // returned and the test goes on with them.
    EXPECT_TRUE(load_terminal_caps(term, &caps, &why)) << why;
    return caps;
}

Frame blank_frame() {
    Frame f;
    for (auto &c : f.cells) c = Cell{' ', 0x07};
    return f;
}

Frame random_frame(std::mt19937 &rng) {
    // The values come only from the generator passed in, and the tests seed it with constants, so
    // a failure repeats with the same frames.
    Frame f;
    // The glyph of 0x00 is a blank, so it is left out.
    for (auto &c : f.cells) c = Cell{static_cast<uint8_t>(1 + rng() % 255), static_cast<uint8_t>(rng())};
    f.cursor_x = 1 + static_cast<int>(rng() % 80);
    f.cursor_y = 1 + static_cast<int>(rng() % 25);
    f.cursor_visible = rng() % 2;
    return f;
}

// Takes the same 1-based column and row as ModelTerminal::at, and returns a reference so that
// tests can change the frame through it.
Cell &cell(Frame &f, int x, int y) { return f.cells[(y - 1) * SCREEN_COLUMNS + x - 1]; }

// What a screen cell must look like on the model terminal.
ModelCell expected_cell(const TerminalCaps &caps, bool utf8, const Cell &c) {
    char32_t ch = utf8 ? cp437_to_unicode(c.ch) : static_cast<char32_t>(cp437_to_ascii(c.ch));
    return ModelCell{ch, expected_look(caps.colours, c.attr)};
}

// Checks that terminal row r shows screen row top + r - 1, for every
// column that fits.
void expect_shows(ModelTerminal &term, const TerminalCaps &caps, bool utf8, Frame &f, int columns, int rows,
                  int top, const char *what) {
    // With top 2 on a 24-row terminal, terminal row 1 is compared with screen row 2 and row 24
    // with row 25. A failing ASSERT_EQ leaves this helper at the first wrong cell, but the calling
    // test carries on.
    for (int r = 1; r <= rows; ++r)
        for (int x = 1; x <= columns && x <= SCREEN_COLUMNS; ++x)
            ASSERT_EQ(term.at(x, r), expected_cell(caps, utf8, cell(f, x, top + r - 1)))
                << what << " at " << x << "," << r;
}

// "dumb" is not here because it cannot address the cursor and gets no output at all; it has its
// own test below.
const char *const DRAWING_TERMINALS[] = {"xterm-256color", "tmux-256color", "xterm",
                                         "linux",          "vt100",         "ansi"};

TEST(Terminfo, EntriesAreReadAsTheDatabaseHasThem) {
    TerminalCaps xterm = caps_of("xterm-256color");
    EXPECT_TRUE(xterm.can_address());
    EXPECT_EQ(xterm.colours, 256);
    // Only the first 8 bytes, exactly the length of this sequence, are compared, so an entry may
    // add more after it.
    EXPECT_EQ(xterm.enter_alternate.substr(0, 8), "\x1b[?1049h");
    // The tables are indexed by PC colour number but hold the terminal's own numbering: PC 0x0E is
    // colour 6 plus bright, which is 3 in the terminal's order, hence 93.
    EXPECT_EQ(xterm.foreground[0x0E], "\x1b[93m");  // bright yellow
    EXPECT_EQ(xterm.background[1], "\x1b[44m");     // blue
    // cursor_to takes column then row, while the sequence carries row then column.
    EXPECT_EQ(cursor_to(xterm, 10, 5), "\x1b[5;10H");
    EXPECT_EQ(xterm.bell, "\a");
    TerminalCaps linux_console = caps_of("linux");
    EXPECT_EQ(linux_console.colours, 8);
    EXPECT_EQ(linux_console.foreground[0x06], "\x1b[33m");  // brown
    EXPECT_TRUE(linux_console.foreground[0x0E].empty()) << "no bright colours of its own";
    EXPECT_TRUE(linux_console.enter_alternate.empty());
    TerminalCaps vt100 = caps_of("vt100");
    EXPECT_EQ(vt100.colours, 0);
    EXPECT_TRUE(vt100.enter_alternate.empty());
    EXPECT_EQ(vt100.cursor_address.find("$<"), std::string::npos) << "padding left in";
    EXPECT_EQ(cursor_to(vt100, 1, 25), "\x1b[25;1H");
    TerminalCaps dumb;
    std::string why;
    EXPECT_TRUE(load_terminal_caps("dumb", &dumb, &why));
    EXPECT_FALSE(dumb.can_address());
    EXPECT_FALSE(load_terminal_caps("no-such-terminal-here", &dumb, &why));
    EXPECT_NE(why.find("no-such-terminal-here"), std::string::npos);
    EXPECT_FALSE(load_terminal_caps(nullptr, &dumb, &why));
    EXPECT_NE(why.find("TERM is not set"), std::string::npos);
}

TEST(Terminfo, PaddingIsRemovedAndOtherDollarsKept) {
    // Only "$<" with a number, optionally followed by * or /, and ">" is padding. "$<x>" holds no
    // number and "$5" no bracket, so both must survive.
    EXPECT_EQ(strip_padding("\x1b[H\x1b[J$<50>"), "\x1b[H\x1b[J");
    EXPECT_EQ(strip_padding("a$<2/>b$<3.5*>c"), "abc");
    EXPECT_EQ(strip_padding("$5$<x>"), "$5$<x>");
}

TEST(Render, AttributesInEachTerminalsOwnTerms) {
    // Each expected string starts with the terminal's reset, so nothing of the previous attribute
    // remains. Attribute 0x1E then shows the difference in brightness: xterm-256color has its own
    // code 93, while linux needs bold before 33.
    const struct {
        const char *term;
        uint8_t attr;
        std::string expected;
    } cases[] = {
        {"xterm-256color", 0x1E, "\x1b(B\x1b[m\x1b[93m\x1b[44m"},
        {"xterm-256color", 0xF0, "\x1b(B\x1b[m\x1b[30m\x1b[47m\x1b[5m"},
        {"linux", 0x1E, "\x1b[m\x0f\x1b[1m\x1b[33m\x1b[44m"},
        {"linux", 0x07, "\x1b[m\x0f\x1b[37m\x1b[40m"},
        {"vt100", 0x70, "\x1b[m\x0f\x1b[7m"},
        {"vt100", 0x0F, "\x1b[m\x0f\x1b[1m"},
        {"vt100", 0x87, "\x1b[m\x0f\x1b[5m"},
        {"vt100", 0x07, "\x1b[m\x0f"},
    };
    for (const auto &c : cases) {
        TerminalCaps caps = caps_of(c.term);
        // The attribute is converted to int because a uint8_t would be printed as a character, not
        // as a hex number.
        EXPECT_EQ(attribute_sequence(caps, c.attr), c.expected) << c.term << " " << std::hex << int(c.attr);
    }
}

TEST(Render, SameFrameSendsNothing) {
    TerminalCaps caps = caps_of("xterm-256color");
    Display display{&caps, true, 80, 25};
    Frame f = blank_frame();
    cell(f, 3, 3) = {'x', 0x1E};
    EXPECT_EQ(render_frame(&f, f, display), "");
    f.cursor_visible = false;
    // A cursor hidden in both frames must not be hidden again.
    EXPECT_EQ(render_frame(&f, f, display), "");
}

TEST(Render, OnlyChangedCellsAreSentAndNeighboursNeedNoMove) {
    TerminalCaps caps = caps_of("xterm-256color");
    Display display{&caps, true, 80, 25};
    Frame shown = blank_frame();
    Frame next = shown;
    cell(next, 10, 5) = {'A', 0x1E};
    cell(next, 11, 5) = {0xC4, 0x1E};  // CP437 line, drawn as U+2500
    // Drawing columns 10 and 11 leaves the terminal's cursor at column 12, which is where the
    // frame wants it.
    next.cursor_x = 12;
    next.cursor_y = 5;
    std::string out = render_frame(&shown, next, display);
    EXPECT_NE(out.find("\x1b[5;10H"), std::string::npos);
    // The line character's three UTF-8 bytes follow the 'A' directly, which proves that neither a
    // cursor move nor a repeated colour was sent between equal neighbours.
    EXPECT_NE(out.find("A\xe2\x94\x80"), std::string::npos);
    EXPECT_EQ(out.find("\x1b[H\x1b[2J"), std::string::npos);
    EXPECT_EQ(render_frame(&next, next, display), "");
    Frame moved = next;
    moved.cursor_x = 40;
    moved.cursor_y = 20;
    EXPECT_EQ(render_frame(&next, moved, display), "\x1b[20;40H");
    Frame hidden = moved;
    hidden.cursor_visible = false;
    EXPECT_EQ(render_frame(&moved, hidden, display), "\x1b[?25l");
    // The move comes before the sequences that show the cursor, so it does not appear at an old
    // position first.
    EXPECT_EQ(render_frame(&hidden, moved, display), "\x1b[20;40H\x1b[?12l\x1b[?25h");
}

TEST(Render, RandomChangesArePlayedBackExactlyOnEveryTerminal) {
    for (const char *term : DRAWING_TERMINALS) {
        TerminalCaps caps = caps_of(term);
        for (bool utf8 : {true, false}) {
            SCOPED_TRACE(std::string(term) + (utf8 ? " utf-8" : " ascii"));
            Display display{&caps, utf8, 80, 25};
            // The seed is set anew for each terminal and character set, so all of them are given
            // the same series of frames.
            std::mt19937 rng(1234);
            Frame shown = random_frame(rng);
            ModelTerminal term_model(caps, 80, 25);
            // With no previous frame, the whole screen is drawn; the rounds below send only
            // differences on top of it.
            term_model.play(render_frame(nullptr, shown, display));
            for (int round = 0; round < 20; ++round) {
                Frame next = shown;
                int changes = static_cast<int>(rng() % 200);
                for (int i = 0; i < changes; ++i)
                    next.cells[rng() % next.cells.size()] =
                        Cell{static_cast<uint8_t>(1 + rng() % 255), static_cast<uint8_t>(rng())};
                next.cursor_x = 1 + static_cast<int>(rng() % 80);
                next.cursor_y = 1 + static_cast<int>(rng() % 25);
                next.cursor_visible = rng() % 2;
                term_model.cells_written = 0;
                term_model.play(render_frame(&shown, next, display));
                // The number is counted from the frames and not taken from `changes`, because a
                // random change can hit the same cell twice or put back what was there.
                int differing = 0;
                for (size_t i = 0; i < next.cells.size(); ++i)
                    differing += !(next.cells[i] == shown.cells[i]);
                bool skips_corner = caps.auto_margins && !caps.margin_glitch && caps.margins_off.empty();
                // The bottom-right cell is never sent to such a terminal, so a change there must
                // not be expected among the written cells.
                if (skips_corner && !(cell(next, 80, 25) == cell(shown, 80, 25))) --differing;
                EXPECT_EQ(term_model.cells_written, differing) << "round " << round;
                for (int y = 1; y <= 25; ++y)
                    for (int x = 1; x <= 80; ++x) {
                        if (skips_corner && x == 80 && y == 25) continue;
                        ASSERT_EQ(term_model.at(x, y), expected_cell(caps, utf8, cell(next, x, y)))
                            << "round " << round << " at " << x << "," << y;
                    }
                EXPECT_FALSE(!utf8 && term_model.non_ascii_sent) << "a byte above 0x7F to an ASCII terminal";
                // For a hidden cursor the position may be anything, so it is compared only when
                // visible.
                if (next.cursor_visible) {
                    EXPECT_EQ(term_model.x(), next.cursor_x);
                    EXPECT_EQ(term_model.y(), next.cursor_y);
                }
                // A terminal without a hide sequence keeps showing its cursor whatever the frame
                // asks for.
                if (!caps.hide_cursor.empty()) {
                    EXPECT_EQ(term_model.cursor_shown, next.cursor_visible);
                }
                shown = next;
            }
        }
    }
}

TEST(Render, TerminalWithWrappingMarginsNeverGetsItsLastCell) {
    // "ansi" wraps at once at the last column and cannot stop it: writing
    // the bottom-right cell would scroll the whole screen up a line.
    TerminalCaps caps = caps_of("ansi");
    // The rest of the test means something only if the installed entry really has these
    // properties, so it stops here if the database says otherwise.
    ASSERT_TRUE(caps.auto_margins && !caps.margin_glitch && caps.margins_off.empty());
    std::mt19937 rng(5);
    Frame next = random_frame(rng);
    ModelTerminal term(caps, 80, 25);  // fails the test if it scrolls
    term.play(render_frame(nullptr, next, Display{&caps, true, 80, 25}));
    // All 2000 cells but the corner are written: 80 * 25 - 1 = 1999.
    EXPECT_EQ(term.cells_written, 80 * 25 - 1);
    // On a larger terminal the screen's corner is not the terminal's.
    ModelTerminal big(caps, 100, 40);
    big.play(render_frame(nullptr, next, Display{&caps, true, 100, 40}));
    EXPECT_EQ(big.cells_written, 80 * 25);
}

TEST(Render, ShorterTerminalKeepsTheStatusLineAndLosesTheTopRows) {
    TerminalCaps caps = caps_of("xterm-256color");
    std::mt19937 rng(11);
    for (int rows : {24, 20, 2}) {
        SCOPED_TRACE(rows);
        Frame next = random_frame(rng);
        next.cursor_visible = true;
        next.cursor_x = 5;
        next.cursor_y = 23;  // last row of the caller's area
        Viewport v = viewport_for(80, rows);
        // The rows are taken from the bottom of the 25: 24 rows start at screen row 2, 20 rows at
        // row 6 and 2 rows at row 24.
        EXPECT_EQ(v.top, 25 - rows + 1);
        EXPECT_EQ(v.rows, rows);
        ModelTerminal term(caps, 80, rows);  // fails on any write below its last row
        term.play(render_frame(nullptr, next, Display{&caps, true, 80, rows}));
        EXPECT_EQ(term.cells_written, 80 * rows);
        expect_shows(term, caps, true, next, 80, rows, 26 - rows, "bottom rows");
        if (rows >= 3) {
            EXPECT_TRUE(term.cursor_shown);
            // Screen row 23 is moved up by the rows that are cut off: it becomes row 22 of 24 and
            // row 18 of 20. With 2 rows it would be row 0, so the cursor must be hidden instead.
            EXPECT_EQ(term.y(), 23 - (25 - rows));
            EXPECT_EQ(term.x(), 5);
        } else {
            EXPECT_FALSE(term.cursor_shown) << "the cursor's row is not on the terminal";
        }
        // Changes on a row above the terminal send nothing; on the status line, one cell.
        Frame later = next;
        // Row 25 - rows is the last one cut off, directly above the visible part: row 1 for 24
        // rows, row 23 for 2.
        cell(later, 1, 25 - rows) = {'Q', 0x4F};
        EXPECT_EQ(render_frame(&next, later, Display{&caps, true, 80, rows}), "");
        cell(later, 7, 25) = {'S', 0x4F};
        term.cells_written = 0;
        // `later` still differs from `next` in the cut-off row as well, so the single write also
        // shows that this row is left out when something else is drawn.
        term.play(render_frame(&next, later, Display{&caps, true, 80, rows}));
        EXPECT_EQ(term.cells_written, 1);
        EXPECT_EQ(term.at(7, rows).ch, U'S');
    }
    EXPECT_EQ(viewport_for(80, 25).top, 1);
    EXPECT_EQ(viewport_for(120, 50).top, 1);
    // A terminal taller than the screen gets no more than the screen's 25 rows, starting at its
    // top.
    EXPECT_EQ(viewport_for(120, 50).rows, 25);
}

TEST(Render, NarrowTerminalGetsTheLeftColumns) {
    TerminalCaps caps = caps_of("xterm-256color");
    std::mt19937 rng(7);
    Frame next = random_frame(rng);
    next.cursor_x = 70;  // beyond the terminal: not shown
    next.cursor_y = 20;
    next.cursor_visible = true;
    ModelTerminal term(caps, 60, 25);  // fails on any write beyond column 60
    term.play(render_frame(nullptr, next, Display{&caps, true, 60, 25}));
    // 60 * 25 = 1500 cells: each row is cut at column 60 and not continued on the next one.
    EXPECT_EQ(term.cells_written, 60 * 25);
    expect_shows(term, caps, true, next, 60, 25, 1, "left columns");
    EXPECT_FALSE(term.cursor_shown);
    // A terminal of size 0 by 0 has room for no cell and must give empty output.
    EXPECT_TRUE(render_frame(&next, next, Display{&caps, true, 0, 0}).empty());
}

TEST(Render, NothingIsDrawnOnATerminalThatCannotAddressTheCursor) {
    TerminalCaps dumb = caps_of("dumb");
    std::mt19937 rng(3);
    EXPECT_EQ(render_frame(nullptr, random_frame(rng), Display{&dumb, true, 80, 25}), "");
    // Missing capabilities are treated like a terminal that cannot address the cursor: nothing is
    // drawn.
    EXPECT_EQ(render_frame(nullptr, random_frame(rng), Display{nullptr, true, 80, 25}), "");
}

TEST(Render, LowBytesAreDrawnAsGlyphsNeverAsControls) {
    TerminalCaps caps = caps_of("xterm-256color");
    Frame shown = blank_frame();
    Frame next = shown;
    const uint8_t bytes[] = {0x07, 0x08, 0x0A, 0x0D, 0x1B, 0x7F, 0x01};
    for (int i = 0; i < 7; ++i) cell(next, 1 + i, 1) = {bytes[i], 0x07};
    for (bool utf8 : {true, false}) {
        std::string out = render_frame(&shown, next, Display{&caps, utf8, 80, 25});
        // 0x1B is among the drawn bytes but not searched for here, because the output's own
        // sequences begin with it. If it were sent raw as a cell, the model terminal would fail on
        // it below.
        for (uint8_t b : {0x07, 0x08, 0x0A, 0x0D, 0x7F})
            EXPECT_EQ(out.find(static_cast<char>(b)), std::string::npos);
        if (utf8) {
            EXPECT_NE(out.find("\xe2\x80\xa2"), std::string::npos);  // 0x07 bullet
            EXPECT_NE(out.find("\xe2\x8c\x82"), std::string::npos);  // 0x7F house
        }
        ModelTerminal term(caps, 80, 25);
        // The model first gets the blank frame, since `out` holds only the differences from it.
        term.play(render_frame(nullptr, shown, Display{&caps, utf8, 80, 25}));
        term.play(out);
        expect_shows(term, caps, utf8, next, 80, 1, 1, "first row");
    }
}

TEST(Render, AsciiStandInsForThePcCharacters) {
    const struct {
        uint8_t byte;
        char ascii;
    } cases[] = {
        {0xC4, '-'}, {0xCD, '='}, {0xB3, '|'}, {0xBA, '|'}, {0xDA, '+'}, {0xC9, '+'}, {0xBC, '+'},
        {0xC5, '+'}, {0xDB, '#'}, {0xB0, '.'}, {0x82, 'e'}, {0x80, 'C'}, {0x9A, 'U'}, {0xA4, 'n'},
        {0xE1, 'B'}, {0xF8, 'o'}, {0xFF, ' '}, {0x00, ' '}, {0x10, '>'}, {0x18, '^'}, {'A', 'A'},
    };
    for (const auto &c : cases) EXPECT_EQ(cp437_to_ascii(c.byte), c.ascii) << std::hex << int(c.byte);
    // The table above checks chosen characters; this loop makes sure that each of the 256 bytes
    // gives something printable, from 0x20 to 0x7E, so no control byte can reach an ASCII terminal
    // as text.
    for (int b = 0; b < 256; ++b) {
        char a = cp437_to_ascii(static_cast<uint8_t>(b));
        EXPECT_TRUE(a >= 0x20 && a < 0x7F) << std::hex << b;
    }
}

}  // namespace
