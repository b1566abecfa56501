/*
 * The port operations (_com_): choosing and opening the back end at start-up
 * (_com_ini), closing it, and the operations that every other part of the
 * door calls, dispatched to whichever connection is in use. The waits for a
 * full transmit queue and for a received byte live here, and they always
 * run the kernel and sleep on the descriptor rather than spin. How bytes
 * move on a descriptor is fd_connection.cpp's business.
 */
#include "serial/com.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "kernel/kernel.h"
#include "kernel/run_state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/wait.h"
#include "portico.h"
#include "serial/fd_connection.h"
#include "startup/failure.h"

namespace portico {

namespace {

constexpr uint32_t NO_FORCED_BPS = 1;
constexpr uint8_t NO_FORCED_PORT = 0xFF;
constexpr uint16_t DEFAULT_RX_BUF = 256;
constexpr uint16_t DEFAULT_TX_BUF = 1024;
// A provided connection (handed over, or connected to) stands in for a
// FOSSIL driver, whose buffers are its own: its transmit queue holds many
// whole screens, so that a screen leaves in one write, and so does the
// echo of a long paste (two writes in a row would wait for the caller's
// delayed acknowledgement under Nagle's algorithm), more than door.cfg's
// size can say. Pages of the queue that are never used cost nothing.
constexpr uint32_t PROVIDED_TX_BUF = 256 * 1024;
constexpr int8_t METHOD_PROVIDED = 1;
constexpr int8_t METHOD_DEVICE = 2;
constexpr uint32_t UART_CLOCK_RATE = 115200;
// The receive FIFO trigger levels a 16550 offers; any other setting means 4.
constexpr int8_t FIFO_TRIGGER_LEVELS[] = {1, 4, 8, 14};
constexpr int8_t DEFAULT_FIFO_TRIGGER = 4;

const char MSG_NO_MEMORY[] = "Critical Error [Portico]: Not enough memory.\n";
const char MSG_NO_ADDRESS[] = "Critical Error [Portico]: Serial port address unknown.\n";
const char MSG_NO_UART[] = "Critical Error [Portico]: No UART at specified port address.\n";
const char MSG_NO_LINE[] =
    "Critical Error [Portico]: There is no line to the caller: %s, and no connection was handed over. Start "
    "the door the way the BBS gives it the caller: --stdio (the caller on standard input and output), "
    "--connect HOST:PORT or --connect PATH (a port or socket to connect back to), --handle N (an inherited "
    "descriptor) or --device PATH (a serial line).\n";
// A line rate to show for a caller whose line the command line gives when
// the drop file gives none (it describes a local caller).
constexpr uint32_t GIVEN_LINE_BPS = 38400;
// How long connecting to the BBS's port may take.
constexpr int CONNECT_TIMEOUT_MS = 10000;

// Line rates that termios offers and 115200 divides exactly.
struct LineRate {
    uint32_t bps;
    speed_t code;
};
const LineRate line_rates[] = {
    {50, B50},     {75, B75},       {150, B150},     {200, B200},     {300, B300},
    {600, B600},   {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

// Line rates a handed-over line is set to, as a FOSSIL driver takes them;
// any other rate leaves the line as the BBS set it.
const LineRate fossil_rates[] = {
    {300, B300},   {600, B600},   {1200, B1200},   {2400, B2400},
    {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
};

// Where the caller's line comes from, in the order the choice is made;
// Unnamed: nothing names it (standard input and output, or a socket that
// DOOR32.SYS type 0 hands over, are looked at next).
enum class LineSource { Stdio, Connect, GivenHandle, OwnDevice, DropHandle, DropSocket, Unnamed };

// Whether the door was told that the caller's terminal is UTF-8 (asking
// the terminal comes later, once the connection is open).
bool utf8_asked() {
    return od_control.od_caller_utf8 != OD_UTF8_OFF && od_control.od_caller_utf8 != OD_UTF8_AUTO;
}
serial::Connection *test_connection = nullptr;
serial::Connection *active = nullptr;
// The door's wait watches whichever connection is in use.
[[maybe_unused]] const bool waited_line_set =
    (platform::set_waited_line([]() -> platform::WaitedLine * { return active; }), true);
std::unique_ptr<serial::FdConnection> owned;

// Ends start-up with one of the start-up messages.
[[noreturn]] void critical_error(const char *message) { start_failure(message); }

// Ends start-up because the caller's line cannot be used.
[[noreturn]] void line_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void line_error(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    int length = vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(length > 0 ? (size_t)length : 0, '\0');
    if (length > 0) vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    start_failure(text);
}

// The /dev/tty device: whoever opens it gets the session's own terminal.
bool is_dev_tty(const struct stat &info) { return S_ISCHR(info.st_mode) && info.st_rdev == makedev(5, 0); }

// Notes which open file `fd` is.
FileIdentity identify(int fd) {
    FileIdentity identity;
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) return identity;
    identity.known = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    if (S_ISCHR(info.st_mode)) identity.terminal = info.st_rdev;
    identity.controlling_tty = is_dev_tty(info);
    return identity;
}

// True when `fd` is the file `identity` notes: the same inode, the same
// character device under another name, or the session's terminal reached
// through /dev/tty.
// `info` is what fstat gave for `fd`.
bool same_file(const FileIdentity &identity, int fd, const struct stat &info) {
    if (!identity.known) return false;
    if (info.st_dev == identity.device && info.st_ino == identity.inode) return true;
    if (S_ISCHR(info.st_mode) && identity.terminal != 0 && info.st_rdev == identity.terminal) return true;
    if (identity.controlling_tty && isatty(fd) && tcgetsid(fd) == getsid(0)) return true;
    return false;
}

bool same_file(const FileIdentity &identity, int fd) {
    struct stat info;
    return identity.known && fstat(fd, &info) == 0 && same_file(identity, fd, info);
}

// Remembers the files of the caller's line as it is opened.
void note_caller_files(int read_fd, int write_fd) {
    run.serial.caller_files[0] = identify(read_fd);
    run.serial.caller_files[1] = write_fd == read_fd ? run.serial.caller_files[0] : identify(write_fd);
}

// A fatal signal: the line goes back to the BBS as it came.
void hand_back_on_crash() {
    if (serial::FdConnection *connection = owned.get()) connection->hand_back();
}

// Stops using the current back end (closing it when the door owns it).
void drop_connection() {
    platform::set_line_hand_back(nullptr);
    if (owned) {
        owned->close();
        owned.reset();
    }
    active = nullptr;
    run.serial.caller_utf8 = false;
}

// The termios code for `baud` when the rate is to be set, else 0.
speed_t rate_code(uint32_t baud) {
    if (baud == 0 || UART_CLOCK_RATE % baud != 0) return 0;
    for (const LineRate &rate : line_rates) {
        if (rate.bps == baud) return rate.code;
    }
    return 0;
}

// The termios code a handed-over line takes for `baud`, or 0 to keep its rate.
speed_t fossil_rate_code(uint32_t baud) {
    if (od_control.od_disable & DIS_BPS_SETTING) return 0;
    for (const LineRate &rate : fossil_rates) {
        if (rate.bps == baud) return rate.code;
    }
    return 0;
}

// Raw 8N1, hang-up on close off, rate set only where it is exact.
void configure_device(int fd, uint32_t baud) {
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) return;
    cfmakeraw(&settings);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | HUPCL);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (speed_t code = rate_code(baud)) {
        cfsetispeed(&settings, code);
        cfsetospeed(&settings, code);
    }
    tcsetattr(fd, TCSANOW, &settings);
}

// True when the terminal `fd` is one of the door's standard descriptors or
// the terminal of its session.
bool is_door_terminal(int fd) {
    struct stat device;
    if (fstat(fd, &device) != 0 || !S_ISCHR(device.st_mode)) return false;
    for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat info;
        if (fstat(standard, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device.st_rdev)
            return true;
    }
    pid_t session = tcgetsid(fd);
    return session != -1 && session == getsid(0);
}

// Rewrites a FIFO trigger level the device cannot take to 4, unless the FIFO is left alone.
void settle_fifo_trigger() {
    if (od_control.od_com_no_fifo) return;
    for (int8_t level : FIFO_TRIGGER_LEVELS) {
        if (od_control.od_com_fifo_trigger == level) return;
    }
    od_control.od_com_fifo_trigger = DEFAULT_FIFO_TRIGGER;
}

// A client answers within a round trip; one that says nothing in this time
// does not hold up the door.
constexpr int TELNET_ANSWER_WAIT_MS = 1000;

}  // namespace

void await_telnet_answers() {
    serial::FdConnection *connection = owned.get();
    if (connection == nullptr || active != connection) return;
    int64_t deadline = platform::monotonic_ms() + TELNET_ANSWER_WAIT_MS;
    for (;;) {
        connection->pump();
        if (!connection->telnet_answers_pending() || !connection->carrier()) return;
        int64_t left = deadline - platform::monotonic_ms();
        if (left <= 0) return;
        platform::wait_for_input(static_cast<int>(left));
    }
}

namespace {

// Starts the connection and makes it the active one, or ends with the memory message.
void activate(std::unique_ptr<serial::FdConnection> connection) {
    if (!connection->open()) critical_error(MSG_NO_MEMORY);
    owned = std::move(connection);
    active = owned.get();
    platform::set_line_hand_back(owned->changes_line() ? hand_back_on_crash : nullptr);
}

// True when the descriptor is open (a standard one the door found closed
// is not, though /dev/null now holds its number).
bool is_open(int fd) {
    return fd >= 0 && !platform::standard_descriptor_was_closed(fd) && fcntl(fd, F_GETFD) != -1;
}

// True when door.cfg's SerialPort, the application or --device names the
// serial device: a COM port that only a drop file names is never opened.
bool device_named() {
    return od_control.od_com_device[0] != '\0' || run.serial._forced_port != NO_FORCED_PORT;
}

// Where the caller's line is to come from: the command line's choice wins
// over the drop file's, a handle the drop file names is used unless the
// configuration asks for the door's own serial driver, and a serial device
// only when one is named.
LineSource choose_line() {
    if (od_control.od_com_stdio) return LineSource::Stdio;
    if (od_control.od_com_connect[0] != '\0') return LineSource::Connect;
    if (run.serial.given_handle >= 0) return LineSource::GivenHandle;
    bool drop_handle_given = (run.serial.drop_named_handle && run.serial.drop_handle >= 0) ||
                             (!run.serial.drop_named_handle && od_control.od_com_handle >= 0);
    if (drop_handle_given && !od_control.od_no_fossil) return LineSource::DropHandle;
    if (device_named()) return LineSource::OwnDevice;
    return LineSource::Unnamed;
}

// What an open descriptor is, for a message ("not open", "a pipe", ...).
std::string kind_of_descriptor(int fd) {
    struct stat info;
    if (!is_open(fd) || fstat(fd, &info) != 0) return "not open";
    if (isatty(fd)) return "a terminal";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    if (S_ISFIFO(info.st_mode)) return "a pipe";
    if (S_ISREG(info.st_mode)) return "a file";
    if (S_ISDIR(info.st_mode)) return "a directory";
    if (S_ISCHR(info.st_mode)) {
        char path[64], target[256];
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(path, target, sizeof target - 1);
        if (n > 0) return std::string("the device ") + std::string(target, (size_t)n);
        return "a device";
    }
    return "a special file";
}

// True when `fd` is open for `mode` (O_RDONLY: may be read, O_WRONLY: written).
bool open_for(int fd, int mode) {
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1) return false;
    int access = flags & O_ACCMODE;
    return access == O_RDWR || access == mode;
}

// True when standard input and output make one line to a caller: one
// terminal or one socket on both, or a pipe in and a pipe out.
bool stdio_is_one_line() {
    if (!is_open(STDIN_FILENO) || !is_open(STDOUT_FILENO)) return false;
    struct stat in, out;
    if (fstat(STDIN_FILENO, &in) != 0 || fstat(STDOUT_FILENO, &out) != 0) return false;
    if (!open_for(STDIN_FILENO, O_RDONLY) || !open_for(STDOUT_FILENO, O_WRONLY)) return false;
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return in.st_rdev == out.st_rdev;
    if (S_ISSOCK(in.st_mode) && S_ISSOCK(out.st_mode))
        return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
    return S_ISFIFO(in.st_mode) && S_ISFIFO(out.st_mode);
}

// True when `handle` is an open socket.
bool is_open_socket(int64_t handle) {
    struct stat info;
    return handle >= 0 && handle <= INT32_MAX && fcntl((int)handle, F_GETFD) != -1 &&
           fstat((int)handle, &info) == 0 && S_ISSOCK(info.st_mode);
}

// True when a type 0 DOOR32.SYS names an open socket beside standard
// input and output. A socket that is standard input itself (a door run
// from inetd) is no second line beside it.
bool bbs_socket_beside_stdio() {
    return is_open_socket(run.serial.drop_local_handle) &&
           !same_file(identify((int)run.serial.drop_local_handle), STDIN_FILENO);
}

// No line named: the caller is on standard input and output when they are
// one line, whatever the drop file says; else on the socket a type 0
// DOOR32.SYS names; else there is no caller to serve. --console changes
// none of this: a BBS that bridges the caller through the door's pty and
// leaves its own copy of the socket on line 2 (Envy) has the caller on
// that pty all the same, and the start is then refused as a console on
// the caller's line.
LineSource resolve_unnamed() {
    bool socket_there = bbs_socket_beside_stdio();
    bool stdio_line = stdio_is_one_line();
    if (socket_there && od_control.od_console && !stdio_line) {
        run.serial.bbs_socket = (int)run.serial.drop_local_handle;
        run.serial.line_note = "Caller on DOOR32.SYS socket " + std::to_string(run.serial.drop_local_handle) +
                               ": standard input and output are the sysop's (--console)";
        return LineSource::DropSocket;
    }
    if (stdio_line) {
        if (socket_there) {
            run.serial.bbs_socket = (int)run.serial.drop_local_handle;
            run.serial.line_note = "Caller on standard input and output; DOOR32.SYS socket " +
                                   std::to_string(run.serial.drop_local_handle) + " left to the BBS";
        } else {
            run.serial.line_note = "Caller on standard input and output (no line given)";
        }
        return LineSource::Stdio;
    }
    if (socket_there) {
        run.serial.bbs_socket = (int)run.serial.drop_local_handle;
        run.serial.line_note = "Caller on DOOR32.SYS socket " + std::to_string(run.serial.drop_local_handle) +
                               ": standard input is " + kind_of_descriptor(STDIN_FILENO) +
                               ", standard output " + kind_of_descriptor(STDOUT_FILENO);
        return LineSource::DropSocket;
    }
    std::string why = "standard input is " + kind_of_descriptor(STDIN_FILENO) + " and standard output " +
                      kind_of_descriptor(STDOUT_FILENO) + ", not one terminal, socket or pair of pipes";
    line_error(MSG_NO_LINE, why.c_str());
}

// Whether a socket speaks telnet: as asked, else when it is a TCP socket the BBS handed over.
bool speaks_telnet(bool tcp, bool handed_over) {
    if (od_control.od_com_telnet == OD_TELNET_ON || od_control.od_com_telnet == OD_TELNET_NEGOTIATE)
        return true;
    if (od_control.od_com_telnet == OD_TELNET_OFF) return false;
    return tcp && handed_over;
}

// True when `fd` may be written as well as read: a socket, or a
// descriptor open for reading and writing.
bool used_both_ways(int fd) {
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) return true;
    int flags = fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) == O_RDWR;
}

// Queue sizes and character set for any connection.
serial::FdSettings base_settings() {
    serial::FdSettings settings;
    settings.utf8 = run.serial.caller_utf8 = utf8_asked();
    settings.rx_size = od_control.od_com_rx_buf ? od_control.od_com_rx_buf : DEFAULT_RX_BUF;
    settings.tx_size = od_control.od_com_tx_buf ? od_control.od_com_tx_buf : DEFAULT_TX_BUF;
    return settings;
}

// The transmit queue of a provided connection (larger than any door.cfg gives).
uint32_t gathering_tx_size() { return PROVIDED_TX_BUF; }

// A connection the BBS handed over, read on `read_fd` and written on
// `write_fd`: borrowed, never closed here. A terminal line takes the drop
// file's rate only when the drop file named the line; a line the command
// line gives keeps its own (the drop file's rate is then for display).
void open_borrowed(int read_fd, int write_fd, bool rate_from_drop_file) {
    od_control.od_com_method = METHOD_PROVIDED;
    serial::FdSettings settings = base_settings();
    settings.read_fd = read_fd;
    settings.write_fd = write_fd;
    bool tcp = false;
    settings.kind = serial::classify_fd(read_fd, &tcp);
    settings.telnet = speaks_telnet(tcp, true);
    settings.negotiate = od_control.od_com_telnet == OD_TELNET_NEGOTIATE;
    settings.owned = false;
    settings.line_rate = rate_from_drop_file ? fossil_rate_code(od_control.baud) : 0;
    settings.tx_size = gathering_tx_size();
    settings.queue_most = PROVIDED_TX_BUF;
    note_caller_files(read_fd, write_fd);
    activate(std::make_unique<serial::FdConnection>(settings));
}

// The descriptor the BBS handed over. One that is a socket or open both
// ways carries the caller both ways; standard input open for reading only
// pairs with standard output, as a door run from inetd has it.
void open_handle(int fd, const char *named_by, bool rate_from_drop_file) {
    if (!is_open(fd))
        line_error("Critical Error [Portico]: The caller's connection, descriptor %d (%s), is not open.\n",
                   fd, named_by);
    // A descriptor that is open but no line (a drop file naming the BBS's
    // log, say) would end the door at once as a lost carrier: refused instead.
    struct stat info;
    if (fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
        line_error(
            "Critical Error [Portico]: The caller's connection, descriptor %d (%s), is a file, not a "
            "connection.\n",
            fd, named_by);
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY)
        line_error("Critical Error [Portico]: The caller's connection, descriptor %d (%s), cannot be read.\n",
                   fd, named_by);
    int write_fd = fd;
    if (fd == STDIN_FILENO && !used_both_ways(fd)) write_fd = STDOUT_FILENO;
    open_borrowed(fd, write_fd, rate_from_drop_file);
}

// The caller on standard input and output.
void open_stdio() {
    if (!is_open(STDIN_FILENO) || !is_open(STDOUT_FILENO))
        line_error("Critical Error [Portico]: --stdio: standard input or output is not open.\n");
    open_borrowed(STDIN_FILENO, STDOUT_FILENO, false);
}

// A connection the door made (`tcp`: over TCP) becomes the caller's line,
// owned by the door.
void open_connected(int fd, bool tcp) {
    od_control.od_com_method = METHOD_PROVIDED;
    serial::FdSettings settings = base_settings();
    settings.read_fd = settings.write_fd = fd;
    settings.kind = serial::FdKind::Socket;
    settings.telnet = speaks_telnet(tcp, false);
    settings.negotiate = od_control.od_com_telnet == OD_TELNET_NEGOTIATE;
    settings.owned = true;
    settings.tx_size = gathering_tx_size();
    settings.queue_most = PROVIDED_TX_BUF;
    note_caller_files(fd, fd);
    activate(std::make_unique<serial::FdConnection>(settings));
}

// Connects to `fd`'s address within CONNECT_TIMEOUT_MS; 0 or an errno value.
int connect_within_timeout(int fd, const struct sockaddr *address, socklen_t length) {
    if (connect(fd, address, length) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    struct pollfd entry = {fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&entry, 1, CONNECT_TIMEOUT_MS);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return ETIMEDOUT;
    int failure = 0;
    socklen_t size = sizeof failure;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return errno;
    return failure;
}

// Splits "HOST:PORT" (HOST may be "[v6 address]"); false when it is not that.
bool split_target(const char *target, std::string *host, std::string *port) {
    std::string text = target;
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    *host = text.substr(0, colon);
    *port = text.substr(colon + 1);
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    return !host->empty();
}

// HOST:PORT, as opposed to the path of a Unix-domain socket: a path has a
// "/" or no ":" at all.
bool is_host_and_port(const char *target) { return !strchr(target, '/') && strchr(target, ':'); }

// Connects to the Unix-domain stream socket at `path`; the descriptor, or
// the start ends with the reason.
int connect_unix_socket(const char *path) {
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof address.sun_path)
        line_error("Critical Error [Portico]: Cannot connect to %s: the socket path is too long.\n", path);
    memcpy(address.sun_path, path, strlen(path) + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) line_error("Critical Error [Portico]: Cannot connect to %s: %s.\n", path, strerror(errno));
    int failure = connect_within_timeout(fd, (const struct sockaddr *)&address, sizeof address);
    if (failure != 0) {
        ::close(fd);
        line_error("Critical Error [Portico]: Cannot connect to %s: %s.\n", path, strerror(failure));
    }
    return fd;
}

// Connects to the BBS's TCP port or Unix-domain socket (connect-back
// doors): the connection is the caller's line, the door's own, closed when
// the door is done with it. It carries raw bytes unless telnet is asked for.
void open_connect_back() {
    const char *target = od_control.od_com_connect;
    if (!is_host_and_port(target)) {
        int fd = connect_unix_socket(target);
        open_connected(fd, false);
        return;
    }
    std::string host, port;
    if (!split_target(target, &host, &port))
        line_error("Critical Error [Portico]: Cannot connect to \"%s\": not HOST:PORT.\n", target);
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    int lookup = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0)
        line_error("Critical Error [Portico]: Cannot connect to %s: %s.\n", target, gai_strerror(lookup));
    int failure = ECONNREFUSED;
    int fd = -1;
    for (struct addrinfo *entry = found; entry != nullptr && fd < 0; entry = entry->ai_next) {
        fd = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, entry->ai_protocol);
        if (fd < 0) {
            failure = errno;
            continue;
        }
        failure = connect_within_timeout(fd, entry->ai_addr, entry->ai_addrlen);
        if (failure != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        line_error("Critical Error [Portico]: Cannot connect to %s: %s.\n", target, strerror(failure));
    open_connected(fd, true);
}

// The handle the drop file names (never a reason to open a serial device).
void open_drop_handle() {
    int64_t handle = run.serial.drop_named_handle ? run.serial.drop_handle : od_control.od_com_handle;
    if (handle > INT32_MAX || !is_open((int)handle))
        line_error(
            "Critical Error [Portico]: The caller's connection, descriptor %lld (from the drop file), is not "
            "open.\n",
            (long long)handle);
    open_handle((int)handle, "from the drop file", true);
}

// The door's own serial device for `port` (or the one door.cfg names).
void open_serial_device(uint32_t rate) {
    od_control.od_com_method = METHOD_DEVICE;
    if (od_control.od_com_rx_buf == 0) od_control.od_com_rx_buf = DEFAULT_RX_BUF;
    if (od_control.od_com_tx_buf == 0) od_control.od_com_tx_buf = DEFAULT_TX_BUF;
    char path[96];
    if (od_control.od_com_device[0] != '\0') {
        snprintf(path, sizeof path, "%.*s", (int)sizeof od_control.od_com_device, od_control.od_com_device);
    } else if (od_control.port >= 0) {
        snprintf(path, sizeof path, "/dev/ttyS%d", od_control.port);
    } else {
        critical_error(MSG_NO_ADDRESS);
    }
    struct stat info;
    if (stat(path, &info) != 0) critical_error(MSG_NO_ADDRESS);
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) critical_error(MSG_NO_UART);
    if (!isatty(fd)) {
        close(fd);
        critical_error(MSG_NO_UART);
    }
    serial::FdSettings settings;
    // The terminal the door was started on (getty's line named by its own
    // name) goes back to whoever started the door: its modes are put back
    // at close. Any other serial line keeps the settings given here.
    settings.restore_line_settings = is_door_terminal(fd) && tcgetattr(fd, &settings.line_settings) == 0;
    configure_device(fd, rate);
    settle_fifo_trigger();
    note_caller_files(fd, fd);
    settings.read_fd = settings.write_fd = fd;
    settings.kind = serial::FdKind::Terminal;
    settings.owned = true;
    settings.utf8 = run.serial.caller_utf8 = utf8_asked();
    settings.rx_size = od_control.od_com_rx_buf;
    settings.tx_size = od_control.od_com_tx_buf;
    activate(std::make_unique<serial::FdConnection>(settings));
}

// Sleeps until `fd` is ready for `events` or about one tick passes; no
// descriptor means the ordinary time-slice release. Gathered output is
// handed over first: nothing sits in the queue while the door sleeps.
void wait_on(int fd, short events) {
    platform::console_flush_if_due();
    if (fd < 0) {
        giveup_slice();
        return;
    }
    if (active != nullptr) active->flush();
    struct pollfd entry = {fd, events, 0};
    int ready = platform::poll_ms(&entry, 1, platform::SLICE_MS);
    if (active != nullptr && (events & POLLIN)) active->after_wait(true, ready > 0);
}

}  // namespace

// Opens the connection to the caller, or nothing in local mode. A line the
// command line gives (standard I/O, a connection to make, a handle, a
// device) makes the caller remote whatever the drop file says, and so does
// a caller found on standard input and output when nothing names the line.
// A local call is local mode, or a local drop file with the sysop at the
// console.
void _com_ini() {
    if (run.serial._forced_bps != NO_FORCED_BPS &&
        ((od_control.od_disable & DIS_LOCAL_OVERRIDE) || od_control.baud != 0)) {
        od_control.baud = run.serial._forced_bps;
    }
    if (run.serial._forced_port != NO_FORCED_PORT) od_control.port = (int8_t)run.serial._forced_port;
    run.serial.bbs_socket = -1;
    run.serial.line_note.clear();
    LineSource source = choose_line();
    // With the sysop at the console a local drop file is a local call,
    // unless it hands over a socket (DOOR32.SYS type 0 naming one).
    bool console_call = source == LineSource::Unnamed && od_control.od_console &&
                        !is_open_socket(run.serial.drop_local_handle);
    bool local_call = od_control.baud == 0 && (od_control.od_info_type == OD_INFO_NONE || console_call);
    if (local_call) return;
    bool device_keeps_rate = source == LineSource::OwnDevice && od_control.baud == 0;
    if (od_control.baud == 0) od_control.baud = GIVEN_LINE_BPS;
    drop_connection();
    run.serial.line_opened = true;
    if (test_connection != nullptr) {
        od_control.od_com_method = METHOD_PROVIDED;
        active = test_connection;
        return;
    }
    if (source == LineSource::Unnamed) {
        source = resolve_unnamed();
    } else if (source == LineSource::Stdio && bbs_socket_beside_stdio()) {
        // --stdio under a BBS that bridges the caller through the door's pty
        // and leaves its own copy of the caller's socket there (Envy): the
        // socket is left alone, but a hang-up shuts it down all the same.
        run.serial.bbs_socket = (int)run.serial.drop_local_handle;
        run.serial.line_note = "Caller on standard input and output (--stdio); DOOR32.SYS socket " +
                               std::to_string(run.serial.drop_local_handle) + " left to the BBS";
    }
    switch (source) {
        case LineSource::Stdio:
            open_stdio();
            break;
        case LineSource::Connect:
            open_connect_back();
            break;
        case LineSource::GivenHandle:
            open_handle(run.serial.given_handle, "from the command line", false);
            break;
        case LineSource::DropHandle:
            open_drop_handle();
            break;
        case LineSource::DropSocket:
            open_handle(run.serial.bbs_socket, "from the drop file", false);
            break;
        case LineSource::OwnDevice:
            open_serial_device(device_keeps_rate ? 0 : od_control.baud);
            break;
        case LineSource::Unnamed:
            break;
    }
}

// Stops using the port; the BBS's own descriptor is never closed. Nothing
// for a local call (a line opened for a drop file that gave rate 0 is
// closed all the same: the exit has put the drop file's rate back by then).
void _com_close() {
    if (od_control.baud == 0 && !run.serial.line_opened) return;
    drop_connection();
    run.serial.line_opened = false;
}

// 0x80 while the caller is connected, else 0.
int _com_carrier() { return active != nullptr && active->carrier() ? 0x80 : 0; }

// Raises (non-zero) or lowers DTR.
void _com_dtr(char on) {
    if (active != nullptr) active->dtr(on != 0);
}

// Non-zero while a received byte waits.
char _com_inbound() { return active != nullptr && active->inbound() != 0; }

// The next received byte, waiting (with kernel passes) until one arrives.
char _com_getchar() {
    for (;;) {
        if (active == nullptr) return 0;
        int byte = active->read_byte();
        if (byte >= 0) return (char)byte;
        // A caller who has gone sends nothing more: do not wait for ever.
        if (!active->carrier() && active->inbound() == 0) return 0;
        od_kernel();
        if (active != nullptr && active->inbound() == 0) wait_for_event();
    }
}

size_t _com_peek_inbound(const uint8_t **bytes) {
    return active != nullptr ? active->peek_inbound(bytes) : 0;
}

void _com_consume_inbound(size_t count) {
    if (active != nullptr) active->consume_inbound(count);
}

// Non-zero while output is still pending.
char _com_outbound() { return active != nullptr && active->outbound(); }

// Sends one byte, waiting while the transmit queue is full.
void _com_sendchar(char c) { _com_send_buf(&c, 1); }

// Sends `length` bytes in order, waiting while the transmit queue is full.
void _com_send_buf(const char *buffer, int length) {
    if (buffer == nullptr) return;
    size_t remaining = length > 0 ? (size_t)length : 0;
    while (remaining > 0 && active != nullptr) {
        size_t taken = active->send(buffer, remaining);
        buffer += taken;
        remaining -= taken;
        if (remaining == 0) break;
        od_kernel();
        if (active != nullptr) wait_on(active->write_poll_fd(), POLLOUT);
    }
}

// Discards received bytes not yet read.
void _com_clear_inbound() {
    if (active != nullptr) active->clear_inbound();
}

// Discards bytes not yet sent.
void _com_clear_outbound() {
    if (active != nullptr) active->clear_outbound();
}

bool _com_needs_ticks() { return active != nullptr && active->needs_ticks(); }

bool _com_settled(int64_t now_ms, size_t *queued) {
    return active != nullptr && active->settled(now_ms, queued);
}

// Output held too long goes out.
void _com_flush_if_due() {
    if (active != nullptr) active->flush_if_due();
}

namespace serial {

// Whether the open connection translates for a UTF-8 caller.
bool caller_utf8_on() { return run.serial.caller_utf8; }

// Switches the open connection's translation (what the terminal said).
void set_caller_utf8(bool on) {
    run.serial.caller_utf8 = on && active != nullptr;
    if (active) active->set_utf8(on);
}

void note_line_before_drop_file() {
    run.serial.given_handle = od_control.od_com_handle;
    run.serial.drop_named_handle = false;
    run.serial.drop_handle = -1;
    run.serial.drop_local_handle = -1;
}

void note_drop_file_handle(int64_t handle, bool remote) {
    if (!remote) {
        run.serial.drop_local_handle = handle;
        return;
    }
    run.serial.drop_named_handle = true;
    run.serial.drop_handle = handle;
}

bool line_in_use() { return active != nullptr; }

const std::string &line_choice_note() { return run.serial.line_note; }

void shut_down_bbs_socket() {
    if (run.serial.bbs_socket >= 0 && is_open_socket(run.serial.bbs_socket))
        shutdown(run.serial.bbs_socket, SHUT_RDWR);
}

bool caller_line_is(int fd) {
    if (od_control.baud == 0) return false;
    // One look at `fd` for both ends of the line.
    struct stat info;
    const FileIdentity *files = run.serial.caller_files;
    if ((!files[0].known && !files[1].known) || fstat(fd, &info) != 0) return false;
    return same_file(files[0], fd, info) || same_file(files[1], fd, info);
}

bool caller_line_can_drop() { return active != nullptr && active->can_drop_carrier(); }

// Tests: this back end is used at once and by every later _com_ini. It
// comes as no line _com_ini opened, whatever an earlier test left, so that a
// local call's _com_close leaves it alone.
void set_test_connection(Connection *connection) {
    if (active == test_connection) active = nullptr;
    test_connection = connection;
    run.serial.line_opened = false;
    if (connection != nullptr) {
        drop_connection();
        active = connection;
    }
}

// The back end in use, or nullptr while the port is closed.
Connection *active_connection() { return active; }

// Next byte the test caller typed, or -1.
int CaptureConnection::read_byte() {
    if (incoming.empty()) return -1;
    uint8_t byte = incoming.front();
    incoming.pop_front();
    return byte;
}

// Records every byte sent.
size_t CaptureConnection::send(const char *buffer, size_t length) {
    sent.append(buffer, length);
    return length;
}

// Queues bytes as if the caller had typed them.
void CaptureConnection::type(const std::string &text) {
    incoming.insert(incoming.end(), text.begin(), text.end());
}

}  // namespace serial
}  // namespace portico
