// The watch socket's frames: what arrives in pieces (a byte at a time, or
// several frames in one read) comes out whole and in order, a payload
// longer than one frame holds goes as several, and a frame not yet whole
// is held back.
#include "platform/watch_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace portico::platform;

namespace {

// Cuts the stream into reads of `piece` bytes and collects the frames in the order they come out.
// `piece` must be above zero, or the loop never advances.
std::vector<std::pair<uint8_t, std::string>> read_all(const std::string &stream, size_t piece) {
    wire::FrameReader reader;
    std::vector<std::pair<uint8_t, std::string>> frames;
    for (size_t at = 0; at < stream.size(); at += piece) {
        // The last read may be short: 10 bytes in pieces of 7 go as 7, then 3.
        reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
        uint8_t type = 0;
        // One read can complete several frames, so the reader is drained before the next feed.
        std::string payload;
        while (reader.next(&type, &payload)) frames.emplace_back(type, payload);
    }
    EXPECT_EQ(reader.held(), 0u);
    return frames;
}

TEST(WatchWire, FramesSurviveAnySplit) {
    std::string stream;
    wire::append_frame(stream, wire::HELLO, "URNA-WATCH 1 watch 1 80 25 xterm");
    // The explicit length keeps the zero byte and what follows it; a plain literal would end at
    // the zero.
    wire::append_frame(stream, wire::KEYS, std::string("\x1b[A\0\xff", 5));
    // An empty payload must still arrive as a frame of its own.
    wire::append_frame(stream, wire::SIZE, "");
    for (size_t piece : {1u, 2u, 3u, 7u, 1000u}) {
        auto frames = read_all(stream, piece);
        // Stops here on a wrong count, since the indexing below would run past the end.
        ASSERT_EQ(frames.size(), 3u) << piece;
        // The types are spelled as letters, not constants, so changing a constant's value fails
        // here.
        EXPECT_EQ(frames[0], std::make_pair(uint8_t{'H'}, std::string("URNA-WATCH 1 watch 1 80 25 xterm")));
        EXPECT_EQ(frames[1], std::make_pair(uint8_t{'K'}, std::string("\x1b[A\0\xff", 5)));
        EXPECT_EQ(frames[2], std::make_pair(uint8_t{'W'}, std::string()));
    }
}

TEST(WatchWire, ALongPayloadGoesAsSeveralFrames) {
    // Two full payloads and 10 bytes over, hence three frames.
    std::string big(wire::MAX_PAYLOAD * 2 + 10, 'x');
    // Marks the first byte past one full payload, so that a slip at the seam shows among the
    // identical bytes.
    big[wire::MAX_PAYLOAD] = 'y';
    std::string stream;
    wire::append_frame(stream, wire::SCREEN, big);
    auto frames = read_all(stream, 4096);
    ASSERT_EQ(frames.size(), 3u);
    std::string joined;
    for (auto &[type, payload] : frames) {
        EXPECT_EQ(type, wire::SCREEN);
        EXPECT_LE(payload.size(), wire::MAX_PAYLOAD);
        joined += payload;
    }
    EXPECT_EQ(joined, big);
}

TEST(WatchWire, AFrameNotYetWholeIsHeld) {
    std::string stream;
    wire::append_frame(stream, wire::MESSAGE, "The door has ended.");
    wire::FrameReader reader;
    reader.feed(stream.data(), stream.size() - 1);
    uint8_t type = 0;
    std::string payload;
    EXPECT_FALSE(reader.next(&type, &payload));
    // The failed next() consumed nothing: held() still counts every byte fed.
    EXPECT_EQ(reader.held(), stream.size() - 1);
    // Only the missing byte is sent, so the reader must join it to what it kept.
    reader.feed(stream.data() + stream.size() - 1, 1);
    ASSERT_TRUE(reader.next(&type, &payload));
    EXPECT_EQ(payload, "The door has ended.");
}

}  // namespace
