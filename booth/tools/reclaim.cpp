/*
 * "urna reclaim": removes the deleted questions for good and renumbers the
 * rest, rewriting the voters' flags to match. A running door holds question
 * numbers in memory (its picker's list, the question on its screen), so
 * reclaim runs only when it can take the presence lock alone, and refuses
 * otherwise. It writes URNA!.QST.new and URNA!.USR.new, keeps the old files
 * as .bak, and renames the question file and then the voter file into
 * place. A crash before the first rename leaves the old files as they were
 * (the .new files are removed by the next reclaim); a crash between the two
 * renames leaves URNA!.USR.new alone, and the next reclaim finishes the job.
 */
#include "tools/reclaim.h"

#include <errno.h>
#include <glob.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "booth.h"
#include "presence.h"
#include "tools/sysop_tools.h"
#include "tools/tool_files.h"

namespace booth::tools {
namespace {

constexpr const char *TOOL = "reclaim";
constexpr int Q_DELETED = 571;
constexpr int U_VOTED = 36;

// The temporary names of the new files.
std::string new_name(const char *name) { return std::string(name) + ".new"; }

// Whether a name exists in the directory.
bool exists(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Removes the temporary files of new files that a reclaim killed while
// writing them left behind (replace_file's "NAME.XXXXXX").
void remove_temporaries() {
    for (const char *name : {QUESTION_FILE, USER_FILE}) {
        glob_t found{};
        if (glob((new_name(name) + ".??????").c_str(), GLOB_NOSORT, nullptr, &found) == 0)
            for (size_t i = 0; i < found.gl_pathc; i++) unlink(found.gl_pathv[i]);
        globfree(&found);
    }
}

// Finishes or undoes an interrupted reclaim (see the top of this file).
bool settle_unfinished() {
    remove_temporaries();
    std::string questions_new = new_name(QUESTION_FILE);
    std::string voters_new = new_name(USER_FILE);
    if (exists(questions_new)) {
        // The voter file's first: a URNA!.USR.new found alone means the
        // question file was renamed already, so it must never be left
        // alone by an undo cut short.
        if ((exists(voters_new) && unlink(voters_new.c_str()) != 0) || unlink(questions_new.c_str()) != 0) {
            report(TOOL, "cannot remove the files of an interrupted reclaim: " + error_text(errno));
            return false;
        }
        printf("Removed the unfinished new files of an interrupted reclaim (the old files were intact).\n");
    } else if (exists(voters_new)) {
        if (rename(voters_new.c_str(), USER_FILE) != 0) {
            report(TOOL, "cannot finish an interrupted reclaim: " + error_text(errno));
            return false;
        }
        printf("Finished an interrupted reclaim: %s renamed into place.\n", voters_new.c_str());
    }
    return true;
}

// Removes the new files of a reclaim given up, the voter file's first (see
// settle_unfinished).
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

// Reads one booth file through its locked stream; a missing file is empty.
bool open_and_read(const char *name, FILE **stream, std::vector<uint8_t> *bytes, bool *missing) {
    *missing = false;
    *stream = open_booth_file(name, "r+b");
    if (*stream == nullptr) {
        if (errno == ENOENT) {
            *missing = true;
            return true;
        }
        report(TOOL, std::string("cannot open ") + name + ": " + error_text(errno));
        return false;
    }
    if (read_all(*stream, bytes)) return true;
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
    if (rename(new_name(QUESTION_FILE).c_str(), QUESTION_FILE) != 0) {
        report(TOOL, std::string("cannot rename the new question file (nothing was changed): ") +
                         error_text(errno));
        remove_new_files();
        return false;
    }
    sync_directory(".");  // the question file's rename on the disk before the voter file's
    if (!voters_missing && rename(new_name(USER_FILE).c_str(), USER_FILE) != 0) {
        report(TOOL,
               "cannot rename the new voter file; run urna reclaim again to finish: " + error_text(errno));
        return false;
    }
    sync_directory(".");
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

// The reclaim with the presence lock held.
int reclaim_alone() {
    if (!settle_unfinished()) return EXIT_PROBLEMS;
    FILE *questions = nullptr;
    FILE *voters = nullptr;
    std::vector<uint8_t> question_bytes, voter_bytes;
    bool questions_missing = false, voters_missing = false;
    int result = EXIT_PROBLEMS;
    if (open_and_read(QUESTION_FILE, &questions, &question_bytes, &questions_missing) &&
        open_and_read(USER_FILE, &voters, &voter_bytes, &voters_missing) &&
        whole(QUESTION_FILE, question_bytes, QUESTION_RECORD_SIZE) &&
        whole(USER_FILE, voter_bytes, USER_RECORD_SIZE)) {
        ReclaimPlan plan = plan_reclaim(question_bytes, voter_bytes);
        if (questions_missing || plan.removed == 0) {
            printf("Nothing to reclaim: no question is deleted.\n");
            result = EXIT_DONE;
        } else if (put_in_place(plan, voters_missing)) {
            describe(plan, static_cast<long>(voter_bytes.size() / USER_RECORD_SIZE), voters_missing);
            result = EXIT_DONE;
        }
    }
    if (voters != nullptr) fclose(voters);
    if (questions != nullptr) fclose(questions);
    return result;
}

}  // namespace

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
        const uint8_t *old_flags = voters.data() + m * USER_RECORD_SIZE + U_VOTED;
        uint8_t *flags = plan.voters.data() + m * USER_RECORD_SIZE + U_VOTED;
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
    if (exists(new_name(QUESTION_FILE)))
        return "An interrupted reclaim left URNA!.QST.new (the old files are intact): run urna reclaim "
               "with no door running to clear it up.";
    if (exists(new_name(USER_FILE)))
        return "An interrupted reclaim left URNA!.USR.new: run urna reclaim with no door running to finish "
               "it.";
    return "";
}

// "urna reclaim".
int reclaim_command(int argc, char **argv) {
    std::string directory;
    std::vector<std::string> positional;
    ParsedOptions parsed = parse_dir_option(TOOL, argc, argv, &directory, &positional);
    if (parsed.done) return parsed.exit_code;
    if (!positional.empty()) return unexpected_argument(TOOL, positional[0].c_str());
    if (!enter_directory(TOOL, directory)) return EXIT_PROBLEMS;
    int presence = take_presence_alone();
    if (presence < 0) {
        if (errno == EWOULDBLOCK)
            report(TOOL, std::string("refused: a door is running in this directory (it holds ") +
                             PRESENCE_FILE + "); run reclaim when no caller is on line");
        else
            report(TOOL, std::string("cannot open ") + PRESENCE_FILE + ": " + error_text(errno));
        return EXIT_PROBLEMS;
    }
    int result = reclaim_alone();
    close(presence);
    return result;
}

}  // namespace booth::tools
