// The real back ends over real descriptors: the connection the BBS hands
// over (a socketpair, a TCP loopback connection speaking telnet, a pipe on
// standard input and output) and the door's own serial device (a pty slave
// opened by path).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "kernel/kernel.h"
#include "kernel/run_state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "terminal_fixture.h"

using namespace urna_test;

namespace {

constexpr int WAIT_MS = 3000;

class FdBackEndTest : public DoorFixture {
  protected:
    void SetUp() override {
        DoorFixture::SetUp();
        portico::serial::set_test_connection(nullptr);
        od_control.od_no_fossil = 0;
        od_control.od_com_rx_buf = 0;
        od_control.od_com_tx_buf = 0;
        od_control.od_com_device[0] = '\0';
        od_control.port = 0;
    }
    void TearDown() override {
        portico::_com_close();
        DoorFixture::TearDown();
    }

    // Opens the provided connection on `fd`.
    static void open_handle(int fd) {
        od_control.od_com_handle = fd;
        portico::_com_ini();
        ASSERT_EQ(od_control.od_com_method, 1);
    }

    // Reads from the door until `count` bytes have arrived or time runs out.
    static std::string receive(size_t count) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (portico::_com_inbound()) {
                got += portico::_com_getchar();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return got;
    }

    // Reads what the peer got, until `count` bytes or time runs out.
    static std::string peer_read(int fd, size_t count) {
        std::string got;
        while (got.size() < count) {
            struct pollfd entry = {fd, POLLIN, 0};
            if (poll(&entry, 1, WAIT_MS) <= 0) break;
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, (size_t)n);
        }
        return got;
    }

    // Sends `data` through the door while the caller at `peer` starts reading
    // only after 50 ms, so that the door's queue and the system's buffer
    // fill first; what the caller got, read up to `count` bytes.
    static std::string sent_under_back_pressure(int peer, const std::string &data, size_t count) {
        std::string got;
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            got = peer_read(peer, count);
        });
        portico::_com_send_buf(data.data(), (int)data.size());
        while (portico::_com_outbound()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reader.join();
        return got;
    }

    // The door waits for a moment, as it does for a key: what it has
    // gathered for the caller goes to the system first.
    static void door_waits() { portico::giveup_slice(); }

    // True once the door reports the carrier gone, within the time limit.
    static bool carrier_goes() {
        for (int i = 0; i < WAIT_MS / 5; ++i) {
            if (portico::_com_carrier() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_F(FdBackEndTest, SocketpairCarriesBytesUnchanged) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    open_handle(sv[0]);
    EXPECT_EQ(portico::_com_carrier(), 0x80);

    od_disp_str(
        "a\xFF"
        "b\n\r");
    door_waits();
    EXPECT_EQ(peer_read(sv[1], 5),
              "a\xFF"
              "b\n\r");  // no telnet on a local socket

    ASSERT_EQ(write(sv[1], "\xFF\xFD\x01x", 4), 4);
    EXPECT_EQ(receive(4), "\xFF\xFD\x01x");

    close(sv[1]);
    EXPECT_TRUE(carrier_goes());
    portico::_com_close();
    EXPECT_NE(fcntl(sv[0], F_GETFD), -1);  // the BBS's descriptor stays open
    close(sv[0]);
}

// Bytes the system still holds for the door on `fd`.
int unread(int fd) {
    int count = -1;
    return ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

TEST_F(FdBackEndTest, AFloodIsReadABlockAtATimeAndNothingIsLost) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    open_handle(sv[0]);
    std::string flood;
    for (int i = 0; i < 1000; ++i) flood += static_cast<char>('a' + i % 26);
    ASSERT_EQ(write(sv[1], flood.data(), flood.size()), (ssize_t)flood.size());
    std::string got(1, portico::_com_getchar());  // the queue fills (256 bytes)
    EXPECT_EQ(unread(sv[0]), 1000 - 256);
    // Room for a byte or a few is not worth a read: the rest stays with the system.
    for (int i = 0; i < 100; ++i) {
        got += portico::_com_getchar();
        portico::_com_carrier();
        EXPECT_EQ(unread(sv[0]), 1000 - 256) << "read with room for " << got.size();
    }
    // Room for a block (half the queue): one read takes a whole block.
    while (got.size() < 128) got += portico::_com_getchar();
    portico::_com_carrier();
    EXPECT_EQ(unread(sv[0]), 1000 - 256 - 128);
    while (got.size() < flood.size()) got += portico::_com_getchar();
    EXPECT_EQ(got, flood);
    close(sv[1]);
    portico::_com_close();
    close(sv[0]);
}

// True when `fd` has something to read within `ms` milliseconds.
bool readable_within(int fd, int ms) {
    struct pollfd entry = {fd, POLLIN, 0};
    return poll(&entry, 1, ms) == 1;
}

TEST_F(FdBackEndTest, OutputIsGatheredUntilTheDoorWaits) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    open_handle(sv[0]);
    od_disp_str(
        "\x0C"
        "Menu\n\r");
    od_set_attrib(0x0A);
    od_putch('[');
    od_disp_str("V] Vote\n\r");
    od_kernel();
    EXPECT_FALSE(readable_within(sv[1], 20));  // nothing yet: the door is still drawing
    door_waits();
    EXPECT_EQ(peer_read(sv[1], 22),
              "\x0C"
              "Menu\n\r\x1B[0;1;32;40m[V] Vote\n\r");
    portico::_com_close();
    close(sv[0]);
    close(sv[1]);
}

TEST_F(FdBackEndTest, OutputHeldWhileTheDoorStaysBusyStillGoesOut) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    open_handle(sv[0]);
    od_disp_str("Counting votes...");
    EXPECT_FALSE(readable_within(sv[1], 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // busy, never waiting
    od_kernel();
    EXPECT_EQ(peer_read(sv[1], 17), "Counting votes...");
    portico::_com_close();
    close(sv[0]);
    close(sv[1]);
}

TEST_F(FdBackEndTest, PastedBytesBeyondTheKeyBufferWaitTheirTurn) {
    // (key buffer size, keys a pass may leave waiting at most)
    const struct {
        uint16_t size;
        int most_waiting;
    } cases[] = {{256, 255}, {8, 7}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(portico::alloc_input_buffer(c.size));
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        open_handle(sv[0]);
        std::string paste;
        for (int i = 0; i < 3000; ++i) paste += (char)('a' + i % 26);
        ASSERT_EQ(write(sv[1], paste.data(), paste.size()), (ssize_t)paste.size());
        for (int pass = 0; pass < 20; ++pass) od_kernel();
        // The passes take only what the key buffer has room for; the rest waits.
        EXPECT_GT(portico::keys_waiting(), 0);
        EXPECT_LE(portico::keys_waiting(), c.most_waiting);
        std::string typed;
        while (typed.size() < paste.size()) {
            int key = od_get_key(FALSE);
            if (key == 0) break;
            typed += (char)key;
        }
        EXPECT_EQ(typed, paste);
        portico::_com_close();
        close(sv[0]);
        close(sv[1]);
    }
    portico::alloc_input_buffer(256);
}

// A paste echoed key by key while the clock stands still (every kernel
// pass reads the same time, as passes a moment apart do): most passes find
// nothing new, yet no byte is lost or reordered, every echo goes out, and a
// sysop key pressed in the middle of it, or a change the application makes
// between two passes, is acted on at the next pass.
TEST_F(FdBackEndTest, APasteOnAStillClockLosesNothingAndTheSysopIsServed) {
    portico::platform::use_test_clock(1796652189);
    portico::kernel_start_timers(portico::platform::calendar_now());
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    open_handle(sv[0]);
    od_control.key_moretime = 0x4800;
    od_control.user_timelimit = 30;
    std::string paste;
    for (int i = 0; i < 3000; ++i) paste += (char)('a' + i % 26);
    ASSERT_EQ(write(sv[1], paste.data(), paste.size()), (ssize_t)paste.size());
    std::string typed;
    while (typed.size() < paste.size()) {
        int key = od_get_key(FALSE);
        if (key == 0) break;
        typed += (char)key;
        const char echo[2] = {(char)key, '\0'};
        od_disp_str(echo);
        if (typed.size() % 100 == 0) {
            // The application's change holds, and the sysop's key is
            // served at the next pass, whatever point of the paste it is.
            od_control.user_timelimit = 30;
            od_kernel();
            portico::platform::push_local_key(0x4800);
            od_kernel();
            EXPECT_EQ(od_control.user_timelimit, 31) << "after key " << typed.size();
        }
    }
    EXPECT_EQ(typed, paste);
    door_waits();
    EXPECT_EQ(peer_read(sv[1], paste.size()), paste);
    portico::platform::stop_test_clock();
    portico::_com_close();
    close(sv[0]);
    close(sv[1]);
}

// A paste on the socket into the line editor, with key buffers that cut it
// in different places (256; 40, just above the room one byte may need; 8,
// below it): the line and its echo are what keys taken one by one give,
// with the sequences, Enters and editing keys split across refills.
TEST_F(FdBackEndTest, APasteIntoTheLineEditorIsStoredAndEchoedAsKeyByKey) {
    std::string paste, stored, echoed;
    for (int i = 0; i < 300; ++i) {
        paste += "x\b";
        echoed += "x\b \b";
        if (i % 7 == 0) paste += "\x1b[D";               // Left: no text
        if (i % 11 == 0) paste += std::string("\0", 1);  // NUL alone: no key
    }
    for (int i = 0; i < 60; ++i) {
        paste += (char)('a' + i % 26);
        stored += (char)('a' + i % 26);
    }
    echoed += stored + "\n\r";
    paste += "\r\nz\r";
    for (uint16_t size : {256, 40, 8}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(portico::alloc_input_buffer(size));
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        open_handle(sv[0]);
        ASSERT_EQ(write(sv[1], paste.data(), paste.size()), (ssize_t)paste.size());
        char line[80];
        od_input_str(line, 70, 32, 255);
        EXPECT_EQ(std::string(line), stored);
        od_input_str(line, 70, 32, 255);
        EXPECT_STREQ(line, "z") << "CR LF was one Enter";
        door_waits();
        EXPECT_EQ(peer_read(sv[1], echoed.size() + 3), echoed + "z\n\r");
        portico::_com_close();
        close(sv[0]);
        close(sv[1]);
    }
    portico::alloc_input_buffer(256);
}

// The chat's text without its colour changes.
std::string without_sgr(const std::string &text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i = text.find('m', i);
            if (i == std::string::npos) break;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// A paste on the socket into the chat, far longer than the key buffer,
// after keys of both sides already waiting: every line, erase and word
// moved at the wrap is shown as when typed a key at a time, each side in
// its colour. The chat
// ends when the caller's inactivity limit would end the door (on the test
// clock, at once once the paste is taken).
TEST_F(FdBackEndTest, APasteIntoTheChatIsShownAsKeyByKey) {
    portico::platform::use_test_clock(1796652189);
    portico::kernel_start_timers(portico::platform::calendar_now());
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    open_handle(sv[0]);
    od_control.od_inactivity = 30;
    od_control.od_inactivity_warning = nullptr;
    od_control.od_inactivity_timeout = nullptr;
    od_control.od_before_chat = "<chat>";
    od_control.od_after_chat = "</chat>";
    od_control.od_chat_colour1 = 0x0C;  // the sysop's
    od_control.od_chat_colour2 = 0x0F;  // the caller's
    portico::kernel_exit_function = [](int, char) {
        od_control.od_chat_active = 0;
        portico::run.kernel.last_activity = portico::platform::calendar_now();
    };
    std::string paste, shown;
    for (int i = 0; i < 40; ++i) {
        std::string line = "0123456789012345678901234567890123456789012345678901234567890123456789ab";
        line += (char)('a' + i % 26);
        paste += line + "\b\r\n";
        shown += line + "\b \b\n\r";
    }
    std::string words = std::string(69, 'a') + " ";
    paste += words + "hello!\r";
    shown += words + "hello!" + std::string(6, '\b') + std::string(6, ' ') + "\n\rhello!\n\r";
    // The chat with keys of both sides waiting, then `pasted` on the socket.
    auto chat = [&](const std::string &pasted) {
        if (!pasted.empty()) EXPECT_EQ(write(sv[1], pasted.data(), pasted.size()), (ssize_t)pasted.size());
        od_chat();
        door_waits();
        std::string raw;
        while (raw.find("</chat>") == std::string::npos) {
            std::string more = peer_read(sv[1], 1);
            if (more.empty()) break;
            raw += more;
        }
        return raw;
    };
    feed_keys("b", 1);   // the sysop's
    feed_keys("cd", 0);  // the caller's
    feed_keys("e\r", 1);
    std::string raw = chat(paste);
    EXPECT_EQ(without_sgr(raw), "<chat>bcde\n\r" + shown + "</chat>");
    // A colour change comes wherever the side changes, and only there.
    for (const char *change : {"b\x1b[", "d\x1b[", "e\n\r\x1b["})
        EXPECT_NE(raw.find(change), std::string::npos) << change;
    EXPECT_NE(raw.find("cd"), std::string::npos);
    // The same with nothing more to read: the keys are taken in runs.
    feed_keys("b", 1);
    feed_keys("cd", 0);
    feed_keys("e", 1);
    feed_keys("fgh\r", 0);
    raw = chat("");
    EXPECT_EQ(without_sgr(raw), "<chat>bcdefgh\n\r</chat>");
    for (const char *change : {"b\x1b[", "d\x1b[", "e\x1b["})
        EXPECT_NE(raw.find(change), std::string::npos) << change;
    portico::kernel_exit_function = od_exit;
    portico::platform::stop_test_clock();
    portico::_com_close();
    close(sv[0]);
    close(sv[1]);
}

// A connected TCP pair on the loopback interface: door side, caller side.
void tcp_pair(int *door, int *caller) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, (struct sockaddr *)&address, sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t size = sizeof address;
    ASSERT_EQ(getsockname(listener, (struct sockaddr *)&address, &size), 0);
    *caller = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(*caller, (struct sockaddr *)&address, sizeof address), 0);
    *door = accept(listener, nullptr, nullptr);
    ASSERT_GE(*door, 0);
    close(listener);
}

TEST_F(FdBackEndTest, TcpConnectionSpeaksTelnet) {
    int door = -1, caller = -1;
    tcp_pair(&door, &caller);
    open_handle(door);

    portico::_com_send_buf("x\xFFy", 3);
    door_waits();
    EXPECT_EQ(peer_read(caller, 4), "x\xFF\xFFy");

    const std::string typed("\xFF\xFD\x01hi\xFF\xFF\r\0!\xFF\xFA\x18\x01\xFF\xF0.", 17);
    ASSERT_EQ(write(caller, typed.data(), typed.size()), (ssize_t)typed.size());
    // CR NUL passes to the key decoder, which makes it one Enter.
    EXPECT_EQ(receive(7), std::string("hi\xFF\r\0!.", 7));
    EXPECT_EQ(portico::_com_inbound(), 0);

    close(caller);
    EXPECT_TRUE(carrier_goes());
    portico::_com_send_buf("after", 5);  // accepted and dropped: no hang
    EXPECT_EQ(portico::_com_outbound(), 0);
    portico::_com_close();
    EXPECT_NE(fcntl(door, F_GETFD), -1);
    close(door);
}

// The replies reach the caller on the socket, between the door's own output
// and without 0xFF doubling; a raw socket carries the same bytes as data.
TEST_F(FdBackEndTest, TelnetRepliesGoOutWithTheOutput) {
    int door = -1, caller = -1;
    tcp_pair(&door, &caller);
    open_handle(door);
    const std::string asked("\xFF\xFD\x06\xFF\xF6k\xFF\xFB\x01", 10);
    ASSERT_EQ(write(caller, asked.data(), asked.size()), (ssize_t)asked.size());
    EXPECT_EQ(receive(1), "k");
    portico::_com_send_buf("menu", 4);
    door_waits();
    EXPECT_EQ(peer_read(caller, 16), std::string("\xFF\xFC\x06\r\n[Yes]\r\nmenu", 16));
    portico::_com_close();
    close(door);
    close(caller);

    tcp_pair(&door, &caller);
    od_control.od_com_telnet = OD_TELNET_OFF;
    open_handle(door);
    ASSERT_EQ(write(caller, asked.data(), asked.size()), (ssize_t)asked.size());
    EXPECT_EQ(receive(asked.size()), asked);
    portico::_com_send_buf("\xFF", 1);
    door_waits();
    EXPECT_EQ(peer_read(caller, 1), "\xFF");
    portico::_com_close();
    od_control.od_com_telnet = OD_TELNET_AUTO;
    close(door);
    close(caller);
}

TEST_F(FdBackEndTest, LoweringDtrOnASocketHangsUp) {
    int door = -1, caller = -1;
    tcp_pair(&door, &caller);
    open_handle(door);
    portico::_com_dtr(0);
    EXPECT_EQ(portico::_com_carrier(), 0);
    char byte;
    struct pollfd entry = {caller, POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, WAIT_MS), 1);
    EXPECT_EQ(read(caller, &byte, 1), 0);  // the caller sees the connection end
    close(caller);
    close(door);
}

TEST_F(FdBackEndTest, NonBlockingSocketLosesNoByteUnderBackPressure) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    open_handle(sv[0]);

    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = (char)((i * 7 + i / 251) & 0xFF);
    std::string got = sent_under_back_pressure(sv[1], data, data.size());
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_NE(fcntl(sv[0], F_GETFL) & O_NONBLOCK, 0);  // the BBS's mode is kept
    close(sv[0]);
    close(sv[1]);
}

// Output that is encoded (0xFF doubled for telnet, CP437 to UTF-8) arrives
// whole and in order when it fills the queue and the system's buffer many
// times over, wherever the encoded bytes fall against the queue's end.
TEST_F(FdBackEndTest, EncodedOutputUnderBackPressureLosesNoByte) {
    const struct {
        bool utf8;
        std::string nbsp, box;  // CP437 0xFF and 0xC4 as the caller gets them
    } cases[] = {{false, "\xFF\xFF", "\xC4"}, {true, "\xC2\xA0", "\xE2\x94\x80"}};
    for (const auto &c : cases) {
        int door = -1, caller = -1;
        tcp_pair(&door, &caller);
        int small = 4096;
        setsockopt(door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        od_control.od_caller_utf8 = c.utf8 ? 1 : 0;
        open_handle(door);
        od_control.od_caller_utf8 = 0;

        std::string data, expected;
        for (size_t i = 0; data.size() < (1 << 20); ++i) {
            std::string run(i % 37, (char)('a' + i % 26));
            data += run + "\xFF" + std::string(i % 3, '\xC4');
            expected += run + c.nbsp;
            for (size_t k = 0; k < i % 3; ++k) expected += c.box;
        }
        std::string got = sent_under_back_pressure(caller, data, expected.size());
        EXPECT_EQ(got.size(), expected.size()) << c.utf8;
        EXPECT_TRUE(got == expected) << c.utf8;
        portico::_com_close();
        close(door);
        close(caller);
    }
}

TEST_F(FdBackEndTest, OutputStillQueuedWhenTheDoorLetsGoReachesTheCaller) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    open_handle(sv[0]);
    // Fill the system's buffers, so that what the door sends next waits in its own queue.
    std::string filler;
    char block[512];
    memset(block, '.', sizeof block);
    for (;;) {
        ssize_t n = send(sv[0], block, sizeof block, MSG_DONTWAIT);
        if (n <= 0) break;
        filler.append(block, (size_t)n);
    }
    ASSERT_FALSE(filler.empty());
    portico::_com_send_buf("last words", 10);
    ASSERT_NE(portico::_com_outbound(), 0);

    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the caller reads late
        got = peer_read(sv[1], filler.size() + 10);
    });
    portico::_com_close();  // the door returns to the BBS
    reader.join();
    EXPECT_EQ(got.size(), filler.size() + 10);
    EXPECT_EQ(got.substr(filler.size()), "last words");
    EXPECT_NE(fcntl(sv[0], F_GETFD), -1);  // still the BBS's
    close(sv[0]);
    close(sv[1]);
}

TEST_F(FdBackEndTest, Utf8CallerGetsUnicodeAndTypesIntoCp437) {
    int door = -1, caller = -1;
    tcp_pair(&door, &caller);
    od_control.od_caller_utf8 = 1;
    open_handle(door);
    od_control.od_caller_utf8 = 0;

    // Box lines, a block, an accented letter; controls and ASCII unchanged.
    od_disp_str("\xC4\xB3\xDB\x82 a\x1B[1m\n\r");
    door_waits();
    EXPECT_EQ(peer_read(caller, 19), "\u2500\u2502\u2588\u00E9 a\x1B[1m\n\r");

    // "é", a split "ü", a character CP437 lacks (dropped), telnet still parsed.
    ASSERT_EQ(write(caller, "\xC3\xA9\xC3", 3), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(write(caller, "\xBC\xE2\x82\xAC\xFF\xFD\x01z", 8), 8);
    EXPECT_EQ(receive(3), "\x82\x81z");
    EXPECT_EQ(portico::_com_inbound(), 0);
    close(caller);
    close(door);
}

TEST_F(FdBackEndTest, Utf8AvatarCallerGetsCodeOperandsAsBytes) {
    // (sent by the door, what a UTF-8 AVATAR terminal must receive): the
    // operands of the attribute, cursor and repeat codes are numbers and stay
    // single bytes; characters around them are still translated.
    const struct {
        std::string sent, received;
    } cases[] = {
        {"\x16\x01\x8C\xC4", "\x16\x01\x8C\u2500"},
        {"\x16\x08\x05\x19\xDC", "\x16\x08\x05\x19\u2584"},
        {"\x19-\xA0\xFE", "\x19-\xA0\u25A0"},
        {"\x16\x07\xC4", "\x16\x07\u2500"},  // clear to end of line has no operand
    };
    for (const auto &c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        od_control.od_caller_utf8 = 1;
        open_handle(sv[0]);
        od_control.od_caller_utf8 = 0;
        od_control.user_avatar = 1;
        od_disp(c.sent.data(), (int)c.sent.size(), 0);
        door_waits();
        EXPECT_EQ(peer_read(sv[1], c.received.size()), c.received) << c.sent;
        portico::_com_close();
        close(sv[0]);
        close(sv[1]);
    }
}

TEST_F(FdBackEndTest, BlockingPipeModeIsRestoredAtClose) {
    int to_door[2], from_door[2];
    ASSERT_EQ(pipe(to_door), 0);
    ASSERT_EQ(pipe(from_door), 0);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        // The connection is standard input and output, as under inetd.
        dup2(to_door[0], STDIN_FILENO);
        dup2(from_door[1], STDOUT_FILENO);
        open_handle(STDIN_FILENO);
        portico::_com_send_buf("ready", 5);
        std::string got = receive(3);
        portico::_com_send_buf(got.data(), (int)got.size());
        bool nonblocking_while_open = fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK;
        portico::_com_close();
        bool restored =
            !(fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK) && !(fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK);
        _exit(got == "abc" && nonblocking_while_open && restored ? 0 : 1);
    }
    close(to_door[0]);
    close(from_door[1]);
    EXPECT_EQ(peer_read(from_door[0], 5), "ready");
    ASSERT_EQ(write(to_door[1], "abc", 3), 3);
    EXPECT_EQ(peer_read(from_door[0], 3), "abc");
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(to_door[1]);
    close(from_door[0]);
}

// Runs `body` in a child and returns its exit code (the child reports what
// it found through the code: 0 is all well).
template <typename Body>
int in_child(Body body) {
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST_F(FdBackEndTest, SocketOnDescriptorZeroIsWrittenOnItself) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int code = in_child([&] {
        dup2(sv[0], STDIN_FILENO);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);  // standard output is elsewhere, as a log may be
        open_handle(STDIN_FILENO);
        portico::_com_send_buf("to the caller", 13);
        portico::_com_close();
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(peer_read(sv[1], 13), "to the caller");
    close(sv[0]);
    close(sv[1]);
}

// Standard input a socket and standard output a pipe (a BBS that reads
// the caller's socket itself but filters what the door writes): each is
// used as what it is, and the pipe is handed back with its own flags.
TEST_F(FdBackEndTest, StandardIoOfASocketAndAPipeIsUsedAsEach) {
    int sv[2], out[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(write(sv[1], "ok", 2), 2);  // typed ahead: the door reads it off its standard input
    int code = in_child([&] {
        dup2(sv[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        od_control.od_com_stdio = 1;
        od_control.baud = 38400;
        portico::_com_ini();
        if (od_control.od_com_method != 1) return 1;
        portico::_com_send_buf("to the pipe", 11);
        door_waits();
        if (!portico::_com_carrier()) return 2;
        std::string got = receive(2);
        if (got != "ok") return 3;
        portico::_com_close();
        if (fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) return 4;
        return 0;
    });
    close(out[1]);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(peer_read(out[0], 11), "to the pipe");
    for (int fd : {sv[0], sv[1], out[0]}) close(fd);
    od_control.od_com_stdio = 0;
}

TEST_F(FdBackEndTest, ConnectBackIsRawUnlessTelnetIsAsked) {
    for (uint8_t telnet : {(uint8_t)OD_TELNET_AUTO, (uint8_t)OD_TELNET_OFF, (uint8_t)OD_TELNET_ON}) {
        SCOPED_TRACE(telnet);
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, (struct sockaddr *)&address, sizeof address), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        socklen_t size = sizeof address;
        getsockname(listener, (struct sockaddr *)&address, &size);
        snprintf(od_control.od_com_connect, sizeof od_control.od_com_connect, "127.0.0.1:%d",
                 ntohs(address.sin_port));
        od_control.od_com_telnet = telnet;
        od_control.od_info_type = OD_INFO_DOOR32;
        od_control.baud = 0;  // a drop file of a local caller: the connection still makes it remote
        portico::_com_ini();
        EXPECT_EQ(od_control.baud, 38400u);
        EXPECT_EQ(od_control.od_com_method, 1);
        int bbs = accept(listener, nullptr, nullptr);
        ASSERT_GE(bbs, 0);
        close(listener);
        bool telnet_on = telnet == OD_TELNET_ON;
        od_disp("a\xFF", 2, 0);
        door_waits();
        EXPECT_EQ(peer_read(bbs, telnet_on ? 3 : 2), telnet_on ? "a\xFF\xFF" : "a\xFF");
        ASSERT_EQ(write(bbs,
                        "\xFF\xFF"
                        "b",
                        3),
                  3);
        EXPECT_EQ(receive(telnet_on ? 2 : 3), telnet_on ? "\xFF"
                                                          "b"
                                                        : "\xFF\xFF"
                                                          "b");
        EXPECT_TRUE(portico::serial::caller_line_can_drop());
        close(bbs);
        EXPECT_TRUE(carrier_goes());
        portico::_com_close();
    }
    od_control.od_com_connect[0] = '\0';
    od_control.od_com_telnet = OD_TELNET_AUTO;
}

class PtyTest : public FdBackEndTest {
  protected:
    void SetUp() override {
        FdBackEndTest::SetUp();
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        snprintf(od_control.od_com_device, sizeof od_control.od_com_device, "%s", ptsname(master_));
        od_control.od_com_handle = -1;
        // Hold the slave open so its settings persist between our opens.
        holder_ = open(od_control.od_com_device, O_RDWR | O_NOCTTY);
        ASSERT_GE(holder_, 0);
    }
    void TearDown() override {
        FdBackEndTest::TearDown();
        if (holder_ >= 0) close(holder_);
        if (master_ >= 0) close(master_);
    }
    struct termios slave_settings() const {
        struct termios settings = {};
        tcgetattr(holder_, &settings);
        return settings;
    }
    int master_ = -1;
    int holder_ = -1;
};

TEST_F(PtyTest, OwnDeviceOpensRawAndCarriesBytes) {
    od_control.baud = 38400;
    portico::_com_ini();
    EXPECT_EQ(od_control.od_com_method, 2);
    EXPECT_EQ(od_control.od_com_rx_buf, 256);
    EXPECT_EQ(od_control.od_com_tx_buf, 1024);

    struct termios settings = slave_settings();
    EXPECT_EQ(settings.c_cflag & HUPCL, 0u);
    EXPECT_EQ(settings.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&settings), (speed_t)B38400);

    EXPECT_EQ(portico::_com_carrier(), 0x80);
    od_disp_str("line\n\r\xFF");
    door_waits();
    EXPECT_EQ(peer_read(master_, 7), "line\n\r\xFF");
    ASSERT_EQ(write(master_, "k\r\xFF", 3), 3);
    EXPECT_EQ(receive(3), "k\r\xFF");
}

TEST_F(PtyTest, RateIsSetOnlyWhenExact) {
    struct rate_case {
        uint32_t baud;
        speed_t expected;
    };
    const rate_case cases[] = {
        {19200, B19200}, {14400, B9600}, {16800, B9600}, {2400, B2400}, {115200, B115200}};
    for (const rate_case &c : cases) {
        SCOPED_TRACE(c.baud);
        struct termios preset = slave_settings();
        cfsetispeed(&preset, B9600);
        cfsetospeed(&preset, B9600);
        ASSERT_EQ(tcsetattr(holder_, TCSANOW, &preset), 0);
        od_control.baud = c.baud;
        portico::_com_ini();
        struct termios settings = slave_settings();
        EXPECT_EQ(cfgetospeed(&settings), c.expected);
        EXPECT_EQ(settings.c_cflag & CSIZE, (tcflag_t)CS8);  // 8N1 either way
        portico::_com_close();
    }
}

TEST_F(PtyTest, FifoTriggerOutsideTheFourLevelsBecomesFour) {
    struct trigger_case {
        int8_t trigger;
        char no_fifo;
        int8_t expected;
    };
    const trigger_case cases[] = {{1, 0, 1}, {4, 0, 4}, {8, 0, 8},  {14, 0, 14},
                                  {2, 0, 4}, {0, 0, 4}, {-3, 0, 4}, {2, 1, 2}};  // FIFO left alone: untouched
    for (const trigger_case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.trigger) << " no_fifo " << int(c.no_fifo));
        od_control.baud = 9600;
        od_control.od_com_fifo_trigger = c.trigger;
        od_control.od_com_no_fifo = c.no_fifo;
        portico::_com_ini();
        EXPECT_EQ(od_control.od_com_fifo_trigger, c.expected);
        portico::_com_close();
    }
    od_control.od_com_no_fifo = 0;
}

TEST_F(PtyTest, SmallReceiveQueueLosesNothing) {
    od_control.baud = 9600;
    od_control.od_com_rx_buf = 4;
    portico::_com_ini();
    std::string data;
    for (int i = 0; i < 200; ++i) data += (char)('A' + i % 26);
    ASSERT_EQ(write(master_, data.data(), data.size()), (ssize_t)data.size());
    EXPECT_EQ(receive(data.size()), data);
}

TEST_F(PtyTest, CarrierGoesWhenTheLineHangsUp) {
    od_control.baud = 9600;
    portico::_com_ini();
    EXPECT_EQ(portico::_com_carrier(), 0x80);
    close(holder_);
    holder_ = -1;
    close(master_);
    master_ = -1;
    EXPECT_TRUE(carrier_goes());
}

TEST_F(PtyTest, HandedOverTerminalIsRawWhileUsedAndRestoredAfter) {
    struct termios cooked = slave_settings();
    cooked.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(holder_, TCSANOW, &cooked), 0);
    od_control.baud = 9600;
    open_handle(holder_);
    EXPECT_EQ(slave_settings().c_lflag & (ICANON | ECHO), 0u);
    ASSERT_EQ(write(master_, "k", 1), 1);  // a single key, no line end
    EXPECT_EQ(receive(1), "k");
    EXPECT_EQ(portico::_com_carrier(), 0x80);
    portico::_com_close();
    EXPECT_EQ(slave_settings().c_lflag & (ICANON | ECHO), (tcflag_t)(ICANON | ECHO));
    EXPECT_NE(fcntl(holder_, F_GETFD), -1);
    EXPECT_EQ(fcntl(holder_, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(PtyTest, HandedOverTerminalTakesTheRatesOfTheFossilTable) {
    struct rate_case {
        uint32_t baud;
        bool keep_rate;  // od_disable's "do not change the rate" bit
        speed_t expected;
    };
    const rate_case cases[] = {
        {300, false, B300},     {2400, false, B2400},  {19200, false, B19200},
        {38400, false, B38400}, {57600, false, B9600},  // not in the table: the line keeps its rate
        {14400, false, B9600},  {2400, true, B9600},
    };
    const uint16_t normal_disable = od_control.od_disable;
    for (const rate_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << (c.keep_rate ? " kept" : ""));
        struct termios preset = slave_settings();
        cfsetispeed(&preset, B9600);
        cfsetospeed(&preset, B9600);
        preset.c_cflag |= CSTOPB;
        ASSERT_EQ(tcsetattr(holder_, TCSANOW, &preset), 0);
        od_control.od_disable = (uint16_t)(normal_disable | (c.keep_rate ? DIS_BPS_SETTING : 0));
        od_control.baud = c.baud;
        open_handle(holder_);
        struct termios settings = slave_settings();
        EXPECT_EQ(cfgetospeed(&settings), c.expected);
        if (c.expected != B9600) {
            EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | CSTOPB), (tcflag_t)CS8);  // 8N1 with the rate
        }
        portico::_com_close();
    }
    od_control.od_disable = normal_disable;
}

// Standard input and output on one pty share one open file: the door
// makes it non-blocking while it runs and hands it back blocking, as found.
TEST_F(PtyTest, StandardIoOnOnePtyIsHandedBackWithItsFlags) {
    int code = in_child([&] {
        int slave = open(od_control.od_com_device, O_RDWR | O_NOCTTY);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        close(slave);
        od_control.od_com_stdio = 1;
        od_control.baud = 0;
        portico::_com_ini();
        if (od_control.od_com_method != 1) return 1;
        if (!(fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK)) return 2;
        if (!portico::serial::caller_line_is(STDIN_FILENO) || !portico::serial::caller_line_is(STDOUT_FILENO))
            return 3;
        if (portico::serial::caller_line_can_drop()) return 4;  // a pty has no line to drop
        portico::_com_send_buf("on stdout", 9);
        portico::_com_close();
        if (fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK) return 5;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(peer_read(master_, 9), "on stdout");
}

// The own device named by the terminal the door was started on (a door
// run from getty with --device "$(tty)"): raw while the door uses it, and
// given back in the modes it had, for the shell or BBS that goes on with
// it. A device that is no terminal of the door's keeps the line settings
// the door gave it, as a serial line does.
TEST_F(PtyTest, OwnDeviceThatIsTheDoorsTerminalGetsItsModesBack) {
    struct termios before = slave_settings();
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    int code = in_child([&] {
        dup2(holder_, STDIN_FILENO);
        od_control.baud = 38400;
        portico::_com_ini();
        if (od_control.od_com_method != 2) return 1;
        if (slave_settings().c_lflag & (ICANON | ECHO)) return 2;
        portico::_com_close();
        struct termios after = slave_settings();
        if (after.c_lflag != before.c_lflag || after.c_iflag != before.c_iflag ||
            after.c_oflag != before.c_oflag || after.c_cflag != before.c_cflag)
            return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);
    od_control.baud = 38400;
    portico::_com_ini();
    portico::_com_close();
    EXPECT_EQ(slave_settings().c_lflag & ICANON, 0u);
}

// A door that dies of a signal (a crash, a CPU-time limit) still hands the
// BBS's pty back blocking and in its own modes: the BBS reads on from it.
TEST_F(PtyTest, LineHandedOverComesBackAsFoundWhenTheDoorDiesOfASignal) {
    struct termios before = slave_settings();
    int flags_before = fcntl(holder_, F_GETFL);
    int code = in_child([&] {
        dup2(holder_, STDIN_FILENO);
        dup2(holder_, STDOUT_FILENO);
        portico::platform::install_fatal_handlers();
        od_control.od_com_stdio = 1;
        od_control.baud = 0;
        portico::_com_ini();
        if (od_control.od_com_method != 1 || !(fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK)) return 1;
        raise(SIGVTALRM);
        return 2;
    });
    EXPECT_EQ(code, 200);  // died of the signal
    EXPECT_EQ(fcntl(holder_, F_GETFL), flags_before);
    struct termios after = slave_settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// The caller's line is known by its open file, whatever the descriptor
// number or the name it was opened by.
TEST_F(PtyTest, CallersLineIsRecognisedByTheFileNotTheNumber) {
    int other_master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(other_master, 0);
    ASSERT_EQ(grantpt(other_master), 0);
    ASSERT_EQ(unlockpt(other_master), 0);
    int other_slave = open(ptsname(other_master), O_RDWR | O_NOCTTY);
    int reopened = open(od_control.od_com_device, O_RDWR | O_NOCTTY);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int socket_copy = dup(sv[0]);

    od_control.baud = 9600;
    open_handle(dup(holder_));  // a handle that is another descriptor of the same pty
    EXPECT_TRUE(portico::serial::caller_line_is(holder_));
    EXPECT_TRUE(portico::serial::caller_line_is(reopened));
    EXPECT_FALSE(portico::serial::caller_line_is(other_slave));
    EXPECT_FALSE(portico::serial::caller_line_is(sv[0]));
    portico::_com_close();

    od_control.od_com_handle = -1;
    portico::_com_ini();  // the own device, opened by its name
    EXPECT_EQ(od_control.od_com_method, 2);
    EXPECT_TRUE(portico::serial::caller_line_is(holder_));
    EXPECT_FALSE(portico::serial::caller_line_is(other_slave));
    portico::_com_close();

    open_handle(sv[0]);
    EXPECT_TRUE(portico::serial::caller_line_is(socket_copy));
    EXPECT_FALSE(portico::serial::caller_line_is(holder_));
    portico::_com_close();
    for (int fd : {other_master, other_slave, reopened, sv[0], sv[1], socket_copy}) close(fd);
}

// A line the command line gives keeps its own rate: the drop file's is for
// display only.
TEST_F(PtyTest, LineGivenOnTheCommandLineKeepsItsRate) {
    struct termios preset = slave_settings();
    cfsetispeed(&preset, B9600);
    cfsetospeed(&preset, B9600);
    ASSERT_EQ(tcsetattr(holder_, TCSANOW, &preset), 0);
    od_control.od_com_handle = holder_;
    portico::serial::note_line_before_drop_file();
    od_control.baud = 2400;  // what the drop file says
    portico::_com_ini();
    EXPECT_EQ(od_control.od_com_method, 1);
    struct termios now = slave_settings();
    EXPECT_EQ(cfgetospeed(&now), (speed_t)B9600);
    EXPECT_EQ(od_control.baud, 2400u);  // still shown
    portico::_com_close();
    od_control.od_com_handle = -1;
    portico::serial::note_line_before_drop_file();
}

TEST_F(PtyTest, NoFossilChoosesTheOwnDeviceOverAHandle) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    od_control.od_com_handle = sv[0];
    od_control.od_no_fossil = 1;
    od_control.baud = 9600;
    portico::_com_ini();
    EXPECT_EQ(od_control.od_com_method, 2);
    od_disp_str("to the pty");
    door_waits();
    EXPECT_EQ(peer_read(master_, 10), "to the pty");
    close(sv[0]);
    close(sv[1]);
}

}  // namespace
