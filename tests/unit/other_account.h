/*
 * For the unit tests of the shared files' permissions: a check run in a
 * child process under an account that owns nothing in the test directory.
 * It is not a test itself, and it changes nothing in the calling process.
 */
#ifndef URNA_TESTS_OTHER_ACCOUNT_H
#define URNA_TESTS_OTHER_ACCOUNT_H

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs `check` in a child process as an account that owns nothing here
// (nobody, when the tests run as root); false when the child failed.
inline bool as_other_account(void (*check)()) {
    pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(90);
        check();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#endif
