/*
 * The urna command line. Each option is one row of a table (its long and
 * short names, whether it takes a value, and the function that checks and
 * stores the value), so that adding an option is adding a row; the C
 * library's getopt_long does the parsing, so every form a Linux command
 * accepts works ("--name value", "--name=value", an unambiguous prefix of
 * a long name, "-x value", "-xvalue", and short options run together as in
 * "-lV"). What the options mean to the door is decided by start-up; this
 * file only fills od_control before od_init runs.
 */
#include "command_line.h"

#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "portico.h"

namespace booth {
namespace {

// Stores a checked option value; false with an error message when it is bad.
using ValueSetter = bool (*)(const char *value, CommandLine *options, std::string *error);

struct OptionRow {
    const char *long_name;
    char short_name;
    bool takes_value;
    CommandAction action;                // Run for the options that only set something
    ValueSetter set;                     // for options with a value
    void (*flag)(CommandLine *options);  // for options without one
    // The value may be left out (long form only, "--name=value"): `set`
    // then gets nullptr.
    bool value_optional = false;
};

// getopt_long's code for row `index` (short options report their letter).
constexpr int LONG_ONLY_BASE = 0x100;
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

// HOST:PORT, as opposed to a Unix-domain socket's path: a path has a "/"
// or no ":" at all (the same rule as the door layer's).
bool looks_like_host_and_port(const std::string &target) {
    return target.find('/') == std::string::npos && target.find(':') != std::string::npos;
}

// --dropfile: a drop file or the directory to search, as long as the system allows.
bool set_dropfile(const char *value, CommandLine *options, std::string *error) {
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
bool set_node(const char *value, CommandLine *options, std::string *error) {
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
bool set_config(const char *value, CommandLine *options, std::string *error) {
    if (*value == '\0') {
        *error = "the configuration file name is empty";
        return false;
    }
    options->has_config = true;
    options->config = value;
    return true;
}

// --handle: the descriptor of the caller's connection, 0 or more.
bool set_handle(const char *value, CommandLine *options, std::string *error) {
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
bool set_device(const char *value, CommandLine *options, std::string *error) {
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

// --connect: HOST:PORT of the BBS's one-time port (HOST may be a name, an
// IPv4 address or an IPv6 address in brackets), or the path of its
// Unix-domain socket: anything that is not HOST:PORT, such as an absolute path.
bool set_connect(const char *value, CommandLine *options, std::string *error) {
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
bool set_utf8(const char *value, CommandLine *options, std::string *error) {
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

// --stdio: the caller is on standard input and output.
void set_stdio(CommandLine *options) { options->stdio = true; }

// --raw: a socket carries plain bytes.
void set_raw(CommandLine *options) { options->raw = true; }

// --telnet: a socket speaks telnet, also one the door connects itself.
void set_telnet(CommandLine *options) { options->telnet = true; }
// --new: the new-questions scan for the BBS's logon sequence.
void set_new_questions(CommandLine *options) { options->new_questions = true; }

// --force: with --new, the caller answers every open new question.
void set_force(CommandLine *options) { options->force = true; }

// --local: run without a caller on a line.
void set_local(CommandLine *options) { options->local = true; }

// --console: the sysop watches on the terminal the door was started on.
void set_console(CommandLine *options) { options->console = true; }

constexpr OptionRow OPTIONS[] = {
    {"local", 'l', false, CommandAction::Run, nullptr, set_local},
    {"console", 0, false, CommandAction::Run, nullptr, set_console},
    {"dropfile", 'd', true, CommandAction::Run, set_dropfile, nullptr},
    {"node", 'n', true, CommandAction::Run, set_node, nullptr},
    {"config", 'c', true, CommandAction::Run, set_config, nullptr},
    {"handle", 0, true, CommandAction::Run, set_handle, nullptr},
    {"stdio", 0, false, CommandAction::Run, nullptr, set_stdio},
    {"connect", 0, true, CommandAction::Run, set_connect, nullptr},
    {"raw", 0, false, CommandAction::Run, nullptr, set_raw},
    {"telnet", 0, false, CommandAction::Run, nullptr, set_telnet},
    {"device", 0, true, CommandAction::Run, set_device, nullptr},
    {"utf8", 0, true, CommandAction::Run, set_utf8, nullptr, true},
    {"new", 0, false, CommandAction::Run, nullptr, set_new_questions},
    {"force", 0, false, CommandAction::Run, nullptr, set_force},
    {"help", 'h', false, CommandAction::Help, nullptr, nullptr},
    {"version", 'V', false, CommandAction::Version, nullptr, nullptr},
};
constexpr int OPTION_COUNT = static_cast<int>(sizeof OPTIONS / sizeof *OPTIONS);

// getopt_long's code for a row: its letter, or a number above every letter.
int option_code(int index) {
    return OPTIONS[index].short_name ? OPTIONS[index].short_name : LONG_ONLY_BASE + index;
}

// The row getopt_long reported by `code`, or nullptr.
const OptionRow *row_for_code(int code) {
    for (int i = 0; i < OPTION_COUNT; i++)
        if (option_code(i) == code) return &OPTIONS[i];
    return nullptr;
}

// getopt_long's tables built from OPTIONS: the long options and the short
// option string ("+" stops at the first argument that is not an option, ":"
// reports a missing value apart from an unknown option).
struct GetoptTables {
    std::vector<struct option> longs;
    std::string shorts = "+:";
    GetoptTables() {
        for (int i = 0; i < OPTION_COUNT; i++) {
            const OptionRow &row = OPTIONS[i];
            int value = row.value_optional ? optional_argument
                        : row.takes_value  ? required_argument
                                           : no_argument;
            longs.push_back({row.long_name, value, nullptr, option_code(i)});
            if (row.short_name) {
                shorts += row.short_name;
                if (row.takes_value) shorts += ':';
            }
        }
        longs.push_back({nullptr, 0, nullptr, 0});
    }
};

// An error outcome with its message.
ParseOutcome fail(const std::string &message) { return {CommandAction::Error, message}; }

// The long option as written in `arg`, up to any "=".
std::string long_as_written(const char *arg) {
    std::string text = arg;
    return text.substr(0, text.find('='));
}

// The message for what getopt_long refused: "?" an unknown option (code 0
// for a long one, else the letter) or a long one given a value it does not
// take (code of its row); ":" a value missing. `arg` is the argument just
// read.
std::string refusal(int result, const char *arg, int code) {
    const OptionRow *row = row_for_code(code);
    bool written_long = arg[0] == '-' && arg[1] == '-';
    if (result == ':') {
        if (row != nullptr && row->short_name && !written_long)
            return std::string("option -") + row->short_name + " needs a value";
        return "option " + long_as_written(arg) + " needs a value";
    }
    if (code == 0) return "unknown option \"" + long_as_written(arg) + "\"";
    if (row != nullptr) return "option " + long_as_written(arg) + " takes no value";
    return std::string("unknown option \"-") + (char)code + "\"";
}

// Options that name the caller's line in two ways at once.
std::string conflict(const CommandLine &options) {
    int lines = (options.stdio ? 1 : 0) + (options.has_connect ? 1 : 0) + (options.has_handle ? 1 : 0);
    if (lines > 1) return "give only one of --stdio, --connect and --handle";
    if (lines == 1 && options.local)
        return "--local runs without a caller: it cannot be used with --stdio, --connect or --handle";
    if (lines == 1 && options.has_device)
        return "--device names a serial line to open: it cannot be used with --stdio, --connect or --handle";
    if (options.raw && options.telnet) return "give only one of --raw and --telnet";
    if (options.force && !options.new_questions) return "--force goes with --new";
    if (options.console && options.stdio)
        return "--console puts the sysop on the terminal the door runs on, which --stdio gives the caller: "
               "use one of them";
    return "";
}

}  // namespace

// Parses the arguments after the program name into `options`.
ParseOutcome parse_command_line(int argc, const char *const *argv, CommandLine *options) {
    static const GetoptTables tables;
    char *const *args = const_cast<char *const *>(argv);
    optind = 0;  // a fresh scan, also when called more than once
    opterr = 0;  // the messages are ours
    for (;;) {
        int result = getopt_long(argc, args, tables.shorts.c_str(), tables.longs.data(), nullptr);
        if (result == -1) break;
        if (result == '?' || result == ':') return fail(refusal(result, argv[optind - 1], optopt));
        const OptionRow *row = row_for_code(result);
        if (row == nullptr) return fail("unknown option \"" + std::string(argv[optind - 1]) + "\"");
        if (row->action != CommandAction::Run) return {row->action, ""};
        if (!row->takes_value) {
            row->flag(options);
            continue;
        }
        std::string error;
        if (!row->set(optarg, options, &error)) return fail(error);
    }
    if (optind < argc) return fail(std::string("unexpected argument \"") + argv[optind] + "\"");
    std::string clash = conflict(*options);
    if (!clash.empty()) return fail(clash);
    return {CommandAction::Run, ""};
}

ParseOutcome check_task(const char *task) {
    long node = 0;
    if (task == nullptr || parse_number(task, 1, 65535, &node)) return {CommandAction::Run, ""};
    return fail(std::string("the TASK environment variable must be a node number from 1 to 65535, not \"") +
                task + "\"");
}

// Stores the parsed options in the door's control record.
void apply_command_line(const CommandLine &options) {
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
}

// The help text printed by --help and after a refused command line.
const char *usage_text() {
    return "Usage: urna [options]\n"
           "Urna! v1.1Beta, a voting booth door for bulletin-board systems.\n"
           "\n"
           "  -l, --local            run locally, without a caller on a line\n"
           "  -d, --dropfile PATH    the drop file, or the directory to look in\n"
           "  -n, --node N           the node number, 1 to 65535\n"
           "  -c, --config FILE      the configuration file to read instead of door.cfg\n"
           "      --handle N         the descriptor of the caller's connection handed over by the BBS\n"
           "      --console          the sysop watches on this terminal and has the sysop keys here\n"
           "                         (the caller is on the line given; with a local drop file the\n"
           "                         sysop is the caller)\n"
           "      --stdio            the caller is on standard input and output\n"
           "      --connect HOST:PORT|PATH\n"
           "                         connect to the BBS's TCP port or Unix-domain socket for the\n"
           "                         caller (raw bytes unless --telnet)\n"
           "      --raw              a socket carries plain bytes: no telnet\n"
           "      --telnet           a socket speaks telnet, also one made by --connect\n"
           "      --device PATH      the serial device of the caller's line, for the door to open\n"
           "      --utf8             the caller's terminal shows UTF-8 rather than the PC character set\n"
           "      --utf8=auto        ask an ANSI caller's terminal at start whether it shows UTF-8\n"
           "      --new              vote on each question the caller has not voted on, then leave\n"
           "                         (for the BBS's logon sequence; nothing new: one line, then leave)\n"
           "      --force            with --new: the caller must answer every open new question\n"
           "  -h, --help             show this help and exit\n"
           "  -V, --version          show the version and exit\n"
           "\n"
           "Without --local or --console no terminal gets the sysop's screen or keys. The\n"
           "drop file's port, handle and rate are information only unless it hands over a\n"
           "socket; with no line given the caller is on standard input and output. A serial\n"
           "device is opened only when --device or door.cfg's SerialPort names it.\n"
           "\n"
           "Exit codes: the door's errorlevels (0 normal exit, 7 the caller hung up with H),\n"
           "64 for a bad command line, 69 when the door cannot start (no drop file).\n"
           "Sysop tools: urna help.\n";
}

// The line printed by --version.
const char *version_text() { return "Urna! v1.1Beta\n"; }

}  // namespace booth
