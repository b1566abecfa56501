/*
 * The remembered votes moved with the questions and voters they belong to
 * (see vote_rows.h); what a slot holds is remembered_votes.cpp's business.
 */
#include "tools/vote_rows.h"

#include <string.h>

#include <algorithm>

#include "booth.h"

namespace booth::tools {

// The file with its rows and slots moved.
std::vector<uint8_t> remap_vote_rows(std::span<const uint8_t> votes, const std::vector<long> *rows,
                                     const std::vector<long> *slots) {
    // Integer division leaves a torn last row out of the count, so it is never copied.
    long old_rows = static_cast<long>(votes.size() / VOTE_ROW_SIZE);
    long new_rows = rows ? static_cast<long>(rows->size()) : old_rows;
    // Zero-filled, so every row or slot the loops skip comes out empty.
    std::vector<uint8_t> out(static_cast<size_t>(new_rows) * VOTE_ROW_SIZE, 0);
    for (long i = 0; i < new_rows; i++) {
        // The two maps run in opposite directions: `rows` is indexed by the new number and gives
        // the old one, `slots` is indexed by the old number and gives the new one. With rows = {2,
        // 0}, new row 0 is old row 2, new row 1 is old row 0, and old row 1 is gone.
        long from = rows ? (*rows)[i] : i;
        if (from < 0 || from >= old_rows) continue;
        const uint8_t *old_row = votes.data() + from * VOTE_ROW_SIZE;
        uint8_t *row = out.data() + i * VOTE_ROW_SIZE;
        // The name goes along even when every slot of the row is dropped, so the row still belongs
        // to its voter.
        memcpy(row, old_row, NAME_TEXT_SIZE);
        for (long k = 0; k < MAX_QUESTIONS; k++) {
            // A `slots` map shorter than MAX_QUESTIONS drops the old slots past its end.
            long to = slots ? (k < static_cast<long>(slots->size()) ? (*slots)[k] : -1) : k;
            if (to < 0 || to >= MAX_QUESTIONS) continue;
            memcpy(row + NAME_TEXT_SIZE + to * VOTE_SLOT_SIZE, old_row + NAME_TEXT_SIZE + k * VOTE_SLOT_SIZE,
                   VOTE_SLOT_SIZE);
        }
    }
    return out;
}

// Works row by row on a copy, one slot at a time in rising order, so a slot emptied early in the
// pass can take a later answer. When questions 1 and 2 have become 0 and 1 and slot 0 is empty,
// slot 1 moves to slot 0, and slot 2 then finds slot 1 free.
std::vector<uint8_t> rehome_vote_slots(std::span<const uint8_t> questions, std::span<const uint8_t> votes) {
    std::vector<uint8_t> out(votes.begin(), votes.end());
    // Capped so that a question's index is also a valid slot index within a row.
    long records = std::min<long>(whole_records(static_cast<long>(questions.size()), QUESTION_RECORD_SIZE),
                                  MAX_QUESTIONS);
    std::vector<tQuestionRecord> record(static_cast<size_t>(records));
    std::vector<bool> readable(static_cast<size_t>(records));
    for (long j = 0; j < records; j++)
        readable[j] = decode_question(std::span<const uint8_t, QUESTION_RECORD_SIZE>(
                                          questions.data() + j * QUESTION_RECORD_SIZE, QUESTION_RECORD_SIZE),
                                      &record[j]);
    auto empty = [](const uint8_t *slot) {
        return std::all_of(slot, slot + VOTE_SLOT_SIZE, [](uint8_t b) { return b == 0; });
    };
    // The bounds and `readable` tests come first, so `record[j]` is used only when it exists and
    // was decoded.
    auto names = [&](const uint8_t *slot, long j) {
        return j < records && readable[j] &&
               slot_answer(std::span<const uint8_t, VOTE_SLOT_SIZE>(slot, VOTE_SLOT_SIZE), record[j]) >= 0;
    };
    // Only whole rows are visited; the bytes of a torn last row stay in the copy unchanged.
    for (size_t at = 0; at + VOTE_ROW_SIZE <= out.size(); at += VOTE_ROW_SIZE) {
        uint8_t *slots = out.data() + at + NAME_TEXT_SIZE;
        for (long k = 0; k < MAX_QUESTIONS; k++) {
            uint8_t *slot = slots + k * VOTE_SLOT_SIZE;
            // A damaged question's slot is left for check to report.
            if (empty(slot) || names(slot, k) || (k < records && !readable[k])) continue;
            // Stops at the first question the answer belongs to, or at `records` when there is
            // none. It cannot stop at k, which was ruled out above, so clearing the old slot below
            // never wipes the moved answer.
            long j = 0;
            while (j < records && !names(slot, j)) j++;
            // An occupied target is not overwritten; the answer stays where it is.
            if (j < records && !empty(slots + j * VOTE_SLOT_SIZE)) continue;
            if (j < records) memcpy(slots + j * VOTE_SLOT_SIZE, slot, VOTE_SLOT_SIZE);
            // Reached after a move and also when no question matched, which is how a stray answer
            // is cleared.
            memset(slot, 0, VOTE_SLOT_SIZE);
        }
    }
    return out;
}

namespace {

// Why a slot in use does not hold a vote the booth can show, or "".
std::string slot_trouble(std::span<const uint8_t> questions, std::span<const uint8_t> voters,
                         const uint8_t *row, long m, long k) {
    long question_records = whole_records(static_cast<long>(questions.size()), QUESTION_RECORD_SIZE);
    long voter_records = whole_records(static_cast<long>(voters.size()), USER_RECORD_SIZE);
    // Must precede the decoding below, which reads record m from the voter bytes.
    if (m >= voter_records)
        return "a remembered vote for voter record " + std::to_string(m) + ", which does not exist";
    tUserRecord voter;
    decode_user(
        std::span<const uint8_t, USER_RECORD_SIZE>(voters.data() + m * USER_RECORD_SIZE, USER_RECORD_SIZE),
        &voter);
    if (!row_is(std::span<const uint8_t>(row, NAME_TEXT_SIZE), voter.szUserName))
        return "row " + std::to_string(m) + " is not voter record " + std::to_string(m) + "'s (\"" +
               voter.szUserName + "\")";
    tQuestionRecord record;
    std::span<const uint8_t, VOTE_SLOT_SIZE> slot(row + NAME_TEXT_SIZE + k * VOTE_SLOT_SIZE, VOTE_SLOT_SIZE);
    // The order matters: the range test guards the read of record k, and `slot_answer` needs the
    // decoded record. Messages give k + 1, so slot 0 is reported as question 1, while rows are
    // numbered from 0.
    if (k >= question_records ||
        !decode_question(std::span<const uint8_t, QUESTION_RECORD_SIZE>(
                             questions.data() + k * QUESTION_RECORD_SIZE, QUESTION_RECORD_SIZE),
                         &record) ||
        slot_answer(slot, record) < 0)
        return "row " + std::to_string(m) + " remembers an answer for question " + std::to_string(k + 1) +
               " that is not that question's";
    if (!voter.bVotedOnQuestion[k])
        return "row " + std::to_string(m) + " remembers an answer for question " + std::to_string(k + 1) +
               " the voter has no vote on";
    return "";
}

}  // namespace

// The remembered votes that match nothing, and the file without them.
VoteRowsCheck check_vote_rows(std::span<const uint8_t> questions, std::span<const uint8_t> voters,
                              std::span<const uint8_t> votes) {
    VoteRowsCheck check;
    size_t whole = votes.size() - votes.size() % VOTE_ROW_SIZE;
    check.repaired.assign(votes.begin(), votes.begin() + static_cast<long>(whole));
    if (whole != votes.size())
        check.problems.push_back("torn tail: " + std::to_string(votes.size() - whole) +
                                 " byte(s) of a partial row");
    for (long m = 0; m < static_cast<long>(whole / VOTE_ROW_SIZE); m++) {
        // Points into the repaired copy, whose size no longer changes, so the pointer stays valid
        // while slots are cleared.
        uint8_t *row = check.repaired.data() + m * VOTE_ROW_SIZE;
        for (long k = 0; k < MAX_QUESTIONS; k++) {
            uint8_t *slot = row + NAME_TEXT_SIZE + k * VOTE_SLOT_SIZE;
            // Empty slots are not examined, so a row beyond the voter file is reported only if it
            // holds an answer.
            if (std::all_of(slot, slot + VOTE_SLOT_SIZE, [](uint8_t b) { return b == 0; })) continue;
            std::string trouble = slot_trouble(questions, voters, row, m, k);
            if (trouble.empty()) continue;
            check.problems.push_back(trouble);
            // Clears this slot alone; the row's name stays, and the remaining slots are still
            // checked against it. A row of the wrong name therefore gives one problem for each
            // slot in use.
            memset(slot, 0, VOTE_SLOT_SIZE);
        }
    }
    return check;
}

}  // namespace booth::tools
