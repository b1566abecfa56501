// od_open_locked with the door running: the kernel is served while another
// process holds the file (passes made, a sysop key acted on), the wait ends
// when the lock is let go or the time is up, and a file replaced while this
// node waited is opened again under its name.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "kernel_test_support.h"
#include "platform/wait.h"

using namespace kt;

namespace {

int kernel_passes = 0;
void count_pass() { ++kernel_passes; }

class LockedOpenTest : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        kernel_passes = 0;
        od_control.od_ker_exec = count_pass;
        FILE *f = fopen("SHARED.DAT", "wb");
        ASSERT_NE(f, nullptr);
        fputs("old", f);
        fclose(f);
    }
    void TearDown() override {
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            waitpid(holder_, nullptr, 0);
        }
        DoorTest::TearDown();
    }
    // Another node holding SHARED.DAT for `ms`, then (when `replace`)
    // renaming a new file over it before it lets go.
    void hold(int ms, bool replace = false) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        holder_ = fork();
        if (holder_ == 0) {
            int fd = open("SHARED.DAT", O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            char ok = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(2);
            usleep(static_cast<useconds_t>(ms) * 1000);
            if (replace) {
                FILE *f = fopen("NEW.DAT", "wb");
                fputs("new", f);
                fclose(f);
                rename("NEW.DAT", "SHARED.DAT");
            }
            _exit(0);
        }
        close(ready[1]);
        char ok = 0;
        ASSERT_EQ(read(ready[0], &ok, 1), 1);
        close(ready[0]);
        ASSERT_EQ(ok, 'y');
    }
    pid_t holder_ = -1;
};

TEST_F(LockedOpenTest, TheKernelIsServedWhileAnotherNodeHoldsTheFile) {
    hold(700);
    portico::platform::push_local_key(0x2300);  // Alt+H, pressed while waiting
    int result = -1;
    FILE *f = od_open_locked("SHARED.DAT", "r+b", 20, &result);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(result, OD_OPEN_OK);
    fclose(f);
    // About one pass every 55 ms while waiting.
    EXPECT_GE(kernel_passes, 4);
    ASSERT_EQ(exits.size(), 1u) << "the sysop's hang-up key was not served during the wait";
    EXPECT_EQ(exits[0].reason, 2);
}

TEST_F(LockedOpenTest, TheWaitEndsWhenTheTimeIsUp) {
    hold(5000);
    od_control.od_error = ERR_NONE;
    int result = -1;
    errno = 0;
    EXPECT_EQ(od_open_locked("SHARED.DAT", "r+b", 1, &result), nullptr);
    EXPECT_EQ(result, OD_OPEN_BUSY);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(od_control.od_error, ERR_FILEOPEN);
    // Without a wait: one attempt, no kernel pass.
    kernel_passes = 0;
    EXPECT_EQ(od_open_locked("SHARED.DAT", "r+b", 0, &result), nullptr);
    EXPECT_EQ(result, OD_OPEN_BUSY);
    EXPECT_EQ(kernel_passes, 0);
}

TEST_F(LockedOpenTest, TheWholeWaitPassesOnTheDoorsClock) {
    hold(60000);
    portico::platform::use_test_clock(START);
    int result = -1;
    EXPECT_EQ(od_open_locked("SHARED.DAT", "r+b", 20, &result), nullptr);
    int64_t waited = portico::platform::monotonic_ms();
    portico::platform::stop_test_clock();
    EXPECT_EQ(result, OD_OPEN_BUSY);
    EXPECT_EQ(waited, 20000);
    // A pass before every slice of about a tick.
    EXPECT_GE(kernel_passes, 20000 / portico::platform::SLICE_MS);
    EXPECT_LE(kernel_passes, 20000 / portico::platform::SLICE_MS + 2);
}

TEST_F(LockedOpenTest, AFileReplacedDuringTheWaitIsOpenedAgain) {
    hold(300, true);
    FILE *f = od_open_locked("SHARED.DAT", "r+b", 20, nullptr);
    ASSERT_NE(f, nullptr);
    char text[8] = {};
    ASSERT_EQ(fread(text, 1, 3, f), 3u);
    EXPECT_STREQ(text, "new");
    fclose(f);
}

TEST_F(LockedOpenTest, FailuresThatNoWaitMendAreReportedAtOnce) {
    ASSERT_EQ(mkfifo("FIFO.DAT", 0666), 0);
    struct Case {
        const char *name, *mode;
        int result;
    } cases[] = {
        {"MISSING.DAT", "r+b", OD_OPEN_MISSING},
        {"FIFO.DAT", "r+b", OD_OPEN_NOT_FILE},
        {"FIFO.DAT", "ab", OD_OPEN_NOT_FILE},
        // A mode that creates the file: the directory is what is missing.
        {"no/such/dir/X.DAT", "a+b", OD_OPEN_FAILED},
        {"SHARED.DAT", "q", OD_OPEN_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int result = -1;
        EXPECT_EQ(od_open_locked(c.name, c.mode, 20, &result), nullptr);
        EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(kernel_passes, 0) << "waited for something that was not a lock";
}

}  // namespace
