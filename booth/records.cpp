/*
 * The booth's two record layouts on disk: the 612-byte question record and
 * the 236-byte voter record, converted field by field at fixed offsets,
 * integers little-endian. These functions only translate bytes; they open no
 * files (question_file.cpp and voter_file.cpp do that).
 */
#include <string.h>

#include <algorithm>

#include "booth.h"
#include "bytes.h"

namespace {

using booth::get16;
using booth::get32;
using booth::put16;
using booth::put32;

// The voter record: the name, then a flag for each question record.
constexpr int U_NAME = 0;

// Writes a string into a field of `size` bytes: the text (at most size - 1
// bytes) and zeros up to the end of the field.
void put_text(uint8_t *at, const char *text, int size) {
    size_t length = strnlen(text, size - 1);
    memcpy(at, text, length);
    memset(at + length, 0, size - length);
}

// Reads a string field: everything up to the first NUL, cut at the field's
// last byte when there is none; the rest of the destination is zeroed.
void get_text(const uint8_t *at, char *text, int size) {
    size_t length = strnlen(reinterpret_cast<const char *>(at), size - 1);
    memcpy(text, at, length);
    memset(text + length, 0, size - length);
}

}  // namespace

// Encodes a question record into its 612 bytes.
void encode_question(const tQuestionRecord &record, std::span<uint8_t, QUESTION_RECORD_SIZE> bytes) {
    uint8_t *out = bytes.data();
    memset(out, 0, QUESTION_RECORD_SIZE);
    int used = std::clamp<int>(record.nTotalAnswers, 0, MAX_ANSWERS);
    put_text(out + Q_QUESTION, record.szQuestion, QUESTION_TEXT_SIZE);
    for (int i = 0; i < used; i++) {
        put_text(out + Q_ANSWERS + ANSWER_TEXT_SIZE * i, record.aszAnswer[i], ANSWER_TEXT_SIZE);
        put16(out + Q_VOTES + 2 * i, record.auVotesForAnswer[i]);
    }
    put16(out + Q_TOTAL_ANSWERS, static_cast<uint16_t>(record.nTotalAnswers));
    put16(out + Q_TOTAL_VOTES, record.uTotalVotes);
    out[Q_CAN_ADD] = static_cast<uint8_t>(record.bCanAddAnswers);
    out[Q_DELETED] = static_cast<uint8_t>(record.bDeleted);
    put_text(out + Q_CREATOR, record.szCreatorName, NAME_TEXT_SIZE);
    put32(out + Q_CREATED, static_cast<uint32_t>(record.lCreationTime));
}

// Decodes 612 bytes into a question record; false when the answer count was
// outside 1..15 (it is then clamped so that no reader indexes past a slot).
bool decode_question(std::span<const uint8_t, QUESTION_RECORD_SIZE> bytes, tQuestionRecord *record) {
    const uint8_t *in = bytes.data();
    memset(record, 0, sizeof *record);
    get_text(in + Q_QUESTION, record->szQuestion, QUESTION_TEXT_SIZE);
    for (int i = 0; i < MAX_ANSWERS; i++) {
        get_text(in + Q_ANSWERS + ANSWER_TEXT_SIZE * i, record->aszAnswer[i], ANSWER_TEXT_SIZE);
        record->auVotesForAnswer[i] = get16(in + Q_VOTES + 2 * i);
    }
    int16_t answers = static_cast<int16_t>(get16(in + Q_TOTAL_ANSWERS));
    record->nTotalAnswers = static_cast<int16_t>(std::clamp<int>(answers, 1, MAX_ANSWERS));
    record->uTotalVotes = get16(in + Q_TOTAL_VOTES);
    record->bCanAddAnswers = static_cast<char>(in[Q_CAN_ADD]);
    record->bDeleted = static_cast<char>(in[Q_DELETED]);
    get_text(in + Q_CREATOR, record->szCreatorName, NAME_TEXT_SIZE);
    record->lCreationTime = static_cast<int32_t>(get32(in + Q_CREATED));
    return answers >= 1 && answers <= MAX_ANSWERS;
}

// Encodes a voter record into its 236 bytes.
void encode_user(const tUserRecord &record, std::span<uint8_t, USER_RECORD_SIZE> bytes) {
    uint8_t *out = bytes.data();
    put_text(out + U_NAME, record.szUserName, NAME_TEXT_SIZE);
    memcpy(out + USER_FLAGS_OFFSET, record.bVotedOnQuestion, MAX_QUESTIONS);
}

// Decodes 236 bytes into a voter record.
void decode_user(std::span<const uint8_t, USER_RECORD_SIZE> bytes, tUserRecord *record) {
    const uint8_t *in = bytes.data();
    get_text(in + U_NAME, record->szUserName, NAME_TEXT_SIZE);
    memcpy(record->bVotedOnQuestion, in + USER_FLAGS_OFFSET, MAX_QUESTIONS);
}
