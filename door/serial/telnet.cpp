/*
 * The telnet stream decoder and encoder (see telnet.h): a small state
 * machine over received bytes, one step per byte.
 */
#include "serial/telnet.h"

namespace portico::serial {

// Runs every received byte through the state machine.
size_t TelnetDecoder::decode(const uint8_t *in, size_t length, uint8_t *out) {
    size_t written = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t byte = in[i];
        switch (state_) {
        case State::AfterCr:
            state_ = State::Data;
            if (byte == '\n' || byte == '\0') break;  // CR LF and CR NUL are one CR
            [[fallthrough]];
        case State::Data:
            if (byte == TELNET_IAC) {
                state_ = State::Command;
            } else {
                out[written++] = byte;
                if (byte == '\r') state_ = State::AfterCr;
            }
            break;
        case State::Command:
            if (byte == TELNET_IAC) {
                out[written++] = TELNET_IAC;
                state_ = State::Data;
            } else if (byte >= TELNET_WILL) {
                state_ = State::Option;
            } else if (byte == TELNET_SB) {
                state_ = State::Sub;
            } else {
                state_ = State::Data;  // a two-byte command (NOP, GA, AYT ...)
            }
            break;
        case State::Option: state_ = State::Data; break;
        case State::Sub:
            if (byte == TELNET_IAC) state_ = State::SubIac;
            break;
        case State::SubIac: state_ = byte == TELNET_SE ? State::Data : State::Sub; break;
        }
    }
    return written;
}

// Doubles every 0xFF so that the caller's telnet client shows it as data.
size_t telnet_encode(const uint8_t *in, size_t length, uint8_t *out) {
    size_t written = 0;
    for (size_t i = 0; i < length; ++i) {
        out[written++] = in[i];
        if (in[i] == TELNET_IAC) out[written++] = TELNET_IAC;
    }
    return written;
}

}  // namespace portico::serial
