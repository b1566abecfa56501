// The toolkit's command line with a door's own options beside its own: the
// door's values reach its functions, their refusals become the message, the
// first operand is handed back, --negotiate reaches od_control, and the help
// lays the door's rows out like the toolkit's.
#include "startup/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portico.h"

namespace {

using portico::startup::CommandAction;
using portico::startup::LineOptions;
using portico::startup::parse_command_line;

// Log of the calls made to the door's functions, in order. They are plain function pointers that
// receive only the value, so they share this; parse() empties it first.
std::vector<std::string> seen;

// A door function returns null to accept the value, or the text that becomes the error message.
// Here only "9" is refused.
const char *take_level(const char *value) {
    seen.push_back(std::string("level=") + (value ? value : "(none)"));
    return std::string(value) == "9" ? "the level is 1 to 8" : nullptr;
}
// The value is optional, so a bare --colour arrives as a null pointer and is logged as "(none)".
const char *take_colour(const char *value) {
    seen.push_back(std::string("colour=") + (value ? value : "(none)"));
    return nullptr;
}
// An option without a value must be called with null; anything else leaves a log entry that no
// test expects.
const char *take_quiet(const char *value) {
    seen.push_back(value ? "quiet=value?" : "quiet");
    return nullptr;
}

// A zero letter means the option has only its long form. The number of rows is passed as a plain 3
// to the parser and the help, so a new row needs those calls changed too.
const ODCmdOption DOOR[] = {
    {"level", 'L', OD_CMD_VALUE, "N", "the level, 1 to 8", take_level},
    {"colour", 0, OD_CMD_OPTIONAL_VALUE, "WHEN", "colours always, never or auto\n(auto by default)",
     take_colour},
    {"quiet", 'q', OD_CMD_NO_VALUE, nullptr, "say less", take_quiet},
};

struct Parsed {
    CommandAction action;
    std::string error;
    int first;
    LineOptions options;
};

// Takes the list by value because it puts the program name in front. Operand indexes therefore
// count "door" as 0.
Parsed parse(std::vector<const char *> args) {
    args.insert(args.begin(), "door");
    seen.clear();
    Parsed parsed{};
    auto outcome = parse_command_line(static_cast<int>(args.size()), args.data(), DOOR, 3, &parsed.options);
    parsed.action = outcome.action;
    parsed.error = outcome.error;
    parsed.first = outcome.first_operand;
    return parsed;
}

TEST(CommandLine, TheDoorsOptionsReachItsFunctionsInOrder) {
    // -n is the toolkit's own and leaves no log entry. -qL5 is two options in one word, the second
    // with its value attached, and --lev is accepted as a short form of --level.
    Parsed p = parse({"-L", "3", "-n", "2", "--colour", "--colour=never", "-qL5", "--lev=6", "rest", "-l"});
    EXPECT_EQ(p.action, CommandAction::Run);
    EXPECT_EQ(seen, (std::vector<std::string>{"level=3", "colour=(none)", "colour=never", "quiet", "level=5",
                                              "level=6"}));
    EXPECT_TRUE(p.options.has_node);
    EXPECT_EQ(p.options.node, 2);
    EXPECT_EQ(p.first, 9);  // "rest": what follows is the door's, -l included
    EXPECT_FALSE(p.options.local);
}

TEST(CommandLine, RefusalsSayWhy) {
    struct {
        std::vector<const char *> args;
        const char *error;
    } cases[] = {
        {{"-L", "9"}, "the level is 1 to 8"},
        {{"-L"}, "option -L needs a value"},
        {{"--quiet=yes"}, "option --quiet takes no value"},
        {{"--loud"}, "unknown option \"--loud\""},
        {{"-x"}, "unknown option \"-x\""},
        {{"--raw", "--negotiate"}, "give only one of --raw and --telnet"},
        {{"-l", "--negotiate"}, "--negotiate is for a caller on a socket, not --local"},
    };
    for (auto &c : cases) {
        // Each case is a fresh parse, so one refusal cannot affect the next.
        Parsed p = parse(c.args);
        EXPECT_EQ(p.action, CommandAction::Error) << c.error;
        EXPECT_EQ(p.error, c.error);
    }
}

TEST(CommandLine, NegotiateReachesTheControlRecord) {
    Parsed p = parse({"--stdio", "--negotiate"});
    ASSERT_EQ(p.action, CommandAction::Run);
    // Sets a known start value, so that the change seen below can only come from applying the
    // options.
    od_control.od_com_telnet = OD_TELNET_AUTO;
    portico::startup::apply_command_line(p.options);
    EXPECT_EQ(od_control.od_com_telnet, OD_TELNET_NEGOTIATE);
    EXPECT_EQ(od_control.od_com_stdio, 1);
    // od_control is global, so both fields are put back for whatever test runs next in this
    // process.
    od_control.od_com_stdio = 0;
    od_control.od_com_telnet = OD_TELNET_AUTO;
}

TEST(CommandLine, HelpPutsTheDoorsRowsBeforeHelpAndVersion) {
    std::string help = portico::startup::usage_text("door", DOOR, 3, "A door.\n", "Exit codes: 0.\n");
    // rfind with position 0 can match only at the very start, so this checks how the help begins.
    EXPECT_EQ(help.rfind("Usage: door [options]\nA door.\n\n  -l, --local ", 0), 0u);
    // Descriptions start at column 25, counted from 0. The line break inside the colour text
    // continues at that same column, and an option without a letter is indented to line up with
    // the long names.
    EXPECT_NE(help.find("  -L, --level N          the level, 1 to 8\n"
                        "      --colour[=WHEN]    colours always, never or auto\n"
                        "                         (auto by default)\n"
                        "  -q, --quiet            say less\n"
                        "  -h, --help             show this help and exit\n"),
              std::string::npos)
        << help;
    // 16 is the length of the expected tail: the line end before the note, its 14 characters and
    // its own line end.
    EXPECT_EQ(help.substr(help.size() - 16), "\nExit codes: 0.\n");
    // Notes without a line end of their own still end the help's last line.
    help = portico::startup::usage_text("door", DOOR, 3, "A door.", "Exit codes: 0.");
    EXPECT_EQ(help.substr(help.size() - 16), "\nExit codes: 0.\n");
}

}  // namespace
