/*
 * "urna close N [--at WHEN]" and "urna reopen N": the sysop ends voting on a
 * question, now or at a local date and time, or opens it again. The closing
 * goes into URNA!.CLS under the question file's lock and then its own, as the
 * door's Close/Reopen command does, so doors may stay on line. What a closed
 * question means for the callers is the booth's business (closing.cpp).
 */
#include <errno.h>
#include <getopt.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "booth.h"
#include "tools/results_export.h"
#include "tools/sysop_tools.h"
#include "tools/tool_files.h"

namespace booth::tools {
namespace {

// Reads "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM" as a local time; false when the
// text is neither or names no such day or minute.
bool parse_local_time(const char *text, time_t *when) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    char end = '\0';
    size_t length = strlen(text);
    int got = 0;
    if (length == 10)
        got = sscanf(text, "%4d-%2d-%2d%c", &year, &month, &day, &end) == 3 ? 5 : 0;
    else if (length == 16)
        got = sscanf(text, "%4d-%2d-%2dT%2d:%2d%c", &year, &month, &day, &hour, &minute, &end);
    if (got != 5 || text[4] != '-' || text[7] != '-') return false;
    struct tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    struct tm asked = local;
    time_t t = mktime(&local);
    // mktime moves a 31 February on to March: such a date is refused.
    if (t == static_cast<time_t>(-1) || local.tm_mday != asked.tm_mday || local.tm_mon != asked.tm_mon ||
        local.tm_min != asked.tm_min)
        return false;
    // The booth's times are 32-bit seconds since 1970; 0 in the close file
    // means "not closed", so the very first second cannot be a closing.
    if (t <= 0 || t > INT32_MAX) return false;
    *when = t;
    return true;
}

// The command line of close and reopen: a question number, --dir, and for
// close --at.
ParsedOptions parse_close_options(const char *tool, bool closing, int argc, char **argv, int *number,
                                  time_t *at, std::string *directory) {
    static const option LONG_OPTIONS[] = {{"at", required_argument, nullptr, 'a'},
                                          {"dir", required_argument, nullptr, 'C'},
                                          {nullptr, 0, nullptr, 0}};
    const option *options = closing ? LONG_OPTIONS : LONG_OPTIONS + 1;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":C:", options, nullptr)) != -1) {
        switch (c) {
            case 'C':
                *directory = optarg;
                break;
            case 'a':
                if (!parse_local_time(optarg, at))
                    return {true,
                            usage_error(tool,
                                        std::string("not a date or time: \"") + optarg +
                                            "\" (YYYY-MM-DD or YYYY-MM-DDTHH:MM, local time, 1970 to 2038)")};
                break;
            default:
                return {true, option_error(tool, c, argv)};
        }
    }
    if (argc - optind != 1)
        return {true, usage_error(tool, "give the number of one question (see urna list)")};
    if (!parse_question_number(argv[optind], number))
        return {true, usage_error(tool, std::string("not a question number: \"") + argv[optind] + "\"")};
    return {};
}

// What the sysop is told about a closing that could not be set.
int close_failure(const char *tool, CloseResult result, int number) {
    switch (result) {
        case CloseResult::NoSuchQuestion:
            report(tool, "there is no question " + std::to_string(number));
            break;
        case CloseResult::Damaged:
            report(tool, "question " + std::to_string(number) + " is damaged (see urna check)");
            break;
        default: {
            char text[200];
            describe_open_failure(last_open_failure, text, sizeof text);
            report(tool, result == CloseResult::OpenFailed
                             ? std::string("cannot open ") + text
                             : std::string("cannot write ") + CLOSE_FILE + ": " + error_text(errno));
            break;
        }
    }
    return EXIT_PROBLEMS;
}

// close and reopen: `closing` false reopens.
int closing_command(const char *tool, bool closing, int argc, char **argv) {
    int number = 0;
    time_t at = time(nullptr);
    std::string directory;
    ParsedOptions parsed = parse_close_options(tool, closing, argc, argv, &number, &at, &directory);
    if (parsed.done) return parsed.exit_code;
    if (!enter_directory(tool, directory)) return EXIT_PROBLEMS;
    if (!question_file_here(tool)) return EXIT_NO_QUESTION_FILE;
    std::string refusal;
    for (const char *name : {QUESTION_FILE, CLOSE_FILE}) {
        if (!may_open_here(name, &refusal)) {
            report(tool, refusal);
            return EXIT_PROBLEMS;
        }
    }
    if (number > MAX_QUESTIONS) {
        report(tool, "question " + std::to_string(number) + " lies beyond the 200 the booth can show");
        return EXIT_PROBLEMS;
    }
    tQuestionRecord record;
    CloseResult result = set_question_closing(number - 1, closing ? static_cast<int32_t>(at) : 0, &record);
    if (result != CloseResult::Ok) return close_failure(tool, result, number);
    std::string text = cp437_to_utf8(record.szQuestion);
    if (!closing)
        printf("Question %d is open: %s\n", number, text.c_str());
    else if (at <= time(nullptr))
        printf("Question %d closed: %s\n", number, text.c_str());
    else
        printf("Question %d closes on %s: %s\n", number, short_time(static_cast<int32_t>(at)).c_str(),
               text.c_str());
    if (record.bDeleted) printf("(Question %d is deleted; callers do not see it.)\n", number);
    return EXIT_DONE;
}

}  // namespace

// "urna close N [--at WHEN]".
int close_command(int argc, char **argv) { return closing_command("close", true, argc, argv); }

// "urna reopen N".
int reopen_command(int argc, char **argv) { return closing_command("reopen", false, argc, argv); }

}  // namespace booth::tools
