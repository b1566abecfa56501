/*
 * "urna prune": makes room in the voter file by removing the records that
 * hold no vote on any question still in the question file. Such a record
 * only says that a caller once entered the door; dropping it loses no vote
 * and lets no one vote twice, and the caller gets a fresh record on the
 * next visit. Records move when others are removed, and a running door
 * holds its caller's record by number, so prune, like reclaim, runs only
 * with the presence lock alone. Both booth files are held under their
 * locks while the new voter file is written beside the old one, the old one
 * kept as URNA!.USR.bak, and the new one renamed into place.
 */
#include "tools/prune.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "booth.h"
#include "presence.h"
#include "tools/reclaim.h"
#include "tools/sysop_tools.h"
#include "tools/tool_files.h"

namespace booth::tools {
namespace {

constexpr const char *TOOL = "prune";
constexpr int U_VOTED = 36;

// Whether a voter record holds a vote on one of the first `questions` records.
bool holds_a_vote(const uint8_t *record, long questions) {
    const uint8_t *flags = record + U_VOTED;
    return std::any_of(flags, flags + std::min<long>(questions, MAX_QUESTIONS),
                       [](uint8_t f) { return f != 0; });
}

// The number of whole question records, from the open file's length.
bool count_questions(FILE *file, long *questions) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0) return false;
    *questions = whole_records(static_cast<long>(info.st_size), QUESTION_RECORD_SIZE);
    return true;
}

// The prune with the presence lock and both files' locks held.
int prune_open_files(FILE *questions_file, FILE *voters_file) {
    long questions = 0;
    std::vector<uint8_t> bytes;
    if (!count_questions(questions_file, &questions) || !read_all(voters_file, &bytes)) {
        report(TOOL, std::string("cannot read the files: ") + error_text(errno));
        return EXIT_PROBLEMS;
    }
    if (bytes.size() % USER_RECORD_SIZE != 0) {
        report(TOOL, std::string(USER_FILE) + " has a torn tail; run urna check --repair first");
        return EXIT_PROBLEMS;
    }
    PrunePlan plan = plan_prune(bytes, questions);
    if (plan.removed == 0) {
        printf("Nothing to prune: each of the %ld voter record(s) holds a vote.\n", plan.kept);
        return EXIT_DONE;
    }
    if (!write_backup(USER_FILE, bytes)) {
        report(TOOL, std::string("cannot keep a copy as ") + USER_FILE +
                         ".bak, so nothing was changed: " + error_text(errno));
        return EXIT_PROBLEMS;
    }
    if (!replace_file(USER_FILE, plan.voters, USER_FILE)) {
        report(TOOL, std::string("cannot write the new ") + USER_FILE +
                         " (nothing was changed): " + error_text(errno));
        return EXIT_PROBLEMS;
    }
    printf("Removed %ld voter record(s) that held no vote; %ld left, room for %ld more.\n", plan.removed,
           plan.kept, plan.kept >= MAX_USERS ? 0 : MAX_USERS - plan.kept);
    printf("Kept the old file as %s.bak.\n", USER_FILE);
    return EXIT_DONE;
}

// The prune with the presence lock held.
int prune_alone() {
    if (!settle_unfinished_reclaim(TOOL)) return EXIT_PROBLEMS;
    FILE *questions = open_booth_file(QUESTION_FILE, "rb");
    if (questions == nullptr) {
        if (errno == ENOENT) return no_question_file(TOOL);
        report(TOOL, std::string("cannot open ") + QUESTION_FILE + ": " + error_text(errno));
        return EXIT_PROBLEMS;
    }
    int result = EXIT_PROBLEMS;
    FILE *voters = open_booth_file(USER_FILE, "r+b");
    if (voters == nullptr && errno == ENOENT) {
        printf("Nothing to prune: there is no voter file.\n");
        result = EXIT_DONE;
    } else if (voters == nullptr) {
        report(TOOL, std::string("cannot open ") + USER_FILE + ": " + error_text(errno));
    } else {
        result = prune_open_files(questions, voters);
        fclose(voters);
    }
    fclose(questions);
    return result;
}

}  // namespace

// The voter file without the records that hold no vote.
PrunePlan plan_prune(std::span<const uint8_t> voters, long questions) {
    PrunePlan plan;
    long records = whole_records(static_cast<long>(voters.size()), USER_RECORD_SIZE);
    for (long m = 0; m < records; m++) {
        const uint8_t *record = voters.data() + m * USER_RECORD_SIZE;
        if (!holds_a_vote(record, questions)) {
            plan.removed++;
            continue;
        }
        plan.kept++;
        plan.voters.insert(plan.voters.end(), record, record + USER_RECORD_SIZE);
    }
    return plan;
}

// "urna prune".
int prune_command(int argc, char **argv) {
    std::string directory;
    std::vector<std::string> positional;
    ParsedOptions parsed = parse_dir_option(TOOL, argc, argv, &directory, &positional);
    if (parsed.done) return parsed.exit_code;
    if (!positional.empty()) return unexpected_argument(TOOL, positional[0].c_str());
    if (!enter_directory(TOOL, directory)) return EXIT_PROBLEMS;
    if (!question_file_here(TOOL)) return EXIT_NO_QUESTION_FILE;
    int presence = take_presence_alone();
    if (presence < 0) {
        if (errno == EWOULDBLOCK)
            report(TOOL, std::string("refused: a door is running in this directory (it holds ") +
                             PRESENCE_FILE + "); run prune when no caller is on line");
        else
            report(TOOL, std::string("cannot open ") + PRESENCE_FILE + ": " + error_text(errno));
        return EXIT_PROBLEMS;
    }
    int result = prune_alone();
    close(presence);
    return result;
}

}  // namespace booth::tools
