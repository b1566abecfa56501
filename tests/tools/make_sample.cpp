/*
 * Writes the question file of the sample door directory: a few questions
 * with their answers, no votes, a fixed creator and creation time so that
 * the file comes out byte for byte the same on every run. The records go
 * through the booth's own encoder, so the sample always has the layout the
 * door reads.
 *
 * It writes no voter file and no log (the door creates those on its first
 * run) and it is not an editor for an existing question file.
 *
 * Usage: make_sample OUTPUT   (normally sample/URNA!.QST)
 */
#include <stdio.h>
#include <string.h>

#include <array>
#include <initializer_list>

#include "booth.h"

namespace {

// 1 December 2026, 12:00 UTC: the creation time of every sample question.
constexpr int32_t SAMPLE_CREATION_TIME = 1796126400;
constexpr const char *SAMPLE_CREATOR = "Sysop";

struct SampleQuestion {
    const char *question;
    bool can_add_answers;
    std::initializer_list<const char *> answers;
};

const SampleQuestion SAMPLES[] = {
    {"Which BBS software do you run at home?",
     true,
     {"Wildcat!", "PCBoard", "RemoteAccess", "Synchronet", "Mystic"}},
    {"How do you usually connect to this board?", true, {"Telnet", "SSH", "Dial-up modem", "Web terminal"}},
    {"Should we start a monthly door-game tournament?", false, {"Yes, count me in", "No", "Don't care"}},
};

// Copies a text into a fixed field, refusing one that does not fit.
bool set_text(char *field, size_t size, const char *text) {
    if (strlen(text) >= size) {
        fprintf(stderr, "make_sample: text too long for its field: %s\n", text);
        return false;
    }
    memset(field, 0, size);
    memcpy(field, text, strlen(text));
    return true;
}

// Fills one question record from a sample entry.
bool fill_record(const SampleQuestion &sample, tQuestionRecord *record) {
    memset(record, 0, sizeof *record);
    bool ok = set_text(record->szQuestion, sizeof record->szQuestion, sample.question) &&
              set_text(record->szCreatorName, sizeof record->szCreatorName, SAMPLE_CREATOR);
    if (sample.answers.size() < 1 || sample.answers.size() > MAX_ANSWERS) return false;
    int n = 0;
    for (const char *answer : sample.answers)
        ok = ok && set_text(record->aszAnswer[n++], ANSWER_TEXT_SIZE, answer);
    record->nTotalAnswers = static_cast<int16_t>(n);
    record->bCanAddAnswers = sample.can_add_answers ? 1 : 0;
    record->bDeleted = 0;
    record->lCreationTime = SAMPLE_CREATION_TIME;
    return ok;
}

}  // namespace

// Writes every sample record to the file named on the command line.
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_sample OUTPUT\n");
        return 2;
    }
    FILE *out = fopen(argv[1], "wb");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    for (const SampleQuestion &sample : SAMPLES) {
        tQuestionRecord record;
        std::array<uint8_t, QUESTION_RECORD_SIZE> bytes;
        if (!fill_record(sample, &record)) {
            fclose(out);
            return 1;
        }
        encode_question(record, bytes);
        if (fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
            perror(argv[1]);
            fclose(out);
            return 1;
        }
    }
    if (fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
