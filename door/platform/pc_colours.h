/*
 * The PC's eight colours in the order terminals number them. The PC counts
 * black, blue, green, cyan, red, magenta, brown, grey; ECMA-48 (ANSI's SGR
 * 30-37 and 40-47, terminfo's setaf and setab) counts black, red, green,
 * yellow, blue, magenta, cyan, white. Used by the caller's ANSI output and
 * the local screen's terminfo colours alike.
 */
#ifndef PORTICO_PLATFORM_PC_COLOURS_H
#define PORTICO_PLATFORM_PC_COLOURS_H

namespace portico::platform {

// ECMA-48 colour number of each PC colour 0-7.
constexpr int ECMA48_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// SGR parameters that set a PC colour as foreground and as background.
constexpr int sgr_foreground(int pc_colour) { return 30 + ECMA48_COLOUR[pc_colour & 7]; }
constexpr int sgr_background(int pc_colour) { return 40 + ECMA48_COLOUR[pc_colour & 7]; }

}  // namespace portico::platform

#endif
