/*
 * The connection over a descriptor (see fd_connection.h). Every operation
 * first moves what it can between the descriptor and the queues, without
 * waiting; the waits themselves live in com.cpp. A byte that does not fit
 * the receive queue stays in the system's buffer until there is room, so
 * nothing received is lost; a write the descriptor refuses for now stays
 * queued and is retried.
 */
#include "serial/fd_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "portico.h"

namespace portico::serial {

namespace {

constexpr size_t READ_CHUNK = 512;
constexpr int MAX_PURGE_ROUNDS = 64;
// How long output still queued may hold up letting go of a borrowed connection.
constexpr int RELEASE_DRAIN_MS = 10000;

// Sets O_NONBLOCK on `fd` and returns the flags found, or -1.
int make_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1) return -1;
    if (!(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return flags;
}

// True when poll reports the descriptor hung up or failed.
bool poll_says_hung_up(int fd, short events) {
    if (fd < 0) return false;
    struct pollfd entry = {fd, events, 0};
    if (poll(&entry, 1, 0) <= 0) return false;
    return (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

// Socket (TCP sockets set *tcp), terminal, or any other stream.
FdKind classify_fd(int fd, bool *tcp) {
    *tcp = false;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) {
        int type = 0, domain = 0;
        socklen_t size = sizeof type;
        bool stream = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM;
        size = sizeof domain;
        bool inet = getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 &&
                    (domain == AF_INET || domain == AF_INET6);
        *tcp = stream && inet;
        return FdKind::Socket;
    }
    return isatty(fd) ? FdKind::Terminal : FdKind::Stream;
}

// A connection over the descriptors in `settings`; nothing is touched until open().
FdConnection::FdConnection(const FdSettings &settings) : settings_(settings) {}

// Stops using the descriptors (see close()).
FdConnection::~FdConnection() { close(); }

// Allocates the queues; descriptors other than sockets are switched to
// non-blocking use (sockets use per-call flags, so the BBS's socket keeps
// its own mode).
bool FdConnection::open() {
    if (!rx_.allocate(settings_.rx_size) || !tx_.allocate(settings_.tx_size)) return false;
    if (settings_.kind == FdKind::Terminal && !settings_.owned &&
        tcgetattr(settings_.read_fd, &saved_termios_) == 0) {
        // A terminal line handed over in cooked mode would deliver keys a line
        // at a time and echo them: take it raw while the door uses it.
        struct termios raw = saved_termios_;
        cfmakeraw(&raw);
        if (settings_.line_rate != 0) {
            cfsetispeed(&raw, settings_.line_rate);
            cfsetospeed(&raw, settings_.line_rate);
            raw.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
            raw.c_cflag |= CS8;
        }
        restore_termios_ = tcsetattr(settings_.read_fd, TCSANOW, &raw) == 0;
    }
    if (settings_.kind != FdKind::Socket) {
        // Both are noted before either changes: the two descriptors may
        // share one open file (standard input and output on one pty), and
        // the second would otherwise be noted as already non-blocking.
        saved_read_flags_ = fcntl(settings_.read_fd, F_GETFL);
        if (settings_.write_fd != settings_.read_fd) saved_write_flags_ = fcntl(settings_.write_fd, F_GETFL);
        make_nonblocking(settings_.read_fd);
        if (settings_.write_fd != settings_.read_fd) make_nonblocking(settings_.write_fd);
    }
    return true;
}

// One non-blocking write attempt.
ssize_t FdConnection::write_some(const uint8_t *bytes, size_t length) {
    if (settings_.kind == FdKind::Socket) return ::send(settings_.write_fd, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    return ::write(settings_.write_fd, bytes, length);
}

// One non-blocking read attempt.
ssize_t FdConnection::read_some(uint8_t *bytes, size_t length) {
    if (settings_.kind == FdKind::Socket) return ::recv(settings_.read_fd, bytes, length, MSG_DONTWAIT);
    return ::read(settings_.read_fd, bytes, length);
}

// The caller is gone: nothing more is sent, and what waits to be sent is dropped.
void FdConnection::lose_carrier() {
    lost_ = true;
    tx_.clear();
}

// Puts one received byte in the queue, turning UTF-8 into CP437 for a
// UTF-8 caller (characters CP437 lacks are dropped).
void FdConnection::store_received(uint8_t byte) {
    if (!settings_.utf8) {
        rx_.push(byte);
        return;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        char32_t code_point = 0;
        bool retry = false;
        platform::Utf8Decoder::Result result = utf8_.feed(byte, &code_point, &retry);
        if (result == platform::Utf8Decoder::Result::Done) {
            int cp437 = platform::unicode_to_cp437(code_point);
            if (cp437 >= 0) rx_.push((uint8_t)cp437);
        }
        if (!(result == platform::Utf8Decoder::Result::Invalid && retry)) return;
    }
}

// Queues one byte in the caller's encoding; false (nothing queued) when it does not fit.
bool FdConnection::queue_for_sending(uint8_t byte) {
    uint8_t encoded[4] = {byte, 0, 0, 0};
    size_t length = 1;
    // The operands of AVATAR codes (an attribute, a cursor position, a repeat
    // count) are numbers, not characters: they pass untranslated.
    int avatar_operands = avatar_operands_;
    bool avatar_lead = avatar_lead_;
    bool translate = settings_.utf8 && avatar_operands == 0;
    if (avatar_operands > 0) {
        --avatar_operands;
    } else if (avatar_lead) {
        avatar_lead = false;
        avatar_operands = byte == 0x01 ? 1 : byte == 0x08 ? 2 : 0;
    } else if (settings_.utf8 && od_control.user_avatar) {
        avatar_lead = byte == 0x16;
        avatar_operands = byte == 0x19 ? 2 : 0;
    }
    if (translate && byte >= 0x80) {
        length = platform::utf8_encode(platform::cp437_to_unicode(byte), (char *)encoded);
    } else if (settings_.telnet && byte == TELNET_IAC) {
        encoded[1] = TELNET_IAC;
        length = 2;
    }
    if (tx_.space() < length) return false;
    for (size_t i = 0; i < length; ++i) tx_.push(encoded[i]);
    avatar_operands_ = avatar_operands;
    avatar_lead_ = avatar_lead;
    return true;
}

// Puts the telnet replies owed to the caller in the transmit queue, where
// they go out with the door's other output; all of them at once, once
// there is room (they are commands, not data: no doubling, no translation).
void FdConnection::queue_telnet_replies() {
    size_t count = decoder_.reply_count();
    if (count == 0 || lost_ || tx_.space() < count) return;
    tx_.push_run(decoder_.replies(), count);
    decoder_.take_replies();
}

// Writes queued output until the descriptor refuses more for now.
void FdConnection::pump_output() {
    while (!lost_ && !tx_.empty()) {
        size_t length = 0;
        const uint8_t *run = tx_.peek(&length);
        ssize_t written = write_some(run, length);
        if (written > 0) {
            tx_.consume((size_t)written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            lose_carrier();  // a failed write counts as carrier loss
        }
    }
}

// Reads what has arrived, as far as the receive queue has room.
void FdConnection::pump_input() {
    uint8_t raw[READ_CHUNK];
    uint8_t data[READ_CHUNK];
    while (!lost_ && rx_.space() > 0) {
        size_t room = rx_.space() < READ_CHUNK ? rx_.space() : READ_CHUNK;
        ssize_t got = read_some(raw, room);
        if (got > 0) {
            size_t count = (size_t)got;
            const uint8_t *bytes = raw;
            if (settings_.telnet) {
                count = decoder_.decode(raw, count, data);
                bytes = data;
                queue_telnet_replies();
            }
            for (size_t i = 0; i < count; ++i) store_received(bytes[i]);
        } else if (got == 0) {
            // End of file; a terminal in raw mode reads 0 when it is merely idle.
            if (settings_.kind != FdKind::Terminal) lose_carrier();
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            lose_carrier();  // ECONNRESET, EIO (pty master gone) and the like
        }
    }
}

// Moves bytes both ways without waiting.
void FdConnection::pump() {
    if (closed_) return;
    queue_telnet_replies();
    pump_output();
    pump_input();
}

// True when either descriptor reports a hang-up.
bool FdConnection::hung_up_now() {
    if (poll_says_hung_up(settings_.read_fd, POLLIN)) return true;
    return settings_.write_fd != settings_.read_fd && poll_says_hung_up(settings_.write_fd, POLLOUT);
}

// Carrier: the DCD line of a serial device; otherwise "open and not hung up".
bool FdConnection::carrier() {
    if (closed_ || lost_) return false;
    pump();
    if (lost_) return false;
    if (settings_.kind == FdKind::Terminal) {
        int status = 0;
        if (ioctl(settings_.read_fd, TIOCMGET, &status) == 0) return (status & TIOCM_CAR) != 0;
    }
    if (hung_up_now()) {
        // Whatever was received before the hang-up can still be read.
        pump_input();
        lose_carrier();
    }
    return !lost_;
}

// Raises or lowers DTR; lowering it on a socket shuts the connection down.
void FdConnection::dtr(bool high) {
    if (closed_) return;
    if (settings_.kind == FdKind::Socket) {
        if (!high && !lost_) {
            shutdown(settings_.read_fd, SHUT_RDWR);
            lose_carrier();
        }
        return;
    }
    if (settings_.kind == FdKind::Terminal) {
        int bits = TIOCM_DTR;
        ioctl(settings_.read_fd, high ? TIOCMBIS : TIOCMBIC, &bits);
    }
}

// A socket can be shut down, a terminal with modem lines hung up; a pty
// or a pipe cannot be.
bool FdConnection::can_drop_carrier() {
    if (settings_.kind == FdKind::Socket) return true;
    int status = 0;
    return settings_.kind == FdKind::Terminal && ioctl(settings_.read_fd, TIOCMGET, &status) == 0;
}

// Bytes received and not yet read.
size_t FdConnection::inbound() {
    pump();
    return rx_.count();
}

// Next received byte, or -1.
int FdConnection::read_byte() {
    if (rx_.empty()) pump();
    return rx_.pop();
}

// True while queued output, or output the device has not yet put on the line, remains.
bool FdConnection::outbound() {
    pump();
    if (lost_ || closed_) return false;
    if (!tx_.empty()) return true;
    int pending = 0;
    return settings_.kind == FdKind::Terminal && ioctl(settings_.write_fd, TIOCOUTQ, &pending) == 0 && pending > 0;
}

// Queues as much of `buffer` as fits; after carrier loss everything is accepted and dropped.
size_t FdConnection::send(const char *buffer, size_t length) {
    if (lost_ || closed_) return length;
    pump_output();
    size_t accepted = 0;
    if (!settings_.telnet && !settings_.utf8) {
        // Bytes go out as they are: copy whole runs, refilling as the descriptor drains.
        while (accepted < length && !lost_) {
            size_t stored = tx_.push_run((const uint8_t *)buffer + accepted, length - accepted);
            accepted += stored;
            if (accepted < length) pump_output();
            if (stored == 0 && tx_.full()) break;
        }
    }
    while (accepted < length && queue_for_sending((uint8_t)buffer[accepted])) ++accepted;
    pump_output();
    return lost_ ? length : accepted;
}

// Discards everything received and not read, including what the system still holds.
void FdConnection::clear_inbound() {
    if (closed_) return;
    if (settings_.owned && settings_.kind == FdKind::Terminal) tcflush(settings_.read_fd, TCIFLUSH);
    for (int round = 0; round < MAX_PURGE_ROUNDS; ++round) {
        rx_.clear();
        pump_input();
        if (rx_.empty()) break;
    }
    rx_.clear();
}

// Discards everything queued for sending.
void FdConnection::clear_outbound() {
    tx_.clear();
    if (!closed_ && settings_.owned && settings_.kind == FdKind::Terminal) tcflush(settings_.write_fd, TCOFLUSH);
}

// Writes out what is still queued before a borrowed connection goes back to
// the BBS, as a resident driver goes on sending it; bounded in time, and over
// at once when the caller is gone.
void FdConnection::drain_before_release() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RELEASE_DRAIN_MS);
    pump_output();
    while (!lost_ && !tx_.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        struct pollfd entry = {settings_.write_fd, POLLOUT, 0};
        if (poll(&entry, 1, (int)left.count()) < 0 && errno != EINTR) return;
        if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        pump_output();
    }
}

// Stops using the descriptors; only a device or socket this door opened is
// closed, and a socket only once what is queued has gone out.
void FdConnection::close() {
    if (closed_) return;
    if (!settings_.owned || settings_.kind == FdKind::Socket) drain_before_release();
    closed_ = true;
    if (saved_write_flags_ != -1) fcntl(settings_.write_fd, F_SETFL, saved_write_flags_);
    if (saved_read_flags_ != -1) fcntl(settings_.read_fd, F_SETFL, saved_read_flags_);
    if (restore_termios_) tcsetattr(settings_.read_fd, TCSANOW, &saved_termios_);
    if (settings_.owned) ::close(settings_.read_fd);
}

}  // namespace portico::serial
