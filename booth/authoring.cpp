/*
 * Question authoring: the dialogue in which a caller adds a question with up
 * to fifteen answers, and the sysop's deletion of a question (the record
 * stays, marked deleted, and is hidden from every list). The file changes are
 * made under one exclusive open each, as one change of the journal, so that
 * two nodes adding at the same time can never take the file beyond 200
 * records and a power cut never leaves half a record. Who may add is decided by
 * the menu; who may delete, here.
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "booth.h"
#include "journal.h"
#include "portico.h"

namespace {

constexpr const char *DELETE_TITLE = "                              Delete A Question\n\r";
constexpr const char *CLOSE_TITLE = "                          Close Or Reopen A Question\n\r";

// A rule of 79 characters in the caller's character set.
void draw_rule() {
    bool graphics = od_control.user_ansi || od_control.user_avatar;
    od_repeat(graphics ? static_cast<char>(0xC4) : '-', 79);
}

// Asks for up to fifteen answers; returns how many were entered.
int read_answers(tQuestionRecord *record) {
    od_printf("\n\r`bright green`Enter Possible Answers (blank line when done)\n\r");
    od_printf("`dark green`   [------------------------------]\n\r");
    int n = 0;
    while (n < MAX_ANSWERS) {
        od_printf("`bright green`%2d: `dark green`", n + 1);
        od_input_str(record->aszAnswer[n], 30, 32, 255);
        if (record->aszAnswer[n][0] == '\0') break;
        record->auVotesForAnswer[n] = 0;
        n++;
    }
    return n;
}

// Asks whether voters may add answers, and whether to save; false on "N" to
// saving.
bool confirm_question(tQuestionRecord *record) {
    od_printf("\n\r`bright green`Should voters be able to add their own options? (Y/N) `dark green`");
    if (od_get_answer("YN") == 'Y') {
        od_printf("Yes\n\r\n\r");
        record->bCanAddAnswers = 1;
    } else {
        od_printf("No\n\r\n\r");
        record->bCanAddAnswers = 0;
    }
    od_printf("`bright green`Do you wish to save this new question? (Y/N) `dark green`");
    return od_get_answer("YN") == 'Y';
}

// Saves the finished question, telling the caller when it cannot.
void save_question(const tQuestionRecord &record) {
    int number = 0;
    switch (booth::append_question(record, &number)) {
        case booth::AppendResult::Ok: {
            char szLogMessage[100];
            snprintf(szLogMessage, sizeof szLogMessage, "User adding questions: %s", record.szQuestion);
            od_log_write(szLogMessage);
            return;
        }
        case booth::AppendResult::OpenFailed:
            od_printf("Unable to access the question file.\n\r");
            booth::report_open_failure();
            break;
        case booth::AppendResult::Full:
            od_printf("Cannot add another question, Urna! is limisted to %d questions.\n\r", MAX_QUESTIONS);
            break;
        case booth::AppendResult::WriteFailed:
            od_printf("Umable to write to question file.\n\r");
            break;
    }
    WaitForEnter();
}

}  // namespace

namespace booth {

// Clears flag `number` in every voter record that has it set.
bool clear_stale_flags(Change &change, int number) {
    long long length = change.length(USER_FILE);
    if (length < 0) return true;  // no voter file yet
    std::vector<uint8_t> voters(static_cast<size_t>(whole_records(length, USER_RECORD_SIZE)) *
                                USER_RECORD_SIZE);
    if (!voters.empty() && !change.read(USER_FILE, 0, voters.data(), voters.size())) return false;
    static const uint8_t zero[1] = {0};
    for (size_t at = USER_FLAGS_OFFSET + static_cast<size_t>(number); at < voters.size();
         at += USER_RECORD_SIZE)
        if (voters[at] != 0) change.write(USER_FILE, static_cast<long long>(at), zero);
    return true;
}

// Appends one question record under a single exclusive open.
AppendResult append_question(const tQuestionRecord &record, int *record_number) {
    Change change;
    if (!change.open({{QUESTION_FILE, "a+b"}, {USER_FILE, "r+b", true}})) return AppendResult::OpenFailed;
    long long length = change.length(QUESTION_FILE);
    if (length < 0) return AppendResult::WriteFailed;
    long records = whole_records(static_cast<long>(length), QUESTION_RECORD_SIZE);
    if (records >= MAX_QUESTIONS) return AppendResult::Full;
    long long aligned = static_cast<long long>(records) * QUESTION_RECORD_SIZE;
    // A torn last record is cut off so that the new one starts on a boundary.
    if (aligned != length) change.truncate(QUESTION_FILE, aligned);
    std::array<uint8_t, QUESTION_RECORD_SIZE> bytes;
    encode_question(record, bytes);
    change.write(QUESTION_FILE, aligned, bytes);
    if (!clear_stale_flags(change, static_cast<int>(records)) || !change.commit())
        return AppendResult::WriteFailed;
    *record_number = static_cast<int>(records);
    return AppendResult::Ok;
}

// Sets the deleted flag of one record under a single exclusive open.
DeleteResult mark_question_deleted(int nQuestion, const tQuestionRecord &copy) {
    Change change;
    if (!change.open({{QUESTION_FILE, "r+b"}})) return DeleteResult::OpenFailed;
    std::array<uint8_t, QUESTION_RECORD_SIZE> bytes;
    tQuestionRecord record = copy;
    long long at = static_cast<long long>(nQuestion) * QUESTION_RECORD_SIZE;
    if (change.read(QUESTION_FILE, at, bytes.data(), bytes.size())) {
        tQuestionRecord fresh;
        if (decode_question(bytes, &fresh)) record = fresh;
    }
    record.bDeleted = 1;
    encode_question(record, bytes);
    change.write(QUESTION_FILE, at, bytes);
    return change.commit() ? DeleteResult::Ok : DeleteResult::WriteFailed;
}

}  // namespace booth

// The "Add a new question" dialogue.
void AddQuestion() {
    tQuestionRecord record;
    memset(&record, 0, sizeof record);
    od_clr_scr();
    od_printf("`bright red`                                Add A Question\n\r");
    od_printf("`dark red`");
    draw_rule();
    od_printf("\n\r\n\r");
    od_printf("`bright green`Enter Your Question (blank line cancels)\n\r");
    od_printf("`dark green`[----------------------------------------------------------------------]\n\r ");
    od_input_str(record.szQuestion, 70, 32, 255);
    if (record.szQuestion[0] == '\0') return;
    int answers = read_answers(&record);
    if (answers == 0) return;
    if (!confirm_question(&record)) return;
    record.nTotalAnswers = static_cast<int16_t>(answers);
    record.uTotalVotes = 0;
    record.bDeleted = 0;
    memcpy(record.szCreatorName, od_control.user_name, strnlen(od_control.user_name, NAME_TEXT_SIZE - 1));
    record.lCreationTime = static_cast<int32_t>(time(nullptr));
    save_question(record);
}

// The sysop's "Delete Booth" command.
void DeleteQuestion() {
    if (!caller_is_sysop()) return;
    int nPageLocation = 0;
    int nQuestion = ChooseQuestion(3, DELETE_TITLE, &nPageLocation);
    if (nQuestion == -1) return;
    tQuestionRecord record;
    if (!GetQuestion(nQuestion, &record)) return;
    od_printf("\n\r`bright green`Are you sure you want to delete the question:\n\r   `dark green`%s\n\r",
              booth::shown_text(record.szQuestion).data());
    od_printf("`bright green`[Y]es or [N]o?\n\r`dark green`");
    if (od_get_answer("YN") == 'N') return;
    switch (booth::mark_question_deleted(nQuestion, record)) {
        case booth::DeleteResult::Ok:
            return;
        case booth::DeleteResult::OpenFailed:
            od_printf("Unable to access the question file.\n\r");
            booth::report_open_failure();
            break;
        case booth::DeleteResult::WriteFailed:
            od_printf("Umable to write question to file.\n\r");
            break;
    }
    WaitForEnter();
}

namespace {

// Asks the sysop what to do about the chosen question's closing; returns
// the new closing time, or -1 for "leave it as it is".
int32_t ask_closing(const tQuestionRecord &record, int32_t closing, bool closed) {
    if (closed) {
        od_printf("\n\r`bright green`This question is closed:\n\r   `dark green`%s\n\r",
                  booth::shown_text(record.szQuestion).data());
        od_printf("`bright green`Reopen it? [Y]es or [N]o?\n\r`dark green`");
        return od_get_answer("YN") == 'Y' ? 0 : -1;
    }
    od_printf("\n\r`bright green`Close voting on the question:\n\r   `dark green`%s\n\r",
              booth::shown_text(record.szQuestion).data());
    if (closing != 0) {
        char when[booth::CREATION_TEXT_SIZE];
        booth::creation_text(closing, when, sizeof when);
        od_printf("`bright green`It closes on %s\r", when);
    }
    od_printf("`bright green`Close it now? [Y]es or [N]o?\n\r`dark green`");
    return od_get_answer("YN") == 'Y' ? static_cast<int32_t>(time(nullptr)) : -1;
}

}  // namespace

// The sysop's "Close/Reopen Booth" command: closes a question now, or opens
// a closed one again.
void CloseQuestion() {
    if (!caller_is_sysop()) return;
    int nPageLocation = 0;
    int nQuestion = ChooseQuestion(3, CLOSE_TITLE, &nPageLocation);
    if (nQuestion == -1) return;
    tQuestionRecord record;
    if (!GetQuestion(nQuestion, &record)) return;
    booth::CloseList closes;
    booth::load_close_list(&closes);
    bool closed = closes.closed(record, time(nullptr));
    int32_t closing = ask_closing(record, closes.closes_at(record), closed);
    if (closing < 0) return;
    switch (booth::set_question_closing(nQuestion, closing, &record)) {
        case booth::CloseResult::Ok: {
            char szLogMessage[100];
            snprintf(szLogMessage, sizeof szLogMessage, "Sysop %s question: %s",
                     closing ? "closed" : "reopened", record.szQuestion);
            od_log_write(szLogMessage);
            return;
        }
        case booth::CloseResult::OpenFailed:
            od_printf("Unable to access the question file.\n\r");
            booth::report_open_failure();
            break;
        case booth::CloseResult::NoSuchQuestion:
        case booth::CloseResult::Damaged:
            od_printf("Umable to read from question file.\n\r");
            break;
        case booth::CloseResult::WriteFailed:
            od_printf("Umable to write question to file.\n\r");
            break;
    }
    WaitForEnter();
}
