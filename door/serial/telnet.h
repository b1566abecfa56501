/*
 * The telnet byte stream (RFC 854) of a caller on a TCP socket: incoming
 * commands (IAC WILL/WONT/DO/DONT option, IAC SB ... IAC SE, two-byte
 * commands) are removed, also when split across reads; IAC IAC becomes one
 * 0xFF; CR LF and CR NUL become CR. Outgoing 0xFF bytes are doubled. These
 * are pure functions over bytes; no socket is touched here, and no option
 * is negotiated (the BBS has done that before the door starts).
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
constexpr uint8_t TELNET_SE = 240;

class TelnetDecoder {
  public:
    // Decodes `length` received bytes into `out` (room for `length` bytes);
    // returns the number of data bytes written. State carries across calls.
    size_t decode(const uint8_t *in, size_t length, uint8_t *out);
    void reset() { state_ = State::Data; }

  private:
    enum class State { Data, AfterCr, Command, Option, Sub, SubIac };
    State state_ = State::Data;
};

// Copies `length` data bytes into `out` with every 0xFF doubled; `out` needs
// room for 2 * length bytes. Returns the number of bytes written.
size_t telnet_encode(const uint8_t *in, size_t length, uint8_t *out);

}  // namespace portico::serial

#endif
