// The journal on real files in a fresh directory: a power cut (the files
// losing what the system had not yet written, then a new boot of the
// machine) after which every change on the disk in the journal is written
// again and a change cut short is ignored; a node holding one file finishing
// a change that needs both; nodes naming the files in any order without
// deadlock; a journal that is a symbolic link refused.
#include "journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "booth.h"
#include "portico.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const char *name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const char *name, const Bytes &bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const uint8_t BOOT_A[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t BOOT_B[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

class Journal : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/journal_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        od_control.od_force_local = 1;
        booth::set_boot_for_testing(BOOT_A);
        write_file(QUESTION_FILE, Bytes(2 * QUESTION_RECORD_SIZE, 0));
        write_file(USER_FILE, Bytes(2 * USER_RECORD_SIZE, 0));
    }
    void TearDown() override {
        booth::set_boot_for_testing(BOOT_A);
        std::string command = "rm -rf '" + dir_ + "'";
        if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
    }

    // One change of both files: `fill` at question record 0 and voter record 1.
    static void change_both(uint8_t fill) {
        booth::Change change;
        ASSERT_TRUE(change.open({{QUESTION_FILE, "r+b"}, {USER_FILE, "r+b"}}));
        change.write(QUESTION_FILE, 0, Bytes(QUESTION_RECORD_SIZE, fill));
        change.write(USER_FILE, USER_RECORD_SIZE, Bytes(USER_RECORD_SIZE, fill));
        ASSERT_TRUE(change.commit());
    }

    // Opens the voter file alone, as a door entering does.
    static void open_voters_alone() {
        booth::Change change;
        ASSERT_TRUE(change.open({{USER_FILE, "a+b"}}));
    }

    std::string dir_;
};

Bytes with_record(Bytes file, size_t at, size_t size, uint8_t fill) {
    std::fill(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + size), fill);
    return file;
}

// Where each change ("NRTX") begins in the journal.
std::vector<size_t> change_offsets(const Bytes &journal) {
    std::vector<size_t> at;
    for (size_t i = 512; i + 4 <= journal.size(); i++)
        if (memcmp(journal.data() + i, "NRTX", 4) == 0) at.push_back(i);
    return at;
}

TEST_F(Journal, APowerCutLosingTheFilesWritesEveryChangeAgainFromTheJournal) {
    Bytes questions = read_file(QUESTION_FILE), voters = read_file(USER_FILE);
    change_both(0x11);
    change_both(0x22);
    Bytes want_q = with_record(questions, 0, QUESTION_RECORD_SIZE, 0x22);
    Bytes want_u = with_record(voters, USER_RECORD_SIZE, USER_RECORD_SIZE, 0x22);
    ASSERT_EQ(read_file(QUESTION_FILE), want_q);
    // The power goes: the files on the disk never got the changes (only the
    // journal did), and the machine starts again.
    write_file(QUESTION_FILE, questions);
    write_file(USER_FILE, voters);
    booth::set_boot_for_testing(BOOT_B);
    // A node that takes only the voter file finishes both files.
    open_voters_alone();
    EXPECT_EQ(read_file(QUESTION_FILE), want_q);
    EXPECT_EQ(read_file(USER_FILE), want_u);
    // Once written again the journal is empty: a file changed since is not
    // overwritten after the next restart.
    Bytes edited = with_record(want_q, QUESTION_RECORD_SIZE, QUESTION_RECORD_SIZE, 0x33);
    write_file(QUESTION_FILE, edited);
    booth::set_boot_for_testing(BOOT_A);
    open_voters_alone();
    EXPECT_EQ(read_file(QUESTION_FILE), edited);
}

TEST_F(Journal, AChangeCutShortByThePowerIsIgnoredAndTheOnesBeforeItKept) {
    Bytes questions = read_file(QUESTION_FILE), voters = read_file(USER_FILE);
    change_both(0x11);
    change_both(0x22);
    Bytes journal = read_file(booth::JOURNAL_FILE);
    std::vector<size_t> at = change_offsets(journal);
    ASSERT_EQ(at.size(), 2u);
    // The second change reached the disk only in part (its end is missing),
    // so it never reached the files either.
    for (size_t i = at[1] + 600; i < at[1] + 700; i++) journal[i] = 0;
    write_file(booth::JOURNAL_FILE, journal);
    write_file(QUESTION_FILE, questions);
    write_file(USER_FILE, voters);
    booth::set_boot_for_testing(BOOT_B);
    {
        booth::Change reader;
        ASSERT_TRUE(reader.open({{QUESTION_FILE, "rb"}}));
    }
    EXPECT_EQ(read_file(QUESTION_FILE), with_record(questions, 0, QUESTION_RECORD_SIZE, 0x11));
    EXPECT_EQ(read_file(USER_FILE), with_record(voters, USER_RECORD_SIZE, USER_RECORD_SIZE, 0x11));
}

TEST_F(Journal, EveryPrefixOfTheJournalAPowerCutLeavesGivesTheChangesWholeInIt) {
    Bytes questions = read_file(QUESTION_FILE), voters = read_file(USER_FILE);
    std::vector<Bytes> q_after{questions}, u_after{voters};
    for (uint8_t fill : {0x11, 0x22, 0x33}) {
        change_both(fill);
        q_after.push_back(read_file(QUESTION_FILE));
        u_after.push_back(read_file(USER_FILE));
    }
    Bytes journal = read_file(booth::JOURNAL_FILE);
    std::vector<size_t> at = change_offsets(journal);
    ASSERT_EQ(at.size(), 3u);
    std::vector<size_t> ends;
    for (size_t start : at)
        ends.push_back(start + (journal[start + 4] | journal[start + 5] << 8 | journal[start + 6] << 16));
    // The disk got the journal up to `cut` (the rest is the zeros it was
    // made with) and, of the files, none of the changes, or (odd cuts) the
    // question file's writes of the changes whole in the journal only.
    for (size_t cut = 512; cut <= ends.back(); cut++) {
        size_t whole =
            static_cast<size_t>(std::count_if(ends.begin(), ends.end(), [&](size_t e) { return e <= cut; }));
        Bytes torn = journal;
        std::fill(torn.begin() + static_cast<long>(cut), torn.begin() + static_cast<long>(ends.back()), 0);
        write_file(booth::JOURNAL_FILE, torn);
        write_file(QUESTION_FILE, cut % 2 ? q_after[whole] : questions);
        write_file(USER_FILE, voters);
        booth::set_boot_for_testing(BOOT_B);
        open_voters_alone();
        ASSERT_EQ(read_file(QUESTION_FILE), q_after[whole]) << "cut at " << cut;
        ASSERT_EQ(read_file(USER_FILE), u_after[whole]) << "cut at " << cut;
    }
}

TEST_F(Journal, AChangeKilledBeforeTheFilesIsFinishedByTheNextNodeWithOneFile) {
    Bytes questions = read_file(QUESTION_FILE), voters = read_file(USER_FILE);
    change_both(0x11);
    Bytes journal = read_file(booth::JOURNAL_FILE);
    change_both(0x22);
    // The second change is in the journal, but its node died before it
    // wrote the files: the files and the journal's header as before it.
    Bytes after = read_file(booth::JOURNAL_FILE);
    std::copy(journal.begin(), journal.begin() + 64, after.begin());
    write_file(booth::JOURNAL_FILE, after);
    write_file(QUESTION_FILE, with_record(questions, 0, QUESTION_RECORD_SIZE, 0x11));
    write_file(USER_FILE, with_record(voters, USER_RECORD_SIZE, USER_RECORD_SIZE, 0x11));
    open_voters_alone();
    EXPECT_EQ(read_file(QUESTION_FILE), with_record(questions, 0, QUESTION_RECORD_SIZE, 0x22));
    EXPECT_EQ(read_file(USER_FILE), with_record(voters, USER_RECORD_SIZE, USER_RECORD_SIZE, 0x22));
}

TEST_F(Journal, ThousandsOfChangesFromNodesNamingTheFilesInEitherOrder) {
    // Past the journal's room several times over, so that checkpoints come
    // while other nodes wait.
    constexpr int NODES = 4, CHANGES = 300;
    std::vector<pid_t> nodes;
    for (int n = 0; n < NODES; n++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(60);
            for (int i = 0; i < CHANGES; i++) {
                booth::Change change;
                bool ok = n % 2 ? change.open({{USER_FILE, "r+b"}, {QUESTION_FILE, "r+b"}})
                                : change.open({{QUESTION_FILE, "r+b"}, {USER_FILE, "r+b"}});
                uint8_t count[2];
                if (!ok || !change.read(QUESTION_FILE, 0, count, 2)) _exit(1);
                unsigned total = count[0] | count[1] << 8;
                total++;
                uint8_t next[2] = {static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8)};
                change.write(QUESTION_FILE, 0, next);
                change.write(USER_FILE, 0, next);
                if (!change.commit()) _exit(2);
            }
            _exit(0);
        }
        nodes.push_back(child);
    }
    for (pid_t node : nodes) {
        int status = 0;
        waitpid(node, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a node failed or hung";
    }
    Bytes q = read_file(QUESTION_FILE), u = read_file(USER_FILE);
    EXPECT_EQ(q[0] | q[1] << 8, NODES * CHANGES);
    EXPECT_EQ(u[0] | u[1] << 8, NODES * CHANGES);
}

TEST_F(Journal, AHeaderPastReadingNeverBringsBackChangesFromBeforeACheckpoint) {
    change_both(0x11);
    {
        booth::Change change;
        ASSERT_TRUE(change.open({{QUESTION_FILE, "r+b"}}));
        ASSERT_TRUE(change.checkpoint());
    }
    // The files replaced whole since, as reclaim replaces them (with the
    // journal empty); then the journal's header is damaged (a sector the
    // power cut short, a bad block).
    Bytes renumbered(QUESTION_RECORD_SIZE, 0x44), voters(USER_RECORD_SIZE, 0x44);
    write_file(QUESTION_FILE, renumbered);
    write_file(USER_FILE, voters);
    Bytes journal = read_file(booth::JOURNAL_FILE);
    journal[20] ^= 0xFF;
    write_file(booth::JOURNAL_FILE, journal);
    booth::set_boot_for_testing(BOOT_B);
    open_voters_alone();
    EXPECT_EQ(read_file(QUESTION_FILE), renumbered);
    EXPECT_EQ(read_file(USER_FILE), voters);
}

TEST_F(Journal, AJournalThatIsASymbolicLinkIsRefused) {
    write_file("elsewhere", Bytes(10, 'x'));
    ASSERT_EQ(symlink("elsewhere", booth::JOURNAL_FILE), 0);
    booth::Change change;
    EXPECT_FALSE(change.open({{QUESTION_FILE, "r+b"}}));
    EXPECT_STREQ(booth::last_open_failure.file, booth::JOURNAL_FILE);
    EXPECT_EQ(read_file("elsewhere"), Bytes(10, 'x'));
}

}  // namespace
