/*
 * The new-questions scan, "urna --new", for the BBS's logon sequence: the
 * caller votes on every question not yet voted on, one after the other,
 * with the booth's own question and results screens, and the door then
 * goes back to the BBS. Each question screen says which new question of
 * how many it is, and the caller may skip one (S) or stop (Q), except with
 * --force, which holds the caller to every open new question (a hang-up
 * or the time limit still ends the door). A caller with nothing new gets one line and the
 * door ends at once, without a clear screen or the title. The list is read
 * again before each question, so that questions deleted or added on other
 * nodes meanwhile are left out or taken in.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "booth.h"
#include "portico.h"

namespace {

// The open questions after record `after` that the caller has not voted on
// (none when there is no question file); the first is the next to show.
int new_questions_after(int after, int *first) {
    static booth::QuestionList list;
    *first = -1;
    if (!booth::load_question_list(booth::FROM_UNVOTED, CurrentUserRecord, &list)) return 0;
    int count = 0;
    for (int i = 0; i < list.count; i++) {
        if (list.nQuestionNumber[i] <= after) continue;
        if (count++ == 0) *first = list.nQuestionNumber[i];
    }
    return count;
}

// Says the line again on the sysop's own terminal once the door has given
// it back: in local mode that terminal is the caller's screen, and the
// door's console restores what it showed before, taking the line with it.
void repeat_on_terminal() {
    fputs("No new questions.\n", stdout);
    fflush(stdout);
}

}  // namespace

// Votes on each new question in turn, then leaves the door (errorlevel 0).
// Each question screen says which new question of how many it is; S skips
// one, Q ends the scan, unless `force` holds the caller to every one.
void NewQuestionsScan(bool force) {
    int nQuestion = -1;
    int count = new_questions_after(-1, &nQuestion);
    if (count > 0 && !booth::may_vote()) {
        // Nothing to answer for a caller who may not vote: said once, logged.
        od_disp_str("Sorry, your security level does not allow you to vote.\n\r");
        char line[120];
        snprintf(line, sizeof line, "User may not vote (security %u, %d needed)",
                 static_cast<unsigned>(od_control.user_security), nVoteSecurity);
        od_log_write(line);
        od_exit(0, FALSE);
    }
    if (count == 0) {
        od_disp_str("No new questions.\n\r");
        if (od_control.baud == 0 && isatty(STDOUT_FILENO)) atexit(repeat_on_terminal);
        od_exit(0, FALSE);
    }
    for (int done = 0; nQuestion != -1; done++) {
        booth::ScanPrompt scan{done + 1, done + count, force};
        booth::VoteOutcome outcome = booth::vote_on_question(nQuestion, &scan);
        if (outcome == booth::VoteOutcome::Quit) break;
        // A vote that failed (the question closed meanwhile, a file error)
        // ends the scan, or under force goes on to the next question.
        if (outcome == booth::VoteOutcome::Failed && !force) break;
        count = new_questions_after(nQuestion, &nQuestion);
    }
    od_exit(0, FALSE);
}
