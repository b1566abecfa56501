/*
 * "urna list" and "urna undelete": the sysop's view of the question file,
 * with each question's number and deleted flag, and "urna delete" and
 * "urna undelete", which hide a question as the booth's "Delete Booth"
 * command does and bring it back. Both change the one flag byte of the
 * record, in place under the exclusive open, so doors may stay on line.
 * Removing deleted questions for good is reclaim's work.
 */
#include <errno.h>
#include <stdio.h>
#include <time.h>

#include "journal.h"
#include "portico.h"
#include "tools/reclaim.h"
#include "tools/results_export.h"
#include "tools/sysop_tools.h"
#include "tools/tool_files.h"

namespace booth::tools {
namespace {

// A question text for the sysop's terminal.
std::string shown(const char *cp437) { return cp437_to_utf8(cp437); }

// Whether and when a question closes, after its text.
std::string closing_note(const CloseList &closes, const tQuestionRecord &record) {
    int32_t closing = closes.closes_at(record);
    if (closing == 0) return "";
    if (closes.closed(record, time(nullptr))) return "  (closed " + short_time(closing) + ")";
    return "  (closes " + short_time(closing) + ")";
}

// One line of the list for record `k`.
void list_line(std::span<const uint8_t, QUESTION_RECORD_SIZE> bytes, long k, const CloseList &closes,
               int *deleted) {
    tQuestionRecord record;
    if (!decode_question(bytes, &record)) {
        printf("%4ld  %-7s  %5s  (damaged record: run urna check)\n", k + 1, "?", "?");
        return;
    }
    if (record.bDeleted) ++*deleted;
    printf("%4ld  %-7s  %5u  %s%s%s\n", k + 1, record.bDeleted ? "yes" : "",
           static_cast<unsigned>(record.uTotalVotes), shown(record.szQuestion).c_str(),
           closing_note(closes, record).c_str(), k >= MAX_QUESTIONS ? "  (beyond 200: never shown)" : "");
}

// What "urna delete" and "urna undelete" do to the flag, and say about it.
struct FlagChange {
    const char *tool;
    uint8_t deleted;    // the flag's new value
    const char *done;   // "deleted", "restored"
    const char *as_is;  // "is deleted already", "is not deleted"
};

// Sets or clears the deleted flag of one question: the one byte, in place
// under the exclusive open, so that doors may stay on line and nothing else
// of the record changes. A damaged record (an answer count the booth
// refuses) takes the flag too, so that it can be deleted, brought back, or
// removed by reclaim like any other.
int change_deleted_flag(const FlagChange &what, int argc, char **argv) {
    const char *tool = what.tool;
    std::string directory;
    std::vector<std::string> positional;
    ParsedOptions parsed = parse_dir_option(tool, argc, argv, &directory, &positional);
    if (parsed.done) return parsed.exit_code;
    int number = 0;
    if (positional.size() != 1) return usage_error(tool, "give the number of one question (see urna list)");
    if (!parse_question_number(positional[0].c_str(), &number))
        return usage_error(tool, "not a question number: \"" + positional[0] + "\"");
    if (!enter_directory(tool, directory)) return EXIT_PROBLEMS;
    if (!question_file_here(tool)) return EXIT_NO_QUESTION_FILE;
    long k = number - 1;
    if (k >= MAX_QUESTIONS) {
        report(tool, "question " + std::to_string(number) + " lies beyond the 200 the booth can show");
        return EXIT_PROBLEMS;
    }
    if (refuse_beside_unfinished_reclaim(tool)) return EXIT_PROBLEMS;
    // One change of the journal, like every change of a booth file, and on
    // the disk (in the file itself) before the tool ends.
    Change change;
    if (!change.open({{QUESTION_FILE, "r+b"}})) {
        if (last_open_failure.result == OD_OPEN_MISSING) return no_question_file(tool);
        report(tool, std::string("cannot open ") +
                         (last_open_failure.file ? last_open_failure.file : QUESTION_FILE) + ": " +
                         error_text(last_open_failure.error));
        return EXIT_PROBLEMS;
    }
    std::array<uint8_t, QUESTION_RECORD_SIZE> bytes;
    tQuestionRecord record;
    long long at = k * QUESTION_RECORD_SIZE;
    if (!change.read(QUESTION_FILE, at, bytes.data(), bytes.size())) {
        report(tool, "there is no question " + std::to_string(number));
        return EXIT_PROBLEMS;
    }
    std::string text = decode_question(bytes, &record) ? shown(record.szQuestion)
                                                       : std::string("(a damaged record: see urna check)");
    if ((bytes[Q_DELETED] != 0) == (what.deleted != 0)) {
        printf("Question %d %s: %s\n", number, what.as_is, text.c_str());
        return EXIT_DONE;
    }
    const uint8_t flag[1] = {what.deleted};
    change.write(QUESTION_FILE, at + Q_DELETED, flag);
    if (!change.commit(Durability::Checkpoint)) {
        report(tool, std::string("cannot write ") + QUESTION_FILE + ": " + error_text(errno));
        return EXIT_PROBLEMS;
    }
    printf("Question %d %s: %s\n", number, what.done, text.c_str());
    return EXIT_DONE;
}

}  // namespace

// "urna list".
int list_command(int argc, char **argv) {
    std::string directory;
    std::vector<std::string> positional;
    ParsedOptions parsed = parse_dir_option("list", argc, argv, &directory, &positional);
    if (parsed.done) return parsed.exit_code;
    if (!positional.empty()) return unexpected_argument("list", positional[0].c_str());
    if (!enter_directory("list", directory)) return EXIT_PROBLEMS;
    if (!question_file_here("list")) return EXIT_NO_QUESTION_FILE;
    std::vector<uint8_t> file;
    bool missing = false;
    long long length = 0;
    if (!load_booth_file(QUESTION_FILE, &file, &missing, QUESTION_FILE_LIMIT, &length)) {
        report("list", std::string("cannot read ") + failed_file(QUESTION_FILE) + ": " + error_text(errno));
        return EXIT_PROBLEMS;
    }
    if (missing) return no_question_file("list");
    long records = whole_records(static_cast<long>(file.size()), QUESTION_RECORD_SIZE);
    if (records == 0) {
        printf("There are no questions.\n");
        return EXIT_DONE;
    }
    CloseList closes;
    if (!load_close_list(&closes)) {
        report("list", std::string("cannot read ") + CLOSE_FILE + ": " + error_text(errno));
        return EXIT_PROBLEMS;
    }
    printf("   #  Deleted  Votes  Question\n");
    int deleted = 0;
    for (long k = 0; k < records; k++)
        list_line(std::span<const uint8_t, QUESTION_RECORD_SIZE>(file.data() + k * QUESTION_RECORD_SIZE,
                                                                 QUESTION_RECORD_SIZE),
                  k, closes, &deleted);
    long room = records >= MAX_QUESTIONS ? 0 : MAX_QUESTIONS - records;
    printf("%ld question(s), %d deleted; room for %ld more.\n", records, deleted, room);
    if (length > static_cast<long long>(QUESTION_FILE_LIMIT))
        printf("%s\n", beyond_the_limit_note(length).c_str());
    return EXIT_DONE;
}

// "urna undelete N".
int undelete_command(int argc, char **argv) {
    return change_deleted_flag({"undelete", 0, "restored", "is not deleted"}, argc, argv);
}

// "urna delete N".
int delete_command(int argc, char **argv) {
    return change_deleted_flag({"delete", 1, "deleted", "is deleted already"}, argc, argv);
}

}  // namespace booth::tools
