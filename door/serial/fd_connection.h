/*
 * The connection over a descriptor: the caller's socket, pty, serial line or
 * pipe. Both real back ends use it: the connection the BBS handed over (the
 * descriptor is borrowed and never closed) and the door's own serial device
 * (opened and closed here). Bytes move between the descriptor and the two
 * queues without blocking, each time an operation is called; telnet framing
 * applies when the descriptor is a TCP socket. Opening the device and the
 * back-end choice are com.cpp's business.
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
    bool owned = false;  // close the descriptor at close()
    bool utf8 = false;   // the caller's terminal speaks UTF-8
    speed_t line_rate = 0;  // handed-over terminal: rate set with 8N1 while in use; 0 keeps its rate
    uint16_t rx_size = 256;
    uint16_t tx_size = 1024;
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
    bool outbound() override;
    size_t send(const char *buffer, size_t length) override;
    void clear_inbound() override;
    void clear_outbound() override;
    int poll_fd() const override { return settings_.read_fd; }
    int write_poll_fd() const override { return settings_.write_fd; }
    void pump() override;
    bool can_drop_carrier() override;
    void close() override;

  private:
    void pump_output();
    void pump_input();
    void queue_telnet_replies();
    void lose_carrier();
    void store_received(uint8_t byte);
    bool queue_for_sending(uint8_t byte);
    ssize_t write_some(const uint8_t *bytes, size_t length);
    ssize_t read_some(uint8_t *bytes, size_t length);
    bool hung_up_now();
    void drain_before_release();

    FdSettings settings_;
    ByteQueue rx_;
    ByteQueue tx_;
    TelnetDecoder decoder_;
    platform::Utf8Decoder utf8_;
    bool lost_ = false;
    bool closed_ = false;
    bool avatar_lead_ = false;  // UTF-8 output: the last byte began an AVATAR code
    int avatar_operands_ = 0;   // UTF-8 output: AVATAR operand bytes still to pass as they are
    int saved_read_flags_ = -1;
    int saved_write_flags_ = -1;
    bool restore_termios_ = false;
    struct termios saved_termios_ = {};
};

}  // namespace portico::serial

#endif
