/*
 * The telnet byte stream (RFC 854) of a caller on a TCP socket: incoming
 * commands (IAC WILL/WONT/DO/DONT option, IAC SB ... IAC SE, two-byte
 * commands) are removed, also when split across reads; IAC IAC becomes one
 * 0xFF. A sub-negotiation that outgrows SUB_MAX_BYTES, or whose next byte
 * comes SUB_IDLE_MS after the last, without its IAC SE is dropped there and
 * what follows is data again, so that a broken or hostile client can never
 * make the door deaf. CR LF and CR NUL pass as they came:
 * the caller's key decoder makes each one Enter, and a lone LF after them
 * another. Outgoing 0xFF bytes are doubled. These are pure functions over
 * bytes; no socket is touched here.
 *
 * Usually the BBS has negotiated the session before the door starts, so the
 * door enables no option of its own. On a socket nobody negotiated (inetd,
 * a systemd socket, socat) the door is asked to offer what a BBS would:
 * WILL ECHO and WILL SUPPRESS-GO-AHEAD (the client stops echoing and sends
 * each key at once), DO NAWS (the window size) and DO TERMINAL-TYPE, whose
 * answers are read here. It leaves the options a BBS negotiates alone and
 * never answers them, except to ask for the terminal type it asked for; it refuses a request to enable any
 * other (DO x: WONT x, WILL x: DONT x, RFC 1143's "no" state), answers Are You There with a short visible
 * line, and never answers a refusal, so that two sides can never loop. The replies are collected here for the
 * connection to send with its other output.
 */
#ifndef PORTICO_SERIAL_TELNET_H
#define PORTICO_SERIAL_TELNET_H

#include <stddef.h>
#include <stdint.h>

namespace portico::serial {

constexpr uint8_t TELNET_IAC = 255;
constexpr uint8_t TELNET_DONT = 254;
constexpr uint8_t TELNET_DO = 253;
constexpr uint8_t TELNET_WONT = 252;
constexpr uint8_t TELNET_WILL = 251;
constexpr uint8_t TELNET_SB = 250;
constexpr uint8_t TELNET_AYT = 246;
constexpr uint8_t TELNET_SE = 240;
constexpr uint8_t TELNET_TTYPE_IS = 0;
constexpr uint8_t TELNET_TTYPE_SEND = 1;

// Options (RFC 856, 857, 858, 1091, 1073, 1079, 1572, 1184).
constexpr uint8_t TELOPT_BINARY = 0;
constexpr uint8_t TELOPT_ECHO = 1;
constexpr uint8_t TELOPT_SGA = 3;
constexpr uint8_t TELOPT_TTYPE = 24;
constexpr uint8_t TELOPT_NAWS = 31;
constexpr uint8_t TELOPT_TSPEED = 32;
constexpr uint8_t TELOPT_LINEMODE = 34;
constexpr uint8_t TELOPT_NEW_ENVIRON = 39;

// The longest sub-negotiation taken: far more than any option needs (a
// terminal type, a window size, a client's environment).
constexpr size_t SUB_MAX_BYTES = 1024;
// A client sends a sub-negotiation in one write: a pause this long within
// one means its end was never sent, and what comes next is typed.
constexpr int64_t SUB_IDLE_MS = 1500;

// What the door sends for Are You There: visible on any client.
constexpr char TELNET_AYT_REPLY[] = "\r\n[Yes]\r\n";

// What the caller's client told the door about itself.
struct TelnetFacts {
    int columns = 0;  // NAWS; 0 while not known
    int rows = 0;
    char terminal[41] = {};  // TERMINAL-TYPE, as sent; empty while not known
};

class TelnetDecoder {
  public:
    // Offers the options of a negotiated session (see above); the offers are
    // replies for the connection to send like any other.
    void offer_options();
    // What the client has reported, and whether that changed since the last
    // call of take_facts_changed.
    const TelnetFacts &facts() const { return facts_; }
    // True while the door negotiates and the client has neither reported
    // nor refused the window size or the terminal type.
    bool answers_pending() const { return negotiating_ && (size_pending_ || type_pending_); }
    bool take_facts_changed() {
        bool changed = facts_changed_;
        facts_changed_ = false;
        return changed;
    }
    // Decodes `length` bytes received at `now_ms` (any monotonic clock in
    // milliseconds) into `out` (room for `length` bytes); returns the number
    // of data bytes written. State carries across calls.
    size_t decode(const uint8_t *in, size_t length, uint8_t *out, int64_t now_ms);
    void reset() {
        state_ = State::Data;
        reply_count_ = 0;
        negotiating_ = false;
        terminal_asked_ = false;
        size_pending_ = type_pending_ = false;
        facts_ = TelnetFacts{};
        facts_changed_ = false;
        kept_length_ = 0;
    }
    // Replies owed to the peer since the last take_replies, in order.
    const uint8_t *replies() const { return replies_; }
    size_t reply_count() const { return reply_count_; }
    void take_replies() { reply_count_ = 0; }

  private:
    enum class State { Data, Command, Option, Sub, SubIac };
    void command(uint8_t byte, uint8_t *out, size_t *written);
    void option(uint8_t byte);
    bool sub_byte(uint8_t byte);
    void reply(const uint8_t *bytes, size_t length);
    void keep_sub_byte(uint8_t byte);
    void sub_end();

    State state_ = State::Data;
    uint8_t verb_ = 0;         // WILL, WONT, DO or DONT awaiting its option
    size_t sub_bytes_ = 0;     // bytes of the sub-negotiation under way
    int64_t now_ms_ = 0;       // when the bytes being decoded came
    int64_t sub_last_ms_ = 0;  // when its last byte came
    // Replies not yet taken. A peer that floods requests faster than they
    // can be sent loses the replies that do not fit, never data.
    static constexpr size_t REPLY_ROOM = 192;
    uint8_t replies_[REPLY_ROOM] = {};
    size_t reply_count_ = 0;
    // The door offered the options itself, and asked for the terminal type.
    bool negotiating_ = false;
    bool terminal_asked_ = false;
    bool size_pending_ = false;
    bool type_pending_ = false;
    // The start of the sub-negotiation under way (its option first), as far
    // as the two read here need: NAWS and TERMINAL-TYPE are short.
    static constexpr size_t KEPT_ROOM = 48;
    uint8_t kept_[KEPT_ROOM] = {};
    size_t kept_length_ = 0;
    TelnetFacts facts_;
    bool facts_changed_ = false;
};

// Copies `length` data bytes into `out` with every 0xFF doubled; `out` needs
// room for 2 * length bytes. Returns the number of bytes written.
size_t telnet_encode(const uint8_t *in, size_t length, uint8_t *out);

}  // namespace portico::serial

#endif
