/*
 * The door's command line (od_parse_cmd_line): the toolkit's own options
 * for the caller's line and start-up, parsed into a plain record and then
 * stored in od_control, and the door's own options, whose rows the door
 * gives and whose values its functions take. The parser prints nothing and
 * ends nothing; od_parse_cmd_line does that with its result, so that tests
 * can call the parser with any argument list.
 */
#ifndef PORTICO_STARTUP_COMMAND_LINE_H
#define PORTICO_STARTUP_COMMAND_LINE_H

#include <stdint.h>

#include <string>

#include "portico.h"

namespace portico::startup {

// Exit codes of the command line, apart from the door's own errorlevels
// (0 to 6 by default) in the range BSD's sysexits.h gives to usage errors.
constexpr int EXIT_COMMAND_LINE_OK = 0;
constexpr int EXIT_USAGE = 64;

// The longest drop-file path the system takes (od_control holds it whole).
constexpr int MAX_INFO_PATH = OD_PATH_MAX - 1;
// The longest serial device path od_control.od_com_device can hold.
constexpr int MAX_DEVICE_PATH = 79;
// The longest HOST:PORT or socket path od_control.od_com_connect can hold.
constexpr int MAX_CONNECT_TARGET = 79;

// What the toolkit's options asked for.
struct LineOptions {
    bool local = false;
    bool console = false;  // the sysop watches on the terminal the door runs on
    bool has_dropfile = false;
    std::string dropfile;
    bool has_node = false;
    uint16_t node = 0;
    bool has_config = false;
    std::string config;
    bool has_handle = false;
    int32_t handle = -1;
    bool has_device = false;
    std::string device;
    bool utf8 = false;       // --utf8: the caller's terminal is UTF-8
    bool utf8_auto = false;  // --utf8=auto: ask the caller's terminal
    bool stdio = false;      // the caller is on standard input and output
    bool has_connect = false;
    std::string connect;
    bool raw = false;        // a socket carries plain bytes, no telnet
    bool telnet = false;     // a socket speaks telnet, also a connected one
    bool negotiate = false;  // telnet nobody negotiated: the door does
};

enum class CommandAction { Run, Help, Version, Error };

struct ParseOutcome {
    CommandAction action = CommandAction::Run;
    std::string error;      // for Error: one line, without the program name
    int first_operand = 0;  // for Run: argv index of the first non-option
};

// Parses the arguments after the program name: the toolkit's options into
// `options`, the door's `count` rows `door` through their functions.
ParseOutcome parse_command_line(int argc, const char *const *argv, const ODCmdOption *door, int count,
                                LineOptions *options);
// Checks the TASK environment variable's value (nullptr when not set): a
// node number from 1 to 65535, or an Error outcome saying why not.
ParseOutcome check_task(const char *task);
// Why a configuration file the command line names cannot be read (as
// door.cfg is read: the name itself, or for a DOS path its bare name in the
// current directory); "" when it can.
std::string config_trouble(const std::string &name);
// Stores the options in od_control; `options` must outlive the run (the
// configuration file's name is kept as a pointer).
void apply_command_line(const LineOptions &options);
// The help: "Usage:", the door's `about`, the toolkit's options, the door's,
// -h and -V, a note on the caller's line, and the door's `notes`.
std::string usage_text(const char *program, const ODCmdOption *door, int count, const char *about,
                       const char *notes);

}  // namespace portico::startup

#endif
