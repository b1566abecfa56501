/*
 * Voting: the menu's "Vote on a Topic" command. The caller picks a question
 * not yet voted on, votes for one of its answers or adds an answer of their
 * own, and sees the results at once. The vote itself is one step over both
 * shared files: the count in the question record and the caller's flag in
 * the voter record are one change of the journal, made under one exclusive
 * open of each, so that votes cast on several nodes at the same moment all
 * count and a caller's vote is never on file without its flag. Showing results is results.cpp's
 * business.
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "booth.h"
#include "journal.h"
#include "portico.h"

namespace {

constexpr const char *VOTE_TITLE = "                              Vote On A Question\n\r";

// The message shown for each failed vote step.
struct VoteMessage {
    booth::VoteResult result;
    const char *text;
};
constexpr VoteMessage VOTE_MESSAGES[] = {
    {booth::VoteResult::OpenFailed, "Unable to access the question file.\n\r"},
    {booth::VoteResult::ReadFailed, "Umable to read from question file.\n\r"},
    {booth::VoteResult::AnswersFull, "Sorry, this question already has the maximum number of answers.\n\r"},
    {booth::VoteResult::WriteFailed, "Umable to write question to file.\n\r"},
    {booth::VoteResult::UserOpenFailed, "Unable to access the user file.\n\r"},
    {booth::VoteResult::UserWriteFailed, "Unable to write to user file.\n\r"},
    {booth::VoteResult::Closed, "Sorry, voting on this question has closed.\n\r"},
    {booth::VoteResult::AlreadyVoted, "You have already voted on this question.\n\r"},
    {booth::VoteResult::NotRemembered, "Sorry, your vote on this question is not on file.\n\r"},
};

// Adds one to a count, holding it at 65535 instead of wrapping to 0.
void count_one(uint16_t *count) {
    if (*count < MAX_COUNT) ++*count;
}

// Counts the vote in the fresh copy of the record, adding the new answer
// first when there is one; says why when the copy cannot take the vote.
booth::VoteResult apply_vote(tQuestionRecord *record, int *nAnswer, const char *szNewAnswer) {
    if (*nAnswer == -1) {
        if (record->nTotalAnswers >= MAX_ANSWERS) return booth::VoteResult::AnswersFull;
        *nAnswer = record->nTotalAnswers++;
        memset(record->aszAnswer[*nAnswer], 0, ANSWER_TEXT_SIZE);
        memcpy(record->aszAnswer[*nAnswer], szNewAnswer, strnlen(szNewAnswer, ANSWER_TEXT_SIZE - 1));
        record->auVotesForAnswer[*nAnswer] = 0;
    }
    if (*nAnswer < 0 || *nAnswer >= record->nTotalAnswers) return booth::VoteResult::ReadFailed;
    count_one(&record->auVotesForAnswer[*nAnswer]);
    count_one(&record->uTotalVotes);
    return booth::VoteResult::Ok;
}

// The prompt under the answers: the booth's, or the scan's with S to skip,
// or without any way out when the scan is forced.
void show_prompt(bool can_add, const booth::ScanPrompt *scan) {
    od_printf("\n\r");
    if (scan != nullptr) od_printf("`dark red`New question %d of %d\n\r", scan->position, scan->count);
    if (scan != nullptr && scan->force) {
        od_printf("`bright white`Enter answer number%s: `dark green`",
                  can_add ? ", [A] to add your own response" : "");
        return;
    }
    od_printf("`bright white`Enter answer number, ");
    if (can_add) od_printf("[A] to add your own response, ");
    if (scan != nullptr) od_printf("[S] to skip, ");
    od_printf("[Q] to quit: `dark green`");
}

// Shows the question with its answers and reads the caller's entry.
void show_question(const tQuestionRecord &record, bool can_add, const booth::ScanPrompt *scan,
                   char *szUserInput) {
    od_clr_scr();
    od_printf("`bright red`%s\n\r\n\r", booth::shown_text(record.szQuestion).data());
    for (int i = 0; i < record.nTotalAnswers; i++)
        od_printf("`bright green`%d. `dark green`%s\n\r", i + 1,
                  booth::shown_text(record.aszAnswer[i]).data());
    show_prompt(can_add, scan);
    od_input_str(szUserInput, 2, 32, 255);
    od_printf("\n\r");
}

// Whether an entry is the single letter `letter` in either case.
bool entry_is(const char *entry, char letter) {
    return toupper(static_cast<unsigned char>(entry[0])) == letter && entry[1] == '\0';
}

// Asks for the caller's own answer; empty when none was typed.
void read_new_answer(char *szNewAnswer) {
    od_printf("`bright green`Please enter your new answer:\n\r");
    od_printf("`dark green`[------------------------------]\n\r ");
    od_input_str(szNewAnswer, 30, 32, 255);
}

// Runs the question screen until the caller has chosen an answer (Voted,
// with `*nAnswer` set, -1 for a new answer in `szNewAnswer`), quits (Quit)
// or, in the scan, skips the question (Skipped).
booth::VoteOutcome choose_answer(const tQuestionRecord &record, const booth::ScanPrompt *scan, int *nAnswer,
                                 char *szNewAnswer) {
    using booth::VoteOutcome;
    bool can_add = record.bCanAddAnswers && record.nTotalAnswers < MAX_ANSWERS && booth::may_add();
    bool may_leave = scan == nullptr || !scan->force;
    for (;;) {
        char szUserInput[3];
        show_question(record, can_add, scan, szUserInput);
        if (entry_is(szUserInput, 'Q') && may_leave) return VoteOutcome::Quit;
        if (entry_is(szUserInput, 'S') && scan != nullptr && may_leave) return VoteOutcome::Skipped;
        if (entry_is(szUserInput, 'A') && can_add) {
            read_new_answer(szNewAnswer);
            *nAnswer = -1;
            if (szNewAnswer[0] != '\0') return VoteOutcome::Voted;
        }
        *nAnswer = booth::answer_index(szUserInput, record.nTotalAnswers);
        if (*nAnswer >= 0) return VoteOutcome::Voted;
        od_printf("That is not a valid response.\n\r");
        WaitForEnter();
    }
}

// Tells the caller why a vote was not counted.
void report_vote_failure(booth::VoteResult result) {
    for (const VoteMessage &message : VOTE_MESSAGES)
        if (message.result == result) od_printf("%s", message.text);
    // A journal that could not be made or opened (at the first change in a
    // directory) is an open that failed, and says why the same way.
    if (result == booth::VoteResult::OpenFailed || result == booth::VoteResult::UserOpenFailed ||
        (booth::last_open_failure.file != nullptr &&
         strcmp(booth::last_open_failure.file, booth::JOURNAL_FILE) == 0))
        booth::report_open_failure();
    WaitForEnter();
}

// The caller's voter record with the flag for `nQuestion` set, keeping the
// flags another node set in the same record on file (a caller of the same
// name elsewhere), since a flag once set is never cleared. `*voted_there`:
// the record on file has that flag already (the same caller voted on it
// on another node since this door read the record).
tUserRecord voter_with_flag(const booth::Change &change, int nQuestion, bool *voted_there) {
    tUserRecord voter = CurrentUserRecord;
    std::array<uint8_t, USER_RECORD_SIZE> bytes;
    if (change.read(USER_FILE, static_cast<long long>(nCurrentUserNumber) * USER_RECORD_SIZE, bytes.data(),
                    bytes.size())) {
        tUserRecord stored;
        decode_user(bytes, &stored);
        if (strcmp(stored.szUserName, voter.szUserName) == 0) {
            *voted_there = stored.bVotedOnQuestion[nQuestion] != 0;
            for (int i = 0; i < MAX_QUESTIONS; i++)
                if (stored.bVotedOnQuestion[i]) voter.bVotedOnQuestion[i] = 1;
        }
    }
    voter.bVotedOnQuestion[nQuestion] = 1;
    return voter;
}

// The vote's writes, with both files open and locked: the record is read
// again and counted, and the count and the caller's flag go into the files
// as one change of the journal.
booth::VoteResult write_vote(booth::Change &change, int nQuestion, int *nAnswer, const char *szNewAnswer,
                             tQuestionRecord *pQuestionRecord) {
    using booth::VoteResult;
    std::array<uint8_t, QUESTION_RECORD_SIZE> bytes;
    tQuestionRecord record;
    long long at = static_cast<long long>(nQuestion) * QUESTION_RECORD_SIZE;
    // A damaged record (answer count outside 1..15) is never written back.
    if (!change.read(QUESTION_FILE, at, bytes.data(), bytes.size()) || !decode_question(bytes, &record))
        return VoteResult::ReadFailed;
    // Closed while the caller was reading it: the close file is read under
    // the question file's lock, which every closing takes first.
    booth::CloseList closes;
    if (booth::load_close_list(&closes) && closes.closed(record, time(nullptr))) return VoteResult::Closed;
    // One voter record counts once: the same caller on two nodes at once
    // is offered the question on both.
    bool voted_there = false;
    tUserRecord voter = voter_with_flag(change, nQuestion, &voted_there);
    if (voted_there) {
        CurrentUserRecord = voter;
        return VoteResult::AlreadyVoted;
    }
    VoteResult result = apply_vote(&record, nAnswer, szNewAnswer);
    if (result != VoteResult::Ok) return result;
    std::array<uint8_t, USER_RECORD_SIZE> voter_bytes;
    encode_question(record, bytes);
    encode_user(voter, voter_bytes);
    change.write(QUESTION_FILE, at, bytes);
    change.write(USER_FILE, static_cast<long long>(nCurrentUserNumber) * USER_RECORD_SIZE, voter_bytes);
    if (bRememberVotes) booth::queue_remembered_vote(change, nQuestion, record, *nAnswer);
    if (!change.commit())
        return change.failed_file() == USER_FILE ? VoteResult::UserWriteFailed : VoteResult::WriteFailed;
    *pQuestionRecord = record;
    CurrentUserRecord = voter;
    return VoteResult::Ok;
}

}  // namespace

namespace booth {

// The typed answer number as an index, or -1 when it names no answer.
int answer_index(const char *szUserInput, int nTotalAnswers) {
    long number = atol(szUserInput) - 1;
    return number >= 0 && number < nTotalAnswers ? static_cast<int>(number) : -1;
}

// The whole vote, the count and the caller's flag, as one step.
VoteResult record_vote(int nQuestion, int *nAnswer, const char *szNewAnswer,
                       tQuestionRecord *pQuestionRecord) {
    if (nQuestion < 0 || nQuestion >= MAX_QUESTIONS) return VoteResult::ReadFailed;
    // Both files are open before anything is written, and nothing from the
    // open to the commit waits or runs the kernel: a hang-up noticed while
    // waiting for either file ends the door with nothing written.
    Change change;
    bool opened = bRememberVotes
                      ? change.open({{QUESTION_FILE, "r+b"}, {USER_FILE, "r+b"}, {VOTES_FILE, "a+b"}})
                      : change.open({{QUESTION_FILE, "r+b"}, {USER_FILE, "r+b"}});
    if (!opened)
        return last_open_failure.file && strcmp(last_open_failure.file, USER_FILE) == 0
                   ? VoteResult::UserOpenFailed
                   : VoteResult::OpenFailed;
    return write_vote(change, nQuestion, nAnswer, szNewAnswer, pQuestionRecord);
}

// Takes one vote off an answer and gives it to another, as one change.
VoteResult change_vote(int nQuestion, int *nAnswer, const char *szNewAnswer,
                       tQuestionRecord *pQuestionRecord) {
    if (!bRememberVotes || nQuestion < 0 || nQuestion >= MAX_QUESTIONS) return VoteResult::NotRemembered;
    Change change;
    if (!change.open({{QUESTION_FILE, "r+b"}, {USER_FILE, "r+b"}, {VOTES_FILE, "a+b"}}))
        return last_open_failure.file && strcmp(last_open_failure.file, USER_FILE) == 0
                   ? VoteResult::UserOpenFailed
                   : VoteResult::OpenFailed;
    std::array<uint8_t, QUESTION_RECORD_SIZE> bytes;
    tQuestionRecord record;
    long long at = static_cast<long long>(nQuestion) * QUESTION_RECORD_SIZE;
    if (!change.read(QUESTION_FILE, at, bytes.data(), bytes.size()) || !decode_question(bytes, &record))
        return VoteResult::ReadFailed;
    CloseList closes;
    if (load_close_list(&closes) && closes.closed(record, time(nullptr))) return VoteResult::Closed;
    int old_answer = remembered_answer_in(change, nQuestion, record);
    if (old_answer < 0) return VoteResult::NotRemembered;
    if (*nAnswer == old_answer) {
        *pQuestionRecord = record;
        return VoteResult::Ok;
    }
    // The old count goes down first, so that the total stays the sum.
    if (record.auVotesForAnswer[old_answer] > 0 && record.uTotalVotes > 0) {
        record.auVotesForAnswer[old_answer]--;
        record.uTotalVotes--;
    }
    VoteResult result = apply_vote(&record, nAnswer, szNewAnswer);
    if (result != VoteResult::Ok) return result;
    encode_question(record, bytes);
    change.write(QUESTION_FILE, at, bytes);
    queue_remembered_vote(change, nQuestion, record, *nAnswer);
    if (!change.commit()) return VoteResult::WriteFailed;
    *pQuestionRecord = record;
    return VoteResult::Ok;
}

// The question again, the new choice, and the change.
bool change_vote_screen(int nQuestion, tQuestionRecord *pQuestionRecord) {
    int nAnswer = 0;
    char szNewAnswer[ANSWER_TEXT_SIZE] = "";
    if (choose_answer(*pQuestionRecord, nullptr, &nAnswer, szNewAnswer) != VoteOutcome::Voted) return false;
    int before = remembered_answer(nQuestion, *pQuestionRecord);
    VoteResult result = change_vote(nQuestion, &nAnswer, szNewAnswer, pQuestionRecord);
    if (result != VoteResult::Ok) {
        report_vote_failure(result);
        return false;
    }
    // The same answer again changes nothing, and the log says nothing.
    if (nAnswer == before) return true;
    char szLogMessage[120];
    snprintf(szLogMessage, sizeof szLogMessage, "User changed vote on: %s", pQuestionRecord->szQuestion);
    od_log_write(szLogMessage);
    return true;
}

}  // namespace booth

namespace booth {

// One question from the screen with its answers to the results: shows it,
// takes the caller's vote, counts it, marks the caller's record and shows
// the results. Shared by the menu's command and the scan of new questions.
VoteOutcome vote_on_question(int nQuestion, const ScanPrompt *scan) {
    tQuestionRecord QuestionRecord;
    if (!GetQuestion(nQuestion, &QuestionRecord)) return VoteOutcome::Failed;
    int nAnswer = 0;
    char szNewAnswer[ANSWER_TEXT_SIZE] = "";
    VoteOutcome chosen = choose_answer(QuestionRecord, scan, &nAnswer, szNewAnswer);
    if (chosen != VoteOutcome::Voted) return chosen;
    VoteResult result = record_vote(nQuestion, &nAnswer, szNewAnswer, &QuestionRecord);
    if (result != VoteResult::Ok) {
        report_vote_failure(result);
        return VoteOutcome::Failed;
    }
    // Counted before the results are shown, so that a caller who drops
    // the line on the results screen still has the vote in the log.
    nQuestionsVotedOn++;
    show_results(nQuestion, &QuestionRecord);
    return VoteOutcome::Voted;
}

}  // namespace booth

// The "Vote on a Topic" command: pick, vote, see the results, pick again.
void VoteOnQuestion() {
    int nPageLocation = 0;
    for (;;) {
        int nQuestion = ChooseQuestion(booth::FROM_UNVOTED, VOTE_TITLE, &nPageLocation);
        if (nQuestion == -1) return;
        if (booth::vote_on_question(nQuestion) != booth::VoteOutcome::Voted) return;
    }
}
