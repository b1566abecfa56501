/*
 * The PC's text video memory: the 80 x 25 cells (character byte, attribute
 * byte) the local screen shows, where the cursor is and whether it is shown,
 * and two counters: changes made and bells rung. It knows no window,
 * attribute or scrolling rule; those are the screen layer's (door/screen/),
 * the only code that writes here. The console and the watcher only read
 * it, to draw it on a terminal.
 */
#ifndef PORTICO_PLATFORM_VIDEO_H
#define PORTICO_PLATFORM_VIDEO_H

#include <stdint.h>

#include <array>

namespace portico::platform {

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;

// One character cell: the CP437 byte and its PC text attribute.
struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const Cell &) const = default;
};

struct VideoMemory {
    std::array<Cell, SCREEN_COLUMNS * SCREEN_ROWS> cells{};  // row by row, from the top left
    int cursor_x = 1, cursor_y = 1;                          // screen coordinates from 1
    bool cursor_visible = true;
    uint64_t generation = 0;  // counts every change to the cells or the cursor
    uint64_t bells = 0;       // bells rung (byte 7) so far
};

// The local screen's video memory (one per process, as on the PC).
inline VideoMemory video_memory;

}  // namespace portico::platform

#endif
