/*
 * The one guard on the door layer calling back into itself. Output calls and
 * key waits make kernel passes; a pass shows its own messages, calls the
 * personality's status hook and the application's hooks, all of which
 * output again, and may start the chat, which runs passes of its own;
 * od_printf's colour codes send runs and attributes, each making a pass in
 * which a hook may print once more. Every one of these ways back in goes
 * through a scope below (reentry.cpp); only the kernel's keyboard loop
 * notes and serves a chat key held back during a hook (_sfunc_pending).
 * It holds no schedule of the kernel's (kernel.cpp) and shows nothing.
 */
#ifndef PORTICO_KERNEL_REENTRY_H
#define PORTICO_KERNEL_REENTRY_H

#include <stdint.h>

#include "portico.h"

namespace portico {

// What of the door layer is under way right now: the guard's part of the
// run state (run_state.h).
struct Reentry {
    char kernal_active = 0;      // a pass is running: a pass asked for meanwhile returns at once
    char _doing_cs_hook = 0;     // a hook around a chat or a shell is running
    uint8_t _sfunc_pending = 0;  // bit 0: the chat key pressed during such a hook, still to serve
    int printf_depth = 0;        // od_printf calls under way
};

// One kernel pass: entered unless a pass is running already, in which case
// the caller does nothing (a message, a hook or a text shown by the pass).
class PassEntry {
  public:
    PassEntry();
    ~PassEntry();
    PassEntry(const PassEntry &) = delete;
    PassEntry &operator=(const PassEntry &) = delete;
    explicit operator bool() const { return entered_; }

  private:
    bool entered_;
};

// Runs `body` from inside a pass with the pass opened up, so that the passes
// `body` makes run in full: the chat, which must keep serving the carrier,
// the caller's bytes and the key that ends it.
void outside_the_pass(od_hook body);

// Runs an application hook around a chat or a shell, marked as such: while
// it runs the shell key is ignored and the chat key only noted.
void run_cs_hook(od_hook hook);

// One od_printf call; nested() when another was already under way (a pass
// inside it printed), which then must not use the outer call's buffer.
class PrintfEntry {
  public:
    PrintfEntry();
    ~PrintfEntry();
    PrintfEntry(const PrintfEntry &) = delete;
    PrintfEntry &operator=(const PrintfEntry &) = delete;
    bool nested() const { return nested_; }

  private:
    bool nested_;
};

}  // namespace portico

#endif
