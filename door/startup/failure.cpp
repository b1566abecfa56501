/*
 * Failed starts, told where a sysop looks. Under a BBS the door's standard
 * output and error are often the caller's screen (cleared by the BBS a
 * moment later) or a pipe nobody reads, and the BBS keeps only the exit
 * code; so every refusal and critical error at start-up also goes to the
 * door's log file (created for it) and to the system log, and ends the
 * process with a code that is not success. This file does not decide what
 * counts as a failure or word the messages; start-up, door.cfg and the
 * connection do.
 */
#include "startup/failure.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kernel/log.h"
#include "platform/console.h"
#include "portico.h"
#include "startup/startup.h"

namespace portico {

namespace {

// The exit code of a failed start when the door set no od_errorlevel[1]
// (the sysexits.h code for a service that is not available).
constexpr int DEFAULT_START_FAILURE_EXIT = 69;

// True when descriptors `a` and `b` are the same open file (a terminal
// given as both standard output and error): the message is printed once.
bool same_open_file(int a, int b) {
    struct stat first, second;
    if (fstat(a, &first) != 0 || fstat(b, &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The message as one line for the system log.
std::string one_line(const std::string &text) {
    std::string line;
    bool blank = true;
    for (char c : text) {
        bool space = c == '\n' || c == '\r' || c == ' ';
        if (space) {
            if (!blank) line += ' ';
            blank = true;
            continue;
        }
        line += c;
        blank = false;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

}  // namespace

void record_failure(const std::string &text) {
    log_failure(text);
    syslog(LOG_USER | LOG_ERR, "%s", one_line(text).c_str());
}

[[noreturn]] void start_failure(const std::string &text) {
    inited = 0;
    platform::console_close();
    fputs(text.c_str(), stdout);
    fflush(stdout);
    if (!same_open_file(STDOUT_FILENO, STDERR_FILENO)) {
        fputs(text.c_str(), stderr);
        fflush(stderr);
    }
    record_failure(text);
    int code = od_control.od_errorlevel[1];
    exit(code != 0 ? code : DEFAULT_START_FAILURE_EXIT);
}

}  // namespace portico

extern "C" void od_log_failure(const char *text) {
    if (text != nullptr) portico::record_failure(text);
}
