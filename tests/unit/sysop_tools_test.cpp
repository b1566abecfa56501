// The sysop tools' pure pieces: the results rows shared with the booth's
// screen, the export forms' escaping, the checker's repairs and the reclaim
// plan's renumbering. The tools' files and command lines are tested end to
// end (tests/e2e/test_tools_*.py).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "booth.h"
#include "tools/file_check.h"
#include "tools/reclaim.h"
#include "tools/results_export.h"
#include "tools/vote_rows.h"

namespace {

using booth::tools::ResultsEntry;
using booth::tools::ResultsFormat;

// Zeroing the record first leaves unused answer slots, their counts and the deleted flag at 0. The
// total is summed from the answers, so a fresh record agrees with itself and a test can then upset
// one field on purpose. The strings are copied with strcpy, so the question and each answer must
// fit their fields, and a sum above 65535 would wrap in the 16-bit total.
tQuestionRecord make_question(const char *text, std::vector<std::pair<const char *, uint16_t>> answers) {
    tQuestionRecord q;
    memset(&q, 0, sizeof q);
    strcpy(q.szQuestion, text);
    unsigned total = 0;
    for (size_t i = 0; i < answers.size(); i++) {
        strcpy(q.aszAnswer[i], answers[i].first);
        q.auVotesForAnswer[i] = answers[i].second;
        total += answers[i].second;
    }
    q.nTotalAnswers = static_cast<int16_t>(answers.size());
    q.uTotalVotes = static_cast<uint16_t>(total);
    strcpy(q.szCreatorName, "Ann");
    q.lCreationTime = 1700000000;
    return q;
}

// Goes through encode_question so that the tests can change single bytes at their file offsets. A
// vector is returned so that records can be appended to one another to form a whole questions
// file.
std::vector<uint8_t> question_bytes(const tQuestionRecord &q) {
    std::array<uint8_t, QUESTION_RECORD_SIZE> bytes;
    encode_question(q, bytes);
    return {bytes.begin(), bytes.end()};
}

// Works through the rounding: 2 votes of 3 are 66.67 %, shown as 66, and 66 % of a 31-character
// bar is 20.46, drawn as 20. Three equal answers show 33 each, so the percentages need not add up
// to 100.
TEST(SysopResults, RowsRoundDownAndBarsFollowThePercent) {
    struct Case {
        std::vector<uint16_t> votes;
        std::vector<unsigned> percent, bar;
    } cases[] = {
        {{2, 1, 0}, {66, 33, 0}, {20, 10, 0}}, {{1, 1, 1}, {33, 33, 33}, {10, 10, 10}},
        {{700, 300}, {70, 30}, {21, 9}},       {{4, 0}, {100, 0}, {31, 0}},
        {{65535, 0}, {100, 0}, {31, 0}},
    };
    for (const Case &c : cases) {
        // The answers' texts do not matter here, so the record starts without any and the count
        // and votes are filled in from the case. With 65535 votes, multiplying by 100 gives
        // 6553500, which needs more than 16 bits.
        tQuestionRecord q = make_question("Q", {});
        q.nTotalAnswers = static_cast<int16_t>(c.votes.size());
        unsigned total = 0;
        // The inner assignment stores the vote, and the stored value is then added to the total.
        for (size_t i = 0; i < c.votes.size(); i++) total += q.auVotesForAnswer[i] = c.votes[i];
        q.uTotalVotes = static_cast<uint16_t>(total);
        booth::QuestionResults r = booth::compute_results(q);
        ASSERT_EQ(r.answers, static_cast<int>(c.votes.size()));
        for (size_t i = 0; i < c.votes.size(); i++) {
            EXPECT_EQ(r.rows[i].percent, c.percent[i]) << "answer " << i;
            EXPECT_EQ(r.rows[i].bar, c.bar[i]) << "answer " << i;
        }
    }
    // A damaged record with more votes for one answer than in total stays at 100 %.
    tQuestionRecord q = make_question("Q", {{"A", 9}});
    // Uncapped, 9 votes of 3 would be 300 % and the bar would run to 93 characters, past its 31.
    q.uTotalVotes = 3;
    EXPECT_EQ(booth::compute_results(q).rows[0].percent, 100u);
    EXPECT_EQ(booth::compute_results(q).rows[0].bar, 31u);
}

// A 30-character answer leaves just the two separating blanks before its votes, so a column that
// shifts by one breaks the match. 700 of 1000 votes give 70 % and 21 bar characters, since 21.7 is
// rounded down.
TEST(SysopResults, TextRowsKeepTheScreensColumns) {
    std::string thirty(30, 'X');
    std::vector<ResultsEntry> entries = {{0, make_question("Wide", {{thirty.c_str(), 700}, {"Other", 300}})}};
    std::string text = booth::tools::render_results(entries, {ResultsFormat::Text, false});
    // Plain text: plain line ends, no blanks at a line's end.
    EXPECT_NE(text.find("\n" + thirty + "  700     70%     " + std::string(21, '=') + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n                         TOTAL: 1000\n\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find(" \n"), std::string::npos);
    std::string ansi = booth::tools::render_results(entries, {ResultsFormat::Ansi, false});
    // The ANSI form draws in the PC character set: byte DC is the half block of the bar and C4 the
    // horizontal line of the rule.
    EXPECT_NE(ansi.find(std::string(21, '\xDC')), std::string::npos);
    EXPECT_NE(ansi.find(std::string(79, '\xC4')), std::string::npos);
    // The reset is four bytes long, so finding it last at size minus 4 means that nothing follows
    // it and the caller's colours are restored at the very end.
    EXPECT_EQ(ansi.rfind("\x1B[0m"), ansi.size() - 4);
}

TEST(SysopResults, EveryFormEscapesWhatItMust) {
    // One text holds a character special to each form, plus PC bytes 82 and 01, which are é and a
    // smiling face and must come out as UTF-8 in JSON, CSV and HTML. The answers add a comma and a
    // leading blank, both of which need quotes in CSV.
    tQuestionRecord q = make_question("a\"b\\c<d>&'\x82\x01", {{"x,y", 1}, {" lead", 0}});
    strcpy(q.szCreatorName, "\x1B[2J");
    std::vector<ResultsEntry> entries = {{4, q}};
    std::string json = booth::tools::render_results(entries, {ResultsFormat::Json, false});
    EXPECT_NE(json.find("\"question\": \"a\\\"b\\\\c<d>&'\xC3\xA9\xE2\x98\xBA\""), std::string::npos) << json;
    // The record index counts from 0 and the question number from 1, so record 4 is question 5.
    EXPECT_NE(json.find("\"question_number\": 5, \"record\": 4"), std::string::npos);
    // The Escape byte becomes the PC set's left arrow, so the creator's name stays visible without
    // acting as a control sequence.
    EXPECT_NE(json.find("\"creator\": \"\xE2\x86\x90[2J\""), std::string::npos) << json;
    std::string csv = booth::tools::render_results(entries, {ResultsFormat::Csv, false});
    // CSV doubles a quote inside a quoted field and leaves the backslash alone, whereas JSON puts
    // a backslash before both.
    EXPECT_NE(csv.find(",\"a\"\"b\\c<d>&'\xC3\xA9\xE2\x98\xBA\",1,\"x,y\","), std::string::npos) << csv;
    EXPECT_NE(csv.find(",2,\" lead\","), std::string::npos) << csv;
    std::string html = booth::tools::render_results(entries, {ResultsFormat::Html, false});
    EXPECT_NE(html.find("<h2>a&quot;b\\c&lt;d&gt;&amp;&#39;\xC3\xA9\xE2\x98\xBA</h2>"), std::string::npos)
        << html;
    EXPECT_EQ(html.find("<d>"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // Text and ANSI never pass a control character on to a terminal.
    for (ResultsFormat form : {ResultsFormat::Text, ResultsFormat::Ansi}) {
        std::string out = booth::tools::render_results(entries, {form, false});
        // ESC[2J would clear the screen of whoever views the output. The whole sequence is
        // searched for, because the ANSI form rightly contains other Escape bytes.
        EXPECT_EQ(out.find("\x1B[2J"), std::string::npos);
        EXPECT_EQ(out.find('\x01'), std::string::npos);
    }
}

TEST(SysopCheck, RepairsWhatFollowsFromTheRecordOnly) {
    tQuestionRecord good = make_question("Fine", {{"A", 2}, {"B", 1}});
    std::vector<uint8_t> file = question_bytes(good);
    std::vector<uint8_t> bad_total = question_bytes(good);
    // Offset 568 is the low byte of the total. The answers still add up to 2 + 1 = 3, so the right
    // value can be worked out from the record.
    bad_total[568] = 9;
    std::vector<uint8_t> beyond = question_bytes(good);
    beyond[538 + 2 * 4] = 1;  // votes in slot 5 of a 2-answer question
    beyond[568] = 9;          // and a total that matches neither
    file.insert(file.end(), bad_total.begin(), bad_total.end());
    file.insert(file.end(), beyond.begin(), beyond.end());
    // Three voters, flagged as the counts say, but for the third record one
    // voter fewer than its counts.
    std::vector<uint8_t> voters(3 * USER_RECORD_SIZE, 0);
    for (int m = 0; m < 3; m++) {
        voters[m * USER_RECORD_SIZE] = static_cast<uint8_t>('A' + m);
        // Vote flags start at byte 36 of a voter's record, one per question. Voters 0 and 1 flag
        // all three questions and voter 2 just the first two, so the third question has two voters
        // for its votes.
        for (int k = 0; k < (m < 2 ? 3 : 2); k++) voters[m * USER_RECORD_SIZE + 36 + k] = 1;
    }
    booth::tools::BoothFiles files{file, voters, false};
    std::vector<booth::tools::Finding> findings = booth::tools::check_files(files);
    // Findings on the question records come first, in record order, and the comparison with the
    // voters last. The indices below depend on that order.
    ASSERT_EQ(findings.size(), 4u);
    EXPECT_EQ(findings[3].problem, booth::tools::Problem::VotesNotVoters);
    EXPECT_EQ(findings[3].record, 2);
    EXPECT_FALSE(findings[3].repairable);  // whose vote, for which answer: the files do not say
    EXPECT_EQ(findings[0].record, 1);
    EXPECT_TRUE(findings[0].repairable);
    EXPECT_EQ(findings[1].problem, booth::tools::Problem::CountsBeyondAnswers);
    EXPECT_EQ(findings[2].problem, booth::tools::Problem::TotalMismatch);
    EXPECT_FALSE(findings[2].repairable);  // which of the two is wrong is a guess
    booth::tools::Repaired repaired = booth::tools::repair_files(files);
    EXPECT_EQ(repaired.questions[QUESTION_RECORD_SIZE + 568], 3);
    // Record 2 keeps its 9: with votes outside the answers as well, adding up the counts would
    // prove nothing. Hence a single change is reported, the one to record 1.
    EXPECT_EQ(repaired.questions[2 * QUESTION_RECORD_SIZE + 568], 9);
    EXPECT_EQ(repaired.question_changes.size(), 1u);
}

TEST(SysopReclaim, FlagsMoveWithTheirQuestions) {
    // 203 records: the deleted ones are 1 and 2; record 202 moves to 200 and
    // record 201 to 199, whose flag nobody can have set.
    std::vector<uint8_t> questions;
    for (int k = 0; k < 203; k++) {
        tQuestionRecord q = make_question("Q", {{"A", 0}});
        q.bDeleted = (k == 1 || k == 2) ? 1 : 0;
        std::vector<uint8_t> bytes = question_bytes(q);
        questions.insert(questions.end(), bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> voters(2 * USER_RECORD_SIZE, 0);
    // All eight bytes are copied, those after the terminator too, so the later memcmp shows that
    // the name field is carried over raw and not rewritten as a string.
    memcpy(voters.data(), "Ann\0junk", 8);
    // Flag 0 stays, flag 1 goes with its deleted question, 3 moves to 1 and 199 to 197. Slot 199
    // must end up clear, or the old flag would remain beside its moved copy.
    const int ann[] = {0, 1, 3, 199};
    for (int k : ann) voters[36 + k] = 1;
    voters[USER_RECORD_SIZE + 36 + 2] = 1;  // Bob voted on a deleted question only
    booth::tools::ReclaimPlan plan = booth::tools::plan_reclaim(questions, voters);
    EXPECT_EQ(plan.removed, 2);
    EXPECT_EQ(plan.questions.size(), 201u * QUESTION_RECORD_SIZE);
    EXPECT_EQ(plan.new_number[0], 0);
    EXPECT_EQ(plan.new_number[1], -1);
    EXPECT_EQ(plan.new_number[3], 1);
    EXPECT_EQ(plan.new_number[202], 200);
    EXPECT_EQ(memcmp(plan.voters.data(), "Ann\0junk", 8), 0);
    std::vector<int> set;
    for (int k = 0; k < MAX_QUESTIONS; k++)
        if (plan.voters[36 + k]) set.push_back(k);
    EXPECT_EQ(set, (std::vector<int>{0, 1, 197}));
    // If Bob's flag stayed in slot 2, he would count as having voted on old record 4, which now
    // sits there.
    for (int k = 0; k < MAX_QUESTIONS; k++) EXPECT_EQ(plan.voters[USER_RECORD_SIZE + 36 + k], 0) << k;
}

}  // namespace

namespace {

// Remembered votes follow their voters (prune) and their questions (reclaim).
TEST(SysopVoteRows, RowsAndSlotsMoveWithWhatTheyBelongTo) {
    using booth::VOTE_ROW_SIZE;
    // The five bytes beyond three rows are too few for a row, and both results below are sized in
    // whole rows without them.
    std::vector<uint8_t> votes(3 * VOTE_ROW_SIZE + 5, 0);  // a torn fourth row
    for (int m = 0; m < 3; m++) {
        votes[m * VOTE_ROW_SIZE] = static_cast<uint8_t>('A' + m);
        for (int k = 0; k < 3; k++)
            votes[booth::vote_slot_offset(m, k) + 8] = static_cast<uint8_t>(10 * m + k + 1);
    }
    // The row list is read as new to old: entry 1 says that new row 1 comes from old row 2. The
    // null slot list leaves the questions where they are.
    std::vector<long> rows = {0, 2};
    std::vector<uint8_t> pruned = booth::tools::remap_vote_rows(votes, &rows, nullptr);
    ASSERT_EQ(pruned.size(), 2u * VOTE_ROW_SIZE);
    EXPECT_EQ(pruned[VOTE_ROW_SIZE], 'C');
    EXPECT_EQ(pruned[booth::vote_slot_offset(1, 2) + 8], 23);
    // The slot list runs the other way, old to new, with -1 for a slot to drop. Voter 1's mark 12
    // therefore moves from slot 1 to 0 and 13 from slot 2 to 1, and the vacated slot 2 must read
    // 0.
    std::vector<long> slots = {-1, 0, 1};  // question 0 removed, the others one down
    std::vector<uint8_t> reclaimed = booth::tools::remap_vote_rows(votes, nullptr, &slots);
    ASSERT_EQ(reclaimed.size(), 3u * VOTE_ROW_SIZE);
    EXPECT_EQ(reclaimed[booth::vote_slot_offset(1, 0) + 8], 12);
    EXPECT_EQ(reclaimed[booth::vote_slot_offset(1, 1) + 8], 13);
    EXPECT_EQ(reclaimed[booth::vote_slot_offset(1, 2) + 8], 0);
    EXPECT_EQ(reclaimed[2 * VOTE_ROW_SIZE], 'C');
}

}  // namespace
