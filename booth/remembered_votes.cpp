/*
 * Remembered votes (door.cfg RememberVotes): which answer each caller chose,
 * kept in URNA!.VOT beside the question and voter files, whose formats stay
 * as they are. Row m belongs to voter record m of URNA!.USR and begins with
 * that voter's name; slot k of the row is question record k, holding the
 * question's identity (the hash closing.cpp names questions by, and its
 * creation time) and the answer chosen. A slot is believed only when the
 * row's name and the slot's question are the ones in the files now, so a
 * row or slot that a renumbering left behind is never shown as anybody's
 * vote. Every write is part of a journal change (the vote's own, or a
 * tool's), so a remembered answer is on file exactly when its vote is.
 * The screens that use it are voting.cpp's and results.cpp's.
 */
#include <string.h>

#include "booth.h"
#include "bytes.h"
#include "journal.h"

char bRememberVotes = 0;
char bChangeVote = 0;

namespace {

// Byte offsets within a row and a slot.
constexpr int ROW_NAME = 0;
constexpr int ROW_SLOTS = NAME_TEXT_SIZE;
constexpr int SLOT_IDENTITY = 0;
constexpr int SLOT_CREATED = 4;
constexpr int SLOT_ANSWER = 8;
static_assert(ROW_SLOTS + MAX_QUESTIONS * booth::VOTE_SLOT_SIZE == booth::VOTE_ROW_SIZE);

using booth::get32;
using booth::put32;

}  // namespace

namespace booth {

// Where voter `voter`'s slot for question record `question` lies.
long long vote_slot_offset(int voter, int question) {
    return static_cast<long long>(voter) * VOTE_ROW_SIZE + ROW_SLOTS +
           static_cast<long long>(question) * VOTE_SLOT_SIZE;
}

// The answer a slot remembers for `record`, or -1 when it remembers none
// for that question.
int slot_answer(std::span<const uint8_t, VOTE_SLOT_SIZE> slot, const tQuestionRecord &record) {
    if (slot[SLOT_ANSWER] == 0 || get32(slot.data() + SLOT_IDENTITY) != question_identity(record) ||
        static_cast<int32_t>(get32(slot.data() + SLOT_CREATED)) != record.lCreationTime)
        return -1;
    int answer = slot[SLOT_ANSWER] - 1;
    return answer < record.nTotalAnswers ? answer : -1;
}

// The bytes of a slot remembering `answer` for `record` (-1: none).
std::array<uint8_t, VOTE_SLOT_SIZE> encode_slot(const tQuestionRecord &record, int answer) {
    std::array<uint8_t, VOTE_SLOT_SIZE> slot{};
    if (answer < 0) return slot;
    put32(slot.data() + SLOT_IDENTITY, question_identity(record));
    put32(slot.data() + SLOT_CREATED, static_cast<uint32_t>(record.lCreationTime));
    slot[SLOT_ANSWER] = static_cast<uint8_t>(answer + 1);
    return slot;
}

// Whether a row's name is the voter's.
bool row_is(std::span<const uint8_t> row_name, const char *name) {
    char stored[NAME_TEXT_SIZE];
    memcpy(stored, row_name.data(), NAME_TEXT_SIZE);
    stored[NAME_TEXT_SIZE - 1] = '\0';
    return strcmp(stored, name) == 0;
}

// The answer the current caller is remembered to have chosen on record
// `nQuestion` (as `record` is now), read within an open change; -1 for none.
int remembered_answer_in(const Change &change, int nQuestion, const tQuestionRecord &record) {
    if (nQuestion < 0 || nQuestion >= MAX_QUESTIONS || !CurrentUserRecord.bVotedOnQuestion[nQuestion])
        return -1;
    if (change.file(VOTES_FILE) == nullptr) return -1;
    uint8_t name[NAME_TEXT_SIZE];
    std::array<uint8_t, VOTE_SLOT_SIZE> slot;
    long long row = static_cast<long long>(nCurrentUserNumber) * VOTE_ROW_SIZE;
    if (!change.read(VOTES_FILE, row + ROW_NAME, name, sizeof name) ||
        !row_is(std::span<const uint8_t>(name, sizeof name), CurrentUserRecord.szUserName) ||
        !change.read(VOTES_FILE, vote_slot_offset(nCurrentUserNumber, nQuestion), slot.data(), slot.size()))
        return -1;
    return slot_answer(slot, record);
}

// The same, opening the file for the moment (a shared lock).
int remembered_answer(int nQuestion, const tQuestionRecord &record) {
    if (!bRememberVotes) return -1;
    Change change;
    if (!change.open({{VOTES_FILE, "rb", true}})) return -1;
    return remembered_answer_in(change, nQuestion, record);
}

// Queues the current caller's row name and slot for `nQuestion` into a
// change that holds URNA!.VOT.
void queue_remembered_vote(Change &change, int nQuestion, const tQuestionRecord &record, int answer) {
    uint8_t name[NAME_TEXT_SIZE] = {};
    memcpy(name, CurrentUserRecord.szUserName, strnlen(CurrentUserRecord.szUserName, NAME_TEXT_SIZE - 1));
    // The rows before the caller's exist only once their voters have voted
    // (or not at all, RememberVotes being new): the file grows with zeros,
    // rows of nobody, to the end of the caller's row first.
    long long row_end = static_cast<long long>(nCurrentUserNumber + 1) * VOTE_ROW_SIZE;
    if (change.length(VOTES_FILE) < row_end) change.truncate(VOTES_FILE, row_end);
    change.write(VOTES_FILE, static_cast<long long>(nCurrentUserNumber) * VOTE_ROW_SIZE + ROW_NAME,
                 std::span<const uint8_t>(name, sizeof name));
    change.write(VOTES_FILE, vote_slot_offset(nCurrentUserNumber, nQuestion), encode_slot(record, answer));
}

}  // namespace booth
