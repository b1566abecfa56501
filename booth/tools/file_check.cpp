/*
 * Checking and repairing the booth's files. A problem is repairable when
 * the right value follows from the record itself: a torn tail is cut (the
 * booth never reads it), a total becomes the sum of the counts it should
 * be (held at 65535 as the booth holds a count), a text gets its NUL at the
 * last byte of its field (where the booth already cuts it), and a voter's
 * flags for question records that do not exist are cleared (no one can
 * have voted on them). Everything else - an answer count outside 1..15,
 * votes in unused slots, records beyond 200, duplicate names, too many
 * voters or a voter file past 90 % of its limit - is reported for the sysop, since putting it right would
 * mean guessing which of two values is wrong.
 */
#include "tools/file_check.h"

#include <string.h>

#include <algorithm>
#include <map>

#include "booth.h"
#include "bytes.h"
#include "tools/results_export.h"

namespace booth::tools {
namespace {

// Whether a text field of `size` bytes holds its NUL.
bool terminated(const uint8_t *at, int size) { return memchr(at, 0, static_cast<size_t>(size)) != nullptr; }

// A text field of a record: where it lies and what to call it.
struct TextField {
    int offset;
    int size;
    std::string name;
};

// The text fields of a question record that carry meaning.
std::vector<TextField> question_texts(int answers) {
    std::vector<TextField> fields = {{0, QUESTION_TEXT_SIZE, "the question text"}};
    for (int j = 0; j < answers; j++)
        fields.push_back(
            {Q_ANSWERS + ANSWER_TEXT_SIZE * j, ANSWER_TEXT_SIZE, "answer " + std::to_string(j + 1)});
    fields.push_back({Q_CREATOR, NAME_TEXT_SIZE, "the creator's name"});
    return fields;
}

// The answer count when it lies within 1..15, else 0.
int usable_answers(const uint8_t *record) {
    int answers = static_cast<int16_t>(get16(record + Q_TOTAL_ANSWERS));
    return answers >= 1 && answers <= MAX_ANSWERS ? answers : 0;
}

// The total the booth would hold for the used counts.
unsigned long expected_total(const uint8_t *record, int answers) {
    unsigned long sum = 0;
    for (int j = 0; j < answers; j++) sum += get16(record + Q_VOTES + 2 * j);
    return sum;
}

// The unused slots that hold votes, as "slot 3 holds 2, ...".
std::string counts_beyond(const uint8_t *record, int answers) {
    std::string text;
    for (int j = answers; j < MAX_ANSWERS; j++) {
        uint16_t votes = get16(record + Q_VOTES + 2 * j);
        if (votes == 0) continue;
        if (!text.empty()) text += ", ";
        text += "slot " + std::to_string(j + 1) + " holds " + std::to_string(votes);
    }
    return text;
}

// The findings for one question record.
void check_question(const uint8_t *record, long k, std::vector<Finding> *out) {
    int answers = usable_answers(record);
    if (answers == 0) {
        int stored = static_cast<int16_t>(get16(record + Q_TOTAL_ANSWERS));
        out->push_back(
            {BoothFile::Questions, k, Problem::AnswerCount, false,
             "answer count " + std::to_string(stored) + " is outside 1..15 (the booth never shows it)"});
    } else {
        std::string beyond = counts_beyond(record, answers);
        if (!beyond.empty())
            out->push_back({BoothFile::Questions, k, Problem::CountsBeyondAnswers, false,
                            "counts beyond its " + std::to_string(answers) + " answer(s): " + beyond});
        unsigned long sum = expected_total(record, answers);
        unsigned long want = std::min<unsigned long>(sum, MAX_COUNT);
        uint16_t total = get16(record + Q_TOTAL_VOTES);
        if (total != want)
            out->push_back({BoothFile::Questions, k, Problem::TotalMismatch, beyond.empty(),
                            "total " + std::to_string(total) + " differs from the sum of the counts, " +
                                std::to_string(sum)});
    }
    for (const TextField &field : question_texts(answers))
        if (!terminated(record + field.offset, field.size))
            out->push_back({BoothFile::Questions, k, Problem::TextUnterminated, true,
                            field.name + " has no terminating NUL"});
}

// The decoded name of a voter record (cut at the field's last byte).
std::string voter_name(const uint8_t *record) {
    return std::string(reinterpret_cast<const char *>(record),
                       strnlen(reinterpret_cast<const char *>(record), NAME_TEXT_SIZE - 1));
}

// Numbers as a short list, runs written as "5 to 199".
std::string number_list(const std::vector<long> &numbers) {
    std::string text;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) j++;
        if (!text.empty()) text += ", ";
        text += std::to_string(numbers[i]);
        if (j > i) text += (j == i + 1 ? ", " : " to ") + std::to_string(numbers[j]);
        i = j + 1;
    }
    return text;
}

// The flags of a voter record set for question records that do not exist.
std::string missing_flags(const uint8_t *record, long questions) {
    std::vector<long> set;
    for (long k = std::max(questions, 0L); k < MAX_QUESTIONS; k++)
        if (record[USER_FLAGS_OFFSET + k] != 0) set.push_back(k);
    return number_list(set);
}

// A torn tail's finding, when the file has one.
void check_tail(BoothFile file, size_t length, int record_size, std::vector<Finding> *out) {
    size_t tail = length % static_cast<size_t>(record_size);
    if (tail == 0) return;
    size_t whole = length / static_cast<size_t>(record_size);
    out->push_back({file, -1, Problem::TornTail, true,
                    "torn tail: " + std::to_string(tail) + " byte(s) of a partial record " +
                        std::to_string(whole) + " at offset " +
                        std::to_string(whole * static_cast<size_t>(record_size))});
}

// A file's whole length: the bytes read, or more when it was read only so far.
size_t length_of(std::span<const uint8_t> bytes, long long length) {
    return length < 0 ? bytes.size() : static_cast<size_t>(length);
}

// The findings for the question file: its tail, its length, each record read.
void check_questions(std::span<const uint8_t> bytes, long long length, std::vector<Finding> *out) {
    size_t whole_length = length_of(bytes, length);
    long records = whole_records(static_cast<long>(whole_length), QUESTION_RECORD_SIZE);
    long read = whole_records(static_cast<long>(bytes.size()), QUESTION_RECORD_SIZE);
    check_tail(BoothFile::Questions, whole_length, QUESTION_RECORD_SIZE, out);
    if (records > MAX_QUESTIONS)
        out->push_back({BoothFile::Questions, -1, Problem::BeyondLimit, false,
                        std::to_string(records - MAX_QUESTIONS) + " record(s) beyond the limit of 200 (" +
                            (records - 1 == MAX_QUESTIONS ? std::string("record 200")
                                                          : "records 200 to " + std::to_string(records - 1)) +
                            "; the booth never shows them)"});
    for (long k = 0; k < read; k++) check_question(bytes.data() + k * QUESTION_RECORD_SIZE, k, out);
}

// The findings for the voter file: its tail, its length, each record
// against the question file and the names before it.
void check_voters(const BoothFiles &files, std::vector<Finding> *out) {
    std::span<const uint8_t> bytes = files.voters;
    size_t whole_length = length_of(bytes, files.voters_length);
    long records = whole_records(static_cast<long>(whole_length), USER_RECORD_SIZE);
    long read = whole_records(static_cast<long>(bytes.size()), USER_RECORD_SIZE);
    long questions = whole_records(static_cast<long>(length_of(files.questions, files.questions_length)),
                                   QUESTION_RECORD_SIZE);
    check_tail(BoothFile::Voters, whole_length, USER_RECORD_SIZE, out);
    if (records > MAX_USERS)
        out->push_back({BoothFile::Voters, -1, Problem::TooManyVoters, false,
                        std::to_string(records) + " voter records, more than 30000"});
    else if (records * 10 > MAX_USERS * 9)
        out->push_back(
            {BoothFile::Voters, -1, Problem::VotersNearlyFull, false,
             std::to_string(records) + " voter records, " + std::to_string(records * 100 / MAX_USERS) +
                 " % of the 30000 the door can hold (a new caller is turned away once it is full); "
                 "urna prune removes the records that hold no vote"});
    std::map<std::string, long> first_of;
    for (long m = 0; m < read; m++) {
        const uint8_t *record = bytes.data() + m * USER_RECORD_SIZE;
        if (!terminated(record, NAME_TEXT_SIZE))
            out->push_back(
                {BoothFile::Voters, m, Problem::TextUnterminated, true, "the name has no terminating NUL"});
        std::string flags = missing_flags(record, questions);
        if (!flags.empty())
            out->push_back({BoothFile::Voters, m, Problem::FlagForMissingQuestion, !files.questions_missing,
                            "voted flags for question records that do not exist: " + flags});
        std::string name = voter_name(record);
        auto [it, fresh] = first_of.emplace(name, m);
        if (!fresh)
            out->push_back({BoothFile::Voters, m, Problem::DuplicateName, false,
                            "the name \"" + cp437_to_utf8(name.c_str()) + "\" is also record " +
                                std::to_string(it->second) + ", which the door uses instead"});
    }
}

// The findings for each question whose votes are not the voters flagged as
// having voted on it: every vote sets its caller's flag in the same step,
// so the total, and each answer's count, can be no more and no less than
// that (a count held at 65535 aside). Which voter's vote is missing, or
// which answer a flagged voter chose, the files do not say.
void check_votes_against_voters(const BoothFiles &files, std::vector<Finding> *out) {
    long questions = std::min<long>(
        whole_records(static_cast<long>(files.questions.size()), QUESTION_RECORD_SIZE), MAX_QUESTIONS);
    long voters = whole_records(static_cast<long>(files.voters.size()), USER_RECORD_SIZE);
    std::vector<unsigned long> flagged(static_cast<size_t>(std::max(questions, 0L)), 0);
    for (long m = 0; m < voters; m++) {
        const uint8_t *flags = files.voters.data() + m * USER_RECORD_SIZE + USER_FLAGS_OFFSET;
        for (long k = 0; k < questions; k++) flagged[static_cast<size_t>(k)] += flags[k] != 0;
    }
    for (long k = 0; k < questions; k++) {
        const uint8_t *record = files.questions.data() + k * QUESTION_RECORD_SIZE;
        int answers = usable_answers(record);
        if (answers == 0) continue;  // reported as damaged already
        unsigned long want = flagged[static_cast<size_t>(k)];
        unsigned long total = get16(record + Q_TOTAL_VOTES), sum = expected_total(record, answers);
        // A count held at 65535 no longer counts votes.
        bool held = total == MAX_COUNT;
        for (int j = 0; j < answers; j++) held = held || get16(record + Q_VOTES + 2 * j) == MAX_COUNT;
        // A total that differs from its counts is a problem of its own.
        if (held || sum == want) continue;
        std::string over;
        for (int j = 0; j < answers; j++) {
            unsigned long count = get16(record + Q_VOTES + 2 * j);
            if (count > want)
                over += (over.empty() ? "" : ", ") + std::string("answer ") + std::to_string(j + 1) +
                        " has " + std::to_string(count);
        }
        std::string text = (sum == total ? "total " + std::to_string(total)
                                         : "the counts add up to " + std::to_string(sum) + " (total " +
                                               std::to_string(total) + ")") +
                           " but " + std::to_string(want) + " voter(s) flagged as having voted on it";
        if (!over.empty()) text += "; " + over;
        out->push_back({BoothFile::Questions, k, Problem::VotesNotVoters, false, text});
    }
}

// Cuts the torn tail off a copy of the file, or off its length when it lies
// beyond what was read; `*length` is the whole file's length after it.
void cut_tail(std::vector<uint8_t> *bytes, long long *length, int record_size, const char *name,
              std::vector<std::string> *changes) {
    if (*length < 0) *length = static_cast<long long>(bytes->size());
    long long whole = *length / record_size * record_size;
    if (whole == *length) return;
    changes->push_back(std::string(name) + ": cut the torn tail of " + std::to_string(*length - whole) +
                       " byte(s)");
    *length = whole;
    if (bytes->size() > static_cast<size_t>(whole)) bytes->resize(static_cast<size_t>(whole));
}

// Repairs one question record in place.
void repair_question(uint8_t *record, long k, std::vector<std::string> *changes) {
    std::string label = std::string(QUESTION_FILE) + " " + record_label(BoothFile::Questions, k) + ": ";
    int answers = usable_answers(record);
    if (answers != 0 && counts_beyond(record, answers).empty()) {
        unsigned long want = std::min<unsigned long>(expected_total(record, answers), MAX_COUNT);
        uint16_t total = get16(record + Q_TOTAL_VOTES);
        if (total != want) {
            put16(record + Q_TOTAL_VOTES, static_cast<uint16_t>(want));
            changes->push_back(label + "total set to " + std::to_string(want) + " (was " +
                               std::to_string(total) + ")");
        }
    }
    for (const TextField &field : question_texts(answers)) {
        if (terminated(record + field.offset, field.size)) continue;
        record[field.offset + field.size - 1] = 0;
        changes->push_back(label + field.name + " terminated at its last byte");
    }
}

// Repairs one voter record in place.
void repair_voter(uint8_t *record, long m, long questions, bool may_clear_flags,
                  std::vector<std::string> *changes) {
    std::string label = std::string(USER_FILE) + " " + record_label(BoothFile::Voters, m) + ": ";
    if (!terminated(record, NAME_TEXT_SIZE)) {
        record[NAME_TEXT_SIZE - 1] = 0;
        changes->push_back(label + "the name terminated at its last byte");
    }
    std::string flags = missing_flags(record, questions);
    if (may_clear_flags && !flags.empty()) {
        for (long k = std::max(questions, 0L); k < MAX_QUESTIONS; k++) record[USER_FLAGS_OFFSET + k] = 0;
        changes->push_back(label + "cleared the flags for question records that do not exist: " + flags);
    }
}

}  // namespace

// Every problem of both files, in file and record order.
std::vector<Finding> check_files(const BoothFiles &files) {
    std::vector<Finding> findings;
    check_questions(files.questions, files.questions_length, &findings);
    check_voters(files, &findings);
    check_votes_against_voters(files, &findings);
    return findings;
}

// Both files with their repairable problems put right.
Repaired repair_files(const BoothFiles &files) {
    Repaired out;
    out.questions.assign(files.questions.begin(), files.questions.end());
    out.voters.assign(files.voters.begin(), files.voters.end());
    out.questions_length = files.questions_length;
    out.voters_length = files.voters_length;
    cut_tail(&out.questions, &out.questions_length, QUESTION_RECORD_SIZE, QUESTION_FILE,
             &out.question_changes);
    long read = whole_records(static_cast<long>(out.questions.size()), QUESTION_RECORD_SIZE);
    long questions = whole_records(static_cast<long>(out.questions_length), QUESTION_RECORD_SIZE);
    for (long k = 0; k < read; k++)
        repair_question(out.questions.data() + k * QUESTION_RECORD_SIZE, k, &out.question_changes);
    cut_tail(&out.voters, &out.voters_length, USER_RECORD_SIZE, USER_FILE, &out.voter_changes);
    long voters = whole_records(static_cast<long>(out.voters.size()), USER_RECORD_SIZE);
    for (long m = 0; m < voters; m++)
        repair_voter(out.voters.data() + m * USER_RECORD_SIZE, m, questions, !files.questions_missing,
                     &out.voter_changes);
    return out;
}

// How a report names a record.
std::string record_label(BoothFile file, long record) {
    if (record < 0) return "";
    std::string label = "record " + std::to_string(record);
    if (file == BoothFile::Questions) label += " (question " + std::to_string(record + 1) + ")";
    return label;
}

}  // namespace booth::tools
