// Running a child program: exit codes, the program search, the fallback of
// the command interpreter, the screen, time and directory around the child,
// and the sysop's shell key.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "shell/shell.h"

using namespace kt;

namespace {

class ShellTest : public DoorTest {
  protected:
    void SetUp() override {
        DoorTest::SetUp();
        unsetenv("COMSPEC");
        setenv("SHELL", "/bin/sh", 1);
        od_control.od_spawn_freeze_time = 0;
        od_control.od_clear_on_exit = 1;
    }
    // A script in the test directory that does `body`.
    std::string script(const char *name, const std::string &body) {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    static int spawn(const std::string &path, std::vector<std::string> args = {}) {
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        return od_spawnvpe(0, path.c_str(), argv.data(), nullptr);
    }
};

TEST_F(ShellTest, ChildExitCodeAndArguments) {
    std::string prog = script("args", "echo \"$1|$2\" > out.txt; exit 3");
    EXPECT_EQ(spawn(prog, {"one", "two words"}), 3);
    std::ifstream in(dir + "/out.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "one|two words");
}

TEST_F(ShellTest, OnlyTheWaitingModeIsAccepted) {
    portico::phys_gotoxy(1, 1);
    portico::phys_cputs("screen");
    portico::add_to_buffer('z', 1);
    char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
    errno = 0;
    EXPECT_EQ(od_spawnvpe(1, "/bin/true", argv, nullptr), -1);
    EXPECT_EQ(errno, 19);
    EXPECT_EQ(row_text(1).substr(0, 6), "screen");
    // A refused mode is a failed child like any other: everything around
    // it is done and put back, and the keys typed before it are dropped.
    EXPECT_TRUE(drain_keys().empty());
}

// The length limits of the program search and of what the child is given.
TEST_F(ShellTest, SearchAndArgumentLimits) {
    ASSERT_LT(dir.size(), 60u);
    std::string long_dir = dir + "/" + std::string(65 - dir.size(), 'l');  // exactly 66
    std::string too_long = long_dir + "x";                                 // 67
    const std::string fits(13, 'f');                                       // 66 + "/" + 13 = 80
    const std::string over(14, 'o');                                       // 81
    for (const std::string &d : {long_dir, too_long}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    for (const std::string &p :
         {long_dir + "/t", too_long + "/t", long_dir + "/" + fits, long_dir + "/" + over}) {
        std::ofstream(p) << "#!/bin/sh\nexit 5\n";
        chmod(p.c_str(), 0755);
    }
    ASSERT_EQ(mkdir("sub", 0755), 0);
    ASSERT_EQ(mkdir((long_dir + "/sub").c_str(), 0755), 0);
    std::ofstream(long_dir + "/sub/t") << "#!/bin/sh\nexit 6\n";
    chmod((long_dir + "/sub/t").c_str(), 0755);
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    struct Case {
        std::string search, program;
        int result, error;
    };
    const Case cases[] = {
        {long_dir, "t", 5, 0},                   // a 66-character entry is tried
        {too_long, "t", -1, ENOENT},             // a longer one is skipped
        {too_long + ":" + long_dir, "t", 5, 0},  // ... and the next one tried
        {long_dir, fits, 5, 0},                  // entry + name of 80 is tried
        {long_dir, over, -1, ENOENT},            // one more counts as not found
        {long_dir, "sub/t", 6, 0},               // a relative name is searched too
        {long_dir, "/sub/t", -1, ENOENT},        // a rooted one is not
    };
    for (const Case &c : cases) {
        setenv("PATH", c.search.c_str(), 1);
        errno = 0;
        EXPECT_EQ(spawn(c.program), c.result) << c.search << " " << c.program;
        if (c.error) {
            EXPECT_EQ(errno, c.error) << c.search << " " << c.program;
        }
    }
    setenv("PATH", old_path.c_str(), 1);

    // The arguments, each after one blank, may take 125 characters.
    std::string prog = script("quiet", "exit 0");
    EXPECT_EQ(spawn(prog, {std::string(124, 'a')}), 0);
    EXPECT_EQ(spawn(prog, {std::string(60, 'a'), std::string(63, 'b')}), 0);
    errno = 0;
    EXPECT_EQ(spawn(prog, {std::string(125, 'a')}), -1);
    EXPECT_EQ(errno, E2BIG);

    // The environment block, NULs included, may take 32766 bytes.
    auto with_environment = [&](size_t bytes) {
        std::string var = "V=" + std::string(bytes - 2 - 2, 'e');  // its NUL and the final one
        char *envp[] = {var.data(), nullptr};
        char *argv[] = {const_cast<char *>(prog.c_str()), nullptr};
        errno = 0;
        return od_spawnvpe(0, prog.c_str(), argv, envp);
    };
    EXPECT_EQ(with_environment(32766), 0);
    EXPECT_EQ(with_environment(32767), -1);
    EXPECT_EQ(errno, E2BIG);
}

TEST_F(ShellTest, ProgramNotFound) {
    errno = 0;
    EXPECT_EQ(spawn("no-such-program-anywhere"), -1);
    EXPECT_EQ(errno, ENOENT);
    // Not executable counts as not found.
    std::string path = dir + "/plain";
    std::ofstream(path) << "data\n";
    EXPECT_EQ(spawn(path), -1);
}

TEST_F(ShellTest, BareNamesAreSearchedInThePath) {
    ASSERT_EQ(mkdir("bin1", 0755), 0);
    ASSERT_EQ(mkdir("bin2", 0755), 0);
    std::ofstream(dir + "/bin2/tool") << "#!/bin/sh\nexit 7\n";
    chmod((dir + "/bin2/tool").c_str(), 0755);
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir + "/bin1::" + dir + "/bin2").c_str(), 1);
    EXPECT_EQ(spawn("tool"), 7);
    setenv("PATH", old_path.c_str(), 1);
}

TEST_F(ShellTest, ScreenAndDirectoryAreRestored) {
    portico::phys_gotoxy(3, 5);
    portico::phys_setattrib(0x1E);
    portico::phys_cputs("before");
    std::string prog = script("wander", "cd /; exit 0");
    EXPECT_EQ(spawn(prog), 0);
    EXPECT_EQ(row_text(5).substr(2, 6), "before");
    EXPECT_EQ(portico::screen::cell_at(3, 5).attr, 0x1E);
    EXPECT_EQ(portico::screen::cursor_x(), 9);
    EXPECT_EQ(portico::screen::cursor_y(), 5);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), dir);
    EXPECT_EQ(row_text(25).substr(0, 9), "Security:") << "status line back too";
}

// A Ctrl+C, Ctrl+\\ or Ctrl+Z the sysop types for the child reaches the
// whole foreground group: the door must neither end nor stop, or the
// caller would be left waiting on a frozen door after the child.
TEST_F(ShellTest, TerminalSignalsMeantForTheChildLeaveTheDoorRunning) {
    for (const char *sig : {"INT", "QUIT", "TSTP"}) {
        SCOPED_TRACE(sig);
        std::string prog = script("signals", std::string("kill -") + sig + " $PPID; exit 4");
        pid_t door = fork();
        ASSERT_GE(door, 0);
        if (door == 0) _exit(spawn(prog) == 4 ? 0 : 1);
        int status = 0;
        ASSERT_EQ(waitpid(door, &status, WUNTRACED), door);
        if (WIFSTOPPED(status)) {
            kill(door, SIGKILL);
            waitpid(door, &status, 0);
            ADD_FAILURE() << "the door was stopped";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << "the door died of signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's exit code came back";
    }
}

TEST_F(ShellTest, KeysTypedBeforeTheChildAreDiscarded) {
    portico::add_to_buffer('z', 1);
    EXPECT_EQ(spawn("/bin/true"), 0);
    EXPECT_TRUE(drain_keys().empty());
}

TEST_F(ShellTest, ChargedChildTimeIsTakenExactlyOnce) {
    od_control.od_inactivity = 0;
    scripted_now = {START + 10, START + 160};  // the child runs 150 s
    EXPECT_EQ(spawn("/bin/true"), 0);
    EXPECT_EQ(od_control.user_timelimit, 58) << "two whole minutes at once";
    EXPECT_EQ(portico::run.kernel.last_activity, START + 160);
    // The kernel's catch-up does not take those minutes again.
    for (int i = 0; i < 5; ++i) pass_at(START + 160);
    EXPECT_EQ(od_control.user_timelimit, 58);
    pass_at(START + 180);
    EXPECT_EQ(od_control.user_timelimit, 57) << "the ordinary minute comes on time";
}

TEST_F(ShellTest, FrozenTimeMovesTheNextDeduction) {
    od_control.od_inactivity = 0;
    od_control.od_spawn_freeze_time = 1;
    scripted_now = {START + 10, START + 160};
    EXPECT_EQ(spawn("/bin/true"), 0);
    EXPECT_EQ(od_control.user_timelimit, 60);
    EXPECT_EQ(portico::run.kernel.next_minute, START + 60 + 150);
    pass_at(START + 209);
    EXPECT_EQ(od_control.user_timelimit, 60);
    pass_at(START + 210);
    EXPECT_EQ(od_control.user_timelimit, 59);
}

TEST_F(ShellTest, SpawnRunsTheCommandLineThroughTheInterpreter) {
    EXPECT_TRUE(od_spawn("test \"$0\" != '' && echo ran > ran.txt"));
    std::ifstream in(dir + "/ran.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "ran");
    // A failing command still ran: TRUE.
    EXPECT_TRUE(od_spawn("exit 9"));
}

// The child gets its terminal (0, 1, 2) and nothing else of the door's:
// not an inherited socket, not a file the door holds open.
TEST_F(ShellTest, ChildGetsNoDescriptorOfTheDoors) {
    // Numbers well above those ls opens itself.
    auto high = [](int fd) {
        int moved = fcntl(fd, F_DUPFD, 40);
        close(fd);
        return moved;
    };
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);  // as the BBS hands a caller over
    sv[0] = high(sv[0]);
    sv[1] = high(sv[1]);
    int held = high(open((dir + "/held.txt").c_str(), O_CREAT | O_RDWR, 0644));
    ASSERT_GE(held, 40);
    std::string listing = dir + "/fds.txt";
    EXPECT_TRUE(od_spawn(("ls -1 /proc/self/fd > " + listing).c_str()));
    std::ifstream in(listing);
    std::set<int> seen;
    for (std::string line; std::getline(in, line);) seen.insert(std::stoi(line));
    EXPECT_TRUE(seen.count(0) && seen.count(1) && seen.count(2));
    for (int fd : {sv[0], sv[1], held})
        EXPECT_FALSE(seen.count(fd)) << "descriptor " << fd << " reached the child";
    // The door's own descriptors are untouched.
    for (int fd : {sv[0], sv[1], held}) EXPECT_NE(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(fcntl(held, F_GETFD) & FD_CLOEXEC, 0);
    close(sv[0]);
    close(sv[1]);
    close(held);
}

TEST_F(ShellTest, WithoutASysopTerminalTheChildGetsNoneOfTheDoorsStandardFiles) {
    // A headless door's standard input and output are the caller's line (a
    // BBS's pty, socket or pipes) or a daemon's terminal: a child must not
    // read the caller's keys, write on that line or keep it open.
    int caller_in[2], caller_out[2];
    ASSERT_EQ(pipe(caller_in), 0);
    ASSERT_EQ(pipe(caller_out), 0);
    int saved[3] = {dup(0), dup(1), dup(2)};
    dup2(caller_in[0], 0);
    dup2(caller_out[1], 1);
    dup2(caller_out[1], 2);
    std::string listing = dir + "/std.txt";
    bool ran = od_spawn(("readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | cat > " + listing).c_str());
    for (int fd = 0; fd < 3; ++fd) {
        dup2(saved[fd], fd);
        close(saved[fd]);
    }
    for (int fd : {caller_in[0], caller_in[1], caller_out[0], caller_out[1]}) close(fd);
    EXPECT_TRUE(ran);
    std::ifstream in(listing);
    std::vector<std::string> targets;
    for (std::string line; std::getline(in, line);) targets.push_back(line);
    EXPECT_EQ(targets, (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
}

TEST_F(ShellTest, MissingInterpretersFallBackInTurn) {
    setenv("COMSPEC", (dir + "/no-such-shell").c_str(), 1);
    setenv("SHELL", (dir + "/nor-this-one").c_str(), 1);
    EXPECT_TRUE(od_spawn("echo fallback > fb.txt"));
    struct stat info;
    EXPECT_EQ(stat((dir + "/fb.txt").c_str(), &info), 0);

    // Any other failure of the interpreter that was found ends it: FALSE,
    // and no second interpreter is tried.
    setenv("COMSPEC", script("comspec", "echo comspec >> tried.txt").c_str(), 1);
    setenv("SHELL", script("fallback", "echo fallback >> tried.txt").c_str(), 1);
    EXPECT_FALSE(od_spawn(std::string(122, 'x').c_str())) << "\" -c\" and 122 characters make 126";
    EXPECT_NE(stat((dir + "/tried.txt").c_str(), &info), 0);
    EXPECT_TRUE(od_spawn(std::string(121, 'x').c_str()));
    std::ifstream in(dir + "/tried.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "comspec");
    unsetenv("COMSPEC");
}

TEST_F(ShellTest, ShellKeyRunsTheSysopsInterpreterWithTheClockStopped) {
    std::string shell = script("sysop-shell", "echo $# > shell.txt");
    setenv("COMSPEC", shell.c_str(), 1);
    od_control.od_inactivity = 0;
    scripted_now = {START + 1, START + 1, START + 301};  // pass, then the spawn
    portico::platform::push_local_key(0x2400);           // Alt+J
    od_kernel();
    std::ifstream in(dir + "/shell.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "0") << "the interpreter gets no arguments";
    EXPECT_EQ(od_control.user_timelimit, 60) << "the sysop's shell is not charged";
    EXPECT_EQ(portico::run.kernel.is_shell, 0);
    unsetenv("COMSPEC");
}

std::vector<std::string> shell_events;
void before_shell_hook() {
    shell_events.push_back(portico::run.reentry._doing_cs_hook ? "before(hook)" : "before");
}
void after_shell_hook() {
    shell_events.push_back(portico::run.reentry._doing_cs_hook ? "after(hook)" : "after");
}

TEST_F(ShellTest, ShellKeyHooksRunMarkedAndTheKeyIsIgnoredDuringAHook) {
    std::string shell = script("marker", "echo x >> ran.txt");
    setenv("COMSPEC", shell.c_str(), 1);
    od_control.od_cbefore_shell = before_shell_hook;
    od_control.od_cafter_shell = after_shell_hook;
    portico::platform::push_local_key(0x2400);
    od_kernel();
    std::vector<std::string> expected = {"before(hook)", "after(hook)"};
    EXPECT_EQ(shell_events, expected);
    EXPECT_EQ(portico::run.reentry._doing_cs_hook, 0);

    portico::run.reentry._doing_cs_hook = 1;
    portico::platform::push_local_key(0x2400);
    od_kernel();
    portico::run.reentry._doing_cs_hook = 0;
    EXPECT_EQ(shell_events.size(), 2u) << "no second shell inside a hook";
    std::ifstream in(dir + "/ran.txt");
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    EXPECT_EQ(lines, 1);
    unsetenv("COMSPEC");
}

TEST_F(ShellTest, ChdirIgnoresADriveLetterAndAcceptsBackslashes) {
    ASSERT_EQ(mkdir("doors", 0755), 0);
    ASSERT_EQ(mkdir("doors/urna", 0755), 0);
    EXPECT_EQ(portico::_chdir("doors\\urna"), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), dir + "/doors/urna");
    EXPECT_EQ(portico::_chdir(("C:" + dir).c_str()), 0);
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), dir);
    EXPECT_EQ(portico::_chdir("no\\such\\dir"), 0) << "a failed change is not reported";
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), dir);
}

}  // namespace

namespace {

class ShellRemoteTest : public kt::RemoteDoorTest {};

TEST_F(ShellRemoteTest, ThePortIsClosedAroundTheChildAndOpenedAgain) {
    setenv("SHELL", "/bin/sh", 1);
    unsetenv("COMSPEC");
    EXPECT_TRUE(od_spawn("exit 0"));
    EXPECT_EQ(portico::serial::active_connection(), &caller);
    caller.type("k");
    od_kernel();
    auto keys = drain_keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].first, 'k') << "the caller is heard again after the child";
}

}  // namespace
