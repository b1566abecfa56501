/*
 * Drawing the local screen on a terminal: a pure function from the frame the
 * terminal shows now and the frame it should show to the bytes that get it
 * there, in the terminal's own sequences (terminfo.h) and in UTF-8 or the
 * nearest ASCII for the PC characters. It also decides which part of the
 * 80 x 25 screen a smaller terminal shows. It does not know about
 * descriptors or termios; the console sends what it returns.
 */
#ifndef PORTICO_PLATFORM_RENDER_H
#define PORTICO_PLATFORM_RENDER_H

#include <array>
#include <string>

#include "platform/terminfo.h"
#include "platform/video.h"

namespace portico::platform {

// One picture of the local screen: all cells and the cursor (screen
// coordinates from 1).
struct Frame {
    std::array<Cell, SCREEN_COLUMNS * SCREEN_ROWS> cells{};
    int cursor_x = 1, cursor_y = 1;
    bool cursor_visible = true;
    bool operator==(const Frame &) const = default;
};

// The terminal a frame is drawn on: its abilities, its character set and
// its size in cells.
struct Display {
    const TerminalCaps *caps = nullptr;
    bool utf8 = true;  // false: the nearest ASCII for every PC character
    int columns = SCREEN_COLUMNS, rows = SCREEN_ROWS;
};

// The current contents of the local screen (its video memory).
Frame capture_frame();

// Which rows and columns of the local screen a terminal shows: the left
// columns that fit, and the bottom rows that fit, so that on a terminal of
// fewer than 25 rows the status line stays in view and the caller's area
// loses its top rows. Screen row r is drawn on terminal row r - top + 1.
struct Viewport {
    int columns = SCREEN_COLUMNS;     // screen columns 1 .. columns are shown
    int top = 1, rows = SCREEN_ROWS;  // screen rows top .. top + rows - 1
};
Viewport viewport_for(int term_columns, int term_rows);

// Bytes that turn a terminal showing `shown` into one showing `next`.
// shown == nullptr means the terminal's contents are unknown: clear it and
// draw every cell (a full redraw). Cells beyond the viewport are not drawn,
// and no cell is written in a way that could scroll the terminal. The
// terminal is expected to have automatic margins off when it can turn them
// off (the console does so).
std::string render_frame(const Frame *shown, const Frame &next, const Display &display);

// The terminal's sequence for a PC text attribute: colours by the number
// the terminal has (bright as bold on an 8-colour terminal), or bold,
// reverse and blink on one without colours. Always starts from a reset.
std::string attribute_sequence(const TerminalCaps &caps, uint8_t attribute);

}  // namespace portico::platform

#endif
