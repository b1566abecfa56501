/*
 * The sysop tools: subcommands of the urna program ("urna results",
 * "urna check", ...) that work on the door directory's files from a shell,
 * a cron job or the BBS's event, without a caller. main hands the command
 * line here before the door's own options are read. This header is the
 * tools' common ground: the dispatch, their exit codes and the small
 * command-line helpers they share; each tool lives in a file of its own.
 */
#ifndef URNA_BOOTH_TOOLS_SYSOP_TOOLS_H
#define URNA_BOOTH_TOOLS_SYSOP_TOOLS_H

#include <string>
#include <vector>

namespace booth::tools {

// Exit codes of the tools. A bad command line gives 64, as for the door.
constexpr int EXIT_DONE = 0;
// check: problems found; the other tools: the work could not be done.
constexpr int EXIT_PROBLEMS = 1;
// check: the files could not be read at all.
constexpr int EXIT_CANNOT_CHECK = 2;
// Every tool: the directory has no URNA!.QST, so it is no door directory
// (or no question was ever added there); nothing was written.
constexpr int EXIT_NO_QUESTION_FILE = 2;
constexpr int EXIT_BAD_USAGE = 64;

// When argv[1] names a tool, runs it and stores its exit code; false (and
// nothing done) for anything else, which is then the door's command line.
bool run_tool(int argc, char **argv, int *exit_code);

// The list of tools for the door's own help text.
const char *tools_summary();

// What a tool's option parsing decided: go on, or end with an exit code.
struct ParsedOptions {
    bool done = false;
    int exit_code = EXIT_DONE;
};

// Reports a bad command line for `tool` on standard error; returns 64.
int usage_error(const char *tool, const std::string &message);
// Reports the option getopt_long just refused with `c` (':' for a missing
// value, anything else for an unknown option); returns 64.
int option_error(const char *tool, int c, char **argv);
// Reports an argument left over after the options; returns 64.
int unexpected_argument(const char *tool, const char *argument);
// Reports a failure of `tool` on standard error.
void report(const char *tool, const std::string &message);
// Reads a command line whose only option is --dir (-C); `positional`
// receives the arguments that are not options.
ParsedOptions parse_dir_option(const char *tool, int argc, char **argv, std::string *directory,
                               std::vector<std::string> *positional);
// Changes to the door directory given with --dir; false after a message.
bool enter_directory(const char *tool, const std::string &directory);
// The current directory's absolute name, for a message.
std::string current_directory();
// Whether the current directory holds URNA!.QST; false after a message
// naming the directory (then EXIT_NO_QUESTION_FILE, with nothing written).
bool question_file_here(const char *tool);
// Says that the current directory has no URNA!.QST; returns
// EXIT_NO_QUESTION_FILE. For a tool that finds the file gone when it opens it.
int no_question_file(const char *tool);
// Reads a question number (1 to 9999); false when it is not one.
bool parse_question_number(const char *text, int *number);
// The whole of a tool that may run only when no door runs in the directory
// (prune, reclaim): reads --dir, enters the directory, takes the presence
// lock alone and runs `alone` while holding it; refused while a door holds
// it. Returns the tool's exit code.
int run_alone(const char *tool, int argc, char **argv, int (*alone)());

// The tools themselves: argv[0] is the tool's name.
int results_command(int argc, char **argv);
int check_command(int argc, char **argv);
int list_command(int argc, char **argv);
int undelete_command(int argc, char **argv);
int delete_command(int argc, char **argv);
int reclaim_command(int argc, char **argv);
int close_command(int argc, char **argv);
int reopen_command(int argc, char **argv);
int prune_command(int argc, char **argv);
int watch_command(int argc, char **argv);

}  // namespace booth::tools

#endif
