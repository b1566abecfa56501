/*
 * Signal handling for the door process. The handlers here do only what is
 * safe inside a signal handler: set a flag, or put the terminal back and
 * re-raise. Acting on a hang-up is the kernel's job, on its next pass.
 */
#include "platform/signals.h"

#include <signal.h>
#include <string.h>

#include "platform/console.h"

namespace portico::platform {
namespace {

volatile sig_atomic_t hangup_flag = 0;

// Signals that end the process after the console is restored.
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGINT};
// Signals that mean the caller or the system is hanging up.
constexpr int HANGUP_SIGNALS[] = {SIGHUP, SIGTERM};

// A stack of its own, so that a stack overflow still restores the terminal.
alignas(16) char alternate_stack[64 * 1024];

// Notes a hang-up for the kernel.
void on_hangup(int) { hangup_flag = 1; }

// What each fatal signal did before, so that a handler installed earlier
// (a sanitizer's, say) still gets its report. Indexed by signal number.
constexpr int MAX_SIGNAL = 65;
struct sigaction previous[MAX_SIGNAL];

// Restores the terminal, then hands the signal to what was there before:
// the earlier handler, or the default action, which ends the process.
void on_fatal(int sig) {
    console_close();
    if (sig > 0 && sig < MAX_SIGNAL && previous[sig].sa_handler != SIG_IGN)
        sigaction(sig, &previous[sig], nullptr);
    else
        signal(sig, SIG_DFL);
    raise(sig);
}

// Whether a signal was set to be ignored by whoever started the process.
bool ignored(int sig) {
    struct sigaction current;
    return sigaction(sig, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
           current.sa_handler == SIG_IGN;
}

}  // namespace

// The fatal-signal handlers, on their own stack.
// Installs one handler with the given flags; the one it replaces is kept.
void install_handler(int sig, void (*handler)(int), int flags, struct sigaction *old) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, old);
}

void install_fatal_handlers() {
    static bool done = false;
    if (done) return;
    done = true;
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    sigaltstack(&stack, nullptr);
    for (int sig : FATAL_SIGNALS) {
        // A door started in the background with SIGINT and SIGQUIT ignored
        // keeps them ignored, as any Unix program does.
        if ((sig == SIGINT || sig == SIGQUIT) && ignored(sig)) continue;
        install_handler(sig, on_fatal, SA_RESETHAND | SA_NODEFER | SA_ONSTACK, &previous[sig]);
    }
}

// Every handler the door needs.
void install_signal_handlers() {
    for (int sig : HANGUP_SIGNALS) install_handler(sig, on_hangup, SA_RESTART);
    signal(SIGPIPE, SIG_IGN);
    install_fatal_handlers();
}

// True once SIGHUP or SIGTERM has arrived.
bool hangup_signalled() { return hangup_flag != 0; }

}  // namespace portico::platform
