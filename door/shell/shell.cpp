/*
 * Running another program while the caller stays connected: the sysop's
 * command interpreter (from the kernel's shell key) or any program the
 * application names. Around the child the door saves and restores the local
 * screen, hands the sysop's terminal back, closes and reopens the port,
 * charges the caller's time once (or not at all for the sysop's shell) and
 * returns to its directory. There is no swapping on this platform: the swap
 * settings are kept and have no effect. Also the directory change used for
 * "DoorDir" and for the return at exit. The child is found and started
 * here; what it does is its own business.
 */
#include "shell/shell.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "kernel/run_state.h"
#include "kernel/status_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/watch.h"
#include "portico.h"
#include "screen/phys.h"
#include "serial/com.h"
#include "startup/startup.h"

extern char **environ;

namespace portico {

namespace {

constexpr int SPAWN_WAIT = 0;
constexpr int ERROR_BAD_MODE = 19;  // the door's error number for a mode other than 0
constexpr uint32_t DRAIN_TICKS = 192;
constexpr int SCREEN_BYTES = SCREEN_COLUMNS * SCREEN_ROWS * 2;
constexpr size_t MAX_PATH_ENTRY = 66;      // longest "PATH" entry tried
constexpr size_t MAX_PROGRAM_NAME = 80;    // longest entry + name tried
constexpr size_t MAX_COMMAND_TAIL = 125;   // arguments, each after one blank
constexpr size_t MAX_ENVIRONMENT = 32766;  // strings with their NULs, and a final NUL

// True when `path` names an executable ordinary file.
bool is_executable(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// True when `path` is rooted ("/", "\\" or a drive "X:"), so that the
// "PATH" search does not apply to it.
bool is_rooted(const char *path) { return path[0] == '/' || path[0] == '\\' || (path[0] && path[1] == ':'); }

// Finds the program: as given, then (unless the name is rooted) in each
// "PATH" entry in turn. An entry longer than MAX_PATH_ENTRY is skipped, and
// ends the search when it is the last one; a combined name longer than
// MAX_PROGRAM_NAME counts as not found.
bool find_program(const char *path, std::string *found) {
    if (is_executable(path)) {
        *found = path;
        return true;
    }
    if (is_rooted(path)) return false;
    const char *search = getenv("PATH");
    if (!search) return false;
    std::string entries = search;
    size_t start = 0;
    while (start <= entries.size()) {
        size_t end = entries.find(':', start);
        if (end == std::string::npos) end = entries.size();
        std::string dir = entries.substr(start, end - start);
        start = end + 1;
        if (dir.size() > MAX_PATH_ENTRY) continue;
        if (dir.empty()) continue;
        if (dir.back() != '/' && dir.back() != '\\') dir += '/';
        std::string candidate = dir + path;
        if (candidate.size() > MAX_PROGRAM_NAME) continue;
        if (is_executable(candidate)) {
            *found = candidate;
            return true;
        }
    }
    return false;
}

// Bytes of the command tail: each argument after the first with one blank
// before it.
size_t command_tail_length(char *const argv[]) {
    size_t length = 0;
    if (argv && argv[0])
        for (int i = 1; argv[i]; ++i) length += 1 + strlen(argv[i]);
    return length;
}

// Bytes of an environment block: each string with its NUL, and a final NUL.
size_t environment_length(char *const envp[]) {
    size_t length = 1;
    for (int i = 0; envp && envp[i]; ++i) length += strlen(envp[i]) + 1;
    return length;
}

// Signal dispositions kept while the door waits for its child: a Ctrl+C
// meant for the child must not end the door, and a Ctrl+Z must not stop it
// (the caller would be left with a frozen door once the child is done).
struct IgnoreInterrupts {
    struct sigaction old_int, old_quit, old_tstp;
    IgnoreInterrupts() {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &old_int);
        sigaction(SIGQUIT, &ignore, &old_quit);
        sigaction(SIGTSTP, &ignore, &old_tstp);
    }
    ~IgnoreInterrupts() {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
        sigaction(SIGTSTP, &old_tstp, nullptr);
    }
    IgnoreInterrupts(const IgnoreInterrupts &) = delete;
    IgnoreInterrupts &operator=(const IgnoreInterrupts &) = delete;
};

// In the child before exec: every descriptor above standard error is the
// door's (the caller's socket, the log, a data file, the BBS's other
// handles) and is closed at exec, so that nothing the child leaves running
// keeps the caller connected or a file open after the door has gone. The
// child keeps its terminal on 0, 1 and 2; the pipe that reports a failed
// exec is close-on-exec already.
void close_door_descriptors() {
#ifdef CLOSE_RANGE_CLOEXEC
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536) limit = 65536;
    for (int fd = 3; fd < limit; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags != -1) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// In the child before exec: a session of its own whose controlling
// terminal is the pty `slave`, on standard input, output and error.
void use_terminal(const char *slave) {
    setsid();
    int fd = open(slave, O_RDWR);
    if (fd < 0) return;
    ioctl(fd, TIOCSCTTY, 0);
    for (int target = 0; target <= 2; ++target) dup2(fd, target);
    if (fd > 2) close(fd);
}

// In the child before exec, when the door has no sysop's terminal: its
// standard input and output are then the caller's line (a BBS's pty,
// socket or pipes) or a daemon's terminal, and the child gets none of
// them: it reads no key of the caller's, writes nothing on that line and
// keeps nothing of it open after the door has gone.
void use_no_terminal() {
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return;
    for (int target = 0; target <= 2; ++target) dup2(fd, target);
    if (fd > 2) close(fd);
}

// Starts the program with fork and exec and waits for it. Returns its exit
// code (128 + the signal when a signal ended it), or -1 with errno set.
int run_child(const std::string &program, const char *path, char *const argv[], char *const envp[]) {
    std::vector<char *> args;
    args.push_back(const_cast<char *>(path));
    if (argv && argv[0]) {
        for (int i = 1; argv[i]; ++i) args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    char *const *environment = envp ? envp : environ;
    // A child the watcher asked for runs on a pty relayed to it.
    std::string slave, term = platform::watch_term();
    int master = platform::watch_takes_child() ? platform::watch_open_pty(&slave) : -1;

    // The sysop's terminal, when the door has one, is the child's standard
    // input, output and error: the door's own standard error may be a file
    // or the BBS's log.
    bool sysop_terminal = platform::console_holds_terminal();
    // The child reports a failed exec through this pipe; success closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        if (master >= 0) close(master);
        return -1;
    }
    IgnoreInterrupts ignore;
    pid_t pid = fork();
    if (pid < 0) {
        int saved = errno;
        close(report[0]);
        close(report[1]);
        if (master >= 0) close(master);
        errno = saved;
        return -1;
    }
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        sigaction(SIGTSTP, &ignore.old_tstp, nullptr);  // the child may be suspended as before
        close(report[0]);
        if (master >= 0) {
            use_terminal(slave.c_str());
            if (!envp) {
                setenv("TERM", term.c_str(), 1);
                environment = environ;
            }
        } else if (sysop_terminal) {
            dup2(platform::CONSOLE_OUTPUT_FD, STDERR_FILENO);
        } else {
            use_no_terminal();
        }
        close_door_descriptors();
        execve(program.c_str(), args.data(), environment);
        int failure = errno;
        ssize_t ignored = write(report[1], &failure, sizeof failure);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int exec_errno = 0;
    ssize_t got;
    do {
        got = read(report[0], &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    int status = 0;
    // A sysop's terminal that hangs up ends the wait: the caller goes on.
    bool ended = master >= 0 ? platform::watch_relay_child(pid, master, &status)
                             : platform::console_wait_child(pid, &status);
    if (!ended) return 128 + SIGHUP;
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        errno = exec_errno;
        return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Finds and runs the program; -1 with errno 19 for a mode other than
// waiting, 2 when it is not found, E2BIG when the arguments or the
// environment are too long.
int spawn_program(int mode, const char *path, char *const argv[], char *const envp[]) {
    if (mode != SPAWN_WAIT) {
        errno = ERROR_BAD_MODE;
        return -1;
    }
    std::string program;
    if (!path || !find_program(path, &program)) {
        errno = ENOENT;
        return -1;
    }
    if (command_tail_length(argv) > MAX_COMMAND_TAIL ||
        environment_length(envp ? envp : environ) > MAX_ENVIRONMENT) {
        errno = E2BIG;
        return -1;
    }
    return run_child(program, path, argv, envp);
}

// Charges the child's run time to the caller exactly once. Whole minutes
// are taken at once and the kernel's next deduction moves by as many
// minutes, so its catch-up does not take them again; the sysop's shell and
// a frozen clock only move the next deduction by the time that passed.
void settle_child_time(int32_t started, int32_t now) {
    int32_t elapsed = now - started;
    if (elapsed < 0) elapsed = 0;
    if (!run.kernel.is_shell && !od_control.od_spawn_freeze_time) {
        int32_t minutes = elapsed / 60;
        od_control.user_timelimit = static_cast<int16_t>(od_control.user_timelimit - minutes);
        run.kernel.next_minute += minutes * 60;
    } else {
        run.kernel.next_minute += elapsed;
    }
    run.kernel.last_activity = now;
}

constexpr size_t DIRECTORY_BYTES = 4096;

}  // namespace

// Changes the current directory; a DOS drive letter is ignored and "\" is
// accepted. Always 0: a failed change is not reported.
int _chdir(const char *path) {
    if (!path || !*path) return 0;
    std::string native = platform::dos_to_native_path(path);
    if (!native.empty() && chdir(native.c_str()) != 0) {
        // Not reported, as on the DOS door.
    }
    return 0;
}

}  // namespace portico

using namespace portico;

namespace {

// The child with everything kept around it (the body of od_spawnvpe).
int spawn_with_door_kept(int mode, const char *path, char *const argv[], char *const envp[]) {
    unsigned char screen[SCREEN_BYTES];
    store_cursor();
    phys_window(1, 1, SCREEN_COLUMNS, SCREEN_ROWS);
    phys_gettext(1, 1, SCREEN_COLUMNS, SCREEN_ROWS, screen);
    phys_setattrib(0x07);
    if (od_control.od_clear_on_exit) {
        phys_clrscr();
    } else {
        phys_gotoxy(1, 1);
    }
    char directory[DIRECTORY_BYTES];
    if (!getcwd(directory, sizeof directory)) directory[0] = '\0';
    bool remote = od_control.baud != 0;

    // The sysop's terminal goes back to the child first; the port is closed
    // only when there is a caller on it (reopening it in local mode would
    // look for a port the door never had).
    platform::console_suspend();
    int32_t started = platform::calendar_now();
    if (remote) {
        _waitdrain(DRAIN_TICKS);
        _com_close();
    }
    int result = spawn_program(mode, path, argv, envp);
    int spawn_errno = errno;
    if (remote) _com_ini();
    platform::console_resume();

    settle_child_time(started, platform::calendar_now());
    phys_puttext(1, 1, SCREEN_COLUMNS, SCREEN_ROWS, screen);
    restore_cursor();
    od_clear_keybuffer();
    if (directory[0] && chdir(directory) != 0) {
        // The directory went away while the child ran; stay where we are.
    }
    errno = spawn_errno;
    return result;
}

}  // namespace

// Runs a program with the screen, port, time and directory kept around it.
extern "C" int od_spawnvpe(int mode, const char *path, char *const argv[], char *const envp[]) {
    ensure_started();
    try {
        return spawn_with_door_kept(mode, path, argv, envp);
    } catch (...) {
        // Out of memory for the argument list: nothing may cross the C API.
        errno = ENOMEM;
        return -1;
    }
}

// Runs a command line through the command interpreter: COMSPEC, else
// SHELL, else /bin/sh, each with "-c". TRUE when the child ran.
extern "C" int od_spawn(const char *command_line) {
    const char *candidates[] = {getenv("COMSPEC"), getenv("SHELL"), "/bin/sh"};
    int result = -1;
    for (const char *interpreter : candidates) {
        if (!interpreter || !*interpreter) continue;
        char *const argv[] = {const_cast<char *>(interpreter), const_cast<char *>("-c"),
                              const_cast<char *>(command_line ? command_line : ""), nullptr};
        result = od_spawnvpe(SPAWN_WAIT, interpreter, argv, nullptr);
        // Only a missing interpreter moves on to the next one.
        if (result != -1 || errno != ENOENT) break;
    }
    return result != -1 ? TRUE : FALSE;
}
