/*
 * Keys from a terminal: turns the bytes a terminal sends (xterm, rxvt, the
 * Linux console, PuTTY-style and BBS clients; CSI and SS3 sequences,
 * ESC-prefixed Alt) into PC key codes, scan code in the high byte and
 * character in the low byte. One table of sequences serves both sides:
 * the sysop's console (ESC-prefixed and 8th-bit Alt, UTF-8) and the
 * caller's line, whose bytes are already the PC character set, whose Enter
 * may come as CR, LF, CR LF or CR NUL, and whose Escape followed by a key
 * is Escape and then that key (callers have no use for Alt, and a key
 * typed quickly after Escape must not be lost). Control strings a terminal
 * sends in reply to a query (OSC, DCS, APC, PM, SOS) are dropped whole up
 * to their end, so that no reply is ever typed as keys. A state machine fed
 * one byte at a time, plus a call that says how much time has passed, so
 * that a lone Escape is told from the start of a sequence without a
 * terminal or a clock. It reads no descriptor.
 */
#ifndef PORTICO_PLATFORM_KEY_DECODE_H
#define PORTICO_PLATFORM_KEY_DECODE_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

namespace portico::platform {

// How long a lone Escape from the sysop's terminal, which sends each key in
// one write, waits for the rest of a sequence before it is Escape.
constexpr int ESC_TIMEOUT_MS = 50;
// The same for the caller, whose bytes cross a network or a slow line.
constexpr int CALLER_ESC_TIMEOUT_MS = 400;
// How long a sequence already begun ("ESC [", "ESC O") waits for its end,
// on either side, before it is dropped: what follows ESC [ is never text,
// and a sequence split by a network must not turn into letters.
constexpr int SEQUENCE_TIMEOUT_MS = 1500;
// The longest control string (OSC, DCS, APC, PM, SOS: a terminal's reply
// to a query, ECMA-48 8.3.27 and kin) that is dropped whole: far more than
// any reply a terminal gives. A string without its end is given up after
// this many bytes or SEQUENCE_TIMEOUT_MS without input, and what follows
// is keys again.
constexpr int STRING_MAX_BYTES = 4096;

constexpr uint16_t KEY_ESCAPE = 0x011B;
constexpr uint16_t KEY_ENTER = 0x1C0D;
constexpr uint16_t KEY_BACKSPACE = 0x0E08;
constexpr uint16_t KEY_TAB = 0x0F09;

class KeyDecoder {
  public:
    // The most bytes a sequence holds back before it is known to be no key.
    static constexpr int MAX_SEQUENCE = 16;

    // Whose terminal the bytes come from.
    enum class Source {
        Console,  // the sysop's: UTF-8 and 8th-bit Alt, every byte as its PC key
        Caller,   // the caller's: PC characters as they come, Enter in any form
    };

    explicit constexpr KeyDecoder(Source source = Source::Console) : source_(source) {}

    // What a byte from 0x80 to 0xFF is on a sysop's terminal whose locale
    // is not UTF-8 (index byte - 0x80): its CP437 byte; NOT_A_CHARACTER
    // where the locale's character set has no character for it, so that it
    // is 8th-bit Alt; 0 for a character CP437 lacks (dropped).
    static constexpr int16_t NOT_A_CHARACTER = -1;
    using EightBitTable = std::array<int16_t, 128>;
    // Reads the sysop's 8-bit bytes by this table instead of as UTF-8.
    void set_eight_bit(const EightBitTable &table);

    // Takes one byte; every key it completes is appended to out.
    void feed(uint8_t byte, std::vector<uint16_t> &out);
    // Reports that ms milliseconds passed without input; what is held is
    // given up after timeout_ms() (a lone Escape is then the Escape key).
    void time_passed(int ms, std::vector<uint16_t> &out);
    // The caller's bytes from the first that are their own keys as they are
    // (no sequence under way, and none of Escape, CR, LF or NUL), at most
    // `count`: taken as feed() would take them, and their number returned;
    // each byte is then its key. The next byte, if any, must go to feed().
    size_t take_plain_caller_bytes(const uint8_t *bytes, size_t count) {
        if (source_ != Source::Caller || state_ != State::Ground) return 0;
        size_t plain = 0;
        while (plain < count) {
            uint8_t byte = bytes[plain];
            if (byte == 0x1B || byte == '\r' || byte == '\n' || byte == '\0') break;
            ++plain;
        }
        if (plain > 0) {
            idle_ms_ = 0;
            after_cr_ = false;
        }
        return plain;
    }
    // True while bytes are held back waiting for the rest of a sequence.
    bool pending() const { return state_ != State::Ground; }
    // Milliseconds without input after which what is held is given up.
    int timeout_ms() const;

  private:
    enum class State { Ground, Escape, Csi, LinuxF, Ss3, Utf8, String, StringEscape };

    void ground(uint8_t byte, std::vector<uint16_t> &out);
    void escape(uint8_t byte, std::vector<uint16_t> &out);
    void csi(uint8_t byte, std::vector<uint16_t> &out);
    void linux_f(uint8_t byte, std::vector<uint16_t> &out);
    void ss3(uint8_t byte, std::vector<uint16_t> &out);
    void utf8(uint8_t byte, std::vector<uint16_t> &out);
    void string(uint8_t byte, std::vector<uint16_t> &out);
    void string_escape(uint8_t byte, std::vector<uint16_t> &out);
    bool starts_string(uint8_t byte) const;
    void give_up(std::vector<uint16_t> &out);
    void caller_byte(uint8_t byte, std::vector<uint16_t> &out);
    void reset();

    Source source_;
    bool eight_bit_set_ = false;  // the console's bytes are not UTF-8
    EightBitTable eight_bit_{};
    State state_ = State::Ground;
    bool alt_ = false;              // an Escape came before this sequence
    bool overflow_ = false;         // the sequence outgrew held_: not a key
    bool after_cr_ = false;         // the caller's last byte was CR
    uint8_t held_[MAX_SEQUENCE]{};  // bytes of the unfinished sequence
    int held_count_ = 0;
    int idle_ms_ = 0;
    char32_t utf8_value_ = 0;
    int utf8_needed_ = 0;
    int utf8_length_ = 0;
    int string_bytes_ = 0;  // bytes of the control string being dropped
};

// Key code of a plain byte as a PC keyboard gives it (printable ASCII with
// its US-layout scan code, control bytes as Ctrl+letter, Enter, Tab,
// Backspace, Escape); 0 for a byte no key gives.
uint16_t key_for_byte(uint8_t byte);
// Alt+key code for a character typed with Alt (letters, digits, '-', '=');
// 0 when the PC has none.
uint16_t alt_key_for(uint8_t ch);

}  // namespace portico::platform

#endif
