/*
 * The urna command line. Each option is one row of a table (its long and
 * short names, whether it takes a value, and the function that checks and
 * stores the value), so that adding an option is adding a row. Accepted
 * forms: "--name", "--name=value", "--name value", "-x", "-x value" and
 * "-xvalue". What the options mean to the door is decided by start-up; this
 * file only fills od_control before od_init runs.
 */
#include "command_line.h"

#include <string.h>

#include "portico.h"

namespace booth {
namespace {

// Stores a checked option value; false with an error message when it is bad.
using ValueSetter = bool (*)(const char *value, CommandLine *options, std::string *error);

struct OptionRow {
    const char *long_name;
    char short_name;
    bool takes_value;
    CommandAction action;  // Run for the options that only set something
    ValueSetter set;       // for options with a value
    void (*flag)(CommandLine *options);  // for options without one
};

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

// --dropfile: a drop file or the directory to search, as long as info_path holds.
bool set_dropfile(const char *value, CommandLine *options, std::string *error) {
    size_t length = strlen(value);
    if (length == 0) {
        *error = "the drop file path is empty";
        return false;
    }
    if (length > static_cast<size_t>(MAX_INFO_PATH)) {
        *error = "the drop file path is too long (at most " + std::to_string(MAX_INFO_PATH) +
                 " characters): " + value;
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

// --utf8: the caller's terminal shows UTF-8, not the PC character set.
void set_utf8(CommandLine *options) { options->utf8 = true; }

// --local: run without a caller on a line.
void set_local(CommandLine *options) { options->local = true; }

constexpr OptionRow OPTIONS[] = {
    {"local", 'l', false, CommandAction::Run, nullptr, set_local},
    {"dropfile", 'd', true, CommandAction::Run, set_dropfile, nullptr},
    {"node", 'n', true, CommandAction::Run, set_node, nullptr},
    {"config", 'c', true, CommandAction::Run, set_config, nullptr},
    {"handle", 0, true, CommandAction::Run, set_handle, nullptr},
    {"device", 0, true, CommandAction::Run, set_device, nullptr},
    {"utf8", 0, false, CommandAction::Run, nullptr, set_utf8},
    {"help", 'h', false, CommandAction::Help, nullptr, nullptr},
    {"version", 'V', false, CommandAction::Version, nullptr, nullptr},
};

// The row for a long name (text up to `length`), or nullptr.
const OptionRow *find_long(const char *name, size_t length) {
    for (const OptionRow &row : OPTIONS)
        if (strlen(row.long_name) == length && strncmp(row.long_name, name, length) == 0) return &row;
    return nullptr;
}

// The row for a short name, or nullptr.
const OptionRow *find_short(char name) {
    for (const OptionRow &row : OPTIONS)
        if (row.short_name != 0 && row.short_name == name) return &row;
    return nullptr;
}

// An error outcome with its message.
ParseOutcome fail(const std::string &message) { return {CommandAction::Error, message}; }

// Splits one argument into its option row and inline value (after "=" or
// after a short name); false when it names no option.
bool split_argument(const char *arg, const OptionRow **row, const char **inline_value, std::string *shown) {
    *inline_value = nullptr;
    if (arg[1] == '-') {
        const char *name = arg + 2;
        const char *equals = strchr(name, '=');
        size_t length = equals != nullptr ? static_cast<size_t>(equals - name) : strlen(name);
        *row = find_long(name, length);
        *shown = std::string("--") + std::string(name, length);
        if (equals != nullptr) *inline_value = equals + 1;
    } else {
        *row = find_short(arg[1]);
        *shown = std::string("-") + arg[1];
        if (arg[2] != '\0') *inline_value = arg + 2;
    }
    return *row != nullptr;
}

}  // namespace

// Parses the arguments after the program name into `options`.
ParseOutcome parse_command_line(int argc, const char *const *argv, CommandLine *options) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0') return fail(std::string("unexpected argument \"") + arg + "\"");
        if (strcmp(arg, "--") == 0) {
            if (i + 1 < argc) return fail(std::string("unexpected argument \"") + argv[i + 1] + "\"");
            break;
        }
        const OptionRow *row = nullptr;
        const char *value = nullptr;
        std::string shown;
        if (!split_argument(arg, &row, &value, &shown)) return fail("unknown option \"" + std::string(arg) + "\"");
        if (!row->takes_value) {
            if (value != nullptr) return fail("option " + shown + " takes no value");
            if (row->action != CommandAction::Run) return {row->action, ""};
            row->flag(options);
            continue;
        }
        if (value == nullptr) {
            if (i + 1 >= argc) return fail("option " + shown + " needs a value");
            value = argv[++i];
        }
        std::string error;
        if (!row->set(value, options, &error)) return fail(error);
    }
    return {CommandAction::Run, ""};
}

// Stores the parsed options in the door's control record.
void apply_command_line(const CommandLine &options) {
    if (options.local) od_control.od_force_local = 1;
    if (options.has_dropfile) {
        memset(od_control.info_path, 0, sizeof od_control.info_path);
        memcpy(od_control.info_path, options.dropfile.data(), options.dropfile.size());
    }
    if (options.has_node) od_control.od_node = options.node;
    if (options.has_config) od_control.od_config_filename = options.config.c_str();
    if (options.has_handle) od_control.od_com_handle = options.handle;
    if (options.has_device) {
        memset(od_control.od_com_device, 0, sizeof od_control.od_com_device);
        memcpy(od_control.od_com_device, options.device.data(), options.device.size());
    }
    if (options.utf8) od_control.od_caller_utf8 = 1;
}

// The help text printed by --help and after a refused command line.
const char *usage_text() {
    return "Usage: urna [options]\n"
           "Urna! v1.1Beta, a voting booth door for bulletin-board systems.\n"
           "\n"
           "  -l, --local            run locally, without a caller on a line\n"
           "  -d, --dropfile PATH    the drop file, or the directory to look in (at most 59 characters)\n"
           "  -n, --node N           the node number, 1 to 65535\n"
           "  -c, --config FILE      the configuration file to read instead of door.cfg\n"
           "      --handle N         the descriptor of the caller's connection handed over by the BBS\n"
           "      --device PATH      the serial device for the caller's line (default /dev/ttyS<port>)\n"
           "      --utf8             the caller's terminal shows UTF-8 rather than the PC character set\n"
           "  -h, --help             show this help and exit\n"
           "  -V, --version          show the version and exit\n"
           "\n"
           "Exit codes: the door's errorlevels (0 normal exit), and 64 for a bad command line.\n";
}

// The line printed by --version.
const char *version_text() { return "Urna! v1.1Beta\n"; }

}  // namespace booth
