/*
 * The connection over a descriptor (see fd_connection.h).
 *
 * Output is gathered: what the door sends only waits in the transmit queue,
 * and goes to the system in one write, both runs of the ring at once, when
 * the door is about to wait, when the queue is full, when a kernel pass
 * finds it held for two ticks, and before the line is dropped or let go. A caller on TCP then
 * gets a whole screen in one segment instead of dozens of small ones, which
 * Nagle's algorithm would hold back until the caller's delayed ACK. The
 * BBS's socket options are never touched.
 *
 * Input is read only when some may be there (a wait said so, or the last
 * read filled all it asked for) or a tick has passed, in blocks (only once
 * the receive queue has room for one), and never more than the receive
 * queue has room for: bytes that do not fit stay in the
 * system's buffer, so nothing received is lost, and the kernel passes
 * around every small output call cost no system calls. A write the
 * descriptor refuses for now stays queued and is retried.
 */
#include "serial/fd_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"
#include "portico.h"

namespace portico::serial {

namespace {

constexpr size_t READ_CHUNK = 512;
// The longest that output is held while the door keeps busy without
// waiting (two ticks: a screen is drawn in far less, so it still leaves
// whole), and that the descriptor goes unlooked at for input and hang-up
// (a tick).
constexpr int64_t HOLD_MS = 110;
constexpr int64_t LOOK_INTERVAL_MS = 55;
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

// Milliseconds of the door's clock, read coarsely (to a few milliseconds):
// these are system-call budgets of tens of milliseconds, asked for several
// times in every output call, not the door's timers.
int64_t now_ms() { return platform::coarse_ms(); }

// True when `fd` is a socket.
bool is_socket(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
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
    if (!rx_.allocate(settings_.rx_size, settings_.queue_most) ||
        !tx_.allocate(settings_.tx_size, settings_.queue_most))
        return false;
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
    if (settings_.kind == FdKind::Terminal) {
        int status = 0;
        modem_lines_ = ioctl(settings_.read_fd, TIOCMGET, &status) == 0;
    }
    if (settings_.restore_line_settings) {
        saved_termios_ = settings_.line_settings;
        restore_termios_ = true;
    }
    // The write side may be another kind of descriptor than the read side
    // (standard input a socket, standard output a pipe): each is used as
    // what it is.
    write_is_socket_ = settings_.write_fd == settings_.read_fd ? settings_.kind == FdKind::Socket
                                                               : is_socket(settings_.write_fd);
    bool other_write_fd = settings_.write_fd != settings_.read_fd && !write_is_socket_;
    // Both are noted before either changes: the two descriptors may share
    // one open file (standard input and output on one pty), and the second
    // would otherwise be noted as already non-blocking.
    if (settings_.kind != FdKind::Socket) saved_read_flags_ = fcntl(settings_.read_fd, F_GETFL);
    if (other_write_fd) saved_write_flags_ = fcntl(settings_.write_fd, F_GETFL);
    if (settings_.kind != FdKind::Socket) make_nonblocking(settings_.read_fd);
    if (other_write_fd) make_nonblocking(settings_.write_fd);
    if (settings_.telnet && settings_.negotiate) {
        decoder_.offer_options();
        queue_telnet_replies();
    }
    return true;
}

// One non-blocking write attempt.
ssize_t FdConnection::write_some(const uint8_t *bytes, size_t length) {
    if (write_is_socket_) return ::send(settings_.write_fd, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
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
    held_since_ms_ = -1;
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

// How many of `bytes` go out exactly as they are, from the first: up to
// the first byte that is translated for a UTF-8 caller or doubled for
// telnet; none while an AVATAR code may be under way (its operands and the
// bytes after it are told apart one by one).
size_t FdConnection::plain_run(const uint8_t *bytes, size_t length) const {
    if (avatar_operands_ > 0 || avatar_lead_ || (settings_.utf8 && od_control.user_avatar)) return 0;
    if (settings_.utf8) {
        size_t run = 0;
        while (run < length && bytes[run] < 0x80) ++run;
        return run;
    }
    if (!settings_.telnet) return length;
    const void *iac = memchr(bytes, TELNET_IAC, length);
    return iac == nullptr ? length : (size_t)((const uint8_t *)iac - bytes);
}

// Queues as many of `bytes` in the caller's encoding as fit, the runs that
// need no encoding copied whole; returns how many were taken.
size_t FdConnection::queue_encoded(const uint8_t *bytes, size_t length) {
    size_t taken = 0;
    while (taken < length) {
        size_t run = plain_run(bytes + taken, length - taken);
        if (run == 0) {
            if (!queue_for_sending(bytes[taken])) break;
            ++taken;
            continue;
        }
        size_t stored = tx_.push_run(bytes + taken, run);
        taken += stored;
        if (stored < run) break;
    }
    return taken;
}

// What the caller's client reported of itself goes into od_control: the
// window's size for the caller's screen, and the terminal type.
void FdConnection::take_telnet_facts() {
    if (!decoder_.take_facts_changed()) return;
    const TelnetFacts &facts = decoder_.facts();
    if (facts.rows > 0)
        od_control.user_screen_length = static_cast<uint16_t>(facts.rows > 255 ? 255 : facts.rows);
    if (facts.columns > 0)
        od_control.user_screenwidth = static_cast<uint8_t>(facts.columns > 255 ? 255 : facts.columns);
    snprintf(od_control.od_caller_terminal, sizeof od_control.od_caller_terminal, "%s", facts.terminal);
}

// Puts the telnet replies owed to the caller in the transmit queue, where
// they go out with the door's other output; all of them at once, once
// there is room (they are commands, not data: no doubling, no translation).
void FdConnection::queue_telnet_replies() {
    size_t count = decoder_.reply_count();
    if (count == 0 || lost_ || tx_.space() < count) return;
    tx_.push_run(decoder_.replies(), count);
    decoder_.take_replies();
    if (held_since_ms_ < 0) held_since_ms_ = now_ms();
}

// One write of both runs of the queue (a socket gets sendmsg, so that no
// signal is raised and the BBS's blocking mode does not matter).
ssize_t FdConnection::write_runs(const uint8_t *const runs[2], const size_t lengths[2], int count) {
    if (count == 1) return write_some(runs[0], lengths[0]);
    struct iovec parts[2] = {{(void *)runs[0], lengths[0]}, {(void *)runs[1], lengths[1]}};
    if (write_is_socket_) {
        struct msghdr message = {};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        return ::sendmsg(settings_.write_fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    return ::writev(settings_.write_fd, parts, 2);
}

// Hands the queued output to the system, in one write where it takes it
// all; what it refuses for now stays queued.
void FdConnection::pump_output() {
    queue_telnet_replies();  // any that found the queue full before
    while (!lost_ && !tx_.empty()) {
        const uint8_t *runs[2];
        size_t lengths[2];
        int count = tx_.peek_all(runs, lengths);
        size_t total = lengths[0] + (count == 2 ? lengths[1] : 0);
        ssize_t written = write_runs(runs, lengths, count);
        if (written > 0) {
            tx_.consume((size_t)written);
            if ((size_t)written < total) break;  // the system's buffer is full for now
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            lose_carrier();  // a failed write counts as carrier loss
        }
    }
    // What the system refused is tried again at the next wait, or two ticks from now.
    held_since_ms_ = tx_.empty() ? -1 : now_ms();
}

// Output held for two ticks goes out even while the door stays busy (the
// kernel asks on every pass).
void FdConnection::flush_if_due() {
    if (!closed_) flush_if_held();
}

void FdConnection::flush_if_held() {
    if (held_since_ms_ >= 0 && now_ms() - held_since_ms_ >= HOLD_MS) pump_output();
}

// Reads what has arrived, as far as the receive queue has room. Returns
// true when the descriptor answered for its read side (bytes, or nothing
// for now); a terminal's 0 says nothing either way.
bool FdConnection::pump_input() {
    uint8_t raw[READ_CHUNK];
    uint8_t data[READ_CHUNK];
    more_input_ = false;
    while (!lost_ && room_for_block()) {
        size_t room = rx_.space() < READ_CHUNK ? rx_.space() : READ_CHUNK;
        ssize_t got = read_some(raw, room);
        if (got > 0) {
            size_t count = (size_t)got;
            const uint8_t *bytes = raw;
            if (settings_.telnet) {
                count = decoder_.decode(raw, count, data, now_ms());
                bytes = data;
                queue_telnet_replies();
                take_telnet_facts();
            }
            if (settings_.utf8) {
                for (size_t i = 0; i < count; ++i) store_received(bytes[i]);
            } else {
                rx_.push_run(bytes, count);  // it has room: no more was read
            }
            // A read that got less than it asked for emptied the system's buffer.
            if ((size_t)got < room) return true;
            more_input_ = true;
        } else if (got == 0) {
            // End of file; a terminal in raw mode reads 0 when it is merely idle.
            if (settings_.kind != FdKind::Terminal) lose_carrier();
            return false;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        } else {
            lose_carrier();  // ECONNRESET, EIO (pty master gone) and the like
            return false;
        }
    }
    return true;
}

// Whether the receive queue has room for a read worth its system call: a
// block (half the queue, at most a chunk), or anything when it is empty.
// A caller who types faster than the door takes keys (a paste) is then read
// a block at a time, not a byte at a time as room appears.
bool FdConnection::room_for_block() const {
    if (rx_.empty()) return true;
    size_t block = rx_.size() / 2 < READ_CHUNK ? rx_.size() / 2 : READ_CHUNK;
    return rx_.space() > 0 && rx_.space() >= block;
}

// Whether the descriptor is worth a system call for input and hang-up now.
bool FdConnection::look_due() const {
    if (more_input_ && room_for_block()) return true;
    return now_ms() - last_look_ms_ >= LOOK_INTERVAL_MS;
}

// Reads what fits, then asks the line (DCD) or the descriptor (hang-up)
// whether the caller is still there.
void FdConnection::look() {
    last_look_ms_ = now_ms();
    bool answered = room_for_block() && pump_input();
    if (lost_) return;
    if (settings_.kind == FdKind::Terminal) {
        int status = 0;
        modem_lines_ = ioctl(settings_.read_fd, TIOCMGET, &status) == 0;
        if (modem_lines_) {
            line_carrier_ = (status & TIOCM_CAR) != 0;
            return;
        }
    }
    // A read that answered has shown the read side alive; otherwise ask poll.
    bool hung_up =
        (!answered && poll_says_hung_up(settings_.read_fd, POLLIN)) ||
        (settings_.write_fd != settings_.read_fd && poll_says_hung_up(settings_.write_fd, POLLOUT));
    if (hung_up) {
        // Whatever was received before the hang-up can still be read.
        pump_input();
        lose_carrier();
    }
}

// Carrier and input as a pass found them a moment ago: nothing to read or
// look at yet, and held output not due (both are times of the same clock).
bool FdConnection::settled(int64_t now, size_t *queued) {
    if (closed_ || lost_ || !line_carrier_) return false;
    if ((more_input_ && room_for_block()) || now - last_look_ms_ >= LOOK_INTERVAL_MS) return false;
    if (held_since_ms_ >= 0 && now - held_since_ms_ >= HOLD_MS) return false;
    *queued = rx_.count();
    return true;
}

// Looks at the descriptor when it is due.
void FdConnection::look_if_due() {
    if (!closed_ && !lost_ && look_due()) look();
}

// Moves bytes both ways without waiting.
void FdConnection::pump() {
    if (closed_) return;
    pump_output();
    look_if_due();
}

// Hands everything queued to the system now (the door is about to wait).
void FdConnection::flush() {
    if (!closed_) pump_output();
}

// True while bytes wait in the transmit queue.
bool FdConnection::output_queued() const { return !closed_ && !lost_ && !tx_.empty(); }

// The door has waited: input the wait reported is read at the next look;
// a wait that watched the descriptor and saw nothing was as good as a look
// (except for a line's DCD, which poll does not report).
void FdConnection::after_wait(bool watched, bool ready) {
    if (ready) {
        more_input_ = true;
    } else if (watched && settings_.kind != FdKind::Terminal) {
        last_look_ms_ = now_ms();
    }
}

// Translates for a UTF-8 terminal from the next byte on, both ways.
void FdConnection::set_utf8(bool on) {
    settings_.utf8 = on;
    utf8_ = platform::Utf8Decoder();
}

// Carrier: the DCD line of a serial device; otherwise "open and not hung up".
bool FdConnection::carrier() {
    if (closed_ || lost_) return false;
    look_if_due();
    if (lost_) return false;
    return line_carrier_;
}

// Raises or lowers DTR; lowering it on a socket shuts the connection down.
// What is queued goes out first: it was sent before the hang-up.
void FdConnection::dtr(bool high) {
    if (closed_) return;
    if (!high) pump_output();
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

// Bytes received and not yet read; the descriptor is read only when the
// queue is empty and a look is due.
size_t FdConnection::inbound() {
    if (closed_) return 0;
    // Asked again and again while nothing comes: held output goes out too.
    if (rx_.empty()) {
        flush_if_held();
        look_if_due();
    }
    return rx_.count();
}

// Next received byte, or -1.
int FdConnection::read_byte() {
    if (rx_.empty() && !closed_) look_if_due();
    return rx_.pop();
}

// The received bytes that lie together from the oldest; nothing is read.
size_t FdConnection::peek_inbound(const uint8_t **bytes) {
    if (closed_) return 0;
    size_t length = 0;
    *bytes = rx_.peek(&length);
    return length;
}

// True while queued output, or output the device has not yet put on the
// line, remains; queued output is handed over first.
bool FdConnection::outbound() {
    if (closed_ || lost_) return false;
    pump_output();
    if (lost_) return false;
    if (!tx_.empty()) return true;
    int pending = 0;
    return settings_.kind == FdKind::Terminal && ioctl(settings_.write_fd, TIOCOUTQ, &pending) == 0 &&
           pending > 0;
}

// Queues as much of `buffer` as fits, handing the queue to the system each
// time it is full; after carrier loss everything is accepted and dropped.
size_t FdConnection::send(const char *buffer, size_t length) {
    if (lost_ || closed_) return length;
    size_t accepted = 0;
    bool as_is = !settings_.telnet && !settings_.utf8;
    while (accepted < length && !lost_) {
        if (as_is) {
            accepted += tx_.push_run((const uint8_t *)buffer + accepted, length - accepted);
        } else {
            accepted += queue_encoded((const uint8_t *)buffer + accepted, length - accepted);
        }
        if (accepted == length) break;
        // A full block: hand it over and go on filling, unless the system takes nothing.
        uint32_t before = tx_.count();
        pump_output();
        if (tx_.count() == before) break;
    }
    if (!tx_.empty() && held_since_ms_ < 0) held_since_ms_ = now_ms();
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
    held_since_ms_ = -1;
    if (!closed_ && settings_.owned && settings_.kind == FdKind::Terminal)
        tcflush(settings_.write_fd, TCOFLUSH);
}

// Writes out what is still queued before the connection is let go (back to
// the BBS, or the device closed), as a driver goes on sending it; bounded in
// time, and over at once when the caller is gone.
void FdConnection::drain_before_release() {
    int64_t deadline = platform::monotonic_ms() + RELEASE_DRAIN_MS;
    pump_output();
    while (!lost_ && !tx_.empty()) {
        int64_t left = deadline - platform::monotonic_ms();
        if (left <= 0) return;
        struct pollfd entry = {settings_.write_fd, POLLOUT, 0};
        if (platform::poll_ms(&entry, 1, (int)left) < 0 && errno != EINTR) return;
        if (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        pump_output();
    }
}

// Stops using the descriptors once the queued output is out (the device
// was sent to before it is let go); only a device or socket this door
// opened is closed.
void FdConnection::close() {
    if (closed_) return;
    drain_before_release();
    closed_ = true;
    hand_back();
    if (settings_.owned) ::close(settings_.read_fd);
}

// The descriptors' flags and terminal modes as they were found; also from
// a fatal signal's handler, so system calls only.
void FdConnection::hand_back() const {
    if (saved_write_flags_ != -1) fcntl(settings_.write_fd, F_SETFL, saved_write_flags_);
    if (saved_read_flags_ != -1) fcntl(settings_.read_fd, F_SETFL, saved_read_flags_);
    if (restore_termios_) tcsetattr(settings_.read_fd, TCSANOW, &saved_termios_);
}

}  // namespace portico::serial
