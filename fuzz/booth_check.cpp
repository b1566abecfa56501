// libFuzzer target: the checker of the booth's files (urna check). The
// input is a flag byte (bit 0: no question file at all), a 16-bit length of
// the question file's bytes, then those bytes and the voter file's. Besides
// never crashing, the checker must keep its promises: a repair leaves no
// repairable problem behind, a second repair changes nothing, and a repaired
// file holds whole records only. The reclaim plan and every results form
// run over the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <span>
#include <vector>

#include "booth.h"
#include "tools/file_check.h"
#include "tools/prune.h"
#include "tools/reclaim.h"
#include "tools/results_export.h"

namespace {

// A broken promise: stop the fuzzer on this input.
void require(bool condition) {
    if (!condition) abort();
}

// The reclaim plan's own promises.
void check_reclaim(std::span<const uint8_t> questions, std::span<const uint8_t> voters) {
    booth::tools::ReclaimPlan plan = booth::tools::plan_reclaim(questions, voters);
    long records = booth::whole_records(static_cast<long>(questions.size()), QUESTION_RECORD_SIZE);
    long kept = static_cast<long>(plan.questions.size() / QUESTION_RECORD_SIZE);
    require(kept + plan.removed == records);
    require(plan.voters.size() % USER_RECORD_SIZE == 0);
    for (size_t m = 0; m < plan.voters.size() / USER_RECORD_SIZE; m++)
        for (long k = kept; k < MAX_QUESTIONS; k++) require(plan.voters[m * USER_RECORD_SIZE + 36 + k] == 0);
}

// The prune plan's promises: the kept records in their order, unchanged,
// each with a vote; the removed ones without.
void check_prune(std::span<const uint8_t> voters, long questions) {
    booth::tools::PrunePlan plan = booth::tools::plan_prune(voters, questions);
    long records = booth::whole_records(static_cast<long>(voters.size()), USER_RECORD_SIZE);
    require(plan.kept + plan.removed == records);
    require(plan.voters.size() == static_cast<size_t>(plan.kept) * USER_RECORD_SIZE);
    size_t next = 0;
    for (long m = 0; m < records; m++) {
        const uint8_t *record = voters.data() + m * USER_RECORD_SIZE;
        bool voted = false;
        for (long k = 0; k < questions && k < MAX_QUESTIONS; k++) voted = voted || record[36 + k] != 0;
        if (!voted) continue;
        require(memcmp(plan.voters.data() + next, record, USER_RECORD_SIZE) == 0);
        next += USER_RECORD_SIZE;
    }
}

// Files longer than what was read of them: the repair's lengths stay whole
// records and never below what was read.
void check_beyond(std::span<const uint8_t> questions, std::span<const uint8_t> voters, size_t extra) {
    size_t q = questions.size() / QUESTION_RECORD_SIZE * QUESTION_RECORD_SIZE;
    size_t u = voters.size() / USER_RECORD_SIZE * USER_RECORD_SIZE;
    booth::tools::BoothFiles files{questions.subspan(0, q), voters.subspan(0, u), false,
                                   static_cast<long long>(q + extra), static_cast<long long>(u + extra)};
    booth::tools::check_files(files);
    booth::tools::Repaired repaired = booth::tools::repair_files(files);
    require(repaired.questions_length % QUESTION_RECORD_SIZE == 0 &&
            repaired.voters_length % USER_RECORD_SIZE == 0);
    require(repaired.questions_length >= static_cast<long long>(q) &&
            repaired.voters_length >= static_cast<long long>(u));
}

// Every results form over the records that decode.
void render_all(std::span<const uint8_t> questions) {
    std::vector<booth::tools::ResultsEntry> entries;
    long records = booth::whole_records(static_cast<long>(questions.size()), QUESTION_RECORD_SIZE);
    for (long k = 0; k < records && k < MAX_QUESTIONS; k++) {
        booth::tools::ResultsEntry entry;
        entry.record = static_cast<int>(k);
        std::span<const uint8_t, QUESTION_RECORD_SIZE> bytes(questions.data() + k * QUESTION_RECORD_SIZE,
                                                             QUESTION_RECORD_SIZE);
        if (decode_question(bytes, &entry.question)) entries.push_back(entry);
    }
    for (auto format : {booth::tools::ResultsFormat::Text, booth::tools::ResultsFormat::Ansi,
                        booth::tools::ResultsFormat::Csv, booth::tools::ResultsFormat::Json,
                        booth::tools::ResultsFormat::Html})
        booth::tools::render_results(entries, {format, true});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    bool missing = data[0] & 1;
    size_t length = data[1] | (static_cast<size_t>(data[2]) << 8);
    std::span<const uint8_t> rest(data + 3, size - 3);
    if (length > rest.size()) length = rest.size();
    booth::tools::BoothFiles files{rest.subspan(0, length), rest.subspan(length), missing};
    if (missing) files.questions = {};
    booth::tools::check_files(files);
    booth::tools::Repaired repaired = booth::tools::repair_files(files);
    require(repaired.questions.size() % QUESTION_RECORD_SIZE == 0);
    require(repaired.voters.size() % USER_RECORD_SIZE == 0);
    booth::tools::BoothFiles again{repaired.questions, repaired.voters, missing};
    for (const booth::tools::Finding &finding : booth::tools::check_files(again))
        require(!finding.repairable);
    booth::tools::Repaired twice = booth::tools::repair_files(again);
    require(twice.question_changes.empty() && twice.voter_changes.empty());
    require(twice.questions == repaired.questions && twice.voters == repaired.voters);
    check_reclaim(repaired.questions, repaired.voters);
    check_prune(repaired.voters,
                booth::whole_records(static_cast<long>(repaired.questions.size()), QUESTION_RECORD_SIZE));
    check_beyond(files.questions, files.voters, data[0] >> 1);
    render_all(files.questions);
    return 0;
}
