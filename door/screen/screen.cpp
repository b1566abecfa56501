/*
 * The local text screen: the window, the cursor and the scrolling switch,
 * and every phys_ operation on them and on the 80 x 25 grid of cells of the
 * video memory (door/platform/video.h). This is the only code that changes
 * the grid. It draws nothing on a real terminal; the console
 * (door/platform/console.cpp) reads the video memory and mirrors it. Positions given to the phys_ operations
 * are relative to the current window, except in phys_window.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>

#include "kernel/run_state.h"
#include "screen/phys.h"

namespace portico {
namespace {

using screen::Cell;

using screen::DEFAULT_ATTRIBUTE;
constexpr int PRINTF_LIMIT = 80;

// The window, cursor, attribute and scrolling switch: the screen's part of
// the run state.
constexpr screen::ScreenState &s = run.screen;
constexpr platform::VideoMemory &video = platform::video_memory;

// Cell at screen coordinates (1-based); callers have checked the range.
Cell &at(int x, int y) { return video.cells[(y - 1) * SCREEN_COLUMNS + (x - 1)]; }

int window_width() { return s.right - s.left + 1; }
int window_height() { return s.bottom - s.top + 1; }

// Something visible changed: the cursor as the video memory shows it, and
// the change counter that tells the console.
void touched() {
    video.cursor_x = s.left + s.curx - 1;
    video.cursor_y = s.top + s.cury - 1;
    ++video.generation;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Fills one screen row span with blanks in the current attribute.
void blank_row(int y, int from_x, int to_x) {
    for (int x = from_x; x <= to_x; ++x) at(x, y) = Cell{' ', s.attribute};
}

// Moves the window's rows up by one and blanks the bottom row.
void scroll_window_up() {
    size_t width = static_cast<size_t>(window_width());
    for (int y = s.top; y < s.bottom; ++y) memcpy(&at(s.left, y), &at(s.left, y + 1), width * sizeof(Cell));
    blank_row(s.bottom, s.left, s.right);
}

// One row down in the same column; on the bottom row scroll or stay.
void line_feed() {
    if (s.cury < window_height())
        ++s.cury;
    else if (s.scrolling)
        scroll_window_up();
}

// Draws one byte at the cursor and advances, wrapping after the last column.
void draw_byte(uint8_t c) {
    at(s.left + s.curx - 1, s.top + s.cury - 1) = Cell{c, s.attribute};
    if (++s.curx > window_width()) {
        s.curx = 1;
        line_feed();
    }
}

// Screen coordinates of a window-relative rectangle, when it lies on the
// screen and is not inverted.
bool screen_rect(int left, int top, int right, int bottom, int *sl, int *st, int *sr, int *sb) {
    *sl = s.left + left - 1;
    *st = s.top + top - 1;
    *sr = s.left + right - 1;
    *sb = s.top + bottom - 1;
    return left <= right && top <= bottom && *sl >= 1 && *st >= 1 && *sr <= SCREEN_COLUMNS &&
           *sb <= SCREEN_ROWS;
}

// True when a window-relative position lies inside the window.
bool in_window(int x, int y) { return x >= 1 && y >= 1 && x <= window_width() && y <= window_height(); }

}  // namespace

// Screen ready and cleared: whole-screen window, grey on black, scrolling on,
// cursor shown at the top left.
void phys_init() {
    s.left = 1;
    s.top = 1;
    s.right = SCREEN_COLUMNS;
    s.bottom = SCREEN_ROWS;
    s.attribute = DEFAULT_ATTRIBUTE;
    s.scrolling = true;
    video.cursor_visible = true;
    video.cells.fill(Cell{' ', DEFAULT_ATTRIBUTE});
    s.curx = s.cury = 1;
    touched();
}

// Sets the window (screen coordinates); an impossible window is ignored.
void phys_window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > SCREEN_COLUMNS || bottom > SCREEN_ROWS || left > right || top > bottom)
        return;
    s.left = left;
    s.top = top;
    s.right = right;
    s.bottom = bottom;
    s.curx = clamp(s.curx, 1, window_width());
    s.cury = clamp(s.cury, 1, window_height());
    touched();
}

// Moves the cursor, limited to the window.
void phys_gotoxy(int x, int y) {
    s.curx = clamp(x, 1, window_width());
    s.cury = clamp(y, 1, window_height());
    touched();
}

// Attribute for all later writing and clearing.
void phys_setattrib(int attribute) { s.attribute = static_cast<uint8_t>(attribute); }

// Scrolling at the bottom of the window on (non-zero) or off.
void phys_setscroll(int flag) { s.scrolling = flag != 0; }

// Shows or hides the cursor; the position is kept either way.
void phys_cursor(int flag) {
    video.cursor_visible = flag != 0;
    touched();
}

// Window corners (screen), attribute and window-relative cursor.
void phys_gettextinfo(TextInfo *info) {
    if (!info) return;
    info->winleft = static_cast<uint8_t>(s.left);
    info->wintop = static_cast<uint8_t>(s.top);
    info->winright = static_cast<uint8_t>(s.right);
    info->winbottom = static_cast<uint8_t>(s.bottom);
    info->attribute = s.attribute;
    info->curx = static_cast<uint8_t>(s.curx);
    info->cury = static_cast<uint8_t>(s.cury);
}

// Writes one byte: bell, backspace, line feed and carriage return move or
// ring; every other byte is drawn.
namespace {
void put_byte(uint8_t c) {
    switch (c) {
        case 7:
            ++video.bells;
            break;
        case 8:
            if (s.curx > 1) --s.curx;
            break;
        case 10:
            line_feed();
            break;
        case 13:
            s.curx = 1;
            break;
        default:
            draw_byte(c);
            break;
    }
}
}  // namespace

void phys_putch(int c) {
    put_byte(static_cast<uint8_t>(c));
    touched();
}

void phys_write(const char *bytes, int length) {
    if (length <= 0) return;
    int i = 0;
    while (i < length) {
        uint8_t c = static_cast<uint8_t>(bytes[i++]);
        if (c == 7 || c == 8 || c == 10 || c == 13) {
            put_byte(c);
            continue;
        }
        // A run of characters drawn along the cursor's row.
        Cell *row = &at(s.left, s.top + s.cury - 1);
        int width = window_width();
        for (;;) {
            row[s.curx - 1] = Cell{c, s.attribute};
            if (++s.curx > width) {
                s.curx = 1;
                line_feed();
                break;
            }
            if (i == length) break;
            c = static_cast<uint8_t>(bytes[i]);
            if (c == 7 || c == 8 || c == 10 || c == 13) break;
            ++i;
        }
    }
    touched();
}

// Writes a NUL-terminated string; always 0.
int phys_cputs(const char *string) {
    if (!string) return 0;
    phys_write(string, static_cast<int>(strlen(string)));
    return 0;
}

// Formats at most 80 characters and writes them; returns the count written.
int phys_cprintf(const char *format, ...) {
    if (!format) return 0;
    char text[PRINTF_LIMIT + 1];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return 0;
    phys_cputs(text);
    return n > PRINTF_LIMIT ? PRINTF_LIMIT : n;
}

// Fills the window with blanks in the current attribute; cursor home.
void phys_clrscr() {
    for (int y = s.top; y <= s.bottom; ++y) blank_row(y, s.left, s.right);
    s.curx = s.cury = 1;
    touched();
}

// Copies a rectangle's cells, row by row, 2 bytes a cell, into buffer.
int phys_gettext(int left, int top, int right, int bottom, void *buffer) {
    int sl, st, sr, sb;
    if (!buffer || !screen_rect(left, top, right, bottom, &sl, &st, &sr, &sb)) return 0;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    for (int y = st; y <= sb; ++y)
        for (int x = sl; x <= sr; ++x) {
            *out++ = at(x, y).ch;
            *out++ = at(x, y).attr;
        }
    return 1;
}

// Copies cells, row by row, 2 bytes a cell, from buffer into a rectangle.
int phys_puttext(int left, int top, int right, int bottom, const void *buffer) {
    int sl, st, sr, sb;
    if (!buffer || !screen_rect(left, top, right, bottom, &sl, &st, &sr, &sb)) return 0;
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    for (int y = st; y <= sb; ++y)
        for (int x = sl; x <= sr; ++x) {
            at(x, y) = Cell{in[0], in[1]};
            in += 2;
        }
    touched();
    return 1;
}

// Moves a rectangle to a new top-left corner; 0 and nothing moved when any
// corner of the source or the destination lies beyond the window.
int phys_movetext(int left, int top, int right, int bottom, int destleft, int desttop) {
    int destright = destleft + right - left, destbottom = desttop + bottom - top;
    if (left > right || top > bottom || !in_window(left, top) || !in_window(right, bottom) ||
        !in_window(destleft, desttop) || !in_window(destright, destbottom))
        return 0;
    size_t bytes = static_cast<size_t>(right - left + 1) * (bottom - top + 1) * 2;
    void *copy = malloc(bytes);
    if (!copy) return 0;
    phys_gettext(left, top, right, bottom, copy);
    phys_puttext(destleft, desttop, destright, destbottom, copy);
    free(copy);
    return 1;
}

// Saves a rectangle and draws a framed box over it with a centred title;
// returns the saved cells for phys_delwin, or nullptr with nothing drawn.
void *phys_createwin(int left, int top, int right, int bottom, uint8_t frame_attr, const char *title,
                     uint8_t title_attr) {
    int sl, st, sr, sb;
    if (right - left < 1 || bottom - top < 1 || !screen_rect(left, top, right, bottom, &sl, &st, &sr, &sb))
        return nullptr;
    void *saved = malloc(static_cast<size_t>(sr - sl + 1) * (sb - st + 1) * 2);
    if (!saved) return nullptr;
    phys_gettext(left, top, right, bottom, saved);

    int inner = sr - sl - 1;
    int length = title ? static_cast<int>(strnlen(title, static_cast<size_t>(inner))) : 0;
    int title_x = sl + 1 + (inner - length) / 2;
    at(sl, st) = Cell{0xD6, frame_attr};
    for (int x = sl + 1; x < sr; ++x) at(x, st) = Cell{0xC4, frame_attr};
    for (int i = 0; i < length; ++i) at(title_x + i, st) = Cell{static_cast<uint8_t>(title[i]), title_attr};
    at(sr, st) = Cell{0xB7, frame_attr};
    for (int y = st + 1; y < sb; ++y) {
        at(sl, y) = Cell{0xBA, frame_attr};
        for (int x = sl + 1; x < sr; ++x) at(x, y) = Cell{' ', frame_attr};
        at(sr, y) = Cell{0xBA, frame_attr};
    }
    at(sl, sb) = Cell{0xD3, frame_attr};
    for (int x = sl + 1; x < sr; ++x) at(x, sb) = Cell{0xC4, frame_attr};
    at(sr, sb) = Cell{0xBD, frame_attr};
    touched();
    return saved;
}

// Puts back the cells saved by phys_createwin and releases them.
void phys_delwin(int left, int top, int right, int bottom, void *buffer) {
    if (!buffer) return;
    phys_puttext(left, top, right, bottom, buffer);
    free(buffer);
}

namespace screen {

// Cell at screen coordinates; positions off the screen read as a blank.
const Cell &cell_at(int x, int y) {
    static const Cell off_screen{};
    if (x < 1 || y < 1 || x > SCREEN_COLUMNS || y > SCREEN_ROWS) return off_screen;
    return at(x, y);
}

// Cursor column in screen coordinates.
int cursor_x() { return s.left + s.curx - 1; }

// Cursor row in screen coordinates.
int cursor_y() { return s.top + s.cury - 1; }

// Whether the cursor is shown (a hidden one is parked off the screen).
bool cursor_visible() { return video.cursor_visible; }

// Change counter of the grid and cursor.
uint64_t generation() { return video.generation; }

// Bells rung so far.
uint64_t bells() { return video.bells; }

// Copies all characters and attributes, row by row.
void dump(char *chars_out, uint8_t *attrs_out) {
    for (size_t i = 0; i < video.cells.size(); ++i) {
        if (chars_out) chars_out[i] = static_cast<char>(video.cells[i].ch);
        if (attrs_out) attrs_out[i] = video.cells[i].attr;
    }
}

}  // namespace screen
}  // namespace portico
