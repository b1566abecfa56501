/*
 * Failed starts: the message where it has always gone (standard output),
 * and also on standard error, in the door's log file and in the system
 * log, then the end of the process.
 */
#ifndef PORTICO_STARTUP_FAILURE_H
#define PORTICO_STARTUP_FAILURE_H

#include <string>

namespace portico {

// Writes `text` (one or more lines ending in a line end) to the log file
// (created if need be) and to the system log (facility user, priority err).
void record_failure(const std::string &text);
// Ends a start that cannot go on: `text` on standard output, on standard error (when that is not the same
// file), in the log file and the system log; the exit code is od_errorlevel[1], or 69 when the door left it
// 0.
[[noreturn]] void start_failure(const std::string &text);

}  // namespace portico

#endif
