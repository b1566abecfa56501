// The urna command line: every option in its accepted forms, the values it
// refuses with a clear message, help and version, and what reaches
// od_control.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "portico.h"
#include "startup/command_line.h"

namespace {

using portico::startup::CommandAction;

// What urna's command line asked for: the toolkit's options and the booth's.
struct CommandLine : portico::startup::LineOptions {
    // Both flags live outside the toolkit's LineOptions: the booth's option rows fill the global
    // booth::booth_options, and parse() copies the two values here, so a later parse() cannot
    // change an earlier result.
    bool new_questions = false;
    bool force = false;
};

// The outcome tells whether to run, stop for help or version, or report an error. The options are
// filled by the same pass, before the booth's own refusal can replace the outcome.
struct Parsed {
    portico::startup::ParseOutcome outcome;
    CommandLine options;
};

// The command line as urna reads it, without ending the test: the toolkit's
// parser with the booth's rows, then the booth's own refusals.
Parsed parse(std::vector<const char *> args) {
    // The program name takes index 0 as in a real argv, so the first true argument stands at index
    // 1. The vector is a copy, but the strings are the caller's and must live through the call.
    args.insert(args.begin(), "urna");
    // The count is taken after the name went in, so it covers both. The array has no null pointer
    // behind its last entry, so the count is what bounds it.
    int argc = static_cast<int>(args.size());
    Parsed p;
    // booth_options is global and outlives each call. Without the reset, a booth option given in
    // one case would still be set in the next.
    booth::booth_options = {};
    p.outcome = portico::startup::parse_command_line(argc, args.data(), booth::BOOTH_OPTIONS,
                                                     booth::BOOTH_OPTION_COUNT, &p.options);
    // The booth's refusal is asked only about a line the toolkit would run, so an earlier error
    // keeps its own message, and help or version is never turned into an error.
    if (p.outcome.action == CommandAction::Run) {
        std::string refused = booth::refusal(argc, args.data(), p.outcome.first_operand);
        // An empty text means that the booth has no objection. Any other text turns Run into Error
        // and becomes the message that the tests search.
        if (!refused.empty()) p.outcome = {CommandAction::Error, refused, 0};
    }
    p.options.new_questions = booth::booth_options.new_questions;
    p.options.force = booth::booth_options.force;
    return p;
}

// urna's help.
std::string usage_text() {
    return portico::startup::usage_text("urna", booth::BOOTH_OPTIONS, booth::BOOTH_OPTION_COUNT,
                                        booth::USAGE_ABOUT, booth::USAGE_NOTES);
}

// In each row nullptr and -1 stand for "not given", and the loop turns them into checks of the
// has_ flags. For {"-n", "3"} it expects has_node with node 3, and has_dropfile, has_config and
// has_handle all false.
TEST(BoothCommandLine, AcceptedFormsOfEachOption) {
    // This path has 1 + 300 + 9 = 310 characters, far more than the 59 that info_path keeps, so
    // parsing must not shorten it. The string is declared before the table because the rows hold
    // its c_str().
    const std::string long_path = "/" + std::string(300, 'p') + "/DOOR.SYS";
    struct Case {
        std::vector<const char *> args;
        const char *dropfile;
        int node;
        const char *config;
        int handle;
        bool local;
    };
    // Short options may share one word, and the first that takes a value uses up the rest of it:
    // "-ln3" is local plus node 3. In the last row "3" follows "--conf", so it is a file name and
    // not a node.
    const Case cases[] = {
        {{}, nullptr, -1, nullptr, -1, false},
        {{"--local"}, nullptr, -1, nullptr, -1, true},
        {{"-l"}, nullptr, -1, nullptr, -1, true},
        {{"-d", "/bbs/node3/door32.sys"}, "/bbs/node3/door32.sys", -1, nullptr, -1, false},
        {{"--dropfile=/bbs/n1"}, "/bbs/n1", -1, nullptr, -1, false},
        {{"--dropfile", "/bbs/n1/"}, "/bbs/n1/", -1, nullptr, -1, false},
        {{"-d/bbs/x"}, "/bbs/x", -1, nullptr, -1, false},
        {{"-d", long_path.c_str()}, long_path.c_str(), -1, nullptr, -1, false},
        {{"-n", "3"}, nullptr, 3, nullptr, -1, false},
        {{"--node=65535"}, nullptr, 65535, nullptr, -1, false},
        {{"--node", "1"}, nullptr, 1, nullptr, -1, false},
        {{"-c", "my.cfg"}, nullptr, -1, "my.cfg", -1, false},
        {{"--config=/etc/urna/door.cfg"}, nullptr, -1, "/etc/urna/door.cfg", -1, false},
        {{"--handle", "0"}, nullptr, -1, nullptr, 0, false},
        {{"--handle=7"}, nullptr, -1, nullptr, 7, false},
        {{"-n", "2", "-d", "/d", "-c", "c.cfg", "--handle", "5"}, "/d", 2, "c.cfg", 5, false},
        {{"--local", "--"}, nullptr, -1, nullptr, -1, true},
        // Short options run together, and unambiguous prefixes of long ones.
        {{"-ln3"}, nullptr, 3, nullptr, -1, true},
        {{"-ld", "/bbs/x"}, "/bbs/x", -1, nullptr, -1, true},
        {{"-ld/bbs/x", "-c", "x.cfg"}, "/bbs/x", -1, "x.cfg", -1, true},
        {{"--loc", "--drop=/d", "--conf", "3"}, "/d", -1, "3", -1, true},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.args);
        std::string shown;
        for (const char *a : c.args) shown += std::string(a) + " ";
        // ASSERT ends the test at the first row that does not parse, since the options of a
        // refused line would only add misleading failures. The parser's own message is printed
        // with the row.
        ASSERT_EQ(p.outcome.action, CommandAction::Run) << shown << ": " << p.outcome.error;
        EXPECT_EQ(p.options.local, c.local) << shown;
        EXPECT_EQ(p.options.has_dropfile, c.dropfile != nullptr) << shown;
        if (c.dropfile) {
            EXPECT_EQ(p.options.dropfile, c.dropfile) << shown;
        }
        EXPECT_EQ(p.options.has_node, c.node >= 0) << shown;
        if (c.node >= 0) {
            EXPECT_EQ(p.options.node, c.node) << shown;
        }
        EXPECT_EQ(p.options.has_config, c.config != nullptr) << shown;
        if (c.config) {
            EXPECT_EQ(p.options.config, c.config) << shown;
        }
        // Descriptor 0 is a valid handle, so the test for "given" is >= 0. Treating 0 as unset
        // would lose the "--handle 0" row.
        EXPECT_EQ(p.options.has_handle, c.handle >= 0) << shown;
        if (c.handle >= 0) {
            EXPECT_EQ(p.options.handle, c.handle) << shown;
        }
    }
}

// Each row names only a part of the message, so the wording around it may change. The part must
// still carry what helps the user: the option as typed, the permitted range or the options that
// conflict.
TEST(BoothCommandLine, RefusedArgumentsSayWhy) {
    // A path of exactly OD_PATH_MAX characters must already be refused, while the message names
    // 4095 as the longest one accepted.
    const std::string path_too_long(OD_PATH_MAX, 'p');
    // One character more than the 79 that a device name may have, so this tests the edge and not
    // just some long name.
    const std::string device80(80, 'd');
    struct Case {
        std::vector<const char *> args;
        const char *message_part;
    };
    // The numbers probe both ends of each range and overflow: 0 and 65536 lie just outside 1 to
    // 65535, and 99999999999999999999 does not fit in 64 bits, so it must not wrap into the range.
    // "--utf8 auto" fails because the optional value has to be joined with "="; as a separate word
    // it is an operand.
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option \"--frobnicate\""},
        {{"-x"}, "unknown option \"-x\""},
        {{"--d", "/x"}, "unknown option \"--d\""},  // --dropfile or --device?
        {{"stray"}, "unexpected argument \"stray\""},
        {{"-"}, "unexpected argument"},
        {{"--", "stray"}, "unexpected argument \"stray\""},
        {{"-d"}, "option -d needs a value"},
        {{"--dropfile"}, "needs a value"},
        {{"--dropfile="}, "path is empty"},
        {{"-d", path_too_long.c_str()}, "too long (at most 4095 characters)"},
        {{"-n", "0"}, "from 1 to 65535"},
        {{"-n", "65536"}, "from 1 to 65535"},
        {{"--node=-3"}, "from 1 to 65535"},
        {{"--node=3x"}, "from 1 to 65535"},
        {{"--node="}, "from 1 to 65535"},
        {{"-n", "99999999999999999999"}, "from 1 to 65535"},
        {{"--handle", "-1"}, "descriptor number"},
        {{"--handle=abc"}, "descriptor number"},
        {{"--handle", "99999999999"}, "descriptor number"},
        {{"-c"}, "needs a value"},
        {{"--config="}, "configuration file name is empty"},
        {{"--local=yes"}, "--local takes no value"},
        {{"-lx"}, "unknown option \"-x\""},
        {{"-ld"}, "option -d needs a value"},
        {{"-xl"}, "unknown option \"-x\""},
        {{"--handle=3", "stray"}, "unexpected argument \"stray\""},
        {{"--connect"}, "option --connect needs a value"},
        {{"--connect="}, "HOST:PORT or a socket path"},
        {{"--connect", ":23"}, "HOST:PORT"},
        {{"--connect", "bbs:0"}, "HOST:PORT"},
        {{"--connect", "bbs:65536"}, "HOST:PORT"},
        {{"--connect", "bbs:23x"}, "HOST:PORT"},
        {{"--connect", "::1:23"}, "HOST:PORT"},
        {{"--connect", "[::1]"}, "HOST:PORT"},
        {{"--stdio=1"}, "--stdio takes no value"},
        {{"--stdio", "--handle", "3"}, "only one of --stdio, --connect and --handle"},
        {{"--stdio", "--connect", "h:1"}, "only one of --stdio, --connect and --handle"},
        {{"--connect=h:1", "--handle=4"}, "only one of --stdio, --connect and --handle"},
        {{"-l", "--stdio"}, "--local runs without a caller"},
        {{"--handle", "0", "-l"}, "--local runs without a caller"},
        {{"--stdio", "--device", "/dev/ttyS1"}, "--device names a serial line"},
        {{"--raw", "--telnet"}, "only one of --raw and --telnet"},
        {{"--device="}, "1 to 79 characters"},
        {{"--device", device80.c_str()}, "1 to 79 characters"},
        {{"--utf8=1"}, "--utf8 takes no value"},
        {{"--utf8="}, "--utf8 takes no value but \"auto\""},
        {{"--utf8", "auto"}, "unexpected argument \"auto\""},
        {{"--console", "--stdio"}, "--console puts the sysop on the terminal"},
        {{"--console=1"}, "--console takes no value"},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.args);
        std::string shown;
        for (const char *a : c.args) shown += std::string(a) + " ";
        // EXPECT and not ASSERT, so one wrong row does not hide the results of the rows after it.
        EXPECT_EQ(p.outcome.action, CommandAction::Error) << shown;
        EXPECT_NE(p.outcome.error.find(c.message_part), std::string::npos)
            << shown << " gave \"" << p.outcome.error << "\"";
    }
}

// Parsing stops at the first help or version option, which is why "-l -h --bogus" gives Help
// although --bogus is unknown. An error that comes before it is not covered here.
TEST(BoothCommandLine, HelpAndVersionWinOverWhatFollows) {
    const std::pair<std::vector<const char *>, CommandAction> cases[] = {
        {{"--help"}, CommandAction::Help},
        {{"-h"}, CommandAction::Help},
        {{"--version"}, CommandAction::Version},
        {{"-V"}, CommandAction::Version},
        {{"-l", "-h", "--bogus"}, CommandAction::Help},
        {{"-lV"}, CommandAction::Version},
        {{"-lh"}, CommandAction::Help},
        {{"--vers"}, CommandAction::Version},
    };
    for (const auto &c : cases) EXPECT_EQ(parse(c.first).outcome.action, c.second);
    EXPECT_NE(usage_text().find("--dropfile"), std::string::npos);
    // rfind with position 0 can match only at the very start, so this checks that the help begins
    // with the text. A plain find would also accept it further down.
    EXPECT_EQ(usage_text().rfind("Usage: urna [options]\nUrna! v1.1Beta, a voting booth door", 0), 0u);
}

// The connect text is kept exactly as typed, with the brackets of "[::1]:65535" included.
// "./sock:1" ends like a port but has to be accepted as well.
TEST(BoothCommandLine, CallersLineOptions) {
    struct Case {
        std::vector<const char *> args;
        bool stdio;
        const char *connect;
        bool raw;
        bool telnet;
    };
    const Case cases[] = {
        {{"--stdio"}, true, nullptr, false, false},
        {{"--stdio", "--raw"}, true, nullptr, true, false},
        {{"--connect", "127.0.0.1:2323"}, false, "127.0.0.1:2323", false, false},
        {{"--connect=bbs.example.org:23", "--telnet"}, false, "bbs.example.org:23", false, true},
        {{"--connect", "[::1]:65535", "--raw"}, false, "[::1]:65535", true, false},
        {{"--handle", "3", "--raw"}, false, nullptr, true, false},
        // Not HOST:PORT: the path of the BBS's Unix-domain socket.
        {{"--connect", "/run/wwiv/door-node1.sock"}, false, "/run/wwiv/door-node1.sock", false, false},
        {{"--connect", "door.sock", "--telnet"}, false, "door.sock", false, true},
        {{"--connect", "./sock:1"}, false, "./sock:1", false, false},
    };
    // The messages use args[0] as the label of a row, so a row added here needs at least one
    // argument.
    for (const Case &c : cases) {
        Parsed p = parse(c.args);
        ASSERT_EQ(p.outcome.action, CommandAction::Run) << c.args[0] << ": " << p.outcome.error;
        EXPECT_EQ(p.options.stdio, c.stdio) << c.args[0];
        EXPECT_EQ(p.options.has_connect, c.connect != nullptr) << c.args[0];
        if (c.connect) {
            EXPECT_EQ(p.options.connect, c.connect);
        }
        EXPECT_EQ(p.options.raw, c.raw) << c.args[0];
        EXPECT_EQ(p.options.telnet, c.telnet) << c.args[0];
    }
}

// This covers the second step: parse() only fills the options, and apply_command_line() carries
// them into the global od_control. The three rows differ just in the telnet choice, with automatic
// as the result when neither --telnet nor --raw is given.
TEST(BoothCommandLine, CallersLineReachesTheControlRecord) {
    const std::pair<std::vector<const char *>, uint8_t> cases[] = {
        {{"--connect", "127.0.0.1:2323"}, OD_TELNET_AUTO},
        {{"--connect", "127.0.0.1:2323", "--telnet"}, OD_TELNET_ON},
        {{"--connect", "127.0.0.1:2323", "--raw"}, OD_TELNET_OFF},
    };
    for (const auto &c : cases) {
        // Set back on each pass, because od_control keeps the value of the previous row and could
        // make a row pass by accident.
        od_control.od_com_telnet = OD_TELNET_AUTO;
        // The field is filled with 'z' and has no NUL left, so the comparison below succeeds only
        // if the text was written together with its terminator.
        memset(od_control.od_com_connect, 'z', sizeof od_control.od_com_connect);
        Parsed p = parse(c.first);
        ASSERT_EQ(p.outcome.action, CommandAction::Run);
        portico::startup::apply_command_line(p.options);
        EXPECT_STREQ(od_control.od_com_connect, "127.0.0.1:2323");
        EXPECT_EQ(od_control.od_com_telnet, c.second);
        EXPECT_EQ(od_control.od_com_stdio, 0);
    }
    Parsed p = parse({"--stdio"});
    portico::startup::apply_command_line(p.options);
    EXPECT_EQ(od_control.od_com_stdio, 1);
    EXPECT_EQ(od_control.od_console, 0);
    // Applying options does not clear those that are absent, so the stdio flag must be cleared by
    // hand before the console case.
    od_control.od_com_stdio = 0;
    p = parse({"--console", "--handle", "4"});
    ASSERT_EQ(p.outcome.action, CommandAction::Run) << p.outcome.error;
    portico::startup::apply_command_line(p.options);
    EXPECT_EQ(od_control.od_console, 1);
    EXPECT_EQ(od_control.od_com_handle, 4);
    // od_control is shared by all tests of the program. The fields changed here go back to their
    // unset values, -1 for the handle since 0 would be a real descriptor.
    od_control.od_console = 0;
    od_control.od_com_handle = -1;
    od_control.od_com_connect[0] = '\0';
    od_control.od_com_telnet = OD_TELNET_AUTO;
}

// A null pointer, meaning that TASK is not set, is fine, but an empty string is a set and useless
// value and is refused. " 4" is refused too, though strtol would skip the blank.
TEST(BoothCommandLine, TaskMustBeANodeNumber) {
    const char *good[] = {nullptr, "1", "7", "65535"};
    for (const char *task : good)
        EXPECT_EQ(portico::startup::check_task(task).action, CommandAction::Run) << task;
    const char *bad[] = {"abc", "", "0", "3x", "-2", "65536", " 4"};
    for (const char *task : bad) {
        portico::startup::ParseOutcome outcome = portico::startup::check_task(task);
        EXPECT_EQ(outcome.action, CommandAction::Error) << task;
        EXPECT_NE(outcome.error.find("TASK"), std::string::npos) << outcome.error;
        // The message must quote the value, so that even an empty one shows up, as "".
        EXPECT_NE(outcome.error.find(std::string("\"") + task + "\""), std::string::npos) << outcome.error;
    }
}

// Errorlevels 0 to 6 belong to the door, so a batch script could not tell a usage error from a
// door result if EXIT_USAGE were one of them.
TEST(BoothCommandLine, UsageErrorsExitApartFromTheDoorsErrorlevels) {
    for (int errorlevel = 0; errorlevel <= 6; errorlevel++)
        EXPECT_NE(portico::startup::EXIT_USAGE, errorlevel);
}

TEST(BoothCommandLine, OptionsReachTheControlRecord) {
    Parsed p = parse({"-d", "/bbs/node9/DOOR.SYS", "-n", "9", "-c", "n9.cfg", "--handle", "4"});
    ASSERT_EQ(p.outcome.action, CommandAction::Run);
    // Removes any terminator left from earlier, so a copy that forgot its NUL would fail the
    // comparison.
    memset(od_control.info_path, 'z', sizeof od_control.info_path);
    portico::startup::apply_command_line(p.options);
    EXPECT_STREQ(od_control.info_path, "/bbs/node9/DOOR.SYS");
    EXPECT_EQ(od_control.od_node, 9);
    // Must come before the string comparison and must be fatal, because a null file name would
    // make the text check meaningless.
    ASSERT_NE(od_control.od_config_filename, nullptr);
    EXPECT_STREQ(od_control.od_config_filename, "n9.cfg");
    EXPECT_EQ(od_control.od_com_handle, 4);
    // Equality, not a bit test: the drop file path and the node are marked as given, while the
    // config name and handle on the same line set no bit here.
    EXPECT_EQ(od_control.od_given, OD_GIVEN_INFO_PATH | OD_GIVEN_NODE);
}

// A drop-file path longer than info_path holds: info_path keeps what fits,
// the whole path stands beside it.
TEST(BoothCommandLine, LongDropFilePathIsHeldWhole) {
    // 5 + 200 + 9 = 214 characters. The first 59 are "/bbs/" and 54 of the n's, which is what
    // info_path is expected to hold below.
    const std::string path = "/bbs/" + std::string(200, 'n') + "/door.sys";
    Parsed p = parse({"-d", path.c_str()});
    ASSERT_EQ(p.outcome.action, CommandAction::Run);
    portico::startup::apply_command_line(p.options);
    EXPECT_EQ(std::string(od_control.info_path), path.substr(0, 59));
    EXPECT_EQ(std::string(od_control.od_info_path_full), path);
}

TEST(BoothCommandLine, SerialDeviceReachesTheControlRecord) {
    Parsed p = parse({"--device", "/dev/ttyUSB0", "--utf8"});
    ASSERT_EQ(p.outcome.action, CommandAction::Run);
    EXPECT_TRUE(p.options.utf8);
    memset(od_control.od_com_device, 'z', sizeof od_control.od_com_device);
    portico::startup::apply_command_line(p.options);
    EXPECT_STREQ(od_control.od_com_device, "/dev/ttyUSB0");
}

// --utf8 says the caller's terminal is UTF-8, --utf8=auto asks it; the
// last one given wins.
TEST(BoothCommandLine, Utf8ChoiceReachesTheControlRecord) {
    // The two rows with both forms have them in opposite order, so a fixed preference for either
    // one would fail.
    const struct {
        std::vector<const char *> args;
        char value;
    } cases[] = {
        {{"--utf8"}, OD_UTF8_ON},
        {{"--utf8=auto"}, OD_UTF8_AUTO},
        {{"--utf8=auto", "--utf8"}, OD_UTF8_ON},
        {{"--utf8", "--utf8=auto"}, OD_UTF8_AUTO},
        {{}, OD_UTF8_OFF},
    };
    for (const auto &c : cases) {
        Parsed p = parse(c.args);
        ASSERT_EQ(p.outcome.action, CommandAction::Run) << p.outcome.error;
        // Starting from OFF gives every row the same ground. The empty row then passes only if
        // applying no option leaves the field at OFF.
        od_control.od_caller_utf8 = OD_UTF8_OFF;
        portico::startup::apply_command_line(p.options);
        EXPECT_EQ(od_control.od_caller_utf8, c.value);
    }
}

// The values 17 and "keep" are ones that no default would plausibly produce, so a write of
// defaults for absent options would show. This is what lets settings from elsewhere survive an
// empty command line.
TEST(BoothCommandLine, UnsetOptionsLeaveTheControlRecordAlone) {
    od_control.od_force_local = 0;
    od_control.od_node = 17;
    od_control.od_com_handle = -1;
    strcpy(od_control.info_path, "keep");
    od_control.od_given = 0;
    Parsed p = parse({});
    portico::startup::apply_command_line(p.options);
    EXPECT_EQ(od_control.od_force_local, 0);
    EXPECT_EQ(od_control.od_node, 17);
    EXPECT_EQ(od_control.od_com_handle, -1);
    EXPECT_STREQ(od_control.info_path, "keep");
    EXPECT_EQ(od_control.od_given, 0);
}

}  // namespace
