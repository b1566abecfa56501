/*
 * Results: the menu's "View results" command and the table with a bar graph
 * that shows how one question was voted, also shown right after a vote. It
 * shows the copy of the record it is given and changes no file.
 */
#include <time.h>

#include <algorithm>

#include "booth.h"
#include "portico.h"

namespace {

constexpr const char *RESULTS_TITLE = "                                 View Results\n\r";
constexpr unsigned BAR_COLUMNS = 31;

// Whether the caller's terminal shows the PC line-drawing characters.
bool caller_has_graphics() { return od_control.user_ansi || od_control.user_avatar; }

// A rule of 79 characters.
void draw_rule() { od_repeat(caller_has_graphics() ? static_cast<char>(0xC4) : '-', 79); }

// The creation time as ctime writes it (24 characters and a line feed).
void creation_text(int32_t created, char *text, size_t size) {
    time_t when = created;
    struct tm local;
    if (size < 26 || localtime_r(&when, &local) == nullptr || asctime_r(&local, text) == nullptr)
        snprintf(text, size, "(unknown)\n");
}

// One row of the table: answer, votes, percentage and bar.
void draw_answer_row(const tQuestionRecord &record, int i) {
    unsigned percent = booth::answer_percent(record.auVotesForAnswer[i], record.uTotalVotes);
    od_printf("`dark green`%-30.30s  %-5u  %3u%%     `bright white`", record.aszAnswer[i],
              static_cast<unsigned>(record.auVotesForAnswer[i]), percent);
    od_repeat(caller_has_graphics() ? static_cast<char>(0xDC) : '=',
              static_cast<unsigned char>(booth::bar_length(percent)));
    od_printf("\n\r");
}

}  // namespace

namespace booth {

// Whole percent of the votes, held at 100 should a damaged record hold more
// votes for one answer than in total.
unsigned answer_percent(unsigned votes, unsigned total) {
    if (total == 0) return 0;
    unsigned long percent = static_cast<unsigned long>(votes) * 100UL / total;
    return static_cast<unsigned>(std::min(percent, 100UL));
}

// Characters of bar for a percentage.
unsigned bar_length(unsigned percent) { return std::min(percent, 100U) * BAR_COLUMNS / 100; }

}  // namespace booth

// Shows the table of one question's results and waits for Enter.
void DisplayQuestionResult(tQuestionRecord *pQuestionRecord) {
    od_clr_scr();
    if (pQuestionRecord->uTotalVotes == 0) {
        od_printf("Nobody has voted on this question yet.\n\r");
        WaitForEnter();
        return;
    }
    char created[64];
    creation_text(pQuestionRecord->lCreationTime, created, sizeof created);
    od_printf("`bright red`%s\n\r", pQuestionRecord->szQuestion);
    od_printf("`dark red`Question created by %s on %s\n\r", pQuestionRecord->szCreatorName, created);
    od_printf("`bright green`Response                        Votes  Percent  Graph\n\r`dark green`");
    draw_rule();
    od_printf("\n\r");
    for (int i = 0; i < pQuestionRecord->nTotalAnswers; i++) draw_answer_row(*pQuestionRecord, i);
    od_printf("`dark green`");
    draw_rule();
    od_printf("\n\r");
    od_printf("`dark green`                         TOTAL: %u\n\r\n\r",
              static_cast<unsigned>(pQuestionRecord->uTotalVotes));
    WaitForEnter();
}

// The "View results" command: pick a question, see its table, pick again.
void ViewResults() {
    int nPageLocation = 0;
    for (;;) {
        int nQuestion = ChooseQuestion(nViewResultsFrom, RESULTS_TITLE, &nPageLocation);
        if (nQuestion == -1) return;
        tQuestionRecord QuestionRecord;
        if (!GetQuestion(nQuestion, &QuestionRecord)) return;
        DisplayQuestionResult(&QuestionRecord);
    }
}
