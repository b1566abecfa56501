/*
 * The telnet stream decoder and encoder (see telnet.h): a small state
 * machine over received bytes, one step per byte, and the door's replies
 * to what it refuses or is asked.
 */
#include "serial/telnet.h"

#include <string.h>

namespace portico::serial {

namespace {

// The options a BBS negotiates before it starts a door: left as they are.
constexpr uint8_t BBS_OPTIONS[] = {TELOPT_BINARY, TELOPT_ECHO,   TELOPT_SGA,      TELOPT_TTYPE,
                                   TELOPT_NAWS,   TELOPT_TSPEED, TELOPT_LINEMODE, TELOPT_NEW_ENVIRON};

bool left_to_the_bbs(uint8_t option) {
    for (uint8_t known : BBS_OPTIONS)
        if (known == option) return true;
    return false;
}

}  // namespace

// Runs every received byte through the state machine.
size_t TelnetDecoder::decode(const uint8_t *in, size_t length, uint8_t *out, int64_t now_ms) {
    size_t written = 0;
    now_ms_ = now_ms;
    for (size_t i = 0; i < length; ++i) {
        if (state_ == State::Data) {
            // Data up to the next IAC passes as it is.
            const void *iac = memchr(in + i, TELNET_IAC, length - i);
            size_t run = iac ? static_cast<size_t>(static_cast<const uint8_t *>(iac) - in) - i : length - i;
            memmove(out + written, in + i, run);
            written += run;
            i += run;
            if (i == length) break;
        }
        uint8_t byte = in[i];
        switch (state_) {
            case State::Sub:
            case State::SubIac:
                if (sub_byte(byte)) break;
                [[fallthrough]];  // a bound is passed: this byte is data again
            case State::Data:
                if (byte == TELNET_IAC)
                    state_ = State::Command;
                else
                    out[written++] = byte;
                break;
            case State::Command:
                command(byte, out, &written);
                break;
            case State::Option:
                option(byte);
                state_ = State::Data;
                break;
        }
    }
    return written;
}

// The byte after IAC.
void TelnetDecoder::command(uint8_t byte, uint8_t *out, size_t *written) {
    state_ = State::Data;
    if (byte == TELNET_IAC) {
        out[(*written)++] = TELNET_IAC;
    } else if (byte >= TELNET_WILL) {
        verb_ = byte;
        state_ = State::Option;
    } else if (byte == TELNET_SB) {
        state_ = State::Sub;
        sub_bytes_ = 0;
        kept_length_ = 0;
        sub_last_ms_ = now_ms_;
    } else if (byte == TELNET_AYT) {
        reply((const uint8_t *)TELNET_AYT_REPLY, sizeof TELNET_AYT_REPLY - 1);
    }
    // Any other two-byte command (NOP, GA, BRK, IP ...) is dropped.
}

// A byte of a sub-negotiation, dropped up to IAC SE. Returns false for a
// byte beyond the bounds of length or time: the sub-negotiation is given
// up, and that byte and what follows are data.
bool TelnetDecoder::sub_byte(uint8_t byte) {
    bool end = state_ == State::SubIac && byte == TELNET_SE;
    if (!end && (now_ms_ - sub_last_ms_ >= SUB_IDLE_MS || sub_bytes_ >= SUB_MAX_BYTES)) {
        state_ = State::Data;
        return false;
    }
    sub_last_ms_ = now_ms_;
    ++sub_bytes_;
    if (end) {
        state_ = State::Data;
        sub_end();
    } else if (state_ == State::Sub && byte == TELNET_IAC) {
        state_ = State::SubIac;
    } else {
        // A byte of the data; IAC IAC is one 255.
        if (state_ == State::Sub || byte == TELNET_IAC) keep_sub_byte(byte);
        state_ = State::Sub;
    }
    return true;
}

// The option after WILL, WONT, DO or DONT: a request to enable an option
// the door does not do is refused; refusals and the BBS's own options get
// no answer.
void TelnetDecoder::option(uint8_t byte) {
    if (negotiating_ && byte == TELOPT_TTYPE && verb_ == TELNET_WILL && !terminal_asked_) {
        terminal_asked_ = true;
        const uint8_t send[] = {TELNET_IAC,        TELNET_SB,  TELOPT_TTYPE,
                                TELNET_TTYPE_SEND, TELNET_IAC, TELNET_SE};
        reply(send, sizeof send);
        return;
    }
    if (negotiating_ && verb_ == TELNET_WONT && byte == TELOPT_NAWS) size_pending_ = false;
    if (negotiating_ && verb_ == TELNET_WONT && byte == TELOPT_TTYPE) type_pending_ = false;
    if (left_to_the_bbs(byte)) return;
    if (verb_ == TELNET_DO) {
        const uint8_t refusal[] = {TELNET_IAC, TELNET_WONT, byte};
        reply(refusal, sizeof refusal);
    } else if (verb_ == TELNET_WILL) {
        const uint8_t refusal[] = {TELNET_IAC, TELNET_DONT, byte};
        reply(refusal, sizeof refusal);
    }
}

// The door's own offers, sent once at the start of the session. Agreement
// is not answered again (the offer stands), nor is a refusal (RFC 1143).
void TelnetDecoder::offer_options() {
    negotiating_ = true;
    size_pending_ = type_pending_ = true;
    const uint8_t offers[] = {TELNET_IAC, TELNET_WILL, TELOPT_ECHO, TELNET_IAC, TELNET_WILL, TELOPT_SGA,
                              TELNET_IAC, TELNET_DO,   TELOPT_NAWS, TELNET_IAC, TELNET_DO,   TELOPT_TTYPE};
    reply(offers, sizeof offers);
}

// One data byte of a sub-negotiation, kept while there is room.
void TelnetDecoder::keep_sub_byte(uint8_t byte) {
    if (kept_length_ < KEPT_ROOM) kept_[kept_length_++] = byte;
}

// A whole sub-negotiation: the window size (RFC 1073) or the terminal type
// (RFC 1091); any other is passed over.
void TelnetDecoder::sub_end() {
    if (kept_length_ == 5 && kept_[0] == TELOPT_NAWS) {
        facts_.columns = kept_[1] << 8 | kept_[2];
        facts_.rows = kept_[3] << 8 | kept_[4];
        facts_changed_ = true;
        size_pending_ = false;
    } else if (kept_length_ >= 2 && kept_[0] == TELOPT_TTYPE && kept_[1] == TELNET_TTYPE_IS) {
        size_t length = 0;
        for (size_t i = 2; i < kept_length_ && length < sizeof facts_.terminal - 1; ++i)
            if (kept_[i] >= 0x20 && kept_[i] < 0x7F) facts_.terminal[length++] = static_cast<char>(kept_[i]);
        facts_.terminal[length] = '\0';
        facts_changed_ = true;
        type_pending_ = false;
    }
    kept_length_ = 0;
}

// Keeps a reply whole, or drops it when it does not fit.
void TelnetDecoder::reply(const uint8_t *bytes, size_t length) {
    if (REPLY_ROOM - reply_count_ < length) return;
    memcpy(replies_ + reply_count_, bytes, length);
    reply_count_ += length;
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
