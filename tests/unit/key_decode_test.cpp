// The key decoder, for the sysop's console and for the caller's line:
// terminal byte sequences to PC key codes, whole and split across reads,
// the lone Escape told apart by the timeout, and the caller's forms of
// Enter.
#include "platform/key_decode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace portico::platform;

namespace {

struct KeyCase {
    std::string bytes;
    std::vector<uint16_t> codes;
};

// Everything a sysop's terminal may send for one key or a short burst.
const KeyCase CASES[] = {
    // Printable keys with their US scan code.
    {"a", {0x1E61}},
    {"A", {0x1E41}},
    {"1", {0x0231}},
    {" ", {0x3920}},
    {"z", {0x2C7A}},
    {"!", {0x0221}},
    {"0", {0x0B30}},
    {"/", {0x352F}},
    {"~", {0x297E}},
    {"=", {0x0D3D}},
    // Enter, Tab, Backspace (both bytes), Ctrl+letters.
    {"\r", {0x1C0D}},
    {"\t", {0x0F09}},
    {"\x7f", {0x0E08}},
    {"\x08", {0x0E08}},
    {"\x01", {0x1E01}},
    {"\x03", {0x2E03}},
    {"\x1a", {0x2C1A}},
    {"\n", {0x240A}},
    // Function keys: xterm SS3, VT220/xterm CSI, rxvt, Linux console.
    {"\x1bOP", {0x3B00}},
    {"\x1bOQ", {0x3C00}},
    {"\x1bOR", {0x3D00}},
    {"\x1bOS", {0x3E00}},
    {"\x1b[15~", {0x3F00}},
    {"\x1b[17~", {0x4000}},
    {"\x1b[18~", {0x4100}},
    {"\x1b[19~", {0x4200}},
    {"\x1b[20~", {0x4300}},
    {"\x1b[21~", {0x4400}},
    {"\x1b[11~", {0x3B00}},
    {"\x1b[12~", {0x3C00}},
    {"\x1b[13~", {0x3D00}},
    {"\x1b[14~", {0x3E00}},
    {"\x1b[[A", {0x3B00}},
    {"\x1b[[B", {0x3C00}},
    {"\x1b[[E", {0x3F00}},
    // Alt+F1 and Alt+F2 in the forms terminals send them.
    {"\x1b[1;3P", {0x6800}},
    {"\x1b[1;3Q", {0x6900}},
    {"\x1b\x1bOP", {0x6800}},
    {"\x1b[12;3~", {0x6900}},
    {"\x1b[1;5P", {0x5E00}},
    {"\x1b[1;2P", {0x5400}},
    // Cursor keys in both forms, the editing keys.
    {"\x1b[A", {0x4800}},
    {"\x1b[B", {0x5000}},
    {"\x1b[C", {0x4D00}},
    {"\x1b[D", {0x4B00}},
    {"\x1bOA", {0x4800}},
    {"\x1bOD", {0x4B00}},
    {"\x1b[H", {0x4700}},
    {"\x1b[F", {0x4F00}},
    {"\x1bOH", {0x4700}},
    {"\x1bOF", {0x4F00}},
    {"\x1b[1~", {0x4700}},
    {"\x1b[4~", {0x4F00}},
    {"\x1b[7~", {0x4700}},
    {"\x1b[8~", {0x4F00}},
    {"\x1b[2~", {0x5200}},
    {"\x1b[3~", {0x5300}},
    {"\x1b[5~", {0x4900}},
    {"\x1b[6~", {0x5100}},
    {"\x1b[1;5D", {0x7300}},
    // ESC-prefixed Alt: letters of either case, digits.
    {"\x1bh", {0x2300}},
    {"\x1bH", {0x2300}},
    {"\x1b"
     "d",
     {0x2000}},
    {"\x1bj", {0x2400}},
    {"\x1b"
     "c",
     {0x2E00}},
    {"\x1bq", {0x1000}},
    {"\x1bm", {0x3200}},
    {"\x1b"
     "1",
     {0x7800}},
    {"\x1b"
     "9",
     {0x8000}},
    {"\x1b"
     "0",
     {0x8100}},
    // 8th-bit Alt: 'h' | 0x80, then 'd' | 0x80 followed by a plain key.
    {"\xe8", {0x2300}},
    {"\xe4x", {0x2000, 0x2D78}},
    {"\xb1", {0x7800}},
    // UTF-8 typed locally becomes the CP437 byte with no scan code.
    {"\xc3\xa9", {0x0082}},
    {"\xe2\x94\x80", {0x00C4}},
    {"\xe2\x98\xba", {0x0001}},
    {"\xc3\xa9"
     "a",
     {0x0082, 0x1E61}},
    // Characters CP437 lacks, unknown sequences: dropped, nothing typed.
    {"\xe2\x82\xac", {}},
    {"\x1b[99~", {}},
    {"\x1b[<0;1;1M", {}},
    // Bursts: keys around sequences keep their order.
    {"a\x1b[Ab", {0x1E61, 0x4800, 0x3062}},
    {"\x1b[A\x1b[B", {0x4800, 0x5000}},
    {"\x1b\x1b", {0x011B, 0x011B}},
    {"\x1b\r", {0x011B, 0x1C0D}},
    // A sequence broken by an Escape: the new one wins.
    {"\x1b[1\x1b[B", {0x5000}},
    // A reply string from the sysop's terminal is dropped too; ESC P and
    // ESC X stay Alt+P and Alt+X there.
    {"\x1b]11;rgb:0000/0000/0000\x1b\\", {}},
    {"\x1b_x\x07", {}},
    {"\x1bP", {0x1900}},
    {"\x1bX", {0x2D00}},
};

// Feeds bytes; split = one byte per call with a little time between.
std::vector<uint16_t> decode(const std::string &bytes, bool split,
                             KeyDecoder::Source source = KeyDecoder::Source::Console) {
    KeyDecoder decoder(source);
    std::vector<uint16_t> out;
    for (char c : bytes) {
        decoder.feed(static_cast<uint8_t>(c), out);
        if (split) decoder.time_passed(decoder.timeout_ms() / 5, out);
    }
    decoder.time_passed(SEQUENCE_TIMEOUT_MS, out);
    EXPECT_FALSE(decoder.pending());
    return out;
}

std::string printable(const std::string &bytes) {
    std::string s;
    char hex[8];
    for (unsigned char c : bytes) {
        if (c >= 0x21 && c < 0x7F)
            s += static_cast<char>(c);
        else
            snprintf(hex, sizeof hex, "\\x%02x", c), s += hex;
    }
    return s;
}

TEST(KeyDecode, SequencesWholeAndSplitAcrossReads) {
    for (const KeyCase &c : CASES) {
        SCOPED_TRACE(printable(c.bytes));
        EXPECT_EQ(decode(c.bytes, false), c.codes);
        EXPECT_EQ(decode(c.bytes, true), c.codes);
    }
}

// What a caller's client may send. Characters keep their byte (the line
// carries the PC character set); every key that is no character has 0 in
// the low byte.
const KeyCase CALLER_CASES[] = {
    // Characters as they come, with the scan code where the PC has one.
    {"a", {0x1E61}},
    {"Q", {0x1051}},
    {"7", {0x0837}},
    {" ", {0x3920}},
    {"\x08", {0x0E08}},
    {"\x7f", {0x0E7F}},
    {"\x03", {0x2E03}},
    {"\t", {0x0F09}},
    // PC characters, not UTF-8 and not 8th-bit Alt or C1 controls.
    {"\x82", {0x0082}},
    {"\xc3\xa9", {0x00C3, 0x00A9}},
    {"\xe8", {0x00E8}},
    {"\x9b"
     "A",
     {0x009B, 0x1E41}},
    // Enter in every form: CR, LF alone, CR LF, CR NUL; NUL alone is no key.
    {"\r", {0x1C0D}},
    {"\n", {0x1C0D}},
    {"\r\n", {0x1C0D}},
    {std::string("\r\0", 2), {0x1C0D}},
    {"\n\n", {0x1C0D, 0x1C0D}},
    {"\r\r", {0x1C0D, 0x1C0D}},
    {"\r\n\r\n", {0x1C0D, 0x1C0D}},
    {std::string("\0", 1), {}},
    {std::string("a\0b", 3), {0x1E61, 0x3062}},
    {"a\nb", {0x1E61, 0x1C0D, 0x3062}},
    {"\r\x1b\n", {0x1C0D, 0x011B, 0x1C0D}},
    // An LF after a completed Enter is an Enter of its own.
    {std::string("\r\0\n", 3), {0x1C0D, 0x1C0D}},
    {"\r\n\n", {0x1C0D, 0x1C0D}},
    // A terminal's string replies (OSC, DCS, APC, PM, SOS), ended by ST or
    // BEL, are dropped whole: not a letter of them is a key.
    {"\x1b]11;rgb:0000/0000/0000\x1b\\", {}},
    {"\x1b]11;rgb:0000/0000/0000\x07R", {0x1352}},
    {"\x1b]52;c;QVZFUkgK\x07", {}},
    {"\x1bP1$r0;1m\x1b\\P", {0x1950}},
    {"\x1bP>|xterm(388)\x1b\\", {}},
    {"\x1b_Gi=31;OK\x1b\\", {}},
    {"\x1b^secret\x1b\\", {}},
    {"\x1bXsos\x07", {}},
    {"a\x1b]0;title\x07"
     "b",
     {0x1E61, 0x3062}},
    // A string cut short by an Escape: what that Escape begins counts.
    {"\x1b]11;rgb:00\x1b[A", {0x4800}},
    {"\x1bPxx\x1b\x1b[B", {0x5000}},
    // Cursor, editing and function keys in the forms clients send them.
    {"\x1b[A", {0x4800}},
    {"\x1b[B", {0x5000}},
    {"\x1b[C", {0x4D00}},
    {"\x1b[D", {0x4B00}},
    {"\x1bOA", {0x4800}},
    {"\x1bOB", {0x5000}},
    {"\x1bOC", {0x4D00}},
    {"\x1bOD", {0x4B00}},
    {"\x1b[H", {0x4700}},
    {"\x1b[F", {0x4F00}},
    {"\x1b[1~", {0x4700}},
    {"\x1b[4~", {0x4F00}},
    {"\x1b[2~", {0x5200}},
    {"\x1b[3~", {0x5300}},
    {"\x1b[5~", {0x4900}},
    {"\x1b[6~", {0x5100}},
    {"\x1bOP", {0x3B00}},
    {"\x1bOS", {0x3E00}},
    {"\x1b[11~", {0x3B00}},
    {"\x1b[24~", {0x8600}},
    {"\x1b[21~", {0x4400}},
    {"\x1b[[A", {0x3B00}},
    {"\x1b[1;5C", {0x7400}},
    {"\x1b[1;2A", {0x4800}},
    {"\x1b[3;5~", {0x9300}},
    // The numeric keypad in application mode gives its characters.
    {"\x1bOq", {0x4F31}},
    {"\x1bOp", {0x5230}},
    {"\x1bOM", {0x1C0D}},
    {"\x1bOm", {0x4A2D}},
    // Escape and then a key is Escape and that key, however quick; a double
    // Escape is two, unless a sequence follows (Alt with that key).
    {"\x1bv", {0x011B, 0x2F76}},
    {"\x1b"
     "E",
     {0x011B, 0x1245}},
    {"\x1b"
     "5",
     {0x011B, 0x0635}},
    {"\x1b\x1b", {0x011B, 0x011B}},
    {"\x1b\x1b"
     "e",
     {0x011B, 0x011B, 0x1265}},
    {"\x1b\x1b[A", {0x9800}},
    {"\x1b\r", {0x011B, 0x1C0D}},
    {"\x1b ", {0x011B, 0x3920}},
    // Reports, private and unknown sequences, and overlong ones: nothing.
    {"\x1b[12;40R", {}},
    {"\x1b[?1;2c", {}},
    {"\x1b[>0;95;0c", {}},
    {"\x1b[99~", {}},
    {"\x1b[200~", {}},
    {"\x1b[22~", {}},
    {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14m", {}},
    {"\x1b[1 q", {}},
    {"\x1bO123456789012345678P", {}},
    {"\x1b[<0;12;4M", {}},
    // Bursts keep their order; a sequence broken by Escape gives way to the new one.
    {"ab\x1b[Dc", {0x1E61, 0x3062, 0x4B00, 0x2E63}},
    {"\x1b[A\x1b[B\r", {0x4800, 0x5000, 0x1C0D}},
    {"\x1b[3\x1b[3~x", {0x5300, 0x2D78}},
    {"\x1b[\rx", {0x1C0D, 0x2D78}},
};

TEST(CallerKeyDecode, SequencesWholeAndSplitAcrossReads) {
    for (const KeyCase &c : CALLER_CASES) {
        SCOPED_TRACE(printable(c.bytes));
        EXPECT_EQ(decode(c.bytes, false, KeyDecoder::Source::Caller), c.codes);
        EXPECT_EQ(decode(c.bytes, true, KeyDecoder::Source::Caller), c.codes);
    }
}

TEST(CallerKeyDecode, LoneEscapeArrivesAfterTheCallersTimeout) {
    KeyDecoder decoder(KeyDecoder::Source::Caller);
    std::vector<uint16_t> out;
    decoder.feed(0x1B, out);
    EXPECT_TRUE(decoder.pending());
    // Longer than the sysop's terminal gets: a network may split the bytes.
    decoder.time_passed(ESC_TIMEOUT_MS, out);
    decoder.time_passed(CALLER_ESC_TIMEOUT_MS - ESC_TIMEOUT_MS - 1, out);
    EXPECT_TRUE(out.empty());
    decoder.time_passed(1, out);
    EXPECT_EQ(out, std::vector<uint16_t>{KEY_ESCAPE});
    EXPECT_FALSE(decoder.pending());
    // A letter afterwards is the letter.
    out.clear();
    decoder.feed('v', out);
    EXPECT_EQ(out, std::vector<uint16_t>{0x2F76});
}

TEST(CallerKeyDecode, BegunSequenceWaitsLongerThenVanishes) {
    KeyDecoder decoder(KeyDecoder::Source::Caller);
    std::vector<uint16_t> out;
    // "ESC [" in one read, "A" in a later one, well after a lone Escape's timeout.
    decoder.feed(0x1B, out);
    decoder.feed('[', out);
    decoder.time_passed(CALLER_ESC_TIMEOUT_MS * 2, out);
    EXPECT_TRUE(out.empty());
    decoder.feed('A', out);
    EXPECT_EQ(out, std::vector<uint16_t>{0x4800});
    // A begun sequence whose end never comes is dropped: nothing is typed.
    out.clear();
    for (char c : std::string("\x1b[3")) decoder.feed(static_cast<uint8_t>(c), out);
    decoder.time_passed(SEQUENCE_TIMEOUT_MS, out);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(decoder.pending());
}

TEST(CallerKeyDecode, StringWithoutItsEndIsGivenUpByLengthOrTime) {
    for (char introducer : std::string("]P_^X")) {
        SCOPED_TRACE(introducer);
        KeyDecoder decoder(KeyDecoder::Source::Caller);
        std::vector<uint16_t> out;
        // Longer than any reply: the bytes within the bound are dropped,
        // the one beyond it and what follows are keys again.
        decoder.feed(0x1B, out);
        decoder.feed(static_cast<uint8_t>(introducer), out);
        for (int i = 0; i < STRING_MAX_BYTES; ++i) decoder.feed('V', out);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(decoder.pending());
        decoder.feed('E', out);
        decoder.feed('r', out);
        EXPECT_EQ(out, (std::vector<uint16_t>{0x1245, 0x1372}));
        EXPECT_FALSE(decoder.pending());
        // A string whose end never comes is dropped once no byte has come
        // for as long as a begun sequence waits.
        out.clear();
        for (char c : std::string("\x1b") + introducer + "11;rgb:00")
            decoder.feed(static_cast<uint8_t>(c), out);
        decoder.time_passed(SEQUENCE_TIMEOUT_MS - 1, out);
        EXPECT_TRUE(decoder.pending());
        decoder.time_passed(1, out);
        EXPECT_FALSE(decoder.pending());
        decoder.feed('v', out);
        EXPECT_EQ(out, std::vector<uint16_t>{0x2F76});
    }
}

TEST(CallerKeyDecode, CrAndLfInSeparateReadsAreOneEnter) {
    KeyDecoder decoder(KeyDecoder::Source::Caller);
    std::vector<uint16_t> out;
    decoder.feed('\r', out);
    decoder.time_passed(5000, out);
    decoder.feed('\n', out);
    decoder.feed('\n', out);  // a second LF is a second Enter
    EXPECT_EQ(out, (std::vector<uint16_t>{KEY_ENTER, KEY_ENTER}));
}

TEST(CallerKeyDecode, TextAroundKeysSurvivesEveryWayOfSplittingIt) {
    // Random text with the keys a client sends mixed in, cut into random
    // reads: every character comes out once and in order, every key is one
    // key with no character, whatever the cuts.
    static const char *const KEYS[] = {"\x1b[A",  "\x1b[B",   "\x1b[C",    "\x1b[D",  "\x1bOA", "\x1bOB",
                                       "\x1b[3~", "\x1b[2~",  "\x1b[5~",   "\x1b[6~", "\x1b[H", "\x1b[F",
                                       "\x1bOP",  "\x1b[15~", "\x1b[1;5D", "\x1b[[B"};
    static const char TEXT[] = "abcxyzABQRSHPD0123456789[]~;O. ,!?";
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        std::string stream, typed;
        size_t keys = 0;
        for (int i = 0, n = static_cast<int>(rng() % 30); i < n; ++i) {
            if (rng() % 3 == 0) {
                stream += KEYS[rng() % (sizeof KEYS / sizeof KEYS[0])];
                ++keys;
            } else {
                char c = TEXT[rng() % (sizeof TEXT - 1)];
                stream += c;
                typed += c;
            }
        }
        KeyDecoder decoder(KeyDecoder::Source::Caller);
        std::vector<uint16_t> out;
        for (char c : stream) {
            decoder.feed(static_cast<uint8_t>(c), out);
            if (rng() % 4 == 0) decoder.time_passed(static_cast<int>(rng() % CALLER_ESC_TIMEOUT_MS), out);
        }
        decoder.time_passed(SEQUENCE_TIMEOUT_MS, out);
        std::string got;
        size_t extended = 0;
        for (uint16_t code : out) {
            if (code & 0xFF)
                got += static_cast<char>(code & 0xFF);
            else
                ++extended;
        }
        ASSERT_EQ(got, typed) << "round " << round << ": " << printable(stream);
        ASSERT_EQ(extended, keys) << "round " << round << ": " << printable(stream);
    }
}

TEST(KeyDecode, LoneEscapeArrivesOnlyAfterTheTimeout) {
    KeyDecoder decoder;
    std::vector<uint16_t> out;
    decoder.feed(0x1B, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(decoder.pending());
    decoder.time_passed(ESC_TIMEOUT_MS - 1, out);
    EXPECT_TRUE(out.empty());
    decoder.time_passed(1, out);
    EXPECT_EQ(out, std::vector<uint16_t>{KEY_ESCAPE});
    EXPECT_FALSE(decoder.pending());
    // Afterwards a plain '[' is a plain key, not a sequence.
    out.clear();
    decoder.feed('[', out);
    EXPECT_EQ(out, std::vector<uint16_t>{0x1A5B});
}

TEST(KeyDecode, InputResetsTheEscapeTimer) {
    KeyDecoder decoder;
    std::vector<uint16_t> out;
    decoder.feed(0x1B, out);
    decoder.time_passed(ESC_TIMEOUT_MS - 10, out);
    decoder.feed('[', out);
    decoder.time_passed(ESC_TIMEOUT_MS - 10, out);
    decoder.feed('A', out);
    EXPECT_EQ(out, std::vector<uint16_t>{0x4800});
}

TEST(KeyDecode, BegunSequenceWaitsLongerThenVanishes) {
    // A terminal over a network: "ESC [ 1 ; 5" in one read, "D" much later.
    KeyDecoder decoder;
    std::vector<uint16_t> out;
    for (char c : std::string("\x1b[1;5")) decoder.feed(static_cast<uint8_t>(c), out);
    decoder.time_passed(ESC_TIMEOUT_MS * 4, out);
    EXPECT_TRUE(out.empty());
    decoder.feed('D', out);
    EXPECT_EQ(out, std::vector<uint16_t>{0x7300});  // Ctrl+Left, not "[1;5D"
    // One whose end never comes is dropped: no '[' or digits are typed.
    out.clear();
    for (char c : std::string("\x1b[1")) decoder.feed(static_cast<uint8_t>(c), out);
    decoder.time_passed(SEQUENCE_TIMEOUT_MS - 1, out);
    EXPECT_TRUE(decoder.pending());
    decoder.time_passed(1, out);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(decoder.pending());
}

TEST(KeyDecode, ArbitraryBytesAlwaysLeaveTheDecoderUsable) {
    std::mt19937 rng(2026);
    for (int round = 0; round < 2000; ++round) {
        KeyDecoder decoder;
        std::vector<uint16_t> out;
        int length = static_cast<int>(rng() % 40);
        for (int i = 0; i < length; ++i) {
            // Mostly the bytes sequences are made of, so that deep states are reached.
            static const char PARTS[] = "\x1b[O;0123456789~ABCDPQRSHFZ\xc3\xe2\x94\x80\x7f\r";
            uint8_t b = rng() % 4 ? static_cast<uint8_t>(PARTS[rng() % (sizeof PARTS - 1)])
                                  : static_cast<uint8_t>(rng());
            decoder.feed(b, out);
            if (rng() % 8 == 0) decoder.time_passed(static_cast<int>(rng() % 80), out);
        }
        decoder.time_passed(SEQUENCE_TIMEOUT_MS, out);
        ASSERT_FALSE(decoder.pending()) << "round " << round;
        out.clear();
        for (char c : std::string("ok")) decoder.feed(static_cast<uint8_t>(c), out);
        ASSERT_EQ(out, (std::vector<uint16_t>{0x186F, 0x256B})) << "round " << round;
    }
}

// A sysop's terminal in a locale of single bytes (ISO-8859-1 here, built by
// hand: é, ü and the currency sign, which CP437 lacks) sends each character
// as one byte: it is that character at once, never the start of UTF-8; a
// byte the locale has no character for is still 8th-bit Alt.
TEST(KeyDecode, EightBitBytesReadInTheSysopsLocale) {
    KeyDecoder::EightBitTable latin1;
    latin1.fill(KeyDecoder::NOT_A_CHARACTER);
    latin1[0xE9 - 0x80] = 0x82;  // é
    latin1[0xFC - 0x80] = 0x81;  // ü
    latin1[0xA4 - 0x80] = 0;     // ¤
    const KeyCase cases[] = {
        {"\xe9", {0x0082}},
        {"Caf\xe9\r", {0x2E43, 0x1E61, 0x2166, 0x0082, 0x1C0D}},
        {"\xfc\xe9", {0x0081, 0x0082}},
        {"\xa4", {}},
        {"\xe8", {0x2300}},
        {"\xea"
         "a",
         {0x2400, 0x1E61}},
        {"\x1b[A\xe9", {0x4800, 0x0082}},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(printable(c.bytes));
        KeyDecoder decoder;
        decoder.set_eight_bit(latin1);
        std::vector<uint16_t> out;
        for (char ch : c.bytes) decoder.feed(static_cast<uint8_t>(ch), out);
        // Nothing waits for more: no timeout is needed for these keys.
        EXPECT_FALSE(decoder.pending());
        EXPECT_EQ(out, c.codes);
    }
}

TEST(KeyDecode, EveryLetterHasItsScanCodeInAllForms) {
    const uint8_t scan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                              0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    for (int i = 0; i < 26; ++i) {
        SCOPED_TRACE(static_cast<char>('a' + i));
        uint16_t high = static_cast<uint16_t>(scan[i] << 8);
        EXPECT_EQ(key_for_byte(static_cast<uint8_t>('a' + i)), high | ('a' + i));
        EXPECT_EQ(key_for_byte(static_cast<uint8_t>('A' + i)), high | ('A' + i));
        EXPECT_EQ(alt_key_for(static_cast<uint8_t>('a' + i)), high);
        if ('a' + i != 'h' && 'a' + i != 'i' && 'a' + i != 'm') {
            EXPECT_EQ(key_for_byte(static_cast<uint8_t>(i + 1)), high | (i + 1));  // Ctrl+letter
        }
    }
}

}  // namespace
