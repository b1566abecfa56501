/*
 * The frame differ behind the console. It walks the cells row by row and
 * emits, for each changed cell that fits the terminal, a cursor move when
 * the terminal's cursor is not already there, a colour change when the
 * attribute differs from the last one set, and the cell's glyph in UTF-8.
 * It keeps no state between calls.
 */
#include "platform/render.h"

#include <stdio.h>

#include "platform/cp437.h"

namespace portico::platform {
namespace {

// PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to
// the ECMA-48 colour numbers (black, red, green, yellow, blue, magenta, cyan,
// white).
constexpr int PC_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Where the terminal's cursor and pen are while a frame is being written.
struct Pen {
    int x = -1, y = -1;  // -1: not known
    int attribute = -1;
};

// Appends a cursor position (CUP) sequence.
void move_to(std::string &out, int x, int y) {
    char text[24];
    snprintf(text, sizeof text, "\x1b[%d;%dH", y, x);
    out += text;
}

// Draws one cell, moving and colouring only as needed.
void put_cell(std::string &out, Pen &pen, int x, int y, const screen::Cell &cell, int columns) {
    if (pen.x != x || pen.y != y) move_to(out, x, y);
    if (pen.attribute != cell.attr) {
        out += sgr_for_attribute(cell.attr);
        pen.attribute = cell.attr;
    }
    char utf8[4];
    out.append(utf8, utf8_encode(cp437_to_unicode(cell.ch), utf8));
    // After the last column the terminal's cursor place is not portable.
    pen.x = x < columns ? x + 1 : -1;
    pen.y = x < columns ? y : -1;
}

}  // namespace

// SGR for an attribute: bright foregrounds as 90-97, blink as 5.
std::string sgr_for_attribute(uint8_t attribute) {
    char text[40];
    int fg = PC_TO_ANSI[attribute & 7] + ((attribute & 0x08) ? 90 : 30);
    int bg = PC_TO_ANSI[(attribute >> 4) & 7] + 40;
    snprintf(text, sizeof text, "\x1b[0;%d;%d%sm", fg, bg, (attribute & 0x80) ? ";5" : "");
    return text;
}

// Takes a picture of the local screen grid and cursor.
Frame capture_frame() {
    Frame f;
    for (int y = 1; y <= SCREEN_ROWS; ++y)
        for (int x = 1; x <= SCREEN_COLUMNS; ++x) f.cells[(y - 1) * SCREEN_COLUMNS + x - 1] = screen::cell_at(x, y);
    f.cursor_x = screen::cursor_x();
    f.cursor_y = screen::cursor_y();
    f.cursor_visible = screen::cursor_visible();
    return f;
}

// The bytes from one frame to the next.
std::string render_frame(const Frame *shown, const Frame &next, int term_columns, int term_rows) {
    std::string out;
    int columns = term_columns < SCREEN_COLUMNS ? term_columns : SCREEN_COLUMNS;
    int rows = term_rows < SCREEN_ROWS ? term_rows : SCREEN_ROWS;
    if (columns < 1 || rows < 1) return out;
    bool full = shown == nullptr;
    if (full) out += "\x1b[0m\x1b[2J";
    Pen pen;
    bool drew = false;
    for (int y = 1; y <= rows; ++y)
        for (int x = 1; x <= columns; ++x) {
            size_t i = static_cast<size_t>(y - 1) * SCREEN_COLUMNS + (x - 1);
            if (!full && shown->cells[i] == next.cells[i]) continue;
            if (!drew) out += "\x1b[?25l";  // no flicker of the cursor while drawing
            drew = true;
            put_cell(out, pen, x, y, next.cells[i], columns);
        }
    // The cursor last: shown at its place, or hidden.
    bool show = next.cursor_visible && next.cursor_x <= columns && next.cursor_y <= rows;
    bool term_shown = !full && !drew && shown->cursor_visible && shown->cursor_x <= columns &&
                      shown->cursor_y <= rows;
    bool moved = full || drew || shown->cursor_x != next.cursor_x || shown->cursor_y != next.cursor_y;
    if (show) {
        if (moved || !term_shown) move_to(out, next.cursor_x, next.cursor_y);
        if (!term_shown) out += "\x1b[?25h";
    } else if (full || term_shown) {
        out += "\x1b[?25l";
    }
    return out;
}

}  // namespace portico::platform
