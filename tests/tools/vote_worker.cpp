/*
 * vote_worker: one caller on one node, driving the booth's own file code
 * without a screen, for the many-node stress tests. It enters the door under
 * a given name (ReadOrAddCurrentUser), then casts votes, adds its own
 * answers and adds questions at random in the shared URNA!.QST and
 * URNA!.USR of a directory, and reports each step to its own report file:
 * "BEGIN ..." before a change and "VOTE q a", "ANSWER q a text", "ADDQ n",
 * "REFUSED q", "FULL" or "FAIL ..." once the change is on file, one write(2)
 * per line so that a killed worker never leaves half a line. It is a test
 * tool, not part of the door.
 *
 * Usage: vote_worker --dir DIR --name NAME --report FILE [--ops N]
 *                    [--seed S] [--add-percent P] [--own-percent P] [--pause-us U]
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>

#include "booth.h"
#include "portico.h"

namespace {

struct Settings {
    const char *dir = ".";
    const char *name = nullptr;
    const char *report = nullptr;
    int ops = 100;
    unsigned seed = 1;
    int add_percent = 10;
    int own_percent = 10;
    int pause_us = 0;
};

int report_fd = -1;

// Writes one report line in a single write.
void report(const std::string &line) {
    std::string text = line + "\n";
    if (write(report_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
}

// Reads the options; false on anything unknown.
bool parse(int argc, char **argv, Settings *s) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        const char *value = argv[i + 1];
        if (key == "--dir")
            s->dir = value;
        else if (key == "--name")
            s->name = value;
        else if (key == "--report")
            s->report = value;
        else if (key == "--ops")
            s->ops = atoi(value);
        else if (key == "--seed")
            s->seed = static_cast<unsigned>(strtoul(value, nullptr, 10));
        else if (key == "--add-percent")
            s->add_percent = atoi(value);
        else if (key == "--own-percent")
            s->own_percent = atoi(value);
        else if (key == "--pause-us")
            s->pause_us = atoi(value);
        else
            return false;
    }
    return (argc % 2) == 1 && s->name != nullptr && s->report != nullptr;
}

// Adds one question with four answers.
void add_question(const Settings &s, int step) {
    tQuestionRecord q;
    memset(&q, 0, sizeof q);
    snprintf(q.szQuestion, sizeof q.szQuestion, "Q by %s #%d", s.name, step);
    for (int i = 0; i < 4; i++) snprintf(q.aszAnswer[i], sizeof q.aszAnswer[i], "A%d", i + 1);
    q.nTotalAnswers = 4;
    q.bCanAddAnswers = 1;
    snprintf(q.szCreatorName, sizeof q.szCreatorName, "%s", s.name);
    q.lCreationTime = 1700000000;
    report("BEGIN ADDQ");
    int number = -1;
    switch (booth::append_question(q, &number)) {
        case booth::AppendResult::Ok:
            report("ADDQ " + std::to_string(number));
            break;
        case booth::AppendResult::Full:
            report("FULL");
            break;
        default:
            report("FAIL ADDQ");
            break;
    }
}

// Answers in the current copy of question `number`, or 0 when unreadable.
int answers_of(int number) {
    FILE *file = ExculsiveFileOpen(QUESTION_FILE, "r+b");
    if (file == nullptr) return 0;
    std::array<uint8_t, QUESTION_RECORD_SIZE> bytes;
    bool whole = booth::read_record_at(file, number, QUESTION_RECORD_SIZE, bytes.data());
    fclose(file);
    tQuestionRecord q;
    return whole && decode_question(bytes, &q) ? q.nTotalAnswers : 0;
}

// Votes on one question not yet voted on; false when there is none.
bool vote_once(const Settings &s, std::mt19937 &random, int step) {
    static booth::QuestionList list;
    if (!booth::load_question_list(booth::FROM_UNVOTED, CurrentUserRecord, &list) || list.count == 0)
        return false;
    int number = list.nQuestionNumber[random() % list.count];
    int answers = answers_of(number);
    if (answers == 0) {
        report("FAIL READ " + std::to_string(number));
        return true;
    }
    bool own = static_cast<int>(random() % 100) < s.own_percent;
    int answer = own ? -1 : static_cast<int>(random() % answers);
    std::string text = std::string(s.name) + "/" + std::to_string(step);
    report("BEGIN " + std::to_string(number) + " " + std::to_string(answer));
    tQuestionRecord q;
    booth::VoteResult result = booth::record_vote(number, &answer, own ? text.c_str() : "", &q);
    if (result == booth::VoteResult::AnswersFull) {
        report("REFUSED " + std::to_string(number));
        return true;
    }
    if (result != booth::VoteResult::Ok) {
        report("FAIL VOTE " + std::to_string(number));
        return true;
    }
    // The count and the flag are on file together once the step is done.
    if (own)
        report("ANSWER " + std::to_string(number) + " " + std::to_string(answer) + " " + text);
    else
        report("VOTE " + std::to_string(number) + " " + std::to_string(answer));
    report(CurrentUserRecord.bVotedOnQuestion[number] ? "FLAG " + std::to_string(number)
                                                      : "FAIL FLAG " + std::to_string(number));
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Settings s;
    if (!parse(argc, argv, &s)) {
        fprintf(stderr, "usage: vote_worker --dir DIR --name NAME --report FILE [--ops N] [--seed S]\n");
        return 64;
    }
    report_fd = open(s.report, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (report_fd < 0 || chdir(s.dir) != 0) return 65;
    // The door layer runs headless in local mode, so that waiting for a
    // locked file can run the kernel as the door does.
    od_control.od_force_local = 1;
    od_init();
    snprintf(od_control.user_name, sizeof od_control.user_name, "%s", s.name);
    if (!ReadOrAddCurrentUser()) {
        report("FAIL ENTER");
        _exit(1);
    }
    report("ENTER " + std::to_string(nCurrentUserNumber));
    std::mt19937 random(s.seed);
    for (int step = 0; step < s.ops; step++) {
        if (static_cast<int>(random() % 100) < s.add_percent || !vote_once(s, random, step))
            add_question(s, step);
        if (s.pause_us > 0) usleep(static_cast<useconds_t>(s.pause_us));
    }
    report("DONE");
    // Leave without the door's end-of-program handling: there is no caller.
    _exit(0);
}
