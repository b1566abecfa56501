// Terminal output and keys: the bytes each terminal mode receives for
// attributes, cursor moves, clears and repeats, the plain-caller errors,
// the screen-clearing decision, kernel pacing, the key ring buffer, and
// the start-up question whether the caller's terminal shows UTF-8.
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "terminal/utf8_probe.h"
#include "terminal_fixture.h"

using namespace urna_test;
using portico::serial::CaptureConnection;

namespace {

// Each test gets a fresh fixture, since the door's settings are globals that the tests change
// freely. It begins with an ANSI caller at 38400 baud, no attribute known (od_cur_attrib -1) and
// nothing in caller_.sent, which collects the bytes a real caller would have received.
class TerminalTest : public DoorFixture {};

const std::string ESC = "\x1B";

// from is the attribute the caller's terminal is taken to have, -1 for unknown. Both values are PC
// attribute bytes: the low three bits are the foreground, 0x08 brightness, 0x70 the background and
// 0x80 flashing.
struct SgrCase {
    int from;
    int to;
    std::string expected;
};

// Brightness and flashing can be added with a single code, but they are taken away by the reset 0,
// which loses the colours too, so the full form must follow. That is why 0x02 to 0x0A costs just
// [1m, while the way back needs [0;32;40m. PC and ANSI number the colours differently: blue is 1
// in 0x17 but 4 in 44.
TEST_F(TerminalTest, AnsiAttributeSendsOnlyWhatChanged) {
    const std::vector<SgrCase> cases = {
        {-1, 0x0F, ESC + "[0;1;37;40m"},
        {0x02, 0x0A, ESC + "[1m"},
        {0x0A, 0x02, ESC + "[0;32;40m"},
        {0x0A, 0x0F, ESC + "[37m"},
        {0x07, 0x8C, ESC + "[5;1;31m"},
        {0x8C, 0x0C, ESC + "[0;1;31;40m"},  // flashing off needs the full form
        {0x07, 0x17, ESC + "[44m"},         // background only
        {0x1F, 0x1F, ""},                   // unchanged: nothing
        {-1, 0x00, ESC + "[0;30;40m"},
    };
    for (const SgrCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.from << " -> " << c.to);
        // Written straight into the field, so the starting attribute is in force without any bytes
        // being sent for it.
        od_control.od_cur_attrib = (int16_t)c.from;
        caller_.sent.clear();
        od_set_attrib(c.to);
        EXPECT_EQ(caller_.sent, c.expected);
        EXPECT_EQ(od_control.od_cur_attrib, c.to);
    }
}

// The attribute asked for equals the one in force, which would normally send nothing. With
// od_full_colour set it goes out whole, in ANSI and in AVATAR alike.
TEST_F(TerminalTest, FullColourForcesFullSequenceEvenWhenUnchanged) {
    od_control.od_full_colour = 1;
    od_control.od_cur_attrib = 0x0A;
    od_set_attrib(0x0A);
    EXPECT_EQ(caller_.sent, ESC + "[0;1;32;40m");

    set_mode(Mode::Avatar);
    caller_.sent.clear();
    od_set_attrib(0x0A);
    EXPECT_EQ(caller_.sent, std::string("\x16\x01\x0A", 3));
}

TEST_F(TerminalTest, AnsiAttribIsWhatSetAttribSendsInFull) {
    // Without this, each od_set_attrib would send just the difference from the colour before it,
    // and the comparison with the full sequence would fail.
    od_control.od_full_colour = 1;
    for (int colour = 0; colour < 256; ++colour) {
        SCOPED_TRACE(testing::Message() << std::hex << colour);
        caller_.sent.clear();
        od_set_attrib(colour);
        char sequence[OD_ANSI_ATTRIB_MAX];
        int length = od_ansi_attrib(colour, sequence, sizeof sequence);
        EXPECT_EQ(sequence, caller_.sent);
        EXPECT_EQ(length, (int)caller_.sent.size());
        if (colour == 0xFF) continue;  // sign-extended it is -1, no colour for both
        // Just the low eight bits count: 0x8C less 256 is -116, the value a signed char holding
        // 0x8C turns into, and it must give the same sequence.
        EXPECT_EQ(od_ansi_attrib(colour - 256, sequence, sizeof sequence), length);  // sign-extended byte
        EXPECT_EQ(sequence, caller_.sent);
    }
}

// Works like snprintf: the return value is the length of the whole sequence, however little of it
// fits. With 0x1F that is 12, of which a 6-byte buffer keeps five characters and the terminator.
// For -1, no colour, the length is 0 and the buffer becomes an empty string.
TEST_F(TerminalTest, AnsiAttribCutsShortAndGivesTheWholeLength) {
    char sequence[OD_ANSI_ATTRIB_MAX];
    EXPECT_EQ(od_ansi_attrib(0x8F, sequence, sizeof sequence), 14);
    EXPECT_EQ(std::string(sequence), ESC + "[0;5;1;37;40m");  // the longest there is
    char small[6];
    EXPECT_EQ(od_ansi_attrib(0x1F, small, sizeof small), 12);
    EXPECT_EQ(std::string(small), ESC + "[0;1");
    EXPECT_EQ(od_ansi_attrib(0x1F, nullptr, 0), 12);
    strcpy(sequence, "untouched");
    EXPECT_EQ(od_ansi_attrib(-1, sequence, sizeof sequence), 0);
    EXPECT_EQ(std::string(sequence), "");
    EXPECT_EQ(caller_.sent, "");  // nothing goes to the caller
    EXPECT_EQ(od_control.od_cur_attrib, -1);
}

// Asking only for the length (no buffer, size 0) is no fault; a size that
// promises room where there is none, or below 0, is the door's mistake and
// sets od_error 3 as other bad arguments do. Nothing is written either way.
TEST_F(TerminalTest, AnsiAttribSetsTheParameterErrorForABufferThatIsNotThere) {
    char sequence[OD_ANSI_ATTRIB_MAX];
    const struct {
        char *buffer;
        int size, od_error;
    } cases[] = {
        {nullptr, 0, ERR_NONE},        {sequence, 0, ERR_NONE},      {nullptr, 10, ERR_PARAMETER},
        {sequence, -5, ERR_PARAMETER}, {nullptr, -1, ERR_PARAMETER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.buffer ? "buffer" : "null") << " size " << c.size);
        // Filled again for each case, so that even a lone terminator written into a buffer of size
        // 0 would show.
        strcpy(sequence, "untouched");
        od_control.od_error = ERR_NONE;
        // The length is still returned when the arguments are refused, so the error can be seen in
        // od_error alone.
        EXPECT_EQ(od_ansi_attrib(0x1F, c.buffer, c.size), 12);
        EXPECT_EQ(od_control.od_error, c.od_error);
        EXPECT_STREQ(sequence, "untouched");
    }
}

// -1 stands for no colour, so the call returns before the mode matters. A plain caller does not
// even get ERR_NOGRAPHICS, which a real attribute raises there.
TEST_F(TerminalTest, MinusOneChangesNothingInEveryMode) {
    for (Mode mode : {Mode::Plain, Mode::Ansi, Mode::Avatar}) {
        set_mode(mode);
        od_control.od_cur_attrib = 0x1E;
        od_control.od_error = 0;
        caller_.sent.clear();
        od_set_attrib(-1);
        EXPECT_EQ(caller_.sent, "");
        EXPECT_EQ(od_control.od_cur_attrib, 0x1E);
        EXPECT_EQ(od_control.od_error, 0);
    }
}

TEST_F(TerminalTest, SignExtendedAttributeByteIsTakenAsTheByte) {
    set_mode(Mode::Avatar);
    // The argument arrives as -116. It must be recorded as 0x8C, or the next call with 0x8C would
    // look like a change and be sent again.
    od_set_attrib((signed char)0x8C);
    EXPECT_EQ(caller_.sent, std::string("\x16\x01\x8C", 3));
    EXPECT_EQ(od_control.od_cur_attrib, 0x8C);
    caller_.sent.clear();
    od_set_attrib(0x8C);  // the same attribute again: nothing
    EXPECT_EQ(caller_.sent, "");
}

// operation is a plain function pointer, so the lambdas in the table cannot capture anything and
// carry their arguments as constants.
struct BytesCase {
    const char *name;
    Mode mode;
    void (*operation)();
    std::string expected;
};

// AVATAR repeats a character with three bytes: 19, the character and the count, so 79 dashes end
// in 4F. Its cursor command takes the row before the column, as ANSI does. Strings with an
// explicit length may hold a zero byte, as "a\0b" does; without the length they would end there.
TEST_F(TerminalTest, ModeSequencesAreExactBytes) {
    const std::vector<BytesCase> cases = {
        {"avatar attribute", Mode::Avatar, [] { od_set_attrib(0x1F); }, std::string("\x16\x01\x1F", 3)},
        {"avatar repeat", Mode::Avatar, [] { od_repeat('-', 79); }, std::string("\x19\x2D\x4F", 3)},
        {"ansi repeat", Mode::Ansi, [] { od_repeat('-', 79); }, std::string(79, '-')},
        {"plain repeat", Mode::Plain, [] { od_repeat('=', 3); }, "==="},
        {"repeat none", Mode::Avatar, [] { od_repeat('-', 0); }, ""},
        {"avatar cursor", Mode::Avatar, [] { od_set_cursor(5, 10); }, std::string("\x16\x08\x05\x0A", 4)},
        {"ansi cursor", Mode::Ansi, [] { od_set_cursor(12, 40); }, ESC + "[12;40H"},
        {"avatar clear line", Mode::Avatar, [] { od_clr_line(); }, std::string("\x16\x07", 2)},
        {"ansi clear line", Mode::Ansi, [] { od_clr_line(); }, ESC + "[K"},
        {"putch", Mode::Plain, [] { od_putch('Q'); }, "Q"},
        {"disp", Mode::Plain, [] { od_disp("a\0b", 3, 0); }, std::string("a\0b", 3)},
        {"disp_str", Mode::Ansi, [] { od_disp_str("Hello\n\r"); }, "Hello\n\r"},
    };
    for (const BytesCase &c : cases) {
        SCOPED_TRACE(c.name);
        set_mode(c.mode);
        // Forgetting the attribute before each case keeps an earlier one from making the attribute
        // case send nothing.
        od_control.od_cur_attrib = -1;
        caller_.sent.clear();
        c.operation();
        EXPECT_EQ(caller_.sent, c.expected);
    }
}

TEST_F(TerminalTest, PlainCallerGetsNoAttributeOrCursor) {
    set_mode(Mode::Plain);
    // Asked before the attribute is set, because the question itself changes the local attribute
    // for a moment and puts it back.
    bool real_screen = local_screen_is_real();
    portico::phys_setattrib(0x07);
    od_control.od_cur_attrib = 0x07;

    od_set_attrib(0x1F);
    EXPECT_EQ(od_control.od_error, ERR_NOGRAPHICS);
    // A refused attribute must not be recorded. Otherwise a later call for 0x1F would be skipped
    // as unchanged although the caller never had it.
    EXPECT_EQ(od_control.od_cur_attrib, 0x07);
    if (real_screen) {
        EXPECT_EQ(local_attribute(), 0x07);
    }

    // Cleared so that the second ERR_NOGRAPHICS can come from od_set_cursor alone.
    od_control.od_error = 0;
    od_set_cursor(3, 3);
    EXPECT_EQ(od_control.od_error, ERR_NOGRAPHICS);
    EXPECT_EQ(caller_.sent, "");
}

// Rows and columns count from 1. A 0 sets the error, but the position goes out as given and is
// neither dropped nor corrected.
TEST_F(TerminalTest, CursorBelowOneIsAnErrorButStillSent) {
    od_set_cursor(0, 5);
    EXPECT_EQ(od_control.od_error, ERR_PARAMETER);
    EXPECT_EQ(caller_.sent, ESC + "[0;5H");
}

TEST_F(TerminalTest, AttributeReachesTheLocalScreen) {
    if (!local_screen_is_real()) GTEST_SKIP() << "local screen not built in";
    for (Mode mode : {Mode::Ansi, Mode::Avatar}) {
        set_mode(mode);
        // Two different attributes are set in turn, so neither check can pass on a value left from
        // before.
        od_set_attrib(0x1E);
        EXPECT_EQ(local_attribute(), 0x1E);
        od_set_attrib(0x07);
        EXPECT_EQ(local_attribute(), 0x07);
    }
}

TEST_F(TerminalTest, LocalScreenGetsRepeatsAndStrings) {
    if (!local_screen_is_real()) GTEST_SKIP() << "local screen not built in";
    for (Mode mode : {Mode::Ansi, Mode::Avatar}) {
        set_mode(mode);
        od_clr_scr();
        od_repeat('-', 79);
        // Reading one column more than was written shows that the repeat stopped at 79. In AVATAR
        // mode the caller gets a three-byte command, but the local screen still needs every dash
        // drawn.
        EXPECT_EQ(local_text(1, 1, 80), std::string(79, '-') + " ");
        od_clr_scr();
        // The last argument 0 keeps the text off the local screen, so "shown" must start in column
        // 1 as if nothing came before it.
        od_disp("hidden", 6, 0);
        od_disp_str("shown");
        EXPECT_EQ(local_text(1, 1, 6), "shown ");
    }
}

TEST_F(TerminalTest, PlainClearLineStopsBeforeTheLastColumn) {
    set_mode(Mode::Plain);
    portico::phys_gotoxy(71, 2);
    portico::TextInfo info;
    portico::phys_gettextinfo(&info);
    // The column is read back and not assumed, so the test also holds with a placeholder screen.
    // From column 71, n is 9: nine blanks cover columns 71 to 79 and nine backspaces return to 71.
    // Column 80 is left alone, as writing there could move the cursor to the next line.
    int n = 80 - info.curx;
    od_clr_line();
    EXPECT_EQ(caller_.sent, std::string(n, ' ') + std::string(n, '\b'));
}

TEST_F(TerminalTest, ClearLineBlanksTheLocalRestOfLine) {
    if (!local_screen_is_real()) GTEST_SKIP() << "local screen not built in";
    for (Mode mode : {Mode::Plain, Mode::Ansi}) {
        set_mode(mode);
        od_clr_scr();
        // Fills the row completely, so that any column the clear leaves out still shows an x.
        od_disp_str(std::string(80, 'x').c_str());
        portico::phys_gotoxy(71, 1);
        od_clr_line();
        // A plain clear ends at column 79, so the row reads 70 x, 9 blanks and one x. ANSI erases
        // through column 80, leaving 70 x and 10 blanks. The cursor must be back at 71 either way.
        int last = mode == Mode::Plain ? 79 : 80;
        EXPECT_EQ(local_text(1, 1, 80),
                  std::string(70, 'x') + std::string(last - 70, ' ') + std::string(80 - last, 'x'));
        portico::TextInfo info;
        portico::phys_gettextinfo(&info);
        EXPECT_EQ(info.curx, 71);
        EXPECT_EQ(info.cury, 1);
    }
}

// One set of the four settings that decide whether od_clr_scr acts. In user_attribute the bit 0x02
// carries the caller's wish for clearing.
struct ClearCase {
    char always_clear;
    uint8_t user_attribute;
    char extended_info;
    int8_t info_type;
    bool clears;
};

// od_always_clear wins over everything. After that, bit 0x02 decides if the preference is known,
// which a custom drop file or od_extended_info signals; if it is not known, the screen is cleared.
// The value 0xFD has every bit but 0x02, so it shows that no other bit is taken for the wish.
TEST_F(TerminalTest, ClearScreenHonoursTheCallersPreference) {
    const std::vector<ClearCase> cases = {
        {0, 0x00, 0, OD_INFO_DORINFO, true},    // no preference known: clear
        {0, 0x00, 0, OD_INFO_CUSTOM, false},    // custom drop file, bit clear
        {1, 0x00, 0, OD_INFO_CUSTOM, true},     // always clear
        {0, 0x02, 0, OD_INFO_CUSTOM, true},     // caller wants clearing
        {0, 0x00, 1, OD_INFO_EXITINFO, false},  // preference known: no
        {0, 0x02, 1, OD_INFO_EXITINFO, true},  {0, 0xFD, 1, OD_INFO_EXITINFO, false},  // every other bit set
    };
    set_mode(Mode::Plain);
    for (const ClearCase &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.always_clear) << " " << int(c.user_attribute) << " "
                                        << int(c.extended_info) << " " << int(c.info_type));
        od_control.od_always_clear = c.always_clear;
        od_control.user_attribute = c.user_attribute;
        od_control.od_extended_info = c.extended_info;
        od_control.od_info_type = c.info_type;
        caller_.sent.clear();
        od_clr_scr();
        // In plain mode a clear is a single form feed. A refused clear must send nothing at all,
        // not even a colour.
        EXPECT_EQ(caller_.sent, c.clears ? "\x0C" : "");
    }
}

// The RIP reset goes out ahead of the clear, and the colour after it, in full although the
// attribute has not changed. With od_default_rip_win set, the window command is left out and the
// rest stays the same.
TEST_F(TerminalTest, ClearScreenSendsRipResetAndColourInFull) {
    const std::string clear = ESC + "[2J" + ESC + "[H";
    od_control.user_rip = 1;
    od_control.od_cur_attrib = 0x0A;
    od_clr_scr();
    EXPECT_EQ(caller_.sent, "!|*!|w0000270M12" + clear + ESC + "[0;1;32;40m");

    od_control.od_default_rip_win = 1;
    caller_.sent.clear();
    od_clr_scr();
    EXPECT_EQ(caller_.sent, "!|*" + clear + ESC + "[0;1;32;40m");

    od_control.user_rip = 0;
    od_control.od_cur_attrib = -1;
    caller_.sent.clear();
    od_clr_scr();
    EXPECT_EQ(caller_.sent, clear);  // nothing set yet: no colour after the clear
    EXPECT_EQ(od_control.od_cur_attrib, -1);
}

// The two flags are kept apart and not given as a Mode, because one case has both set, which
// set_mode cannot produce.
struct ClearBytesCase {
    const char *terminal;
    bool ansi, avatar;
    std::string sent;  // for a clear with the attribute 0x1E in force
};

TEST_F(TerminalTest, ClearScreenReallyClearsAnAnsiTerminal) {
    // A form feed is a line feed to xterm-like clients: ANSI callers get the
    // erase and the cursor home; AVATAR and plain terminals keep the form
    // feed. Every kind ends with the colour sent again in full.
    const std::vector<ClearBytesCase> cases = {
        {"plain", false, false, "\x0C"},
        {"avatar", false, true, std::string("\x0C\x16\x01\x1E", 4)},
        {"ansi", true, false, ESC + "[2J" + ESC + "[H" + ESC + "[0;1;33;44m"},
        {"ansi+avatar", true, true, ESC + "[2J" + ESC + "[H" + std::string("\x16\x01\x1E", 3)},
    };
    // With both flags set, the two parts are chosen separately: the clear takes the ANSI form and
    // the colour the AVATAR form.
    for (const ClearBytesCase &c : cases) {
        SCOPED_TRACE(c.terminal);
        od_control.user_ansi = c.ansi;
        od_control.user_avatar = c.avatar;
        od_control.od_cur_attrib = 0x1E;
        caller_.sent.clear();
        od_clr_scr();
        EXPECT_EQ(caller_.sent, c.sent);
        // A plain terminal cannot be given a colour, so the 0x1E forced into the field must be
        // forgotten after the clear.
        EXPECT_EQ(od_control.od_cur_attrib, c.ansi || c.avatar ? 0x1E : -1);  // plain: no colour
    }
}

TEST_F(TerminalTest, AttributeAfterClearStartsFromFullForm) {
    set_mode(Mode::Avatar);
    od_set_attrib(0x0E);
    caller_.sent.clear();
    od_clr_scr();
    EXPECT_EQ(caller_.sent, std::string("\x0C\x16\x01\x0E", 4));

    set_mode(Mode::Ansi);
    // Set by hand, so the terminal gets 0x02 from the clear itself. Because the clear sends it in
    // full, the step to 0x0A afterwards needs nothing but brightness.
    od_control.od_cur_attrib = 0x02;
    od_clr_scr();
    caller_.sent.clear();
    od_set_attrib(0x0A);
    EXPECT_EQ(caller_.sent, ESC + "[1m");  // incremental again from the re-sent colour
}

TEST_F(TerminalTest, LocalModeSendsNothingToTheCaller) {
    // Baud 0 means there is no caller. The mode is still ANSI, so every call here would have bytes
    // to send and it is the baud rate that stops them.
    od_control.baud = 0;
    od_disp_str("local only");
    od_putch('x');
    od_repeat('-', 10);
    od_set_attrib(0x1F);
    od_clr_scr();
    EXPECT_EQ(caller_.sent, "");
}

// last and now are unsigned 32-bit tick counts, and due says whether the kernel should run again
// at now.
struct PacingCase {
    uint32_t last;
    uint32_t now;
    bool due;
};

// A pass is due after four ticks, so 100 to 103 is too early and 104 is not. The cases near the
// top guard against adding 4 to last: 0xFFFFFFFE + 4 wraps to 2, and every large count would then
// seem late.
TEST_F(TerminalTest, SingleCharacterOutputPacesTheKernel) {
    const std::vector<PacingCase> cases = {
        {100, 100, false},
        {100, 103, false},
        {100, 104, true},
        {100, 5000, true},
        {100, 99, true},                  // the count went backwards: midnight
        {0xFFFFFFFE, 0xFFFFFFFF, false},  // no false alarm near the top of the count
        {0xFFFFFFF0, 0xFFFFFFF4, true},
    };
    for (const PacingCase &c : cases) {
        EXPECT_EQ(portico::kernel_pass_due(c.last, c.now), c.due) << c.last << " " << c.now;
    }
}

TEST_F(TerminalTest, RingBufferHoldsSizeMinusOneKeys) {
    // One key more than fits is offered. The second argument alternates between 0 and 1, so each
    // key's source can be checked along with its value.
    for (int i = 0; i < 256; ++i) portico::add_to_buffer((char)(i & 0xFF), (char)(i & 1));
    EXPECT_EQ(portico::keys_waiting(), 255);
    for (int i = 0; i < 255; ++i) {
        // Keys come back as 0 to 255. Key 200 must not turn negative on the way through char.
        ASSERT_EQ(portico::get_char(), i);
        EXPECT_EQ(od_control.od_last_input, i & 1);
    }
    // An empty buffer also gives 0, just as a stored 0 key does, so keys_waiting has to tell the
    // two apart.
    EXPECT_EQ(portico::get_char(), 0);  // the 256th key was dropped
    EXPECT_EQ(portico::keys_waiting(), 0);

    ASSERT_TRUE(portico::alloc_input_buffer(4));
    // A buffer of four holds three keys, so "d" and "e" are dropped. Taking "a" frees one slot,
    // which "x" fills past the end of the array while "y" is lost, leaving "bcx". Keys already
    // stored are never overwritten by later ones.
    feed_keys("abcde");
    EXPECT_EQ(portico::keys_waiting(), 3);
    // Wrap-around keeps order.
    EXPECT_EQ(portico::get_char(), 'a');
    feed_keys("xy");
    std::string order;
    while (portico::keys_waiting()) order += (char)portico::get_char();
    EXPECT_EQ(order, "bcx");
}

// An extended key is two entries, 0 and then the scan code, each with its own source: 1 for the
// sysop's keyboard, 0 for the caller. The byte E9 is negative as a signed char and must still be
// returned as 233.
TEST_F(TerminalTest, KeysComeOutAsUnsignedWithTheirSource) {
    portico::add_to_buffer(0, 1);
    portico::add_to_buffer((char)0x48, 1);
    portico::add_to_buffer((char)0xE9, 0);
    EXPECT_EQ(od_get_key(0), 0);
    EXPECT_EQ(od_control.od_last_input, 1);
    EXPECT_EQ(od_get_key(0), 0x48);
    EXPECT_EQ(od_control.od_last_input, 1);
    // An argument of 1 waits for a key, but one is already stored, so the test does not block.
    EXPECT_EQ(od_get_key(1), 0xE9);
    EXPECT_EQ(od_control.od_last_input, 0);
    od_control.od_last_input = 7;
    EXPECT_EQ(od_get_key(0), 0);  // nothing waiting: at once, source untouched
    EXPECT_EQ(od_control.od_last_input, 7);
}

// The answer is returned as the option string spells it, not as it was typed: "y" gives 'Y' from
// "YN", and "Q" gives 'q' from "abq". Keys that match no option are used up on the way, so none
// are left over.
TEST_F(TerminalTest, GetAnswerIgnoresCaseAndOtherKeys) {
    feed_keys("x?y");
    EXPECT_EQ(od_get_answer("YN"), 'Y');
    EXPECT_EQ(portico::keys_waiting(), 0);
    feed_keys("Q");
    EXPECT_EQ(od_get_answer("abq"), 'q');
    feed_keys("3");
    EXPECT_EQ(od_get_answer("123"), '3');
}

TEST_F(TerminalTest, GetAnswerPassesOverExtendedKeysFromBothSides) {
    // Insert (scan code 'R'), PgDn ('Q'), Up ('H') and Alt+A ('\x1E') at the
    // sysop's keyboard, then a real answer.
    for (uint16_t code : {0x5200, 0x5100, 0x4800, 0x1E00, 0x2F76}) portico::platform::push_local_key(code);
    // The options include the scan codes read as letters. If the second half of an extended key
    // were taken for a typed key, Insert would answer 'R' here.
    EXPECT_EQ(od_get_answer("RQH\x1Ev"), 'v');
    // The caller's Up (final 'A'), Down ('B'), Delete ('3', '~'), F1 ('P'),
    // keypad-less PgDn, then an answer.
    caller_.type("\x1b[A\x1bOB\x1b[3~\x1bOP\x1b[6~e");
    // The same trap for the caller's side: the options hold the final characters of the escape
    // sequences, so a sequence not taken as a whole would answer too early.
    EXPECT_EQ(od_get_answer("AB3~POe"), 'e');
    EXPECT_EQ(od_control.od_last_input, 0);
    EXPECT_EQ(portico::keys_waiting(), 0);
}

// A terminal's ESC[D is turned into the same pair that a local extended key gives, 0 and then the
// scan code, with the source still marked as the caller. The "x" right behind it must not be
// swallowed.
TEST_F(TerminalTest, CallersCursorKeyReachesGetKeyAsThePcGivesIt) {
    caller_.type("\x1b[Dx");
    EXPECT_EQ(od_get_key(0), 0);
    EXPECT_EQ(od_control.od_last_input, 0);
    EXPECT_EQ(od_get_key(0), 0x4B);  // Left's scan code
    EXPECT_EQ(od_get_key(0), 'x');
}

TEST_F(TerminalTest, CallersLoneEscapeIsEscapeAfterAShortWait) {
    caller_.type("\x1b");
    // Escape could be the start of a cursor key, so it is held back until the wait shows that
    // nothing follows.
    EXPECT_EQ(od_get_answer("q\x1b"), '\x1b');  // waits out the timeout, then Escape
    // Escape and a letter in one burst are both keys: nothing typed is lost.
    caller_.type("\x1bq");
    EXPECT_EQ(od_get_answer("q\x1b"), '\x1b');
    EXPECT_EQ(od_get_answer("q\x1b"), 'q');
}

// An extended key needs two free slots. If just its 0 were stored, the next ordinary key would be
// read as its scan code. With "abc" in four slots the first one is refused, and once "a" is taken
// the second one fits.
TEST_F(TerminalTest, ExtendedKeyIsStoredWholeOrNotAtAll) {
    ASSERT_TRUE(portico::alloc_input_buffer(5));  // room for four keys
    feed_keys("abc");
    portico::add_extended_to_buffer(0x48, 1);  // one slot left: dropped whole
    EXPECT_EQ(portico::keys_waiting(), 3);
    EXPECT_EQ(portico::get_char(), 'a');
    portico::add_extended_to_buffer(0x50, 1);
    EXPECT_EQ(portico::keys_waiting(), 4);
    std::string order;
    while (portico::keys_waiting()) order += (char)portico::get_char();
    // The length is given because the expected text contains the key's zero byte.
    EXPECT_EQ(order, std::string("bc\0\x50", 4));
}

// No key could match an empty option string, so waiting for one would never end. The call returns
// 0 and sets the parameter error instead.
TEST_F(TerminalTest, GetAnswerWithNoOptionsDoesNotWaitForever) {
    feed_keys("a");
    EXPECT_EQ(od_get_answer(""), 0);
    EXPECT_EQ(od_control.od_error, ERR_PARAMETER);
}

// Keys wait in two places: the ring buffer and the connection's unread bytes. Emptying just the
// first would let the typed-ahead text come in on the next read.
TEST_F(TerminalTest, ClearKeybufferDropsBothSides) {
    feed_keys("abc");
    caller_.type("typed ahead");
    od_clear_keybuffer();
    EXPECT_EQ(portico::keys_waiting(), 0);
    EXPECT_TRUE(caller_.incoming.empty());
    EXPECT_EQ(od_get_key(0), 0);
}

// The cursor report picked out of what a terminal sends; everything else
// is typed, in order, a report begun and never ended included.
TEST(CursorReportReader, FindsTheReportAndKeepsTheRest) {
    const struct {
        std::string bytes;
        bool done;
        int row, column;
        std::string typed;
    } cases[] = {
        {"\x1b[2;2R", true, 2, 2, ""},
        {"ab\x1b[2;3Rcd", true, 2, 3, "abcd"},
        {"\x1b[A\x1b[2;2R", true, 2, 2, "\x1b[A"},
        {"\x1b\x1b[2;2R", true, 2, 2, "\x1b"},
        {"\x1b[;R", true, 1, 1, ""},
        {"\x1b[1;5D", false, 0, 0, "\x1b[1;5D"},
        {"\x1b[2;", false, 0, 0, "\x1b[2;"},
        {"\x1b[2R\x1b[12;40R", true, 12, 40, "\x1b[2R"},
        {"\x1b[" + std::string(20, '1') + ";2R", false, 0, 0, "\x1b[" + std::string(20, '1') + ";2R"},
        {"", false, 0, 0, ""},
    };
    // Missing numbers count as 1, so ESC[;R is row 1, column 1. A single number makes no report,
    // nor does ESC[1;5D with its other final letter, and a number of 20 digits is given back as
    // typed. Of two Escapes in a row the first is a key and the second begins the report.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        portico::terminal::CursorReportReader reader;
        for (char byte : c.bytes) reader.feed(static_cast<uint8_t>(byte));
        // Ends the input, so that a sequence still open, such as ESC[2; with nothing after it,
        // goes to the typed bytes and is not lost.
        reader.finish();
        EXPECT_EQ(reader.done(), c.done);
        if (c.done) {
            EXPECT_EQ(reader.row(), c.row);
            EXPECT_EQ(reader.column(), c.column);
        }
        EXPECT_EQ(std::string(reader.typed().begin(), reader.typed().end()), c.typed);
    }
    // Both numbers must match: column 3 in the right row, or column 2 in the wrong one, does not
    // count as UTF-8.
    EXPECT_TRUE(portico::terminal::report_means_utf8(2, 2));
    EXPECT_FALSE(portico::terminal::report_means_utf8(2, 3));
    EXPECT_FALSE(portico::terminal::report_means_utf8(1, 2));
}

// Adds to the fixture what the probe leaves behind: the test clock and od_caller_utf8 are global,
// and the base set-up resets neither. They are put back before the base tear-down, so that later
// tests run on the real clock with UTF-8 off.
class Utf8ProbeTest : public DoorFixture {
  protected:
    void TearDown() override {
        portico::platform::stop_test_clock();
        od_control.od_caller_utf8 = OD_UTF8_OFF;
        DoorFixture::TearDown();
    }
    const std::string probe = portico::terminal::UTF8_PROBE;
    const std::string erase = portico::terminal::UTF8_PROBE_ERASE;
};

// The terminal's answer decides; keys typed around it reach the key
// buffer in order, in the character set found, and the answer does not.
TEST_F(Utf8ProbeTest, AnswerDecidesAndTypedKeysAreKept) {
    const struct {
        std::string incoming;
        char found;
        std::string keys;
    } cases[] = {
        {"\x1b[2;2R", OD_UTF8_ON, ""},          {"\x1b[2;3R", OD_UTF8_OFF, ""},
        {"x\x1b[2;2Ry", OD_UTF8_ON, "xy"},      {"\xc3\xa9\x1b[2;2R", OD_UTF8_ON, "\x82"},
        {"\x82\x1b[2;3R", OD_UTF8_OFF, "\x82"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.incoming);
        caller_.sent.clear();
        // The answer is queued before the question is asked, so the probe finds it at once and no
        // case has to wait for the timeout.
        caller_.type(c.incoming);
        od_control.od_caller_utf8 = OD_UTF8_AUTO;
        portico::terminal::probe_caller_utf8();
        // Whatever the answer, the probe is followed by its erase sequence, so no trace of it
        // stays on the caller's screen.
        EXPECT_EQ(caller_.sent, probe + erase);
        EXPECT_EQ(od_control.od_caller_utf8, c.found);
        EXPECT_EQ(portico::serial::caller_utf8_on(), c.found == OD_UTF8_ON);
        std::string keys;
        while (int key = od_get_key(0)) keys += static_cast<char>(key);
        // The typed keys are converted once the character set is known: C3 A9 from a UTF-8
        // terminal becomes the single PC key 82, while a byte 82 from a PC terminal stays as it
        // is.
        EXPECT_EQ(keys, c.keys);
    }
}

// Nothing is queued, so the probe must run to its timeout and then settle on the PC set. The time
// is taken from the test clock, and the erase is still sent although no answer came.
TEST_F(Utf8ProbeTest, NoAnswerWithinASecondIsThePcCharacterSet) {
    portico::platform::use_test_clock(1700000000);
    int64_t start = portico::platform::monotonic_ms();
    od_control.od_caller_utf8 = OD_UTF8_AUTO;
    portico::terminal::probe_caller_utf8();
    EXPECT_GE(portico::platform::monotonic_ms() - start, portico::terminal::UTF8_PROBE_TIMEOUT_MS);
    EXPECT_EQ(caller_.sent, probe + erase);
    EXPECT_EQ(od_control.od_caller_utf8, OD_UTF8_OFF);
    EXPECT_FALSE(portico::serial::caller_utf8_on());
}

// Three ways past the question: an AVATAR caller and a local session both turn AUTO into OFF, and
// a setting already ON is kept.
TEST_F(Utf8ProbeTest, OnlyAnAnsiCallerIsAskedAndOnlyWhenTheDoorIsToFindOut) {
    set_mode(Mode::Avatar);
    od_control.od_caller_utf8 = OD_UTF8_AUTO;
    portico::terminal::probe_caller_utf8();
    EXPECT_EQ(od_control.od_caller_utf8, OD_UTF8_OFF);
    set_mode(Mode::Ansi);
    od_control.od_caller_utf8 = OD_UTF8_ON;
    portico::terminal::probe_caller_utf8();
    EXPECT_EQ(od_control.od_caller_utf8, OD_UTF8_ON);
    od_control.baud = 0;  // local: nobody to ask
    od_control.od_caller_utf8 = OD_UTF8_AUTO;
    portico::terminal::probe_caller_utf8();
    EXPECT_EQ(od_control.od_caller_utf8, OD_UTF8_OFF);
    // Nothing clears sent between the three calls, so this one check shows that none of them
    // asked.
    EXPECT_EQ(caller_.sent, "");
}

}  // namespace
