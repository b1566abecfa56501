// The log file, byte for byte: the header, CR LF line ends, the padded
// hour, the closing line by exit reason, the cut reason for chat, disabled
// logging and a log that cannot be opened yet.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "kernel_test_support.h"

using namespace kt;

namespace {

// Fixture for tests that compare the log with the exact bytes on disk. Opening a log sets the
// global hooks _log_wrt and _log_close, and closing it clears them, so a non-null hook means a log
// is open. Times come from the fake clock, fake_now, which the tests move to get known stamps.
class LogTest : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        strcpy(od_control.od_logfile_name, "URNA!.LOG");
        od_control.od_logfile_disable = 0;
        // The closing line is chosen from these two values, so one left over from an earlier test
        // would change its text.
        portico::run.kernel._exitreason = 0;
        portico::_preorexit = 0;
    }
    void TearDown() override {
        // The hook is null when a test never opened the log or has closed it already, hence the
        // check. A log still open is closed here so that it does not carry over into the next
        // test.
        if (portico::_log_close) portico::_log_close(0);
        DoorTest::TearDown();
    }
    // The file as another process would read it now (nothing is flushed
    // first: every line must already be there).
    static std::string file_bytes(const char *name = "URNA!.LOG") {
        // Binary mode keeps CR LF as it was written. A file that cannot be opened also reads as an
        // empty string, so a test that needs the file to be absent asks exists() instead.
        std::ifstream in(name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    static bool exists(const char *name) {
        struct stat info;
        return stat(name, &info) == 0;
    }
};

// Begins with an empty line, which sets each run apart from the one before it in an appended log.
const char HEADER[] = "\r\n----------  Mon 07 Dec 26, X\r\n";

TEST_F(LogTest, HeaderEventsAndClosingLineAreExact) {
    ASSERT_TRUE(od_log_open());
    EXPECT_EQ(portico::_log_wrt, portico::_log_write);
    EXPECT_TRUE(od_log_write("User has voted on 2 question(s)"));
    // Event 9 is the sysop chat line; its text comes from the log code, not from the caller.
    EXPECT_TRUE(portico::_log_wrt(9));
    portico::_log_close(0);
    EXPECT_EQ(portico::_log_wrt, nullptr);
    EXPECT_EQ(portico::_log_close, nullptr);
    EXPECT_EQ(file_bytes(), std::string(HEADER) +
                                "> 14:03:09  Jane Caller entering door\r\n"
                                "> 14:03:09  User has voted on 2 question(s)\r\n"
                                "> 14:03:09  Entering sysop chat mode\r\n"
                                "> 14:03:09  Exiting door with errorlevel 0\r\n");
}

TEST_F(LogTest, EachLineIsOnFileAsSoonAsItIsWritten) {
    ASSERT_TRUE(od_log_open());
    EXPECT_EQ(file_bytes(), std::string(HEADER) + "> 14:03:09  Jane Caller entering door\r\n");
    fake_now += 2;
    // Long enough to show that a line is neither cut nor left partly in a buffer.
    std::string long_text(3000, 'x');
    EXPECT_TRUE(od_log_write(long_text.c_str()));
    EXPECT_EQ(file_bytes(), std::string(HEADER) + "> 14:03:09  Jane Caller entering door\r\n> 14:03:11  " +
                                long_text + "\r\n");
}

TEST_F(LogTest, ALogNameThatIsNotAFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo("fifo", 0666), 0);
    // A device reached through a link: the name itself looks like an ordinary one, so the check
    // has to look at what it leads to.
    ASSERT_EQ(symlink("/dev/zero", "zero"), 0);
    ASSERT_EQ(mkdir("dir", 0755), 0);
    alarm(20);  // an open that blocked would end the test here
    for (const char *name : {"fifo", "zero", "dir"}) {
        strcpy(od_control.od_logfile_name, name);
        EXPECT_FALSE(od_log_open()) << name;
        // A write with no log open tries to open it first, so this path has to refuse the name as
        // well.
        EXPECT_FALSE(od_log_write("lost")) << name;
        EXPECT_EQ(portico::_log_wrt, nullptr) << name;
    }
    alarm(0);
}

// The hour takes two columns, filled with a space and not a zero; with the space after '>' that
// makes two spaces before a single digit.
TEST_F(LogTest, HourBelowTenIsPaddedWithTwoSpaces) {
    fake_now = START - 5 * 3600;  // 9:03:09
    ASSERT_TRUE(od_log_open());
    // 14:03:09 less 14 hours is 0:03:09, and 7 seconds more give 0:03:16.
    fake_now = START - 14 * 3600 + 7;  // 0:03:16
    od_log_write("midnight");
    std::string bytes = file_bytes();
    EXPECT_NE(bytes.find(">  9:03:09  Jane Caller entering door\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find(">  0:03:16  midnight\r\n"), std::string::npos) << bytes;
}

TEST_F(LogTest, FirstApplicationLineOpensTheLog) {
    EXPECT_FALSE(exists("URNA!.LOG"));
    EXPECT_TRUE(od_log_write("first"));
    EXPECT_EQ(file_bytes(),
              std::string(HEADER) + "> 14:03:09  Jane Caller entering door\r\n> 14:03:09  first\r\n");
}

// Reasons 1 to 5 have their own text, and the errorlevel passed in is not shown. Reason 0 prints
// the errorlevel, here 17. The last case sets _preorexit with reason 2: the flag wins, and the
// plain text appears without the 6.
TEST_F(LogTest, ClosingTextFollowsTheExitReason) {
    struct {
        int8_t reason;
        char preorexit;
        int errorlevel;
        const char *line;
    } cases[] = {
        {1, 0, 1, "Carrier lost, exiting door"},
        {2, 0, 2, "System operator terminating call, exiting door"},
        {3, 0, 3, "User's time limit expired, exiting door"},
        {4, 0, 4, "User keyboard inactivity time limit exceeded, exiting door"},
        {5, 0, 5, "System operator returning user to BBS, exiting door"},
        {0, 0, 17, "Exiting door with errorlevel 17"},
        {2, 1, 6, "Exiting door"},
    };
    for (auto &c : cases) {
        // Each case starts with a new file; on the first round there is none to remove, which is
        // accepted too.
        ASSERT_EQ(remove("URNA!.LOG") == 0 || !exists("URNA!.LOG"), true);
        ASSERT_TRUE(od_log_open());
        portico::run.kernel._exitreason = c.reason;
        portico::_preorexit = c.preorexit;
        portico::_log_close(c.errorlevel);
        std::string bytes = file_bytes();
        std::string last = "> 14:03:09  " + std::string(c.line) + "\r\n";
        // Without this check a short file would make the subtraction below wrap around, and substr
        // would throw.
        ASSERT_GE(bytes.size(), last.size());
        EXPECT_EQ(bytes.substr(bytes.size() - last.size()), last) << int(c.reason);
    }
}

// The 67 counts the whole text after the time: "Reason for chat: " is 17 characters, which leaves
// 50 of the 77 in the reason.
TEST_F(LogTest, ReasonForChatIsCutTo67Characters) {
    std::string reason(77, 'r');
    // The marker shows an error of one either way: a cut at 49 loses the E, a cut at 51 adds an r
    // after it.
    reason[49] = 'E';  // the 50th character, the last one kept
    strcpy(od_control.user_reasonforchat, reason.c_str());
    ASSERT_TRUE(od_log_open());
    // Event 8 writes two lines, the page itself and then the reason.
    EXPECT_TRUE(portico::_log_write(8));
    std::string bytes = file_bytes();
    std::string expected =
        "> 14:03:09  User paging system operator\r\n> 14:03:09  Reason for chat: " + reason.substr(0, 50) +
        "\r\n";
    ASSERT_GE(bytes.size(), expected.size());
    EXPECT_EQ(bytes.substr(bytes.size() - expected.size()), expected);
}

TEST_F(LogTest, EventNumbersOutsideTheTableWriteNothing) {
    ASSERT_TRUE(od_log_open());
    std::string before = file_bytes();
    EXPECT_FALSE(portico::_log_write(-1));
    EXPECT_FALSE(portico::_log_write(12));
    EXPECT_EQ(file_bytes(), before);
}

TEST_F(LogTest, DisabledLoggingTouchesNoFile) {
    od_control.od_logfile_disable = 1;
    // Disabled logging reports success, so a door need not treat it as a failure, yet the write
    // hook stays null.
    EXPECT_TRUE(od_log_open());
    EXPECT_TRUE(od_log_write("nothing"));
    EXPECT_EQ(portico::_log_wrt, nullptr);
    portico::_close_logfile(0);
    EXPECT_FALSE(exists("URNA!.LOG"));
}

TEST_F(LogTest, DisablingAfterOpeningStopsEveryLine) {
    ASSERT_TRUE(od_log_open());
    std::string before = file_bytes();
    // The flag counts at each write and at the close, not just at opening: neither "dropped" nor a
    // closing line reaches the file.
    od_control.od_logfile_disable = 1;
    EXPECT_TRUE(od_log_write("dropped"));
    portico::_close_logfile(0);
    od_control.od_logfile_disable = 0;
    EXPECT_EQ(file_bytes(), before);
}

TEST_F(LogTest, ALogThatCannotBeOpenedIsRetriedOnTheNextWrite) {
    strcpy(od_control.od_logfile_name, "logs/URNA!.LOG");
    EXPECT_FALSE(od_log_open());
    // The failed line is not kept for later: once the directory exists, the file holds the header,
    // the entering line and "kept", but not "lost".
    EXPECT_FALSE(od_log_write("lost"));
    EXPECT_EQ(portico::_log_wrt, nullptr);
    ASSERT_EQ(mkdir("logs", 0755), 0);
    EXPECT_TRUE(od_log_write("kept"));
    EXPECT_EQ(file_bytes("logs/URNA!.LOG"),
              std::string(HEADER) + "> 14:03:09  Jane Caller entering door\r\n> 14:03:09  kept\r\n");
}

TEST_F(LogTest, TwoRunsAppendEachWithItsOwnHeader) {
    ASSERT_TRUE(od_log_open());
    EXPECT_TRUE(od_log_open()) << "a second open of the same run changes nothing";
    portico::_log_close(0);
    // A minute later, so the stamps tell the second run's lines from the first's.
    fake_now += 60;
    ASSERT_TRUE(od_log_open());
    portico::_log_close(0);
    std::string run1 =
        std::string(HEADER) +
        "> 14:03:09  Jane Caller entering door\r\n> 14:03:09  Exiting door with errorlevel 0\r\n";
    std::string run2 =
        std::string(HEADER) +
        "> 14:04:09  Jane Caller entering door\r\n> 14:04:09  Exiting door with errorlevel 0\r\n";
    EXPECT_EQ(file_bytes(), run1 + run2);
}

TEST_F(LogTest, ShellKeyLogsBeforeAndAfter) {
    ASSERT_TRUE(od_log_open());
    // A command that returns at once stands in for the shell, so both lines carry the same second,
    // 14:03:10.
    setenv("COMSPEC", "/bin/true", 1);
    portico::platform::push_local_key(0x2400);  // Alt+J
    pass_at(START + 1);
    std::string bytes = file_bytes();
    EXPECT_NE(bytes.find("> 14:03:10  Invoking operating system shell\r\n> 14:03:10  Returning from "
                         "operating system shell\r\n"),
              std::string::npos)
        << bytes;
}

}  // namespace
