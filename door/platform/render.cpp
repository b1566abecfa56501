/*
 * The frame differ behind the console. It walks the cells of the viewport
 * row by row and emits, for each changed cell, a cursor move when the
 * terminal's cursor is not already there, an attribute change when the
 * attribute differs from the last one set, and the cell's glyph (UTF-8, or
 * the nearest ASCII). Every sequence comes from the terminal's own
 * capabilities; it keeps no state between calls.
 */
#include "platform/render.h"

#include "platform/cp437.h"

namespace portico::platform {
namespace {

// Where the terminal's cursor and pen are while a frame is being written.
struct Pen {
    int x = -1, y = -1;  // terminal coordinates; -1: not known
    int attribute = -1;
};

// Whether writing the terminal's bottom-right cell would scroll it: the
// margins wrap at once and cannot be turned off.
bool last_cell_scrolls(const TerminalCaps &caps) {
    return caps.auto_margins && !caps.margin_glitch && caps.margins_off.empty();
}

// Appends the glyph of a CP437 byte in the display's character set.
void put_glyph(std::string &out, uint8_t ch, bool utf8) {
    if (!utf8) {
        out += cp437_to_ascii(ch);
        return;
    }
    char bytes[4];
    out.append(bytes, utf8_encode(cp437_to_unicode(ch), bytes));
}

// Draws one cell at terminal position (x, y), moving and colouring only as
// needed.
void put_cell(std::string &out, Pen &pen, int x, int y, const Cell &cell, const Display &display) {
    const TerminalCaps &caps = *display.caps;
    if (pen.x != x || pen.y != y) out += cursor_to(caps, x, y);
    if (pen.attribute != cell.attr) {
        out += attribute_sequence(caps, cell.attr);
        pen.attribute = cell.attr;
    }
    put_glyph(out, cell.ch, display.utf8);
    // After the last column the terminal's cursor place is not portable.
    bool last = x >= display.columns;
    pen.x = last ? -1 : x + 1;
    pen.y = last ? -1 : y;
}

// Bold, reverse and blink for a terminal without colours: bright text is
// bold, a background other than black is reverse video.
void monochrome(std::string &out, const TerminalCaps &caps, uint8_t attribute) {
    if ((attribute & 0x70) != 0) out += caps.reverse;
    if (attribute & 0x08) out += caps.bold;
}

}  // namespace

// Reset, then colours (or bold and reverse), then blink.
std::string attribute_sequence(const TerminalCaps &caps, uint8_t attribute) {
    std::string out = caps.attributes_off;
    if (caps.colours == 0) {
        monochrome(out, caps, attribute);
    } else {
        int foreground = attribute & 0x0F;
        if (caps.colours < 16 && (foreground & 0x08)) {
            out += caps.bold;
            foreground &= 0x07;
        }
        out += caps.foreground[static_cast<size_t>(foreground)];
        out += caps.background[static_cast<size_t>((attribute >> 4) & 0x07)];
    }
    if (attribute & 0x80) out += caps.blink;
    return out;
}

// The bottom rows and left columns that fit the terminal.
Viewport viewport_for(int term_columns, int term_rows) {
    Viewport v;
    v.columns = term_columns < SCREEN_COLUMNS ? term_columns : SCREEN_COLUMNS;
    v.rows = term_rows < SCREEN_ROWS ? term_rows : SCREEN_ROWS;
    if (v.columns < 0) v.columns = 0;
    if (v.rows < 0) v.rows = 0;
    v.top = SCREEN_ROWS - v.rows + 1;
    return v;
}

// Takes a picture of the local screen grid and cursor.
Frame capture_frame() {
    Frame f;
    f.cells = video_memory.cells;
    f.cursor_x = video_memory.cursor_x;
    f.cursor_y = video_memory.cursor_y;
    f.cursor_visible = video_memory.cursor_visible;
    return f;
}

// The bytes from one frame to the next.
std::string render_frame(const Frame *shown, const Frame &next, const Display &display) {
    std::string out;
    if (display.caps == nullptr || !display.caps->can_address()) return out;
    const TerminalCaps &caps = *display.caps;
    Viewport view = viewport_for(display.columns, display.rows);
    if (view.columns < 1 || view.rows < 1) return out;
    Display fitted = display;
    fitted.columns = view.columns;
    bool full = shown == nullptr;
    if (full) out += caps.attributes_off + caps.clear_screen;
    bool skip_last =
        last_cell_scrolls(caps) && display.columns <= SCREEN_COLUMNS && display.rows <= SCREEN_ROWS;
    Pen pen;
    bool drew = false;
    for (int row = 1; row <= view.rows; ++row) {
        int y = view.top + row - 1;  // the screen row on this terminal row
        for (int x = 1; x <= view.columns; ++x) {
            if (skip_last && row == display.rows && x == display.columns) continue;
            size_t i = static_cast<size_t>(y - 1) * SCREEN_COLUMNS + (x - 1);
            if (!full && shown->cells[i] == next.cells[i]) continue;
            if (!drew) out += caps.hide_cursor;  // no flicker of the cursor while drawing
            drew = true;
            put_cell(out, pen, x, row, next.cells[i], fitted);
        }
    }
    // The cursor last: shown at its place, or hidden.
    auto in_view = [&](const Frame &f) {
        return f.cursor_visible && f.cursor_x <= view.columns && f.cursor_y >= view.top &&
               f.cursor_y < view.top + view.rows;
    };
    bool show = in_view(next);
    bool term_shown = !full && !drew && in_view(*shown);
    bool moved = full || drew || shown->cursor_x != next.cursor_x || shown->cursor_y != next.cursor_y;
    if (show) {
        if (moved || !term_shown) out += cursor_to(caps, next.cursor_x, next.cursor_y - view.top + 1);
        if (!term_shown) out += caps.show_cursor;
    } else if (full || term_shown) {
        out += caps.hide_cursor;
    }
    return out;
}

}  // namespace portico::platform
