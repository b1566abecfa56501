// File helpers: the exclusive open against a second process, whole reads
// and writes through signals and short counts, the case-blind lookup and
// DOS paths, each test in a fresh temporary directory.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "other_account.h"
#include "portico.h"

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

// Locks as another node takes them, written without the door's code.
int raw_lock(const char *name, short type) {
    int fd = open(name, type == F_RDLCK ? O_RDONLY : O_RDWR);
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lock) != 0) return -1;
    return fd;
}

// A child process that holds the lock until told to let go.
struct Holder {
    pid_t pid = -1;
    int to_child = -1, from_child = -1;

    bool start(const char *name, short type = F_WRLCK) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(down[1]);
            close(up[0]);
            int fd = raw_lock(name, type);
            char status = fd >= 0 ? 'L' : 'F';
            if (write(up[1], &status, 1) != 1) _exit(2);
            char c;
            if (read(down[0], &c, 1) != 1) _exit(3);
            if (fd >= 0) close(fd);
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

// The outcome of one attempt; the stream, if any, is closed.
OpenOutcome attempt(const char *name, const char *mode, int *error = nullptr) {
    OpenAttempt a = open_locked(name, mode);
    if (a.file) fclose(a.file);
    if (error) *error = a.error;
    return a.outcome;
}

double seconds_since(const timespec &start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

TEST_F(FilesTest, LockHeldByAnotherProcessIsRefusedUntilReleased) {
    touch("URNA!.QST");
    for (short type : {F_WRLCK, F_RDLCK}) {
        SCOPED_TRACE(type == F_WRLCK ? "writer holds" : "reader holds");
        Holder holder;
        ASSERT_TRUE(holder.start("URNA!.QST", type));
        for (const char *mine : {"r+b", "a+b", "w+b"}) {
            OpenAttempt a = open_locked("URNA!.QST", mine);
            EXPECT_EQ(a.outcome, OpenOutcome::LOCKED) << mine;
            // The stream stays open, unlocked, so that the lock can be waited on.
            ASSERT_NE(a.file, nullptr) << mine;
            fclose(a.file);
        }
        EXPECT_EQ(attempt("URNA!.QST", "rb"), type == F_WRLCK ? OpenOutcome::LOCKED : OpenOutcome::OK);
        ASSERT_TRUE(holder.release());
        EXPECT_EQ(attempt("URNA!.QST", "r+b"), OpenOutcome::OK);
    }
    // A "w" mode that found the file held did not empty it.
    struct stat st;
    ASSERT_EQ(stat("URNA!.QST", &st), 0);
    EXPECT_EQ(st.st_size, 1);
}

TEST_F(FilesTest, SecondOpenInTheSameProcessIsRefusedAndCloseReleases) {
    touch("URNA!.USR");
    OpenAttempt first = open_locked("URNA!.USR", "a+b");
    ASSERT_EQ(first.outcome, OpenOutcome::OK);
    EXPECT_EQ(attempt("URNA!.USR", "r+b"), OpenOutcome::LOCKED);
    // Another descriptor of the same file closing must not drop the lock.
    FILE *plain = fopen("URNA!.USR", "rb");
    ASSERT_NE(plain, nullptr);
    fclose(plain);
    EXPECT_EQ(attempt("URNA!.USR", "r+b"), OpenOutcome::LOCKED);
    fclose(first.file);
    EXPECT_EQ(attempt("URNA!.USR", "r+b"), OpenOutcome::OK);
}

TEST_F(FilesTest, MissingFileWithUpdateModeIsNotFoundAndAppendCreates) {
    int error = 0;
    EXPECT_EQ(attempt("URNA!.QST", "r+b", &error), OpenOutcome::MISSING);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(attempt("URNA!.QST", "a+b"), OpenOutcome::OK);
    struct stat st;
    EXPECT_EQ(stat("URNA!.QST", &st), 0);
}

// A mode that creates the file cannot find it missing: ENOENT then means a
// directory on the way is not there (a link into a share not mounted), which
// the sysop must mend, and is not the "no file yet" an update mode sees.
TEST_F(FilesTest, ACreatingModeThatCannotReachItsDirectoryIsAFailure) {
    ASSERT_EQ(symlink("unmounted/urna.usr", "URNA!.USR"), 0);
    for (const char *name : {"URNA!.USR", "nowhere/URNA!.USR"}) {
        for (const char *mode : {"a+b", "ab", "w+b"}) {
            SCOPED_TRACE(std::string(name) + " " + mode);
            int error = 0;
            EXPECT_EQ(attempt(name, mode, &error), OpenOutcome::FAILED);
            EXPECT_EQ(error, ENOENT);
        }
        int error = 0;
        EXPECT_EQ(attempt(name, "r+b", &error), OpenOutcome::MISSING) << name;
        EXPECT_EQ(error, ENOENT);
    }
}

TEST_F(FilesTest, StreamsAreCloseOnExec) {
    touch("URNA!.QST");
    OpenAttempt a = open_locked("URNA!.QST", "r+b");
    ASSERT_EQ(a.outcome, OpenOutcome::OK);
    EXPECT_TRUE(fcntl(fileno(a.file), F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fcntl(fileno(a.file), F_GETFL) & O_NONBLOCK);
    fclose(a.file);
}

TEST_F(FilesTest, WhatIsNotARegularFileIsRefusedAtOnceInEveryMode) {
    ASSERT_EQ(mkfifo("fifo", 0666), 0);
    ASSERT_EQ(mkfifo("fifo_read", 0666), 0);
    ASSERT_EQ(symlink("/dev/zero", "zero"), 0);
    ASSERT_EQ(symlink("fifo", "to_fifo"), 0);
    ASSERT_EQ(mkdir("dir", 0755), 0);
    // A FIFO that a reader holds open: a write-only open would succeed.
    int reader = open("fifo_read", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Were anything opened so that it blocks, the alarm ends the test.
    alarm(20);
    for (const char *name : {"fifo", "fifo_read", "zero", "to_fifo", "dir"}) {
        for (const char *mode : {"r+b", "a+b", "rb", "ab", "w+b"}) {
            SCOPED_TRACE(std::string(name) + " " + mode);
            EXPECT_EQ(attempt(name, mode), OpenOutcome::NOT_REGULAR);
        }
        int fd = -1;
        OpenOutcome outcome;
        int error = 0;
        fd = open_regular(name, O_WRONLY | O_APPEND | O_CREAT, 0666, &outcome, &error);
        EXPECT_EQ(fd, -1) << name;
        EXPECT_EQ(outcome, OpenOutcome::NOT_REGULAR) << name;
    }
    alarm(0);
    close(reader);
}

TEST_F(FilesTest, PermissionErrorsAreDeniedNotLocked) {
    ASSERT_EQ(chmod(".", 0755), 0);
    touch("URNA!.QST");
    ASSERT_EQ(chmod("URNA!.QST", 0444), 0);
    ASSERT_EQ(mkdir("readonly", 0555), 0);
    EXPECT_TRUE(as_other_account([] {
        int error = 0;
        EXPECT_EQ(attempt("URNA!.QST", "r+b", &error), OpenOutcome::DENIED);
        EXPECT_EQ(error, EACCES);
        EXPECT_EQ(attempt("URNA!.QST", "a+b"), OpenOutcome::DENIED);
        // Reading a read-only file is allowed and takes a read lock.
        EXPECT_EQ(attempt("URNA!.QST", "rb"), OpenOutcome::OK);
        EXPECT_EQ(attempt("readonly/URNA!.USR", "a+b", &error), OpenOutcome::DENIED);
        EXPECT_EQ(error, EACCES);
    }));
}

TEST_F(FilesTest, WaitingOnALockBlocksUntilReleasedOrTheTimeout) {
    touch("URNA!.QST");
    Holder holder;
    ASSERT_TRUE(holder.start("URNA!.QST"));
    OpenAttempt a = open_locked("URNA!.QST", "r+b");
    ASSERT_EQ(a.outcome, OpenOutcome::LOCKED);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    clock_t cpu = clock();
    for (int i = 0; i < 5; i++) EXPECT_EQ(wait_for_lock(a.file, "r+b", 40), 0);
    EXPECT_GE(seconds_since(start), 0.19) << "a wait ended before its time";
    // Waiting blocks in the system: no spinning.
    EXPECT_LT(static_cast<double>(clock() - cpu) / CLOCKS_PER_SEC, 0.1);
    // The timer's signal is not left with a handler of the lock's.
    struct sigaction now;
    ASSERT_EQ(sigaction(SIGRTMIN + 4, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);

    pid_t releaser = fork();
    if (releaser == 0) {
        usleep(100'000);
        _exit(holder.release() ? 0 : 1);
    }
    EXPECT_EQ(wait_for_lock(a.file, "r+b", 10'000), 1);
    int status = 0;
    waitpid(releaser, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Taken: another node is now kept out.
    pid_t other = fork();
    if (other == 0) _exit(raw_lock("URNA!.QST", F_WRLCK) < 0 ? 0 : 1);
    waitpid(other, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was not held";
    fclose(a.file);
    waitpid(holder.pid, nullptr, 0);
}

TEST_F(FilesTest, StillNamesTellsAReplacedOrRemovedFile) {
    touch("URNA!.QST");
    FILE *f = fopen("URNA!.QST", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(still_names(f, "URNA!.QST"));
    touch("NEW");
    ASSERT_EQ(rename("NEW", "URNA!.QST"), 0);
    EXPECT_FALSE(still_names(f, "URNA!.QST"));
    fclose(f);
    f = fopen("URNA!.QST", "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(unlink("URNA!.QST"), 0);
    EXPECT_FALSE(still_names(f, "URNA!.QST"));
    fclose(f);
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
        {"", "door32.sys", false, ""},                      // a directory, not a file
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

// A signal every few milliseconds whose handler does nothing and which
// does not restart what it interrupts, while one of these exists: reads and
// writes on a pipe then end early, with EINTR or a short count.
class Interruptions {
  public:
    Interruptions() {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &old_);
        struct itimerval every {
            {0, 3000}, { 0, 3000 }
        };
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~Interruptions() {
        struct itimerval off {};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }

  private:
    struct sigaction old_ {};
};

// Bytes that differ from one position to the next.
std::vector<uint8_t> pattern_bytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Moves `bytes` through a pipe to or from a child that writes or reads them
// in small pieces with pauses (with plain system calls), while the helper
// under test, interrupted every millisecond, waits on the other end.
// Whether every byte came through in order.
bool through_a_slow_pipe(const std::vector<uint8_t> &bytes, bool helper_writes) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        signal(SIGALRM, SIG_IGN);
        close(helper_writes ? fds[1] : fds[0]);
        std::vector<uint8_t> got;
        uint8_t piece[4096];
        for (size_t at = 0; at < bytes.size(); at += sizeof piece) {
            usleep(at == 0 ? 20000 : 2000);  // long enough at first for the pipe to fill
            size_t size = std::min(sizeof piece, bytes.size() - at);
            if (helper_writes) {
                ssize_t n = read(fds[0], piece, sizeof piece);
                if (n <= 0) _exit(2);
                got.insert(got.end(), piece, piece + n);
                at -= sizeof piece - static_cast<size_t>(n);
            } else if (write(fds[1], bytes.data() + at, size) != static_cast<ssize_t>(size)) {
                _exit(2);
            }
        }
        _exit(!helper_writes || got == bytes ? 0 : 1);
    }
    bool ok;
    {
        Interruptions interruptions;
        if (helper_writes) {
            close(fds[0]);
            size_t written = 0;
            ok = write_all(fds[1], bytes.data(), bytes.size(), -1, &written) && written == bytes.size();
            close(fds[1]);
        } else {
            close(fds[1]);
            std::vector<uint8_t> got(bytes.size() + 1);
            // Asked for one byte more than comes: the read stops at the end.
            ok = read_fully(fds[0], got.data(), got.size(), -1) == static_cast<long>(bytes.size());
            got.pop_back();
            ok = ok && got == bytes;
            close(fds[0]);
        }
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
}

TEST_F(FilesTest, WholeReadsAndWritesGoOnThroughSignalsAndShortCounts) {
    const std::vector<uint8_t> bytes = pattern_bytes(1 << 18);
    EXPECT_TRUE(through_a_slow_pipe(bytes, true)) << "write_all";
    EXPECT_TRUE(through_a_slow_pipe(bytes, false)) << "read_fully";
}

TEST_F(FilesTest, AWholeFileIsReadFromItsStartInBlocksUpToTheLimit) {
    const std::vector<uint8_t> bytes = pattern_bytes(20000);
    int fd = open("whole", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Written at the file's position, then at an offset that leaves the
    // position where it was.
    ASSERT_TRUE(write_all(fd, bytes.data(), 15000));
    ASSERT_TRUE(write_all(fd, bytes.data() + 15000, 5000, 15000));
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 15000);
    std::vector<uint8_t> got{1, 2, 3};
    ASSERT_TRUE(read_whole(fd, &got));
    EXPECT_EQ(got, bytes);
    ASSERT_TRUE(read_whole(fd, &got, 9000));
    EXPECT_EQ(got, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9000));
    uint8_t middle[10];
    EXPECT_EQ(read_fully(fd, middle, sizeof middle, 19995), 5);
    EXPECT_EQ(memcmp(middle, bytes.data() + 19995, 5), 0);
    close(fd);
    fd = open("whole", O_WRONLY);
    EXPECT_FALSE(read_whole(fd, &got));
    EXPECT_EQ(errno, EBADF);
    close(fd);
}

TEST_F(FilesTest, AWriteTheSystemCutsShortFailsSayingHowMuchWentOut) {
    // The file-size limit stands in for a full disk: the first write stops
    // at it, the next is refused.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<uint8_t> bytes = pattern_bytes(300);
        int fd = open("limited", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        size_t written = 0;
        bool ok = write_all(fd, bytes.data(), bytes.size(), 0, &written);
        _exit(!ok && errno == EFBIG && written == 100 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat info;
    ASSERT_EQ(stat("limited", &info), 0);
    EXPECT_EQ(info.st_size, 100);
}

TEST_F(FilesTest, AWriteAndSyncIsTrueOnlyOnceTheDataIsOnTheDisk) {
    int fd = open("synced", O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(write_and_sync(fd, "one\r\n", 5));
    EXPECT_TRUE(write_and_sync(fd, "two\r\n", 5));
    close(fd);
    std::vector<uint8_t> got;
    fd = open("synced", O_RDONLY);
    ASSERT_TRUE(read_whole(fd, &got));
    close(fd);
    EXPECT_EQ(std::string(got.begin(), got.end()), "one\r\ntwo\r\n");
    // A pipe takes the bytes but cannot be synced: not on any disk.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_FALSE(write_and_sync(pipe_fds[1], "x", 1));
    EXPECT_EQ(errno, EINVAL);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST_F(FilesTest, ADoorHasTheSameWholeReadsAndWritesInThePublicHeader) {
    int fd = open("door.dat", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(od_write_all(fd, "0123456789", 10, -1), TRUE);
    EXPECT_EQ(od_write_synced(fd, "AB", 2, 4), TRUE);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 10);
    char got[16] = {};
    EXPECT_EQ(od_read_all(fd, got, sizeof got, 0), 10);
    EXPECT_STREQ(got, "0123AB6789");
    EXPECT_EQ(od_read_all(fd, got, sizeof got, -1), 0);  // from where the file stands: its end
    close(fd);
    EXPECT_EQ(od_read_all(fd, got, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_EQ(od_write_synced(pipe_fds[1], "x", 1, -1), FALSE);
    EXPECT_EQ(errno, EINVAL);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// A door author's mistakes and the system's refusals: each call fails as
// the toolkit's other calls do, with od_error set (3 for a bad argument, 4
// for a file the system would not read or write) and errno saying why, and
// nothing is read or written at some other place than the one asked for.
TEST_F(FilesTest, TheWholeReadsAndWritesSetOdErrorWhenTheyFail) {
    int fd = open("door.dat", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "0123456789", 10), 10);
    ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);
    int read_only = open("door.dat", O_RDONLY);
    int directory = open(".", O_RDONLY | O_DIRECTORY);
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(read_only, 0);
    ASSERT_GE(directory, 0);
    ASSERT_GE(full, 0);
    char buffer[16];
    const struct {
        const char *what;
        int (*call)(int, char *);
        int fd, od_error, error;
    } cases[] = {
        {"read into no buffer", [](int f, char *) { return static_cast<int>(od_read_all(f, nullptr, 4, 0)); },
         fd, ERR_PARAMETER, EINVAL},
        {"write of no data", [](int f, char *) { return od_write_all(f, nullptr, 4, 0) ? 0 : -1; }, fd,
         ERR_PARAMETER, EINVAL},
        {"synced write of no data", [](int f, char *) { return od_write_synced(f, nullptr, 4, 0) ? 0 : -1; },
         fd, ERR_PARAMETER, EINVAL},
        {"read at offset -2", [](int f, char *b) { return static_cast<int>(od_read_all(f, b, 4, -2)); }, fd,
         ERR_PARAMETER, EINVAL},
        {"write at offset -2", [](int f, char *) { return od_write_all(f, "xy", 2, -2) ? 0 : -1; }, fd,
         ERR_PARAMETER, EINVAL},
        {"read of a directory", [](int f, char *b) { return static_cast<int>(od_read_all(f, b, 4, 0)); },
         directory, ERR_FILEOPEN, EISDIR},
        {"write to a read-only descriptor", [](int f, char *) { return od_write_all(f, "x", 1, 0) ? 0 : -1; },
         read_only, ERR_FILEOPEN, EBADF},
        {"write to a full disk", [](int f, char *) { return od_write_all(f, "x", 1, -1) ? 0 : -1; }, full,
         ERR_FILEOPEN, ENOSPC},
        {"synced write to a full disk", [](int f, char *) { return od_write_synced(f, "x", 1, -1) ? 0 : -1; },
         full, ERR_FILEOPEN, ENOSPC},
        {"read of a closed descriptor",
         [](int, char *b) { return static_cast<int>(od_read_all(-1, b, 4, 0)); }, -1, ERR_FILEOPEN, EBADF},
    };
    for (const auto &c : cases) {
        od_control.od_error = ERR_NONE;
        errno = 0;
        EXPECT_EQ(c.call(c.fd, buffer), -1) << c.what;
        EXPECT_EQ(od_control.od_error, c.od_error) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
    }
    // The refused calls neither wrote nor moved the file's place.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 2);
    char got[16] = {};
    EXPECT_EQ(pread(fd, got, sizeof got, 0), 10);
    EXPECT_STREQ(got, "0123456789");
    // A call that does what it is asked leaves od_error as it stood, as
    // every toolkit call does; nothing at all to read or write is no fault.
    od_control.od_error = ERR_LIMIT;
    EXPECT_EQ(od_read_all(fd, nullptr, 0, 0), 0);
    EXPECT_EQ(od_write_all(fd, nullptr, 0, -1), TRUE);
    EXPECT_EQ(od_read_all(fd, got, 4, -1), 4);
    EXPECT_EQ(od_control.od_error, ERR_LIMIT);
    for (int f : {fd, read_only, directory, full}) close(f);
}

TEST(DosPath, DriveLetterDroppedAndBackslashesTurned) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"C:\\BBS\\X\\", "/BBS/X/"},
        {"c:\\bbs", "/bbs"},
        {"\\BBS\\NODE1\\", "/BBS/NODE1/"},
        {"D:DOORS", "DOORS"},
        {"/home/bbs/", "/home/bbs/"},
        {"NODE1\\WORK", "NODE1/WORK"},
        {"", ""},
        {"C:", ""},
        {"1:\\X", "1:/X"},
    };
    for (const auto &c : cases) EXPECT_EQ(dos_to_native_path(c.in), c.out) << c.in;
}

}  // namespace
