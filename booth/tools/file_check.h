/*
 * The checker of the booth's two files: what is wrong with the bytes of
 * URNA!.QST and URNA!.USR, record by record, and the repair of what can be
 * put right without guessing. Pure functions over bytes, so that tests and
 * the fuzzer call them without files; opening, locking, backing up and
 * writing back is check_command.cpp's business.
 */
#ifndef URNA_BOOTH_TOOLS_FILE_CHECK_H
#define URNA_BOOTH_TOOLS_FILE_CHECK_H

#include <stdint.h>

#include <span>
#include <string>
#include <vector>

namespace booth::tools {

enum class BoothFile { Questions, Voters };

enum class Problem {
    TornTail,             // a partial record after the last whole one
    AnswerCount,          // nTotalAnswers outside 1..15
    TotalMismatch,        // uTotalVotes is not the sum of the used counts
    CountsBeyondAnswers,  // votes in slots beyond nTotalAnswers
    TextUnterminated,     // a text field without its NUL
    BeyondLimit,          // question records from number 200 on
    FlagForMissingQuestion,
    DuplicateName,
    TooManyVoters,
    VotersNearlyFull,  // past 90 % of the 30000 records a new caller needs room in
    VotesNotVoters,    // a question's votes are not the number of voters flagged for it
};

struct Finding {
    BoothFile file;
    long record;  // -1: the file as a whole
    Problem problem;
    bool repairable;
    std::string text;  // the report line, without the file and record
};

// The two files' bytes as read. A question file that does not exist at all
// makes voter flags unrepairable: without it nothing says which questions
// exist.
// A file past what the booth can hold is read only that far: its whole
// length then says how much lies beyond (-1: the bytes are the whole file).
struct BoothFiles {
    std::span<const uint8_t> questions;
    std::span<const uint8_t> voters;
    bool questions_missing = false;
    long long questions_length = -1;
    long long voters_length = -1;
};

std::vector<Finding> check_files(const BoothFiles &files);

// The files with every repairable problem put right, and one line per
// change made.
// The lengths are those of the whole files after the repair.
struct Repaired {
    std::vector<uint8_t> questions;
    std::vector<uint8_t> voters;
    long long questions_length = 0;
    long long voters_length = 0;
    std::vector<std::string> question_changes;
    std::vector<std::string> voter_changes;
};

Repaired repair_files(const BoothFiles &files);

// "record 4 (question 5)" or "record 4" for a voter; "" for the whole file.
std::string record_label(BoothFile file, long record);

}  // namespace booth::tools

#endif
