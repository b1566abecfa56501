/*
 * "urna results": reads the question file under the exclusive open, picks
 * the questions to show (not deleted, unless asked; never a damaged record
 * or one from number 200 on, which the booth never shows either) and writes
 * them in the chosen form to standard output or, whole and then renamed
 * into place, to a file. The forms themselves are results_export.cpp's.
 */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "portico.h"
#include "tools/results_export.h"
#include "tools/sysop_tools.h"
#include "tools/tool_files.h"

namespace booth::tools {
namespace {

constexpr const char *TOOL = "results";

// The character set asked for on the command line.
enum class Charset { Default, Utf8, Cp437 };

struct ResultsRequest {
    ResultsOptions options;
    Charset charset = Charset::Default;
    int question = 0;  // 0: every question
    bool include_deleted = false;
    std::string output;
    std::string directory;
};

// Reads the command line into `request`.
ParsedOptions parse_results_options(int argc, char **argv, ResultsRequest *request) {
    enum { OPT_UTF8 = 256, OPT_CP437, OPT_INCLUDE_DELETED };
    static const option LONG_OPTIONS[] = {{"format", required_argument, nullptr, 'f'},
                                          {"utf8", no_argument, nullptr, OPT_UTF8},
                                          {"cp437", no_argument, nullptr, OPT_CP437},
                                          {"question", required_argument, nullptr, 'q'},
                                          {"include-deleted", no_argument, nullptr, OPT_INCLUDE_DELETED},
                                          {"output", required_argument, nullptr, 'o'},
                                          {"dir", required_argument, nullptr, 'C'},
                                          {nullptr, 0, nullptr, 0}};
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":f:q:o:C:", LONG_OPTIONS, nullptr)) != -1) {
        switch (c) {
            case 'f':
                if (!parse_results_format(optarg, &request->options.format))
                    return {true, usage_error(TOOL, std::string("unknown format \"") + optarg +
                                                        "\" (text, ansi, csv, json or html)")};
                break;
            case OPT_UTF8:
                request->charset = Charset::Utf8;
                break;
            case OPT_CP437:
                request->charset = Charset::Cp437;
                break;
            case 'q':
                if (!parse_question_number(optarg, &request->question))
                    return {true,
                            usage_error(TOOL, std::string("not a question number: \"") + optarg + "\"")};
                break;
            case OPT_INCLUDE_DELETED:
                request->include_deleted = true;
                break;
            case 'o':
                request->output = optarg;
                break;
            case 'C':
                request->directory = optarg;
                break;
            default:
                return {true, option_error(TOOL, c, argv)};
        }
    }
    if (optind < argc) return {true, unexpected_argument(TOOL, argv[optind])};
    return {};
}

// The character set of the text and ANSI forms: ANSI is the PC's bulletin
// unless --utf8; text is for the terminal or mail it is read in, so it
// follows the locale unless --cp437 or --utf8 says otherwise.
void choose_charset(ResultsRequest *request) {
    ResultsOptions &options = request->options;
    options.utf8 = request->charset == Charset::Utf8;
    if (options.format != ResultsFormat::Text || request->charset != Charset::Default) return;
    setlocale(LC_CTYPE, "");
    std::string codeset = nl_langinfo(CODESET);
    options.utf8 = true;
    if (codeset != "UTF-8") options.charset = codeset;
}

// Opens a file for reading only when it is an ordinary one (the toolkit's
// locked open, shared and in one attempt): a FIFO or a device by that name
// never blocks or feeds the tool.
FILE *open_ordinary(const char *name) { return od_open_locked(name, "rb", 0, nullptr); }

// The BBS's name as door.cfg in the door directory gives it (SystemName,
// read as the door reads it: keyword in any case, ";" starts a comment,
// at most 39 characters), or "" without one.
std::string configured_system_name() {
    FILE *file = open_ordinary("door.cfg");
    if (file == nullptr) file = open_ordinary("DOOR.CFG");
    if (file == nullptr) return "";
    std::string name;
    char line[512];
    while (fgets(line, sizeof line, file) != nullptr) {
        line[strcspn(line, ";\r\n")] = '\0';
        char *p = line + strspn(line, " \t");
        size_t keyword = strcspn(p, " \t");
        if (keyword != 10 || strncasecmp(p, "SystemName", 10) != 0) continue;
        p += keyword;
        p += strspn(p, " \t");
        size_t length = strlen(p);
        while (length > 0 && (p[length - 1] == ' ' || p[length - 1] == '\t')) length--;
        name.assign(p, length < 39 ? length : 39);
    }
    fclose(file);
    return name;
}

// The output path made absolute before --dir changes the directory; "-"
// is standard output, as is no -o at all.
std::string absolute_output(const std::string &path) {
    if (path == "-") return "";
    if (path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

// Decodes record `k`; false (after a note) for a damaged record.
bool decode_entry(const std::vector<uint8_t> &file, long k, ResultsEntry *entry) {
    std::span<const uint8_t, QUESTION_RECORD_SIZE> bytes(file.data() + k * QUESTION_RECORD_SIZE,
                                                         QUESTION_RECORD_SIZE);
    entry->record = static_cast<int>(k);
    return decode_question(bytes, &entry->question);
}

// The questions to show; false (after a message) when one asked for by
// number cannot be shown.
bool select_entries(const std::vector<uint8_t> &file, long long length, const ResultsRequest &request,
                    std::vector<ResultsEntry> *entries) {
    long records = whole_records(static_cast<long>(file.size()), QUESTION_RECORD_SIZE);
    if (request.question != 0) {
        long k = request.question - 1;
        ResultsEntry entry;
        if (k >= whole_records(static_cast<long>(length), QUESTION_RECORD_SIZE)) {
            report(TOOL, "there is no question " + std::to_string(request.question));
            return false;
        }
        if (k >= MAX_QUESTIONS) {
            report(TOOL, "question " + std::to_string(request.question) +
                             " lies beyond the 200 the booth can show (see urna check)");
            return false;
        }
        if (!decode_entry(file, k, &entry)) {
            report(TOOL, "question " + std::to_string(request.question) + " is damaged (see urna check)");
            return false;
        }
        if (entry.question.bDeleted && !request.include_deleted) {
            report(TOOL, "question " + std::to_string(request.question) +
                             " is deleted (add --include-deleted to show it)");
            return false;
        }
        entries->push_back(entry);
        return true;
    }
    for (long k = 0; k < records && k < MAX_QUESTIONS; k++) {
        ResultsEntry entry;
        if (!decode_entry(file, k, &entry)) {
            report(TOOL, "question " + std::to_string(k + 1) + " is damaged and left out (see urna check)");
            continue;
        }
        if (entry.question.bDeleted && !request.include_deleted) continue;
        entries->push_back(entry);
    }
    return true;
}

// Writes the output to standard output or into its file.
bool write_output(const std::string &path, const std::string &text) {
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    if (!path.empty()) {
        // A FIFO, a device or a socket (or a link to one) is no page to
        // replace: as root, -o /dev/null would take the system's away.
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            report(TOOL, "cannot write " + path + ": " + error_text(NOT_ORDINARY_FILE));
            return false;
        }
        if (replace_file(path, bytes)) return true;
        report(TOOL, "cannot write " + path + ": " + error_text(errno));
        return false;
    }
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
        report(TOOL, "cannot write the output: " + error_text(errno));
        return false;
    }
    return true;
}

}  // namespace

// "urna results [options]".
int results_command(int argc, char **argv) {
    ResultsRequest request;
    ParsedOptions parsed = parse_results_options(argc, argv, &request);
    if (parsed.done) return parsed.exit_code;
    choose_charset(&request);
    request.output = absolute_output(request.output);
    if (!enter_directory(TOOL, request.directory)) return EXIT_PROBLEMS;
    // The parent directory named by mistake must not replace a page with
    // "There are no questions."
    if (!question_file_here(TOOL)) return EXIT_NO_QUESTION_FILE;
    std::vector<uint8_t> file;
    bool missing = false;
    long long length = 0;
    if (!load_booth_file(QUESTION_FILE, &file, &missing, QUESTION_FILE_LIMIT, &length)) {
        report(TOOL, std::string("cannot read ") + failed_file(QUESTION_FILE) + ": " + error_text(errno));
        return EXIT_PROBLEMS;
    }
    if (missing) return no_question_file(TOOL);
    if (length > static_cast<long long>(QUESTION_FILE_LIMIT)) report(TOOL, beyond_the_limit_note(length));
    std::vector<ResultsEntry> entries;
    if (!select_entries(file, length, request, &entries)) return EXIT_PROBLEMS;
    request.options.system_name = configured_system_name();
    request.options.now = time(nullptr);
    CloseList closes;
    if (!load_close_list(&closes)) {
        report(TOOL, std::string("cannot read ") + CLOSE_FILE + ": " + error_text(errno));
        return EXIT_PROBLEMS;
    }
    time_t now = time(nullptr);
    for (ResultsEntry &entry : entries) {
        entry.closes = closes.closes_at(entry.question);
        entry.closed = closes.closed(entry.question, now);
    }
    return write_output(request.output, render_results(entries, request.options)) ? EXIT_DONE : EXIT_PROBLEMS;
}

}  // namespace booth::tools
