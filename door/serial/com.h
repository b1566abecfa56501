/*
 * The port operations (_com_) over the connection to the caller. One set of
 * operations dispatches to a back end: the connection the BBS handed over
 * (an inherited descriptor: a telnet socket, a pty or serial line), the
 * door's own serial device for `port`, or, in tests, a capture back end that
 * records what would be sent and feeds what a caller types. Nothing above
 * this file knows which one is in use.
 */
#ifndef PORTICO_SERIAL_COM_H
#define PORTICO_SERIAL_COM_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <deque>
#include <string>

#include "platform/wait.h"

namespace portico {

// The open file behind the caller's line, so that the same terminal or
// socket is recognised under any descriptor number or device name.
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    dev_t terminal = 0;            // st_rdev of a character device, else 0
    bool controlling_tty = false;  // opened as /dev/tty: the session's terminal
};

// Which line this run's caller is on and how it was chosen: the serial
// layer's part of the run state (kernel/run_state.h). The connection itself
// is not in it; _com_close closes it before a run ends.
struct SerialState {
    // The rate and port forced by the application or door.cfg over the
    // drop file's; 1 and 0xFF mean "not given".
    uint32_t _forced_bps = 1;
    uint8_t _forced_port = 0xFF;
    // The handle the application (the command line) gave before the drop
    // file was read, or -1; and whether the drop file named one itself
    // (and which).
    int32_t given_handle = -1;
    bool drop_named_handle = false;
    int64_t drop_handle = -1;
    // A descriptor DOOR32.SYS names beside a local comm type (0): some BBSes
    // hand the caller's socket over that way, others leave their own copy of
    // it there while the caller is on standard input and output. -1 for none.
    int64_t drop_local_handle = -1;
    // What the BBS's socket of a type 0 DOOR32.SYS is to the door: the
    // caller's line, or the BBS's own, left alone but shut down at a hang-up
    // (-1: none). The BBS's descriptor, never closed by the door.
    int bbs_socket = -1;
    // Why the caller's line is where it is, for the log ("" when the command
    // line said so).
    std::string line_note;
    // True from the moment _com_ini opened a line until _com_close.
    bool line_opened = false;
    // The files of the caller's line, for reading and for writing.
    FileIdentity caller_files[2];
    // The connection translates for a UTF-8 caller.
    bool caller_utf8 = false;
};

void _com_ini();
void _com_close();
int _com_carrier();
void _com_dtr(char on);
char _com_inbound();
char _com_getchar();
// The oldest received bytes that lie together, not taken; their count (0
// when the line keeps no such run: _com_getchar() serves).
size_t _com_peek_inbound(const uint8_t **bytes);
// Takes `count` of the bytes _com_peek_inbound() showed.
void _com_consume_inbound(size_t count);
char _com_outbound();
void _com_sendchar(char c);
void _com_send_buf(const char *buffer, int length);
void _com_clear_inbound();
void _com_clear_outbound();
// When the door negotiates telnet itself: waits up to about a second for the
// client's window size and terminal type, so that the first screen knows them.
void await_telnet_answers();
// Hands the output gathered so far to the system when it has been held for
// two ticks: the kernel asks on every pass, so that output reaches the
// caller while the door keeps busy without waiting.
void _com_flush_if_due();
// True when the line's state (a serial line's carrier) can only be learnt
// by asking it, so that a wait must come back within a tick to ask.
bool _com_needs_ticks();
// Connection::settled() of the open connection (false when none).
bool _com_settled(int64_t now_ms, size_t *queued);

namespace serial {

// A connection to the caller; it is also the line the door's wait watches.
class Connection : public platform::WaitedLine {
  public:
    ~Connection() override = default;
    virtual bool carrier() = 0;
    virtual void dtr(bool high) = 0;
    // Bytes received and not yet read.
    size_t inbound() override = 0;
    // Next received byte, or -1 when none is waiting (never blocks).
    virtual int read_byte() = 0;
    // The oldest received bytes that lie together, without taking them
    // (reads nothing new); their count, 0 when none or when the line keeps
    // no such run (read_byte() then serves).
    virtual size_t peek_inbound(const uint8_t **bytes) {
        (void)bytes;
        return 0;
    }
    // Takes `count` of the bytes peek_inbound() showed.
    virtual void consume_inbound(size_t count) { (void)count; }
    // True while output is still pending.
    virtual bool outbound() = 0;
    // Accepts as much as it can without blocking; returns the count taken.
    virtual size_t send(const char *buffer, size_t length) = 0;
    virtual void clear_inbound() = 0;
    virtual void clear_outbound() = 0;
    // Descriptor to wait on for incoming bytes, -1 when there is none.
    int poll_fd() const override = 0;
    // Descriptor to wait on until more output can be taken, -1 when there is none.
    int write_poll_fd() const override { return poll_fd(); }
    // Moves bytes between the device and the queues without waiting.
    virtual void pump() {}
    // True when lowering DTR ends the call (a modem line, a socket); a pty
    // or a pipe has no line to drop.
    virtual bool can_drop_carrier() { return true; }
    // Hands everything queued for sending to the system now, as far as it
    // takes it without blocking: the door is about to wait.
    void flush() override {}
    // Hands queued output to the system when it has been held too long.
    virtual void flush_if_due() {}
    // True while bytes wait in the door's own transmit queue (no system call).
    bool output_queued() const override { return false; }
    // The door has just waited; `watched`: the wait watched poll_fd() for
    // input; `ready`: it reported input or a hang-up there.
    void after_wait(bool watched, bool ready) override { (void)watched, (void)ready; }
    // True when waiting on poll_fd() does not show everything the door
    // must notice (a serial line's DCD): the door then looks every tick.
    virtual bool needs_ticks() const { return false; }
    // True when a kernel pass at `now_ms` (platform::coarse_ms()) would
    // find the line as the last one did: the caller there, no read or look
    // due, nothing held that is due to go; `*queued` is then the count of
    // bytes received and not read. A line that can not tell says false.
    virtual bool settled(int64_t now_ms, size_t *queued) {
        (void)now_ms, (void)queued;
        return false;
    }
    // From now on the caller's terminal shows UTF-8 (or no longer does).
    virtual void set_utf8(bool on) { (void)on; }
    virtual void close() = 0;
};

// Whether the open connection translates for a UTF-8 caller (taken from
// od_control.od_caller_utf8 when the connection was opened).
bool caller_utf8_on();
// Turns the open connection's translation for a UTF-8 caller on or off.
void set_caller_utf8(bool on);

// Start-up, before the drop file is read: a handle set now is the command
// line's (it wins over the drop file's), and no drop-file handle is known yet.
void note_line_before_drop_file();
// DOOR32.SYS names descriptor `handle` on line 2 (-1: none): the caller's
// connection when `remote` (comm types 1 and 2); beside a local comm type
// a socket that may be the caller's or the BBS's own (see _com_ini).
void note_drop_file_handle(int64_t handle, bool remote);
// True while a connection to the caller is open.
bool line_in_use();
// Why the caller's line was chosen where nothing named it ("" otherwise),
// for the log.
const std::string &line_choice_note();
// A hang-up: the socket a type 0 DOOR32.SYS named is shut down too, since
// the BBS behind it (which ignores exit codes) would otherwise keep a
// caller who asked to log off.
void shut_down_bbs_socket();
// True when `fd` is the caller's line: the same open file (device and
// inode) or the same terminal, whatever its descriptor number or name.
bool caller_line_is(int fd);
// True when hanging up can end the call (see Connection::can_drop_carrier).
bool caller_line_can_drop();

// Tests: use this back end instead of opening anything (nullptr = none).
void set_test_connection(Connection *connection);
// The back end in use, or nullptr while the port is closed.
Connection *active_connection();

// Records what the door sends and feeds what a caller types.
class CaptureConnection : public Connection {
  public:
    std::string sent;
    std::deque<uint8_t> incoming;
    bool carrier_present = true;
    bool dtr_high = true;
    bool carrier() override { return carrier_present; }
    void dtr(bool high) override { dtr_high = high; }
    size_t inbound() override { return incoming.size(); }
    int read_byte() override;
    bool outbound() override { return false; }
    size_t send(const char *buffer, size_t length) override;
    void clear_inbound() override { incoming.clear(); }
    void clear_outbound() override {}
    int poll_fd() const override { return -1; }
    void close() override {}
    void type(const std::string &text);
};

}  // namespace serial
}  // namespace portico

#endif
