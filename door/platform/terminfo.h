/*
 * What the sysop's terminal can do, read once from the terminfo database
 * (ncurses' libtinfo) into plain data: the strings that address the cursor,
 * clear, switch the alternate screen and the automatic margins, show and
 * hide the cursor, and set colours and attributes, and how many colours it
 * has. The frame renderer works from this record alone, so it can be fed
 * any terminal's entry in a test. Nothing here writes to a terminal.
 */
#ifndef PORTICO_PLATFORM_TERMINFO_H
#define PORTICO_PLATFORM_TERMINFO_H

#include <array>
#include <string>

namespace portico::platform {

// One terminal's abilities. Every string is ready to send (padding
// removed); an empty string means the terminal lacks that ability.
struct TerminalCaps {
    std::string name;
    std::string cursor_address;                        // cup, with its two parameters still to fill in
    std::string clear_screen;                          // clear: blank everything, cursor home
    std::string enter_alternate, leave_alternate;      // smcup, rmcup
    std::string hide_cursor, show_cursor;              // civis, cnorm
    std::string margins_off, margins_on;               // rmam, smam
    bool auto_margins = false;                         // am: writing the last column wraps
    bool margin_glitch = false;                        // xenl: ... but only at the next character
    std::string attributes_off, bold, blink, reverse;  // sgr0, bold, blink, rev
    std::string bell;                                  // bel
    int colours = 0;                                   // 0 when it shows none
    // Foreground by PC colour number: 0-7, and 8-15 (the bright ones) only
    // on a terminal of 16 colours or more. Background by PC colour, 0-7.
    std::array<std::string, 16> foreground;
    std::array<std::string, 8> background;
    int lines = 0, columns = 0;  // the entry's size, 0 when it gives none

    bool can_address() const { return !cursor_address.empty(); }
};

// Reads the entry for `term` (e.g. "xterm-256color"). False, with the
// reason in *why, when there is no such entry; an entry that exists but
// cannot address the cursor is read all the same (can_address() tells).
bool load_terminal_caps(const char *term, TerminalCaps *caps, std::string *why);

// The bytes that put the cursor at (x, y), screen coordinates from 1.
std::string cursor_to(const TerminalCaps &caps, int x, int y);

// Removes terminfo padding ("$<5>", "$<2/>", "$<3*>") from a string.
std::string strip_padding(const std::string &text);

}  // namespace portico::platform

#endif
