// The booth's pure pieces: the two record layouts byte by byte, decoding of
// damaged bytes, the picker's paging rules, reading an answer number and the
// results arithmetic. No files and no door layer are involved.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "booth.h"

namespace {

using Bytes612 = std::array<uint8_t, QUESTION_RECORD_SIZE>;
using Bytes236 = std::array<uint8_t, USER_RECORD_SIZE>;

// Fills the record that most of the tests here start from. Each string is followed by 0x5A junk,
// and answers 3 to 14 are junk with no NUL of their own, so only the first three answers may be
// read as strings.
tQuestionRecord sample_question() {
    tQuestionRecord q;
    memset(&q, 0x5A, sizeof q);  // junk everywhere the encoder must not copy
    strcpy(q.szQuestion, "Best editor?");
    strcpy(q.aszAnswer[0], "vi");
    strcpy(q.aszAnswer[1], "emacs");
    strcpy(q.aszAnswer[2], "ed");
    q.nTotalAnswers = 3;
    q.auVotesForAnswer[0] = 0x1234;
    q.auVotesForAnswer[1] = 0xFFFF;
    q.auVotesForAnswer[2] = 7;
    // The stored total is deliberately not the sum of the votes (4660 + 65535 + 7), so a codec
    // that recomputed it instead of carrying it over would fail the tests.
    q.uTotalVotes = 0xABCD;
    q.bCanAddAnswers = 1;
    q.bDeleted = 0;
    strcpy(q.szCreatorName, "Ann Author");
    q.lCreationTime = 0x01020304;
    return q;
}

// Joins two bytes, low byte first: 0x34 then 0x12 gives 0x1234. The index is not checked, so at +
// 1 must stay below the record size.
uint16_t le16(const Bytes612 &b, int at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The offsets follow from the field sizes: 71 bytes of question, 15 answers of 31 bytes end at
// 536, a 2-byte count, 15 votes of 2 bytes end at 568, a 2-byte total, two flag bytes, 36 bytes of
// creator up to 608 and 4 bytes of time, 612 in all.
TEST(BoothRecords, QuestionFieldsLandAtTheirOffsetsLittleEndian) {
    Bytes612 b;
    b.fill(0xEE);
    encode_question(sample_question(), b);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[0])), "Best editor?");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[71])), "vi");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[71 + 31])), "emacs");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[71 + 62])), "ed");
    EXPECT_EQ(b[536], 3);
    EXPECT_EQ(b[537], 0);
    EXPECT_EQ(b[538], 0x34);
    EXPECT_EQ(b[539], 0x12);
    EXPECT_EQ(le16(b, 540), 0xFFFF);
    EXPECT_EQ(le16(b, 542), 7);
    EXPECT_EQ(b[568], 0xCD);
    EXPECT_EQ(b[569], 0xAB);
    EXPECT_EQ(b[570], 1);
    EXPECT_EQ(b[571], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[572])), "Ann Author");
    EXPECT_EQ(b[608], 0x04);
    EXPECT_EQ(b[609], 0x03);
    EXPECT_EQ(b[610], 0x02);
    EXPECT_EQ(b[611], 0x01);
}

// Two fillers tell two mistakes apart: 0x5A in the output means junk was copied from the record,
// 0xEE means the encoder left a byte unwritten.
TEST(BoothRecords, MeaninglessQuestionBytesAreZero) {
    Bytes612 b;
    b.fill(0xEE);
    encode_question(sample_question(), b);
    // The text is 12 characters long, so index 12 is its NUL and the rest of the 71-byte field
    // must be zero as well.
    for (int i = 12; i < 71; i++) EXPECT_EQ(b[i], 0) << "question tail " << i;
    for (int i = 71 + 2; i < 71 + 31; i++) EXPECT_EQ(b[i], 0) << "answer 0 tail " << i;
    // The three used answers end at 71 + 93 = 164. The twelve slots from there to 536 are cleared
    // because of the answer count, not because the record holds empty strings there.
    for (int i = 71 + 3 * 31; i < 536; i++) EXPECT_EQ(b[i], 0) << "unused answer slot " << i;
    for (int i = 538 + 6; i < 568; i++) EXPECT_EQ(b[i], 0) << "unused vote slot " << i;
    for (int i = 572 + 10; i < 608; i++) EXPECT_EQ(b[i], 0) << "creator tail " << i;
}

TEST(BoothRecords, QuestionRoundTrips) {
    tQuestionRecord in = sample_question();
    Bytes612 b;
    encode_question(in, b);
    tQuestionRecord out;
    ASSERT_TRUE(decode_question(b, &out));
    EXPECT_STREQ(out.szQuestion, in.szQuestion);
    // Stops at the three answers in use. The later slots of the input hold junk without a NUL, so
    // comparing them as strings would run out of their fields.
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(out.aszAnswer[i], in.aszAnswer[i]);
        EXPECT_EQ(out.auVotesForAnswer[i], in.auVotesForAnswer[i]);
    }
    EXPECT_EQ(out.nTotalAnswers, 3);
    EXPECT_EQ(out.uTotalVotes, 0xABCD);
    EXPECT_EQ(out.bCanAddAnswers, 1);
    EXPECT_EQ(out.bDeleted, 0);
    EXPECT_STREQ(out.szCreatorName, "Ann Author");
    EXPECT_EQ(out.lCreationTime, 0x01020304);
}

TEST(BoothRecords, NegativeCreationTimeSurvives) {
    tQuestionRecord in = sample_question();
    in.lCreationTime = -2;
    Bytes612 b;
    encode_question(in, b);
    // As 32 bits, -2 is 0xFFFFFFFE, stored as FE FF FF FF. The decoder has to bring the sign back,
    // not widen the value to a large positive number.
    EXPECT_EQ(b[608], 0xFE);
    EXPECT_EQ(b[611], 0xFF);
    tQuestionRecord out;
    decode_question(b, &out);
    EXPECT_EQ(out.lCreationTime, -2);
}

TEST(BoothRecords, StringsWithoutNulAreCutAtTheirField) {
    Bytes612 b;
    b.fill('X');
    // The count needs a valid value here: two 'X' bytes would read as 0x5858, which is out of
    // range, and the decode would return false.
    b[536] = 2;
    b[537] = 0;
    tQuestionRecord out;
    ASSERT_TRUE(decode_question(b, &out));
    EXPECT_EQ(strlen(out.szQuestion), 70u);
    // Covers all slots although the count is 2, so the decoder must also terminate answers that
    // are not in use. Each 31-byte field keeps 30 characters and gives its last byte to the NUL.
    for (int i = 0; i < MAX_ANSWERS; i++) EXPECT_EQ(strlen(out.aszAnswer[i]), 30u) << i;
    EXPECT_EQ(strlen(out.szCreatorName), 35u);
}

// A bad count does not stop the decode: the record is still filled in, with the count forced into
// 1 to 15, and the false result reports the change. A stored 16 gives 15 and false, a stored 0
// gives 1 and false.
TEST(BoothRecords, AnswerCountOutsideItsRangeIsClampedAndFlagged) {
    struct Case {
        int16_t stored;
        int16_t decoded;
        bool valid;
    };
    const Case cases[] = {{1, 1, true},   {15, 15, true},  {7, 7, true},       {0, 1, false},
                          {-1, 1, false}, {16, 15, false}, {32767, 15, false}, {-32768, 1, false}};
    for (const Case &c : cases) {
        Bytes612 b{};
        b[536] = static_cast<uint8_t>(c.stored);
        // The shift is done on the unsigned value so that negative counts split cleanly: -1
        // becomes FF FF and -32768 becomes 00 80. Both must come back as signed numbers, clamped
        // to 1 rather than 15.
        b[537] = static_cast<uint8_t>(static_cast<uint16_t>(c.stored) >> 8);
        tQuestionRecord out;
        EXPECT_EQ(decode_question(b, &out), c.valid) << c.stored;
        EXPECT_EQ(out.nTotalAnswers, c.decoded) << c.stored;
    }
}

// A voter record is a 36-byte name followed by one byte for each of 200 questions, so question n
// sits at 36 + n and the last one at 235.
TEST(BoothRecords, VoterRecordLayout) {
    tUserRecord u;
    memset(&u, 0x77, sizeof u);
    strcpy(u.szUserName, "Bob");
    // Clears the flags after the junk fill, so the three set below are the only ones and a
    // neighbour such as byte 44 must be 0.
    memset(u.bVotedOnQuestion, 0, sizeof u.bVotedOnQuestion);
    u.bVotedOnQuestion[0] = 1;
    u.bVotedOnQuestion[7] = 1;
    u.bVotedOnQuestion[199] = 1;
    Bytes236 b;
    b.fill(0xEE);
    encode_user(u, b);
    EXPECT_EQ(memcmp(&b[0], "Bob\0\0", 5), 0);
    for (int i = 3; i < 36; i++) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[36], 1);
    EXPECT_EQ(b[36 + 7], 1);
    EXPECT_EQ(b[36 + 8], 0);
    EXPECT_EQ(b[235], 1);
    tUserRecord back;
    decode_user(b, &back);
    EXPECT_STREQ(back.szUserName, "Bob");
    EXPECT_EQ(memcmp(back.bVotedOnQuestion, u.bVotedOnQuestion, MAX_QUESTIONS), 0);
}

TEST(BoothRecords, VoterNameWithoutNulIsCut) {
    Bytes236 b;
    b.fill('N');
    tUserRecord back;
    decode_user(b, &back);
    EXPECT_EQ(strlen(back.szUserName), 35u);
}

// Texts from the file as the screens show them: every control byte, which
// a terminal would act on, is "?"; PC characters, colour codes and the
// length stay as they are.
TEST(BoothShownText, ControlBytesBecomeQuestionMarks) {
    // Only the control byte itself is replaced, so the printable rest of an escape sequence stays:
    // ESC [2J BEL becomes ?[2J?. The bytes from 0x80 up guard against comparing a signed char,
    // where they would be negative and look like control codes.
    const struct {
        std::string text, shown;
    } cases[] = {
        {"Best editor?", "Best editor?"},
        {"\x1b[2J\x07", "?[2J?"},
        {"\x01\x08\t\n\r\x16\x19\x1f\x7f", "?????????"},
        {"caf\x82 \xc4\xdb\xff `bright red`@", "caf\x82 \xc4\xdb\xff `bright red`@"},
        {std::string(70, '\x1b'), std::string(70, '?')},
        {"", ""},
    };
    for (const auto &c : cases) {
        booth::ShownText shown = booth::shown_text(c.text.c_str());
        EXPECT_EQ(std::string(shown.data()), c.shown);
    }
    // A field without its NUL is cut at the longest field.
    char unterminated[QUESTION_TEXT_SIZE + 8];
    // The buffer is eight bytes longer than the longest field and has no NUL, so the length of the
    // result can only come from the size limit.
    memset(unterminated, 'x', sizeof unterminated);
    EXPECT_EQ(std::string(booth::shown_text(unterminated).data()), std::string(QUESTION_TEXT_SIZE - 1, 'x'));
}

TEST(BoothPicker, PageStartIsPulledBackWhenTheListShrank) {
    struct Case {
        int location, count, expected;
    };
    // Pages hold 17 entries. A start of 34 with 30 entries falls back to 17, the last page that
    // has any, while 35 entries keep it at 34. A negative start goes to 0.
    const Case cases[] = {{0, 5, 0},    {34, 30, 17}, {34, 35, 34}, {17, 17, 0},
                          {17, 18, 17}, {51, 3, 0},   {-17, 4, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(booth::page_start_for(c.location, c.count), c.expected) << c.location << "/" << c.count;
}

TEST(BoothPicker, LabelsRunOneToNineThenAToH) {
    const std::string labels = "123456789ABCDEFGH";
    for (int p = 0; p < 17; p++) {
        EXPECT_EQ(booth::page_label(p), labels[p]);
        EXPECT_EQ(booth::label_position(labels[p]), p);
    }
    // '0' and 'I' lie just outside the two label ranges, and 0 and 255 are the ends of the byte
    // range.
    for (int key : {int('0'), int('I'), int('Z'), int(' '), 0, 255})
        EXPECT_EQ(booth::label_position(key), -1) << key;
}

// A next page exists when page start + 17 is below the count: 0 + 17 is below 18 but not below 17.
TEST(BoothPicker, NextAndPreviousPagesAreOfferedOnlyWhenThere) {
    EXPECT_FALSE(booth::has_next_page(0, 17));
    EXPECT_TRUE(booth::has_next_page(0, 18));
    EXPECT_FALSE(booth::has_next_page(17, 18));
    EXPECT_FALSE(booth::has_previous_page(0));
    EXPECT_TRUE(booth::has_previous_page(17));
}

TEST(BoothPicker, KeysOnAPage) {
    using booth::PickAction;
    struct Case {
        int key, page_start, count;
        PickAction action;
        int position;
    };
    // A chosen position counts from the start of the whole list: 'B' is label position 10, so on
    // the page starting at 17 it picks 27. A label past the end of the list is ignored, as '2' is
    // with 18 entries. Letters work in either case.
    const Case cases[] = {
        {'q', 0, 5, PickAction::Quit, -1},       {'Q', 17, 30, PickAction::Quit, -1},
        {'5', 0, 5, PickAction::Choose, 4},      {'6', 0, 5, PickAction::Ignore, -1},
        {'9', 0, 5, PickAction::Ignore, -1},     {'A', 0, 5, PickAction::Ignore, -1},
        {'h', 0, 5, PickAction::Ignore, -1},     {'a', 0, 10, PickAction::Choose, 9},
        {'h', 0, 17, PickAction::Choose, 16},    {'B', 17, 30, PickAction::Choose, 27},
        {'1', 17, 18, PickAction::Choose, 17},   {'2', 17, 18, PickAction::Ignore, -1},
        {'n', 0, 18, PickAction::Next, -1},      {'N', 0, 17, PickAction::Ignore, -1},
        {'p', 17, 18, PickAction::Previous, -1}, {'P', 0, 18, PickAction::Ignore, -1},
        {'x', 0, 5, PickAction::Ignore, -1},     {'\r', 0, 5, PickAction::Ignore, -1},
        {0, 0, 5, PickAction::Ignore, -1},
    };
    for (const Case &c : cases) {
        booth::PickResult r = booth::picker_key(c.key, c.page_start, c.count);
        EXPECT_EQ(r.action, c.action) << "key " << c.key << " start " << c.page_start;
        // The position is compared only for a choice; the -1 in the other rows is a filler.
        if (c.action == PickAction::Choose) {
            EXPECT_EQ(r.list_position, c.position) << "key " << c.key;
        }
    }
}

TEST(BoothVoting, AnswerNumbersAreReadLikeAtol) {
    struct Case {
        const char *entry;
        int answers;
        int index;
    };
    // Leading blanks and a sign are accepted and reading stops at the first character that is not
    // a digit, so "3x" is answer 3, index 2. Text without a number reads as 0, which is out of
    // range like anything above the answer count, and gives -1.
    const Case cases[] = {{"1", 3, 0},   {"3", 3, 2},  {"3x", 5, 2},   {" 2", 3, 1},   {"0", 3, -1},
                          {"-1", 3, -1}, {"", 3, -1},  {"16", 15, -1}, {"15", 15, 14}, {"4", 3, -1},
                          {"A", 3, -1},  {"q", 3, -1}, {"+2", 3, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(booth::answer_index(c.entry, c.answers), c.index) << '"' << c.entry << '"';
}

TEST(BoothResults, PercentAndBarLength) {
    struct Case {
        unsigned votes, total, percent, bar;
    };
    // Both steps round down, and the bar is worked out from the whole percent: 2 of 3 is 66, and
    // 66 * 31 / 100 is 20. 655 of 65535 is still 0 percent while 656 reaches 1. Votes above the
    // total stop at 100, and a zero total gives 0 rather than a division by zero.
    const Case cases[] = {{2, 3, 66, 20},   {1, 3, 33, 10},     {700, 1000, 70, 21},
                          {5, 5, 100, 31},  {0, 5, 0, 0},       {65535, 65535, 100, 31},
                          {1, 65535, 0, 0}, {655, 65535, 0, 0}, {656, 65535, 1, 0},
                          {10, 5, 100, 31}, {3, 0, 0, 0}};
    for (const Case &c : cases) {
        unsigned percent = booth::answer_percent(c.votes, c.total);
        EXPECT_EQ(percent, c.percent) << c.votes << "/" << c.total;
        EXPECT_EQ(booth::bar_length(percent), c.bar) << c.votes << "/" << c.total;
    }
}

}  // namespace

namespace {

// Unlike the whole percent, this rounds to the nearest: 2 of 3 is 667, not 666, and 33 of 65535 is
// 0.504 tenths, so 1. Results are capped at 1000.
TEST(BoothResults, ExactShareToATenthRoundsToTheNearest) {
    struct Case {
        unsigned votes, total, tenths;
    } cases[] = {{2, 3, 667}, {1, 3, 333},  {1, 6, 167},          {1, 8, 125},   {0, 5, 0},     {5, 5, 1000},
                 {0, 0, 0},   {7, 5, 1000}, {65535, 65535, 1000}, {1, 65535, 0}, {33, 65535, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(booth::answer_tenths(c.votes, c.total), c.tenths) << c.votes << "/" << c.total;
}

TEST(BoothClosing, EntriesNameTheirQuestionByTextCreatorAndTime) {
    tQuestionRecord q = sample_question();
    tQuestionRecord other = q;
    strcpy(other.szCreatorName, "Ann Autho");
    tQuestionRecord later = q;
    later.lCreationTime += 1;
    EXPECT_NE(booth::question_identity(q), booth::question_identity(other));
    std::vector<uint8_t> bytes(2 * booth::CLOSE_RECORD_SIZE + 5, 0);  // a torn third entry
    uint32_t id = booth::question_identity(q);
    // An entry starts with three 4-byte little-endian numbers: the question's identity, its
    // creation time and its closing time. The second entry stays all zero and still counts as one,
    // while the five odd bytes are dropped.
    for (int i = 0; i < 4; i++) {
        bytes[i] = static_cast<uint8_t>(id >> (8 * i));
        bytes[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(q.lCreationTime) >> (8 * i));
        bytes[8 + i] = static_cast<uint8_t>(1000u >> (8 * i));
    }
    booth::CloseList list;
    booth::decode_close_file(bytes, &list);
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.closes_at(q), 1000);
    // 0 means that no entry matches. The first lookup fails on the creator, the second on the
    // creation time alone, so both parts of the key are needed.
    EXPECT_EQ(list.closes_at(other), 0);
    EXPECT_EQ(list.closes_at(later), 0);
    // The closing time itself already counts as closed; one second earlier does not.
    EXPECT_TRUE(list.closed(q, 1000));
    EXPECT_FALSE(list.closed(q, 999));
}

}  // namespace
