/*
 * The urna command line: a small table of options, parsed into a plain
 * record and then stored in od_control before the door layer starts. The
 * parser only reads the arguments and reports; it prints nothing and
 * changes no global state, so that tests can call it with any argument list.
 */
#ifndef URNA_BOOTH_COMMAND_LINE_H
#define URNA_BOOTH_COMMAND_LINE_H

#include <stdint.h>

#include <string>

#include "portico.h"

namespace booth {

// Exit codes of the command line. They lie apart from the door's own
// errorlevels (0 to 6 by default, and whatever door.cfg sets) in the range
// that BSD's sysexits.h gives to usage errors.
constexpr int EXIT_COMMAND_LINE_OK = 0;
constexpr int EXIT_USAGE = 64;

// The longest drop-file path the system takes (od_control holds it whole).
constexpr int MAX_INFO_PATH = OD_PATH_MAX - 1;
// The longest serial device path od_control.od_com_device can hold.
constexpr int MAX_DEVICE_PATH = 79;
// The longest HOST:PORT or socket path od_control.od_com_connect can hold.
constexpr int MAX_CONNECT_TARGET = 79;

// What the command line asked for.
struct CommandLine {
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
    bool utf8 = false;         // --utf8: the caller's terminal is UTF-8
    bool utf8_auto = false;    // --utf8=auto: ask the caller's terminal
    bool stdio = false;        // the caller is on standard input and output
    bool has_connect = false;  // connect to HOST:PORT for the caller's line
    std::string connect;
    bool raw = false;            // a socket carries plain bytes, no telnet
    bool telnet = false;         // a socket speaks telnet, also a connected one
    bool new_questions = false;  // --new: vote on the new questions, then leave
    bool force = false;          // --force (with --new): every open new question must be answered
};

enum class CommandAction { Run, Help, Version, Error };

struct ParseOutcome {
    CommandAction action = CommandAction::Run;
    std::string error;  // for Error: one line, without the program name
};

ParseOutcome parse_command_line(int argc, const char *const *argv, CommandLine *options);
// Checks the TASK environment variable's value (nullptr when it is not
// set): a node number from 1 to 65535, or an Error outcome saying why not.
ParseOutcome check_task(const char *task);
// Stores the options in od_control; `config` must outlive the run (the
// pointer is kept), so pass the CommandLine that main keeps.
void apply_command_line(const CommandLine &options);
// The help text and the version line.
const char *usage_text();
const char *version_text();

}  // namespace booth

#endif
