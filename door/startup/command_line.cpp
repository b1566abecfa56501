/*
 * The door's command line. Each of the toolkit's options is one row of a
 * table (its long and short names, whether it takes a value, the function
 * that checks and stores the value, and its help), and a door adds rows of
 * its own; the C library's getopt_long does the parsing, so every form a
 * Linux command accepts works ("--name value", "--name=value", an
 * unambiguous prefix of a long name, "-x value", "-xvalue", and short
 * options run together as in "-lV"). What the options mean to the door is
 * decided by start-up; this file only fills od_control before od_init runs.
 */
#include "startup/command_line.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace portico::startup {
namespace {

// Stores a checked option value; false with an error message when it is bad.
using ValueSetter = bool (*)(const char *value, LineOptions *options, std::string *error);

struct OptionRow {
    const char *long_name;
    char short_name;
    int value;             // OD_CMD_NO_VALUE, OD_CMD_VALUE or OD_CMD_OPTIONAL_VALUE
    CommandAction action;  // Run for the options that only set something
    ValueSetter set;
    const char *help;  // its lines in the help, as they are shown
};

// getopt_long's codes for the rows without a letter: the toolkit's, the door's.
constexpr int TOOLKIT_BASE = 0x100;
constexpr int DOOR_BASE = 0x200;
// The column where the help's descriptions start.
constexpr size_t HELP_COLUMN = 25;

// Reads a decimal number from `min` to `max`: digits only, nothing else.
bool parse_number(const char *text, long min, long max, long *value) {
    if (*text == '\0') return false;
    long number = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return false;
        number = number * 10 + (*p - '0');
        if (number > max) return false;
    }
    if (number < min) return false;
    *value = number;
    return true;
}

// --dropfile: a drop file or the directory to search, as long as the system allows.
bool set_dropfile(const char *value, LineOptions *options, std::string *error) {
    size_t length = strlen(value);
    if (length == 0) {
        *error = "the drop file path is empty";
        return false;
    }
    if (length > static_cast<size_t>(MAX_INFO_PATH)) {
        *error = "the drop file path is too long (at most " + std::to_string(MAX_INFO_PATH) + " characters)";
        return false;
    }
    options->has_dropfile = true;
    options->dropfile = value;
    return true;
}

// --node: the node number, 1 to 65535.
bool set_node(const char *value, LineOptions *options, std::string *error) {
    long node = 0;
    if (!parse_number(value, 1, 65535, &node)) {
        *error = std::string("the node number must be a number from 1 to 65535, not \"") + value + "\"";
        return false;
    }
    options->has_node = true;
    options->node = static_cast<uint16_t>(node);
    return true;
}

// --config: the configuration file to read instead of door.cfg.
bool set_config(const char *value, LineOptions *options, std::string *error) {
    if (*value == '\0') {
        *error = "the configuration file name is empty";
        return false;
    }
    options->has_config = true;
    options->config = value;
    return true;
}

// --handle: the descriptor of the caller's connection, 0 or more.
bool set_handle(const char *value, LineOptions *options, std::string *error) {
    long handle = 0;
    if (!parse_number(value, 0, 0x7FFFFFFF, &handle)) {
        *error = std::string("the connection handle must be a descriptor number, not \"") + value + "\"";
        return false;
    }
    options->has_handle = true;
    options->handle = static_cast<int32_t>(handle);
    return true;
}

// --device: the serial device to open for the caller's line instead of /dev/ttyS<port>.
bool set_device(const char *value, LineOptions *options, std::string *error) {
    size_t length = strlen(value);
    if (length == 0 || length > static_cast<size_t>(MAX_DEVICE_PATH)) {
        *error = "the serial device path must be 1 to " + std::to_string(MAX_DEVICE_PATH) +
                 " characters long: \"" + value + "\"";
        return false;
    }
    options->has_device = true;
    options->device = value;
    return true;
}

// HOST:PORT, as opposed to a Unix-domain socket's path: a path has a "/"
// or no ":" at all (the same rule as the connection's).
bool looks_like_host_and_port(const std::string &target) {
    return target.find('/') == std::string::npos && target.find(':') != std::string::npos;
}

// --connect: HOST:PORT of the BBS's one-time port (HOST may be a name, an
// IPv4 address or an IPv6 address in brackets), or the path of its
// Unix-domain socket: anything that is not HOST:PORT, such as an absolute path.
bool set_connect(const char *value, LineOptions *options, std::string *error) {
    std::string target = value;
    if (target.empty() || target.size() > static_cast<size_t>(MAX_CONNECT_TARGET)) {
        *error = "the address to connect to must be HOST:PORT or a socket path of 1 to " +
                 std::to_string(MAX_CONNECT_TARGET) + " characters, not \"" + target + "\"";
        return false;
    }
    options->has_connect = true;
    options->connect = target;
    if (!looks_like_host_and_port(target)) return true;  // a Unix-domain socket path
    size_t colon = target.rfind(':');
    long port = 0;
    bool ok = colon > 0 && parse_number(target.c_str() + colon + 1, 1, 65535, &port);
    if (ok && target[0] == '[') ok = colon >= 3 && target[colon - 1] == ']';
    if (ok && target[0] != '[') ok = target.find(':') == colon;  // a bare IPv6 address needs brackets
    if (!ok) {
        *error = std::string(
                     "the address to connect to must be HOST:PORT with a port from 1 to 65535, or the "
                     "path of a Unix-domain socket, not \"") +
                 value + "\"";
        return false;
    }
    return true;
}

// --utf8: the caller's terminal shows UTF-8, not the PC character set;
// --utf8=auto: ask the caller's terminal.
bool set_utf8(const char *value, LineOptions *options, std::string *error) {
    if (value == nullptr) {
        options->utf8 = true;
        options->utf8_auto = false;
    } else if (strcmp(value, "auto") == 0) {
        options->utf8_auto = true;
        options->utf8 = false;
    } else {
        *error = std::string("--utf8 takes no value but \"auto\", not \"") + value + "\"";
        return false;
    }
    return true;
}

// The options without a value.
bool set_local(const char *, LineOptions *options, std::string *) { return options->local = true; }
bool set_console(const char *, LineOptions *options, std::string *) { return options->console = true; }
bool set_stdio(const char *, LineOptions *options, std::string *) { return options->stdio = true; }
bool set_raw(const char *, LineOptions *options, std::string *) { return options->raw = true; }
bool set_telnet(const char *, LineOptions *options, std::string *) { return options->telnet = true; }
bool set_negotiate(const char *, LineOptions *options, std::string *) { return options->negotiate = true; }

constexpr OptionRow OPTIONS[] = {
    {"local", 'l', OD_CMD_NO_VALUE, CommandAction::Run, set_local,
     "  -l, --local            run locally, without a caller on a line\n"},
    {"console", 0, OD_CMD_NO_VALUE, CommandAction::Run, set_console,
     "      --console          the sysop watches on this terminal and has the sysop keys here\n"
     "                         (the caller is on the line given; with a local drop file the\n"
     "                         sysop is the caller)\n"},
    {"dropfile", 'd', OD_CMD_VALUE, CommandAction::Run, set_dropfile,
     "  -d, --dropfile PATH    the drop file, or the directory to look in\n"},
    {"node", 'n', OD_CMD_VALUE, CommandAction::Run, set_node,
     "  -n, --node N           the node number, 1 to 65535\n"},
    {"config", 'c', OD_CMD_VALUE, CommandAction::Run, set_config,
     "  -c, --config FILE      the configuration file to read instead of door.cfg\n"},
    {"handle", 0, OD_CMD_VALUE, CommandAction::Run, set_handle,
     "      --handle N         the descriptor of the caller's connection handed over by the BBS\n"},
    {"stdio", 0, OD_CMD_NO_VALUE, CommandAction::Run, set_stdio,
     "      --stdio            the caller is on standard input and output\n"},
    {"connect", 0, OD_CMD_VALUE, CommandAction::Run, set_connect,
     "      --connect HOST:PORT|PATH\n"
     "                         connect to the BBS's TCP port or Unix-domain socket for the\n"
     "                         caller (raw bytes unless --telnet)\n"},
    {"raw", 0, OD_CMD_NO_VALUE, CommandAction::Run, set_raw,
     "      --raw              a socket carries plain bytes: no telnet\n"},
    {"telnet", 0, OD_CMD_NO_VALUE, CommandAction::Run, set_telnet,
     "      --telnet           a socket speaks telnet, also one made by --connect\n"},
    {"negotiate", 0, OD_CMD_NO_VALUE, CommandAction::Run, set_negotiate,
     "      --negotiate        a socket speaks telnet that nobody negotiated (inetd, socat): the\n"
     "                         door offers echo and single keys, and asks the window size\n"},
    {"device", 0, OD_CMD_VALUE, CommandAction::Run, set_device,
     "      --device PATH      the serial device of the caller's line, for the door to open\n"},
    {"utf8", 0, OD_CMD_OPTIONAL_VALUE, CommandAction::Run, set_utf8,
     "      --utf8             the caller's terminal shows UTF-8 rather than the PC character set\n"
     "      --utf8=auto        ask an ANSI caller's terminal at start whether it shows UTF-8\n"},
};
constexpr int OPTION_COUNT = static_cast<int>(sizeof OPTIONS / sizeof *OPTIONS);
constexpr OptionRow HELP_ROW = {"help",          'h',
                                OD_CMD_NO_VALUE, CommandAction::Help,
                                nullptr,         "  -h, --help             show this help and exit\n"};
constexpr OptionRow VERSION_ROW = {"version",       'V',
                                   OD_CMD_NO_VALUE, CommandAction::Version,
                                   nullptr,         "  -V, --version          show the version and exit\n"};

// One option as getopt_long reports it: a toolkit row or a door row.
struct Found {
    const OptionRow *toolkit = nullptr;
    const ODCmdOption *door = nullptr;
};

// The table getopt_long works from, the toolkit's rows, -h, -V and the door's.
class Tables {
  public:
    Tables(const ODCmdOption *door, int count) : door_(door), count_(count) {
        for (int i = 0; i < OPTION_COUNT; ++i) add_toolkit(OPTIONS[i], TOOLKIT_BASE + i);
        add_toolkit(HELP_ROW, 'h');
        add_toolkit(VERSION_ROW, 'V');
        for (int i = 0; i < count; ++i) {
            const ODCmdOption &row = door[i];
            if (row.long_name == nullptr) continue;
            int code = row.short_name ? (unsigned char)row.short_name : DOOR_BASE + i;
            add(row.long_name, row.short_name, row.value, code);
        }
        longs_.push_back({nullptr, 0, nullptr, 0});
    }
    const struct option *longs() const { return longs_.data(); }
    const char *shorts() const { return shorts_.c_str(); }

    // The row getopt_long reported by `code`.
    Found find(int code) const {
        for (int i = 0; i < OPTION_COUNT; ++i)
            if ((OPTIONS[i].short_name ? OPTIONS[i].short_name : TOOLKIT_BASE + i) == code)
                return {&OPTIONS[i]};
        if (code == 'h') return {&HELP_ROW};
        if (code == 'V') return {&VERSION_ROW};
        for (int i = 0; i < count_; ++i)
            if ((door_[i].short_name ? (unsigned char)door_[i].short_name : DOOR_BASE + i) == code)
                return {nullptr, &door_[i]};
        return {};
    }

  private:
    void add_toolkit(const OptionRow &row, int code) {
        add(row.long_name, row.short_name, static_cast<char>(row.value),
            row.short_name ? row.short_name : code);
    }
    void add(const char *name, char letter, char value, int code) {
        int has = value == OD_CMD_OPTIONAL_VALUE ? optional_argument
                  : value == OD_CMD_VALUE        ? required_argument
                                                 : no_argument;
        longs_.push_back({name, has, nullptr, code});
        if (letter) {
            shorts_ += letter;
            if (value == OD_CMD_VALUE) shorts_ += ':';
        }
    }

    const ODCmdOption *door_;
    int count_;
    std::vector<struct option> longs_;
    // "+" stops at the first argument that is not an option, ":" reports a
    // missing value apart from an unknown option.
    std::string shorts_ = "+:";
};

// An error outcome with its message.
ParseOutcome fail(const std::string &message) { return {CommandAction::Error, message, 0}; }

// The long option as written in `arg`, up to any "=".
std::string long_as_written(const char *arg) {
    std::string text = arg;
    return text.substr(0, text.find('='));
}

// The message for what getopt_long refused: "?" an unknown option (code 0
// for a long one, else the letter) or a long one given a value it does not
// take (code of its row); ":" a value missing. `arg` is the argument just read.
std::string refusal(const Tables &tables, int result, const char *arg, int code) {
    Found row = tables.find(code);
    char letter = row.toolkit ? row.toolkit->short_name : row.door ? row.door->short_name : 0;
    bool known = row.toolkit || row.door;
    bool written_long = arg[0] == '-' && arg[1] == '-';
    if (result == ':') {
        if (known && letter && !written_long) return std::string("option -") + letter + " needs a value";
        return "option " + long_as_written(arg) + " needs a value";
    }
    if (code == 0) return "unknown option \"" + long_as_written(arg) + "\"";
    if (known) return "option " + long_as_written(arg) + " takes no value";
    return std::string("unknown option \"-") + (char)code + "\"";
}

// Options that name the caller's line in two ways at once.
std::string conflict(const LineOptions &options) {
    int lines = (options.stdio ? 1 : 0) + (options.has_connect ? 1 : 0) + (options.has_handle ? 1 : 0);
    if (lines > 1) return "give only one of --stdio, --connect and --handle";
    if (lines == 1 && options.local)
        return "--local runs without a caller: it cannot be used with --stdio, --connect or --handle";
    if (lines == 1 && options.has_device)
        return "--device names a serial line to open: it cannot be used with --stdio, --connect or --handle";
    if (options.raw && (options.telnet || options.negotiate)) return "give only one of --raw and --telnet";
    if (options.negotiate && options.local) return "--negotiate is for a caller on a socket, not --local";
    if (options.console && options.stdio)
        return "--console puts the sysop on the terminal the door runs on, which --stdio gives the caller: "
               "use one of them";
    return "";
}

// One door row's lines in the help: names and value at the left, the
// description (each "\n" a continued line) from HELP_COLUMN.
std::string door_help(const ODCmdOption &row) {
    std::string left = row.short_name ? std::string("  -") + row.short_name + ", --" : "      --";
    left += row.long_name;
    if (row.value_name != nullptr)
        left += (row.value == OD_CMD_OPTIONAL_VALUE ? "[=" : " ") + std::string(row.value_name) +
                (row.value == OD_CMD_OPTIONAL_VALUE ? "]" : "");
    std::string text = left;
    const char *help = row.help ? row.help : "";
    if (left.size() + 1 > HELP_COLUMN) {
        text += "\n" + std::string(HELP_COLUMN, ' ');
    } else {
        text += std::string(HELP_COLUMN - left.size(), ' ');
    }
    for (const char *p = help; *p; ++p) {
        text += *p;
        if (*p == '\n' && p[1] != '\0') text += std::string(HELP_COLUMN, ' ');
    }
    if (text.back() != '\n') text += '\n';
    return text;
}

}  // namespace

ParseOutcome parse_command_line(int argc, const char *const *argv, const ODCmdOption *door, int count,
                                LineOptions *options) {
    Tables tables(door, door ? count : 0);
    char *const *args = const_cast<char *const *>(argv);
    optind = 0;  // a fresh scan, also when called more than once
    opterr = 0;  // the messages are ours
    for (;;) {
        int result = getopt_long(argc, args, tables.shorts(), tables.longs(), nullptr);
        if (result == -1) break;
        if (result == '?' || result == ':') return fail(refusal(tables, result, argv[optind - 1], optopt));
        Found row = tables.find(result);
        if (row.door != nullptr) {
            const char *trouble = row.door->set ? row.door->set(optarg) : nullptr;
            if (trouble != nullptr) return fail(trouble);
            continue;
        }
        if (row.toolkit == nullptr) return fail("unknown option \"" + std::string(argv[optind - 1]) + "\"");
        if (row.toolkit->action != CommandAction::Run) return {row.toolkit->action, "", 0};
        std::string error;
        if (!row.toolkit->set(optarg, options, &error)) return fail(error);
    }
    std::string clash = conflict(*options);
    if (!clash.empty()) return fail(clash);
    return {CommandAction::Run, "", optind};
}

ParseOutcome check_task(const char *task) {
    long node = 0;
    if (task == nullptr || parse_number(task, 1, 65535, &node)) return {CommandAction::Run, "", 0};
    return fail(std::string("the TASK environment variable must be a node number from 1 to 65535, not \"") +
                task + "\"");
}

std::string config_trouble(const std::string &name) {
    std::string bare = name;
    size_t cut = name.find_last_of("\\:");
    if (cut != std::string::npos) bare = name.substr(cut + 1);
    std::string trouble = strerror(ENOENT);
    for (const std::string &candidate : {name, bare}) {
        int fd = open(candidate.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (candidate == name) trouble = strerror(errno);
            continue;
        }
        struct stat st {};
        bool ordinary = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        close(fd);
        if (ordinary) return "";
        const char *kind = S_ISFIFO(st.st_mode)                         ? "a FIFO"
                           : S_ISDIR(st.st_mode)                        ? "a directory"
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                           : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                        : "a special file";
        return std::string("it is ") + kind + ", not an ordinary file";
    }
    return trouble;
}

void apply_command_line(const LineOptions &options) {
    if (options.local) od_control.od_force_local = 1;
    if (options.console) od_control.od_console = 1;
    // The drop file and the node are the BBS's word for this call: door.cfg
    // does not override them.
    if (options.has_dropfile) {
        snprintf(od_control.info_path, sizeof od_control.info_path, "%.*s",
                 (int)sizeof od_control.info_path - 1, options.dropfile.c_str());
        snprintf(od_control.od_info_path_full, sizeof od_control.od_info_path_full, "%s",
                 options.dropfile.c_str());
        od_control.od_given |= OD_GIVEN_INFO_PATH;
    }
    if (options.has_node) {
        od_control.od_node = options.node;
        od_control.od_given |= OD_GIVEN_NODE;
    }
    if (options.has_config) od_control.od_config_filename = options.config.c_str();
    if (options.has_handle) od_control.od_com_handle = options.handle;
    if (options.has_device) {
        memset(od_control.od_com_device, 0, sizeof od_control.od_com_device);
        memcpy(od_control.od_com_device, options.device.data(), options.device.size());
    }
    if (options.utf8) od_control.od_caller_utf8 = OD_UTF8_ON;
    if (options.utf8_auto) od_control.od_caller_utf8 = OD_UTF8_AUTO;
    if (options.stdio) od_control.od_com_stdio = 1;
    if (options.has_connect) {
        memset(od_control.od_com_connect, 0, sizeof od_control.od_com_connect);
        memcpy(od_control.od_com_connect, options.connect.data(), options.connect.size());
    }
    if (options.raw) od_control.od_com_telnet = OD_TELNET_OFF;
    if (options.telnet) od_control.od_com_telnet = OD_TELNET_ON;
    if (options.negotiate) od_control.od_com_telnet = OD_TELNET_NEGOTIATE;
}

std::string usage_text(const char *program, const ODCmdOption *door, int count, const char *about,
                       const char *notes) {
    std::string text = std::string("Usage: ") + program + " [options]\n";
    if (about != nullptr && *about) text += std::string(about) + "\n";
    for (const OptionRow &row : OPTIONS) text += row.help;
    for (int i = 0; door != nullptr && i < count; ++i)
        if (door[i].long_name != nullptr) text += door_help(door[i]);
    text += HELP_ROW.help;
    text += VERSION_ROW.help;
    text +=
        "\n"
        "Without --local or --console no terminal gets the sysop's screen or keys. The\n"
        "drop file's port, handle and rate are information only unless it hands over a\n"
        "socket; with no line given the caller is on standard input and output. A serial\n"
        "device is opened only when --device or door.cfg's SerialPort names it.\n";
    if (notes != nullptr && *notes) {
        text += std::string("\n") + notes;
        // The help ends its last line also when the door's notes do not.
        if (text.back() != '\n') text += '\n';
    }
    return text;
}

}  // namespace portico::startup

using namespace portico::startup;

namespace {

// What od_parse_cmd_line was given, for od_cmd_line_error's help.
struct Given {
    std::string program = "door";
    std::string command_line;  // as given, for the log of a refused start
    const ODCmdOption *door = nullptr;
    int count = 0;
    std::string about, notes;
};
Given given;
LineOptions parsed;

// The help for the command line od_parse_cmd_line read.
std::string given_usage() {
    return usage_text(given.program.c_str(), given.door, given.count, given.about.c_str(),
                      given.notes.c_str());
}

// Tells the log and the system log why the door did not start (the BBS
// keeps only the exit code), with the command line it was given, and ends
// the program with exit code 64.
[[noreturn]] void refuse_start(const std::string &reason) {
    od_log_failure((reason + "\nCommand line:" + given.command_line + "\n").c_str());
    exit(EXIT_USAGE);
}

}  // namespace

// Refuses the command line: the program's name and the message, the help,
// and exit code 64.
extern "C" void od_cmd_line_error(const char *message) {
    const char *text = message ? message : "bad command line";
    fprintf(stderr, "%s: %s\n%s", given.program.c_str(), text, given_usage().c_str());
    fflush(stderr);
    refuse_start(given.program + ": bad command line: " + text);
}

// Reads the toolkit's and the door's options; prints the help or the
// version, or refuses a bad line, and ends the program then; otherwise
// stores the toolkit's options in od_control and returns the index of the
// first argument that is no option.
extern "C" int od_parse_cmd_line(int argc, char *argv[], const ODCmdOption *options, int count,
                                 const char *about, const char *notes) {
    if (argc > 0 && argv != nullptr && argv[0] != nullptr && argv[0][0] != '\0') {
        const char *slash = strrchr(argv[0], '/');
        given.program = slash ? slash + 1 : argv[0];
    }
    given.command_line.clear();
    for (int i = 0; argv != nullptr && i < argc; ++i) given.command_line += std::string(" ") + argv[i];
    given.door = options;
    given.count = options ? count : 0;
    given.about = about ? about : "";
    given.notes = notes ? notes : "";
    parsed = LineOptions{};
    ParseOutcome outcome = parse_command_line(argc, argv, options, given.count, &parsed);
    if (outcome.action == CommandAction::Run) {
        ParseOutcome task = check_task(getenv("TASK"));
        if (task.action != CommandAction::Run) outcome = task;
    }
    switch (outcome.action) {
        case CommandAction::Help:
            fputs(given_usage().c_str(), stdout);
            fflush(stdout);
            exit(EXIT_COMMAND_LINE_OK);
        case CommandAction::Version:
            printf("%s\n", od_control.od_prog_name[0] ? od_control.od_prog_name : given.program.c_str());
            fflush(stdout);
            exit(EXIT_COMMAND_LINE_OK);
        case CommandAction::Error:
            od_cmd_line_error(outcome.error.c_str());
        case CommandAction::Run:
            break;
    }
    // A configuration file the BBS names must be there: running on defaults
    // instead would hide the mistake.
    if (parsed.has_config) {
        std::string trouble = config_trouble(parsed.config);
        if (!trouble.empty()) {
            std::string message =
                given.program + ": cannot read the configuration file \"" + parsed.config + "\": " + trouble;
            fprintf(stderr, "%s\n", message.c_str());
            fflush(stderr);
            refuse_start(message);
        }
    }
    apply_command_line(parsed);
    return outcome.first_operand;
}
