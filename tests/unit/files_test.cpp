// File helpers: the exclusive open against a second process, the case-blind
// lookup and DOS paths, each test in a fresh temporary directory.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/files.h"

using namespace portico::platform;

namespace {

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/urna_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    static void touch(const char *name, const char *text = "x") {
        FILE *f = fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    }
    static void set_mtime(const char *name, time_t seconds) {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, name, times, 0), 0);
    }
    std::string dir_;
};

// A child process that holds the lock until told to let go.
struct Holder {
    pid_t pid = -1;
    int to_child = -1, from_child = -1;

    bool start(const char *name, const char *mode) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(down[1]);
            close(up[0]);
            FILE *f = open_locked(name, mode);
            char status = f ? 'L' : 'F';
            if (write(up[1], &status, 1) != 1) _exit(2);
            char c;
            if (read(down[0], &c, 1) != 1) _exit(3);
            if (f) fclose(f);
            status = 'R';
            if (write(up[1], &status, 1) != 1) _exit(4);
            _exit(0);
        }
        close(down[0]);
        close(up[1]);
        to_child = down[1];
        from_child = up[0];
        char status = 0;
        return read(from_child, &status, 1) == 1 && status == 'L';
    }
    bool release() {
        char c = 'x', status = 0;
        bool ok = write(to_child, &c, 1) == 1 && read(from_child, &status, 1) == 1 && status == 'R';
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        close(to_child);
        close(from_child);
        return ok && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
    }
};

TEST_F(FilesTest, LockHeldByAnotherProcessIsAccessDeniedUntilReleased) {
    touch("URNA!.QST");
    for (const char *mode : {"r+b", "a+b"}) {
        SCOPED_TRACE(mode);
        Holder holder;
        ASSERT_TRUE(holder.start("URNA!.QST", mode));
        for (const char *mine : {"r+b", "a+b", "rb"}) {
            errno = 0;
            EXPECT_EQ(open_locked("URNA!.QST", mine), nullptr) << mine;
            EXPECT_EQ(errno, EACCES) << mine;
        }
        ASSERT_TRUE(holder.release());
        FILE *f = open_locked("URNA!.QST", "r+b");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
}

TEST_F(FilesTest, SecondOpenInTheSameProcessIsRefusedAndCloseReleases) {
    touch("URNA!.USR");
    FILE *first = open_locked("URNA!.USR", "a+b");
    ASSERT_NE(first, nullptr);
    errno = 0;
    EXPECT_EQ(open_locked("URNA!.USR", "r+b"), nullptr);
    EXPECT_EQ(errno, EACCES);
    // Another descriptor of the same file closing must not drop the lock.
    FILE *plain = fopen("URNA!.USR", "rb");
    ASSERT_NE(plain, nullptr);
    fclose(plain);
    EXPECT_EQ(open_locked("URNA!.USR", "r+b"), nullptr);
    fclose(first);
    FILE *again = open_locked("URNA!.USR", "r+b");
    ASSERT_NE(again, nullptr);
    fclose(again);
}

TEST_F(FilesTest, MissingFileWithUpdateModeIsNotFoundAndAppendCreates) {
    errno = 0;
    EXPECT_EQ(open_locked("URNA!.QST", "r+b"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    FILE *f = open_locked("URNA!.QST", "a+b");
    ASSERT_NE(f, nullptr);
    fclose(f);
    struct stat st;
    EXPECT_EQ(stat("URNA!.QST", &st), 0);
}

TEST_F(FilesTest, ReadersDoNotKeepEachOtherOutButKeepWritersOut) {
    touch("DATA");
    FILE *reader = open_locked("DATA", "rb");
    ASSERT_NE(reader, nullptr);
    FILE *second = open_locked("DATA", "rb");
    EXPECT_NE(second, nullptr);
    if (second) fclose(second);
    errno = 0;
    EXPECT_EQ(open_locked("DATA", "r+b"), nullptr);
    EXPECT_EQ(errno, EACCES);
    fclose(reader);
}

TEST_F(FilesTest, FindFileIgnoresCaseAndSkipsDirectories) {
    touch("door.sys", "lower");
    ASSERT_EQ(mkdir("DOOR32.SYS", 0755), 0);
    ASSERT_EQ(mkdir("sub", 0755), 0);
    touch("sub/DORINFO1.DEF");
    touch("sub/dorinfo1.def");
    // Two spellings written at the same moment; and a stale DOOR.SYS beside
    // a door.sys written today, in another directory.
    set_mtime("sub/DORINFO1.DEF", 1700000000);
    set_mtime("sub/dorinfo1.def", 1700000000);
    ASSERT_EQ(mkdir("node", 0755), 0);
    touch("node/DOOR.SYS", "stale");
    touch("node/door.sys", "fresh");
    set_mtime("node/DOOR.SYS", 1700000000 - 30 * 86400);
    set_mtime("node/door.sys", 1700000000);
    struct Case {
        std::string directory, name;
        bool found;
        std::string path;
    } cases[] = {
        {"", "DOOR.SYS", true, "door.sys"},
        {"", "Door.Sys", true, "door.sys"},
        {"", "door32.sys", false, ""},        // a directory, not a file
        {"sub", "DORINFO1.DEF", true, "sub/DORINFO1.DEF"},  // a tie: exact case wins
        {"sub/", "dorinfo1.def", true, "sub/dorinfo1.def"},
        {"sub", "DorInfo1.Def", true, "sub/DORINFO1.DEF"},  // a tie: first in name order
        {"node", "DOOR.SYS", true, "node/door.sys"},        // the newest spelling wins
        {"node", "door.sys", true, "node/door.sys"},
        {"sub", "CHAIN.TXT", false, ""},
        {"missing", "DOOR.SYS", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.directory + " " + c.name);
        std::string path = "unchanged";
        int64_t mtime = -1;
        EXPECT_EQ(find_file_nocase(c.directory, c.name, &path, &mtime), c.found);
        if (c.found) {
            EXPECT_EQ(path, c.path);
            struct stat st;
            ASSERT_EQ(stat(c.path.c_str(), &st), 0);
            EXPECT_EQ(mtime, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
        } else {
            EXPECT_EQ(path, "unchanged");
        }
    }
}

TEST(DosPath, DriveLetterDroppedAndBackslashesTurned) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"C:\\BBS\\X\\", "/BBS/X/"}, {"c:\\bbs", "/bbs"},   {"\\BBS\\NODE1\\", "/BBS/NODE1/"},
        {"D:DOORS", "DOORS"},        {"/home/bbs/", "/home/bbs/"}, {"NODE1\\WORK", "NODE1/WORK"},
        {"", ""},                    {"C:", ""},            {"1:\\X", "1:/X"},
    };
    for (const auto &c : cases) EXPECT_EQ(dos_to_native_path(c.in), c.out) << c.in;
}

}  // namespace
