/*
 * Colour-coded formatted output: od_printf formats like printf and then acts
 * on the colour codes found in the result (a phrase between delimiters, or
 * the code character followed by a raw attribute byte); od_colour_config is
 * the phrase parser, also used by the configuration reader. Sending and
 * attribute sequences are the business of output.cpp.
 */
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel/reentry.h"
#include "kernel/run_state.h"
#include "portico.h"
#include "startup/startup.h"
#include "terminal/terminal.h"

namespace portico {

namespace {

constexpr size_t PRINTF_BUFFER_SIZE = 512;  // at most 511 characters per call
constexpr size_t COLOUR_WORD_SIZE = 40;     // at most 39 characters per word

// Meaning of each entry of od_colour_names, by position.
enum class WordMeaning { Colour, Bright, Flashing };
struct ColourWord {
    WordMeaning meaning;
    int colour;
};
const ColourWord colour_words[12] = {
    {WordMeaning::Colour, 0}, {WordMeaning::Colour, 1}, {WordMeaning::Colour, 2}, {WordMeaning::Colour, 3},
    {WordMeaning::Colour, 4}, {WordMeaning::Colour, 5}, {WordMeaning::Colour, 6}, {WordMeaning::Colour, 7},
    {WordMeaning::Colour, 6}, {WordMeaning::Colour, 7}, {WordMeaning::Bright, 0}, {WordMeaning::Flashing, 0},
};

char *printf_buffer = nullptr;

// A colour word ends at the NUL, the stop character, a space or a tab.
bool ends_word(char c) { return c == '\0' || c == run.terminal._colour_check_char || c == ' ' || c == '\t'; }

// Index of the colour word equal to `word`, or -1.
int find_colour_word(const char *word) {
    for (int i = 0; i < 12; ++i) {
        if (strcmp(word, od_control.od_colour_names[i]) == 0) return i;
    }
    return -1;
}

// Sends the pending run of plain characters, if any.
void flush_run(const char *run, size_t length) {
    if (length > 0) od_disp(run, (int)length, 1);
}

// Walks the formatted text acting on colour codes; the caller restores the stop character.
void show_coded_text(const char *text) {
    const char delimiter = od_control.od_colour_delimiter;
    const char code_char = od_control.od_colour_char;
    const char *p = text;
    const char *run = p;
    size_t length = 0;
    bool coded = false;
    while (*p) {
        if (delimiter != '\0' && *p == delimiter) {
            coded = true;
            flush_run(run, length);
            if (!*++p) return;
            uint8_t attribute = od_colour_config(p);
            const char *phrase_end =
                portico::run.terminal._colour_end_pos;  // before a nested call can move it
            od_set_attrib(attribute);
            p = phrase_end;
            if (!*p || !*++p) return;  // unclosed phrase, or closed at the very end
        } else if (code_char != '\0' && *p == code_char) {
            coded = true;
            flush_run(run, length);
            if (!*++p) return;
            od_set_attrib((signed char)*p);
            if (!*++p) return;
        } else {
            ++p;
            ++length;
            continue;
        }
        run = p;
        length = 0;
    }
    if (coded) {
        flush_run(run, length);
    } else {
        od_disp_str(text);
    }
}

}  // namespace
}  // namespace portico

using namespace portico;

// Formats like printf and shows the result, acting on colour codes.
void od_printf(const char *format, ...) {
    ensure_started();
    if (format == nullptr) return;
    if (printf_buffer == nullptr) {
        printf_buffer = (char *)malloc(PRINTF_BUFFER_SIZE);
        if (printf_buffer == nullptr) return;
    }
    // A kernel pass inside this call (a sysop chat, an application hook) may
    // print again before it has finished: a nested call formats into its own
    // buffer, so the outer call's text is not overwritten while it is shown.
    PrintfEntry entry;
    char nested_buffer[PRINTF_BUFFER_SIZE];
    char *text = entry.nested() ? nested_buffer : printf_buffer;
    va_list arguments;
    va_start(arguments, format);
    // Longer results are cut to the first 511 characters.
    vsnprintf(text, PRINTF_BUFFER_SIZE, format, arguments);
    va_end(arguments);
    if (od_control.od_colour_char == '\0' && od_control.od_colour_delimiter == '\0') {
        od_disp_str(text);
    } else {
        char outer_check_char = run.terminal._colour_check_char;
        run.terminal._colour_check_char = od_control.od_colour_delimiter;
        show_coded_text(text);
        // 0 once the outermost call is done; an outer call gets its stop character back.
        run.terminal._colour_check_char = entry.nested() ? outer_check_char : '\0';
    }
}

// The attribute that the colour phrase at the start of `text` describes.
uint8_t od_colour_config(const char *text) {
    ensure_started();
    uint8_t attribute = 0x07;
    bool first_colour = true;
    const char *p = text == nullptr ? "" : text;
    while (*p && *p != run.terminal._colour_check_char) {
        if (*p == ' ' || *p == '\t') {
            ++p;
            continue;
        }
        char word[COLOUR_WORD_SIZE];
        size_t length = 0;
        for (; !ends_word(*p); ++p) {
            if (length < COLOUR_WORD_SIZE - 1) word[length++] = (char)toupper((unsigned char)*p);
        }
        word[length] = '\0';
        int index = find_colour_word(word);
        if (index < 0) continue;  // "on", "dark" and unknown words
        const ColourWord &meaning = colour_words[index];
        switch (meaning.meaning) {
            case WordMeaning::Colour:
                if (first_colour) {
                    attribute = (uint8_t)((attribute & ~0x07) | meaning.colour);
                    first_colour = false;
                } else {
                    attribute = (uint8_t)((attribute & ~0x70) | (meaning.colour << 4));
                }
                break;
            case WordMeaning::Bright:
                attribute |= 0x08;
                break;
            case WordMeaning::Flashing:
                attribute |= 0x80;
                break;
        }
    }
    run.terminal._colour_end_pos = p;
    return attribute;
}
