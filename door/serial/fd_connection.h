/*
 * The connection over a descriptor: the caller's socket, pty, serial line or
 * pipe. Both real back ends use it: the connection the BBS handed over (the
 * descriptor is borrowed and never closed) and the door's own serial device
 * (opened and closed here). Output is gathered in the transmit queue and
 * handed to the system in as few writes as the bytes need; input is read
 * only when it may be there and only as much as the receive queue holds.
 * Nothing blocks. Telnet framing applies when the descriptor is a TCP
 * socket. Opening the device and the back-end choice are com.cpp's business.
 */
#ifndef PORTICO_SERIAL_FD_CONNECTION_H
#define PORTICO_SERIAL_FD_CONNECTION_H

#include <stdint.h>
#include <termios.h>

#include "platform/cp437.h"
#include "serial/byte_queue.h"
#include "serial/com.h"
#include "serial/telnet.h"

namespace portico::serial {

enum class FdKind { Socket, Terminal, Stream };

struct FdSettings {
    int read_fd = -1;
    int write_fd = -1;
    FdKind kind = FdKind::Stream;
    bool telnet = false;
    bool negotiate = false;  // telnet: offer the options a BBS would have negotiated
    bool owned = false;      // close the descriptor at close()
    bool utf8 = false;       // the caller's terminal speaks UTF-8
    speed_t line_rate = 0;   // handed-over terminal: rate set with 8N1 while in use; 0 keeps its rate
    bool restore_line_settings = false;  // own device: put `line_settings` back at close
    struct termios line_settings = {};
    uint32_t rx_size = 256;
    uint32_t tx_size = 1024;
    // The largest queue: the serial driver's limit, unless the connection
    // is one the BBS provides.
    uint32_t queue_most = MAX_QUEUE_SIZE;
};

// What kind of descriptor `fd` is, and whether it is a TCP socket (telnet).
FdKind classify_fd(int fd, bool *tcp);

class FdConnection : public Connection {
  public:
    explicit FdConnection(const FdSettings &settings);
    ~FdConnection() override;
    // Allocates the queues and prepares the descriptors; false without memory.
    bool open();

    bool carrier() override;
    void dtr(bool high) override;
    size_t inbound() override;
    int read_byte() override;
    size_t peek_inbound(const uint8_t **bytes) override;
    void consume_inbound(size_t count) override { rx_.consume(count); }
    bool outbound() override;
    size_t send(const char *buffer, size_t length) override;
    void clear_inbound() override;
    void clear_outbound() override;
    int poll_fd() const override { return settings_.read_fd; }
    int write_poll_fd() const override { return settings_.write_fd; }
    void pump() override;
    bool can_drop_carrier() override;
    void flush() override;
    void flush_if_due() override;
    bool output_queued() const override;
    void after_wait(bool watched, bool ready) override;
    bool needs_ticks() const override { return modem_lines_; }
    bool settled(int64_t now_ms, size_t *queued) override;
    void set_utf8(bool on) override;
    void close() override;
    // Puts the descriptors' flags and terminal modes back as found (close()
    // does this too); only system calls, so a fatal signal's handler may call it.
    void hand_back() const;
    // True when open() changed the descriptors' flags or modes, which
    // hand_back() then puts back.
    bool changes_line() const {
        return saved_read_flags_ != -1 || saved_write_flags_ != -1 || restore_termios_;
    }
    // The client has not yet answered the door's own telnet negotiation.
    bool telnet_answers_pending() const { return settings_.negotiate && decoder_.answers_pending(); }

  private:
    void pump_output();
    bool pump_input();
    void queue_telnet_replies();
    void take_telnet_facts();
    bool room_for_block() const;
    bool look_due() const;
    void look();
    void look_if_due();
    void flush_if_held();
    ssize_t write_runs(const uint8_t *const runs[2], const size_t lengths[2], int count);
    void lose_carrier();
    void store_received(uint8_t byte);
    bool queue_for_sending(uint8_t byte);
    size_t plain_run(const uint8_t *bytes, size_t length) const;
    size_t queue_encoded(const uint8_t *bytes, size_t length);
    ssize_t write_some(const uint8_t *bytes, size_t length);
    ssize_t read_some(uint8_t *bytes, size_t length);
    void drain_before_release();

    FdSettings settings_;
    ByteQueue rx_;
    ByteQueue tx_;
    TelnetDecoder decoder_;
    platform::Utf8Decoder utf8_;
    bool lost_ = false;
    bool closed_ = false;
    // The system may hold input not yet read: the last read filled all it
    // asked for, or a wait reported the descriptor ready.
    bool more_input_ = true;
    int64_t last_look_ms_ = 0;    // when the descriptor was last looked at for input and hang-up
    int64_t held_since_ms_ = -1;  // when the oldest byte still queued for sending was queued; -1 none
    bool line_carrier_ = true;    // a terminal's DCD line as last read
    bool modem_lines_ = false;    // a terminal whose DCD line can be read
    bool avatar_lead_ = false;    // UTF-8 output: the last byte began an AVATAR code
    int avatar_operands_ = 0;     // UTF-8 output: AVATAR operand bytes still to pass as they are
    // The write side is written with send(): no SIGPIPE, the socket's own mode kept.
    bool write_is_socket_ = false;
    int saved_read_flags_ = -1;
    int saved_write_flags_ = -1;
    bool restore_termios_ = false;
    struct termios saved_termios_ = {};
};

}  // namespace portico::serial

#endif
