/*
 * The sysop's console: owns the terminal on standard input and output while
 * the door runs. It puts the terminal in raw mode (on the alternate screen
 * when the terminal has one), mirrors the local screen grid there through
 * the frame differ (render.h) in the sequences the terminfo entry for TERM
 * gives and in the locale's character set, sounds the grid's bells, and
 * turns typed bytes into PC key codes through the key decoder. It never
 * changes the grid. Without a terminal that can address the cursor (or when
 * the caller's connection is standard input and output) it stays headless.
 */
#include "platform/console.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/key_decode.h"
#include "platform/render.h"
#include "platform/signals.h"
#include "platform/terminfo.h"
#include "platform/video.h"
#include "platform/watch.h"

namespace portico::platform {
namespace {

constexpr int INPUT_FD = CONSOLE_INPUT_FD;
constexpr int OUTPUT_FD = CONSOLE_OUTPUT_FD;
constexpr int FLUSH_INTERVAL_MS = 50;
// How often a door busy without waiting (a caller's flood) reads the
// terminal for the sysop's keys: the wait reads it whenever it wakes.
constexpr int KEY_READ_INTERVAL_MS = 10;
constexpr int MAX_BELLS_PER_FLUSH = 3;
// A hang-up signal this soon after the terminal was found gone is the
// terminal's own, not the caller's.
constexpr int64_t LOSS_GRACE_MS = 5000;
// How often a wait for a child looks at the terminal when the system
// cannot wake it for the child's end.
constexpr int CHILD_POLL_MS = 100;

// Read by the fatal-signal path: plain data only.
volatile sig_atomic_t active = 0;
volatile sig_atomic_t resized = 0;
struct termios saved_termios;
char leave_bytes[512];  // what gives the terminal back, made at open
size_t leave_length = 0;

TerminalCaps caps;
bool utf8 = true;
std::string enter_bytes;

bool disabled = false;
bool suspended = false;
bool lost = false;  // the terminal hung up; never taken again
int64_t lost_at_ms = 0;
std::optional<Frame> shown;  // what the terminal shows; empty = unknown
uint64_t shown_generation = 0;
uint64_t bells_sounded = 0;
int64_t last_flush_ms = 0;
int64_t last_input_ms = 0;
int64_t last_read_ms = 0;  // when the terminal was last read, on the coarse clock
int term_columns = SCREEN_COLUMNS, term_rows = SCREEN_ROWS;
KeyDecoder decoder;
// A local key and whether the watcher (watch.h) typed it.
struct LocalKey {
    uint16_t code;
    bool from_watcher;
};
std::deque<LocalKey> keys;
bool last_from_watcher = false;
std::vector<uint16_t> decoded;

// Milliseconds of the door's clock.
int64_t now_ms() { return monotonic_ms(); }

// Writes everything, waiting for a slow terminal; gives up on an error.
void write_all(const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = write(OUTPUT_FD, data, length);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{OUTPUT_FD, POLLOUT, 0};
            poll(&p, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            if (errno == EIO) console_lost();  // the terminal has gone away
            return;
        }
    }
}

// Notes a window size change; the next flush redraws.
void on_winch(int) {
    resized = 1;
    wake_the_wait();
}

// The terminal's size; its terminfo entry's, or 80 x 25, when it does not say.
void read_size() {
    winsize ws{};
    if (ioctl(OUTPUT_FD, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        term_columns = ws.ws_col;
        term_rows = ws.ws_row;
    } else {
        term_columns = caps.columns > 0 ? caps.columns : SCREEN_COLUMNS;
        term_rows = caps.lines > 0 ? caps.lines : SCREEN_ROWS;
    }
}

// Raw mode: every byte as typed, no echo, no signals from keys, no output
// processing; reads never block. Async-signal-safe.
bool enter_raw_mode() {
    struct termios raw = saved_termios;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    return tcsetattr(INPUT_FD, TCSANOW, &raw) == 0;
}

// How the sysop's 8-bit bytes read in a locale that is not UTF-8: each as
// the locale's character for it (ISO-8859-1's é is CP437's), or, where the
// locale has none (the C locale has none above 0x7F), as 8th-bit Alt. A
// locale that is named but not installed has none either.
KeyDecoder::EightBitTable eight_bit_table() {
    KeyDecoder::EightBitTable table;
    table.fill(KeyDecoder::NOT_A_CHARACTER);
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == nullptr) return table;
    locale_t before = uselocale(locale);
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        char c = static_cast<char>(byte);
        wchar_t wide = 0;
        mbstate_t state{};
        // Control characters (C1) are no keys of their own.
        if (mbrtowc(&wide, &c, 1, &state) != 1 || static_cast<uint32_t>(wide) < 0xA0) continue;
        int cp437 = unicode_to_cp437(static_cast<char32_t>(wide));
        table[byte - 0x80] = static_cast<int16_t>(cp437 > 0 ? cp437 : 0);
    }
    uselocale(before);
    freelocale(locale);
    return table;
}

// Reads the terminal's abilities; false, with a note for the sysop on
// standard error, when the door cannot draw on it.
bool learn_terminal() {
    std::string why;
    const char *term = getenv("TERM");
    if (load_terminal_caps(term, &caps, &why) && !caps.can_address())
        why = std::string("TERM=") + term + " cannot place the cursor";
    if (!why.empty()) {
        fprintf(stderr, "Note [Portico]: %s.\nNote [Portico]: the door runs without the sysop's screen.\n",
                why.c_str());
        return false;
    }
    utf8 = locale_is_utf8();
    if (!utf8) decoder.set_eight_bit(eight_bit_table());
    // Alternate screen, then margins that never wrap, so that no cell can
    // scroll. Back: reset, margins, cursor, the sysop's own screen (or a
    // clean one where the terminal has no alternate screen).
    enter_bytes = caps.enter_alternate + caps.margins_off;
    std::string leave = caps.attributes_off + caps.margins_on + caps.show_cursor;
    leave += caps.leave_alternate.empty() ? caps.clear_screen : caps.leave_alternate;
    leave_length = leave.size() < sizeof leave_bytes ? leave.size() : sizeof leave_bytes;
    memcpy(leave_bytes, leave.data(), leave_length);
    return true;
}

// Takes the terminal and schedules a full redraw.
void take_terminal() {
    write_all(enter_bytes.data(), enter_bytes.size());
    shown.reset();
    resized = 1;
    active = 1;
}

// Gives the terminal back; async-signal-safe.
void give_back_terminal() {
    ssize_t ignored = write(OUTPUT_FD, leave_bytes, leave_length);
    (void)ignored;
    tcsetattr(INPUT_FD, TCSANOW, &saved_termios);
}

void close_at_exit() { console_close(); }

// True when the terminal on standard input has hung up.
bool terminal_hung_up() {
    pollfd p{INPUT_FD, 0, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return true;
    struct termios modes;
    return tcgetattr(INPUT_FD, &modes) != 0 && (errno == EIO || errno == EBADF);
}

// A descriptor that becomes readable when the child ends, or -1.
int child_exit_fd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

}  // namespace

// The locale's character set is UTF-8. A locale that is named but not
// installed is judged by its name.
bool locale_is_utf8() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale != nullptr) {
        const char *codeset = nl_langinfo_l(CODESET, locale);
        bool yes = codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
        freelocale(locale);
        return yes;
    }
    const char *name = nullptr;
    for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        name = getenv(variable);
        if (name && *name) break;
    }
    return name && (strcasestr(name, "UTF-8") || strcasestr(name, "UTF8"));
}

// Takes the sysop's terminal if there is one.
void console_open() {
    if (active || suspended || disabled || lost) return;
    if (!isatty(INPUT_FD) || !isatty(OUTPUT_FD)) return;
    static bool learned = false, drawable = false;
    if (!learned) {
        learned = true;
        drawable = learn_terminal();
    }
    if (!drawable) return;
    if (tcgetattr(INPUT_FD, &saved_termios) != 0) return;
    install_fatal_handlers();
    static bool exit_hook = false;
    if (!exit_hook) {
        atexit(close_at_exit);
        exit_hook = true;
    }
    install_handler(SIGWINCH, on_winch, SA_RESTART);
    if (!enter_raw_mode()) return;
    take_terminal();
    console_flush();
}

// Puts the terminal back as it was found; also from a signal handler.
void console_close() {
    if (!active && !suspended) return;
    bool was_active = active;
    active = 0;
    suspended = false;
    if (was_active) give_back_terminal();
}

bool console_active() { return active != 0; }

bool console_holds_terminal() { return active != 0 || suspended; }

// Draws what changed since the last flush and sounds new bells, here and
// on the watcher's terminal.
void console_flush() {
    watch_flush();
    if (!active) return;
    last_flush_ms = now_ms();
    bool redraw = resized != 0;
    uint64_t bells = video_memory.bells;
    if (!redraw && shown && video_memory.generation == shown_generation && bells == bells_sounded) return;
    if (redraw) {
        resized = 0;
        read_size();
        shown.reset();
    }
    std::string out;
    for (uint64_t i = bells_sounded; i < bells && i < bells_sounded + MAX_BELLS_PER_FLUSH; ++i)
        out += caps.bell;
    bells_sounded = bells;
    Frame next = capture_frame();
    shown_generation = video_memory.generation;
    Display display{&caps, utf8, term_columns, term_rows};
    out += render_frame(shown ? &*shown : nullptr, next, display);
    write_all(out.data(), out.size());
    shown = next;
}

// Flushes during long output, at most every 50 ms.
void console_flush_if_due() {
    if (!active && !watch_attached()) return;
    int64_t now = now_ms();
    if (now - last_flush_ms < FLUSH_INTERVAL_MS) return;
    last_flush_ms = now;
    console_flush();
}

int console_input_fd() { return active ? INPUT_FD : -1; }

// Reads and decodes whatever the terminal has sent.
void console_poll_input() {
    if (!active) return;
    last_read_ms = coarse_ms();
    uint8_t buffer[256];
    bool got = false;
    for (;;) {
        ssize_t n = read(INPUT_FD, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EIO) {  // the terminal has gone away
            console_lost();
            return;
        }
        if (n <= 0) break;
        got = true;
        for (ssize_t i = 0; i < n; ++i) decoder.feed(buffer[i], decoded);
        if (static_cast<size_t>(n) < sizeof buffer) break;
    }
    int64_t now = now_ms();
    if (!got) {
        int64_t idle = now - last_input_ms;
        decoder.time_passed(static_cast<int>(idle > 60000 ? 60000 : idle), decoded);
    }
    last_input_ms = now;
    for (uint16_t code : decoded) keys.push_back({code, false});
    decoded.clear();
}

// True when a local key is ready, from the console or the watcher.
// A key typed while the door keeps busy is read within a few milliseconds,
// without a system call on every kernel pass.
bool local_key_waiting() {
    if (keys.empty() && (active || watch_attached()) && coarse_ms() - last_read_ms >= KEY_READ_INTERVAL_MS) {
        last_read_ms = coarse_ms();
        console_poll_input();
        watch_poll_input();
    }
    return !keys.empty();
}

bool local_keys_queued() { return !keys.empty(); }

// The next local key; 0 when there is none (it never blocks).
uint16_t local_key_read() {
    if (!local_key_waiting()) return 0;
    uint16_t code = keys.front().code;
    last_from_watcher = keys.front().from_watcher;
    keys.pop_front();
    return code;
}

// Queues a key as if typed.
void push_local_key(uint16_t code) { keys.push_back({code, false}); }

// Queues a key the watcher typed.
void push_watcher_key(uint16_t code) { keys.push_back({code, true}); }

bool last_key_from_watcher() { return last_from_watcher; }

// Gives the terminal to a child program.
void console_suspend() {
    if (!active) return;
    active = 0;
    suspended = true;
    give_back_terminal();
}

// Takes the terminal back after a child program, with a full redraw.
void console_resume() {
    if (!suspended) return;
    suspended = false;
    // The settings saved at open stay the ones to give back, whatever the
    // child left behind.
    if (!enter_raw_mode()) return;
    take_terminal();
    console_flush();
}

// The door is about to stop (SIGTSTP): leave the sysop a usable terminal.
// The console stays the door's, so that it is taken again when the door
// goes on; what the terminal shows is then redrawn.
void console_stop() {
    if (active) give_back_terminal();
}

// The door goes on (SIGCONT, after a stop of any kind): whoever had the
// terminal meanwhile may have changed its modes and its screen.
void console_continue() {
    if (!active) return;
    enter_raw_mode();
    ssize_t ignored = write(OUTPUT_FD, enter_bytes.data(), enter_bytes.size());
    (void)ignored;
    resized = 1;
}

// Never take the terminal (it is the caller's connection).
void console_disable() {
    disabled = true;
    console_close();
}

// The terminal hung up: stop using it for good, so that no wait spins on
// it and the door goes on for the caller without it.
void console_lost() {
    if (!active && !suspended) return;
    active = 0;
    suspended = false;
    lost = true;
    lost_at_ms = now_ms();
    keys.clear();
}

bool console_was_lost() { return lost; }

// Whether the terminal the console holds (or held until a moment ago) is
// the one that hung up.
bool console_terminal_gone() {
    if (lost) return now_ms() - lost_at_ms < LOSS_GRACE_MS;
    if (!active && !suspended) return false;
    return terminal_hung_up();
}

// Waits for a child that has the terminal; gives up when the terminal
// hangs up, so that the caller is not kept waiting for a program whose
// screen is gone. The child is then hung up on, as the terminal would.
bool console_wait_child(pid_t pid, int *status) {
    bool watch = suspended && !lost;
    int exit_fd = watch ? child_exit_fd(pid) : -1;
    bool ended = false;
    for (;;) {
        pid_t got = waitpid(pid, status, watch ? WNOHANG : 0);
        if (got == pid || (got < 0 && errno != EINTR)) {
            ended = true;
            break;
        }
        if (got != 0) continue;
        if (terminal_hung_up()) break;
        pollfd fds[2] = {{INPUT_FD, 0, 0}, {exit_fd, POLLIN, 0}};
        poll(fds, exit_fd >= 0 ? 2 : 1, exit_fd >= 0 ? -1 : CHILD_POLL_MS);
    }
    if (exit_fd >= 0) close(exit_fd);
    if (ended) return true;
    kill(pid, SIGHUP);
    if (getpgid(pid) == pid) kill(-pid, SIGHUP);
    waitpid(pid, status, WNOHANG);
    console_lost();
    return false;
}

bool console_sequence_pending() { return active && decoder.pending(); }

size_t console_key_count() { return keys.size(); }

}  // namespace portico::platform
