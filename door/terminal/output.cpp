/*
 * Terminal output: text, attributes, cursor moves, screen and line clearing
 * and character repeats, sent to the caller in the byte sequences of the
 * caller's terminal mode (plain, ANSI, AVATAR, RIP clear) and applied to the
 * local screen directly. This file decides what bytes go out; it does not
 * know how they travel (door/serial) or how the local grid is kept
 * (door/screen).
 */
#include <stdio.h>
#include <string.h>

#include <charconv>

#include "kernel/kernel.h"
#include "kernel/run_state.h"
#include "platform/clock.h"
#include "platform/pc_colours.h"
#include "portico.h"
#include "screen/phys.h"
#include "serial/com.h"
#include "startup/startup.h"
#include "terminal/terminal.h"

namespace portico {

namespace {

constexpr uint32_t KERNEL_PACING_TICKS = 4;
constexpr int LAST_COLUMN = 80;

const char clearit[] = "\x0C";
const char ansi_clear_screen[] = "\x1b[2J\x1b[H";
const char ansi_clear[] = "\x1B[K";
const char avatar_clear[] = "\x16\x07";
const char rip_reset_windows[] = "!|*";
const char rip_text_window[] = "!|w0000270M12";

constexpr int ATTR_FLASHING = 0x80;
constexpr int ATTR_BRIGHT = 0x08;

// The caller's terminal modes; AVATAR wins where both could serve.
bool caller_avatar() { return od_control.user_avatar != 0; }
bool caller_ansi() { return od_control.user_ansi != 0; }

// Appends one number to an SGR sequence being built (40 bytes): "ESC["
// first, ";" after; written by hand, as a colour change comes with nearly
// every line a door draws.
void add_to_sequence(char *sequence, int code) {
    size_t used = strlen(sequence);
    char piece[16];
    size_t length = used == 0 ? 2 : 1;
    memcpy(piece, used == 0 ? "\x1B[" : ";", length);
    length = (size_t)(std::to_chars(piece + length, piece + sizeof piece, code).ptr - piece);
    size_t room = 40 - 1 - used;
    if (length > room) length = room;
    memcpy(sequence + used, piece, length);
    sequence[used + length] = '\0';
}

// Builds the SGR sequence that takes the caller from `current` to `colour`.
void build_ansi_sequence(char *sequence, int current, int colour) {
    sequence[0] = '\0';
    bool full = current == -1 || od_control.od_full_colour;
    if (!full && (((current & ATTR_FLASHING) && !(colour & ATTR_FLASHING)) ||
                  ((current & ATTR_BRIGHT) && !(colour & ATTR_BRIGHT)))) {
        full = true;  // ANSI cannot switch flashing or bright off on its own
    }
    if (full) {
        add_to_sequence(sequence, 0);
        if (colour & ATTR_FLASHING) add_to_sequence(sequence, 5);
        if (colour & ATTR_BRIGHT) add_to_sequence(sequence, 1);
        add_to_sequence(sequence, platform::sgr_foreground(colour));
        add_to_sequence(sequence, platform::sgr_background(colour >> 4));
        return;
    }
    if ((colour & ATTR_FLASHING) && !(current & ATTR_FLASHING)) add_to_sequence(sequence, 5);
    if ((colour & ATTR_BRIGHT) && !(current & ATTR_BRIGHT)) add_to_sequence(sequence, 1);
    if ((colour & 7) != (current & 7)) add_to_sequence(sequence, platform::sgr_foreground(colour));
    if (((colour >> 4) & 7) != ((current >> 4) & 7))
        add_to_sequence(sequence, platform::sgr_background(colour >> 4));
}

}  // namespace

// True when single-character output should run the kernel now.
bool kernel_pass_due(uint32_t last_kernel, uint32_t now) {
    return now < last_kernel || (uint64_t)last_kernel + KERNEL_PACING_TICKS <= now;
}

// One character to the caller, running the kernel at most every 4 ticks.
void _remotechar(char c) {
    if (od_control.baud != 0) _com_sendchar(c);
    if (kernel_pass_due(run.kernel._last_kernel, platform::bios_ticks())) od_kernel();
}

// Gathers bytes for both screens; a full buffer goes out first.
void EchoRun::add(const char *bytes, int length) {
    while (length > 0) {
        if (length_ == SIZE) send();
        int part = length < SIZE - length_ ? length : SIZE - length_;
        memcpy(buffer_ + length_, bytes, static_cast<size_t>(part));
        length_ += part;
        bytes += part;
        length -= part;
    }
}

// What was gathered, to both screens in the order of the calls it stands for.
void EchoRun::send() {
    if (length_ == 0) return;
    int length = length_;
    length_ = 0;
    if (kind_ == Kind::CHARACTERS) {
        phys_write(buffer_, length);
        if (od_control.baud != 0) _com_send_buf(buffer_, length);
        if (kernel_pass_due(run.kernel._last_kernel, platform::bios_ticks())) {
            od_kernel();
        } else {
            kernel_forget_idle();
        }
        return;
    }
    if (od_control.baud != 0) _com_send_buf(buffer_, length);
    od_kernel();
    phys_write(buffer_, length);
}

}  // namespace portico

using namespace portico;

// Sends `size` bytes to the caller and, with `local_echo`, to the local screen.
void od_disp(const char *buffer, int size, char local_echo) {
    ensure_started();
    od_kernel();
    if (buffer != nullptr && size > 0) {
        if (od_control.baud != 0) _com_send_buf(buffer, size);
        if (local_echo) {
            for (int i = 0; i < size; ++i) phys_putch((unsigned char)buffer[i]);
        }
    }
    od_kernel();
}

// A NUL-terminated string to both screens.
void od_disp_str(const char *string) {
    ensure_started();
    if (string == nullptr) return;
    od_disp(string, (int)strlen(string), 0);
    phys_cputs(string);
}

// One character to both screens.
void od_putch(int character) {
    ensure_started();
    phys_putch(character);
    _remotechar((char)character);
}

// `times` copies of `value`; AVATAR callers get the 3-byte repeat code.
void od_repeat(char value, unsigned char times) {
    ensure_started();
    if (times == 0) return;
    char repeated[256];  // not static: a kernel pass during the send may repeat again
    memset(repeated, (unsigned char)value, times);
    repeated[times] = '\0';
    phys_cputs(repeated);
    // A UTF-8 terminal cannot repeat a character that takes several bytes
    // with AVATAR's one-byte repeat code, so such a run goes out in full.
    bool one_byte = !portico::serial::caller_utf8_on() || (unsigned char)value < 0x80;
    if (caller_avatar() && one_byte) {
        const char code[3] = {0x19, value, (char)times};
        od_disp(code, 3, 0);
    } else {
        od_disp(repeated, times, 0);
    }
}

// Clears both screens when clearing is wanted, then re-sends the colour in full.
void od_clr_scr(void) {
    ensure_started();
    bool wanted = od_control.od_always_clear || (od_control.user_attribute & 0x02) ||
                  (od_control.od_extended_info == 0 && od_control.od_info_type != OD_INFO_CUSTOM);
    if (!wanted) return;
    if (od_control.user_rip) {
        od_disp(rip_reset_windows, 3, 0);
        if (!od_control.od_default_rip_win) od_disp(rip_text_window, 13, 0);
    }
    // Today's ANSI clients (xterm, PuTTY, the Linux console) take a form
    // feed for a line feed: an ANSI caller gets the ECMA-48 erase and the
    // cursor home instead. AVATAR and plain terminals keep the form feed.
    if (caller_ansi()) {
        od_disp(ansi_clear_screen, (int)strlen(ansi_clear_screen), 0);
    } else {
        od_disp(clearit, 1, 0);
    }
    phys_clrscr();
    int remembered = od_control.od_cur_attrib;
    od_control.od_cur_attrib = -1;
    od_set_attrib(remembered);
}

// Sets the text attribute on both sides; -1 means no change.
void od_set_attrib(int colour) {
    ensure_started();
    if (colour == -1) return;
    colour &= 0xFF;  // a raw code byte may arrive sign-extended
    if (caller_avatar()) {
        if (colour == od_control.od_cur_attrib && !od_control.od_full_colour) return;
        od_control.od_cur_attrib = (int16_t)colour;
        phys_setattrib(colour);
        const char code[3] = {0x16, 0x01, (char)colour};
        od_disp(code, 3, 0);
        return;
    }
    if (!caller_ansi()) {
        od_control.od_error = ERR_NOGRAPHICS;
        return;
    }
    char sequence[40];
    build_ansi_sequence(sequence, od_control.od_cur_attrib, colour);
    if (sequence[0] != '\0') {
        strcat(sequence, "m");
        od_disp(sequence, (int)strlen(sequence), 0);
    }
    od_control.od_cur_attrib = (int16_t)colour;
    phys_setattrib(colour);
}

// The full SGR sequence for an attribute, as od_set_attrib sends it from
// no known colour; pure, so it serves text made outside a session too.
int od_ansi_attrib(int colour, char *buffer, int size) {
    char sequence[40] = "";
    if (colour != -1) {
        build_ansi_sequence(sequence, -1, colour & 0xFF);
        strcat(sequence, "m");
    }
    if (buffer != nullptr && size > 0)
        snprintf(buffer, (size_t)size, "%s", sequence);
    else if (size != 0)  // no buffer for the size given, or a size below 0
        od_control.od_error = ERR_PARAMETER;
    return (int)strlen(sequence);
}

// Moves the cursor on both sides; rows and columns count from 1.
void od_set_cursor(int row, int col) {
    ensure_started();
    if (row < 1 || col < 1) od_control.od_error = ERR_PARAMETER;
    if (caller_avatar()) {
        phys_gotoxy(col, row);
        const char code[4] = {0x16, 0x08, (char)row, (char)col};
        od_disp(code, 4, 0);
    } else if (caller_ansi()) {
        char sequence[32];
        int length = snprintf(sequence, sizeof sequence, "\x1B[%d;%dH", row, col);
        od_disp(sequence, length, 0);
        phys_gotoxy(col, row);
    } else {
        od_control.od_error = ERR_NOGRAPHICS;
    }
}

// Clears from the cursor to the end of the line on both sides.
void od_clr_line(void) {
    ensure_started();
    TextInfo info;
    phys_gettextinfo(&info);
    int n = LAST_COLUMN - info.curx;
    if (n < 0) n = 0;
    if (caller_avatar() || caller_ansi()) {
        phys_setscroll(0);
        for (int i = 0; i <= n; ++i) phys_putch(' ');
        phys_setscroll(1);
        phys_gotoxy(info.curx, info.cury);
        if (caller_avatar()) {
            od_disp(avatar_clear, 2, 0);
        } else {
            od_disp(ansi_clear, 3, 0);
        }
        return;
    }
    // Spaces up to column 79, then back: the last column is never written,
    // so a plain terminal does not wrap.
    char work[2 * LAST_COLUMN + 1];
    memset(work, ' ', n);
    memset(work + n, '\b', n);
    od_disp(work, 2 * n, 1);
}
