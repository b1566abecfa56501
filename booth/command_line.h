/*
 * The urna command line: the toolkit's options for the caller's line and
 * start-up (od_parse_cmd_line) and the booth's own two, --new and --force,
 * as rows the toolkit reads beside its own. The booth's checks of what it
 * was given are a function over the arguments that prints nothing, so that
 * tests can call it with any argument list.
 */
#ifndef URNA_BOOTH_COMMAND_LINE_H
#define URNA_BOOTH_COMMAND_LINE_H

#include <string>

#include "portico.h"

namespace booth {

// What the booth's own options asked for.
struct BoothOptions {
    bool new_questions = false;  // --new: vote on the new questions, then leave
    bool force = false;          // --force (with --new): every open new question must be answered
};
extern BoothOptions booth_options;

// The booth's rows for od_parse_cmd_line, and their count.
extern const ODCmdOption BOOTH_OPTIONS[];
extern const int BOOTH_OPTION_COUNT;
// The help's lines after the usage line, and its end.
extern const char *const USAGE_ABOUT;
extern const char *const USAGE_NOTES;

// Why the booth refuses a line the toolkit has read ("" when it does not):
// an argument that is no option (from `first_operand` on), or --force
// without --new.
std::string refusal(int argc, const char *const *argv, int first_operand);
// Reads the whole command line into od_control and booth_options; prints
// the help or the version, or refuses a bad line, and ends the program then.
void read_command_line(int argc, char **argv);

}  // namespace booth

#endif
