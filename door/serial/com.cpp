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
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

#include "kernel/kernel.h"
#include "platform/console.h"
#include "platform/wait.h"
#include "portico.h"
#include "serial/fd_connection.h"

namespace portico {

uint32_t _forced_bps = 1;
uint8_t _forced_port = 0xFF;

namespace {

constexpr uint32_t NO_FORCED_BPS = 1;
constexpr uint8_t NO_FORCED_PORT = 0xFF;
constexpr uint16_t DEFAULT_RX_BUF = 256;
constexpr uint16_t DEFAULT_TX_BUF = 1024;
constexpr int8_t METHOD_PROVIDED = 1;
constexpr int8_t METHOD_DEVICE = 2;
constexpr uint32_t UART_CLOCK_RATE = 115200;
// The receive FIFO trigger levels a 16550 offers; any other setting means 4.
constexpr int8_t FIFO_TRIGGER_LEVELS[] = {1, 4, 8, 14};
constexpr int8_t DEFAULT_FIFO_TRIGGER = 4;

const char MSG_NO_MEMORY[] = "Critical Error [Portico]: Not enough memory.\n";
const char MSG_NO_ADDRESS[] = "Critical Error [Portico]: Serial port address unknown.\n";
const char MSG_NO_UART[] = "Critical Error [Portico]: No UART at specified port address.\n";

// Line rates that termios offers and 115200 divides exactly.
struct LineRate {
    uint32_t bps;
    speed_t code;
};
const LineRate line_rates[] = {
    {50, B50},       {75, B75},       {150, B150},     {200, B200},     {300, B300},
    {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

// Line rates a handed-over line is set to, as a FOSSIL driver takes them;
// any other rate leaves the line as the BBS set it.
const LineRate fossil_rates[] = {
    {300, B300},   {600, B600},     {1200, B1200},   {2400, B2400},
    {4800, B4800}, {9600, B9600},   {19200, B19200}, {38400, B38400},
};

bool caller_utf8 = false;
serial::Connection *test_connection = nullptr;
serial::Connection *active = nullptr;
std::unique_ptr<serial::FdConnection> owned;

// Ends the program with one of the start-up messages and errorlevel 1's code.
[[noreturn]] void critical_error(const char *message) {
    platform::console_close();
    fputs(message, stdout);
    fflush(stdout);
    exit(od_control.od_errorlevel[1]);
}

// Stops using the current back end (closing it when the door owns it).
void drop_connection() {
    if (owned) {
        owned->close();
        owned.reset();
    }
    active = nullptr;
    caller_utf8 = false;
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

// Rewrites a FIFO trigger level the device cannot take to 4, unless the FIFO is left alone.
void settle_fifo_trigger() {
    if (od_control.od_com_no_fifo) return;
    for (int8_t level : FIFO_TRIGGER_LEVELS) {
        if (od_control.od_com_fifo_trigger == level) return;
    }
    od_control.od_com_fifo_trigger = DEFAULT_FIFO_TRIGGER;
}

// Starts the connection and makes it the active one, or ends with the memory message.
void activate(std::unique_ptr<serial::FdConnection> connection) {
    if (!connection->open()) critical_error(MSG_NO_MEMORY);
    owned = std::move(connection);
    active = owned.get();
}

// True when the BBS handed over an open descriptor that may be used.
bool provided_connection_usable() {
    if (od_control.od_no_fossil) return false;
    int fd = od_control.od_com_handle;
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

// The connection the BBS handed over: borrowed, never closed here.
void open_provided_connection() {
    od_control.od_com_method = METHOD_PROVIDED;
    serial::FdSettings settings;
    settings.read_fd = od_control.od_com_handle;
    // Standard input stands for the pair stdin/stdout, as a door run from inetd uses it.
    settings.write_fd = settings.read_fd == STDIN_FILENO ? STDOUT_FILENO : settings.read_fd;
    bool tcp = false;
    settings.kind = serial::classify_fd(settings.read_fd, &tcp);
    settings.telnet = tcp;
    settings.owned = false;
    settings.utf8 = caller_utf8 = od_control.od_caller_utf8 != 0;
    settings.line_rate = fossil_rate_code(od_control.baud);
    settings.rx_size = od_control.od_com_rx_buf ? od_control.od_com_rx_buf : DEFAULT_RX_BUF;
    settings.tx_size = od_control.od_com_tx_buf ? od_control.od_com_tx_buf : DEFAULT_TX_BUF;
    activate(std::make_unique<serial::FdConnection>(settings));
}

// The door's own serial device for `port` (or the one door.cfg names).
void open_serial_device() {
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
    configure_device(fd, od_control.baud);
    settle_fifo_trigger();
    serial::FdSettings settings;
    settings.read_fd = settings.write_fd = fd;
    settings.kind = serial::FdKind::Terminal;
    settings.owned = true;
    settings.utf8 = caller_utf8 = od_control.od_caller_utf8 != 0;
    settings.rx_size = od_control.od_com_rx_buf;
    settings.tx_size = od_control.od_com_tx_buf;
    activate(std::make_unique<serial::FdConnection>(settings));
}

// Sleeps until `fd` is ready for `events` or about one tick passes; no
// descriptor means the ordinary time-slice release.
void wait_on(int fd, short events) {
    platform::console_flush_if_due();
    if (fd < 0) {
        giveup_slice();
        return;
    }
    struct pollfd entry = {fd, events, 0};
    poll(&entry, 1, platform::SLICE_MS);
}

}  // namespace

// Opens the connection to the caller, or nothing in local mode.
void _com_ini() {
    if (_forced_bps != NO_FORCED_BPS && ((od_control.od_disable & DIS_LOCAL_OVERRIDE) || od_control.baud != 0)) {
        od_control.baud = _forced_bps;
    }
    if (_forced_port != NO_FORCED_PORT) od_control.port = (int8_t)_forced_port;
    if (od_control.baud == 0) return;
    drop_connection();
    if (test_connection != nullptr) {
        od_control.od_com_method = METHOD_PROVIDED;
        active = test_connection;
    } else if (provided_connection_usable()) {
        open_provided_connection();
    } else {
        open_serial_device();
    }
}

// Stops using the port; the BBS's own descriptor is never closed.
void _com_close() {
    if (od_control.baud == 0) return;
    drop_connection();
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
        if (active != nullptr && active->inbound() == 0) wait_on(active->poll_fd(), POLLIN);
    }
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

namespace serial {

// Whether the open connection translates for a UTF-8 caller.
bool caller_utf8_on() { return caller_utf8; }

// Tests: this back end is used at once and by every later _com_ini.
void set_test_connection(Connection *connection) {
    if (active == test_connection) active = nullptr;
    test_connection = connection;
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
