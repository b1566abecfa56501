/*
 * What a running door and a watcher say to each other on the door's watch
 * socket: frames of one type byte, a two-byte length (most significant
 * first) and that many bytes. The watcher greets the door with its
 * terminal (name, character set, size) and then sends the bytes its
 * terminal types and its new sizes; the door sends the bytes to write on
 * that terminal, the bytes that give it back at the end, a node's summary
 * for a list, and a last message before it closes. Building and cutting
 * frames only: no descriptor is touched here.
 */
#ifndef PORTICO_PLATFORM_WATCH_WIRE_H
#define PORTICO_PLATFORM_WATCH_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace portico::platform::wire {

enum Frame : uint8_t {
    HELLO = 'H',    // watcher: "URNA-WATCH 1 MODE UTF8 COLUMNS ROWS TERM"
    KEYS = 'K',     // watcher: bytes typed on its terminal
    SIZE = 'W',     // watcher: "COLUMNS ROWS" after a resize
    SCREEN = 'S',   // door: bytes for the watcher's terminal, as they are
    LEAVE = 'L',    // door: the bytes that give the terminal back at the end
    INFO = 'I',     // door: "NODE\tMINUTES\tWANTCHAT\tWATCHED\tNAME" for a list
    MESSAGE = 'M',  // door: why it closes (taken over, refused, the door ended)
};

constexpr const char *GREETING = "URNA-WATCH";
constexpr int VERSION = 1;
constexpr size_t HEADER_BYTES = 3;
constexpr size_t MAX_PAYLOAD = 65535;

// Appends one frame; a payload longer than MAX_PAYLOAD goes as several.
void append_frame(std::string &out, uint8_t type, const char *data, size_t length);
inline void append_frame(std::string &out, uint8_t type, const std::string &data) {
    append_frame(out, type, data.data(), data.size());
}

// Cuts frames out of a byte stream that arrives in pieces.
class FrameReader {
  public:
    void feed(const char *data, size_t length) { buffer_.append(data, length); }
    // The next whole frame; false while none is complete.
    bool next(uint8_t *type, std::string *payload);
    // Bytes held that are no whole frame yet.
    size_t held() const { return buffer_.size(); }

  private:
    std::string buffer_;
};

}  // namespace portico::platform::wire

#endif
