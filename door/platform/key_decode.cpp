/*
 * The key decoder's tables and states. Plain bytes map through the US
 * keyboard layout; escape sequences are collected whole and then looked up
 * in tables of final bytes and numbers (ECMA-48 CSI "ESC [ n ; m ~", SS3
 * "ESC O x", the Linux console's "ESC [ [ x"), the same tables for the
 * sysop's console and for the caller. Sequences nobody knows are dropped
 * rather than typed, and so is a begun sequence whose end never comes: a
 * lone Escape that times out is the Escape key, but the bytes after ESC [
 * or ESC O are never text, even when a network has held the rest back.
 * Control strings (ESC ] OSC, ESC P DCS, ESC _ APC, ESC ^ PM, ESC X SOS)
 * are read to their string terminator (ESC \) or BEL and dropped, within
 * a bound of length and time. The C1 forms of these introducers (0x90,
 * 0x9D ...) are no controls here: from a caller they are PC characters.
 */
#include "platform/key_decode.h"

#include <string.h>

#include <iterator>

#include "platform/cp437.h"

namespace portico::platform {
namespace {

// US-layout scan codes of the letters a to z.
constexpr uint8_t LETTER_SCAN[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

struct CharScan {
    char ch;
    uint8_t scan;
};

// US-layout scan codes of the other printable characters.
constexpr CharScan SYMBOL_SCAN[] = {
    {' ', 0x39}, {'!', 0x02}, {'"', 0x28},  {'#', 0x04}, {'$', 0x05}, {'%', 0x06}, {'&', 0x08}, {'\'', 0x28},
    {'(', 0x0A}, {')', 0x0B}, {'*', 0x09},  {'+', 0x0D}, {',', 0x33}, {'-', 0x0C}, {'.', 0x34}, {'/', 0x35},
    {'0', 0x0B}, {'1', 0x02}, {'2', 0x03},  {'3', 0x04}, {'4', 0x05}, {'5', 0x06}, {'6', 0x07}, {'7', 0x08},
    {'8', 0x09}, {'9', 0x0A}, {':', 0x27},  {';', 0x27}, {'<', 0x33}, {'=', 0x0D}, {'>', 0x34}, {'?', 0x35},
    {'@', 0x03}, {'[', 0x1A}, {'\\', 0x2B}, {']', 0x1B}, {'^', 0x07}, {'_', 0x0C}, {'`', 0x29}, {'{', 0x1A},
    {'|', 0x2B}, {'}', 0x1B}, {'~', 0x29},
};

// Control bytes that are keys of their own rather than Ctrl+letter.
constexpr struct {
    uint8_t byte;
    uint16_t code;
} CONTROL_KEYS[] = {
    {0x00, 0x0300}, {0x08, KEY_BACKSPACE}, {0x09, KEY_TAB}, {0x0D, KEY_ENTER}, {0x1B, KEY_ESCAPE},
    {0x1C, 0x2B1C}, {0x1D, 0x1B1D},        {0x1E, 0x071E},  {0x1F, 0x0C1F},    {0x7F, KEY_BACKSPACE},
};

// Alt with a character that is not a letter or digit.
constexpr struct {
    char ch;
    uint16_t code;
} ALT_SYMBOLS[] = {{'-', 0x8200}, {'=', 0x8300}};

// A key named by an escape sequence, with the codes the PC gives for it
// alone and with Shift, Ctrl or Alt (0: as alone).
struct SequenceKey {
    int number;  // the first parameter; 0 when the final byte alone names it
    char final;
    uint16_t plain, shift, ctrl, alt;
};

constexpr uint16_t F(int n) { return static_cast<uint16_t>((0x3A + n) << 8); }
constexpr uint16_t SHIFT_F(int n) { return static_cast<uint16_t>((0x53 + n) << 8); }
constexpr uint16_t CTRL_F(int n) { return static_cast<uint16_t>((0x5D + n) << 8); }
constexpr uint16_t ALT_F(int n) { return static_cast<uint16_t>((0x67 + n) << 8); }
#define FKEY(num, fin, n) \
    { num, fin, F(n), SHIFT_F(n), CTRL_F(n), ALT_F(n) }

// Keys of "ESC [ ..." (xterm, rxvt, VT220) and "ESC O x".
constexpr SequenceKey CSI_KEYS[] = {
    {0, 'A', 0x4800, 0, 0x8D00, 0x9800},
    {0, 'B', 0x5000, 0, 0x9100, 0xA000},
    {0, 'C', 0x4D00, 0, 0x7400, 0x9D00},
    {0, 'D', 0x4B00, 0, 0x7300, 0x9B00},
    {0, 'H', 0x4700, 0, 0x7700, 0x9700},
    {0, 'F', 0x4F00, 0, 0x7500, 0x9F00},
    {0, 'Z', 0x0F00, 0, 0, 0},
    {0, 'M', KEY_ENTER, 0, 0, 0},
    FKEY(0, 'P', 1),
    FKEY(0, 'Q', 2),
    FKEY(0, 'R', 3),
    FKEY(0, 'S', 4),
    {1, '~', 0x4700, 0, 0x7700, 0x9700},
    {2, '~', 0x5200, 0, 0x9200, 0xA200},
    {3, '~', 0x5300, 0, 0x9300, 0xA300},
    {4, '~', 0x4F00, 0, 0x7500, 0x9F00},
    {5, '~', 0x4900, 0, 0x8400, 0x9900},
    {6, '~', 0x5100, 0, 0x7600, 0xA100},
    {7, '~', 0x4700, 0, 0x7700, 0x9700},
    {8, '~', 0x4F00, 0, 0x7500, 0x9F00},
    FKEY(11, '~', 1),
    FKEY(12, '~', 2),
    FKEY(13, '~', 3),
    FKEY(14, '~', 4),
    FKEY(15, '~', 5),
    FKEY(17, '~', 6),
    FKEY(18, '~', 7),
    FKEY(19, '~', 8),
    FKEY(20, '~', 9),
    FKEY(21, '~', 10),
    // F11 and F12 came later to the PC and have codes of their own.
    {23, '~', 0x8500, 0x8700, 0x8900, 0x8B00},
    {24, '~', 0x8600, 0x8800, 0x8A00, 0x8C00},
    // rxvt's shifted function keys come as their own numbers.
    {25, '~', SHIFT_F(3), 0, 0, 0},
    {26, '~', SHIFT_F(4), 0, 0, 0},
    {28, '~', SHIFT_F(5), 0, 0, 0},
    {29, '~', SHIFT_F(6), 0, 0, 0},
    {31, '~', SHIFT_F(7), 0, 0, 0},
    {32, '~', SHIFT_F(8), 0, 0, 0},
    {33, '~', SHIFT_F(9), 0, 0, 0},
    {34, '~', SHIFT_F(10), 0, 0, 0},
};

// The numeric keypad in application mode, "ESC O x": its characters with
// the PC's keypad scan codes.
constexpr SequenceKey KEYPAD_KEYS[] = {
    {0, 'p', 0x5230, 0, 0, 0}, {0, 'q', 0x4F31, 0, 0, 0}, {0, 'r', 0x5032, 0, 0, 0},
    {0, 's', 0x5133, 0, 0, 0}, {0, 't', 0x4B34, 0, 0, 0}, {0, 'u', 0x4C35, 0, 0, 0},
    {0, 'v', 0x4D36, 0, 0, 0}, {0, 'w', 0x4737, 0, 0, 0}, {0, 'x', 0x4838, 0, 0, 0},
    {0, 'y', 0x4939, 0, 0, 0}, {0, 'n', 0x532E, 0, 0, 0}, {0, 'j', 0x372A, 0, 0, 0},
    {0, 'k', 0x4E2B, 0, 0, 0}, {0, 'm', 0x4A2D, 0, 0, 0}, {0, 'o', 0x352F, 0, 0, 0},
    {0, 'l', 0x332C, 0, 0, 0},
};

// The Linux console's F1 to F5: "ESC [ [ A" to "ESC [ [ E".
constexpr SequenceKey LINUX_KEYS[] = {
    FKEY(0, 'A', 1), FKEY(0, 'B', 2), FKEY(0, 'C', 3), FKEY(0, 'D', 4), FKEY(0, 'E', 5),
};
#undef FKEY

template <size_t N>
const SequenceKey *find_key(const SequenceKey (&table)[N], int number, char final) {
    for (const SequenceKey &k : table)
        if (k.number == number && k.final == final) return &k;
    return nullptr;
}

// The code of a sequence key under an xterm modifier parameter (1 + bits:
// 1 Shift, 2 Alt, 4 Ctrl); Alt wins over Ctrl, Ctrl over Shift.
uint16_t with_modifier(const SequenceKey &k, int modifier, bool alt) {
    int bits = modifier > 1 ? modifier - 1 : 0;
    if (alt) bits |= 2;
    uint16_t code = k.plain;
    if ((bits & 2) && k.alt)
        code = k.alt;
    else if ((bits & 4) && k.ctrl)
        code = k.ctrl;
    else if ((bits & 1) && k.shift)
        code = k.shift;
    return code;
}

// Splits "n;m" parameter bytes into two numbers (absent = 0).
void parse_parameters(const uint8_t *bytes, int count, int *number, int *modifier) {
    int values[2] = {0, 0};
    int which = 0;
    for (int i = 0; i < count; ++i) {
        if (bytes[i] == ';') {
            if (++which > 1) break;
        } else if (bytes[i] >= '0' && bytes[i] <= '9' && values[which] < 1000) {
            values[which] = values[which] * 10 + (bytes[i] - '0');
        }
    }
    *number = values[0];
    *modifier = values[1];
}

}  // namespace

// The PC key code of one plain byte.
uint16_t key_for_byte(uint8_t byte) {
    for (const auto &c : CONTROL_KEYS)
        if (c.byte == byte) return c.code;
    if (byte >= 0x01 && byte <= 0x1A) return static_cast<uint16_t>(LETTER_SCAN[byte - 1] << 8 | byte);
    if (byte >= 'a' && byte <= 'z') return static_cast<uint16_t>(LETTER_SCAN[byte - 'a'] << 8 | byte);
    if (byte >= 'A' && byte <= 'Z') return static_cast<uint16_t>(LETTER_SCAN[byte - 'A'] << 8 | byte);
    for (const CharScan &c : SYMBOL_SCAN)
        if (static_cast<uint8_t>(c.ch) == byte) return static_cast<uint16_t>(c.scan << 8 | byte);
    return 0;
}

// The PC's Alt code for a character.
uint16_t alt_key_for(uint8_t ch) {
    if (ch >= 'a' && ch <= 'z') return static_cast<uint16_t>(LETTER_SCAN[ch - 'a'] << 8);
    if (ch >= 'A' && ch <= 'Z') return static_cast<uint16_t>(LETTER_SCAN[ch - 'A'] << 8);
    if (ch >= '1' && ch <= '9') return static_cast<uint16_t>((0x78 + ch - '1') << 8);
    if (ch == '0') return 0x8100;
    for (const auto &a : ALT_SYMBOLS)
        if (static_cast<uint8_t>(a.ch) == ch) return a.code;
    return 0;
}

// The sysop's locale is a character set of single bytes.
void KeyDecoder::set_eight_bit(const EightBitTable &table) {
    eight_bit_ = table;
    eight_bit_set_ = true;
}

// Back to plain bytes with nothing held.
void KeyDecoder::reset() {
    state_ = State::Ground;
    alt_ = false;
    overflow_ = false;
    held_count_ = 0;
    idle_ms_ = 0;
}

// How long what is held may wait for the next byte.
int KeyDecoder::timeout_ms() const {
    switch (state_) {
        case State::Escape:
            return source_ == Source::Caller ? CALLER_ESC_TIMEOUT_MS : ESC_TIMEOUT_MS;
        case State::Csi:
        case State::LinuxF:
        case State::Ss3:
        case State::String:
        case State::StringEscape:
            return SEQUENCE_TIMEOUT_MS;
        default:
            return ESC_TIMEOUT_MS;
    }
}

// One byte of input.
void KeyDecoder::feed(uint8_t byte, std::vector<uint16_t> &out) {
    // What each state does with the next byte, in the order State lists them.
    static constexpr struct {
        State state;
        void (KeyDecoder::*step)(uint8_t byte, std::vector<uint16_t> &out);
    } STEPS[] = {
        {State::Ground, &KeyDecoder::ground}, {State::Escape, &KeyDecoder::escape},
        {State::Csi, &KeyDecoder::csi},       {State::LinuxF, &KeyDecoder::linux_f},
        {State::Ss3, &KeyDecoder::ss3},       {State::Utf8, &KeyDecoder::utf8},
        {State::String, &KeyDecoder::string}, {State::StringEscape, &KeyDecoder::string_escape},
    };
    static_assert([] {
        for (size_t i = 0; i < std::size(STEPS); ++i)
            if (STEPS[i].state != static_cast<State>(i)) return false;
        return std::size(STEPS) == static_cast<size_t>(State::StringEscape) + 1;
    }());
    idle_ms_ = 0;
    (this->*STEPS[static_cast<size_t>(state_)].step)(byte, out);
}

// Time without input; an old unfinished sequence is given up.
void KeyDecoder::time_passed(int ms, std::vector<uint16_t> &out) {
    if (state_ == State::Ground || ms <= 0) return;
    idle_ms_ += ms;
    if (idle_ms_ >= timeout_ms()) give_up(out);
}

// Gives up what is held: a lone Escape (or two) is the Escape key; a UTF-8
// lead byte alone was an 8th-bit Alt key; a begun sequence or control
// string is dropped.
void KeyDecoder::give_up(std::vector<uint16_t> &out) {
    if (state_ == State::Escape) {
        out.push_back(KEY_ESCAPE);
        if (alt_) out.push_back(KEY_ESCAPE);
    } else if (state_ == State::Utf8) {
        if (uint16_t code = alt_key_for(held_[0] & 0x7F)) out.push_back(code);
    }
    reset();
}

// A byte from the caller outside a sequence: the character as it came,
// with Enter in every form a client sends it.
void KeyDecoder::caller_byte(uint8_t byte, std::vector<uint16_t> &out) {
    bool after_cr = after_cr_;
    after_cr_ = byte == '\r';
    switch (byte) {
        case '\r':
            out.push_back(KEY_ENTER);
            break;
        case '\n':
            // A lone LF is Enter; after CR it is the rest of that Enter.
            if (!after_cr) out.push_back(KEY_ENTER);
            break;
        case '\0':
            // CR NUL is one Enter; a NUL alone is no key (in the key buffer
            // a 0 would announce an extended key).
            break;
        default:
            out.push_back(static_cast<uint16_t>((key_for_byte(byte) & 0xFF00) | byte));
            break;
    }
}

// No sequence under way.
void KeyDecoder::ground(uint8_t byte, std::vector<uint16_t> &out) {
    if (byte == 0x1B) {
        reset();
        after_cr_ = false;
        state_ = State::Escape;
    } else if (source_ == Source::Caller) {
        caller_byte(byte, out);
    } else if (byte < 0x80) {
        if (uint16_t code = key_for_byte(byte)) out.push_back(code);
    } else if (eight_bit_set_ && eight_bit_[byte - 0x80] != NOT_A_CHARACTER) {
        // A character of the locale's own set, as the PC's Alt+keypad
        // entry gives it.
        if (int16_t b = eight_bit_[byte - 0x80]) out.push_back(static_cast<uint16_t>(b));
    } else if (eight_bit_set_) {
        if (uint16_t code = alt_key_for(byte & 0x7F)) out.push_back(code);
    } else if (byte >= 0xC2 && byte <= 0xF4) {
        // A UTF-8 lead byte, or an 8th-bit Alt letter: the next byte decides.
        reset();
        state_ = State::Utf8;
        held_[0] = byte;
        utf8_length_ = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        utf8_needed_ = utf8_length_ - 1;
        utf8_value_ = byte & (byte >= 0xF0 ? 0x07 : byte >= 0xE0 ? 0x0F : 0x1F);
    } else if (uint16_t code = alt_key_for(byte & 0x7F)) {
        out.push_back(code);
    }
}

// True when ESC and `byte` open a control string. ESC P and ESC X are
// Alt+P and Alt+X on the sysop's terminal, which asks nothing of its
// terminal; the caller has no Alt.
bool KeyDecoder::starts_string(uint8_t byte) const {
    if (byte == ']' || byte == '_' || byte == '^') return true;
    return source_ == Source::Caller && (byte == 'P' || byte == 'X');
}

// After an Escape: a sequence introducer, a control string, an Alt key, or
// a lone Escape.
void KeyDecoder::escape(uint8_t byte, std::vector<uint16_t> &out) {
    if (starts_string(byte)) {
        if (alt_) out.push_back(KEY_ESCAPE);
        reset();
        state_ = State::String;
        string_bytes_ = 0;
    } else if (byte == '[' || byte == 'O') {
        held_[held_count_++] = byte;
        state_ = byte == '[' ? State::Csi : State::Ss3;
    } else if (byte == 0x1B) {
        if (alt_) out.push_back(KEY_ESCAPE);
        alt_ = true;
    } else if (uint16_t code = source_ == Source::Console ? alt_key_for(byte) : 0) {
        if (alt_) out.push_back(KEY_ESCAPE);
        out.push_back(code);
        reset();
    } else {
        out.push_back(KEY_ESCAPE);
        if (alt_) out.push_back(KEY_ESCAPE);
        reset();
        ground(byte, out);
    }
}

// Inside "ESC [": parameters until the final byte.
void KeyDecoder::csi(uint8_t byte, std::vector<uint16_t> &out) {
    if (held_count_ == 1 && byte == '[') {
        held_[held_count_++] = byte;
        state_ = State::LinuxF;
        return;
    }
    // Parameter bytes, then intermediate bytes (ECMA-48 5.4); a sequence
    // too long to hold is still read to its end, and is no key.
    if (byte >= 0x20 && byte <= 0x3F) {
        if (held_count_ < MAX_SEQUENCE)
            held_[held_count_++] = byte;
        else
            overflow_ = true;
        return;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        int number, modifier;
        parse_parameters(held_ + 1, held_count_ - 1, &number, &modifier);
        if (byte != '~' && number == 1) number = 0;  // "ESC [ 1 ; 3 P"
        // A private marker ('<' '=' '>' '?') starts a report, never a key;
        // nor does a sequence with intermediate bytes.
        bool report = overflow_ || (held_count_ > 1 && held_[1] >= 0x3C);
        for (int i = 1; i < held_count_; ++i)
            if (held_[i] < 0x30) report = true;
        const SequenceKey *k = report ? nullptr : find_key(CSI_KEYS, number, static_cast<char>(byte));
        if (k) out.push_back(with_modifier(*k, modifier, alt_));
        reset();
        return;
    }
    // Not a sequence after all: drop it and take the byte afresh.
    reset();
    ground(byte, out);
}

// Inside "ESC [ [": one letter names F1 to F5.
void KeyDecoder::linux_f(uint8_t byte, std::vector<uint16_t> &out) {
    const SequenceKey *k = find_key(LINUX_KEYS, 0, static_cast<char>(byte));
    bool known = k != nullptr;
    if (known) out.push_back(with_modifier(*k, 0, alt_));
    reset();
    if (!known && (byte < 0x40 || byte > 0x7E)) ground(byte, out);
}

// Inside "ESC O": an optional modifier, then one final byte.
void KeyDecoder::ss3(uint8_t byte, std::vector<uint16_t> &out) {
    if (byte >= '0' && byte <= '9') {
        if (held_count_ < MAX_SEQUENCE)
            held_[held_count_++] = byte;
        else
            overflow_ = true;
        return;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
        int modifier = 0;
        for (int i = 1; i < held_count_ && modifier < 1000; ++i) modifier = modifier * 10 + (held_[i] - '0');
        const SequenceKey *k = find_key(CSI_KEYS, 0, static_cast<char>(byte));
        if (!k) k = find_key(KEYPAD_KEYS, 0, static_cast<char>(byte));
        if (k && !overflow_) out.push_back(with_modifier(*k, modifier, alt_));
        reset();
        return;
    }
    reset();
    ground(byte, out);
}

// Inside a UTF-8 character: its CP437 byte when it is complete.
void KeyDecoder::utf8(uint8_t byte, std::vector<uint16_t> &out) {
    if ((byte & 0xC0) != 0x80) {
        give_up(out);
        ground(byte, out);
        return;
    }
    utf8_value_ = (utf8_value_ << 6) | (byte & 0x3F);
    if (--utf8_needed_ > 0) return;
    static constexpr char32_t MINIMUM[5] = {0, 0, 0x80, 0x800, 0x10000};
    char32_t cp = utf8_value_;
    reset();
    if (cp < MINIMUM[utf8_length_] || cp > 0x10FFFF) return;
    int b = unicode_to_cp437(cp);
    // The character alone, as the PC's Alt+keypad entry gives it.
    if (b > 0) out.push_back(static_cast<uint16_t>(b));
}

// Inside a control string: everything is dropped up to BEL or ESC \; a
// string longer than any reply is given up, and the byte beyond the bound
// and what follows are keys again.
void KeyDecoder::string(uint8_t byte, std::vector<uint16_t> &out) {
    if (byte == 0x07) {
        reset();
    } else if (byte == 0x1B) {
        state_ = State::StringEscape;
    } else if (++string_bytes_ > STRING_MAX_BYTES) {
        reset();
        ground(byte, out);
    }
}

// An Escape inside a control string: with a backslash it is the string's end;
// with anything else the string was cut short, and the Escape begins what
// comes next (ECMA-48 allows no Escape within a string).
void KeyDecoder::string_escape(uint8_t byte, std::vector<uint16_t> &out) {
    reset();
    if (byte == '\\') return;
    state_ = State::Escape;
    if (byte != 0x1B) escape(byte, out);  // a second Escape begins afresh, not as Alt
}

}  // namespace portico::platform
