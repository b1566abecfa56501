// The booth's shared files on real files in a fresh directory: the exclusive
// open against a second process holding the lock, the voter file, the
// question list, and the vote, append and delete transactions with their
// edge cases (damaged records, torn tails, the 200 and 30000 limits, counts
// at 65535).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "booth.h"
#include "journal.h"
#include "other_account.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "portico.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test works in its own fresh directory.
class BoothFiles : public ::testing::Test {
  protected:
    // The booth opens its files by bare name, so changing into a fresh directory is what separates
    // the tests. mkdtemp writes the final name over the X's, hence an array and not a pointer to a
    // literal.
    void SetUp() override {
        char pattern[] = "/tmp/booth_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        od_control.od_force_local = 1;
        // The voter record is a global, and its flags are merged into the file on writing, so
        // flags left by another test would turn up in this one. nCurrentUserNumber is not reset
        // here; a test that relies on it enters the caller or sets it first.
        memset(&CurrentUserRecord, 0, sizeof CurrentUserRecord);
        set_name("Tess Tester");
    }
    // A lock holder may still be asleep for many seconds, so it is killed and then reaped before
    // the directory goes. The directory is still the current one while it is removed; the next
    // SetUp changes to its own.
    void TearDown() override {
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            waitpid(holder_, nullptr, 0);
        }
        std::string command = "rm -rf '" + dir_ + "'";
        if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
    }

    // Clearing the whole field and copying at most size - 1 characters leaves a NUL at the end,
    // also for a name that is too long. No part of a longer earlier name stays behind.
    static void set_name(const char *name) {
        memset(od_control.user_name, 0, sizeof od_control.user_name);
        strncpy(od_control.user_name, name, sizeof od_control.user_name - 1);
    }

    // Starts a process that holds `name` locked for `seconds`; returns once the
    // lock is taken.
    void hold_lock(const char *name, int seconds) {
        // The pipe is the signal that the lock is in place. Without it the parent could open the
        // file before the child had locked it, and the waiting tests would measure nothing.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        holder_ = fork();
        ASSERT_GE(holder_, 0);
        if (holder_ == 0) {
            // Another node, written without the door's code: an OFD write lock.
            int fd = open(name, O_RDWR | O_CREAT, 0644);
            // The braces zero the other fields. A length of 0 locks from the start to the end of
            // the file however far it grows, and F_OFD_SETLK requires l_pid to be 0.
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            char ok = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(2);
            // The lock belongs to the open file description, so it lasts as long as the child
            // keeps fd open. Exit of the child, or its kill in TearDown, releases it.
            sleep(seconds);
            _exit(0);
        }
        // The parent closes its write end so that a child that dies early gives end of file. With
        // that end open, the read below would wait for ever.
        close(ready[1]);
        char ok = 0;
        ASSERT_EQ(read(ready[0], &ok, 1), 1);
        close(ready[0]);
        ASSERT_EQ(ok, 'y') << "the holder could not lock " << name;
    }

    // The caller enters: the voter file gets (or has) the caller's record.
    static void enter_caller() { ASSERT_EQ(ReadOrAddCurrentUser(), 1); }

    std::string dir_;
    // -1 means that no holder was started. One process is remembered, so a test can call hold_lock
    // just once and still have it cleaned up.
    pid_t holder_ = -1;
};

// A file that cannot be opened reads as empty, so checks for an unchanged file also compare with
// contents known to be there.
Bytes read_file(const char *name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const char *name, const Bytes &bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads the system clock directly, so it measures real time even while the door's test clock runs.
// The nanosecond part may be negative: from 5.9 to 7.1 seconds it is 2 - 0.8 = 1.2.
double seconds_since(const timespec &start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

timespec now_monotonic() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// Clearing the record first leaves unused answers empty, all counts 0 and the question not
// deleted. The fixed creation time makes equal arguments give equal bytes. At most 15 answers fit
// a question.
tQuestionRecord make_question(const char *text, int answers) {
    tQuestionRecord q;
    memset(&q, 0, sizeof q);
    snprintf(q.szQuestion, sizeof q.szQuestion, "%s", text);
    for (int i = 0; i < answers; i++) snprintf(q.aszAnswer[i], sizeof q.aszAnswer[i], "Answer %d", i + 1);
    q.nTotalAnswers = static_cast<int16_t>(answers);
    q.bCanAddAnswers = 1;
    snprintf(q.szCreatorName, sizeof q.szCreatorName, "Maker");
    q.lCreationTime = 1700000000;
    return q;
}

Bytes question_bytes(const tQuestionRecord &q) {
    Bytes b(QUESTION_RECORD_SIZE);
    encode_question(q, std::span<uint8_t, QUESTION_RECORD_SIZE>(b.data(), QUESTION_RECORD_SIZE));
    return b;
}

// A question file of the given records.
void write_questions(const std::vector<tQuestionRecord> &questions, size_t extra_tail = 0) {
    Bytes all;
    for (const tQuestionRecord &q : questions) {
        Bytes b = question_bytes(q);
        all.insert(all.end(), b.begin(), b.end());
    }
    // The extra bytes imitate an append that was cut off. They must be fewer than
    // QUESTION_RECORD_SIZE, or they would count as a whole record.
    all.insert(all.end(), extra_tail, 0x41);
    write_file(QUESTION_FILE, all);
}

// Reads the file again on each call, so the checks see what is stored and not a copy in memory.
// The size check is an EXPECT because ASSERT needs a function that returns void.
tQuestionRecord question_at(int index) {
    Bytes all = read_file(QUESTION_FILE);
    EXPECT_GE(all.size(), static_cast<size_t>(index + 1) * QUESTION_RECORD_SIZE);
    tQuestionRecord q;
    decode_question(std::span<const uint8_t, QUESTION_RECORD_SIZE>(all.data() + index * QUESTION_RECORD_SIZE,
                                                                   QUESTION_RECORD_SIZE),
                    &q);
    return q;
}

// A voter who has not voted on anything: the name at byte 0, and the flag for question n at byte
// 36 + n.
Bytes user_bytes(const char *name) {
    tUserRecord u;
    memset(&u, 0, sizeof u);
    snprintf(u.szUserName, sizeof u.szUserName, "%s", name);
    Bytes b(USER_RECORD_SIZE);
    encode_user(u, std::span<uint8_t, USER_RECORD_SIZE>(b.data(), USER_RECORD_SIZE));
    return b;
}

// A voter file of `count` callers named "Caller <i>".
void write_voters(int count, size_t extra_tail = 0) {
    Bytes all;
    all.reserve(static_cast<size_t>(count) * USER_RECORD_SIZE + extra_tail);
    for (int i = 0; i < count; i++) {
        Bytes b = user_bytes(("Caller " + std::to_string(i)).c_str());
        all.insert(all.end(), b.begin(), b.end());
    }
    all.insert(all.end(), extra_tail, 0x42);
    write_file(USER_FILE, all);
}

// --- The exclusive open -------------------------------------------------

TEST_F(BoothFiles, MissingFileFailsAtOnceNotAfterTheRetry) {
    timespec start = now_monotonic();
    EXPECT_EQ(ExculsiveFileOpen(QUESTION_FILE, "r+b"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // One second is far below the twenty for which a held file is retried, so passing means that a
    // missing file was not treated as a busy one.
    EXPECT_LT(seconds_since(start), 1.0);
}

// "a+b" may create the file where "r+b" may not. This is how the first caller and the first
// question get their files.
TEST_F(BoothFiles, AppendModeCreatesTheFile) {
    FILE *file = ExculsiveFileOpen(QUESTION_FILE, "a+b");
    ASSERT_NE(file, nullptr);
    fclose(file);
    struct stat info;
    EXPECT_EQ(stat(QUESTION_FILE, &info), 0);
}

TEST_F(BoothFiles, WaitsForAnotherProcessThenSucceeds) {
    write_file(QUESTION_FILE, Bytes(QUESTION_RECORD_SIZE, 0));
    hold_lock(QUESTION_FILE, 2);
    timespec start = now_monotonic();
    FILE *file = ExculsiveFileOpen(QUESTION_FILE, "r+b");
    double waited = seconds_since(start);
    ASSERT_NE(file, nullptr);
    fclose(file);
    // The holder sleeps 2 seconds, but its sleep starts a little before this measurement, so the
    // lower bound is 1. The upper bound of 10 stays clear of the twenty-second limit.
    EXPECT_GT(waited, 1.0);
    EXPECT_LT(waited, 10.0);
}

TEST_F(BoothFiles, GivesUpAfterTwentySecondsWhileHeld) {
    write_file(QUESTION_FILE, Bytes(QUESTION_RECORD_SIZE, 0));
    // Held for 40 real seconds, longer than the whole wait, so the open cannot succeed because the
    // holder left.
    hold_lock(QUESTION_FILE, 40);
    // The twenty seconds pass on the door's test clock, slice by slice.
    portico::platform::use_test_clock(1700000000);
    timespec start = now_monotonic();
    FILE *file = ExculsiveFileOpen(QUESTION_FILE, "r+b");
    double real = seconds_since(start);
    // No start value is subtracted, so this relies on the test clock's monotonic time beginning at
    // 0. The result must be 20 seconds with less than 0.1 of overshoot, while real time stays
    // under 5.
    double waited = portico::platform::monotonic_ms() / 1000.0;
    // Stopped before the checks, so the tests that follow run on real time whatever the result is.
    portico::platform::stop_test_clock();
    EXPECT_EQ(file, nullptr);
    if (file != nullptr) fclose(file);
    EXPECT_GE(waited, 20.0);
    EXPECT_LT(waited, 20.1);
    EXPECT_LT(real, 5.0);
}

TEST_F(BoothFiles, TheLockKeepsOutAnotherOpenWhileHeld) {
    FILE *first = ExculsiveFileOpen(USER_FILE, "a+b");
    ASSERT_NE(first, nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // open_locked makes one attempt and reports LOCKED, where ExculsiveFileOpen would go on
        // waiting. The child answers through its exit status because a failed expectation in a
        // forked process would not reach the parent.
        portico::platform::OpenAttempt second = portico::platform::open_locked(USER_FILE, "a+b");
        _exit(second.outcome == portico::platform::OpenOutcome::LOCKED ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    fclose(first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second process opened a held file";
}

// --- Records at their place ----------------------------------------------

TEST_F(BoothFiles, ReadingARecordNeedsAWholeRecord) {
    // One whole record and 100 bytes of a second. Record 1 therefore exists in part and record 5
    // not at all, and both must read as false.
    write_questions({make_question("Only", 2)}, 100);
    FILE *file = fopen(QUESTION_FILE, "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> bytes(QUESTION_RECORD_SIZE);
    EXPECT_TRUE(booth::read_record_at(file, 0, QUESTION_RECORD_SIZE, bytes.data()));
    EXPECT_FALSE(booth::read_record_at(file, 1, QUESTION_RECORD_SIZE, bytes.data()));
    EXPECT_FALSE(booth::read_record_at(file, 5, QUESTION_RECORD_SIZE, bytes.data()));
    fclose(file);
}

// --- The voter file ------------------------------------------------------

TEST_F(BoothFiles, FirstCallerEverCreatesTheFileWithRecordZero) {
    ASSERT_EQ(ReadOrAddCurrentUser(), 1);
    EXPECT_EQ(nCurrentUserNumber, 0);
    Bytes file = read_file(USER_FILE);
    ASSERT_EQ(file.size(), static_cast<size_t>(USER_RECORD_SIZE));
    // The whole file is compared, which also proves that a new voter starts with all flags clear.
    EXPECT_EQ(file, user_bytes("Tess Tester"));
}

TEST_F(BoothFiles, NamesDifferingInCaseGetTwoRecords) {
    set_name("ann smith");
    ASSERT_EQ(ReadOrAddCurrentUser(), 1);
    set_name("Ann Smith");
    ASSERT_EQ(ReadOrAddCurrentUser(), 1);
    EXPECT_EQ(nCurrentUserNumber, 1);
    EXPECT_EQ(read_file(USER_FILE).size(), 2u * USER_RECORD_SIZE);
}

TEST_F(BoothFiles, ReturningCallerGetsTheFirstMatchAndTheFileIsUnchanged) {
    write_voters(5);
    Bytes all = read_file(USER_FILE);
    Bytes twin = user_bytes("Caller 2");
    // The twin is record 5 and differs from record 2 in the flag for question 9, at byte 36 + 9 =
    // 45. Finding that flag clear after entering shows that the first match was loaded and the two
    // were not merged.
    twin[36 + 9] = 1;
    all.insert(all.end(), twin.begin(), twin.end());
    write_file(USER_FILE, all);
    set_name("Caller 2");
    ASSERT_EQ(ReadOrAddCurrentUser(), 1);
    EXPECT_EQ(nCurrentUserNumber, 2);
    EXPECT_EQ(CurrentUserRecord.bVotedOnQuestion[9], 0);
    EXPECT_EQ(read_file(USER_FILE), all);
}

TEST_F(BoothFiles, NamesMatchWholeAndExactly) {
    Bytes all = user_bytes("Bob");
    Bytes full(USER_RECORD_SIZE, 0);
    // The field is filled to its last byte, and reading it must still end within the field, which
    // gives 35 N's. That name therefore finds record 1 and is not added as a new voter.
    memset(full.data(), 'N', NAME_TEXT_SIZE);  // a name field without its NUL
    all.insert(all.end(), full.begin(), full.end());
    Bytes spaced = user_bytes("Bob ");
    all.insert(all.end(), spaced.begin(), spaced.end());
    struct Case {
        std::string name;
        int number;
    };
    // The file holds records 0 to 2, so number 3 means that no name matched and a record was
    // appended. "Bo", "Bobby" and "bob" show that a prefix, a longer name and another case do not
    // match "Bob".
    const Case cases[] = {{"Bob", 0}, {std::string(35, 'N'), 1}, {"Bob ", 2}, {"Bo", 3}, {"Bobby", 3},
                          {"bob", 3}};
    for (const Case &c : cases) {
        // Written anew on each pass, since a name without a match adds a record and would shift
        // the numbers of later cases.
        write_file(USER_FILE, all);
        set_name(c.name.c_str());
        ASSERT_EQ(ReadOrAddCurrentUser(), 1) << c.name;
        EXPECT_EQ(nCurrentUserNumber, c.number) << '"' << c.name << '"';
        EXPECT_EQ(std::string(CurrentUserRecord.szUserName), c.name);
    }
}

// Appending behind the 100 stray bytes would put the new record, and all after it, off the record
// grid. The tail is cut first, so the newcomer begins at exactly two records.
TEST_F(BoothFiles, TornVoterTailIsCutBeforeTheAppend) {
    write_voters(2, 100);
    set_name("Newcomer");
    ASSERT_EQ(ReadOrAddCurrentUser(), 1);
    EXPECT_EQ(nCurrentUserNumber, 2);
    Bytes file = read_file(USER_FILE);
    ASSERT_EQ(file.size(), 3u * USER_RECORD_SIZE);
    EXPECT_EQ(Bytes(file.begin() + 2 * USER_RECORD_SIZE, file.end()), user_bytes("Newcomer"));
}

TEST_F(BoothFiles, TheThirtyThousandthCallerIsTheLast) {
    // Writes records 0 to 29998. The next caller takes 29999, the last number, and the one after
    // is refused with 0 and leaves the size as it is.
    write_voters(MAX_USERS - 1);
    set_name("Number 30000");
    ASSERT_EQ(ReadOrAddCurrentUser(), 1);
    EXPECT_EQ(nCurrentUserNumber, MAX_USERS - 1);
    set_name("One Too Many");
    EXPECT_EQ(ReadOrAddCurrentUser(), 0);
    EXPECT_EQ(read_file(USER_FILE).size(), static_cast<size_t>(MAX_USERS) * USER_RECORD_SIZE);
    // A full file turns away new names only; a caller who already has a record can still enter.
    set_name("Caller 29998");
    ASSERT_EQ(ReadOrAddCurrentUser(), 1);
    EXPECT_EQ(nCurrentUserNumber, 29998);
}

TEST_F(BoothFiles, VoterRecordIsWrittenAtItsPlace) {
    write_voters(301);
    set_name("Caller 300");
    ASSERT_EQ(ReadOrAddCurrentUser(), 1);
    ASSERT_EQ(nCurrentUserNumber, 300);
    CurrentUserRecord.bVotedOnQuestion[7] = 1;
    ASSERT_EQ(WriteCurrentUser(), 1);
    Bytes file = read_file(USER_FILE);
    ASSERT_EQ(file.size(), 301u * USER_RECORD_SIZE);
    // A voter record is 36 + 200 = 236 bytes, so record 300 starts at 300 * 236 = 70800 and its
    // flag for question 7 is byte 70843.
    EXPECT_EQ(file[70800 + 36 + 7], 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&file[70800])), "Caller 300");
    // Compares each byte before record 300 with what write_voters put there, so a write at a wrong
    // offset is caught wherever it landed.
    for (size_t i = 0; i < 70800; i++)
        if (file[i] !=
            user_bytes(("Caller " + std::to_string(i / USER_RECORD_SIZE)).c_str())[i % USER_RECORD_SIZE])
            FAIL() << "byte " << i << " of another record changed";
}

// The file gets flag 3 while memory does not know of it. Writing back must merge the two sets:
// byte 39 stays set, byte 41 is added, and memory learns flag 3. Storing the memory copy alone
// would erase the other node's vote.
TEST_F(BoothFiles, WritingBackKeepsFlagsSetElsewhereInTheSameRecord) {
    ASSERT_EQ(ReadOrAddCurrentUser(), 1);
    Bytes file = read_file(USER_FILE);
    file[36 + 3] = 1;  // another node with a caller of the same name voted on 3
    write_file(USER_FILE, file);
    CurrentUserRecord.bVotedOnQuestion[5] = 1;
    ASSERT_EQ(WriteCurrentUser(), 1);
    file = read_file(USER_FILE);
    EXPECT_EQ(file[36 + 3], 1);
    EXPECT_EQ(file[36 + 5], 1);
    EXPECT_EQ(CurrentUserRecord.bVotedOnQuestion[3], 1);
}

// All eight start with no voter file. The search for the name and the append must happen under one
// lock; otherwise two processes could both find the name missing and both add it.
TEST_F(BoothFiles, ManyProcessesEnteringWithOneNameMakeOneRecord) {
    std::vector<pid_t> children;
    for (int i = 0; i < 8; i++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // _exit keeps the child from running the test program's exit handlers and from flushing
        // output buffers inherited from the parent a second time.
        if (child == 0) _exit(ReadOrAddCurrentUser() == 1 && nCurrentUserNumber == 0 ? 0 : 1);
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(read_file(USER_FILE).size(), static_cast<size_t>(USER_RECORD_SIZE));
}

// --- The question list ---------------------------------------------------

TEST_F(BoothFiles, ListKeepsQuestionsByFilterAndHidesDeletedAndDamagedOnes) {
    std::vector<tQuestionRecord> qs;
    for (int i = 0; i < 6; i++) qs.push_back(make_question(("Q" + std::to_string(i)).c_str(), 2));
    qs[2].bDeleted = 1;
    Bytes all;
    for (auto &q : qs) {
        Bytes b = question_bytes(q);
        all.insert(all.end(), b.begin(), b.end());
    }
    // The answer count of a record lies at byte 536. A count of 0 makes the record damaged, so it
    // is skipped, yet it keeps its place and the next question is still number 5.
    all[4 * QUESTION_RECORD_SIZE + 536] = 0;  // record 4: no answers at all
    all.insert(all.end(), 300, 0x41);         // a torn tail
    tUserRecord voter{};
    voter.bVotedOnQuestion[1] = 1;
    voter.bVotedOnQuestion[2] = 1;
    voter.bVotedOnQuestion[5] = 1;
    struct Case {
        int filter;
        std::vector<int> numbers;
    };
    // Filter 1 lists questions voted on, 2 those not yet voted on and 3 both. Flags 1, 2 and 5 are
    // set, but 2 is deleted, which leaves {1, 5}; of the others 4 is damaged, which leaves {0, 3}.
    const Case cases[] = {{1, {1, 5}}, {2, {0, 3}}, {3, {0, 1, 3, 5}}};
    for (const Case &c : cases) {
        booth::QuestionList list;
        booth::build_question_list(all, c.filter, voter, &list);
        ASSERT_EQ(list.count, static_cast<int>(c.numbers.size())) << "filter " << c.filter;
        for (int i = 0; i < list.count; i++) {
            EXPECT_EQ(list.nQuestionNumber[i], c.numbers[i]);
            EXPECT_EQ(std::string(list.szQuestionName[i]), "Q" + std::to_string(c.numbers[i]));
        }
    }
}

// A file may be longer than the limit, here 205 records, while the voter flags and the list have
// 200 places. Reading stops at number 199, so neither is overrun.
TEST_F(BoothFiles, RecordsFromTwoHundredOnAreNeverListed) {
    std::vector<tQuestionRecord> qs(205, make_question("Q", 1));
    write_questions(qs);
    booth::QuestionList list;
    tUserRecord voter{};
    ASSERT_TRUE(booth::load_question_list(3, voter, &list));
    EXPECT_EQ(list.count, MAX_QUESTIONS);
    EXPECT_EQ(list.nQuestionNumber[MAX_QUESTIONS - 1], MAX_QUESTIONS - 1);
}

TEST_F(BoothFiles, NoQuestionFileMeansNoList) {
    booth::QuestionList list;
    tUserRecord voter{};
    // A missing file is a failure, not an empty list, so callers can tell "cannot read" from
    // "nothing to vote on".
    EXPECT_FALSE(booth::load_question_list(3, voter, &list));
}

// --- Voting ----------------------------------------------------------------

TEST_F(BoothFiles, VoteIsCountedInTheRecordOnFile) {
    enter_caller();
    write_questions({make_question("First", 3), make_question("Second", 3)});
    int answer = 1;
    tQuestionRecord q;
    ASSERT_EQ(booth::record_vote(1, &answer, "", &q), booth::VoteResult::Ok);
    // The same voter record again (the caller on another node) counts once.
    CurrentUserRecord.bVotedOnQuestion[1] = 0;
    // The flag in memory was cleared, so the refusal has to come from the voter record on file.
    // Both counts must stay at 1.
    ASSERT_EQ(booth::record_vote(1, &answer, "", &q), booth::VoteResult::AlreadyVoted);
    tQuestionRecord stored = question_at(1);
    EXPECT_EQ(stored.auVotesForAnswer[1], 1);
    EXPECT_EQ(stored.uTotalVotes, 1);
    EXPECT_EQ(q.uTotalVotes, 1);
    EXPECT_EQ(question_at(0).uTotalVotes, 0);
    // The flag went to the voter file in the same step, and into memory.
    Bytes voters = read_file(USER_FILE);
    ASSERT_EQ(voters.size(), static_cast<size_t>(USER_RECORD_SIZE));
    // Byte 36 + 1 = 37 is the flag for question 1. Its neighbour for question 0 must stay clear.
    EXPECT_EQ(voters[36 + 1], 1);
    EXPECT_EQ(voters[36 + 0], 0);
    EXPECT_EQ(CurrentUserRecord.bVotedOnQuestion[1], 1);
}

TEST_F(BoothFiles, OwnAnswerTakesTheNextSlotWithOneVote) {
    enter_caller();
    write_questions({make_question("Colour?", 2)});
    // -1 asks for the text to be added as a new answer, and record_vote writes the index it got
    // back into the variable. With answers 0 and 1 present, that is 2.
    int answer = -1;
    tQuestionRecord q;
    ASSERT_EQ(booth::record_vote(0, &answer, "Mauve", &q), booth::VoteResult::Ok);
    EXPECT_EQ(answer, 2);
    tQuestionRecord stored = question_at(0);
    EXPECT_EQ(stored.nTotalAnswers, 3);
    EXPECT_STREQ(stored.aszAnswer[2], "Mauve");
    EXPECT_EQ(stored.auVotesForAnswer[2], 1);
    EXPECT_EQ(stored.uTotalVotes, 1);
}

// Fifteen answers are the limit. It is checked against the record on file at the time of the vote,
// because another node may have filled the last slot since the caller saw the question.
TEST_F(BoothFiles, OwnAnswerIsRefusedWhenTheFreshCopyIsFull) {
    enter_caller();
    write_questions({make_question("Full", 15)});
    Bytes before = read_file(QUESTION_FILE);
    int answer = -1;
    tQuestionRecord q;
    EXPECT_EQ(booth::record_vote(0, &answer, "Sixteenth", &q), booth::VoteResult::AnswersFull);
    EXPECT_EQ(read_file(QUESTION_FILE), before);
}

TEST_F(BoothFiles, CountsAtTheirLimitStayThere) {
    enter_caller();
    tQuestionRecord full = make_question("Popular", 2);
    // MAX_COUNT is 65535, the top of a 16-bit count. One more vote has to leave it there, as
    // wrapping round would show the most popular answer with none.
    full.auVotesForAnswer[0] = MAX_COUNT;
    full.auVotesForAnswer[1] = 0;
    full.uTotalVotes = MAX_COUNT;
    write_questions({full});
    int answer = 0;
    tQuestionRecord q;
    ASSERT_EQ(booth::record_vote(0, &answer, "", &q), booth::VoteResult::Ok);
    EXPECT_EQ(question_at(0).auVotesForAnswer[0], MAX_COUNT);
    EXPECT_EQ(question_at(0).uTotalVotes, MAX_COUNT);
    // A second caller is needed because the first has already voted on question 0. The total is
    // capped by itself: answer 1 still rises from 0 to 1 while the total stays at 65535.
    snprintf(od_control.user_name, sizeof od_control.user_name, "%s", "Second Caller");
    enter_caller();
    answer = 1;
    ASSERT_EQ(booth::record_vote(0, &answer, "", &q), booth::VoteResult::Ok);
    EXPECT_EQ(question_at(0).auVotesForAnswer[1], 1);
    EXPECT_EQ(question_at(0).uTotalVotes, MAX_COUNT);
}

TEST_F(BoothFiles, VoteFailuresLeaveTheFileAlone) {
    enter_caller();
    int answer = 0;
    tQuestionRecord q;
    // The voter is entered but there is no question file yet, so this is a failed open. The cases
    // below have a file and must fail on the read.
    EXPECT_EQ(booth::record_vote(0, &answer, "", &q), booth::VoteResult::OpenFailed);
    write_questions({make_question("Short", 2)}, 200);
    Bytes all = read_file(QUESTION_FILE);
    Bytes damaged = all;
    damaged[536] = 40;  // answer count out of range
    write_file(QUESTION_FILE, damaged);
    struct Case {
        int question;
        int answer;
    };
    // Question 0 has an answer count of 40, above the limit of 15; 1 is only the 200-byte tail; 7
    // lies past the end; -1 and MAX_QUESTIONS are out of range and must not reach the flag array.
    const Case cases[] = {{0, 0}, {1, 0}, {7, 0}, {-1, 0}, {MAX_QUESTIONS, 0}};
    for (const Case &c : cases) {
        answer = c.answer;
        EXPECT_EQ(booth::record_vote(c.question, &answer, "", &q), booth::VoteResult::ReadFailed)
            << c.question;
        EXPECT_EQ(read_file(QUESTION_FILE), damaged) << c.question;
    }
}

// A vote cast in a child process under a file-size limit, so that a write
// that would make a file longer fails; returns the vote's result.
int vote_under_size_limit(int nQuestion, rlim_t limit) {
    // The vote runs in a child because the lowered limit and the changed voter record would
    // otherwise stay with the test process. The limit holds for each file the child writes, the
    // journal included.
    pid_t child = fork();
    if (child == 0) {
        // By default SIGXFSZ kills a process that writes past its limit. When it is ignored, the
        // write fails with an error, which is the case to be tested.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit size_limit = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) _exit(99);
        int answer = 0;
        tQuestionRecord q;
        booth::VoteResult result = booth::record_vote(nQuestion, &answer, "", &q);
        bool flag = CurrentUserRecord.bVotedOnQuestion[nQuestion] != 0;
        // Packs two answers into one exit status: the result doubled, plus 1 if the flag is set in
        // memory. A failed vote must come back even. 99 means that the limit could not be set.
        _exit(static_cast<int>(result) * 2 + (flag ? 1 : 0));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(BoothFiles, TheCountAndTheFlagAreWrittenTogetherOrNotAtAll) {
    write_questions({make_question("Pair", 3)});
    Bytes questions = read_file(QUESTION_FILE);
    int answer = 0;
    tQuestionRecord q;
    // No voter file: nothing is counted, and the flag stays clear.
    EXPECT_EQ(booth::record_vote(0, &answer, "", &q), booth::VoteResult::UserOpenFailed);
    EXPECT_EQ(read_file(QUESTION_FILE), questions);
    EXPECT_EQ(CurrentUserRecord.bVotedOnQuestion[0], 0);
    EXPECT_STREQ(booth::last_open_failure.file, USER_FILE);
    EXPECT_EQ(booth::last_open_failure.result, OD_OPEN_MISSING);

    // A voter file that is not a file: refused at once, nothing counted.
    ASSERT_EQ(mkfifo(USER_FILE, 0666), 0);
    // Opening a FIFO can block for ever when nobody is at the other end. The alarm would then kill
    // the test program instead of letting it hang.
    alarm(20);
    EXPECT_EQ(booth::record_vote(0, &answer, "", &q), booth::VoteResult::UserOpenFailed);
    alarm(0);
    EXPECT_EQ(booth::last_open_failure.result, OD_OPEN_NOT_FILE);
    EXPECT_EQ(read_file(QUESTION_FILE), questions);
    ASSERT_EQ(unlink(USER_FILE), 0);

    // The voter record cannot be written (it lies past the end of the file,
    // or would grow the file beyond the size limit): nothing is counted.
    write_voters(3);
    nCurrentUserNumber = 0;
    // The journal must exist at its full size before the limited votes. The child then has no need
    // to grow it under a limit equal to that size.
    ASSERT_EQ(WriteCurrentUser(), 1);  // the journal, made by a first change
    struct stat journal;
    ASSERT_EQ(stat(booth::JOURNAL_FILE, &journal), 0);
    Bytes voters = read_file(USER_FILE);
    // The file holds voters 0 to 2, so number 5 would leave a gap and has to be refused.
    nCurrentUserNumber = 5;
    EXPECT_EQ(vote_under_size_limit(0, journal.st_size),
              static_cast<int>(booth::VoteResult::UserWriteFailed) * 2);
    // Voter 3 would start at 3 * 236 = 708, exactly the end of the file, and the limit is that
    // same size, so there is no room for the record.
    nCurrentUserNumber = 3;
    EXPECT_EQ(vote_under_size_limit(0, voters.size()),
              static_cast<int>(booth::VoteResult::UserWriteFailed) * 2);
    EXPECT_EQ(read_file(QUESTION_FILE), questions);
    EXPECT_EQ(read_file(USER_FILE), voters);
    // With room for the record, both are written.
    nCurrentUserNumber = 1;
    // The same limit as in the first failing case, but voter 1 lies inside the file. The odd
    // status shows the flag set in memory, and a total of 1 below shows that the failed votes left
    // no count.
    EXPECT_EQ(vote_under_size_limit(0, journal.st_size), static_cast<int>(booth::VoteResult::Ok) * 2 + 1);
    EXPECT_EQ(question_at(0).uTotalVotes, 1);
    EXPECT_EQ(read_file(USER_FILE)[USER_RECORD_SIZE + 36], 1);
}

TEST_F(BoothFiles, AVoteWaitsForTheVoterFileWithTheQuestionFileHeld) {
    write_questions({make_question("Busy", 2)});
    // Entering needs the voter file, so it has to come before the holder locks it.
    enter_caller();
    hold_lock(USER_FILE, 1);
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // Another node, meanwhile, cannot take the question file.
        usleep(300'000);
        _exit(portico::platform::open_locked(QUESTION_FILE, "r+b").outcome ==
                      portico::platform::OpenOutcome::LOCKED
                  ? 0
                  : 1);
    }
    int answer = 1;
    tQuestionRecord q;
    // The question file is taken first and the voter file second. Code that needs both must keep
    // this order, or two nodes could each hold one file and wait for the other.
    EXPECT_EQ(booth::record_vote(0, &answer, "", &q), booth::VoteResult::Ok);
    int status = 0;
    waitpid(other, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the question file was let go while waiting";
    EXPECT_EQ(question_at(0).auVotesForAnswer[1], 1);
    EXPECT_EQ(read_file(USER_FILE)[36], 1);
}

TEST_F(BoothFiles, OnlyALockHeldElsewhereIsWaitedFor) {
    write_questions({make_question("Locked out", 2)});
    // The file is read-only and the directory takes no new entries. Such modes do not stop root,
    // so the checks go through as_other_account.
    ASSERT_EQ(chmod(QUESTION_FILE, 0444), 0);
    ASSERT_EQ(chmod(".", 0555), 0);
    EXPECT_TRUE(as_other_account([] {
        struct Case {
            const char *file, *mode;
            int result;
            const char *text;
        } cases[] = {
            {QUESTION_FILE, "r+b", OD_OPEN_DENIED, "URNA!.QST: permission denied"},
            {USER_FILE, "a+b", OD_OPEN_DENIED, "URNA!.USR: cannot be created here: permission denied"},
            {USER_FILE, "r+b", OD_OPEN_MISSING, "URNA!.USR: no such file"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.file) + " " + c.mode);
            timespec start = now_monotonic();
            EXPECT_EQ(ExculsiveFileOpen(c.file, c.mode), nullptr);
            // Waiting makes sense only for a lock that will be released. Five seconds lies well
            // below the twenty of a full wait, so a retry on these errors would show.
            EXPECT_LT(seconds_since(start), 5.0) << "retried as if another node held it";
            EXPECT_STREQ(booth::last_open_failure.file, c.file);
            EXPECT_EQ(booth::last_open_failure.result, c.result);
            char text[160];
            booth::describe_open_failure(booth::last_open_failure, text, sizeof text);
            EXPECT_STREQ(text, c.text);
        }
    }));
    // The directory must be writable again, or TearDown could not remove the files in it.
    ASSERT_EQ(chmod(".", 0755), 0);
}

TEST_F(BoothFiles, FailureTextsNameTheFileAndTheReason) {
    struct Case {
        booth::OpenFailure failure;
        const char *text;
    } cases[] = {
        {{QUESTION_FILE, OD_OPEN_BUSY, EWOULDBLOCK}, "URNA!.QST: in use by another node"},
        {{QUESTION_FILE, OD_OPEN_NOT_FILE, EINVAL}, "URNA!.QST: not a regular file"},
        {{USER_FILE, OD_OPEN_DENIED, EROFS}, "URNA!.USR: read-only file system"},
        {{USER_FILE, OD_OPEN_FAILED, EIO}, "URNA!.USR: input/output error"},
        {{USER_FILE, OD_OPEN_FAILED, 12345}, "URNA!.USR: system error 12345"},
        {{USER_FILE, OD_OPEN_FAILED, ENOENT}, "URNA!.USR: cannot be created: no such directory"},
    };
    for (const Case &c : cases) {
        char text[160];
        booth::describe_open_failure(c.failure, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    // A successful open leaves nothing to report.
    FILE *file = ExculsiveFileOpen(QUESTION_FILE, "a+b");
    ASSERT_NE(file, nullptr);
    fclose(file);
    // A null file name is the mark for "no failure", so the record must be cleared by a success
    // and not keep an old reason.
    EXPECT_EQ(booth::last_open_failure.file, nullptr);
}

TEST_F(BoothFiles, DataFilesThatAreNotFilesAreRefusedAtOnce) {
    ASSERT_EQ(mkfifo(QUESTION_FILE, 0666), 0);
    // The link is followed, so it is the device behind it that must be refused. /dev/zero has no
    // end, and reading it as a voter file would never finish; the alarm below guards against that.
    ASSERT_EQ(symlink("/dev/zero", USER_FILE), 0);
    alarm(20);
    booth::QuestionList list;
    tUserRecord voter{};
    EXPECT_FALSE(booth::load_question_list(3, voter, &list));
    EXPECT_EQ(booth::last_open_failure.result, OD_OPEN_NOT_FILE);
    EXPECT_EQ(ReadOrAddCurrentUser(), 0);
    EXPECT_EQ(booth::last_open_failure.result, OD_OPEN_NOT_FILE);
    EXPECT_STREQ(booth::last_open_failure.file, USER_FILE);
    alarm(0);
}

// --- Adding and deleting ---------------------------------------------------

TEST_F(BoothFiles, AppendCreatesTheFileAndNumbersTheRecords) {
    int number = -1;
    ASSERT_EQ(booth::append_question(make_question("One", 2), &number), booth::AppendResult::Ok);
    EXPECT_EQ(number, 0);
    ASSERT_EQ(booth::append_question(make_question("Two", 3), &number), booth::AppendResult::Ok);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(read_file(QUESTION_FILE).size(), 2u * QUESTION_RECORD_SIZE);
    EXPECT_STREQ(question_at(1).szQuestion, "Two");
    EXPECT_EQ(question_at(1).nTotalAnswers, 3);
}

TEST_F(BoothFiles, AppendStopsAtTwoHundredRecordsDeletedOnesIncluded) {
    // 199 records, of which 50 are deleted. A deleted question keeps its number and its place, so
    // there is room for one more, number 199, and then the file is full. Reusing a place would
    // give the new question the old one's voter flags.
    std::vector<tQuestionRecord> qs(MAX_QUESTIONS - 1, make_question("Old", 1));
    for (int i = 0; i < 50; i++) qs[i].bDeleted = 1;
    write_questions(qs);
    int number = -1;
    ASSERT_EQ(booth::append_question(make_question("Last", 1), &number), booth::AppendResult::Ok);
    EXPECT_EQ(number, MAX_QUESTIONS - 1);
    Bytes before = read_file(QUESTION_FILE);
    EXPECT_EQ(booth::append_question(make_question("Too many", 1), &number), booth::AppendResult::Full);
    EXPECT_EQ(read_file(QUESTION_FILE), before);
}

// Cutting must remove just the 50 stray bytes: D becomes number 3, the size is four whole records,
// and C before it is still intact.
TEST_F(BoothFiles, AppendAfterATornTailStartsOnARecordBoundary) {
    write_questions({make_question("A", 1), make_question("B", 1), make_question("C", 1)}, 50);
    int number = -1;
    ASSERT_EQ(booth::append_question(make_question("D", 2), &number), booth::AppendResult::Ok);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(read_file(QUESTION_FILE).size(), 4u * QUESTION_RECORD_SIZE);
    EXPECT_STREQ(question_at(3).szQuestion, "D");
    EXPECT_STREQ(question_at(2).szQuestion, "C");
}

TEST_F(BoothFiles, DeletingKeepsVotesCountedSinceTheCopyWasRead) {
    enter_caller();
    write_questions({make_question("Keep", 2), make_question("Drop", 2)});
    // Read before the vote, so this copy still has a total of 0. It stands for what a caller has
    // on screen while others vote.
    tQuestionRecord copy = question_at(1);
    int answer = 0;
    tQuestionRecord q;
    ASSERT_EQ(booth::record_vote(1, &answer, "", &q), booth::VoteResult::Ok);
    // Only the deleted flag may change, and in the record as it is on file now. Writing the old
    // copy back would turn the total of 1 into 0 again.
    ASSERT_EQ(booth::mark_question_deleted(1, copy), booth::DeleteResult::Ok);
    tQuestionRecord stored = question_at(1);
    EXPECT_EQ(stored.bDeleted, 1);
    EXPECT_EQ(stored.uTotalVotes, 1);
    EXPECT_EQ(stored.auVotesForAnswer[0], 1);
    EXPECT_EQ(question_at(0).bDeleted, 0);
    booth::QuestionList list;
    tUserRecord voter{};
    // Filter 3 takes questions whether voted on or not, so the one that is absent is absent
    // because it was deleted.
    ASSERT_TRUE(booth::load_question_list(3, voter, &list));
    ASSERT_EQ(list.count, 1);
    EXPECT_EQ(list.nQuestionNumber[0], 0);
}

}  // namespace
