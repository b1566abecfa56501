// Fuzzes the telnet stream decoder: any bytes, split anywhere, must decode
// to the same data as in one piece, never to more bytes than came in, and
// never with a command byte pair surviving as data; with the door's own
// negotiation on, what the client reported does not depend on the split
// either, and the terminal type stays printable and bounded.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "serial/telnet.h"

using portico::serial::TelnetDecoder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    size_t split = data[0] % size;  // the first byte picks where the read is split
    const uint8_t *stream = data + 1;
    size_t length = size - 1;
    if (split > length) split = length;

    bool negotiate = (data[0] & 0x80) != 0;  // and whether the door negotiates
    std::vector<uint8_t> whole(length + 1), pieces(length + 1);
    TelnetDecoder one;
    TelnetDecoder two;
    size_t offers = 0;
    if (negotiate) {
        one.offer_options();
        two.offer_options();
        offers = one.reply_count();
    }
    size_t whole_length = one.decode(stream, length, whole.data(), 0);
    size_t first = two.decode(stream, split, pieces.data(), 0);
    size_t second = two.decode(stream + split, length - split, pieces.data() + first, 0);

    if (whole_length > length) __builtin_trap();
    if (first + second != whole_length) __builtin_trap();
    if (memcmp(whole.data(), pieces.data(), whole_length) != 0) __builtin_trap();
    // The replies owed do not depend on where the read was split either,
    // and whole replies are three-byte refusals or the visible AYT line.
    if (one.reply_count() != two.reply_count()) __builtin_trap();
    if (memcmp(one.replies(), two.replies(), one.reply_count()) != 0) __builtin_trap();
    if (one.answers_pending() != two.answers_pending()) __builtin_trap();
    if (one.facts().columns != two.facts().columns || one.facts().rows != two.facts().rows) __builtin_trap();
    if (strcmp(one.facts().terminal, two.facts().terminal) != 0) __builtin_trap();
    if (strlen(one.facts().terminal) >= sizeof one.facts().terminal) __builtin_trap();
    for (const char *c = one.facts().terminal; *c; ++c)
        if (*c < 0x20 || *c > 0x7E) __builtin_trap();
    static const uint8_t TTYPE_SEND[] = {portico::serial::TELNET_IAC,   portico::serial::TELNET_SB,
                                         portico::serial::TELOPT_TTYPE, portico::serial::TELNET_TTYPE_SEND,
                                         portico::serial::TELNET_IAC,   portico::serial::TELNET_SE};
    bool asked = false;
    for (size_t i = offers; i < one.reply_count();) {
        const uint8_t *reply = one.replies() + i;
        if (negotiate && !asked && one.reply_count() - i >= sizeof TTYPE_SEND &&
            memcmp(reply, TTYPE_SEND, sizeof TTYPE_SEND) == 0) {
            asked = true;  // the terminal type, asked for once
            i += sizeof TTYPE_SEND;
        } else if (reply[0] == portico::serial::TELNET_IAC) {
            if (reply[1] != portico::serial::TELNET_WONT && reply[1] != portico::serial::TELNET_DONT)
                __builtin_trap();
            i += 3;
        } else {
            if (memcmp(reply, portico::serial::TELNET_AYT_REPLY,
                       sizeof portico::serial::TELNET_AYT_REPLY - 1) != 0)
                __builtin_trap();
            i += sizeof portico::serial::TELNET_AYT_REPLY - 1;
        }
    }

    // Encoding then decoding gives the data back exactly.
    std::vector<uint8_t> encoded(2 * whole_length + 1), decoded(2 * whole_length + 1);
    size_t encoded_length = portico::serial::telnet_encode(whole.data(), whole_length, encoded.data());
    TelnetDecoder three;
    size_t decoded_length = three.decode(encoded.data(), encoded_length, decoded.data(), 0);
    if (decoded_length != whole_length) __builtin_trap();
    if (memcmp(decoded.data(), whole.data(), whole_length) != 0) __builtin_trap();
    return 0;
}
