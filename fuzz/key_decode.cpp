// Fuzzes the key decoder, for the sysop's terminal and for the caller: any
// bytes must decode the same whether or not short pauses (below every
// timeout) come between them, must leave nothing held once the longest
// timeout has passed, and from the caller every byte that is not part of
// an escape sequence or a form of Enter must come out as itself.
#include "platform/key_decode.h"

#include <stddef.h>
#include <stdint.h>

#include <vector>

using portico::platform::KeyDecoder;

namespace {

// Decodes the stream, with a pause of `pause_ms` after each byte whose bit
// in `pauses` is set.
std::vector<uint16_t> decode(KeyDecoder::Source source, const uint8_t *stream, size_t length, uint32_t pauses,
                             int pause_ms) {
    KeyDecoder decoder(source);
    std::vector<uint16_t> out;
    for (size_t i = 0; i < length; ++i) {
        decoder.feed(stream[i], out);
        if (pauses & (1u << (i % 32))) decoder.time_passed(pause_ms, out);
    }
    decoder.time_passed(portico::platform::SEQUENCE_TIMEOUT_MS, out);
    if (decoder.pending()) __builtin_trap();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    KeyDecoder::Source source = data[0] & 1 ? KeyDecoder::Source::Caller : KeyDecoder::Source::Console;
    uint32_t pauses =
        static_cast<uint32_t>(data[1]) | data[2] << 8 | data[3] << 16 | static_cast<uint32_t>(data[4]) << 24;
    const uint8_t *stream = data + 5;
    size_t length = size - 5;

    int shortest = portico::platform::ESC_TIMEOUT_MS;
    std::vector<uint16_t> whole = decode(source, stream, length, 0, 0);
    std::vector<uint16_t> paused = decode(source, stream, length, pauses, shortest - 1);
    if (whole != paused) __builtin_trap();

    // From the caller, a stream without Escape, CR, LF or NUL is its bytes.
    if (source == KeyDecoder::Source::Caller) {
        bool plain = true;
        for (size_t i = 0; i < length; ++i)
            if (stream[i] == 0x1B || stream[i] == '\r' || stream[i] == '\n' || stream[i] == 0) plain = false;
        if (plain) {
            if (whole.size() != length) __builtin_trap();
            for (size_t i = 0; i < length; ++i)
                if ((whole[i] & 0xFF) != stream[i]) __builtin_trap();
        }
    }
    return 0;
}
