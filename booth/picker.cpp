/*
 * The question picker: the one screen on which a caller chooses a question
 * for voting, for results or for deletion. It lists the questions that suit
 * the purpose, 17 to a page with one-key labels, and returns the record
 * number chosen. The list is rebuilt from the file on every call. The paging
 * rules are small pure functions so that they can be checked without a
 * screen; what happens to the chosen question is the caller's business.
 */
#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "booth.h"
#include "journal.h"
#include "portico.h"

namespace booth {

// The list of offered questions from the bytes of a question file.
void build_question_list(std::span<const uint8_t> file_bytes, int nFromWhichQuestions,
                         const tUserRecord &voter, QuestionList *list, const CloseList *closes, time_t now) {
    list->count = 0;
    long records = whole_records(static_cast<long>(file_bytes.size()), QUESTION_RECORD_SIZE);
    // The voter's flags cover record numbers 0..199 only; later records of a
    // copied or edited file cannot be voted on and are never offered.
    if (records > MAX_QUESTIONS) records = MAX_QUESTIONS;
    for (long k = 0; k < records; k++) {
        std::span<const uint8_t, QUESTION_RECORD_SIZE> bytes(file_bytes.data() + k * QUESTION_RECORD_SIZE,
                                                             QUESTION_RECORD_SIZE);
        tQuestionRecord record;
        if (!decode_question(bytes, &record) || record.bDeleted) continue;
        bool voted = voter.bVotedOnQuestion[k] != 0;
        int wanted = voted ? FROM_VOTED : FROM_UNVOTED;
        // A closed question takes no more votes, and its results are for all.
        if (closes != nullptr && closes->closed(record, now)) wanted = FROM_VOTED;
        if ((nFromWhichQuestions & wanted) == 0) continue;
        memcpy(list->szQuestionName[list->count], record.szQuestion, QUESTION_TEXT_SIZE);
        list->nQuestionNumber[list->count] = static_cast<int>(k);
        list->count++;
    }
}

// Reads the question file under one exclusive open and builds the list.
bool load_question_list(int nFromWhichQuestions, const tUserRecord &voter, QuestionList *list) {
    Change change;
    if (!change.open({{QUESTION_FILE, "r+b"}})) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(MAX_QUESTIONS) * QUESTION_RECORD_SIZE);
    ssize_t got;
    do {
        got = pread(fileno(change.file(QUESTION_FILE)), bytes.data(), bytes.size(), 0);
    } while (got < 0 && errno == EINTR);
    change.close();
    // An unreadable close file leaves every question open rather than the
    // booth without questions; the vote itself looks again.
    CloseList closes;
    load_close_list(&closes);
    build_question_list(std::span<const uint8_t>(bytes.data(), got > 0 ? static_cast<size_t>(got) : 0),
                        nFromWhichQuestions, voter, list, &closes, time(nullptr));
    return true;
}

// Pulls a remembered page start back until it lies within the list.
int page_start_for(int location, int count) {
    int start = location < 0 ? 0 : location;
    while (start > 0 && start >= count) start -= PAGE_SIZE;
    return start < 0 ? 0 : start;
}

// The one-key label of a page position.
char page_label(int position) { return static_cast<char>(position < 9 ? '1' + position : '8' + position); }

// The page position a label key stands for, or -1.
int label_position(int key) {
    if (key >= '1' && key <= '9') return key - '1';
    if (key >= 'A' && key <= 'H') return key - 'A' + 9;
    return -1;
}

// Whether another page follows the one starting at `page_start`.
bool has_next_page(int page_start, int count) { return count - PAGE_SIZE > page_start; }

// Whether a page precedes the one starting at `page_start`.
bool has_previous_page(int page_start) { return page_start > 0; }

// What one key does on the page starting at `page_start`.
PickResult picker_key(int key, int page_start, int count) {
    int upper = toupper(key & 0xFF);
    if (upper == 'Q') return {PickAction::Quit, -1};
    if (upper == 'P') return {has_previous_page(page_start) ? PickAction::Previous : PickAction::Ignore, -1};
    if (upper == 'N') return {has_next_page(page_start, count) ? PickAction::Next : PickAction::Ignore, -1};
    int position = label_position(upper);
    if (position < 0 || page_start + position >= count) return {PickAction::Ignore, -1};
    return {PickAction::Choose, page_start + position};
}

}  // namespace booth

namespace {

// Every key the picker may act on: the labels, next, previous and quit.
// Read through od_get_answer, so that a cursor or function key is never
// taken for the letter or digit of its scan code or sequence.
constexpr const char *PICKER_KEYS = "123456789ABCDEFGHNPQ";

// The message for an empty list, by filter.
const char *empty_list_message(int nFromWhichQuestions) {
    if ((nFromWhichQuestions & 3) == 3) return "\n\rThere are no questions.\n\r";
    if (nFromWhichQuestions & booth::FROM_VOTED)
        return "\n\rThere are no questions that you have voted on.\n\r";
    return "\n\rYou have voted on all the questions.\n\r";
}

// A rule of 79 characters in the caller's character set.
void draw_rule() {
    bool graphics = od_control.user_ansi || od_control.user_avatar;
    od_repeat(graphics ? static_cast<char>(0xC4) : '-', 79);
}

// Draws one page of the list.
void draw_page(const booth::QuestionList &list, const char *pszTitle, int page_start) {
    od_clr_scr();
    od_printf("`bright red`");
    od_printf("%s", pszTitle);
    od_printf("`dark red`");
    draw_rule();
    od_printf("\n\r");
    for (int p = 0; p < booth::PAGE_SIZE && page_start + p < list.count; p++) {
        od_printf("`bright green`%c.`dark green`", booth::page_label(p));
        od_printf(" %s\n\r", booth::shown_text(list.szQuestionName[page_start + p]).data());
    }
    od_printf("\n\r`bright white`[Page %d]  Choose a question or", page_start / booth::PAGE_SIZE + 1);
    if (booth::has_next_page(page_start, list.count)) od_printf(" [N]ext page,");
    if (booth::has_previous_page(page_start)) od_printf(" [P]revious page,");
    od_printf(" [Q]uit.\n\r");
}

}  // namespace

// Lets the caller choose a question; returns its record number or -1.
int ChooseQuestion(int nFromWhichQuestions, const char *pszTitle, int *nLocation) {
    static booth::QuestionList list;
    if (!booth::load_question_list(nFromWhichQuestions, CurrentUserRecord, &list)) {
        // A file refused by permissions or the system is not "no questions":
        // the caller and the sysop are told which file and why.
        int why = booth::last_open_failure.result;
        if (why == OD_OPEN_DENIED || why == OD_OPEN_FAILED)
            od_printf("\n\rUnable to access the question file.\n\r");
        else
            od_printf("\n\rNo questions have been created so far.\n\r");
        booth::report_open_failure();
        WaitForEnter();
        return -1;
    }
    if (list.count == 0) {
        od_printf("%s", empty_list_message(nFromWhichQuestions));
        WaitForEnter();
        return -1;
    }
    int page_start = booth::page_start_for(*nLocation, list.count);
    for (;;) {
        draw_page(list, pszTitle, page_start);
        for (bool redraw = false; !redraw;) {
            booth::PickResult result = booth::picker_key(od_get_answer(PICKER_KEYS), page_start, list.count);
            switch (result.action) {
                case booth::PickAction::Ignore:
                    break;
                case booth::PickAction::Quit:
                    return -1;
                case booth::PickAction::Previous:
                    page_start -= booth::PAGE_SIZE;
                    redraw = true;
                    break;
                case booth::PickAction::Next:
                    page_start += booth::PAGE_SIZE;
                    redraw = true;
                    break;
                case booth::PickAction::Choose:
                    *nLocation = page_start;
                    return list.nQuestionNumber[result.list_position];
            }
        }
    }
}
