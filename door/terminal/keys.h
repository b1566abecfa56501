/*
 * The keys' part of the run state (kernel/run_state.h): the ring the
 * kernel fills from both keyboards, and the caller's key decoder in front
 * of it with the keys it completed and the time of its last held byte.
 * Start-up allocates the ring and sets the decoder afresh in each run
 * (alloc_input_buffer).
 */
#ifndef PORTICO_TERMINAL_KEYS_H
#define PORTICO_TERMINAL_KEYS_H

#include <stdint.h>

#include <vector>

#include "platform/key_decode.h"
#include "terminal/ring_queue.h"

namespace portico {

constexpr uint16_t DEFAULT_KEY_BUFFER = 256;

struct KeyState {
    terminal::KeyRing ring;
    // Entries of the ring (od_in_buf_size, else DEFAULT_KEY_BUFFER).
    uint16_t size = DEFAULT_KEY_BUFFER;
    // The caller's keys: escape sequences and the forms of Enter, decoded
    // between the connection and the ring.
    platform::KeyDecoder caller_decoder{platform::KeyDecoder::Source::Caller};
    std::vector<uint16_t> caller_keys;
    int64_t caller_last_ms = 0;
};

}  // namespace portico

#endif
