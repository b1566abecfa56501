/*
 * "urna reclaim": removes the deleted questions for good and renumbers the
 * rest, rewriting the voters' flags to match. A running door holds question
 * numbers in memory (its picker's list, the question on its screen), so
 * reclaim runs only when it can take the presence lock alone, and refuses
 * otherwise. It writes URNA!.QST.new and URNA!.USR.new, keeps the old files
 * as .bak, and then writes its marker URNA!.RCL, naming each new file by its
 * device, inode, length and a hash of its bytes; only then does it rename
 * the question file and then the voter file into place, and remove the
 * marker. A crash before the marker is on the disk leaves the old files in
 * use (the .new files are removed by the next reclaim); a crash after it
 * leaves the marker, and the next reclaim, prune or door finishes the
 * renames, using only files that are the ones the marker names. A .new
 * file without a marker is never put in place: anyone who may write in the
 * directory could have made it.
 */
#include "tools/reclaim.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "booth.h"
#include "journal.h"
#include "tools/sysop_tools.h"
#include "tools/tool_files.h"
#include "tools/vote_rows.h"

namespace booth::tools {
namespace {

constexpr const char *TOOL = "reclaim";
// The marker's first line; the others name each new file.
constexpr const char *MARKER_HEADER = "urna reclaim: new files to put in place\n";

// The temporary names of the new files.
std::string new_name(const char *name) { return std::string(name) + ".new"; }

// Whether a name exists in the directory (a symbolic link as itself).
bool exists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Removes the temporary files of new files that a reclaim killed while
// writing them left behind.
void remove_temporaries() {
    for (const char *name : {QUESTION_FILE, USER_FILE}) unlink(temporary_name(new_name(name)).c_str());
    unlink(temporary_name(RECLAIM_MARKER).c_str());
}

// A 64-bit FNV-1a hash of a file's bytes, for the marker.
uint64_t content_hash(std::span<const uint8_t> bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ULL;
    return hash;
}

// What the marker says of one new file: which file it is and what it holds.
struct MarkedFile {
    std::string name;  // the booth file it replaces
    unsigned long long device = 0, inode = 0, size = 0, hash = 0;
};

// The marker's text for the new files as written.
bool marker_line(const char *name, std::span<const uint8_t> bytes, std::string *text) {
    struct stat info;
    if (lstat(new_name(name).c_str(), &info) != 0) return false;
    char line[200];
    snprintf(line, sizeof line, "%s %llu %llu %llu %llu\n", name,
             static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
             static_cast<unsigned long long>(bytes.size()),
             static_cast<unsigned long long>(content_hash(bytes)));
    *text += line;
    return true;
}

// Reads the marker; false when there is none or it is not one reclaim wrote.
bool read_marker(std::vector<MarkedFile> *files, std::string *why) {
    std::vector<uint8_t> bytes;
    if (!read_own_file(RECLAIM_MARKER, 4096, &bytes, why)) return false;
    std::string text(bytes.begin(), bytes.end());
    if (text.rfind(MARKER_HEADER, 0) != 0) {
        *why = std::string(RECLAIM_MARKER) + " is not a reclaim's marker";
        return false;
    }
    size_t at = strlen(MARKER_HEADER);
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        char name[16];
        MarkedFile file;
        if (sscanf(text.c_str() + at, "%15s %llu %llu %llu %llu", name, &file.device, &file.inode, &file.size,
                   &file.hash) != 5 ||
            (strcmp(name, QUESTION_FILE) != 0 && strcmp(name, USER_FILE) != 0)) {
            *why = std::string(RECLAIM_MARKER) + " is damaged";
            return false;
        }
        file.name = name;
        files->push_back(file);
        at = end + 1;
    }
    if (files->empty() || files->front().name != QUESTION_FILE) {
        *why = std::string(RECLAIM_MARKER) + " is damaged";
        return false;
    }
    return true;
}

// Whether `path` is, as itself (never through a link), the file the marker
// describes.
bool is_marked_file(const std::string &path, const MarkedFile &file) {
    std::vector<uint8_t> bytes;
    std::string ignored;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || static_cast<unsigned long long>(info.st_dev) != file.device ||
        static_cast<unsigned long long>(info.st_ino) != file.inode)
        return false;
    if (!read_own_file(path.c_str(), file.size + 1, &bytes, &ignored)) return false;
    return bytes.size() == file.size && content_hash(bytes) == file.hash;
}

// Puts the new files a marker names into place, in its order; what is in
// place already is left. False with the reason when a file is neither the
// new one nor in place, which needs the sysop.
bool finish_marked(const std::vector<MarkedFile> &files, std::string *why) {
    for (const MarkedFile &file : files) {
        std::string fresh = new_name(file.name.c_str());
        if (is_marked_file(fresh, file)) {
            if (rename(fresh.c_str(), file.name.c_str()) != 0) {
                *why = "cannot rename " + fresh + ": " + error_text(errno);
                return false;
            }
            sync_directory(".");
            continue;
        }
        if (!is_marked_file(file.name, file)) {
            *why = fresh + " is not the file the interrupted reclaim wrote, and " + file.name +
                   " not its result; see " + RECLAIM_MARKER;
            return false;
        }
    }
    if (unlink(RECLAIM_MARKER) != 0 && errno != ENOENT) {
        *why = std::string("cannot remove ") + RECLAIM_MARKER + ": " + error_text(errno);
        return false;
    }
    sync_directory(".");
    return true;
}

}  // namespace

// Finishes a reclaim its marker says was interrupted (see the top of this
// file); without a marker there is nothing to finish.
ReclaimState finish_recorded_reclaim(std::string *why) {
    if (!exists(RECLAIM_MARKER)) return ReclaimState::None;
    std::vector<MarkedFile> files;
    if (!read_marker(&files, why) || !finish_marked(files, why)) return ReclaimState::Stuck;
    return ReclaimState::Finished;
}

// A change in place refused while an interrupted reclaim waits to be finished.
bool refuse_beside_unfinished_reclaim(const char *tool) {
    if (!exists(RECLAIM_MARKER)) return false;
    report(tool, std::string("a reclaim was interrupted (") + RECLAIM_MARKER +
                     " is there): run urna reclaim, with no caller on line, to finish it first; nothing was "
                     "changed");
    return true;
}

// A reclaim's leftovers settled before a tool changes the files.
bool settle_unfinished_reclaim(const char *tool) {
    remove_temporaries();
    std::string why;
    switch (finish_recorded_reclaim(&why)) {
        case ReclaimState::Finished:
            printf("Finished an interrupted reclaim: the new files are in place.\n");
            return true;
        case ReclaimState::Stuck:
            report(tool, "cannot finish an interrupted reclaim: " + why);
            return false;
        case ReclaimState::None:
            break;
    }
    // New files without a marker: a reclaim stopped before it put anything
    // in place, or names planted by someone else. Neither is ever used.
    bool removed = false;
    for (const char *name : {USER_FILE, QUESTION_FILE}) {
        std::string fresh = new_name(name);
        if (!exists(fresh)) continue;
        if (unlink(fresh.c_str()) != 0) {
            report(tool, "cannot remove " + fresh + ": " + error_text(errno));
            return false;
        }
        removed = true;
    }
    if (removed)
        printf("Removed the unfinished new files of an interrupted reclaim (the old files were intact).\n");
    return true;
}

namespace {

// Removes the new files of a reclaim given up before its marker.
void remove_new_files() {
    unlink(new_name(USER_FILE).c_str());
    unlink(new_name(QUESTION_FILE).c_str());
}

// Keeps the old file as .bak by a second name, so it is never copied half.
bool keep_old(const char *name) {
    std::string backup = std::string(name) + ".bak";
    if (unlink(backup.c_str()) != 0 && errno != ENOENT) return false;
    return link(name, backup.c_str()) == 0;
}

// Reads one booth file through the change's locked stream; a missing file
// is empty.
bool read_file(const Change &change, const char *name, std::vector<uint8_t> *bytes, bool *missing) {
    *missing = change.file(name) == nullptr;
    if (*missing || read_all(change.file(name), bytes)) return true;
    report(TOOL, std::string("cannot read ") + name + ": " + error_text(errno));
    return false;
}

// Whether a file holds whole records only; says so when not.
bool whole(const char *name, const std::vector<uint8_t> &bytes, int record_size) {
    if (bytes.size() % static_cast<size_t>(record_size) == 0) return true;
    report(TOOL, std::string(name) + " has a torn tail; run urna check --repair first");
    return false;
}

// Writes both new files and renames them into place; false after a message.
bool put_in_place(const ReclaimPlan &plan, bool voters_missing) {
    if (!replace_file(new_name(QUESTION_FILE), plan.questions, QUESTION_FILE) ||
        (!voters_missing && !replace_file(new_name(USER_FILE), plan.voters, USER_FILE))) {
        report(TOOL, "cannot write the new files (nothing was changed): " + error_text(errno));
        remove_new_files();
        return false;
    }
    if (!keep_old(QUESTION_FILE) || (!voters_missing && !keep_old(USER_FILE))) {
        report(TOOL, "cannot keep the old files as .bak (nothing was changed): " + error_text(errno));
        remove_new_files();
        return false;
    }
    // The marker is the commit: once it is on the disk, the new files are
    // the truth and whoever comes next finishes the renames.
    std::string marker = MARKER_HEADER;
    if (!marker_line(QUESTION_FILE, plan.questions, &marker) ||
        (!voters_missing && !marker_line(USER_FILE, plan.voters, &marker)) ||
        !replace_file(RECLAIM_MARKER, std::span<const uint8_t>(
                                          reinterpret_cast<const uint8_t *>(marker.data()), marker.size()))) {
        report(TOOL, std::string("cannot write ") + RECLAIM_MARKER +
                         " (nothing was changed): " + error_text(errno));
        remove_new_files();
        return false;
    }
    std::vector<MarkedFile> files;
    std::string why;
    if (!read_marker(&files, &why) || !finish_marked(files, &why)) {
        report(TOOL, why + "; run urna reclaim again to finish");
        return false;
    }
    return true;
}

// What the reclaim did, for the sysop.
void describe(const ReclaimPlan &plan, long voters, bool voters_missing) {
    printf("Removed %d deleted question(s).\n", plan.removed);
    for (size_t k = 0; k < plan.new_number.size(); k++)
        if (plan.new_number[k] >= 0 && plan.new_number[k] != static_cast<long>(k))
            printf("Question %zu is now question %ld.\n", k + 1, plan.new_number[k] + 1);
    printf("%zu question(s) left; room for %zu more.\n", plan.questions.size() / QUESTION_RECORD_SIZE,
           plan.questions.size() / QUESTION_RECORD_SIZE >= MAX_QUESTIONS
               ? 0
               : MAX_QUESTIONS - plan.questions.size() / QUESTION_RECORD_SIZE);
    if (!voters_missing) printf("Rewrote the flags of %ld voter record(s).\n", voters);
    printf("Kept the old files as %s.bak%s.\n", QUESTION_FILE, voters_missing ? "" : " and URNA!.USR.bak");
}

// The remembered votes moved to the questions' new numbers, as one change
// of the journal once the new files are in place. Should it fail, a slot
// left at an old number names its question and so is never taken for
// another's. Every reclaim (also one with nothing to remove, `plan` null)
// moves such a slot, left by a reclaim killed before this change, to the
// question it names.
bool move_remembered_votes(const ReclaimPlan *plan) {
    Change change;
    if (!change.open({{QUESTION_FILE, "rb", true}, {VOTES_FILE, "r+b", true}})) {
        report(TOOL, std::string("cannot open ") + VOTES_FILE + ": " + error_text(last_open_failure.error));
        return false;
    }
    if (change.file(VOTES_FILE) == nullptr) return true;
    std::vector<uint8_t> votes;
    if (!change.read_all(VOTES_FILE, &votes)) {
        report(TOOL, std::string("cannot read ") + VOTES_FILE + ": " + error_text(errno));
        return false;
    }
    std::vector<uint8_t> questions;
    bool missing = false;
    if (!read_file(change, QUESTION_FILE, &questions, &missing)) return false;
    std::vector<uint8_t> moved =
        rehome_vote_slots(questions, plan ? remap_vote_rows(votes, nullptr, &plan->new_number) : votes);
    if (moved == votes) return true;
    change.write(VOTES_FILE, 0, moved);
    change.truncate(VOTES_FILE, static_cast<long long>(moved.size()));
    if (!change.commit(Durability::Checkpoint)) {
        report(TOOL, std::string("cannot write ") + VOTES_FILE + ": " + error_text(errno));
        return false;
    }
    printf("Moved the remembered votes of %s to the new numbers.\n", VOTES_FILE);
    return true;
}

// The reclaim with the presence lock held.
int reclaim_alone() {
    Change change;
    if (!open_for_replacing(&change, TOOL)) return EXIT_PROBLEMS;
    std::vector<uint8_t> question_bytes, voter_bytes;
    bool questions_missing = false, voters_missing = false;
    int result = EXIT_PROBLEMS;
    ReclaimPlan moved;  // the plan put in place, if any
    if (read_file(change, QUESTION_FILE, &question_bytes, &questions_missing) &&
        read_file(change, USER_FILE, &voter_bytes, &voters_missing) &&
        whole(QUESTION_FILE, question_bytes, QUESTION_RECORD_SIZE) &&
        whole(USER_FILE, voter_bytes, USER_RECORD_SIZE)) {
        ReclaimPlan plan = plan_reclaim(question_bytes, voter_bytes);
        if (questions_missing) {
            result = no_question_file(TOOL);
        } else if (plan.removed == 0) {
            printf("Nothing to reclaim: no question is deleted.\n");
            result = EXIT_DONE;
        } else if (put_in_place(plan, voters_missing)) {
            describe(plan, static_cast<long>(voter_bytes.size() / USER_RECORD_SIZE), voters_missing);
            result = EXIT_DONE;
            moved = plan;
        }
    }
    // With the two files given up: the remembered votes' change takes
    // them again in the booth's lock order.
    change.close();
    if (result == EXIT_DONE && !move_remembered_votes(moved.new_number.empty() ? nullptr : &moved))
        result = EXIT_PROBLEMS;
    return result;
}

}  // namespace

// Both booth files opened for a tool that replaces them whole by rename,
// with the journal finished and emptied first, so that nothing in it can
// later be written again over the new files; an interrupted reclaim is
// finished with the journal empty too.
bool open_for_replacing(Change *change, const char *tool) {
    for (int pass = 0;; pass++) {
        if (!change->open({{QUESTION_FILE, "r+b", true}, {USER_FILE, "r+b", true}})) {
            report(tool, std::string("cannot open ") +
                             (last_open_failure.file ? last_open_failure.file : "?") + ": " +
                             error_text(errno));
            return false;
        }
        if (!change->checkpoint()) {
            report(tool, std::string("cannot put the journal's changes on the disk: ") + error_text(errno));
            return false;
        }
        if (pass == 1) return true;
        if (!settle_unfinished_reclaim(tool)) return false;
        // The names may lead to the new files now.
        change->close();
    }
}

// The new files and numbers.
ReclaimPlan plan_reclaim(std::span<const uint8_t> questions, std::span<const uint8_t> voters) {
    ReclaimPlan plan;
    long records = whole_records(static_cast<long>(questions.size()), QUESTION_RECORD_SIZE);
    long next = 0;
    for (long k = 0; k < records; k++) {
        const uint8_t *record = questions.data() + k * QUESTION_RECORD_SIZE;
        if (record[Q_DELETED] != 0) {
            plan.new_number.push_back(-1);
            plan.removed++;
            continue;
        }
        plan.new_number.push_back(next++);
        plan.questions.insert(plan.questions.end(), record, record + QUESTION_RECORD_SIZE);
    }
    long voter_records = whole_records(static_cast<long>(voters.size()), USER_RECORD_SIZE);
    plan.voters.assign(voters.begin(), voters.begin() + voter_records * USER_RECORD_SIZE);
    for (long m = 0; m < voter_records; m++) {
        const uint8_t *old_flags = voters.data() + m * USER_RECORD_SIZE + USER_FLAGS_OFFSET;
        uint8_t *flags = plan.voters.data() + m * USER_RECORD_SIZE + USER_FLAGS_OFFSET;
        memset(flags, 0, MAX_QUESTIONS);
        for (long k = 0; k < records && k < MAX_QUESTIONS; k++) {
            long moved = plan.new_number[k];
            if (moved >= 0 && moved < MAX_QUESTIONS) flags[moved] = old_flags[k];
        }
    }
    return plan;
}

// What an interrupted reclaim left, for urna check.
std::string unfinished_reclaim_note() {
    if (exists(RECLAIM_MARKER))
        return std::string("An interrupted reclaim left ") + RECLAIM_MARKER +
               ": run urna reclaim with no door running to finish it.";
    for (const char *name : {QUESTION_FILE, USER_FILE})
        if (exists(new_name(name)))
            return "A reclaim that put nothing in place left " + new_name(name) +
                   " (the old files are intact and in use): urna reclaim removes it.";
    return "";
}

// "urna reclaim".
int reclaim_command(int argc, char **argv) { return run_alone(TOOL, argc, argv, reclaim_alone); }

}  // namespace booth::tools
