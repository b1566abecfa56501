/*
 * Signal handling for the door process. The handlers here do only what is
 * safe inside a signal handler: set a flag and wake the wait, or put the
 * terminal back and re-raise. Acting on an ending signal is the kernel's job, on its next
 * pass; telling a hang-up of the sysop's terminal from one of the caller is
 * done there too, outside the handler.
 */
#include "platform/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "platform/console.h"

namespace portico::platform {
namespace {

volatile sig_atomic_t hangup_flag = 0;  // a SIGHUP not yet looked at
volatile sig_atomic_t ending = 0;       // the signal that ends the door, 0 none
// The pipe the handlers write a byte to, so that a wait wakes: read end, write end.
int wake_pipe[2] = {-1, -1};
// Puts the caller's line back to the BBS as it came; nullptr none.
void (*volatile line_hand_back)() = nullptr;

// Signals that end the door in order, as a lost carrier does: a BBS's
// hang-up and terminate, and those a sysop sends on purpose with kill.
constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

// Signals whose default action ends the process at once: the terminal is
// put back, then the signal takes its course (with a core dump where the
// default has one). SIGXFSZ is among them only when another process sends
// it; see on_file_size.
constexpr int FATAL_SIGNALS[] = {
    SIGSEGV,   SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
    SIGIO,
};

// A stack of its own, so that a stack overflow still restores the terminal.
alignas(16) char alternate_stack[64 * 1024];

// What each fatal signal did before, so that a handler installed earlier
// (a sanitizer's, say) still gets its report. Indexed by signal number.
constexpr int MAX_SIGNAL = 65;
struct sigaction previous[MAX_SIGNAL];

// Notes an ending signal for the kernel; a hang-up is looked at first.
void on_ending(int sig) {
    if (sig == SIGHUP) {
        hangup_flag = 1;
    } else {
        ending = sig;
    }
    wake_the_wait();
}

// Restores the terminal, then hands the signal to what was there before:
// the earlier handler, or the default action, which ends the process.
void on_fatal(int sig) {
    if (void (*hand_back)() = line_hand_back) hand_back();
    console_close();
    if (sig > 0 && sig < MAX_SIGNAL && previous[sig].sa_handler != SIG_IGN)
        sigaction(sig, &previous[sig], nullptr);
    else
        signal(sig, SIG_DFL);
    raise(sig);
}

// A write of the door's own that went over the file-size limit raises
// SIGXFSZ with the door as its sender; the write then fails with EFBIG and
// the caller of the write reports it as the I/O error it is. The same
// signal sent by someone else ends the process like the other fatal ones.
void on_file_size(int sig, siginfo_t *info, void *) {
    if (info != nullptr && info->si_pid == getpid()) return;
    on_fatal(sig);
}

// A stop asked from outside (SIGTSTP: the keyboard cannot send it in raw
// mode): the terminal is given back, the door stops as by default, and the
// handler goes on from here once it is continued. A process group the
// system will not stop (an orphaned one) does not stop, and the terminal is
// taken again at once.
void on_stop(int sig) {
    int saved_errno = errno;
    console_stop();
    signal(sig, SIG_DFL);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, sig);
    raise(sig);
    sigprocmask(SIG_UNBLOCK, &mask, nullptr);  // the stop happens here
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    install_handler(sig, on_stop, SA_RESTART);
    console_continue();
    errno = saved_errno;
}

// The door goes on after a stop of any kind (also SIGSTOP, which cannot be
// caught): the terminal is set up again and redrawn.
void on_continue(int) {
    int saved_errno = errno;
    console_continue();
    wake_the_wait();
    errno = saved_errno;
}

// Whether a signal was set to be ignored by whoever started the process.
bool ignored(int sig) {
    struct sigaction current;
    return sigaction(sig, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
           current.sa_handler == SIG_IGN;
}

// Installs the fatal handler for `sig`, keeping what was there.
void install_fatal(int sig) {
    if (sig <= 0 || sig >= MAX_SIGNAL) return;
    install_handler(sig, on_fatal, SA_RESETHAND | SA_NODEFER | SA_ONSTACK, &previous[sig]);
}

}  // namespace

// Installs one handler with the given flags; the one it replaces is kept.
void install_handler(int sig, void (*handler)(int), int flags, struct sigaction *old) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, old);
}

// The handlers of the signals that end the process at once, on their own
// stack.
void install_fatal_handlers() {
    static bool done = false;
    if (done) return;
    done = true;
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    sigaltstack(&stack, nullptr);
    for (int sig : FATAL_SIGNALS) install_fatal(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install_fatal(sig);
}

// Every handler the door needs.
void install_signal_handlers() {
    static bool done = false;
    if (!done) {
        done = true;
        if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
        for (int sig : ENDING_SIGNALS) {
            // A door started in the background with SIGINT and SIGQUIT
            // ignored keeps them ignored, as any Unix program does.
            if ((sig == SIGINT || sig == SIGQUIT) && ignored(sig)) continue;
            install_handler(sig, on_ending, SA_RESTART);
        }
        signal(SIGPIPE, SIG_IGN);
        // Job control as a full-screen program does it; a door started
        // with SIGTSTP ignored keeps ignoring it.
        if (!ignored(SIGTSTP)) install_handler(SIGTSTP, on_stop, SA_RESTART);
        install_handler(SIGCONT, on_continue, SA_RESTART);
        // The door's own writes over the file-size limit fail instead.
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = on_file_size;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGXFSZ, &action, &previous[SIGXFSZ]);
    }
    // The fatal ones only once there is something to put back (the
    // console, a line whose modes the door changed): a door with neither
    // dies of such a signal just as it would with them, with some forty
    // system calls fewer at every start.
}

void set_line_hand_back(void (*hand_back)()) {
    if (hand_back) install_fatal_handlers();
    line_hand_back = hand_back;
}

// True once a signal has asked the door to end. A hang-up is first checked
// against the sysop's terminal: when that terminal is the one that hung up,
// the console is let go and the door goes on for the caller.
bool hangup_signalled() {
    if (hangup_flag) {
        hangup_flag = 0;
        if (console_terminal_gone()) {
            console_lost();
        } else if (!ending) {
            ending = SIGHUP;
        }
    }
    return ending != 0;
}

int signal_wake_fd() { return wake_pipe[0]; }

// A full pipe already wakes the wait: a write that fails is of no matter.
void wake_the_wait() {
    if (wake_pipe[1] < 0) return;
    int saved_errno = errno;
    char byte = 1;
    ssize_t ignored = write(wake_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved_errno;
}

void clear_wakes() {
    char bytes[64];
    while (wake_pipe[0] >= 0 && read(wake_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

}  // namespace portico::platform
