/*
 * The CP437 glyph table and its reverse, and UTF-8 encoding and decoding.
 * The console uses them to show the grid and to read typed characters; the
 * connection may use them for a caller whose terminal speaks UTF-8.
 */
#include "platform/cp437.h"

#include "portico.h"

namespace portico::platform {
namespace {

// Glyphs of 0x00-0x1F (the PC's symbols for the control bytes).
constexpr char32_t LOW_GLYPHS[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

constexpr char32_t HOUSE = 0x2302;  // 0x7F

// Glyphs of 0x80-0xFF.
constexpr char32_t HIGH_GLYPHS[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Nearest ASCII of 0x00-0x1F, and of 0x80-0xFF in rows of 16.
constexpr char LOW_ASCII[] = " oo****o#o#*****><|!PS_|^v><L-^v";
constexpr char HIGH_ASCII[] =
    "CueaaaaceeeiiiAA"  // 0x80
    "EaAooouuyOUcLYPf"  // 0x90
    "aiounNao?--?"
    "?!<>"               // 0xA0 (split: "??!" would be a trigraph)
    ".:#|++++++|+++++"   // 0xB0
    "++++-++++++++=++"   // 0xC0
    "+++++++++++#####"   // 0xD0
    "aBGpSsutFOOd8fen"   // 0xE0
    "=+><()/~o..vn2# ";  // 0xF0
static_assert(sizeof LOW_ASCII == 33 && sizeof HIGH_ASCII == 129);

}  // namespace

// Glyph of a CP437 byte.
char32_t cp437_to_unicode(uint8_t byte) {
    if (byte < 0x20) return LOW_GLYPHS[byte];
    if (byte < 0x7F) return byte;
    if (byte == 0x7F) return HOUSE;
    return HIGH_GLYPHS[byte - 0x80];
}

// Nearest ASCII of a CP437 byte.
char cp437_to_ascii(uint8_t byte) {
    if (byte < 0x20) return LOW_ASCII[byte];
    if (byte < 0x7F) return static_cast<char>(byte);
    if (byte == 0x7F) return '^';
    return HIGH_ASCII[byte - 0x80];
}

// CP437 byte of a code point; the glyphs of the low bytes map back to them.
int unicode_to_cp437(char32_t code_point) {
    if (code_point < 0x80) return static_cast<int>(code_point);
    if (code_point == HOUSE) return 0x7F;
    for (int i = 0; i < 128; ++i)
        if (HIGH_GLYPHS[i] == code_point) return 0x80 + i;
    for (int i = 1; i < 32; ++i)
        if (LOW_GLYPHS[i] == code_point) return i;
    return -1;
}

// UTF-8 of one code point.
size_t utf8_encode(char32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    if (cp > 0x10FFFF) return 0;
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// One byte of UTF-8 input. Overlong forms, surrogates and values beyond
// U+10FFFF are refused.
Utf8Decoder::Result Utf8Decoder::feed(uint8_t byte, char32_t *code_point, bool *retry) {
    *retry = false;
    if (needed_ == 0) {
        if (byte < 0x80) {
            *code_point = byte;
            return Result::Done;
        }
        if (byte >= 0xC2 && byte <= 0xDF)
            needed_ = 1, value_ = byte & 0x1F;
        else if (byte >= 0xE0 && byte <= 0xEF)
            needed_ = 2, value_ = byte & 0x0F;
        else if (byte >= 0xF0 && byte <= 0xF4)
            needed_ = 3, value_ = byte & 0x07;
        else
            return Result::Invalid;
        length_ = needed_ + 1;
        return Result::Pending;
    }
    if ((byte & 0xC0) != 0x80) {
        needed_ = 0;
        *retry = true;
        return Result::Invalid;
    }
    value_ = (value_ << 6) | (byte & 0x3F);
    if (--needed_ > 0) return Result::Pending;
    static constexpr char32_t MINIMUM[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value_ < MINIMUM[length_] || value_ > 0x10FFFF || (value_ >= 0xD800 && value_ <= 0xDFFF))
        return Result::Invalid;
    *code_point = value_;
    return Result::Done;
}

}  // namespace portico::platform

// The public form for doors: one CP437 byte as UTF-8.
extern "C" int od_cp437_to_utf8(unsigned char character, char *utf8) {
    return (int)portico::platform::utf8_encode(portico::platform::cp437_to_unicode(character), utf8);
}
