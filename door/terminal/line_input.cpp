/*
 * Line input: od_input_str reads one line from either keyboard with a length
 * limit, a range of accepted characters and backspace editing, echoing to
 * both screens. Backspace and DEL (what today's clients send for the
 * Backspace key) both erase; cursor and function keys are passed over, so
 * they never leave their scan codes or sequence bytes in the line. It draws
 * no prompt or field and masks nothing.
 */
#include "portico.h"
#include "startup/startup.h"
#include "terminal/terminal.h"

using namespace portico;

namespace {
constexpr int KEY_ENTER = 13;
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_DEL = 127;
}  // namespace

// Reads a line of at most `max_length` characters from `min_char` to `max_char`.
void od_input_str(char *buffer, int max_length, unsigned char min_char, unsigned char max_char) {
    ensure_started();
    if (buffer == nullptr) {
        od_control.od_error = ERR_PARAMETER;
        return;
    }
    if (max_length < 0) max_length = 0;
    int position = 0;
    for (;;) {
        int key = get_text_key(1);
        if (key == KEY_ENTER) {
            buffer[position] = '\0';
            od_disp_str("\n\r");
            return;
        }
        if ((key == KEY_BACKSPACE || key == KEY_DEL) && position > 0) {
            od_disp_str(backstr);
            --position;
            continue;
        }
        // DEL is never text, not even on an empty line.
        if (key == KEY_DEL) continue;
        if (key < min_char || key > max_char || position >= max_length) continue;
        const char echo[2] = {(char)key, '\0'};
        od_disp_str(echo);
        buffer[position++] = (char)key;
    }
}
