// Text drop files: each reader on a fixture written the way a BBS writes it,
// each writer's bytes, files that end early, damaged input, and the
// write-back into the BBS's own file at exit.
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "startup_fixture.h"

using namespace st;
using portico::storestr;

namespace {

// Drives the drop-file code through one cycle: a test builds the text lines, hands them to a
// reader by index, checks the global control block, then asks a writer for the bytes it would put
// back. Readers and writers share state, because a writer takes its values from the control block
// and from the lines the reader stored. A read must therefore come before an image is asked for,
// and a reset must stand between two cases. The last tests leave the cycle and check the rewriting
// of files on disk and the small string and path helpers.
class DropFiles : public StartupTest {};

// 30-line CHAIN.TXT; the caller has 60 minutes and calls locally ("KB").
std::vector<std::string> chain_lines() {
    return {"17",  "the wizard", "JOHN SMITH", "ka1xyz", "kept5", "M",    "kept 7", "12/01/26", "80",  "24",
            "100", "0",          "1",          "1",      "1",     "3600", "k17",    "k18",      "k19", "KB",
            "1",   "k22",        "SECRET",     "k24",    "k25",   "k26",  "k27",    "k28",      "k29", "k30"};
}

std::vector<std::string> sfdoors_lines() {
    // These 32 lines are the shortest form the reader accepts. The 605 at index 14 is a login time
    // in minutes since midnight: 10 * 60 + 5 gives the "10:05" expected below.
    return {"42", "mary JONES", "pass", "k4",  "9600", "2",     "50",  "k8",  "k9",       "TRUE",       "30",
            "5",  "7",          "k14",  "605", "k16",  "FALSE", "k18", "k19", "k20",      "true",       "3",
            "4",  "6",          "k25",  "k26", "k27",  "100",   "200", "300", "555-1234", "springfield"};
}

// DOOR.SYS long form: `count` lines, with values at the lines that are read.
std::vector<std::string> doorsys_lines(int count) {
    std::vector<std::string> l(52);
    // Each line not set below carries its own 1-based number, so a reader or writer that slips by
    // a line shows which one it took.
    for (int i = 0; i < 52; ++i) l[i] = "x" + std::to_string(i + 1);
    l[0] = "COM2:";
    l[1] = "2400";
    l[3] = "3";
    l[4] = "N";
    l[9] = "JANE DOE";
    l[10] = "Boston, MA";
    l[11] = "555-0001";
    l[12] = "555-0002";
    l[13] = "Hunter2";
    l[14] = "50";
    // More than 16 bits can hold, so a call counter narrower than 32 bits would fail the check.
    l[15] = "70000";
    l[16] = "11/30/26";
    // The time left is held twice, here in seconds and on the next line in minutes: 2700 / 60 =
    // 45. A writer has to change both together.
    l[17] = "2700";
    l[18] = "45";
    l[19] = "GR";
    l[20] = "24";
    l[23] = "Z";
    l[24] = "12/31/27";
    l[25] = "99";
    l[27] = "12";
    l[28] = "13";
    l[29] = "14";
    l[31] = "01/02/80";
    l[34] = "THE SYSOP";
    l[35] = "janie";
    l[36] = "23:00";
    l[37] = "Y";
    l[43] = "10:15";
    l[44] = "09:00";
    l[47] = "500";
    l[48] = "600";
    l[49] = "A fine caller";
    l[51] = "77";
    // Cuts the full form down to the wanted length. Keep count at 52 or below, since a larger one
    // would add empty lines at the end.
    l.resize(count);
    return l;
}

TEST_F(DropFiles, DorinfoReadsTheCallerAndALocalPort) {
    struct Case {
        std::string port_line, rate_line, sysop_last;
        int8_t port;
        uint32_t baud;
        const char *sysop;
    };
    // Ports are counted from 0 in the control block, so COM2 becomes 1 and COM0 becomes -1, which
    // also forces the rate to 0. An empty last name must leave "Bob" without a trailing space.
    const Case cases[] = {
        {"COM0", "2400", "", -1, 0, "Bob"},  // COM0 is local whatever the rate says
        {"COM2", "2400 BAUD", "SMITH", 1, 2400, "Bob Smith"},
    };
    for (const Case &c : cases) {
        // The readers fill globals, so without a reset a value left by the first case could
        // satisfy a check in the second.
        reset_state();
        ASSERT_TRUE(read(0, dos({"My BBS", "BOB", c.sysop_last, c.port_line, c.rate_line, "0", "JOHN",
                                 "von NEUMANN", "new york", "1", "100", "42"})));
        EXPECT_EQ(od_control.od_info_type, OD_INFO_DORINFO);
        EXPECT_STREQ(od_control.system_name, "My BBS");
        EXPECT_STREQ(od_control.sysop_name, c.sysop);
        EXPECT_EQ(od_control.port, c.port);
        EXPECT_EQ(od_control.baud, c.baud);
        EXPECT_STREQ(od_control.user_name, "John Von Neumann");
        EXPECT_STREQ(od_control.user_location, "New York");
        EXPECT_EQ(od_control.user_ansi, 1);
        EXPECT_EQ(od_control.user_security, 100);
        EXPECT_EQ(od_control.user_timelimit, 42);
        // The rate line is also stored as text, with the carriage return gone and the line feed
        // kept. "2400 BAUD" thus gives the number 2400 and still survives whole.
        EXPECT_EQ(std::string(storestr[0]), c.rate_line + "\n");
    }
    std::string out;
    EXPECT_FALSE(portico::drop::drop_file_image(OD_INFO_DORINFO, &out));  // never written back
}

TEST_F(DropFiles, ChainTxtReadsAndWritesBackThirtyLines) {
    ASSERT_TRUE(read(2, dos(chain_lines())));
    EXPECT_EQ(od_control.od_info_type, OD_INFO_CHAINTXT);
    EXPECT_EQ(od_control.user_num, 17);
    EXPECT_STREQ(od_control.user_handle, "The Wizard");
    EXPECT_STREQ(od_control.user_name, "John Smith");
    EXPECT_STREQ(od_control.user_callsign, "Ka1xyz");
    EXPECT_EQ(od_control.user_sex, 'M');
    EXPECT_STREQ(od_control.user_lastdate, "12/01/26");
    EXPECT_EQ(od_control.user_screenwidth, 80);
    EXPECT_EQ(od_control.user_screen_length, 24);
    EXPECT_EQ(od_control.user_security, 100);
    EXPECT_EQ(portico::is_sysop, 0);
    EXPECT_EQ(portico::is_cosys, 1);
    EXPECT_EQ(od_control.user_ansi, 1);
    EXPECT_EQ(od_control.user_timelimit, 60);
    EXPECT_EQ(od_control.baud, 0u);
    EXPECT_EQ(od_control.port, 0);
    EXPECT_STREQ(od_control.user_password, "Secret");

    // Unchanged, the file goes back as the BBS wrote it: names, call sign
    // and password in their own case, the remote flag as it was.
    EXPECT_EQ(image(OD_INFO_CHAINTXT), dos(chain_lines()));
    // The time the door changed is written anew, and only that line.
    od_control.user_timelimit = 45;
    std::vector<std::string> expect = chain_lines();
    expect[15] = "    2700.00";  // seconds left
    EXPECT_EQ(image(OD_INFO_CHAINTXT), dos(expect));

    od_control.baud = 2400;
    od_control.user_sex = 0;
    std::vector<std::string> lines = split_crlf(image(OD_INFO_CHAINTXT));
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[5], "");  // no sex letter: an empty line
    EXPECT_EQ(lines[14], "1");
    EXPECT_EQ(lines[19], "2400");
}

TEST_F(DropFiles, SfdoorsReadsLoginTimeAndKeepsTheOptional33rdLine) {
    for (bool with33 : {false, true}) {
        reset_state();
        std::vector<std::string> lines = sfdoors_lines();
        if (with33) lines.push_back("the 33rd line");
        ASSERT_TRUE(read(3, dos(lines)));
        EXPECT_EQ(od_control.od_info_type, OD_INFO_SFDOORSDAT);
        EXPECT_EQ(od_control.user_num, 42);
        EXPECT_STREQ(od_control.user_name, "Mary Jones");
        EXPECT_STREQ(od_control.user_password, "Pass");
        EXPECT_EQ(od_control.baud, 9600u);
        EXPECT_EQ(od_control.port, 1);
        EXPECT_EQ(od_control.user_timelimit, 50);
        EXPECT_EQ(od_control.user_ansi, 1);
        EXPECT_STREQ(od_control.user_logintime, "10:05");
        EXPECT_EQ(od_control.sysop_next, 0);
        EXPECT_EQ(od_control.user_error_free, 1);
        EXPECT_EQ(od_control.od_node, 6);
        EXPECT_EQ(od_control.user_todayk, 100u);
        EXPECT_STREQ(od_control.user_homephone, "555-1234");
        EXPECT_STREQ(od_control.user_location, "Springfield");

        EXPECT_EQ(image(OD_INFO_SFDOORSDAT), dos(lines)) << "with 33rd line: " << with33;
        // The door's changes only: the time, and the sysop-next flag.
        od_control.user_timelimit = 40;
        od_control.sysop_next = 1;
        std::vector<std::string> expect = lines;
        expect[6] = "40";
        expect[16] = "TRUE";
        EXPECT_EQ(image(OD_INFO_SFDOORSDAT), dos(expect)) << "with 33rd line: " << with33;
    }
}

TEST_F(DropFiles, DoorSysRateLockAndGraphicsWordsRoundTrip) {
    struct Case {
        const char *lock, *graphics;
        uint32_t baud;
        char ansi, rip;
        const char *lock_out, *graphics_out;
    };
    const Case cases[] = {
        {"N", "GR", 2400, 1, 0, "N", "GR"},
        {"y", "rip", 19200, 1, 1, "y", "RIP"},  // the lock's word unchanged: kept as written
        {"14400", "NG", 14400, 0, 0, "15400", "NG"},
    };
    for (const Case &c : cases) {
        reset_state();
        std::vector<std::string> lines = doorsys_lines(31);
        lines[4] = c.lock;
        lines[19] = c.graphics;
        ASSERT_TRUE(read(4, dos(lines)));
        EXPECT_EQ(od_control.od_info_type, OD_INFO_DOORSYS_GAP);
        EXPECT_EQ(od_control.baud, c.baud) << c.lock;
        EXPECT_EQ(od_control.user_ansi, c.ansi) << c.graphics;
        EXPECT_EQ(od_control.user_rip, c.rip) << c.graphics;
        EXPECT_EQ(image(OD_INFO_DOORSYS_GAP), dos(lines)) << "unchanged: as the BBS wrote it";
        // Changed during the call: written in the form's own words.
        od_control.baud += 1000;
        od_control.user_rip = 0;
        od_control.user_ansi = !c.ansi;
        std::vector<std::string> out = split_crlf(image(OD_INFO_DOORSYS_GAP));
        ASSERT_EQ(out.size(), 31u);
        EXPECT_EQ(out[4], c.lock_out);
        EXPECT_EQ(out[19], c.ansi ? "NG" : "GR");
    }
}

TEST_F(DropFiles, DoorSysLongFormFieldsAndWriteBack) {
    ASSERT_TRUE(read(4, dos(doorsys_lines(31))));
    EXPECT_EQ(od_control.port, 1);
    EXPECT_EQ(od_control.od_node, 3);
    EXPECT_STREQ(od_control.user_name, "Jane Doe");
    // The location is taken as it stands here. The name capitalisation used for other fields would
    // have turned "MA" into "Ma".
    EXPECT_STREQ(od_control.user_location, "Boston, MA");
    EXPECT_STREQ(od_control.user_password, "Hunter2");
    EXPECT_EQ(od_control.user_security, 50);
    EXPECT_EQ(od_control.user_numcalls, 70000u);
    EXPECT_EQ(od_control.user_timelimit, 45);
    EXPECT_EQ(od_control.user_screen_length, 24);
    EXPECT_STREQ(od_control.user_subdate, "12/31/27");
    EXPECT_EQ(od_control.user_num, 99);
    EXPECT_EQ(od_control.user_uploads, 12u);

    // Changing the minutes to 30 must move both time lines, to 1800 seconds and 30 minutes.
    od_control.user_timelimit = 30;
    std::vector<std::string> expect = doorsys_lines(31);
    // The field holds "Jane Doe", and the writer puts the name back in capitals, so the line
    // equals the input again.
    expect[9] = "JANE DOE";
    expect[17] = "1800";
    expect[18] = "30";
    EXPECT_EQ(image(OD_INFO_DOORSYS_GAP), dos(expect));

    od_control.baud = 0;  // a local call is written as COM0:
    EXPECT_EQ(split_crlf(image(OD_INFO_DOORSYS_GAP))[0], "COM0:");
}

TEST_F(DropFiles, DoorSysOptionalTail) {
    // 35 lines: no alias line, so the tail is not taken.
    ASSERT_TRUE(read(4, dos(doorsys_lines(35))));
    EXPECT_EQ(od_control.od_info_type, OD_INFO_DOORSYS_GAP);
    EXPECT_STREQ(od_control.user_birthday, "");
    EXPECT_STREQ(od_control.user_handle, "");

    // 40 lines: birthday, sysop and alias from lines 32, 35, 36; still type 6.
    reset_state();
    ASSERT_TRUE(read(4, dos(doorsys_lines(40))));
    EXPECT_EQ(od_control.od_info_type, OD_INFO_DOORSYS_GAP);
    EXPECT_STREQ(od_control.user_birthday, "01/02/80");
    EXPECT_STREQ(od_control.sysop_name, "The Sysop");
    EXPECT_STREQ(od_control.user_handle, "Janie");
    EXPECT_STREQ(od_control.event_starttime, "23:00");
    EXPECT_EQ(od_control.user_error_free, 1);
    // The form writes lines 1 to 31; the lines after them stay as they were.
    od_control.user_timelimit = 30;
    std::vector<std::string> forty = doorsys_lines(40);
    forty[17] = "1800";
    forty[18] = "30";
    EXPECT_EQ(image(OD_INFO_DOORSYS_GAP), dos(forty));

    // 52 lines: type 10, and every line written back.
    reset_state();
    ASSERT_TRUE(read(4, dos(doorsys_lines(52))));
    EXPECT_EQ(od_control.od_info_type, OD_INFO_DOORSYS_WILDCAT);
    EXPECT_STREQ(od_control.user_logintime, "10:15");
    EXPECT_STREQ(od_control.user_lasttime, "09:00");
    EXPECT_EQ(od_control.user_upk, 500u);
    EXPECT_EQ(od_control.user_downk, 600u);
    EXPECT_STREQ(od_control.user_comment, "A fine caller");
    EXPECT_EQ(od_control.user_messages, 77);
    // Read capitalised, the names go back as the BBS wrote them.
    EXPECT_EQ(image(OD_INFO_DOORSYS_WILDCAT), dos(doorsys_lines(52)));
    // A name changed during the call is written in upper case.
    strcpy(od_control.user_handle, "Jan");
    std::vector<std::string> expect = doorsys_lines(52);
    expect[35] = "JAN";
    EXPECT_EQ(image(OD_INFO_DOORSYS_WILDCAT), dos(expect));
}

TEST_F(DropFiles, DoorSysLine24DropsLinesWithCommas) {
    std::vector<std::string> lines = doorsys_lines(31);
    lines[23] = "A,B";
    lines.insert(lines.begin() + 24, "Z");
    ASSERT_TRUE(read(4, dos(lines)));
    EXPECT_STREQ(storestr[10], "Z\n");
    EXPECT_STREQ(od_control.user_subdate, "12/31/27");
    // The lines passed over go back too, and a changed line after them
    // lands in its own place.
    EXPECT_EQ(image(OD_INFO_DOORSYS_GAP), dos(lines));
    od_control.user_num = 7;
    lines[26] = "7";
    EXPECT_EQ(image(OD_INFO_DOORSYS_GAP), dos(lines));
}

// Line 1 names the port in the long form, with or without the colon and
// in any letter case (one BBS writes "COM1"); a name there is the 5-line
// form, even one that starts with "Com".
TEST_F(DropFiles, DoorSysFormByItsFirstLine) {
    struct Case {
        const char *line1;
        bool long_form;
        int8_t port;
    };
    const Case cases[] = {
        {"COM1:", true, 0},
        {"COM1", true, 0},
        {"com2", true, 1},
        {"Com0:", true, -1},
        {"COM1 ", true, 0},
        {"COM1:  ", true, 0},
        {"COM", false, 0},
        {"COMET SMITH", false, 0},
        {"COM1X", false, 0},
        {"Com 1", false, 0},
        {"COMMANDER KEEN", false, 0},
    };
    for (const Case &c : cases) {
        reset_state();
        std::vector<std::string> lines = doorsys_lines(52);
        lines[0] = c.line1;
        if (!c.long_form) lines = {c.line1, "2", "28800", "33", "GR"};
        ASSERT_TRUE(read(4, dos(lines))) << c.line1;
        if (!c.long_form) {
            EXPECT_EQ(od_control.od_info_type, OD_INFO_DOORSYS_DRWY) << c.line1;
            continue;
        }
        EXPECT_EQ(od_control.od_info_type, OD_INFO_DOORSYS_WILDCAT) << c.line1;
        EXPECT_EQ(od_control.port, c.port) << c.line1;
        EXPECT_STREQ(od_control.user_name, "Jane Doe") << c.line1;
        EXPECT_EQ(od_control.user_timelimit, 45) << c.line1;
        EXPECT_EQ(od_control.user_ansi, 1) << c.line1;
    }
}

TEST_F(DropFiles, DoorSysFiveLineForm) {
    ASSERT_TRUE(read(4, dos({"BILL GATES", "2", "28800", "33", "GR"})));
    EXPECT_EQ(od_control.od_info_type, OD_INFO_DOORSYS_DRWY);
    EXPECT_STREQ(od_control.user_name, "Bill Gates");
    EXPECT_EQ(od_control.port, 1);
    EXPECT_EQ(od_control.baud, 28800u);
    EXPECT_EQ(od_control.user_timelimit, 33);
    EXPECT_EQ(od_control.user_ansi, 1);
    EXPECT_EQ(image(OD_INFO_DOORSYS_DRWY), dos({"BILL GATES", "2", "28800", "33", "GR"}));
    od_control.user_timelimit = 30;
    od_control.user_ansi = 0;
    EXPECT_EQ(image(OD_INFO_DOORSYS_DRWY), dos({"BILL GATES", "2", "28800", "30", "M"}));

    reset_state();
    ASSERT_TRUE(read(4, dos({"bill", "0", "28800", "33", "M"})));  // port 0 - 1 = -1: local
    EXPECT_EQ(od_control.baud, 0u);
    EXPECT_EQ(image(OD_INFO_DOORSYS_DRWY), dos({"bill", "0", "28800", "33", "M"}));
    od_control.baud = 2400;  // the port and rate lines follow the rate
    EXPECT_EQ(image(OD_INFO_DOORSYS_DRWY), dos({"bill", "0", "2400", "33", "M"}));
}

// A field of od_control that a layout reads and writes back, and a value
// for it that its line keeps both ways.
struct HeldField {
    const char *name;
    void *at;
    size_t size;
    bool text;
};
#define TEXT_FIELD(f) \
    HeldField { #f, od_control.f, sizeof od_control.f, true }
#define NUMBER_FIELD(f) \
    HeldField { #f, &od_control.f, sizeof od_control.f, false }

// Gives a field a value other than the one read: "Qb Qc" for a text (a
// name as toname leaves it, short enough for every field), a number 7 (8
// where it was 7) or, for a flag, the other value.
void change(const HeldField &f) {
    if (f.text) {
        snprintf((char *)f.at, f.size, "Qb Qc");
        return;
    }
    int64_t old = 0;
    memcpy(&old, f.at, f.size);
    int64_t value = old == 0 || old == 1 ? !old : old == 7 ? 8 : 7;
    memcpy(f.at, &value, f.size);
}

// Each field's bytes, texts only up to their end.
std::vector<std::string> field_values(const std::vector<HeldField> &fields) {
    std::vector<std::string> values;
    for (const HeldField &f : fields)
        values.push_back(f.text ? std::string((const char *)f.at) : std::string((const char *)f.at, f.size));
    return values;
}

// Every field a written layout reads goes back on the line it came from:
// changed alone and written back, then read again from what was written,
// it has the new value and every other field of the layout the one the
// BBS's file gave.
TEST_F(DropFiles, EachFieldIsWrittenBackWhereItWasRead) {
    const struct {
        const char *layout;
        int index, type;
        std::vector<std::string> lines;
        std::vector<HeldField> fields;
    } layouts[] = {
        {"CHAIN.TXT",
         2,
         OD_INFO_CHAINTXT,
         chain_lines(),
         {NUMBER_FIELD(user_num), TEXT_FIELD(user_handle), TEXT_FIELD(user_name), TEXT_FIELD(user_callsign),
          NUMBER_FIELD(user_sex), TEXT_FIELD(user_lastdate), NUMBER_FIELD(user_screenwidth),
          NUMBER_FIELD(user_screen_length), NUMBER_FIELD(user_security), NUMBER_FIELD(user_ansi),
          NUMBER_FIELD(user_timelimit), TEXT_FIELD(user_password)}},
        {"SFDOORS.DAT",
         3,
         OD_INFO_SFDOORSDAT,
         sfdoors_lines(),
         {NUMBER_FIELD(user_num), TEXT_FIELD(user_name), TEXT_FIELD(user_password),
          NUMBER_FIELD(user_timelimit), NUMBER_FIELD(user_ansi), NUMBER_FIELD(user_security),
          NUMBER_FIELD(user_uploads), NUMBER_FIELD(user_downloads), NUMBER_FIELD(sysop_next),
          NUMBER_FIELD(user_error_free), NUMBER_FIELD(user_msg_area), NUMBER_FIELD(user_file_area),
          NUMBER_FIELD(od_node), NUMBER_FIELD(user_todayk), NUMBER_FIELD(user_upk), NUMBER_FIELD(user_downk),
          TEXT_FIELD(user_homephone), TEXT_FIELD(user_location)}},
        {"DOOR.SYS",
         4,
         OD_INFO_DOORSYS_WILDCAT,
         doorsys_lines(52),
         {NUMBER_FIELD(od_node),         TEXT_FIELD(user_name),       TEXT_FIELD(user_location),
          TEXT_FIELD(user_homephone),    TEXT_FIELD(user_dataphone),  TEXT_FIELD(user_password),
          NUMBER_FIELD(user_security),   NUMBER_FIELD(user_numcalls), TEXT_FIELD(user_lastdate),
          NUMBER_FIELD(user_timelimit),  NUMBER_FIELD(user_ansi),     NUMBER_FIELD(user_screen_length),
          TEXT_FIELD(user_subdate),      NUMBER_FIELD(user_num),      NUMBER_FIELD(user_uploads),
          NUMBER_FIELD(user_downloads),  NUMBER_FIELD(user_todayk),   TEXT_FIELD(user_birthday),
          TEXT_FIELD(sysop_name),        TEXT_FIELD(user_handle),     TEXT_FIELD(event_starttime),
          NUMBER_FIELD(user_error_free), TEXT_FIELD(user_logintime),  TEXT_FIELD(user_lasttime),
          NUMBER_FIELD(user_upk),        NUMBER_FIELD(user_downk),    TEXT_FIELD(user_comment),
          NUMBER_FIELD(user_messages)}},
        {"DOOR.SYS, 5 lines",
         4,
         OD_INFO_DOORSYS_DRWY,
         {"BILL GATES", "2", "28800", "33", "GR"},
         {TEXT_FIELD(user_name), NUMBER_FIELD(user_timelimit), NUMBER_FIELD(user_ansi)}},
    };
    for (const auto &l : layouts) {
        for (size_t k = 0; k < l.fields.size(); ++k) {
            SCOPED_TRACE(std::string(l.layout) + ", " + l.fields[k].name);
            reset_state();
            ASSERT_TRUE(read(l.index, dos(l.lines)));
            ASSERT_EQ(od_control.od_info_type, l.type);
            std::vector<std::string> expected = field_values(l.fields);
            change(l.fields[k]);
            ASSERT_NE(field_values(l.fields)[k], expected[k]);
            expected[k] = field_values(l.fields)[k];
            std::string written = image(l.type);
            EXPECT_NE(written, dos(l.lines)) << "the change is written";
            reset_state();
            ASSERT_TRUE(read(l.index, written));
            std::vector<std::string> got = field_values(l.fields);
            for (size_t j = 0; j < l.fields.size(); ++j) EXPECT_EQ(got[j], expected[j]) << l.fields[j].name;
        }
    }
}

TEST_F(DropFiles, CallinfoReadsItsLines) {
    // The filler is a word, which as a number reads as 0, so a numeric field taken from a wrong
    // line does not match its check.
    std::vector<std::string> l(31, "ignored");
    l[0] = "ANN LEE";
    l[2] = "paris";
    l[3] = "20";
    l[4] = "15";
    l[5] = "MONO";
    l[6] = "pw";
    l[16] = "555-9999";
    l[22] = "25";
    l[28] = "COM3";
    // This is the last of the 31 lines and a required one, so the reader has to go through the
    // whole file to get the rate.
    l[30] = "57600";
    ASSERT_TRUE(read(5, dos(l)));
    EXPECT_EQ(od_control.od_info_type, OD_INFO_CALLINFO);
    EXPECT_STREQ(od_control.user_name, "Ann Lee");
    EXPECT_STREQ(od_control.user_location, "Paris");
    EXPECT_EQ(od_control.user_security, 20);
    EXPECT_EQ(od_control.user_timelimit, 15);
    EXPECT_EQ(od_control.user_ansi, 0);
    EXPECT_STREQ(od_control.user_password, "Pw");
    EXPECT_STREQ(od_control.user_homephone, "555-9999");
    EXPECT_EQ(od_control.user_screen_length, 25);
    EXPECT_EQ(od_control.port, 2);
    EXPECT_EQ(od_control.baud, 57600u);
    std::string out;
    EXPECT_FALSE(portico::drop::drop_file_image(OD_INFO_CALLINFO, &out));
}

TEST_F(DropFiles, Door32ReadsConnectionCallerAndEmulation) {
    struct Case {
        std::string type, handle, rate, emulation;
        uint32_t baud;
        int32_t handle_out;
        char ansi, avatar, rip;
    };
    // The emulation number selects the flags: 0 sets none, 1 ANSI alone, 2 adds AVATAR, 3 adds
    // RIP, and 4 again gives ANSI alone. A remote call with rate 0 gets 38400, because a rate of 0
    // would mark it as local.
    const Case cases[] = {
        {"0", "0", "0", "1", 0, -1, 1, 0, 0},     // local call: no handle taken
        {"2", "7", "0", "2", 38400, 7, 1, 1, 0},  // telnet without a rate
        {"1", "5", "115200", "3", 115200, 5, 1, 0, 1}, {"2", "9", "33600", "0", 33600, 9, 0, 0, 0},
        {"2", "9", "33600", "4", 33600, 9, 1, 0, 0},
    };
    for (const Case &c : cases) {
        reset_state();
        ASSERT_TRUE(read(portico::DOOR32_INDEX,
                         dos({c.type, c.handle, c.rate, "Mystic BBS v1.12", "12", "alice SMITH", "ally", "30",
                              "90", c.emulation, "4", "ignored"})));
        EXPECT_EQ(od_control.od_info_type, OD_INFO_DOOR32);
        EXPECT_EQ(od_control.baud, c.baud) << c.type << c.rate;
        // The port follows from the rate: 0 for a remote call, -1 for a local one.
        EXPECT_EQ(od_control.port, c.baud ? 0 : -1);
        EXPECT_EQ(od_control.od_com_handle, c.handle_out);
        EXPECT_STREQ(portico::door32_bbs_software, "Mystic BBS v1.12");
        EXPECT_EQ(od_control.user_num, 12);
        EXPECT_STREQ(od_control.user_name, "Alice Smith");
        EXPECT_STREQ(od_control.user_handle, "Ally");
        EXPECT_EQ(od_control.user_security, 30);
        EXPECT_EQ(od_control.user_timelimit, 90);
        EXPECT_EQ(od_control.user_ansi, c.ansi) << c.emulation;
        EXPECT_EQ(od_control.user_avatar, c.avatar) << c.emulation;
        EXPECT_EQ(od_control.user_rip, c.rip) << c.emulation;
        EXPECT_EQ(od_control.od_node, 4);
    }
    std::string out;
    EXPECT_FALSE(portico::drop::drop_file_image(OD_INFO_DOOR32, &out));
}

TEST_F(DropFiles, AFileThatEndsBeforeARequiredLineIsUnreadable) {
    struct Case {
        int index;
        std::vector<std::string> lines;
    };
    std::vector<std::string> dorinfo = {"B", "S", "", "COM1", "2400", "0", "U", "", "L", "1", "10", "30"};
    std::vector<std::string> door32 = {"0", "0", "0", "B", "1", "U", "A", "10", "30", "1", "1"};
    // Each list must be exactly the shortest file its reader accepts, or the check with one line
    // less fails. A reader that starts to need another line needs a longer list here.
    const Case cases[] = {
        {0, dorinfo},
        {2, chain_lines()},
        {3, sfdoors_lines()},
        {4, doorsys_lines(31)},
        {4, {"NAME", "1", "2400", "30", "G"}},
        {5, std::vector<std::string>(31, "1")},
        {portico::DOOR32_INDEX, door32},
    };
    for (const Case &c : cases) {
        reset_state();
        // The full list has to pass first. Otherwise a refusal of the shorter one could come from
        // something other than the missing line.
        EXPECT_TRUE(read(c.index, dos(c.lines))) << "index " << c.index;
        std::vector<std::string> shorter(c.lines.begin(), c.lines.end() - 1);
        reset_state();
        EXPECT_FALSE(read(c.index, dos(shorter))) << "index " << c.index;
        reset_state();
        EXPECT_FALSE(read(c.index, "")) << "index " << c.index;
    }
}

TEST_F(DropFiles, EndOfFileByteEndsTheFile) {
    std::string bytes = dos(chain_lines());
    // The byte 0x1A goes in halfway, so the second half of the lines is still in the file but must
    // not be read. The reader then lacks required lines and refuses the file.
    std::string cut = bytes.substr(0, bytes.size() / 2) + "\x1A" + bytes.substr(bytes.size() / 2);
    EXPECT_FALSE(read(2, cut));
    // Bare line feeds (no CR) are read as well.
    std::string lf;
    for (const auto &l : chain_lines()) lf += l + "\n";
    EXPECT_TRUE(read(2, lf));
    EXPECT_STREQ(od_control.user_name, "John Smith");
}

TEST_F(DropFiles, OverLongLinesAreCutAndDoNotShiftTheFollowingLines) {
    std::vector<std::string> lines = chain_lines();
    lines[2] = std::string(1000, 'a');  // name: 34 characters kept
    lines[4] = std::string(300, 'k');   // kept line: 78 characters and its line end, 79 in all
    lines[7] = std::string(500, '9');   // date: 8
    ASSERT_TRUE(read(2, dos(lines)));
    EXPECT_EQ(strlen(od_control.user_name), 34u);
    EXPECT_EQ(std::string(storestr[0]), std::string(78, 'k') + "\n");
    EXPECT_STREQ(od_control.user_lastdate, "99999999");
    EXPECT_EQ(od_control.user_screenwidth, 80);  // the line after the long ones is still line 9
    std::vector<std::string> out = split_crlf(image(OD_INFO_CHAINTXT));
    ASSERT_EQ(out.size(), 30u);
    EXPECT_EQ(out[2], std::string(1000, 'a')) << "unchanged lines go back whole";
    EXPECT_EQ(out[4], std::string(300, 'k'));
    // A kept line of exactly 78 characters is kept whole, one of 79 loses its
    // last: CHAIN.TXT line 5 and DOOR.SYS line 23 alike.
    struct Case {
        int reader;
        size_t line;
        int store;
    };
    for (const Case &c : {Case{2, 4, 0}, Case{4, 22, 9}}) {
        for (size_t length : {78u, 79u, 200u}) {
            reset_state();
            lines = c.reader == 2 ? chain_lines() : doorsys_lines(31);
            lines[c.line] = std::string(length, 'q');
            ASSERT_TRUE(read(c.reader, dos(lines)));
            EXPECT_EQ(std::string(storestr[c.store]), std::string(78, 'q') + "\n")
                << "reader " << c.reader << ", " << length << " characters";
        }
    }
}

TEST_F(DropFiles, GarbageAndHugeNumbersStayWithinTheFields) {
    std::string junk;
    for (int i = 0; i < 4000; ++i) junk += (char)((i * 37 + 11) % 256);
    for (int index : {0, 2, 3, 4, 5, portico::DOOR32_INDEX}) {
        reset_state();
        read(index, junk);
        EXPECT_LT(strlen(od_control.user_name), sizeof od_control.user_name);
        EXPECT_LT(strlen(od_control.user_location), sizeof od_control.user_location);
    }
    reset_state();
    std::vector<std::string> lines = doorsys_lines(31);
    lines[15] = "99999999999999999999";  // calls: saturates at 32 bits
    lines[18] = "-5";
    lines[14] = "  +70000x";  // security: 16 bits of 70000
    ASSERT_TRUE(read(4, dos(lines)));
    EXPECT_EQ(od_control.user_numcalls, 0xFFFFFFFFu);
    EXPECT_EQ(od_control.user_timelimit, -5);
    EXPECT_EQ(od_control.user_security, (uint16_t)70000);
    std::vector<std::string> out = split_crlf(image(OD_INFO_DOORSYS_GAP));
    EXPECT_EQ(out[15], "99999999999999999999") << "unchanged, as the BBS wrote it";
    // A time that went below 0 during the call: no negative seconds.
    reset_state();
    ASSERT_TRUE(read(4, dos(doorsys_lines(31))));
    od_control.user_timelimit = -6;
    out = split_crlf(image(OD_INFO_DOORSYS_GAP));
    EXPECT_EQ(out[17], "0");
    EXPECT_EQ(out[18], "-6");
}

TEST_F(DropFiles, LeadingNumberParsesLikeADosProgram) {
    struct Case {
        const char *text;
        int64_t value;
    };
    // Leading blanks and tabs are skipped, one sign is taken, and reading stops at the first
    // character that is not a digit. Text without a number gives 0. Values above 32 bits stop at
    // 4294967295, and the 64-bit result has room for that as well as for negatives.
    const Case cases[] = {{"42", 42}, {"  -7x", -7}, {"+3", 3},  {"abc", 0},
                          {"", 0},    {"12 34", 12}, {"\t9", 9}, {"4294967296", 4294967295LL}};
    for (const Case &c : cases) EXPECT_EQ(portico::drop::leading_number(c.text), c.value) << c.text;
}

// The write-back goes into the BBS's own file: same inode, so owner, group,
// mode and hard links stay; a longer old text is cut to the new length; a
// symbolic link leads to its target.
TEST_F(DropFiles, WriteBackRewritesTheBbsFileWhereItStands) {
    using portico::drop::WriteBack;
    ASSERT_TRUE(read(2, dos(chain_lines())));
    // The old text is far longer than thirty short lines, so any tail left uncut shows up in the
    // comparison.
    st::write_file("CHAIN.TXT", std::string(5000, 'o'));
    chmod("CHAIN.TXT", 0640);
    // The second name tells rewriting from replacing: if a new file were renamed over the old one,
    // hard.lnk would keep the old text and the link count would drop.
    ASSERT_EQ(link("CHAIN.TXT", "hard.lnk"), 0);
    struct stat before, after;
    ASSERT_EQ(stat("CHAIN.TXT", &before), 0);
    // The write-back takes its target from this global path and its format from the type set on
    // the next line, so both must be set before the call.
    snprintf(portico::ipath, sizeof portico::ipath, "CHAIN.TXT");
    od_control.od_info_type = OD_INFO_CHAINTXT;
    ASSERT_EQ(portico::drop::write_drop_file(), WriteBack::Written);
    EXPECT_EQ(read_file("CHAIN.TXT"), image(OD_INFO_CHAINTXT));
    EXPECT_EQ(read_file("hard.lnk"), image(OD_INFO_CHAINTXT));
    ASSERT_EQ(stat("CHAIN.TXT", &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);

    std::filesystem::create_directory("real");
    st::write_file("real/CHAIN.TXT", "old");
    std::filesystem::create_symlink("real/CHAIN.TXT", "link.txt");
    // Replacing the name here would turn the link into a plain file and leave the target holding
    // "old".
    snprintf(portico::ipath, sizeof portico::ipath, "link.txt");
    ASSERT_EQ(portico::drop::write_drop_file(), WriteBack::Written);
    EXPECT_TRUE(std::filesystem::is_symlink("link.txt"));
    EXPECT_EQ(read_file("real/CHAIN.TXT"), image(OD_INFO_CHAINTXT));

    // A type with no writer writes nothing.
    st::write_file("DORINFO1.DEF", "as left");
    snprintf(portico::ipath, sizeof portico::ipath, "DORINFO1.DEF");
    od_control.od_info_type = OD_INFO_DORINFO;
    EXPECT_EQ(portico::drop::write_drop_file(), WriteBack::None);
    EXPECT_EQ(read_file("DORINFO1.DEF"), "as left");
}

// What the door must not write into: each is refused at once, is left as it
// was, and no file appears in its place or beside it. The write-protected
// file is refused also when the door runs as root.
TEST_F(DropFiles, WriteBackRefusesWhatIsNotTheDoorsToWrite) {
    using portico::drop::WriteBack;
    ASSERT_TRUE(read(2, dos(chain_lines())));
    od_control.od_info_type = OD_INFO_CHAINTXT;
    st::write_file("locked.txt", "write-protected");
    chmod("locked.txt", 0444);
    std::filesystem::create_directory("adir");
    ASSERT_EQ(mkfifo("fifo.txt", 0666), 0);
    struct Case {
        const char *path;
        int error;
    };
    const Case cases[] = {
        {"locked.txt", EACCES},  // the DOS read-only attribute, kept even for root
        {"gone.txt", ENOENT},    // deleted during the call: not made again
        {"nodir/CHAIN.TXT", ENOENT}, {"adir", EISDIR},
        {"fifo.txt", ENXIO},  // no reader: refused without waiting for one
    };
    for (const Case &c : cases) {
        snprintf(portico::ipath, sizeof portico::ipath, "%s", c.path);
        errno = 0;
        EXPECT_EQ(portico::drop::write_drop_file(), WriteBack::Failed) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    EXPECT_EQ(read_file("locked.txt"), "write-protected");
    std::set<std::string> names;
    for (auto &e : std::filesystem::directory_iterator(".")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"locked.txt", "adir", "fifo.txt"}));
    EXPECT_TRUE(std::filesystem::is_empty("adir"));
}

// A write cut short (here by the file-size limit, as a full disk would) must
// not leave new lines over old ones that could pass for a good file: the
// file is left empty. A write refused before its first byte leaves the old
// file whole.
TEST_F(DropFiles, AShortWriteLeavesNoFileThatPassesForGood) {
    const std::string old_text = "old drop file\r\n";
    const std::string new_text(300, 'n');
    struct Case {
        rlim_t limit;
        std::string after;
    };
    // With a limit of 100 the first 100 of 300 bytes go in and the rest fails, so the file must
    // end empty. With a limit of 0 no byte goes in and the old text must survive, which means the
    // file may not be truncated before the first write succeeds.
    const Case cases[] = {{100, ""}, {0, old_text}};
    for (const Case &c : cases) {
        st::write_file("DOOR.SYS", old_text);
        // The limit applies to a whole process, and a lowered hard limit cannot be raised again
        // without privilege. A child keeps it away from the other tests.
        ChildResult r = run_child([&] {
            // By default this signal ends the process. Ignored, it lets the write return an error
            // that the code under test can handle.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {c.limit, c.limit};
            setrlimit(RLIMIT_FSIZE, &lim);
            bool ok = portico::drop::rewrite_file("DOOR.SYS", new_text.data(), new_text.size());
            // The exit code is 0 when the rewrite reported failure, which is the expected outcome.
            // _exit also leaves without running the exit handlers inherited from the parent.
            _exit(ok ? 1 : 0);
        });
        EXPECT_EQ(r.exit_code, 0) << "limit " << c.limit;
        EXPECT_EQ(read_file("DOOR.SYS"), c.after) << "limit " << c.limit;
    }
}

TEST_F(DropFiles, TonameAndPathHelpers) {
    struct Case {
        const char *in, *out;
    };
    // Only a space starts a new word, so the letter after an apostrophe becomes small. A line feed
    // at the end is removed, and double spaces stay.
    const Case names[] = {{"JOHN SMITH", "John Smith"},
                          {"john smith\n", "John Smith"},
                          {"", ""},
                          {"a  b", "A  B"},
                          {"o'NEIL", "O'neil"}};
    for (const Case &c : names) {
        char buf[64];
        snprintf(buf, sizeof buf, "%s", c.in);
        portico::toname(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    EXPECT_STREQ(portico::makepath("", "DOOR.SYS"), "DOOR.SYS");
    EXPECT_STREQ(portico::makepath("/bbs", "DOOR.SYS"), "/bbs/DOOR.SYS");
    EXPECT_STREQ(portico::makepath("/bbs/", "DOOR.SYS"), "/bbs/DOOR.SYS");
    // The tail is compared without regard to case. A text shorter than the tail can never match,
    // as the next line shows.
    EXPECT_TRUE(portico::_strmatchtail("/x/door.sys", "DOOR.SYS"));
    EXPECT_FALSE(portico::_strmatchtail("SYS", "DOOR.SYS"));
    EXPECT_FALSE(portico::_strmatchtail("/x/door32.sys", "DOOR.SYS"));

    st::write_file("f", "12345");
    FILE *f = fopen("f", "rb");
    // Moves the position off the start, so the checks below prove that measuring the size puts the
    // stream back where it was, at 1.
    fgetc(f);
    EXPECT_EQ(portico::_fsize(f), 5);
    EXPECT_EQ(ftell(f), 1);
    fclose(f);
    EXPECT_EQ(portico::_accessmode("f", 4), 0);
    EXPECT_EQ(portico::_accessmode("f", 0), 0);
    EXPECT_EQ(portico::_accessmode("missing", 0), -1);
    std::filesystem::create_directory("d");
    // A directory counts as not accessible, although a plain access call would accept a readable
    // one.
    EXPECT_EQ(portico::_accessmode("d", 4), -1);
}

}  // namespace
