/*
 * "urna check" and "urna check --repair": both booth files are opened
 * under the exclusive open (held together, so that the voters' flags are
 * checked against the question file as it is at that moment), checked by
 * file_check.cpp, and with --repair changed in place - still under the same
 * opens, so doors on line simply wait their turn, and both files as one
 * change of the journal - after a copy of each file to be changed has been
 * kept as .bak. Records are rewritten in place rather
 * than the files replaced, since a door waiting for the lock holds the file
 * itself open and must see the repair.
 */
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "booth.h"
#include "journal.h"
#include "tools/file_check.h"
#include "tools/reclaim.h"
#include "tools/sysop_tools.h"
#include "tools/tool_files.h"
#include "tools/vote_rows.h"

namespace booth::tools {
namespace {

constexpr const char *TOOL = "check";

// One booth file, read under the change's lock.
struct OpenFile {
    explicit OpenFile(const char *file_name) : name(file_name) {}
    const char *name;
    FILE *stream = nullptr;
    bool missing = false;
    std::vector<uint8_t> bytes;  // no more than the booth can hold
    long long length = 0;        // the whole file's
};

// Opens both files under their locks (finishing what the journal holds)
// and reads them; false after a message.
bool open_and_read(Change *change, OpenFile *questions, OpenFile *voters, bool repair) {
    const char *mode = repair ? "r+b" : "rb";
    if (!change->open({{QUESTION_FILE, mode, true}, {USER_FILE, mode, true}})) {
        report(TOOL, std::string("cannot open ") + (last_open_failure.file ? last_open_failure.file : "?") +
                         ": " + error_text(errno));
        return false;
    }
    for (OpenFile *file : {questions, voters}) {
        file->stream = change->file(file->name);
        file->missing = file->stream == nullptr;
        size_t limit = strcmp(file->name, QUESTION_FILE) == 0 ? QUESTION_FILE_LIMIT : VOTER_FILE_LIMIT;
        if (file->missing || read_all(file->stream, &file->bytes, limit, &file->length)) continue;
        report(TOOL, std::string("cannot read ") + file->name + ": " + error_text(errno));
        return false;
    }
    return true;
}

// The report line of one finding.
std::string finding_line(const Finding &finding) {
    std::string line = finding.file == BoothFile::Questions ? QUESTION_FILE : USER_FILE;
    std::string label = record_label(finding.file, finding.record);
    if (!label.empty()) line += " " + label;
    return line + ": " + finding.text;
}

// Queues the records of `repaired` that differ from `file`, then the cut
// to the new length.
void queue_repair(Change *change, const OpenFile &file, const std::vector<uint8_t> &repaired,
                  long long length, int record_size) {
    long records = whole_records(static_cast<long>(repaired.size()), record_size);
    for (long k = 0; k < records; k++) {
        const uint8_t *fresh = repaired.data() + k * record_size;
        if (static_cast<size_t>((k + 1) * record_size) <= file.bytes.size() &&
            std::equal(fresh, fresh + record_size, file.bytes.begin() + k * record_size))
            continue;
        change->write(file.name, static_cast<long long>(k) * record_size,
                      std::span<const uint8_t>(fresh, static_cast<size_t>(record_size)));
    }
    if (length < file.length) change->truncate(file.name, length);
}

// The repair of one file: its bytes, its new length and what was changed.
struct RepairPart {
    OpenFile &file;
    const std::vector<uint8_t> &bytes;
    long long length;
    const std::vector<std::string> &changes;
    int record_size;
};

// Keeps a .bak copy of each file to be changed, then writes the repair of
// both files as one change of the journal; false after a message.
bool apply_repair(Change *change, std::initializer_list<RepairPart> parts) {
    for (const RepairPart &part : parts) {
        if (part.changes.empty()) continue;
        // The copy is of the whole old file, also of what lies beyond the
        // records that were read.
        std::vector<uint8_t> whole;
        OpenFile &file = part.file;
        if (file.length > static_cast<long long>(file.bytes.size()) && !read_all(file.stream, &whole)) {
            report(TOOL, std::string("cannot read ") + file.name +
                             ", so nothing was changed: " + error_text(errno));
            return false;
        }
        if (!write_backup(file.name, whole.empty() ? file.bytes : whole)) {
            report(TOOL, std::string("cannot keep a copy as ") + file.name +
                             ".bak, so nothing was changed: " + error_text(errno));
            return false;
        }
        queue_repair(change, file, part.bytes, part.length, part.record_size);
    }
    if (!change->commit(Durability::Checkpoint)) {
        report(TOOL, std::string("cannot write ") +
                         (change->failed_file().empty() ? "the files" : change->failed_file().c_str()) +
                         " (nothing was changed): " + error_text(errno));
        return false;
    }
    for (const RepairPart &part : parts) {
        for (const std::string &text : part.changes) printf("Repaired %s\n", text.c_str());
        if (!part.changes.empty()) printf("Kept the old %s as %s.bak\n", part.file.name, part.file.name);
    }
    return true;
}

// Notes left by a reclaim that did not finish; they count as problems.
int report_unfinished_reclaim() {
    std::string note = unfinished_reclaim_note();
    if (note.empty()) return 0;
    printf("%s\n", note.c_str());
    return 1;
}

// Prints the findings; returns how many there were.
size_t print_findings(const std::vector<Finding> &findings, bool mark_repairable) {
    for (const Finding &finding : findings)
        printf("%s%s\n", finding_line(finding).c_str(),
               mark_repairable && finding.repairable ? " [repairable]" : "");
    return findings.size();
}

// The check itself, with the files open.
int check_open_files(Change *change, OpenFile *questions, OpenFile *voters, bool repair) {
    BoothFiles files{questions->bytes, voters->bytes, questions->missing, questions->length, voters->length};
    std::vector<Finding> findings = check_files(files);
    size_t problems = findings.size() + static_cast<size_t>(report_unfinished_reclaim());
    if (!repair) {
        print_findings(findings, true);
        if (problems == 0) {
            printf("%s: %ld question(s); %s: %ld voter(s). No problems found.\n", QUESTION_FILE,
                   whole_records(static_cast<long>(questions->length), QUESTION_RECORD_SIZE), USER_FILE,
                   whole_records(static_cast<long>(voters->length), USER_RECORD_SIZE));
            return EXIT_DONE;
        }
        size_t repairable = static_cast<size_t>(
            std::count_if(findings.begin(), findings.end(), [](const Finding &f) { return f.repairable; }));
        printf("%zu problem(s) found; urna check --repair can put %zu of them right.\n", problems,
               repairable);
        return EXIT_PROBLEMS;
    }
    Repaired repaired = repair_files(files);
    if (!apply_repair(change, {{*questions, repaired.questions, repaired.questions_length,
                                repaired.question_changes, QUESTION_RECORD_SIZE},
                               {*voters, repaired.voters, repaired.voters_length, repaired.voter_changes,
                                USER_RECORD_SIZE}}))
        return EXIT_CANNOT_CHECK;
    std::vector<Finding> left =
        check_files(BoothFiles{repaired.questions, repaired.voters, questions->missing,
                               repaired.questions_length, repaired.voters_length});
    for (const Finding &finding : left) {
        printf("Not repaired (needs the sysop): %s\n", finding_line(finding).c_str());
        if (finding.problem == Problem::VotesNotVoters)
            printf(
                "  check --repair mends neither the counts nor the flags here: the files do not say whose "
                "vote is "
                "missing or which answer a flagged voter chose. Set the counts by hand, or delete the "
                "question "
                "and ask it afresh.\n");
    }
    size_t changes = repaired.question_changes.size() + repaired.voter_changes.size();
    if (problems == 0)
        printf("No problems found; nothing changed.\n");
    else
        printf("%zu problem(s) found; %zu change(s) made; %zu problem(s) left.\n", problems, changes,
               left.size() + (problems - findings.size()));
    return problems == 0 ? EXIT_DONE : EXIT_PROBLEMS;
}

}  // namespace

// URNA!.VOT against the other two files, read together as one change of
// the journal; with `repair` the slots that match nothing are cleared in
// it. EXIT_DONE when there is nothing wrong (or no such file).
int check_remembered_votes(bool repair) {
    Change change;
    if (!change.open(
            {{QUESTION_FILE, "rb"}, {USER_FILE, "rb", true}, {VOTES_FILE, repair ? "r+b" : "rb", true}})) {
        report(TOOL, std::string("cannot open ") + (last_open_failure.file ? last_open_failure.file : "?") +
                         ": " + error_text(last_open_failure.error));
        return EXIT_CANNOT_CHECK;
    }
    if (change.file(VOTES_FILE) == nullptr) return EXIT_DONE;
    std::vector<uint8_t> bytes[3];
    const char *names[3] = {QUESTION_FILE, USER_FILE, VOTES_FILE};
    for (int i = 0; i < 3; i++) {
        if (change.file(names[i]) != nullptr && !change.read_all(names[i], &bytes[i])) {
            report(TOOL, std::string("cannot read ") + names[i] + ": " + error_text(errno));
            return EXIT_CANNOT_CHECK;
        }
    }
    VoteRowsCheck check = check_vote_rows(bytes[0], bytes[1], bytes[2]);
    for (const std::string &problem : check.problems)
        printf("%s%s: %s%s\n", repair ? "Repaired " : "", VOTES_FILE, problem.c_str(),
               repair ? "" : " [repairable]");
    if (check.problems.empty() || !repair) return check.problems.empty() ? EXIT_DONE : EXIT_PROBLEMS;
    if (!write_backup(VOTES_FILE, bytes[2])) {
        report(TOOL, std::string("cannot keep a copy as ") + VOTES_FILE +
                         ".bak, so nothing was changed: " + error_text(errno));
        return EXIT_CANNOT_CHECK;
    }
    change.write(VOTES_FILE, 0, check.repaired);
    change.truncate(VOTES_FILE, static_cast<long long>(check.repaired.size()));
    if (!change.commit(Durability::Checkpoint)) {
        report(TOOL, std::string("cannot write ") + VOTES_FILE + ": " + error_text(errno));
        return EXIT_CANNOT_CHECK;
    }
    printf("Kept the old %s as %s.bak\n", VOTES_FILE, VOTES_FILE);
    return EXIT_PROBLEMS;
}

// "urna check [--repair]".
int check_command(int argc, char **argv) {
    static const option LONG_OPTIONS[] = {{"repair", no_argument, nullptr, 'r'},
                                          {"dir", required_argument, nullptr, 'C'},
                                          {nullptr, 0, nullptr, 0}};
    bool repair = false;
    std::string directory;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":rC:", LONG_OPTIONS, nullptr)) != -1) {
        switch (c) {
            case 'r':
                repair = true;
                break;
            case 'C':
                directory = optarg;
                break;
            default:
                return option_error(TOOL, c, argv);
        }
    }
    if (optind < argc) return unexpected_argument(TOOL, argv[optind]);
    if (!enter_directory(TOOL, directory)) return EXIT_CANNOT_CHECK;
    if (!question_file_here(TOOL)) return EXIT_NO_QUESTION_FILE;
    // Repairs wait for an interrupted reclaim to be finished; the check
    // itself still runs and reports it.
    if (repair && refuse_beside_unfinished_reclaim(TOOL)) repair = false;
    OpenFile questions{QUESTION_FILE};
    OpenFile voters{USER_FILE};
    int result = EXIT_CANNOT_CHECK;
    {
        Change change;
        if (!open_and_read(&change, &questions, &voters, repair)) return EXIT_CANNOT_CHECK;
        if (questions.missing) return no_question_file(TOOL);
        result = check_open_files(&change, &questions, &voters, repair);
    }
    // The remembered votes once the two files' change is given up: their
    // check takes the files again, with URNA!.VOT.
    if (result == EXIT_DONE || result == EXIT_PROBLEMS) {
        int votes = check_remembered_votes(repair);
        if (votes != EXIT_DONE) result = votes;
    }
    return result;
}

}  // namespace booth::tools
