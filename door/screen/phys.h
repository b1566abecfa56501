/*
 * The local text screen: the operations on the 80 x 25 grid of cells
 * (character byte, attribute byte) of the PC's text video memory
 * (door/platform/video.h), with a window, a cursor and a scrolling switch.
 * Only the operations here change the grid. Drawing it on the sysop's
 * terminal is the console's business (door/platform/console.h), which only
 * reads it. Coordinates are 1-based, relative to the window unless a
 * function says otherwise.
 */
#ifndef PORTICO_SCREEN_PHYS_H
#define PORTICO_SCREEN_PHYS_H

#include <stdint.h>

#include "platform/video.h"

namespace portico {

using platform::SCREEN_COLUMNS;
using platform::SCREEN_ROWS;

// Window corners (screen coordinates), attribute and window-relative cursor.
struct TextInfo {
    uint8_t winleft, wintop, winright, winbottom;
    uint8_t attribute;
    uint8_t curx, cury;
};

void phys_init();
void phys_window(int left, int top, int right, int bottom);
void phys_gotoxy(int x, int y);
void phys_setattrib(int attribute);
void phys_setscroll(int flag);
void phys_cursor(int flag);
void phys_gettextinfo(TextInfo *info);
void phys_putch(int c);
// `length` bytes as phys_putch writes each, the change noted once.
void phys_write(const char *bytes, int length);
int phys_cputs(const char *string);
int phys_cprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void phys_clrscr();
int phys_gettext(int left, int top, int right, int bottom, void *buffer);
int phys_puttext(int left, int top, int right, int bottom, const void *buffer);
int phys_movetext(int left, int top, int right, int bottom, int destleft, int desttop);
void *phys_createwin(int left, int top, int right, int bottom, uint8_t frame_attr, const char *title,
                     uint8_t title_attr);
void phys_delwin(int left, int top, int right, int bottom, void *buffer);

namespace screen {

using Cell = platform::Cell;

constexpr uint8_t DEFAULT_ATTRIBUTE = 0x07;

// The local screen's own state, the screen's part of the run state
// (kernel/run_state.h); the cells, the cursor as shown and the counters are
// the video memory's, which lasts as long as the process.
struct ScreenState {
    int left = 1, top = 1, right = SCREEN_COLUMNS, bottom = SCREEN_ROWS;  // window, screen coords
    int curx = 1, cury = 1;                                               // window-relative
    uint8_t attribute = DEFAULT_ATTRIBUTE;
    bool scrolling = true;
};

// Read access for the console renderer and for tests. x and y are screen
// coordinates from 1.
const Cell &cell_at(int x, int y);
// Cursor position in screen coordinates, and whether it is shown.
int cursor_x();
int cursor_y();
bool cursor_visible();
// Counts every change to the grid or cursor, so the console can tell cheaply
// whether anything needs drawing.
uint64_t generation();
// Number of bells rung (byte 7) so far; the console sounds new ones.
uint64_t bells();
// One dump line per row: the 80 characters, then for tests a hex attribute
// line. Used by golden-screen tests and the --dump-screen debugging aid.
void dump(char *chars_out /* 80*25 */, uint8_t *attrs_out /* 80*25 */);

}  // namespace screen
}  // namespace portico

#endif
