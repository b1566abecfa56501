/*
 * Reading a terminal's abilities from the terminfo database. The entry is
 * loaded with setupterm, the strings the console needs are copied out and
 * expanded where their parameters are fixed (the colours), and the entry is
 * released again: nothing of ncurses stays in use except tiparm for the
 * cursor address. <term.h> defines a macro for every capability name, so
 * it is included here only, and last.
 */
#include "platform/terminfo.h"

#include <ctype.h>
#include <term.h>
#include <unistd.h>

#include <string>

#include "platform/pc_colours.h"

// Capability macros of <term.h> that are also field names of TerminalCaps.
#undef auto_margins
#undef bell
#undef clear_screen
#undef columns
#undef cursor_address
#undef lines

namespace portico::platform {
namespace {

// A string capability of the loaded entry, or "" when it has none.
std::string string_cap(const char *name) {
    char *value = tigetstr(const_cast<char *>(name));
    if (value == nullptr || value == reinterpret_cast<char *>(-1)) return "";
    return value;
}

bool flag_cap(const char *name) { return tigetflag(const_cast<char *>(name)) > 0; }

int number_cap(const char *name) {
    int value = tigetnum(const_cast<char *>(name));
    return value > 0 ? value : 0;
}

// A one-parameter capability filled in, padding removed.
std::string with_parameter(const std::string &cap, int value) {
    if (cap.empty()) return "";
    char *out = tiparm(cap.c_str(), value);
    return out ? strip_padding(out) : "";
}

// The colour strings: setaf/setab (ECMA-48's colour order) where the entry
// has them, else setf/setb (the PC's order).
void read_colours(TerminalCaps *caps) {
    caps->colours = number_cap("colors");
    std::string setaf = string_cap("setaf"), setab = string_cap("setab");
    std::string setf = string_cap("setf"), setb = string_cap("setb");
    bool ansi = !setaf.empty() && !setab.empty();
    if (caps->colours < 8 || (!ansi && (setf.empty() || setb.empty()))) {
        caps->colours = 0;
        return;
    }
    int bright_colours = caps->colours >= 16 ? 16 : 8;
    for (int pc = 0; pc < bright_colours; ++pc) {
        int base = pc & 7, bright = pc & 8;
        caps->foreground[pc] =
            ansi ? with_parameter(setaf, ECMA48_COLOUR[base] + bright) : with_parameter(setf, pc);
    }
    for (int pc = 0; pc < 8; ++pc)
        caps->background[pc] = ansi ? with_parameter(setab, ECMA48_COLOUR[pc]) : with_parameter(setb, pc);
}

}  // namespace

// Drops every "$<...>" delay: the door writes to terminals that need none.
std::string strip_padding(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '<') {
            size_t end = text.find('>', i + 2);
            bool delay = end != std::string::npos;
            for (size_t j = i + 2; delay && j < end; ++j)
                delay = isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.' || text[j] == '*' ||
                        text[j] == '/';
            if (delay) {
                i = end;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Loads the entry, copies what the console uses, and lets the entry go.
bool load_terminal_caps(const char *term, TerminalCaps *caps, std::string *why) {
    *caps = TerminalCaps{};
    if (term == nullptr || *term == '\0') {
        if (why) *why = "TERM is not set";
        return false;
    }
    int error = 0;
    if (setupterm(const_cast<char *>(term), STDOUT_FILENO, &error) != 0) {
        if (why) *why = std::string("TERM=") + term + " is not in the terminfo database";
        return false;
    }
    caps->name = term;
    // A hard-copy terminal prints; it has no screen to draw on.
    if (!flag_cap("hc")) caps->cursor_address = strip_padding(string_cap("cup"));
    caps->clear_screen = strip_padding(string_cap("clear"));
    caps->enter_alternate = strip_padding(string_cap("smcup"));
    caps->leave_alternate = strip_padding(string_cap("rmcup"));
    caps->hide_cursor = strip_padding(string_cap("civis"));
    caps->show_cursor = strip_padding(string_cap("cnorm"));
    caps->margins_off = strip_padding(string_cap("rmam"));
    caps->margins_on = strip_padding(string_cap("smam"));
    caps->auto_margins = flag_cap("am");
    caps->margin_glitch = flag_cap("xenl");
    caps->attributes_off = strip_padding(string_cap("sgr0"));
    caps->bold = strip_padding(string_cap("bold"));
    caps->blink = strip_padding(string_cap("blink"));
    caps->reverse = strip_padding(string_cap("rev"));
    caps->bell = strip_padding(string_cap("bel"));
    caps->lines = number_cap("lines");
    caps->columns = number_cap("cols");
    read_colours(caps);
    del_curterm(cur_term);
    return true;
}

// The cursor address filled in (terminfo counts rows and columns from 0).
std::string cursor_to(const TerminalCaps &caps, int x, int y) {
    if (caps.cursor_address.empty()) return "";
    char *out = tiparm(caps.cursor_address.c_str(), y - 1, x - 1);
    return out ? out : "";
}

}  // namespace portico::platform
