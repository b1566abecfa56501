/*
 * Code page 437, the PC's character set, against Unicode: the glyph of every
 * byte (0x00-0x1F and 0x7F as the PC draws them, not as controls), the byte
 * of a typed Unicode character, and small UTF-8 helpers. Only tables and pure
 * functions; nothing here writes to a terminal.
 */
#ifndef PORTICO_PLATFORM_CP437_H
#define PORTICO_PLATFORM_CP437_H

#include <stddef.h>
#include <stdint.h>

namespace portico::platform {

// Unicode code point of the glyph the PC draws for a CP437 byte.
char32_t cp437_to_unicode(uint8_t byte);
// The nearest ASCII character for a CP437 byte, for a terminal that shows
// no UTF-8: letters without their accents, "+", "-", "|" and "=" for the
// box lines, "#" for blocks. Never a control character.
char cp437_to_ascii(uint8_t byte);
// CP437 byte for a code point, or -1 when CP437 has none. Code points below
// 0x80 are their own byte (a typed control stays a control).
int unicode_to_cp437(char32_t code_point);

// Writes the UTF-8 form of a code point into out (room for 4); returns its
// length, 0 for a value that is not a Unicode scalar.
size_t utf8_encode(char32_t code_point, char *out);

// Incremental UTF-8 decoder: feed bytes one at a time.
class Utf8Decoder {
  public:
    enum class Result { Pending, Done, Invalid };
    // Done: *code_point holds the character. Invalid: the sequence so far is
    // not UTF-8 and is dropped (the byte that showed it is not consumed when
    // *retry is set, so the caller feeds it again).
    Result feed(uint8_t byte, char32_t *code_point, bool *retry);
    bool pending() const { return needed_ > 0; }
    void reset() { needed_ = 0; }

  private:
    char32_t value_ = 0;
    int needed_ = 0;
    int length_ = 0;
};

}  // namespace portico::platform

#endif
