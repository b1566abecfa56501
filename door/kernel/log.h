/*
 * Log internals: the hooks through which the kernel, the page, the chat and
 * the exit reach the log while it is open (null while it is closed), and the
 * default message texts that start-up copies into od_logfile_messages.
 */
#ifndef PORTICO_KERNEL_LOG_H
#define PORTICO_KERNEL_LOG_H

#include <string>

namespace portico {

extern int (*_log_wrt)(int event);
extern void (*_log_close)(int errorlevel);
extern char globworkstr[257];
extern const char *const _log_messages[14];

int _log_write(int event);
void _close_logfile(int errorlevel);
// Appends the (possibly several) lines of a failed start to the log file,
// opened or created for it when it is not open; nothing when the door
// keeps no log.
void log_failure(const std::string &text);

}  // namespace portico

#endif
