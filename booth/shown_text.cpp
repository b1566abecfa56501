/*
 * Texts from the question file on the screens. A question, answer or
 * creator's name in URNA!.QST may hold control bytes that no caller could
 * have typed (the booth reads only 32 to 255): a file written by another
 * program, damaged, or copied from elsewhere. A terminal acts on such bytes
 * instead of showing them (ESC starts a sequence that may clear the screen
 * or write to the caller's clipboard, BEL rings), and the local screen
 * moves its cursor on CR, LF and BS, so every such text is shown with them
 * replaced, as the sysop's exports show them. The file itself keeps its
 * bytes; this is only how they are drawn.
 */
#include <string.h>

#include "booth.h"

namespace booth {

// The text with every control byte (below 0x20, and DEL) as "?", cut to
// the longest field of a question record.
ShownText shown_text(const char *text) {
    ShownText shown{};
    size_t length = strnlen(text, QUESTION_TEXT_SIZE - 1);
    for (size_t i = 0; i < length; i++) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        shown[i] = byte < 0x20 || byte == 0x7F ? '?' : text[i];
    }
    return shown;
}

}  // namespace booth
