/*
 * The log file: a plain-text record of each call, appended to, shared by
 * every node and call. A dated header when the log is opened, then one
 * time-stamped line per event, with CR LF line ends on disk. Each line goes
 * to the file in one write as soon as it is made, so that a door that is
 * killed or crashes still leaves its lines, and the lines of several nodes
 * never mix; the closing lines are pushed to stable storage before the file
 * is closed. While the log is open the hooks _log_wrt and _log_close let
 * the kernel, the page and chat, and the exit reach it; while they are null
 * nothing is logged. This file does not decide when events happen, only how
 * they are written.
 */
#include "kernel/log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kernel/kernel.h"
#include "kernel/run_state.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "portico.h"
#include "startup/startup.h"

namespace portico {

int (*_log_wrt)(int event);
void (*_log_close)(int errorlevel);
char globworkstr[257];

const char *const _log_messages[14] = {
    "Carrier lost, exiting door",
    "System operator terminating call, exiting door",
    "User's time limit expired, exiting door",
    "User keyboard inactivity time limit exceeded, exiting door",
    "System operator returning user to BBS, exiting door",
    "Exiting door with errorlevel %d",
    "Invoking operating system shell",
    "Returning from operating system shell",
    "User paging system operator",
    "Entering sysop chat mode",
    "Terminating sysop chat mode",
    "%s entering door",
    "Reason for chat: %s",
    "Exiting door",
};

namespace {

// The open log, or -1 while it is closed: a descriptor opened for
// appending, so that each line written in one call lands whole at the end
// of the file, whichever node writes it.
int logfile_descriptor = -1;

constexpr int LAST_NUMBERED_EVENT = 11;
constexpr int EVENT_PAGING = 8;
constexpr int MSG_EXIT_ERRORLEVEL = 5;
constexpr int MSG_ENTERING = 11;
constexpr int MSG_REASON = 12;
constexpr int MSG_EXIT_NO_OD_EXIT = 13;
constexpr size_t REASON_LINE_LENGTH = 67;

const char *const DEFAULT_DAYS[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const DEFAULT_MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The text for a message index: the application's, else the default.
const char *message(int index) {
    const char *text = od_control.od_logfile_messages[index];
    return text ? text : _log_messages[index];
}

// A day or month name, falling back to the default when it is not set.
const char *name_or_default(const char *name, const char *fallback) { return name ? name : fallback; }

// Formats into a string of whatever length the text needs.
std::string format(const char *pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

// Hands one piece of the log to the system in a single write where it can
// (a regular file takes it whole); errors while writing are not reported.
void write_out(const std::string &text) {
    (void)platform::write_all(logfile_descriptor, text.data(), text.size());
}

// The header: an empty line, then the dashes, the date and the program.
std::string header_line(int32_t now) {
    int hour, minute, second, mday, month0, year, wday;
    platform::local_time(now, &hour, &minute, &second, &mday, &month0, &year, &wday);
    if (wday < 0 || wday > 6) wday = 0;
    if (month0 < 0 || month0 > 11) month0 = 0;
    return format("\r\n----------  %s %02d %s %02d, %s\r\n",
                  name_or_default(od_control.od_day[wday], DEFAULT_DAYS[wday]), mday,
                  name_or_default(od_control.od_month[month0], DEFAULT_MONTHS[month0]), year % 100,
                  od_control.od_prog_name);
}

// One event line with the time now: the hour padded to keep columns aligned.
std::string event_line(const char *text) {
    int hour, minute, second, mday, month0, year, wday;
    platform::local_time(platform::calendar_now(), &hour, &minute, &second, &mday, &month0, &year, &wday);
    return format(">%3d:%02d:%02d  %s\r\n", hour, minute, second, text ? text : "");
}

void write_header(int32_t now) { write_out(header_line(now)); }

void write_event(const char *text) { write_out(event_line(text)); }

// Writes a line when logging is on, opening the log first if needed.
int log_line(const char *text) {
    if (od_control.od_logfile_disable) return TRUE;
    if (logfile_descriptor < 0 && !od_log_open()) return FALSE;
    write_event(text);
    return TRUE;
}

}  // namespace

// Writes numbered event 0 to 11; event 8 also writes the reason for chat.
int _log_write(int event) {
    if (event < 0 || event > LAST_NUMBERED_EVENT) return FALSE;
    log_line(message(event));
    if (event == EVENT_PAGING) {
        snprintf(globworkstr, sizeof globworkstr, message(MSG_REASON), od_control.user_reasonforchat);
        globworkstr[REASON_LINE_LENGTH] = '\0';
        log_line(globworkstr);
    }
    return TRUE;
}

// Writes the line that says how the door ended and closes the log.
void _close_logfile(int errorlevel) {
    if (od_control.od_logfile_disable || logfile_descriptor < 0) return;
    const char *text;
    if (_preorexit) {
        text = message(MSG_EXIT_NO_OD_EXIT);
    } else if (run.kernel._exitreason >= 1 && run.kernel._exitreason <= 5) {
        text = message(run.kernel._exitreason - 1);
    } else {
        snprintf(globworkstr, sizeof globworkstr, message(MSG_EXIT_ERRORLEVEL), errorlevel);
        text = globworkstr;
    }
    // The run's last lines reach the disk before the door hands back.
    std::string line = event_line(text);
    (void)platform::write_and_sync(logfile_descriptor, line.data(), line.size());
    close(logfile_descriptor);
    logfile_descriptor = -1;
    _log_wrt = nullptr;
    _log_close = nullptr;
}

// Appends the lines of a failed start to the log, creating the file when
// it is not there: the sysop's first place to look, also when the door
// never got as far as opening its log. Nothing when logging is off or the
// door keeps no log (no log hook installed).
void log_failure(const std::string &text) {
    if (od_control.od_logfile_disable || od_control.od_logfile == nullptr) return;
    bool was_open = logfile_descriptor >= 0;
    std::string lines;
    if (!was_open) {
        const char *name = od_control.od_logfile_name[0] ? od_control.od_logfile_name : "DOOR.LOG";
        platform::OpenOutcome outcome;
        int error = 0;
        int fd = platform::open_regular(name, O_WRONLY | O_APPEND | O_CREAT, 0666, &outcome, &error);
        if (fd < 0) return;
        logfile_descriptor = fd;
        lines = header_line(platform::calendar_now());
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.find_first_not_of(' ') != std::string::npos) lines += event_line(line.c_str());
        at = end + 1;
    }
    (void)platform::write_and_sync(logfile_descriptor, lines.data(), lines.size());
    if (!was_open) {
        close(logfile_descriptor);
        logfile_descriptor = -1;
    }
}

}  // namespace portico

using namespace portico;

// The start-up hook that turns logging on.
extern "C" void option_logfile(void) { od_log_open(); }

// Opens the log for appending and writes the header and the entering line.
extern "C" int od_log_open(void) {
    ensure_started();
    if (od_control.od_logfile_disable) return TRUE;
    // A second open would leak the descriptor and write a second header.
    if (logfile_descriptor >= 0) return TRUE;
    // Only a regular file: a FIFO or a device under the log's name must not
    // hold up the door. The CR LF line ends are written here.
    platform::OpenOutcome outcome;
    int error = 0;
    int fd = platform::open_regular(od_control.od_logfile_name, O_WRONLY | O_APPEND | O_CREAT, 0666, &outcome,
                                    &error);
    if (fd < 0) return FALSE;
    logfile_descriptor = fd;
    write_header(platform::calendar_now());
    snprintf(globworkstr, sizeof globworkstr, message(MSG_ENTERING), od_control.user_name);
    od_log_write(globworkstr);
    _log_wrt = _log_write;
    _log_close = _close_logfile;
    return TRUE;
}

// Writes one of the application's own lines with the time now.
extern "C" int od_log_write(const char *text) {
    ensure_started();
    return log_line(text);
}

// od_log_write with printf formatting, the line as long as it comes out.
extern "C" int od_log_printf(const char *format_text, ...) {
    ensure_started();
    if (format_text == nullptr) {
        od_control.od_error = ERR_PARAMETER;
        return FALSE;
    }
    va_list args;
    va_start(args, format_text);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format_text, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        od_control.od_error = ERR_PARAMETER;
        return FALSE;
    }
    std::string text(static_cast<size_t>(length), '\0');
    vsnprintf(text.data(), text.size() + 1, format_text, again);
    va_end(again);
    return log_line(text.c_str());
}
