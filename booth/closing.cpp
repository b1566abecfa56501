/*
 * Closing questions: the sysop's "no more votes after this" for a question,
 * now or at a set time, kept in a small file of its own, URNA!.CLS, beside
 * the question and voter files (whose formats stay as they are). Each
 * 12-byte entry names its question by what never changes about it (a hash
 * of its text and creator, and its creation time) rather than by its record
 * number, so that removing deleted questions and renumbering the rest
 * leaves every closing with its question; an entry whose question is gone
 * is simply never matched. Entries are changed in place, as a change of the
 * journal that holds the question file too (so no vote on the question runs
 * meanwhile), in the booth's one lock order. What a closed
 * question means for the pickers and the vote is theirs to say.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "booth.h"
#include "bytes.h"
#include "journal.h"
#include "portico.h"

namespace {

// Byte offsets of an entry's fields.
constexpr int C_IDENTITY = 0;
constexpr int C_CREATED = 4;
constexpr int C_CLOSES = 8;
static_assert(C_CLOSES + 4 == booth::CLOSE_RECORD_SIZE);

using booth::get32;
using booth::put32;

// FNV-1a over a NUL-terminated text, continuing from `hash`.
uint32_t hash_text(uint32_t hash, const char *text, size_t size) {
    for (size_t i = 0; i < size && text[i] != '\0'; i++) {
        hash ^= static_cast<uint8_t>(text[i]);
        hash *= 16777619u;
    }
    return hash ^ 0xFFu;  // ends the field, so that "ab"+"c" differs from "a"+"bc"
}

// The entry's bytes.
void encode_entry(const booth::CloseEntry &entry, uint8_t *bytes) {
    put32(bytes + C_IDENTITY, entry.identity);
    put32(bytes + C_CREATED, static_cast<uint32_t>(entry.created));
    put32(bytes + C_CLOSES, static_cast<uint32_t>(entry.closes));
}

// Reads a whole close file from an open stream.
bool read_entries(FILE *file, booth::CloseList *list) {
    std::vector<uint8_t> bytes;
    if (!booth::read_all(file, &bytes)) return false;
    booth::decode_close_file(bytes, list);
    return true;
}

}  // namespace

namespace booth {

// What names a question for as long as it exists.
uint32_t question_identity(const tQuestionRecord &record) {
    uint32_t hash = hash_text(2166136261u, record.szQuestion, QUESTION_TEXT_SIZE);
    return hash_text(hash, record.szCreatorName, NAME_TEXT_SIZE);
}

// Every whole entry of a close file's bytes.
void decode_close_file(std::span<const uint8_t> bytes, CloseList *list) {
    list->entries.clear();
    for (size_t at = 0; at + CLOSE_RECORD_SIZE <= bytes.size(); at += CLOSE_RECORD_SIZE) {
        const uint8_t *p = bytes.data() + at;
        list->entries.push_back({get32(p + C_IDENTITY), static_cast<int32_t>(get32(p + C_CREATED)),
                                 static_cast<int32_t>(get32(p + C_CLOSES))});
    }
}

// The entry for a question, or -1.
int CloseList::find(const tQuestionRecord &record) const {
    uint32_t identity = question_identity(record);
    for (size_t i = 0; i < entries.size(); i++)
        if (entries[i].identity == identity && entries[i].created == record.lCreationTime)
            return static_cast<int>(i);
    return -1;
}

// When the question closes (0: it does not).
int32_t CloseList::closes_at(const tQuestionRecord &record) const {
    int i = find(record);
    return i < 0 ? 0 : entries[i].closes;
}

// Whether voting on the question has ended by `now`.
bool CloseList::closed(const tQuestionRecord &record, time_t now) const {
    int32_t closes = closes_at(record);
    return closes != 0 && closes <= now;
}

// Reads the close file under its lock; no file is an empty list.
bool load_close_list(CloseList *list) {
    list->entries.clear();
    FILE *file = open_with_file_opener(CLOSE_FILE, "rb");
    if (file == nullptr) return last_open_failure.result == OD_OPEN_MISSING;
    bool ok = read_entries(file, list);
    fclose(file);
    return ok;
}

// Sets (or with 0 clears) when question `nQuestion` closes: the question
// read and its entry written in place (or appended) as one change of the
// journal, the question file held (shared) so that no vote on it runs
// meanwhile.
CloseResult set_question_closing(int nQuestion, int32_t closes, tQuestionRecord *record) {
    Change change;
    if (!change.open({{QUESTION_FILE, "rb"}, {CLOSE_FILE, closes != 0 ? "a+b" : "r+b", closes == 0}}))
        return last_open_failure.file != nullptr && strcmp(last_open_failure.file, QUESTION_FILE) == 0 &&
                       last_open_failure.result == OD_OPEN_MISSING
                   ? CloseResult::NoSuchQuestion
                   : CloseResult::OpenFailed;
    std::array<uint8_t, QUESTION_RECORD_SIZE> bytes;
    if (nQuestion < 0 || !change.read(QUESTION_FILE, static_cast<long long>(nQuestion) * QUESTION_RECORD_SIZE,
                                      bytes.data(), bytes.size()))
        return CloseResult::NoSuchQuestion;
    if (!decode_question(bytes, record)) return CloseResult::Damaged;
    if (change.file(CLOSE_FILE) == nullptr) return CloseResult::Ok;  // nothing was ever closed
    std::vector<uint8_t> file;
    if (!change.read_all(CLOSE_FILE, &file)) return CloseResult::WriteFailed;
    CloseList list;
    decode_close_file(file, &list);
    int index = list.find(*record);
    if (index < 0 && closes == 0) return CloseResult::Ok;
    uint8_t entry_bytes[CLOSE_RECORD_SIZE];
    encode_entry({question_identity(*record), record->lCreationTime, closes}, entry_bytes);
    long long at = static_cast<long long>(index < 0 ? list.entries.size() : static_cast<size_t>(index)) *
                   CLOSE_RECORD_SIZE;
    change.write(CLOSE_FILE, at, std::span<const uint8_t>(entry_bytes, CLOSE_RECORD_SIZE));
    return change.commit(Durability::Checkpoint) ? CloseResult::Ok : CloseResult::WriteFailed;
}

// A time as "2027-01-05 12:00" in local time, for the sysop's list.
std::string short_time(int32_t when) {
    std::string text = time_text(when, "%Y-%m-%d %H:%M");
    return text.empty() ? "?" : text;
}

}  // namespace booth
