/*
 * Results: the menu's "View results" command and the table with a bar graph
 * that shows how one question was voted, also shown right after a vote. It
 * shows the copy of the record it is given, with the caller's own answer
 * marked where the booth remembers it; changing a vote from it is
 * voting.cpp's work.
 */
#include <time.h>

#include <algorithm>

#include "booth.h"
#include "portico.h"

namespace {

constexpr const char *RESULTS_TITLE = "                                 View Results\n\r";
// The mark at the end of the caller's own answer's row.
constexpr const char *OWN_MARK = " (your vote)";
constexpr unsigned OWN_MARK_COLUMNS = 12;

// Whether the caller's terminal shows the PC line-drawing characters.
bool caller_has_graphics() { return od_control.user_ansi || od_control.user_avatar; }

// A rule of 79 characters.
void draw_rule() { od_repeat(caller_has_graphics() ? static_cast<char>(0xC4) : '-', booth::RULE_COLUMNS); }

// One row of the table: answer, votes, percentage and bar, and on the
// caller's own answer " (your vote)" at its end. The row ends at column
// 79 at most: where the mark would pass it, that row's bar gives up the
// room the mark needs (its percentage still shows the share).
void draw_answer_row(const tQuestionRecord &record, const booth::AnswerResult &row, int i, bool own) {
    od_printf("`dark green`%-30.30s  %-5u  %3u%%     `bright white`",
              booth::shown_text(record.aszAnswer[i]).data(), row.votes, row.percent);
    unsigned bar = row.bar;
    if (own && bar > booth::BAR_COLUMNS - OWN_MARK_COLUMNS) bar = booth::BAR_COLUMNS - OWN_MARK_COLUMNS;
    od_repeat(caller_has_graphics() ? static_cast<char>(0xDC) : '=', static_cast<unsigned char>(bar));
    if (own) od_printf("`bright green`%s", OWN_MARK);
    od_printf("\n\r");
}

// The table of one question, without the prompt under it; `own` is the
// caller's remembered answer, or -1.
void draw_results(const tQuestionRecord *pQuestionRecord, int own, bool closed, int32_t closing) {
    char created[booth::CREATION_TEXT_SIZE];
    booth::creation_text(pQuestionRecord->lCreationTime, created, sizeof created);
    booth::QuestionResults results = booth::compute_results(*pQuestionRecord);
    od_printf("`bright red`%s%s\n\r", booth::shown_text(pQuestionRecord->szQuestion).data(),
              closed ? booth::CLOSED_MARK : "");
    if (closing == 0) {
        od_printf("`dark red`Question created by %s on %s\n\r",
                  booth::shown_text(pQuestionRecord->szCreatorName).data(), created);
    } else {
        // The closing on the row below, in the same form; the blank row
        // after the two comes from the second time's line feed.
        char closes_text[booth::CREATION_TEXT_SIZE];
        booth::creation_text(closing, closes_text, sizeof closes_text);
        od_printf("`dark red`Question created by %s on %s\r",
                  booth::shown_text(pQuestionRecord->szCreatorName).data(), created);
        od_printf("%s %s\n\r", closed ? booth::CLOSED_ON : booth::CLOSES_ON, closes_text);
    }
    od_printf("`bright green`Response                        Votes  Percent  Graph\n\r`dark green`");
    draw_rule();
    od_printf("\n\r");
    for (int i = 0; i < results.answers; i++) draw_answer_row(*pQuestionRecord, results.rows[i], i, i == own);
    od_printf("`dark green`");
    draw_rule();
    od_printf("\n\r");
    od_printf("`dark green`                         TOTAL: %u\n\r\n\r", results.total);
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

// The exact share to a tenth of a percent, for the exports: the screen's
// whole percent is rounded down, so its rows need not add up to 100.
unsigned answer_tenths(unsigned votes, unsigned total) {
    if (total == 0) return 0;
    unsigned long long tenths = (static_cast<unsigned long long>(votes) * 2000ULL + total) / (2ULL * total);
    return static_cast<unsigned>(std::min(tenths, 1000ULL));
}

// Characters of bar for a percentage.
unsigned bar_length(unsigned percent) { return std::min(percent, 100U) * BAR_COLUMNS / 100; }

// The rows and total of one question's table.
QuestionResults compute_results(const tQuestionRecord &record) {
    QuestionResults results{};
    results.answers = std::clamp<int>(record.nTotalAnswers, 1, MAX_ANSWERS);
    results.total = record.uTotalVotes;
    for (int i = 0; i < results.answers; i++) {
        AnswerResult &row = results.rows[i];
        row.votes = record.auVotesForAnswer[i];
        row.percent = answer_percent(row.votes, results.total);
        row.bar = bar_length(row.percent);
        row.tenths = answer_tenths(row.votes, results.total);
    }
    return results;
}

// The creation time as ctime writes it (24 characters and a line feed).
void creation_text(int32_t created, char *text, size_t size) {
    time_t when = created;
    struct tm local;
    if (size < 26 || localtime_r(&when, &local) == nullptr || asctime_r(&local, text) == nullptr)
        snprintf(text, size, "(unknown)\n");
}

std::string time_text(int64_t when, const char *format, bool utc) {
    time_t t = static_cast<time_t>(when);
    struct tm parts;
    char text[64];
    if ((utc ? gmtime_r(&t, &parts) : localtime_r(&t, &parts)) == nullptr ||
        strftime(text, sizeof text, format, &parts) == 0)
        return "";
    return text;
}

}  // namespace booth

// Shows the table of one question's results and waits for Enter.
void DisplayQuestionResult(tQuestionRecord *pQuestionRecord) { booth::show_results(-1, pQuestionRecord); }

namespace booth {

// The results screen, with the caller's own answer marked and, where the
// caller may change it, C offered beside Enter.
void show_results(int nQuestion, tQuestionRecord *pQuestionRecord) {
    for (;;) {
        od_clr_scr();
        if (pQuestionRecord->uTotalVotes == 0) {
            od_printf("Nobody has voted on this question yet.\n\r");
            WaitForEnter();
            return;
        }
        CloseList closes;
        load_close_list(&closes);
        bool closed = closes.closed(*pQuestionRecord, time(nullptr));
        int own = remembered_answer(nQuestion, *pQuestionRecord);
        draw_results(pQuestionRecord, own, closed, closes.closes_at(*pQuestionRecord));
        bool may_change = own >= 0 && bChangeVote && !closed && may_vote();
        if (!may_change) {
            WaitForEnter();
            return;
        }
        od_printf("`bright white`Press [ENTER] to continue, or [C] to change your vote.\n\r");
        if (od_get_answer("C\n\r") != 'C') return;
        tQuestionRecord fresh;
        if (!GetQuestion(nQuestion, &fresh)) return;
        *pQuestionRecord = fresh;
        change_vote_screen(nQuestion, pQuestionRecord);
    }
}

}  // namespace booth

// The "View results" command: pick a question, see its table, pick again.
void ViewResults() {
    int nPageLocation = 0;
    for (;;) {
        int nQuestion = ChooseQuestion(nViewResultsFrom, RESULTS_TITLE, &nPageLocation);
        if (nQuestion == -1) return;
        tQuestionRecord QuestionRecord;
        if (!GetQuestion(nQuestion, &QuestionRecord)) return;
        booth::show_results(nQuestion, &QuestionRecord);
    }
}
