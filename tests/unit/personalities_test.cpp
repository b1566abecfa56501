// The REMOTEACCESS, PCBOARD and WILDCAT personalities: every line each one
// draws, cell by cell with its attributes, for known caller data; their
// refreshes; the key bindings they set; their hot keys pressed through the
// kernel; what deselecting leaves behind; the date, flag and page fields
// and the caller's age from the birth date.
#include "kernel/personalities.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "kernel/run_state.h"
#include "kernel_test_support.h"

using namespace kt;
using portico::platform::push_local_key;

namespace {

// The scan code sits in the high byte and the low byte is zero, the form these tests give
// push_local_key for keys that produce no character.
constexpr uint16_t KEY_F4 = 0x3E00, KEY_F5 = 0x3F00, KEY_F8 = 0x4200, KEY_UP = 0x4800, KEY_DOWN = 0x5000;
constexpr uint16_t ALT_H = 0x2300, ALT_F1 = 0x6800, ALT_F2 = 0x6900;

// Calendar seconds of a UTC date and time (the tests run with TZ=UTC).
int32_t utc(int year, int month, int day, int hour = 12, int minute = 0) {
    // The zeroed struct leaves the seconds at 0. timegm reads the fields as UTC, counts months
    // from 0 and years from 1900, hence the two subtractions. The int32_t result holds times up to
    // January 2038; the latest date used below is July 2035.
    tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    return static_cast<int32_t>(timegm(&parts));
}

// Attributes as text, two hex digits a cell, so that a mismatch reads well.
std::string hex_attrs(const std::vector<uint8_t> &attrs) {
    std::string text;
    // Two digits and the terminating zero. Since a cell takes two characters, a test that cuts a
    // column range out of this text must double both offset and length: columns 60 to 69 are
    // substr(118, 20).
    char cell[3];
    for (uint8_t a : attrs) {
        snprintf(cell, sizeof cell, "%02X", a);
        text += cell;
    }
    return text;
}

// What rows 24 and 25 should hold: a template in 0x70, then fields on it.
struct Expected {
    // Index 0 is row 24 and index 1 is row 25. Column c is at position c - 1, so both the strings
    // and the attribute vectors must stay exactly 80 long.
    std::string text[2];
    std::vector<uint8_t> attrs[2];

    // Blank rows with labels (column, text) on row 24 and on row 25; the
    // cell (80, 25) is a blank in 0x70 like the rest.
    Expected(std::initializer_list<std::pair<int, const char *>> row24 = {},
             std::initializer_list<std::pair<int, const char *>> row25 = {}) {
        // The blank rows must exist before the labels go in, because put() overwrites cells that
        // are already there.
        for (int r = 0; r < 2; ++r) {
            text[r] = std::string(80, ' ');
            attrs[r] = std::vector<uint8_t>(80, 0x70);
        }
        for (auto &[col, label] : row24) put(col, 24, label);
        for (auto &[col, label] : row25) put(col, 25, label);
    }

    // Writes text at (col, row) in an attribute.
    Expected &put(int col, int row, const std::string &s, uint8_t attr = 0x70) {
        // The row must be 24 or 25 and the text must end by column 80, or the attribute loop would
        // write past the vector. Replacing as many characters as are written keeps the row at 80.
        // Later calls win over earlier ones: put(76, 24, "3") over the label "Group 1" at column
        // 70 replaces its final 1. Returning *this lets calls be chained.
        int r = row - 24;
        text[r].replace(col - 1, s.size(), s);
        for (size_t i = 0; i < s.size(); ++i) attrs[r][col - 1 + i] = attr;
        return *this;
    }
};

// Common ground for the personality tests: a record without optional caller data, plus helpers
// that draw, refresh, press keys and compare rows. It selects no personality itself. The derived
// fixtures do so after this SetUp, so that the first draw already sees the cleared record.
class PersonalityTest : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        ODControl &c = od_control;
        c.od_info_type = OD_INFO_NONE;
        c.od_extended_info = 0;
        c.od_okaytopage = 2;
        // Equal start and end times make the RemoteAccess page indicator read "(PAGE ON) " under
        // setting 2, whatever the clock says, so the rows do not depend on the hour.
        c.od_pagestartmin = c.od_pageendmin = 1440;
        c.user_rip = 0;
        c.user_numcalls = c.user_uploads = c.user_downloads = c.user_upk = c.user_downk = 0;
        c.user_lastread = 0;
        c.user_messages = 0;
        c.user_group = 0;
        c.user_net_credit = 0;
        c.system_calls = 0;
        c.event_status = 0;
        c.event_errorlevel = 0;
        memset(c.user_flags, 0, sizeof c.user_flags);
        // An empty string is enough to make these fields absent. The name and location are not in
        // the list; the tests rely on the values DoorTest gives them, "Jane Caller" and
        // "Springfield".
        for (char *text :
             {c.user_homephone, c.user_dataphone, c.user_lastdate, c.user_firstcall, c.user_birthday,
              c.user_handle, c.user_comment, c.user_reasonforchat, c.system_last_caller, c.event_starttime})
            text[0] = '\0';
        c.od_chat_active = 0;
        c.od_inactivity = 0;  // the fake clock jumps about; nobody times out
        // This flag lives outside od_control and records that "(Keyboard)" has been shown. Left
        // set by an earlier test, it would let a refresh blank columns 49 to 58 where
        // KeyboardColumnsAreLeftAloneUntilTheIndicatorWasShown expects them untouched.
        portico::run.persona._ra_was_on = 0;
    }

    // Draws line n again in full from the record as it is now.
    static void draw(int n) {
        // The flag is raised for this one call and lowered again, so that the kernel passes a test
        // runs afterwards are ordinary ones.
        od_control.od_update_status_now = 1;
        od_set_statusline(static_cast<int8_t>(n));
        od_control.od_update_status_now = 0;
    }

    // Refreshes the line shown, as the kernel does about every 4 seconds.
    static void refresh() {
        // Forcing the update avoids moving fake_now by several seconds, which could change the
        // clock, age or paging fields under test.
        portico::run.kernel._force_update = 1;
        od_kernel();
    }

    // Presses a local key and runs one kernel pass at the current time.
    static void press(uint16_t key) {
        // The key takes the same road as a sysop's real key press, through the local key queue and
        // the kernel, so bindings, hot keys and the redraw that follows are tested together. One
        // pass is enough for the checks to come straight after.
        push_local_key(key);
        od_kernel();
    }

    // The sysop keys od_control holds, against what a personality should
    // have set, in this order: hangup, drop2bbs, dosshell, chat, sysopnext,
    // lockout, keyboardoff, moretime, lesstime.
    static void expect_sysop_keys(const std::array<uint16_t, 9> &expected) {
        // The table must keep the order given above, since expected values are matched by
        // position. The name is printed on a mismatch because two bare key codes would not tell
        // which binding differs. An expected 0 means that the personality leaves that function
        // without a key.
        const ODControl &c = od_control;
        const struct {
            const char *name;
            uint16_t actual;
        } keys[] = {
            {"hangup", c.key_hangup},           {"drop2bbs", c.key_drop2bbs},
            {"dosshell", c.key_dosshell},       {"chat", c.key_chat},
            {"sysopnext", c.key_sysopnext},     {"lockout", c.key_lockout},
            {"keyboardoff", c.key_keyboardoff}, {"moretime", c.key_moretime},
            {"lesstime", c.key_lesstime},
        };
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(keys[i].actual, expected[i]) << keys[i].name;
    }

    void expect_rows(const Expected &e, const std::string &what = "") {
        // Text and attributes are compared separately, so a blank cell left in the wrong colour
        // fails too. Both rows are compared whole, which also catches leftovers from a line drawn
        // before.
        EXPECT_EQ(row_text(24), e.text[0]) << what;
        EXPECT_EQ(row_text(25), e.text[1]) << what;
        EXPECT_EQ(hex_attrs(row_attrs(24)), hex_attrs(e.attrs[0])) << what;
        EXPECT_EQ(hex_attrs(row_attrs(25)), hex_attrs(e.attrs[1])) << what;
    }

    // The caller data of an extended RemoteAccess record (type 2).
    static void ra_caller() {
        // These values are chosen to strain the fields: the home number has 15 characters where 13
        // fit, the last call falls on a leap day, and 4000000000 would come out as -294967296 if
        // it were printed as a signed 32-bit number.
        ODControl &c = od_control;
        c.od_info_type = OD_INFO_RA_EXITINFO;
        c.od_extended_info = 1;
        strcpy(c.user_homephone, "555-0100-123456");  // longer than the field shows
        strcpy(c.user_dataphone, "555-0199");
        strcpy(c.user_lastdate, "02-29-96");
        strcpy(c.user_firstcall, "11-05-91");
        strcpy(c.user_birthday, "07-15-70");
        c.user_numcalls = 4000000000u;
    }
};

// ---------------------------------------------------------------- RemoteAccess

class RemoteAccessTest : public PersonalityTest {
  protected:
    // The record must be reset before the personality is selected. A failed assertion here keeps
    // the test body from running, so no test checks rows that another personality drew.
    void SetUp() override {
        PersonalityTest::SetUp();
        ASSERT_TRUE(od_set_personality("REMOTEACCESS"));
    }
};

// Checks that the indicators fit side by side when they are on together. The attribute 0x99 is
// 0x19 with the top bit set; it marks "(Keyboard)" and "(Wants Chat)", while the page indicator
// has 0x19 because od_okaytopage is 1 rather than 2.
TEST_F(RemoteAccessTest, LineZeroWithEveryIndicator) {
    ODControl &c = od_control;
    c.baud = 115200;
    c.od_node = 7;
    c.user_security = 100;
    c.user_timelimit = 42;
    c.user_ansi = c.user_avatar = c.sysop_next = c.user_wantchat = 1;
    c.od_user_keyboard_on = 0;
    c.od_okaytopage = 1;
    draw(0);
    Expected e({{70, "(Node"}}, {{1, "Security:"}, {18, "Time:"}, {70, "(F9)=Help"}});
    e.put(1, 24, "Jane Caller of Springfield at 115200 BPS")
        .put(49, 24, "(Keyboard)", 0x99)
        .put(60, 24, "(PAGE ON) ", 0x19)
        .put(76, 24, "7)");
    e.put(11, 25, "100").put(24, 25, "42 mins   ").put(42, 25, "(ANSI)").put(48, 25, "(AVT)");
    // The order matters: "(SN) " covers columns 53 to 57, and "(Wants Chat)" starts at 57 over its
    // trailing blank. Put the other way round, the blank would wipe out the opening bracket.
    e.put(53, 25, "(SN) ").put(57, 25, "(Wants Chat)", 0x99);
    expect_rows(e);
    EXPECT_EQ(portico::run.persona._ra_was_on, 1);
}

// The node field has room for three digits and the bracket, so 999 is the last number shown and
// 1000 already becomes a question mark. 65535 is the largest value the 16-bit field holds.
TEST_F(RemoteAccessTest, LineZeroPlainCallerAndTheNodeField) {
    struct {
        uint16_t node;
        const char *shown;
    } cases[] = {{1, "1)"}, {999, "999)"}, {1000, "?)"}, {65535, "?)"}};
    for (auto &n : cases) {
        od_control.od_node = n.node;
        od_control.od_okaytopage = 0;
        // Going from "999)" to "?)" passes only if a full draw blanks columns 78 and 79, which the
        // shorter text does not cover.
        draw(0);
        Expected e({{70, "(Node"}}, {{1, "Security:"}, {18, "Time:"}, {70, "(F9)=Help"}});
        e.put(1, 24, "Jane Caller of Springfield at 0 BPS")
            .put(60, 24, "(PAGE OFF)", 0x19)
            .put(76, 24, n.shown);
        e.put(11, 25, "10").put(24, 25, "60 mins   ");
        expect_rows(e, n.shown);
    }
    EXPECT_EQ(portico::run.persona._ra_was_on, 0) << "only the keyboard indicator sets it";
}

// Without a location the word "of" must disappear along with it, and the speed follows the name
// directly.
TEST_F(RemoteAccessTest, LineZeroWithoutALocation) {
    od_control.baud = 38400;
    od_control.od_okaytopage = 0;
    od_control.user_location[0] = '\0';
    draw(0);
    Expected e({{70, "(Node"}}, {{1, "Security:"}, {18, "Time:"}, {70, "(F9)=Help"}});
    e.put(1, 24, "Jane Caller at 38400 BPS").put(60, 24, "(PAGE OFF)", 0x19).put(76, 24, "1)");
    e.put(11, 25, "10").put(24, 25, "60 mins   ");
    expect_rows(e);
}

// Under setting 2 the start minute counts as inside and the end minute as outside. A start later
// than the end runs over midnight: with 1320 to 360, 23:00 and 5:59 are on, while 6:00 and 21:59
// are off. Settings 0 and 1 ignore the hours and use attribute 0x19; values outside 0 to 2 leave
// the field blank.
TEST_F(RemoteAccessTest, PageIndicatorFollowsThePagingHours) {
    struct {
        int okay, start, end, hour, minute;
        const char *shown;
        uint8_t attr;
    } cases[] = {
        {0, 0, 0, 12, 0, "(PAGE OFF)", 0x19},       {1, 0, 0, 12, 0, "(PAGE ON) ", 0x19},
        {2, 1440, 1440, 3, 0, "(PAGE ON) ", 0x70},  {2, 600, 600, 3, 0, "(PAGE ON) ", 0x70},
        {2, 1320, 360, 23, 0, "(PAGE ON) ", 0x70},  {2, 1320, 360, 5, 59, "(PAGE ON) ", 0x70},
        {2, 1320, 360, 6, 0, "(PAGE OFF)", 0x70},   {2, 1320, 360, 21, 59, "(PAGE OFF)", 0x70},
        {2, 480, 1200, 7, 59, "(PAGE OFF)", 0x70},  {2, 480, 1200, 8, 0, "(PAGE ON) ", 0x70},
        {2, 480, 1200, 19, 59, "(PAGE ON) ", 0x70}, {2, 480, 1200, 20, 0, "(PAGE OFF)", 0x70},
        {3, 0, 0, 12, 0, "          ", 0x70},       {-1, 0, 0, 12, 0, "          ", 0x70},
    };
    for (auto &p : cases) {
        od_control.od_okaytopage = static_cast<int8_t>(p.okay);
        od_control.od_pagestartmin = static_cast<int16_t>(p.start);
        od_control.od_pageendmin = static_cast<int16_t>(p.end);
        fake_now = utc(2026, 12, 7, p.hour, p.minute);
        draw(0);
        std::string what = std::to_string(p.okay) + " " + std::to_string(p.start) + "-" +
                           std::to_string(p.end) + " at " + std::to_string(p.hour) + ":" +
                           std::to_string(p.minute);
        // Column 60 is position 59 in the row text. In the attribute text it is 118, and ten cells
        // take 20 digits.
        EXPECT_EQ(row_text(24).substr(59, 10), p.shown) << what;
        EXPECT_EQ(hex_attrs(row_attrs(24)).substr(118, 20), hex_attrs(std::vector<uint8_t>(10, p.attr)))
            << what;
        // The refresh shows the same.
        refresh();
        EXPECT_EQ(row_text(24).substr(59, 10), p.shown) << what << " (refresh)";
    }
}

TEST_F(RemoteAccessTest, LineOneWithExtendedRecord) {
    ra_caller();
    // The clock is set to the caller's 25th birthday, so the age field must already show 25 and
    // not 24.
    fake_now = utc(1995, 7, 15);
    draw(1);
    Expected e({{1, "Voice#:"}, {23, "Last Call"}, {35, ":"}, {59, "First Call:"}},
               {{1, "Data #:"}, {23, "Times Called:"}, {48, "Age:"}, {60, "Birthdate:"}});
    e.put(8, 24, "555-0100-1234").put(37, 24, "29-Feb-96").put(71, 24, "05-Nov-91");
    // The data number is right-aligned in its 13 columns, five blanks and eight characters, while
    // the longer home number above is cut at 13.
    e.put(8, 25, "     555-0199").put(37, 25, "4000000000").put(53, 25, "25").put(71, 25, "15-Jul-70");
    expect_rows(e);
}

// The record still holds the telephone numbers, dates and call count here. The blanks must
// therefore come from the drop file type and the extended flag, not from empty fields.
TEST_F(RemoteAccessTest, LinesShowOnlyWhatTheDropFileCarries) {
    ra_caller();
    od_control.od_extended_info = 0;
    od_control.od_info_type = OD_INFO_DORINFO;
    draw(1);
    expect_rows(Expected({{1, "Voice#:"}, {23, "Last Call"}, {35, ":"}, {59, "First Call:"}},
                         {{1, "Data #:"}, {23, "Times Called:"}, {48, "Age:"}, {60, "Birthdate:"}}),
                "line 1");
    for (int line : {2, 4, 5, 6}) {
        draw(line);
        expect_rows(Expected(), "line " + std::to_string(line));
    }
    draw(3);
    Expected e({{68, "(Time"}, {79, ")"}});
    e.put(74, 24, "14:03");
    expect_rows(e, "line 3");

    // CHAIN.TXT carries the last call date but no telephone numbers.
    od_control.od_info_type = OD_INFO_CHAINTXT;
    draw(1);
    // Telephone numbers start in column 8, the last call in column 37 and the number of calls
    // below it, also in column 37. The last is blank although user_numcalls is 4000000000.
    EXPECT_EQ(row_text(24).substr(7, 13), std::string(13, ' '));
    EXPECT_EQ(row_text(24).substr(36, 9), "29-Feb-96");
    EXPECT_EQ(row_text(25).substr(36, 10), std::string(10, ' '));
}

TEST_F(RemoteAccessTest, LineTwoFilesAndFlags) {
    ODControl &c = od_control;
    c.od_info_type = OD_INFO_RA_EXITINFO;
    c.od_extended_info = 1;
    c.user_upk = 1234;
    c.user_uploads = 5;
    c.user_downk = 4000000000u;
    c.user_downloads = 77;
    // Bit 0 is the leftmost place. 0x5A has bits 1, 3, 4 and 6 set and so becomes "-X-XX-X-"; 0x01
    // and 0x80 check the two ends, which would swap if the bits were read from the top.
    const uint8_t flags[4] = {0x01, 0x80, 0xFF, 0x5A};
    memcpy(c.user_flags, flags, 4);
    draw(2);
    Expected e(
        {{1, "Uploads:"}, {25, "Downloads:"}, {50, "Tagged: 0k (0)"}},
        {{1, "Flags: (A):--------"}, {22, "(B):--------"}, {36, "(C):--------"}, {50, "(D):--------"}});
    e.put(10, 24, "1234k (5)").put(36, 24, "4000000000k (77)");
    e.put(12, 25, "X-------").put(26, 25, "-------X").put(40, 25, "XXXXXXXX").put(54, 25, "-X-XX-X-");
    expect_rows(e);

    // DOOR.SYS without an EXITINFO.BBS: counts only, no flags.
    c.od_extended_info = 0;
    c.od_info_type = OD_INFO_DOORSYS_GAP;
    draw(2);
    Expected plain({{1, "Uploads:"}, {25, "Downloads:"}, {50, "Tagged: 0k (0)"}});
    plain.put(10, 24, "5").put(36, 24, "77");
    expect_rows(plain);
}

// The event text depends on event_status. With 1 it shows the start time and errorlevel of the
// record; with 0 it reads "none, errorlevel 0", although event_errorlevel still holds 99.
TEST_F(RemoteAccessTest, LineThreeLastCallerClockAndEvent) {
    ODControl &c = od_control;
    c.od_info_type = OD_INFO_EXITINFO;
    c.od_extended_info = 1;
    strcpy(c.system_last_caller, "Ann Lee");
    c.system_calls = 31337;
    strcpy(c.event_starttime, "23:30");
    c.event_errorlevel = 99;
    c.event_status = 1;
    fake_now = utc(2026, 12, 7, 9, 5);
    draw(3);
    Expected e({{68, "(Time"}, {79, ")"}},
               {{1, "(Printer OFF)"}, {20, "(Local Screen ON )"}, {46, "Next Event"}});
    e.put(1, 24, "Last Caller: Ann Lee    Total System Calls: 31337").put(74, 24, "09:05");
    e.put(57, 25, "(23:30, errorlevel 99)");
    expect_rows(e);

    c.event_status = 0;
    draw(3);
    // The 24 characters reach to column 80, so this also checks that nothing remains of the longer
    // event text drawn before.
    EXPECT_EQ(row_text(25).substr(56), "none, errorlevel 0      ");

    // The refresh of line 3 moves the clock and nothing else.
    fake_now = utc(2026, 12, 7, 23, 59);
    refresh();
    EXPECT_EQ(row_text(24).substr(67), "(Time 23:59) ");
    EXPECT_EQ(row_text(25).substr(56), "none, errorlevel 0      ");
}

TEST_F(RemoteAccessTest, LineFourMessagesCreditAndHandle) {
    ODControl &c = od_control;
    c.od_info_type = OD_INFO_RA2_EXITINFO;
    c.od_extended_info = 1;
    c.user_messages = 12;
    // The largest 32-bit value, which signed printing would show as -1.
    c.user_lastread = 4294967295u;
    c.user_group = 3;
    c.user_net_credit = 0x00030005;  // only the low 16 bits are shown
    strcpy(c.user_handle, "Zed");
    draw(4);
    // The 1 in "Group 1" belongs to the label and lies in column 76, where the group number is
    // written over it. A drop file without a group therefore leaves "Group 1" standing, as the
    // second half of the test expects.
    Expected e({{1, "Msgs posted"}, {16, ":"}, {28, "Highread :"}, {70, "Group 1"}},
               {{1, "Credit"}, {16, ":"}, {28, "Handle"}, {37, ":"}});
    e.put(18, 24, "12").put(39, 24, "4294967295").put(76, 24, "3");
    e.put(18, 25, "5.00").put(39, 25, "Zed");
    expect_rows(e);

    // DOOR.SYS with all 52 lines: no group and no credit, the handle shown.
    c.od_extended_info = 0;
    // The group and credit set above are still in the record, so the empty credit field follows
    // from the drop file type.
    c.od_info_type = OD_INFO_DOORSYS_WILDCAT;
    draw(4);
    EXPECT_EQ(row_text(24).substr(69, 7), "Group 1");
    EXPECT_EQ(row_text(25).substr(15, 8), ":       ");
    EXPECT_EQ(row_text(25).substr(38, 3), "Zed");
}

// The cut of the reason depends on the name's length so that row 25 ends in the same place: 9
// characters of fixed text, 11 of name and 58 of reason make 78. A longer name shortens the reason
// by as much.
TEST_F(RemoteAccessTest, LineFiveCommentAndTheChatReason) {
    ODControl &c = od_control;
    c.od_info_type = OD_INFO_DOORSYS_WILDCAT;
    strcpy(c.user_comment, "Pays in cash");
    c.user_wantchat = 1;
    std::string reason(77, 'r');
    strcpy(c.user_reasonforchat, reason.c_str());
    draw(5);
    Expected e;
    e.put(1, 24, "Pays in cash");
    // 69 less the 11 characters of the name: 58 characters of the reason.
    e.put(1, 25, "Chat (Jane Caller): " + std::string(58, 'r'));
    expect_rows(e);
    // The shortened reason is left in the status line's work string, without the "Chat (...)" text
    // in front of it.
    EXPECT_EQ(std::string(portico::_status_work_str), std::string(58, 'r'));

    c.user_wantchat = 0;
    c.od_info_type = OD_INFO_DORINFO;
    draw(5);
    expect_rows(Expected(), "no comment for DORINFO, no chat wanted");
}

TEST_F(RemoteAccessTest, HelpLineIsOneRunOverBothRows) {
    draw(7);
    Expected e;
    // Row 25 starts its text in column 36, and its 44 characters end in column 79, just short of
    // the last cell. Bytes 0x18 and 0x19 are the up and down arrows of code page 437, matching the
    // two keys that change the time.
    e.put(1, 24, "ALT: (C)hat (H)angup (J)Shell (L)ockOut (K)eyboard (N)extOn (D)rop To BBS");
    e.put(36, 25, "\x18-Inc Time \x19-Dec Time  (F1)-(F7)=Extra Stats");
    expect_rows(e);
    EXPECT_EQ(portico::screen::cell_at(80, 25).ch, ' ');
}

TEST_F(RemoteAccessTest, RefreshOfLineZeroRewritesTheChangingFields) {
    ODControl &c = od_control;
    c.user_ansi = c.user_avatar = c.sysop_next = c.user_wantchat = 1;
    c.od_okaytopage = 1;
    draw(0);
    // Switching everything off between the draw and the refresh shows that a refresh also removes
    // indicators. The time field must blank its tail as well, since "5 mins" is shorter than "60
    // mins".
    c.user_ansi = c.user_avatar = c.sysop_next = c.user_wantchat = 0;
    c.user_timelimit = 5;
    c.od_okaytopage = 0;
    refresh();
    EXPECT_EQ(row_text(25).substr(23, 10), "5 mins    ");
    EXPECT_EQ(row_text(25).substr(41, 27), std::string(27, ' '));
    // Offset 82 is column 42, and 54 digits are 27 cells. The attributes matter because "(Wants
    // Chat)" was drawn in 0x99, which would still show on blanks.
    EXPECT_EQ(hex_attrs(row_attrs(25)).substr(82, 54), hex_attrs(std::vector<uint8_t>(27, 0x70)));
    EXPECT_EQ(row_text(24).substr(59, 10), "(PAGE OFF)");

    c.user_ansi = c.user_avatar = c.sysop_next = c.user_wantchat = 1;
    refresh();
    EXPECT_EQ(row_text(25).substr(41, 27), "(ANSI)(AVT)(SN)(Wants Chat)");
    EXPECT_EQ(row_attrs(25)[56], 0x99);

    // The keyboard indicator: shown when off, blanked once it comes back.
    std::string before = row_text(24).substr(48, 10);
    EXPECT_EQ(before, std::string(10, ' '));
    c.od_user_keyboard_on = 0;
    refresh();
    EXPECT_EQ(row_text(24).substr(48, 10), "(Keyboard)");
    EXPECT_EQ(row_attrs(24)[48], 0x99);
    EXPECT_EQ(portico::run.persona._ra_was_on, 1);
    // The refresh blanks the columns and restores 0x70 because _ra_was_on was set when the
    // indicator appeared. The next test covers the case where it was not.
    c.od_user_keyboard_on = 1;
    refresh();
    EXPECT_EQ(row_text(24).substr(48, 10), std::string(10, ' '));
    EXPECT_EQ(row_attrs(24)[48], 0x70);
}

TEST_F(RemoteAccessTest, KeyboardColumnsAreLeftAloneUntilTheIndicatorWasShown) {
    // Before "(Keyboard)" was ever shown, a refresh does not touch its columns
    // (here the caller's long name runs over them).
    strcpy(od_control.user_name, "Bartholomew Fitzgerald-Worthington");
    // Name, location and speed make 58 characters here, so the last ten, "d at 0 BPS", lie exactly
    // in columns 49 to 58, where "(Keyboard)" would go.
    draw(0);
    std::string name_part = row_text(24).substr(48, 10);
    EXPECT_NE(name_part, std::string(10, ' '));
    refresh();
    EXPECT_EQ(row_text(24).substr(48, 10), name_part);
}

TEST_F(RemoteAccessTest, SelectSetsItsKeysAndThePageLine) {
    const ODControl &c = od_control;
    EXPECT_EQ(portico::run.status._ra_status, 1);
    EXPECT_EQ(c.od_page_statusline, 5);
    expect_sysop_keys({0x2300, 0x2000, 0x2400, 0x2E00, 0x3100, 0x2600, 0x2500, 0x4800, 0x5000});
    const uint16_t status[9] = {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00, 0x4000, 0x4100, 0x4300, 0x4400};
    for (int j = 0; j < 9; ++j) EXPECT_EQ(c.key_status[j], status[j]) << j;
    EXPECT_EQ(c.od_num_keys, 0) << "no hot keys";

    // F2 shows line 1, F9 the help line, F10 none.
    press(0x3C00);
    EXPECT_EQ(portico::run.status.status_line, 1);
    EXPECT_EQ(row_text(24).substr(0, 7), "Voice#:");
    press(0x4300);
    EXPECT_EQ(row_text(24).substr(0, 4), "ALT:");
    press(0x4400);
    EXPECT_EQ(portico::run.status.status_line, 8);
}

// ---------------------------------------------------------------- every line

// No line of any personality, drawn or refreshed, scrolls the screen; each
// leaves the cell (80, 25) a blank in 0x70.
TEST_F(PersonalityTest, NoLineScrollsAndEachSetsTheLastCell) {
    // The fields are filled to great lengths and extreme numbers to push each line towards column
    // 80. Text running past the last cell of row 25 would scroll the screen.
    ODControl &c = od_control;
    ra_caller();
    c.baud = 4294967295u;
    strcpy(c.user_name, std::string(35, 'N').c_str());
    strcpy(c.user_location, std::string(25, 'L').c_str());
    strcpy(c.user_comment, std::string(80, 'c').c_str());
    strcpy(c.system_last_caller, std::string(35, 'S').c_str());
    strcpy(c.user_handle, std::string(35, 'H').c_str());
    strcpy(c.event_starttime, "23:59");
    c.event_status = 1;
    c.event_errorlevel = 255;
    c.user_security = 65535;
    c.user_timelimit = -32768;
    c.user_uploads = c.user_downloads = c.user_upk = c.user_downk = 4294967295u;
    c.user_wantchat = 1;
    strcpy(c.user_reasonforchat, std::string(77, 'r').c_str());
    c.od_user_keyboard_on = 0;
    c.sysop_next = 1;
    // The time limit above is negative, and refresh() runs the kernel, which would otherwise end
    // the door for lack of time.
    c.od_disable = DIS_TIMEOUT;
    for (const char *name : {"REMOTEACCESS", "PCBOARD", "WILDCAT"}) {
        ASSERT_TRUE(od_set_personality(name));
        for (int line = 0; line <= 7; ++line) {
            // The marker in row 1 would move or vanish if a line scrolled the screen. The "Z" in
            // attribute 7 is planted in cell (80, 25) to prove that the line itself puts the blank
            // there. The window is opened to 25 rows for that write and set back to 23 before
            // drawing.
            portico::phys_window(1, 1, 80, 23);
            portico::phys_gotoxy(1, 1);
            portico::phys_cputs("top row marker");
            portico::phys_window(1, 1, 80, 25);
            portico::phys_puttext(80, 25, 80, 25, "Z\x07");
            portico::phys_window(1, 1, 80, 23);
            draw(line);
            refresh();
            std::string what = std::string(name) + " line " + std::to_string(line);
            EXPECT_EQ(row_text(1).substr(0, 14), "top row marker") << what;
            // Lines that draw nothing leave the planted "Z" in place, so the last cell is not
            // checked for them. The scrolling check above still applies.
            if (std::string(name) == "PCBOARD" && line > 1) continue;  // draws nothing
            if (std::string(name) == "WILDCAT" && line > 0) continue;
            EXPECT_EQ(portico::screen::cell_at(80, 25).ch, ' ') << what;
            EXPECT_EQ(portico::screen::cell_at(80, 25).attr, 0x70) << what;
        }
    }
}

// ---------------------------------------------------------------- PCBoard

class PcboardTest : public PersonalityTest {
  protected:
    void SetUp() override {
        PersonalityTest::SetUp();
        ASSERT_TRUE(od_set_personality("PCBOARD"));
    }
};

// Name and location are shown in capitals although the record has mixed case. Times On and Up:Dn
// appear here because the drop file type carries them; the local caller in the next test, with no
// drop file, gets neither.
TEST_F(PcboardTest, LineZeroRemoteCallerWithEveryField) {
    ODControl &c = od_control;
    c.baud = 115200;
    c.od_info_type = OD_INFO_DOORSYS_WILDCAT;
    strcpy(c.user_firstcall, "01-02-93");
    c.user_numcalls = 12;
    c.user_uploads = 3;
    c.user_downloads = 4000000000u;
    c.user_security = 20;
    c.user_timelimit = 42;
    c.user_rip = 1;
    draw(0);
    Expected e({{55, "ALT-H=Help"}});
    e.put(3, 24, "(115200) JANE CALLER - SPRINGFIELD");
    e.put(1, 25, "G (01-02-93)")
        .put(15, 25, "Sec(0)=20  Times On=12  Up:Dn=3:4000000000")
        .put(70, 25, "  42");
    expect_rows(e);
    EXPECT_EQ(c.key_status[0], 0);
    EXPECT_EQ(c.key_status[1], ALT_H);
}

TEST_F(PcboardTest, LineZeroLocalCallerCutToFortyTwoCharacters) {
    strcpy(od_control.user_name, "jane q. caller-smythe");
    strcpy(od_control.user_location, "springfield, oregon, usa");
    od_control.user_timelimit = 1440;
    draw(0);
    Expected e({{55, "ALT-H=Help"}});
    // The full text has 48 characters, and the cut at 42 drops "N, USA". After "(Local) " in
    // columns 3 to 10 it ends in column 52, clear of "ALT-H=Help" in column 55.
    std::string both = "JANE Q. CALLER-SMYTHE - SPRINGFIELD, OREGON, USA";
    e.put(3, 24, "(Local) " + both.substr(0, 42));
    e.put(1, 25, "A").put(15, 25, "Sec(0)=10  ").put(70, 25, "1440");
    expect_rows(e);
}

TEST_F(PcboardTest, AltHSwitchesBetweenTheTwoLines) {
    press(ALT_H);
    EXPECT_EQ(portico::run.status.status_line, 1);
    Expected e;
    e.put(3, 24, "Alt-> N=Next X=DOS F1/F2=Time").put(3, 25, "2=LkOut 5=SHELL 8=HngUp 10=Chat");
    expect_rows(e);
    EXPECT_EQ(od_control.key_status[0], ALT_H);
    EXPECT_EQ(od_control.key_status[1], 0);
    // Alt+H is the hang-up key of the REMOTEACCESS personality. Here hanging up is on 0x4200, so
    // the press must change the line without ending the door.
    EXPECT_TRUE(exits.empty()) << "Alt+H is not the hang-up key here";
    press(ALT_H);
    EXPECT_EQ(portico::run.status.status_line, 0);
    EXPECT_EQ(row_text(24).substr(2, 8), "(Local) ");
    EXPECT_EQ(od_control.key_status[1], ALT_H);
}

TEST_F(PcboardTest, SelectSetsItsKeysAndTwoHotKeys) {
    const ODControl &c = od_control;
    // The last two entries are 0 because PCBOARD changes the time through its own hot keys, Alt+F2
    // and Alt+F1, and not through the sysop keys for more and less time.
    expect_sysop_keys({0x4200, 0x2D00, 0x3F00, 0x4400, 0x3100, 0x3C00, 0x2500, 0, 0});
    // Line 0 drawn after the select cleared key_status[0].
    const uint16_t status[9] = {0, ALT_H, 0, 0, 0, 0, 0, 0, 0};
    for (int j = 0; j < 9; ++j) EXPECT_EQ(c.key_status[j], status[j]) << j;
    EXPECT_EQ(c.od_page_statusline, 0);
    ASSERT_EQ(c.od_num_keys, 2);
    EXPECT_EQ(static_cast<uint16_t>(c.od_hot_key[0]), ALT_F2);
    EXPECT_EQ(static_cast<uint16_t>(c.od_hot_key[1]), ALT_F1);
}

// Alt+F2 adds 5 minutes, or 1 when fewer than 5 are left, and does nothing if the sum would pass
// 1440: 1435 becomes 1440 but 1436 stays. Alt+F1 takes 5 while more than 5 are left, then 1 at a
// time, and stops at 1, so this key does not end the call. A value of 0 is left as it is.
TEST_F(PcboardTest, AltF2AndAltF1ChangeTheTimeWithinLimits) {
    struct {
        uint16_t key;
        int16_t before, after;
    } cases[] = {
        {ALT_F2, 1435, 1440}, {ALT_F2, 1436, 1436}, {ALT_F2, 5, 10}, {ALT_F2, 4, 5},
        {ALT_F2, 0, 1},       {ALT_F2, -3, -2},     {ALT_F1, 6, 1},  {ALT_F1, 5, 4},
        {ALT_F1, 2, 1},       {ALT_F1, 1, 1},       {ALT_F1, 0, 0},  {ALT_F1, 1440, 1435},
    };
    od_control.od_disable = DIS_TIMEOUT;  // no exit at no time left
    for (auto &k : cases) {
        od_control.user_timelimit = k.before;
        // Drawing the old value first means that the new one can reach the screen only through the
        // key press. An od_last_hot of 0 shows that the personality used up the key.
        draw(0);
        press(k.key);
        std::string what = (k.key == ALT_F2 ? "Alt+F2 at " : "Alt+F1 at ") + std::to_string(k.before);
        EXPECT_EQ(od_control.user_timelimit, k.after) << what;
        EXPECT_EQ(od_control.od_last_hot, 0) << what;
        char shown[8];
        snprintf(shown, sizeof shown, "%4d", k.after);
        EXPECT_EQ(row_text(25).substr(69, 4), shown) << what << ": shown at once";
    }
    EXPECT_EQ(portico::keys_waiting(), 0) << "the hot keys do not reach the input buffer";
}

TEST_F(PcboardTest, OtherHotKeysAreLeftToTheirOwners) {
    static int calls = 0;
    portico::_add_key(0x1F00);
    // _add_key appends, so the new key is the last entry and its function goes to the same index.
    // The lambda must capture nothing to convert to a plain function pointer, which is why the
    // counter is static.
    od_control.od_hot_function[od_control.od_num_keys - 1] = [] { ++calls; };
    press(0x1F00);
    // A key the personality does not own stays in od_last_hot for the application to read, unlike
    // Alt+F1 and Alt+F2, which are cleared.
    EXPECT_EQ(od_control.od_last_hot, 0x1F00);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(od_control.user_timelimit, 60);
}

TEST_F(PcboardTest, RefreshShowsTheTimeLeft) {
    od_control.user_timelimit = 7;
    refresh();
    EXPECT_EQ(row_text(25).substr(69, 4), "   7");
    press(ALT_H);
    std::string line1_25 = row_text(25);
    od_control.user_timelimit = 9;
    refresh();
    EXPECT_EQ(row_text(25), line1_25) << "line 1 has nothing to refresh";
}

TEST_F(PcboardTest, SwitchingAwayRemovesItsHotKeys) {
    // This key is registered after PCBOARD's two and so sits at index 2. Removal must pick out the
    // personality's own keys and close the gap, which brings this one to index 0.
    portico::_add_key(0x1111);
    ASSERT_TRUE(od_set_personality("STANDARD"));
    ASSERT_EQ(od_control.od_num_keys, 1);
    EXPECT_EQ(od_control.od_hot_key[0], 0x1111);
}

// ---------------------------------------------------------------- WILDCAT

class WildcatTest : public PersonalityTest {
  protected:
    void SetUp() override {
        PersonalityTest::SetUp();
        ASSERT_TRUE(od_set_personality("WILDCAT"));
    }
};

TEST_F(WildcatTest, LineZeroWithEveryField) {
    ODControl &c = od_control;
    ra_caller();
    strcpy(c.user_homephone, "555-0100");
    c.baud = 115200;
    c.user_security = 250;
    c.user_timelimit = 42;
    c.od_okaytopage = 1;
    c.sysop_next = 1;
    // One day before the 25th birthday, so the age is 24. The first call, 11-05-91, is shortened
    // to month and year, 11/91.
    fake_now = utc(1995, 7, 14);
    draw(0);
    Expected e({{37, "Baud:"}}, {{1, "Phone:"}, {38, "Sec:"}, {64, "Time Left:"}});
    // The name with its brackets, comma and blank is 15 characters, right-aligned in a field of
    // 34. The 19 blanks in front belong to the field and carry 0x71 as well.
    e.put(1, 24, std::string(34 - 15, ' ') + "(Jane Caller), ", 0x71).put(43, 24, "115200", 0x71);
    e.put(56, 24, "Page Bell Kybd Local-Next");
    e.put(8, 25, "555-0100", 0x71).put(28, 25, "Age: ").put(33, 25, "24", 0x71).put(43, 25, "250", 0x71);
    e.put(49, 25, "Since: ").put(56, 25, "11/91", 0x71).put(74, 25, "  42", 0x71);
    expect_rows(e);
}

// The bracket and 33 letters fill the 34 columns, so the name loses its last letter and the
// closing "), ". The labels "Age: " and "Since: " must be missing along with their values, and
// setting 2 does not count as "Page Bell".
TEST_F(WildcatTest, LineZeroWithoutPersonalDataAndALongName) {
    strcpy(od_control.user_name, "Bartholomew Fitzgerald-Worthington");
    od_control.od_okaytopage = 2;
    od_control.od_user_keyboard_on = 0;
    draw(0);
    Expected e({{37, "Baud:"}}, {{1, "Phone:"}, {38, "Sec:"}, {64, "Time Left:"}});
    e.put(1, 24, "(Bartholomew Fitzgerald-Worthingto", 0x71).put(43, 24, "0", 0x71);
    e.put(43, 25, "10", 0x71).put(74, 25, "  60", 0x71);
    expect_rows(e);
}

// Values from 0 to 1440 are right-aligned to column 77, while some others run further: -2 ends in
// column 78 and -32768 in 79. Column 80 stays blank in each case, since a character written there
// could scroll the screen.
TEST_F(WildcatTest, TimeLeftEndsInColumnSeventySeven) {
    struct {
        int16_t left;
        const char *shown;  // columns 74 to 80
    } cases[] = {
        {7, "   7   "},  {42, "  42   "},  {120, " 120   "},  {1440, "1440   "},   {0, "   0   "},
        {-2, "   -2  "}, {-45, "   -45 "}, {-100, "  -100 "}, {-32768, "-32768 "}, {32767, "32767  "},
    };
    for (auto &t : cases) {
        od_control.user_timelimit = t.left;
        draw(0);
        EXPECT_EQ(row_text(25).substr(73), t.shown) << t.left;
        refresh();
        EXPECT_EQ(row_text(25).substr(73), t.shown) << t.left << " (refresh)";
        EXPECT_EQ(row_text(24).substr(36, 5), "Baud:") << t.left << ": nothing scrolled";
    }
}

TEST_F(WildcatTest, SelectSetsItsKeysAndFourteenHotKeys) {
    const ODControl &c = od_control;
    // There is no sysop key for hanging up or for changing the time, because hot keys do that
    // work. The status keys are 0 and the page line is -1, as this personality has a single line
    // to show.
    expect_sysop_keys({0, 0x4400, 0x2000, 0x4100, 0x3B00, 0x8100, 0x2500, 0, 0});
    for (int j = 0; j < 9; ++j) EXPECT_EQ(c.key_status[j], 0) << j;
    EXPECT_EQ(c.od_page_statusline, -1);
    // The order is that of registration. F4 comes last, so it is the one to lose its place when
    // the table is nearly full.
    const uint16_t hot[14] = {KEY_F8, KEY_UP, KEY_DOWN, 0x7800, 0x7900, 0x7A00, 0x7B00,
                              0x7C00, 0x7D00, 0x7E00,   0x7F00, 0x8000, KEY_F5, KEY_F4};
    ASSERT_EQ(c.od_num_keys, 14);
    // The cast compares the codes as unsigned 16-bit values; a signed field would give -32768 for
    // 0x8000.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(static_cast<uint16_t>(c.od_hot_key[i]), hot[i]) << i;
}

// Unlike PCBOARD's keys, these move by 5 at low values too, and Down goes below zero: 1 becomes
// -4. Up does nothing if the sum would pass 1440. Down stops at -32768, because -32766 less 5 does
// not fit in 16 bits and would wrap to a large positive time.
TEST_F(WildcatTest, UpAndDownGiveAndTakeFiveMinutes) {
    struct {
        uint16_t key;
        int16_t before, after;
    } cases[] = {
        {KEY_UP, 60, 65},   {KEY_UP, 1435, 1440}, {KEY_UP, 1436, 1436},       {KEY_UP, -20, -15},
        {KEY_DOWN, 60, 55}, {KEY_DOWN, 1, -4},    {KEY_DOWN, -32766, -32768},
    };
    od_control.od_disable = DIS_TIMEOUT;  // keep the door running at no time left
    for (auto &k : cases) {
        od_control.user_timelimit = k.before;
        press(k.key);
        std::string what = (k.key == KEY_UP ? "Up at " : "Down at ") + std::to_string(k.before);
        EXPECT_EQ(od_control.user_timelimit, k.after) << what;
        EXPECT_EQ(od_control.od_last_hot, 0) << what;
    }
    od_control.user_timelimit = 42;
    press(KEY_UP);
    EXPECT_EQ(row_text(25).substr(73, 4), "  47") << "shown at once";
    EXPECT_TRUE(exits.empty());
}

// DIS_TIMEOUT is not set here, so the same kernel pass that takes the five minutes also finds the
// time used up. The door ends without hanging up, which tells this exit from the Alt+1 to Alt+9
// ones.
TEST_F(WildcatTest, DownWithThreeMinutesLeftEndsTheDoorForLackOfTime) {
    od_control.user_timelimit = 3;
    press(KEY_DOWN);
    EXPECT_EQ(od_control.user_timelimit, -2);
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].errorlevel, 3);
    EXPECT_EQ(exits[0].hang_up, FALSE);
    EXPECT_EQ(exits[0].reason, 3);
}

// Both keys do the same: 1 becomes 0, and the other values tried (0, 2 and -1) become 1. Paging by
// the hours, setting 2, is therefore lost after one press and does not come back with a second.
TEST_F(WildcatTest, F4AndF5SwitchPaging) {
    struct {
        uint16_t key;
        int8_t before, after;
    } cases[] = {{KEY_F4, 1, 0}, {KEY_F4, 0, 1}, {KEY_F4, 2, 1},
                 {KEY_F5, 1, 0}, {KEY_F5, 2, 1}, {KEY_F5, -1, 1}};
    for (auto &k : cases) {
        od_control.od_okaytopage = k.before;
        press(k.key);
        std::string what = std::string(k.key == KEY_F4 ? "F4" : "F5") + " at " + std::to_string(k.before);
        EXPECT_EQ(od_control.od_okaytopage, k.after) << what;
        EXPECT_EQ(od_control.od_last_hot, 0) << what;
        EXPECT_EQ(row_text(24).substr(55, 10), k.after == 1 ? "Page Bell " : "          ") << what;
    }
}

TEST_F(WildcatTest, F8EndsAChat) {
    od_control.od_chat_active = 1;
    press(KEY_F8);
    EXPECT_EQ(od_control.od_chat_active, 0);
    EXPECT_EQ(od_control.od_last_hot, 0);
    press(KEY_F8);  // no chat: nothing happens
    EXPECT_EQ(od_control.od_chat_active, 0);
    EXPECT_TRUE(exits.empty());
}

TEST_F(WildcatTest, AltOneToNineEndTheDoorWithAHangUp) {
    // The codes for Alt+1 to Alt+9 are 0x100 apart. The sum is an int and is cast back to 16 bits.
    // The recorded exits are cleared on each round so that the count of one belongs to this key.
    for (uint16_t key = 0x7800; key <= 0x8000; key = static_cast<uint16_t>(key + 0x100)) {
        exits.clear();
        press(key);
        ASSERT_EQ(exits.size(), 1u) << std::hex << key;
        EXPECT_EQ(exits[0].errorlevel, 2) << std::hex << key;
        EXPECT_EQ(exits[0].hang_up, TRUE) << std::hex << key;
        EXPECT_EQ(od_control.od_last_hot, 0);
    }
    exits.clear();
    press(0x8100);  // Alt+0 is the lock-out key
    ASSERT_EQ(exits.size(), 1u);
    // A security level of 0 tells the lock-out apart from a plain hang-up.
    EXPECT_EQ(od_control.user_security, 0);
}

TEST_F(WildcatTest, WithThreeHotKeysAlreadyRegisteredF4IsRefused) {
    ASSERT_TRUE(od_set_personality("STANDARD"));
    ASSERT_EQ(od_control.od_num_keys, 0);
    for (uint16_t key : {0x1111, 0x2222, 0x3333}) portico::_add_key(key);
    ASSERT_TRUE(od_set_personality("WILDCAT"));
    // Three keys and WILDCAT's 14 would make 17, but the table holds 16. The last one registered,
    // F4, finds no room, and selecting the personality still succeeds.
    ASSERT_EQ(od_control.od_num_keys, 16);
    for (int i = 0; i < 16; ++i) EXPECT_NE(static_cast<uint16_t>(od_control.od_hot_key[i]), KEY_F4) << i;
    EXPECT_EQ(static_cast<uint16_t>(od_control.od_hot_key[15]), KEY_F5);
    // F4 is not a hot key now: it goes to the input buffer as 0 and its scan code.
    press(KEY_F4);
    EXPECT_EQ(od_control.od_okaytopage, 2);
    EXPECT_EQ(portico::keys_waiting(), 2);

    // Switching away leaves only the application's three.
    ASSERT_TRUE(od_set_personality("PCBOARD"));
    ASSERT_TRUE(od_set_personality("STANDARD"));
    ASSERT_EQ(od_control.od_num_keys, 3);
    std::vector<uint16_t> left;
    for (int i = 0; i < 3; ++i) left.push_back(static_cast<uint16_t>(od_control.od_hot_key[i]));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<uint16_t>{0x1111, 0x2222, 0x3333}));
}

// ---------------------------------------------------------------- fields

TEST(PersonalityFields, DateField) {
    // A plain TEST has no fixture to prepare the texts, and the month names come from them.
    set_standard_texts();
    struct {
        const char *date, *shown;
    } cases[] = {
        {"02-29-96", "29-Feb-96"}, {"12-31-99", "31-Dec-99"}, {"01-01-00", "01-Jan-00"}, {"00-10-96", ""},
        {"13-01-70", ""},          {"02-00-96", ""},          {"02-32-96", ""},          {"02-29-9x", ""},
        {"x2-29-96", ""},          {"2-29-96", ""},           {"02-29-196", ""},         {"", ""},
    };
    // A date needs exactly eight characters, digits in its number places, a month from 1 to 12 and
    // a day from 1 to 31. Otherwise the function returns false and leaves an empty string, so the
    // expected return value can be read from whether any text is expected.
    for (auto &d : cases) {
        char out[portico::persona::DATE_FIELD_SIZE];
        bool shown = portico::persona::format_date_field(d.date, out);
        EXPECT_EQ(shown, *d.shown != '\0') << d.date;
        EXPECT_STREQ(out, d.shown) << d.date;
    }
}

TEST(PersonalityFields, FlagField) {
    struct {
        uint8_t flags;
        const char *shown;
    } cases[] = {
        {0x00, "--------"}, {0x01, "X-------"}, {0x80, "-------X"}, {0xA5, "X-X--X-X"}, {0xFF, "XXXXXXXX"}};
    for (auto &f : cases) {
        char out[9];
        portico::persona::format_flag_field(f.flags, out);
        EXPECT_STREQ(out, f.shown) << int(f.flags);
    }
}

class UserAgeTest : public PersonalityTest {};

// The age is worked out from two-digit years, modulo 100, less one before the birthday. In 2026 a
// birth year of 69 gives 57, or 56 on the day before the birthday. A birth date still to come
// gives 99, as with 03-01-26 on 28 February 2026. Days up to 39 are accepted, and 40 is refused.
TEST_F(UserAgeTest, AgeFromTheBirthDate) {
    struct {
        const char *birthday;
        int year, month, day;
        const char *age;
    } cases[] = {
        {"07-15-70", 1995, 7, 14, "24"}, {"07-15-70", 1995, 7, 15, "25"}, {"07-15-70", 2035, 7, 14, "64"},
        {"07-15-70", 1995, 6, 30, "24"}, {"07-15-70", 1995, 8, 1, "25"},  {"12-31-69", 2026, 12, 30, "56"},
        {"01-01-05", 2026, 1, 1, "21"},  {"03-01-26", 2026, 2, 28, "99"}, {"07-39-70", 1995, 12, 31, "25"},
        {"13-01-70", 1995, 7, 15, "?"},  {"00-01-70", 1995, 7, 15, "?"},  {"07-4x-70", 1995, 7, 15, "?"},
        {"07-40-70", 1995, 7, 15, "?"},  {"07-15-7", 1995, 7, 15, "?"},   {"07-15-7x", 1995, 7, 15, "?"},
        {"", 1995, 7, 15, "?"},
    };
    // The info types for which the age is worked out. The whole table is run for each, so none may
    // treat a date differently.
    for (int type : {2, 10, 11}) {
        od_control.od_info_type = static_cast<int8_t>(type);
        for (auto &a : cases) {
            strcpy(od_control.user_birthday, a.birthday);
            fake_now = utc(a.year, a.month, a.day);
            EXPECT_STREQ(portico::user_age(), a.age)
                << a.birthday << " on " << a.year << "-" << a.month << "-" << a.day << " type " << type;
        }
    }
    // The date is a good one that gave 25 above, so the question mark below can come only from the
    // info type.
    strcpy(od_control.user_birthday, "07-15-70");
    fake_now = utc(1995, 7, 15);
    for (int type : {0, 1, 3, 4, 5, 6, 7, 8, 9, 12, 100}) {
        od_control.od_info_type = static_cast<int8_t>(type);
        EXPECT_STREQ(portico::user_age(), "?") << "type " << type;
    }
}

}  // namespace
