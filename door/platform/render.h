/*
 * Drawing the local screen on a terminal: a pure function from the frame the
 * terminal shows now and the frame it should show to the bytes that get it
 * there (ECMA-48 cursor positioning and SGR colours, CP437 as UTF-8). It does
 * not know about descriptors or termios; the console sends what it returns.
 */
#ifndef PORTICO_PLATFORM_RENDER_H
#define PORTICO_PLATFORM_RENDER_H

#include <array>
#include <string>

#include "screen/phys.h"

namespace portico::platform {

// One picture of the local screen: all cells and the cursor (screen
// coordinates from 1).
struct Frame {
    std::array<screen::Cell, SCREEN_COLUMNS * SCREEN_ROWS> cells{};
    int cursor_x = 1, cursor_y = 1;
    bool cursor_visible = true;
    bool operator==(const Frame &) const = default;
};

// The current contents of the local screen.
Frame capture_frame();

// Bytes that turn a terminal of term_columns x term_rows showing `shown`
// into one showing `next`. shown == nullptr means the terminal's contents
// are unknown: clear it and draw every cell (a full redraw). Cells beyond
// the terminal are not drawn. The terminal is expected to have automatic
// margins off; even so no cell is written in a way that could scroll.
std::string render_frame(const Frame *shown, const Frame &next, int term_columns, int term_rows);

// The SGR sequence for a PC text attribute, e.g. 0x1E -> "\x1b[0;93;44m".
std::string sgr_for_attribute(uint8_t attribute);

}  // namespace portico::platform

#endif
