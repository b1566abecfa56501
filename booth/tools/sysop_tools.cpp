/*
 * The sysop tools' dispatch: one row per tool (its name, what it is for,
 * its help text and the function that runs it), "urna help", and the small
 * helpers every tool's command line uses. The tools' work is in their own
 * files.
 */
#include "tools/sysop_tools.h"

#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "booth.h"
#include "journal.h"
#include "presence.h"
#include "tools/tool_files.h"

namespace booth::tools {
namespace {

int help_command(int argc, char **argv);

struct Tool {
    const char *name;
    const char *summary;
    int (*run)(int argc, char **argv);
    const char *help;
    // Whether what the tool prints is what it is run for (a list, a report),
    // so that output nobody received is a failure; the others print only a
    // note of work that is done by then.
    bool output_is_the_work;
};

const Tool TOOLS[] = {
    {"results", "print every question's results: text, ANSI, CSV, JSON or HTML", results_command,
     "Usage: urna results [options]\n"
     "Prints every question of URNA!.QST with its answers, votes, percentages and bars,\n"
     "the same numbers the booth's results screen shows.\n"
     "\n"
     "  -f, --format FORMAT    text (plain, 80 columns, in the locale's character set;\n"
     "                         the default), ansi (the booth's colours and bar\n"
     "                         characters in the PC character set, CR LF line ends: a\n"
     "                         bulletin), csv, json or html\n"
     "      --utf8             text and ansi: UTF-8 whatever the locale\n"
     "      --cp437            text: the PC character set whatever the locale\n"
     "  -q, --question N       only question N (as numbered by urna list)\n"
     "      --include-deleted  deleted questions too, marked as deleted\n"
     "  -o, --output FILE      write FILE whole, then rename it into place (\"-\" or none: stdout)\n"
     "  -C, --dir DIR          the door directory (default: the current directory)\n"
     "  -h, --help             show this help\n"
     "\n"
     "Exit codes: 0 done, 1 the question file or the output could not be used, 2 no\n"
     "URNA!.QST in the directory (nothing written), 64 bad usage.\n",
     true},
    {"check", "check URNA!.QST and URNA!.USR; --repair fixes what needs no guessing", check_command,
     "Usage: urna check [--repair] [options]\n"
     "Reads URNA!.QST and URNA!.USR and reports every problem with its record number:\n"
     "a torn tail, answer counts outside 1..15, totals that differ from the sum of the\n"
     "counts, counts in slots beyond the answer count, texts without their NUL, records\n"
     "beyond 200, voter flags for questions that do not exist, duplicate voter names,\n"
     "more than 30000 voters.\n"
     "\n"
     "  -r, --repair           fix what can be fixed without guessing (cut a torn tail,\n"
     "                         recompute a total, terminate a text, clear flags for\n"
     "                         questions that do not exist), keeping the old file as\n"
     "                         URNA!.QST.bak or URNA!.USR.bak; doors may stay on line\n"
     "  -C, --dir DIR          the door directory (default: the current directory)\n"
     "  -h, --help             show this help\n"
     "\n"
     "Exit codes: 0 clean, 1 problems found (repaired or not) or the report could not be\n"
     "written, 2 the files could not be read or there is no URNA!.QST, 64 bad usage.\n",
     true},
    {"list", "list the questions with their numbers and deleted flags", list_command,
     "Usage: urna list [options]\n"
     "Lists every question of URNA!.QST with its number, whether it is deleted, its\n"
     "votes and its text. The numbers are the ones urna undelete and urna results\n"
     "--question take.\n"
     "\n"
     "  -C, --dir DIR          the door directory (default: the current directory)\n"
     "  -h, --help             show this help\n"
     "\n"
     "Exit codes: 0 done, 1 the question file could not be read or the list written, 2 no\n"
     "URNA!.QST in the directory, 64 bad usage.\n",
     true},
    {"undelete", "restore a deleted question", undelete_command,
     "Usage: urna undelete N [options]\n"
     "Restores deleted question N (as numbered by urna list): callers see it again in\n"
     "every list, with its answers and votes. Doors may stay on line.\n"
     "\n"
     "  -C, --dir DIR          the door directory (default: the current directory)\n"
     "  -h, --help             show this help\n"
     "\n"
     "Exit codes: 0 restored (or not deleted), 1 no such question or the file could not\n"
     "be changed, 2 no URNA!.QST in the directory, 64 bad usage.\n",
     false},
    {"delete", "delete a question, as the booth's Delete Booth does", delete_command,
     "Usage: urna delete N [options]\n"
     "Deletes question N (as numbered by urna list), as the sysop's Delete Booth in the\n"
     "door does: the question is hidden from every list, its record, answers and votes\n"
     "are kept, and urna undelete N brings it back; urna reclaim removes it for good.\n"
     "A damaged question (see urna check) can be deleted too. Doors may stay on line.\n"
     "\n"
     "  -C, --dir DIR          the door directory (default: the current directory)\n"
     "  -h, --help             show this help\n"
     "\n"
     "Exit codes: 0 deleted (or deleted already), 1 no such question or the file could not\n"
     "be changed, 2 no URNA!.QST in the directory, 64 bad usage.\n",
     false},
    {"close", "end voting on a question, now or --at a date and time", close_command,
     "Usage: urna close N [--at YYYY-MM-DD[THH:MM]] [options]\n"
     "Ends voting on question N (as numbered by urna list), now or at the local date\n"
     "and time given (a date alone: its midnight). A closed question is no longer\n"
     "offered for voting or for new answers, and its results are shown to every\n"
     "caller, marked (closed). Closing again sets the new time. The closings are kept\n"
     "in URNA!.CLS beside URNA!.QST; doors may stay on line.\n"
     "\n"
     "      --at WHEN          close at WHEN, local time: 2027-03-01 or 2027-03-01T18:00\n"
     "  -C, --dir DIR          the door directory (default: the current directory)\n"
     "  -h, --help             show this help\n"
     "\n"
     "Exit codes: 0 done, 1 no such question or the files could not be used, 2 no\n"
     "URNA!.QST in the directory, 64 bad usage.\n",
     false},
    {"reopen", "open a closed question again", reopen_command,
     "Usage: urna reopen N [options]\n"
     "Opens question N (as numbered by urna list) for voting again, and cancels a\n"
     "closing set for later. Doors may stay on line.\n"
     "\n"
     "  -C, --dir DIR          the door directory (default: the current directory)\n"
     "  -h, --help             show this help\n"
     "\n"
     "Exit codes: 0 done (or not closed), 1 no such question or the files could not be\n"
     "used, 2 no URNA!.QST in the directory, 64 bad usage.\n",
     false},
    {"reclaim", "remove deleted questions for good and renumber the rest", reclaim_command,
     "Usage: urna reclaim [options]\n"
     "Removes the deleted questions from URNA!.QST for good, so that their places count\n"
     "no longer towards the limit of 200, numbers the others anew in their order, and\n"
     "rewrites every voter record of URNA!.USR to the new numbers: nobody can vote twice\n"
     "and nobody loses a vote. The new files are written beside the old ones and renamed\n"
     "into place; the old ones are kept as URNA!.QST.bak and URNA!.USR.bak.\n"
     "\n"
     "Refused while any door runs in the directory: every door holds a shared lock on\n"
     "URNA!.RUN, and reclaim needs it alone. Run it from the BBS's nightly event, or\n"
     "when no caller is on line.\n"
     "\n"
     "  -C, --dir DIR          the door directory (default: the current directory)\n"
     "  -h, --help             show this help\n"
     "\n"
     "Exit codes: 0 done (or nothing to reclaim), 1 refused or failed, 2 no URNA!.QST in\n"
     "the directory, 64 bad usage.\n",
     false},
    {"prune", "remove voter records that hold no vote, to make room for new callers", prune_command,
     "Usage: urna prune [options]\n"
     "Removes from URNA!.USR every voter record that holds no vote on a question still in\n"
     "URNA!.QST (deleted ones count, since undelete brings their votes back). Such a\n"
     "record only says that a caller once entered the door: the caller gets a fresh one\n"
     "on the next visit, and nobody can vote twice. The file holds at most 30000 callers;\n"
     "urna check warns past 90 %. The new file is written beside the old one and renamed\n"
     "into place; the old one is kept as URNA!.USR.bak.\n"
     "\n"
     "Refused while any door runs in the directory (records move, and a door holds its\n"
     "caller's by number); run it from the BBS's nightly event, as reclaim.\n"
     "\n"
     "  -C, --dir DIR          the door directory (default: the current directory)\n"
     "  -h, --help             show this help\n"
     "\n"
     "Exit codes: 0 done (or nothing to prune), 1 refused or failed, 2 no URNA!.QST in the\n"
     "directory, 64 bad usage.\n",
     false},
    {"watch", "the sysop's screen of a running door here, or the list of them", watch_command,
     "Usage: urna watch [NODE] [options]\n"
     "Without NODE: lists the doors running in the door directory, one line per node\n"
     "with the caller's name and the minutes left, and whether the caller is paging.\n"
     "With NODE: this terminal becomes that door's sysop screen, as if it were the\n"
     "console: the caller's screen and the status line, and every sysop key (Alt+C\n"
     "chat, which also answers a page; Up and Down for time; Alt+H hang up; Alt+J a\n"
     "shell, on this terminal; F1-F10 the status lines). Ctrl+] detaches (so does\n"
     "closing the terminal): the call goes on as it was, its time running. A second\n"
     "watcher of the same node takes over, and the first is told so. Only the\n"
     "account the door runs as, and root, may watch it.\n"
     "\n"
     "  -C, --dir DIR          the door directory (default: the current directory)\n"
     "  -h, --help             show this help\n"
     "\n"
     "Exit codes: 0 listed, detached or the call ended, 1 no such door or refused,\n"
     "64 bad usage.\n",
     false},
    {"help", "show this list, or a tool's help: urna help TOOL", help_command, nullptr, true},
};

// The row for a tool's name, or nullptr.
const Tool *find_tool(const char *name) {
    for (const Tool &tool : TOOLS)
        if (strcmp(tool.name, name) == 0) return &tool;
    return nullptr;
}

const Tool *nearest_tool(const char *word);

// "urna help [TOOL]".
int help_command(int argc, char **argv) {
    if (argc > 2) return usage_error("help", "give at most one tool's name");
    if (argc == 2 && strcmp(argv[1], "--help") != 0 && strcmp(argv[1], "-h") != 0) {
        const Tool *tool = find_tool(argv[1]);
        if (tool == nullptr || tool->help == nullptr) {
            const Tool *near = tool == nullptr ? nearest_tool(argv[1]) : nullptr;
            return usage_error("help",
                               std::string("no tool \"") + argv[1] + "\"" +
                                   (near ? std::string("; did you mean \"") + near->name + "\"?" : ""));
        }
        fputs(tool->help, stdout);
        return EXIT_DONE;
    }
    fputs(
        "Usage: urna [door options]      run the door for one caller (urna --help)\n"
        "       urna --new [door options] vote on the caller's new questions, then leave\n"
        "       urna TOOL [options]       a sysop tool (urna TOOL --help)\n"
        "\n",
        stdout);
    fputs(tools_summary(), stdout);
    return EXIT_DONE;
}

// A tool's help, when asked for anywhere on its command line, or the tool.
int run_found_tool(const Tool &tool, int argc, char **argv) {
    for (int i = 2; i < argc && tool.help != nullptr; i++) {
        if (strcmp(argv[i], "--") == 0) break;
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(tool.help, stdout);
            return EXIT_DONE;
        }
    }
    // A write over the file-size limit fails with EFBIG and is reported,
    // instead of ending the tool half way through a file.
    signal(SIGXFSZ, SIG_IGN);
    // The journal's changes open the booth files as the tools do: waiting
    // without a door kernel, and as root only files that may be trusted.
    set_file_opener(open_booth_file);
    optind = 0;  // getopt starts afresh for the tool's own arguments
    return tool.run(argc - 1, argv + 1);
}

// Edits between two names (a letter added, dropped, changed, or two
// neighbours swapped), for the "did you mean" of an unknown tool.
size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++)
        for (size_t j = 1; j <= b.size(); j++) {
            size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The tool whose name is nearest to `word` (at most two edits, and fewer
// than the word is long), or nullptr.
const Tool *nearest_tool(const char *word) {
    const Tool *best = nullptr;
    size_t best_distance = 3;
    for (const Tool &tool : TOOLS) {
        size_t distance = edit_distance(word, tool.name);
        if (distance < best_distance && distance < strlen(word)) {
            best = &tool;
            best_distance = distance;
        }
    }
    return best;
}

// A first word that is no option and no tool: the door takes no words, so
// it can only be a tool's name mistyped.
int unknown_tool(const char *word) {
    const Tool *near = nearest_tool(word);
    if (near != nullptr)
        fprintf(stderr, "urna: no tool \"%s\"; did you mean \"%s\"? (urna help lists the tools)\n", word,
                near->name);
    else
        fprintf(stderr, "urna: no tool \"%s\" (urna help lists the tools)\n", word);
    return EXIT_BAD_USAGE;
}

}  // namespace

// Runs the tool argv[1] names, if it names one.
bool run_tool(int argc, char **argv, int *exit_code) {
    if (argc < 2) return false;
    const Tool *tool = find_tool(argv[1]);
    if (tool == nullptr && argv[1][0] != '-' && argv[1][0] != '\0') {
        *exit_code = unknown_tool(argv[1]);
        return true;
    }
    if (tool == nullptr) return false;
    *exit_code = run_found_tool(*tool, argc, argv);
    // A list, a report or a help text that standard output did not take
    // (a full disk) is a failure, not a success. A tool that failed has
    // said so already.
    if ((fflush(stdout) != 0 || ferror(stdout)) && *exit_code == EXIT_DONE && tool->output_is_the_work) {
        report(tool->name, "cannot write the output: " + error_text(errno));
        *exit_code = EXIT_PROBLEMS;
    }
    return true;
}

// One line per tool.
const char *tools_summary() {
    static std::string text;
    if (text.empty()) {
        text = "Sysop tools (they work on URNA!.QST and URNA!.USR in the current directory):\n";
        for (const Tool &tool : TOOLS) {
            char line[160];
            snprintf(line, sizeof line, "  urna %-10s %s\n", tool.name, tool.summary);
            text += line;
        }
    }
    return text.c_str();
}

// A bad command line for a tool.
int usage_error(const char *tool, const std::string &message) {
    fprintf(stderr, "urna %s: %s\nTry \"urna %s --help\".\n", tool, message.c_str(), tool);
    return EXIT_BAD_USAGE;
}

// The option getopt_long refused, by the word the sysop typed.
int option_error(const char *tool, int c, char **argv) {
    if (c == ':') return usage_error(tool, std::string("option ") + argv[optind - 1] + " needs a value");
    return usage_error(tool, std::string("unknown option \"") + argv[optind - 1] + "\"");
}

// The --dir option alone, which is all that list, undelete and reclaim take.
ParsedOptions parse_dir_option(const char *tool, int argc, char **argv, std::string *directory,
                               std::vector<std::string> *positional) {
    static const option LONG_OPTIONS[] = {{"dir", required_argument, nullptr, 'C'}, {nullptr, 0, nullptr, 0}};
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":C:", LONG_OPTIONS, nullptr)) != -1) {
        switch (c) {
            case 'C':
                *directory = optarg;
                break;
            default:
                return {true, option_error(tool, c, argv)};
        }
    }
    for (int i = optind; i < argc; i++) positional->push_back(argv[i]);
    return {};
}

// An argument the tool takes none of.
int unexpected_argument(const char *tool, const char *argument) {
    return usage_error(tool, std::string("unexpected argument \"") + argument + "\"");
}

// One line of a tool's failure report.
void report(const char *tool, const std::string &message) {
    fprintf(stderr, "urna %s: %s\n", tool, message.c_str());
}

// chdir to the door directory.
bool enter_directory(const char *tool, const std::string &directory) {
    if (directory.empty()) return true;
    if (chdir(directory.c_str()) == 0) return true;
    report(tool, "cannot use the door directory " + directory + ": " + error_text(errno));
    return false;
}

// The door directory's absolute name, for a message.
std::string current_directory() {
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string(".");
}

// The question file's absence.
int no_question_file(const char *tool) {
    report(tool, std::string("no ") + QUESTION_FILE + " in " + current_directory() +
                     ": not the door directory, or no question was ever added there");
    return EXIT_NO_QUESTION_FILE;
}

// A directory the tools may work in has its question file. Anything
// under the name counts here (a directory, a FIFO): the tool's own open
// says what is wrong with it.
bool question_file_here(const char *tool) {
    struct stat info;
    if (lstat(QUESTION_FILE, &info) == 0 || errno != ENOENT) return true;
    no_question_file(tool);
    return false;
}

// A tool run with the presence lock alone, so that no door runs beside it.
int run_alone(const char *tool, int argc, char **argv, int (*alone)()) {
    std::string directory;
    std::vector<std::string> positional;
    ParsedOptions parsed = parse_dir_option(tool, argc, argv, &directory, &positional);
    if (parsed.done) return parsed.exit_code;
    if (!positional.empty()) return unexpected_argument(tool, positional[0].c_str());
    if (!enter_directory(tool, directory)) return EXIT_PROBLEMS;
    if (!question_file_here(tool)) return EXIT_NO_QUESTION_FILE;
    int presence = take_presence_alone();
    if (presence < 0) {
        if (errno == EWOULDBLOCK)
            report(tool, std::string("refused: a door is running in this directory (it holds ") +
                             PRESENCE_FILE + "); run " + tool + " when no caller is on line");
        else
            report(tool, std::string("cannot open ") + PRESENCE_FILE + ": " + error_text(errno));
        return EXIT_PROBLEMS;
    }
    int result = alone();
    close(presence);
    return result;
}

// A question number as the tools show them.
bool parse_question_number(const char *text, int *number) {
    if (text == nullptr || *text == '\0' || strlen(text) > 4) return false;
    int value = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
    }
    if (value < 1) return false;
    *number = value;
    return true;
}

}  // namespace booth::tools
