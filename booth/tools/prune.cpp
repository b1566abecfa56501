/*
 * "urna prune": makes room in the voter file by removing the records that
 * hold no vote on any question still in the question file. Such a record
 * only says that a caller once entered the door; dropping it loses no vote
 * and lets no one vote twice, and the caller gets a fresh record on the
 * next visit. Records move when others are removed, and a running door
 * holds its caller's record by number, so prune, like reclaim, runs only
 * with the presence lock alone. Both booth files are held under their
 * locks; the old voter file is kept as URNA!.USR.bak, and the new one
 * written in place as one change of the journal.
 */
#include "tools/prune.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "booth.h"
#include "journal.h"
#include "portico.h"
#include "tools/reclaim.h"
#include "tools/sysop_tools.h"
#include "tools/tool_files.h"
#include "tools/vote_rows.h"

namespace booth::tools {
namespace {

constexpr const char *TOOL = "prune";

// Whether a voter record holds a vote on one of the first `questions` records.
bool holds_a_vote(const uint8_t *record, long questions) {
    const uint8_t *flags = record + USER_FLAGS_OFFSET;
    return std::any_of(flags, flags + std::min<long>(questions, MAX_QUESTIONS),
                       [](uint8_t f) { return f != 0; });
}

// The remembered votes' rows moved as the voter records move, in the same
// change; false when URNA!.VOT could not be read.
bool queue_vote_rows(Change &change, const PrunePlan &plan) {
    if (change.file(VOTES_FILE) == nullptr) return true;
    std::vector<uint8_t> votes;
    if (!change.read_all(VOTES_FILE, &votes)) return false;
    std::vector<uint8_t> moved = remap_vote_rows(votes, &plan.kept_rows, nullptr);
    change.write(VOTES_FILE, 0, moved);
    change.truncate(VOTES_FILE, static_cast<long long>(moved.size()));
    return true;
}

// The prune with the presence lock and both files' locks held, as one
// change of the journal: the kept records written over the first removed
// one onwards and the file cut to its new length, all or nothing.
int prune_open_files(Change &change) {
    long long questions_length = change.length(QUESTION_FILE);
    std::vector<uint8_t> bytes;
    if (questions_length < 0 || !change.read_all(USER_FILE, &bytes)) {
        report(TOOL, std::string("cannot read the files: ") + error_text(errno));
        return EXIT_PROBLEMS;
    }
    if (bytes.size() % USER_RECORD_SIZE != 0) {
        report(TOOL, std::string(USER_FILE) + " has a torn tail; run urna check --repair first");
        return EXIT_PROBLEMS;
    }
    PrunePlan plan =
        plan_prune(bytes, whole_records(static_cast<long>(questions_length), QUESTION_RECORD_SIZE));
    if (plan.removed == 0) {
        printf("Nothing to prune: each of the %ld voter record(s) holds a vote.\n", plan.kept);
        return EXIT_DONE;
    }
    if (!write_backup(USER_FILE, bytes)) {
        report(TOOL, std::string("cannot keep a copy as ") + USER_FILE +
                         ".bak, so nothing was changed: " + error_text(errno));
        return EXIT_PROBLEMS;
    }
    size_t same = 0;  // the records before the first removed one stay where they are
    while (same < plan.voters.size() && plan.voters[same] == bytes[same]) same++;
    same -= same % USER_RECORD_SIZE;
    change.write(USER_FILE, static_cast<long long>(same),
                 std::span<const uint8_t>(plan.voters.data() + same, plan.voters.size() - same));
    change.truncate(USER_FILE, static_cast<long long>(plan.voters.size()));
    if (!queue_vote_rows(change, plan)) {
        report(TOOL,
               std::string("cannot read ") + VOTES_FILE + " (nothing was changed): " + error_text(errno));
        return EXIT_PROBLEMS;
    }
    if (!change.commit(Durability::Checkpoint)) {
        report(TOOL,
               std::string("cannot write ") + USER_FILE + " (nothing was changed): " + error_text(errno));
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
    Change change;
    if (!change.open({{QUESTION_FILE, "rb"}, {USER_FILE, "r+b", true}, {VOTES_FILE, "r+b", true}})) {
        if (last_open_failure.file != nullptr && strcmp(last_open_failure.file, QUESTION_FILE) == 0 &&
            last_open_failure.result == OD_OPEN_MISSING)
            return no_question_file(TOOL);
        report(TOOL, std::string("cannot open ") + (last_open_failure.file ? last_open_failure.file : "?") +
                         ": " + error_text(last_open_failure.error));
        return EXIT_PROBLEMS;
    }
    if (change.file(USER_FILE) == nullptr) {
        printf("Nothing to prune: there is no voter file.\n");
        return EXIT_DONE;
    }
    return prune_open_files(change);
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
        plan.kept_rows.push_back(m);
        plan.voters.insert(plan.voters.end(), record, record + USER_RECORD_SIZE);
    }
    return plan;
}

// "urna prune".
int prune_command(int argc, char **argv) { return run_alone(TOOL, argc, argv, prune_alone); }

}  // namespace booth::tools
