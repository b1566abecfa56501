/*
 * Line input: od_input_str reads one line from either keyboard with a length
 * limit, a range of accepted characters and backspace editing, echoing to
 * both screens. Backspace and DEL (what today's clients send for the
 * Backspace key) both erase; cursor and function keys are passed over, so
 * they never leave their scan codes or sequence bytes in the line. It draws
 * no prompt or field and masks nothing.
 */
#include "platform/clock.h"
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
// Keys typed ahead (a paste) are answered in runs: their echoes go out
// together, as the echoes of keys taken one by one would have.
void od_input_str(char *buffer, int max_length, unsigned char min_char, unsigned char max_char) {
    ensure_started();
    if (buffer == nullptr) {
        od_control.od_error = ERR_PARAMETER;
        return;
    }
    if (max_length < 0) max_length = 0;
    int position = 0;
    EchoRun echo(EchoRun::Kind::STRINGS);
    for (;;) {
        for (int key = get_text_key(1); key != 0; key = queued_text_key(platform::pass_stamp())) {
            if (key == KEY_ENTER) {
                buffer[position] = '\0';
                echo.send();
                od_disp_str("\n\r");
                return;
            }
            if ((key == KEY_BACKSPACE || key == KEY_DEL) && position > 0) {
                echo.add(backstr, 3);
                --position;
                continue;
            }
            // DEL is never text, not even on an empty line.
            if (key == KEY_DEL) continue;
            if (key < min_char || key > max_char || position >= max_length) continue;
            echo.add(static_cast<char>(key));
            buffer[position++] = static_cast<char>(key);
        }
        echo.send();
    }
}
