/*
 * Door exit: od_exit's steps in order (time settlement, the before-exit
 * hook, the hang-up box, the return to the door directory, the write-back
 * of EXITINFO.BBS and the text drop file, the log's closing line, the
 * hang-up, the local screen and the port, the end of the process) and the
 * end-of-program handler that runs them when the program ends without
 * od_exit. The formats written are drop_files.cpp's and exitinfo.cpp's.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "kernel/kernel.h"
#include "kernel/log.h"
#include "kernel/status_line.h"
#include "kernel/sysop_watch.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "portico.h"
#include "screen/phys.h"
#include "serial/com.h"
#include "shell/shell.h"
#include "startup/drop_files.h"
#include "startup/exitinfo.h"
#include "startup/startup.h"

namespace portico {

namespace {

constexpr uint32_t DRAIN_TICKS = 192;
constexpr uint32_t CARRIER_WAIT_TICKS = 91;  // about 5 seconds at 18.2 a second
// Slices of about 55 ms: bounds the carrier wait even when the tick count
// stands still.
constexpr int CARRIER_WAIT_SLICES = 100;

// Gives back the time bound and adds the net time adjustment.
void settle_time() {
    od_control.user_timelimit = (int16_t)(od_control.user_timelimit + od_control.od_maxtime_deduction);
    uint32_t elapsed = 0;
    _ulongdiv(&elapsed, nullptr, (uint32_t)(platform::calendar_now() - door_start), 60);
    od_control.user_time_used = (uint16_t)(od_control.user_time_used + start_remaining -
                                           od_control.user_timelimit - (int32_t)elapsed);
    od_control.baud = _file_bps;
}

// A door that leads the session of its controlling terminal (Envy's pty,
// ENiGMA's) gives that terminal up before the caller's line is hung up. A
// BBS that learns of the hang-up closes the pty, and the kernel then sends
// the session leader SIGHUP and SIGCONT while the door is still ending;
// that SIGCONT discards any stop signal pending, and the leak check of a
// sanitizer build, which stops the process with ptrace at exit, then waits
// for a stop that never comes and the door never ends. Let go here, the
// terminal sends its SIGHUP and SIGCONT at once (to the door's own process
// group, which the door's exit would signal as well), and the BBS's close
// later signals no one.
void let_go_of_controlling_terminal() {
    if (getsid(0) != getpid()) return;
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    ioctl(tty, TIOCNOTTY);
    close(tty);
}

// Lowers DTR until the carrier goes (at most about 5 seconds), then raises
// it. A line that cannot drop (a pty, a pipe) is not waited on: the BBS
// learns of the hang-up from the exit code.
void hang_up_line() {
    _waitdrain(DRAIN_TICKS);
    let_go_of_controlling_terminal();
    serial::shut_down_bbs_socket();
    if (!serial::caller_line_can_drop()) return;
    _com_dtr(0);
    uint32_t start = platform::bios_ticks();
    for (int slice = 0; slice < CARRIER_WAIT_SLICES && _com_carrier(); ++slice) {
        uint32_t now = platform::bios_ticks();
        if (now < start || now - start >= CARRIER_WAIT_TICKS) break;
        giveup_slice();
    }
    _com_dtr(1);
}

// Logs a write-back that failed, so that the sysop learns why the BBS did
// not get the caller's time back (a file gone or write-protected is left
// as it is: the door never creates or forces the BBS's files).
void note_write_back(drop::WriteBack result, const char *path) {
    // Only into a log that is open: one is never started for this.
    if (result != drop::WriteBack::Failed || _log_close == nullptr) return;
    int error = errno;
    char line[OD_PATH_MAX + 128];
    snprintf(line, sizeof line, "Unable to write back %s: %s", path, strerror(error));
    od_log_write(line);
}

}  // namespace

bool _ulongdiv(uint32_t *quotient, uint32_t *remainder, uint32_t dividend, uint32_t divisor) {
    if (divisor == 0) return false;
    if (quotient) *quotient = dividend / divisor;
    if (remainder) *remainder = dividend % divisor;
    return true;
}

void _preexit() {
    if (!inited) return;
    _preorexit = 1;
    od_exit(od_control.od_errorlevel[0] ? od_control.od_errorlevel[7] : 6, 0);
}

}  // namespace portico

extern "C" void od_exit(int errorlevel, char hang_up) {
    using namespace portico;
    if (!inited) od_init();
    settle_time();
    if (od_control.od_before_exit) od_control.od_before_exit();

    void *box = nullptr;
    int width = 0, left = 0;
    if (hang_up && od_control.od_hanging_up != nullptr) {
        width = (int)strlen(od_control.od_hanging_up) + 4;
        left = 40 - width / 2;
        box = phys_createwin(left, 10, left + width - 1, 14, 0x19, "", 0x19);
        if (box != nullptr) {
            phys_gotoxy(42 - width / 2, 12);
            phys_cputs(od_control.od_hanging_up);
            restore_cursor();
        }
    }
    if (_final_dir != nullptr) {
        _chdir(_final_dir);
        free(_final_dir);
        _final_dir = nullptr;
    }
    if (od_control.od_extended_info) note_write_back(write_exitinfo(), exitinfo_path());
    note_write_back(drop::write_drop_file(), ipath);
    free_line_stores();
    if (_log_close) _log_close(errorlevel);
    if (hang_up && serial::line_in_use()) hang_up_line();
    if (box != nullptr) phys_delwin(left, 10, left + width - 1, 14, box);
    phys_window(1, 1, 80, 25);
    phys_setattrib(0x07);
    if (od_control.od_clear_on_exit) {
        phys_clrscr();
    } else {
        phys_gotoxy(1, 1);
    }
    _com_close();
    note_run_end();
    inited = 0;
    platform::console_flush();
    watch_stop();
    platform::console_close();
    if (!od_control.od_noexit && !_preorexit) exit(errorlevel);
}
