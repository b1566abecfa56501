/*
 * The urna command line. The toolkit reads every option a door takes from
 * a BBS (od_parse_cmd_line) and the booth's two rows below, with the same
 * forms, messages and exit code 64; the booth then refuses what only it can
 * judge. What the options mean to the door is decided by start-up.
 */
#include "command_line.h"

#include "portico.h"

namespace booth {
namespace {

// --new: the new-questions scan for the BBS's logon sequence.
const char *set_new_questions(const char *) {
    booth_options.new_questions = true;
    return nullptr;
}

// --force: with --new, the caller answers every open new question.
const char *set_force(const char *) {
    booth_options.force = true;
    return nullptr;
}

}  // namespace

BoothOptions booth_options;

const ODCmdOption BOOTH_OPTIONS[] = {
    {"new", 0, OD_CMD_NO_VALUE, nullptr,
     "vote on each question the caller has not voted on, then leave\n"
     "(for the BBS's logon sequence; nothing new: one line, then leave)",
     set_new_questions},
    {"force", 0, OD_CMD_NO_VALUE, nullptr, "with --new: the caller must answer every open new question",
     set_force},
};
const int BOOTH_OPTION_COUNT = static_cast<int>(sizeof BOOTH_OPTIONS / sizeof *BOOTH_OPTIONS);

const char *const USAGE_ABOUT = "Urna! v1.1Beta, a voting booth door for bulletin-board systems.\n";
const char *const USAGE_NOTES =
    "Exit codes: the door's errorlevels (0 normal exit, 7 the caller hung up with H),\n"
    "64 for a bad command line, 69 when the door cannot start (no drop file).\n"
    "Sysop tools: urna help.\n";

std::string refusal(int argc, const char *const *argv, int first_operand) {
    if (first_operand < argc) return std::string("unexpected argument \"") + argv[first_operand] + "\"";
    if (booth_options.force && !booth_options.new_questions) return "--force goes with --new";
    return "";
}

void read_command_line(int argc, char **argv) {
    booth_options = BoothOptions{};
    int first = od_parse_cmd_line(argc, argv, BOOTH_OPTIONS, BOOTH_OPTION_COUNT, USAGE_ABOUT, USAGE_NOTES);
    std::string refused = refusal(argc, argv, first);
    if (!refused.empty()) od_cmd_line_error(refused.c_str());
}

}  // namespace booth
