/*
 * The new-questions scan, "urna --new", for the BBS's logon sequence: the
 * caller votes on every question not yet voted on, one after the other,
 * with the booth's own question and results screens, and the door then
 * goes back to the BBS. A caller with nothing new gets one line and the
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

// The first question after record `after` that the caller has not voted
// on, or -1 when there is none (or no question file).
int next_new_question(int after) {
    static booth::QuestionList list;
    if (!booth::load_question_list(booth::FROM_UNVOTED, CurrentUserRecord, &list)) return -1;
    for (int i = 0; i < list.count; i++)
        if (list.nQuestionNumber[i] > after) return list.nQuestionNumber[i];
    return -1;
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
// Q at a question ends the scan.
void NewQuestionsScan() {
    int nQuestion = next_new_question(-1);
    if (nQuestion == -1) {
        od_disp_str("No new questions.\n\r");
        if (od_control.baud == 0 && isatty(STDOUT_FILENO)) atexit(repeat_on_terminal);
        od_exit(0, FALSE);
    }
    while (nQuestion != -1) {
        if (booth::vote_on_question(nQuestion) != booth::VoteOutcome::Voted) break;
        nQuestion = next_new_question(nQuestion);
    }
    od_exit(0, FALSE);
}
