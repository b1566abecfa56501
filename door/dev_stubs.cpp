// Temporary weak placeholders so that every subsystem links while the others
// are being written. Each real definition overrides its placeholder; this
// file is deleted once every subsystem is in.
#include <stdarg.h>
#include <stdio.h>

#include "portico.h"
#include "kernel/kernel.h"
#include "kernel/log.h"
#include "kernel/page_chat.h"
#include "kernel/status_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "screen/phys.h"
#include "serial/com.h"
#include "shell/shell.h"
#include "startup/startup.h"
#include "terminal/terminal.h"

// Gives the linker a fallback for the door's C interface and the portico internals. A weak symbol
// yields to an ordinary definition of the same symbol without a duplicate-definition error, so
// kernel.cpp's od_kernel or last_status replaces the one here, initial value included. The match
// is by linker symbol: a C++ function whose namespace or parameter types differ becomes a separate
// symbol and leaves the fallback in force. The bodies do next to no work, and their fixed results
// steer callers down quiet paths: no key, no bytes, no time passing.
#define W __attribute__((weak))

extern "C" {
// Static storage starts zeroed, so baud is 0, which od_carrier, od_set_dtr and caller_input in the
// kernel take to mean there is no remote caller.
W struct ODControl od_control;
W void od_init(void) {}
// Returns to its caller. kernel_exit_function points at od_exit by default, so with this body a
// kernel pass carries on after kernel_exit.
W void od_exit(int, char) {}
W void od_disp(const char *, int, char) {}
W void od_disp_str(const char *) {}
W void od_putch(int) {}
W void od_repeat(char, unsigned char) {}
W void od_clr_scr(void) {}
W void od_set_attrib(int) {}
W void od_set_cursor(int, int) {}
W void od_clr_line(void) {}
W int od_get_key(int) { return 0; }
// Answers with the first of the offered characters, so the argument must point to a readable
// string.
W char od_get_answer(const char *o) { return o[0]; }
W void od_clear_keybuffer(void) {}
W void od_printf(const char *, ...) {}
W uint8_t od_colour_config(const char *) { return 7; }
// Leaves an empty entry, which booth::answer_index turns into 0 - 1 = -1, meaning no answer.
W void od_input_str(char *b, int, unsigned char, unsigned char) { if (b) b[0] = 0; }
W void od_kernel(void) {}
W int od_carrier(void) { return 0; }
W void od_set_dtr(char) {}
W void od_page(void) {}
W void od_chat(void) {}
W void option_logfile(void) {}
W int od_log_open(void) { return 1; }
W int od_log_write(const char *) { return 1; }
W void option_mps(void) {}
W void od_set_statusline(int8_t) {}
W int od_set_personality(const char *) { return 0; }
W int od_add_personality(const char *, uint8_t, uint8_t, void (*)(uint8_t)) { return 0; }
W void pdef_standard(uint8_t) {}
W void option_config(void) {}
W int od_spawn(const char *) { return 0; }
W int od_spawnvpe(int, const char *, char *const[], char *const[]) { return -1; }
}

namespace portico {
W void phys_init() {}
W void phys_window(int, int, int, int) {}
W void phys_gotoxy(int, int) {}
W void phys_setattrib(int) {}
W void phys_setscroll(int) {}
W void phys_cursor(int) {}
W void phys_gettextinfo(TextInfo *i) { *i = TextInfo{1, 1, 80, 25, 7, 1, 1}; }
W void phys_putch(int) {}
W int phys_cputs(const char *) { return 0; }
W int phys_cprintf(const char *, ...) { return 0; }
W void phys_clrscr() {}
W int phys_gettext(int, int, int, int, void *) { return 1; }
W int phys_puttext(int, int, int, int, const void *) { return 1; }
W int phys_movetext(int, int, int, int, int, int) { return 1; }
W void *phys_createwin(int, int, int, int, uint8_t, const char *, uint8_t) { return nullptr; }
W void phys_delwin(int, int, int, int, void *) {}
namespace screen {
// Has static storage because cell_at returns a reference that must outlive the call; every
// position shares this one cell.
static Cell blank;
W const Cell &cell_at(int, int) { return blank; }
W int cursor_x() { return 1; }
W int cursor_y() { return 1; }
W bool cursor_visible() { return true; }
W uint64_t generation() { return 0; }
W uint64_t bells() { return 0; }
W void dump(char *, uint8_t *) {}
}  // namespace screen

namespace platform {
// The clock stands at 0: timers started from it set next_minute to 0 + 60 = 60, and minute_tick
// returns early because 0 < 60.
W int32_t calendar_now() { return 0; }
W uint32_t bios_ticks() { return 0; }
// Writes through all seven pointers unchecked, so none may be null.
W void local_time(int32_t, int *h, int *m, int *s, int *d, int *mo, int *y, int *w) {
    *h = *m = *s = *mo = *w = 0; *d = 1; *y = 2026;
}
W void set_clock(const ClockSource *) {}
W void console_open() {}
W void console_close() {}
W bool console_active() { return false; }
W void console_flush() {}
W void console_flush_if_due() {}
W int console_input_fd() { return -1; }
W void console_poll_input() {}
// Must be false for a constant result: local_keyboard in the kernel loops until no key is waiting.
W bool local_key_waiting() { return false; }
W uint16_t local_key_read() { return 0; }
W void push_local_key(uint16_t) {}
W void console_suspend() {}
W void console_resume() {}
W void console_disable() {}
W void wait_for_input(int) {}
W void install_signal_handlers() {}
W bool hangup_signalled() { return false; }
// A plain fopen that takes no lock; the result is null on failure, and otherwise the stream is the
// caller's to close.
W FILE *open_locked(const char *n, const char *m) { return fopen(n, m); }
// Leaves both output arguments untouched, so they mean nothing after a false result.
W bool find_file_nocase(const std::string &, const std::string &, std::string *, int64_t *) { return false; }
W std::string dos_to_native_path(const std::string &p) { return p; }
}  // namespace platform

W uint32_t _forced_bps = 1;
W uint8_t _forced_port = 0xFF;
W void _com_ini() {}
W void _com_close() {}
// Any nonzero value counts as carrier present; 0 would make check_carrier end the door when baud
// is nonzero.
W int _com_carrier() { return 0x80; }
W void _com_dtr(char) {}
W char _com_inbound() { return 0; }
W char _com_getchar() { return 0; }
// Reporting nothing left to send lets _waitdrain finish at once, which matters while bios_ticks
// stands still and cannot run out its limit.
W char _com_outbound() { return 0; }
W void _com_sendchar(char) {}
W void _com_send_buf(const char *, int) {}
W void _com_clear_inbound() {}
W void _com_clear_outbound() {}
namespace serial {
W void set_test_connection(Connection *) {}
W Connection *active_connection() { return nullptr; }
}  // namespace serial

W uint16_t _in_buf_size = 256;
// Reports success without allocating anything.
W bool alloc_input_buffer(uint16_t) { return true; }
W void add_to_buffer(char, char) {}
W int get_char() { return 0; }
W int keys_waiting() { return 0; }
W void _remotechar(char) {}
// A const object at namespace scope is otherwise local to its source file, so extern gives it the
// external linkage a weak symbol needs. The text steps back, blanks the character and steps back
// again.
W extern const char backstr[] = "\b \b";
W char _colour_check_char = 0;
W const char *_colour_end_pos = nullptr;

W char kernal_active, warned, _force_update, last_status, sysop_key, _doing_cs_hook, is_shell;
W int32_t last_activity, next_minute, next_statup;
W int16_t last_inactivity_setting;
W uint8_t _sfunc_pending, _multitasker;
W uint32_t _last_kernel;
W int8_t _exitreason;
W void _mt_init() {}
W void giveup_slice() {}
W void _waitdrain(uint32_t) {}
W void kernel_start_timers(int32_t) {}
W void kernel_reset() {}

// Null means no log is open; shell_key_action tests the pointer before calling it.
W int (*_log_wrt)(int) = nullptr;
W void (*_log_close)(int) = nullptr;
W char globworkstr[257];
// The empty braces make this a definition and set all 14 entries to null, so an entry cannot be
// used as text.
W extern const char *const _log_messages[14] = {};
W int _log_write(int) { return 0; }
W void _close_logfile(int) {}

// Equal to NO_STATUS_LINE in the kernel, so refresh_status returns before drawing.
W uint8_t status_line = 8;
W void (*current_status_function)(uint8_t) = nullptr;
W int (*_set_personality)(const char *) = nullptr;
W char _desired_personality[33];
W char _ra_status;
W int8_t ra_status_to_set;
W void store_cursor() {}
W void restore_cursor() {}
W void _add_key(uint16_t) {}
W void _remove_key(uint16_t) {}
W void personality_startup() {}
W void status_reset() {}

W char chatted;
W int _pageprompt(char *) { return 0; }

// The initialiser belongs to _preset alone; the other four start at 0.
W char inited, _is_callback, _called_from_config, _preorexit, _preset = 1;
W int32_t door_start;
W int16_t start_remaining;
W uint32_t _file_bps;
W char *storestr[LINE_STORES];
W char ipath[120], exitpath[120];
W int16_t is_sysop, is_cosys;
W uint8_t doorsys_lock;
W int16_t _node_number = -1;
W char *_final_dir;
W extern const char *const _config_text[47] = {};
W extern const char *const _config_lines[25] = {};
W extern const char *const _config_colours[12] = {};
W void toname(char *) {}
// Returns the name pointer itself and ignores the directory, so the result lives only as long as
// the argument.
W const char *makepath(const char *, const char *n) { return n; }
W bool _strmatchtail(const char *, const char *) { return false; }
W long _fsize(FILE *) { return 0; }
W int _accessmode(const char *, int) { return -1; }
W int search_in_dir(const char *const *, int, char *, const char *) { return 0xFF; }
W int search_for_infofile(const char *const *, int, char *, char *) { return 0xFF; }
W void _preexit() {}
W void native_path(char *, int) {}

// Returns 0 though the working directory stays as it was.
W int _chdir(const char *) { return 0; }
}  // namespace portico
