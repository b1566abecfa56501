/*
 * The watch socket's framing (watch_wire.h): type, length, payload.
 */
#include "platform/watch_wire.h"

namespace portico::platform::wire {

// Type, length high byte, length low byte, the bytes.
void append_frame(std::string &out, uint8_t type, const char *data, size_t length) {
    do {
        size_t part = length > MAX_PAYLOAD ? MAX_PAYLOAD : length;
        out += static_cast<char>(type);
        out += static_cast<char>((part >> 8) & 0xFF);
        out += static_cast<char>(part & 0xFF);
        out.append(data, part);
        data += part;
        length -= part;
    } while (length > 0);
}

// Takes a whole frame off the front of what has arrived.
bool FrameReader::next(uint8_t *type, std::string *payload) {
    if (buffer_.size() < HEADER_BYTES) return false;
    size_t length =
        (static_cast<size_t>(static_cast<uint8_t>(buffer_[1])) << 8) | static_cast<uint8_t>(buffer_[2]);
    if (buffer_.size() < HEADER_BYTES + length) return false;
    *type = static_cast<uint8_t>(buffer_[0]);
    payload->assign(buffer_, HEADER_BYTES, length);
    buffer_.erase(0, HEADER_BYTES + length);
    return true;
}

}  // namespace portico::platform::wire
