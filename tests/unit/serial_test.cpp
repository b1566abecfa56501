// The port operations without a real device: the queue rules, the telnet
// stream as a pure function over chunks, the capture back end, the opening
// rules (locked rate and port, local mode) and the critical start-up errors.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kernel/run_state.h"
#include "serial/byte_queue.h"
#include "serial/com.h"
#include "serial/telnet.h"
#include "terminal_fixture.h"

using namespace urna_test;
using portico::serial::ByteQueue;
using portico::serial::TelnetDecoder;

namespace {

class SerialTest : public DoorFixture {
  protected:
    void TearDown() override {
        portico::run.serial._forced_bps = 1;
        portico::run.serial._forced_port = 0xFF;
        DoorFixture::TearDown();
    }
};

// Capacity 256 has to hold 256 bytes, with no slot given up to tell full from empty. After 200
// pops the values 200 to 255 remain (56 bytes). The next 150 pushes go past the end of the
// storage, which gives 56 + 150 = 206 bytes, with the first new value at index 56.
TEST(ByteQueueTest, EverySlotIsUsableAndOrderSurvivesTheWrap) {
    ByteQueue queue;
    ASSERT_TRUE(queue.allocate(256));
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(queue.push((uint8_t)i)) << i;
    EXPECT_TRUE(queue.full());
    EXPECT_FALSE(queue.push(0xAA));  // byte 257 is dropped
    EXPECT_EQ(queue.count(), 256);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(queue.pop(), i);
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(queue.push((uint8_t)(i + 1)));
    std::vector<int> out;
    while (!queue.empty()) out.push_back(queue.pop());
    ASSERT_EQ(out.size(), 206u);
    EXPECT_EQ(out[0], 200);
    EXPECT_EQ(out[55], 255);
    EXPECT_EQ(out[56], 1);
    EXPECT_EQ(out[205], 150);
    // An empty queue answers -1, which no stored byte can equal because bytes come back as 0 to
    // 255.
    EXPECT_EQ(queue.pop(), -1);
}

// peek returns a run that is contiguous in memory, so a wrapped queue needs more than one peek and
// consume round. Pushing 0 to 5 and consuming five leaves the value 5; adding 6 to 11 makes seven
// bytes in eight slots. Mapped onto letters, 5 is 'f' and 11 is 'l'.
TEST(ByteQueueTest, ContiguousRunsCoverTheQueueAcrossTheWrap) {
    ByteQueue queue;
    ASSERT_TRUE(queue.allocate(8));
    for (int i = 0; i < 6; ++i) queue.push((uint8_t)i);
    queue.consume(5);
    for (int i = 6; i < 12; ++i) queue.push((uint8_t)i);  // wraps
    std::string seen;
    while (!queue.empty()) {
        size_t length = 0;
        const uint8_t *run = queue.peek(&length);
        // A zero-length run from a non-empty queue would keep this loop going forever, so the
        // assertion leaves the test instead.
        ASSERT_GT(length, 0u);
        for (size_t i = 0; i < length; ++i) seen += (char)('a' + run[i]);
        queue.consume(length);
    }
    EXPECT_EQ(seen, "fghijkl");
}

TEST(ByteQueueTest, RunsAreStoredAcrossTheWrapUpToTheSpace) {
    ByteQueue queue;
    ASSERT_TRUE(queue.allocate(8));
    const uint8_t first[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(queue.push_run(first, 5), 5u);
    queue.consume(4);
    // One byte (5) is still queued, so 7 of these 9 fit. push_run takes the front of the run, 6 to
    // 12, and reports 7; the caller learns from that count that 13 and 14 were not stored.
    const uint8_t second[] = {6, 7, 8, 9, 10, 11, 12, 13, 14};
    EXPECT_EQ(queue.push_run(second, 9), 7u);  // 7 slots free; the run wraps
    EXPECT_TRUE(queue.full());
    std::vector<int> out;
    while (!queue.empty()) out.push_back(queue.pop());
    EXPECT_EQ(out, (std::vector<int>{5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(ByteQueueTest, SizesAreClampedToTheValidRange) {
    ByteQueue queue;
    // A request for zero still yields a usable one-slot queue, and one above 32767 is cut to
    // 32767. The call succeeds in both cases, so a caller must read size() to learn the real
    // capacity.
    ASSERT_TRUE(queue.allocate(0));
    EXPECT_EQ(queue.size(), 1);
    ASSERT_TRUE(queue.allocate(65535));
    EXPECT_EQ(queue.size(), 32767);
}

struct TelnetCase {
    const char *name;
    // Each chunk becomes one decode call on the same decoder, so the chunk borders are the places
    // where a read may cut a command in two.
    std::vector<std::string> chunks;
    std::string expected;
};

TEST(TelnetTest, CommandsAreRemovedAcrossChunkBoundaries) {
    const std::string IAC = "\xFF", DO = "\xFD", WILL = "\xFB", SB = "\xFA", SE = "\xF0";
    const std::vector<TelnetCase> cases = {
        {"plain", {"hello"}, "hello"},
        {"IAC IAC",
         {"a" + IAC + IAC + "b"},
         "a\xFF"
         "b"},
        {"IAC | IAC split",
         {"a" + IAC, IAC + "b"},
         "a\xFF"
         "b"},
        {"negotiation",
         {"x" + IAC + DO +
          "\x01"
          "y"},
         "xy"},
        {"negotiation split in three", {"x" + IAC, DO, "\x18y"}, "xy"},
        {"option byte 0xFF is not data", {IAC + WILL + IAC + "z"}, "z"},
        {"subnegotiation", {"a" + IAC + SB + "\x18\x00VT100" + IAC + SE + "b"}, "ab"},
        {"subnegotiation with escaped 0xFF, split",
         {"a" + IAC + SB + "\x1F" + IAC, IAC + "\x50" + IAC, SE + "b"},
         "ab"},
        {"two-byte command",
         {"a" + IAC +
          "\xF1"
          "b"},
         "ab"},
        // Line ends pass as they came: the key decoder makes CR LF and CR
        // NUL one Enter, and a lone LF after them an Enter of its own, which
        // it could not tell if CR NUL had already become CR here.
        {"CR LF", {"line\r\nnext"}, "line\r\nnext"},
        {"CR NUL then LF", {std::string("one\r\0\ntwo", 9)}, std::string("one\r\0\ntwo", 9)},
        {"CR then IAC IAC", {"\r" + IAC + IAC}, "\r\xFF"},
        // A sub-negotiation that never ends is given up after its bound:
        // what follows is data again.
        {"endless subnegotiation",
         {"a" + IAC + SB + "\x18" + std::string(portico::serial::SUB_MAX_BYTES - 1, 'x'), "yz"},
         "ayz"},
        {"endless subnegotiation with IACs",
         {IAC + SB + std::string(portico::serial::SUB_MAX_BYTES, '\xFF'), "yz"},
         "yz"},
        {"subnegotiation as long as the bound",
         {IAC + SB + std::string(portico::serial::SUB_MAX_BYTES - 2, 'x') + IAC + SE + "b"},
         "b"},
    };
    for (const TelnetCase &c : cases) {
        SCOPED_TRACE(c.name);
        TelnetDecoder decoder;
        std::string out;
        for (const std::string &chunk : c.chunks) {
            std::vector<uint8_t> buffer(chunk.size() + 1);
            size_t n = decoder.decode((const uint8_t *)chunk.data(), chunk.size(), buffer.data(), 0);
            ASSERT_LE(n, chunk.size());
            out.append((const char *)buffer.data(), n);
        }
        EXPECT_EQ(out, c.expected);
    }
}

// A sub-negotiation whose end never comes, cut off by a pause: the keys a
// caller types afterwards are data; bytes of one that come close together
// are still inside it, however many reads they take.
TEST(TelnetTest, SubnegotiationWithoutItsEndIsGivenUpAfterAPause) {
    using portico::serial::SUB_IDLE_MS;
    TelnetDecoder decoder;
    auto decode = [&](const std::string &chunk, int64_t at) {
        std::vector<uint8_t> buffer(chunk.size() + 1);
        size_t n = decoder.decode((const uint8_t *)chunk.data(), chunk.size(), buffer.data(), at);
        return std::string((const char *)buffer.data(), n);
    };
    EXPECT_EQ(decode(std::string("a\xFF\xFA\x18\x00xt", 7), 1000), "a");
    EXPECT_EQ(decode("erm", 1000 + SUB_IDLE_MS - 1), "");
    EXPECT_EQ(decode("Ev", 1000 + 2 * SUB_IDLE_MS - 1), "Ev");
    // A new one that ends is still dropped whole.
    EXPECT_EQ(decode(std::string("\xFF\xFA\x1F\x00\x50", 5), 10000), "");
    EXPECT_EQ(decode(std::string("\x00\x18\xFF\xF0x", 5), 10000 + SUB_IDLE_MS - 1), "x");
}

struct ReplyCase {
    const char *name;
    std::vector<std::string> chunks;
    // Compared once after the last chunk, so this is the sum of all answers in the order they were
    // made.
    std::string replies;
};

// What the door answers: a refusal for every option it does not do, a
// visible line for Are You There, and nothing for the options the BBS
// negotiated or for any refusal (so that two sides never loop).
TEST(TelnetTest, RepliesRefuseUnknownOptionsAndNeverAnswerARefusal) {
    const std::string IAC = "\xFF", DO = "\xFD", DONT = "\xFE", WILL = "\xFB", WONT = "\xFC";
    const std::string AYT = "\xF6", SB = "\xFA", SE = "\xF0";
    std::string bbs_requests;
    for (char option : std::string("\x00\x01\x03\x18\x1F\x20\x22\x27", 8))
        bbs_requests += IAC + DO + option + IAC + WILL + option + IAC + DONT + option + IAC + WONT + option;
    const std::vector<ReplyCase> cases = {
        {"the BBS's options are left alone", {bbs_requests}, ""},
        {"DO TIMING-MARK", {IAC + DO + "\x06"}, IAC + WONT + "\x06"},
        {"DO an unknown option", {IAC + DO + "\x05"}, IAC + WONT + "\x05"},
        {"WILL an unknown option", {IAC + WILL + "\x2A"}, IAC + DONT + "\x2A"},
        {"WILL TIMING-MARK", {IAC + WILL + "\x06"}, IAC + DONT + "\x06"},
        {"refusals are not answered", {IAC + WONT + "\x05" + IAC + DONT + "\x06" + IAC + WONT + "\x2A"}, ""},
        {"split across reads",
         {"a" + IAC, DO,
          "\x06"
          "b"},
         IAC + WONT + "\x06"},
        {"Are You There", {IAC + AYT}, "\r\n[Yes]\r\n"},
        {"in order",
         {IAC + AYT + IAC + DO + "\x26" + IAC + WILL + "\x01"},
         "\r\n[Yes]\r\n" + IAC + WONT + "\x26"},
        {"inside a subnegotiation nothing is a request", {IAC + SB + "\x18" + DO + "\x06" + IAC + SE}, ""},
        {"IAC IAC then DO is data", {IAC + IAC + DO + "\x06"}, ""},
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.name);
        TelnetDecoder decoder;
        for (const std::string &chunk : c.chunks) {
            std::vector<uint8_t> buffer(chunk.size() + 1);
            decoder.decode((const uint8_t *)chunk.data(), chunk.size(), buffer.data(), 0);
        }
        EXPECT_EQ(std::string((const char *)decoder.replies(), decoder.reply_count()), c.replies);
        decoder.take_replies();
        EXPECT_EQ(decoder.reply_count(), 0u);
    }
}

TEST(TelnetTest, AFloodOfRequestsLosesRepliesNeverData) {
    TelnetDecoder decoder;
    std::string flood;
    for (int i = 0; i < 500; ++i) flood += std::string("\xFF\xFD\x05", 3) + "d";
    std::vector<uint8_t> buffer(flood.size());
    size_t n = decoder.decode((const uint8_t *)flood.data(), flood.size(), buffer.data(), 0);
    EXPECT_EQ(std::string((const char *)buffer.data(), n), std::string(500, 'd'));
    EXPECT_GT(decoder.reply_count(), 0u);
    EXPECT_EQ(decoder.reply_count() % 3, 0u);  // whole replies only
    for (size_t i = 0; i < decoder.reply_count(); i += 3)
        EXPECT_EQ(std::string((const char *)decoder.replies() + i, 3), "\xFF\xFC\x05");
}

// A socket nobody negotiated: the door's offers, the terminal type asked
// for once the client agrees to send it, the window size and the type read.
TEST(TelnetTest, NegotiatingOffersTheOptionsAndReadsSizeAndType) {
    const std::string IAC = "\xFF", DO = "\xFD", DONT = "\xFE", WILL = "\xFB", WONT = "\xFC";
    const std::string SB = "\xFA", SE = "\xF0";
    TelnetDecoder decoder;
    decoder.offer_options();
    EXPECT_EQ(std::string((const char *)decoder.replies(), decoder.reply_count()),
              IAC + WILL + "\x01" + IAC + WILL + "\x03" + IAC + DO + "\x1F" + IAC + DO + "\x18");
    decoder.take_replies();
    auto feed = [&decoder](const std::string &bytes) {
        std::vector<uint8_t> out(bytes.size() + 1);
        size_t n = decoder.decode((const uint8_t *)bytes.data(), bytes.size(), out.data(), 0);
        return std::string((const char *)out.data(), n);
    };
    // Agreement to ECHO, SGA and NAWS is not answered; WILL TERMINAL-TYPE is
    // answered with SEND, once.
    EXPECT_EQ(feed(IAC + DO + "\x01" + IAC + DO + "\x03" + IAC + WILL + "\x1F" + "k"), "k");
    EXPECT_EQ(decoder.reply_count(), 0u);
    feed(IAC + WILL + "\x18");
    EXPECT_EQ(std::string((const char *)decoder.replies(), decoder.reply_count()),
              IAC + SB + "\x18\x01" + IAC + SE);
    decoder.take_replies();
    feed(IAC + WILL + "\x18" + IAC + DONT + "\x01" + IAC + WONT + "\x1F");
    EXPECT_EQ(decoder.reply_count(), 0u);
    EXPECT_FALSE(decoder.take_facts_changed());
    // The window, split across reads, a 255 doubled; then the type.
    EXPECT_EQ(feed("a" + IAC + SB + std::string("\x1F\x00", 2) + IAC + IAC), "a");
    EXPECT_EQ(feed(std::string("\x00\x30", 2) + IAC + SE + "b"), "b");
    EXPECT_TRUE(decoder.take_facts_changed());
    EXPECT_EQ(decoder.facts().columns, 255);
    EXPECT_EQ(decoder.facts().rows, 48);
    EXPECT_TRUE(decoder.answers_pending());  // the terminal type is still to come
    feed(IAC + SB + std::string("\x18\x00", 2) + "XTERM-256COLOR\x07" + IAC + SE);
    EXPECT_TRUE(decoder.take_facts_changed());
    EXPECT_STREQ(decoder.facts().terminal, "XTERM-256COLOR");  // control bytes left out
    EXPECT_FALSE(decoder.answers_pending());
    // A window report of the wrong length is passed over.
    feed(IAC + SB + "\x1F\x01\x02" + IAC + SE);
    EXPECT_FALSE(decoder.take_facts_changed());
    // A client that refuses both is not waited for.
    TelnetDecoder refused;
    refused.offer_options();
    EXPECT_TRUE(refused.answers_pending());
    std::string wont = IAC + WONT + "\x1F" + IAC + WONT + "\x18";
    std::vector<uint8_t> scratch(wont.size());
    refused.decode((const uint8_t *)wont.data(), wont.size(), scratch.data(), 0);
    EXPECT_FALSE(refused.answers_pending());
    // Without negotiating, WILL TERMINAL-TYPE stays the BBS's business.
    TelnetDecoder quiet;
    std::vector<uint8_t> out(8);
    std::string will = IAC + WILL + "\x18";
    quiet.decode((const uint8_t *)will.data(), will.size(), out.data(), 0);
    EXPECT_EQ(quiet.reply_count(), 0u);
}

TEST(TelnetTest, EncodingDoublesEvery0xFF) {
    const std::string data =
        "a\xFF\xFF"
        "b";
    std::vector<uint8_t> out(data.size() * 2);
    size_t n = portico::serial::telnet_encode((const uint8_t *)data.data(), data.size(), out.data());
    EXPECT_EQ(std::string((const char *)out.data(), n),
              "a\xFF\xFF\xFF\xFF"
              "b");
}

TEST_F(SerialTest, CaptureReceivesExactlyWhatIsSentAndFeedsTypedBytes) {
    portico::_com_send_buf("abc", 3);
    portico::_com_send_buf("ignored", 0);
    // The capture back end records the byte once, without telnet doubling. The expected total is 3
    // bytes from the first send, none from the zero-length one, 1 here and 3 from od_disp, whose
    // embedded zero byte must not end the text.
    portico::_com_sendchar('\xFF');
    od_disp(std::string("x\0y", 3).c_str(), 3, 0);
    EXPECT_EQ(caller_.sent, std::string("abc\xFFx\0y", 7));

    EXPECT_EQ(portico::_com_inbound(), 0);
    caller_.type("hi\xFF");
    EXPECT_NE(portico::_com_inbound(), 0);
    EXPECT_EQ(portico::_com_getchar(), 'h');
    EXPECT_EQ(portico::_com_getchar(), 'i');
    // The cast compares the byte value whatever the signedness of the return type; as a signed
    // char 0xFF would compare as -1.
    EXPECT_EQ((uint8_t)portico::_com_getchar(), 0xFF);
    EXPECT_EQ(portico::_com_inbound(), 0);

    // Carrier is reported as 0x80 rather than 1, so callers should test for non-zero.
    EXPECT_EQ(portico::_com_carrier(), 0x80);
    caller_.carrier_present = false;
    EXPECT_EQ(portico::_com_carrier(), 0);
    portico::_com_dtr(0);
    EXPECT_FALSE(caller_.dtr_high);
    portico::_com_dtr(1);
    EXPECT_TRUE(caller_.dtr_high);
}

struct OpenCase {
    const char *name;
    uint32_t forced_bps;
    uint8_t forced_port;
    uint32_t baud;
    uint16_t disable;
    bool console;
    uint32_t expected_baud;
    int8_t expected_port;
    bool opened;
};

// A drop file's rate of 0 is a local call only with the sysop at the
// console; otherwise the caller is on a line all the same, shown at 38400.
TEST_F(SerialTest, LockedRateAndPortApplyBeforeOpening) {
    const std::vector<OpenCase> cases = {
        {"local drop file, sysop at the console", 1, 0xFF, 0, 0, true, 0, 1, false},
        {"local drop file, no console: a caller on a line", 1, 0xFF, 0, 0, false, 38400, 1, true},
        {"locked rate over the drop file", 19200, 0xFF, 2400, 0, false, 19200, 1, true},
        {"locked rate stays local", 19200, 0xFF, 0, 0, true, 0, 1, false},
        {"locked rate overrides local mode", 19200, 0xFF, 0, DIS_LOCAL_OVERRIDE, true, 19200, 1, true},
        {"locked port", 1, 3, 2400, 0, false, 2400, 3, true},
        {"remote, nothing locked", 1, 0xFF, 9600, 0, false, 9600, 1, true},
    };
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.name);
        od_control.baud = 1;
        portico::_com_close();  // the test back end now waits for _com_ini
        ASSERT_EQ(portico::serial::active_connection(), nullptr);
        portico::run.serial._forced_bps = c.forced_bps;
        portico::run.serial._forced_port = c.forced_port;
        od_control.baud = c.baud;
        od_control.port = 1;
        od_control.od_disable = c.disable | DIS_CARRIERDETECT | DIS_TIMEOUT;
        od_control.od_com_method = 42;
        od_control.od_console = c.console;
        portico::_com_ini();
        EXPECT_EQ(od_control.baud, c.expected_baud);
        EXPECT_EQ(od_control.port, c.expected_port);
        EXPECT_EQ(od_control.od_com_method, c.opened ? 1 : 42);
        EXPECT_EQ(portico::serial::active_connection() == &caller_, c.opened);
    }
    od_control.od_console = 0;
}

TEST_F(SerialTest, LocalModeCloseDoesNothing) {
    // Zero means local mode, in which there is no line to close, so the active connection must
    // survive the call.
    od_control.baud = 0;
    portico::_com_close();
    EXPECT_EQ(portico::serial::active_connection(), &caller_);
}

struct ChildResult {
    // Raw status from waitpid; check WIFEXITED before reading the exit code with WEXITSTATUS.
    int status;
    std::string output;
};

// Runs _com_ini in a child with stdout captured.
ChildResult open_in_child() {
    // A critical error ends the process, so _com_ini runs in a fork and the test runner survives.
    // The child gets a copy of od_control as it stands, so tests must fill it in before calling
    // this, and nothing the child changes comes back.
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    // Text still buffered here would be copied into the child and could be written to the pipe as
    // well, spoiling the exact comparison of the output.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        portico::_com_ini();
        // _exit skips the exit handlers and buffers inherited from the test runner. The value 100
        // differs from the statuses the tests expect, so a successful opening cannot pass for a
        // failure.
        _exit(100);  // opened: not expected here
    }
    // The parent's copy of the write end has to go, or the read loop would never see end of file.
    close(pipe_fds[1]);
    ChildResult result{};
    char buffer[256];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, (size_t)n);
    close(pipe_fds[0]);
    // Reaping comes after the pipe is drained; a child blocked on a full pipe would never exit if
    // the parent waited first.
    waitpid(child, &result.status, 0);
    return result;
}

struct FailureCase {
    const char *name;
    int8_t port;
    const char *device;
    const char *message;
};

// The serial device door.cfg's SerialPort (a forced port) or --device names.
TEST_F(SerialTest, OwnDeviceFailuresEndWithTheirMessage) {
    const std::vector<FailureCase> cases = {
        {"device missing", 0, "/nonexistent/ttyS9",
         "Critical Error [Portico]: Serial port address unknown.\n"},
        {"port without a device", 99, "", "Critical Error [Portico]: Serial port address unknown.\n"},
        {"not a terminal", 0, "/dev/null", "Critical Error [Portico]: No UART at specified port address.\n"},
    };
    portico::serial::set_test_connection(nullptr);
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        od_control.baud = 2400;
        od_control.port = 0;
        portico::run.serial._forced_port = c.device[0] ? 0xFF : (uint8_t)c.port;
        od_control.od_com_handle = -1;
        snprintf(od_control.od_com_device, sizeof od_control.od_com_device, "%s", c.device);
        od_control.od_errorlevel[1] = 9;
        ChildResult result = open_in_child();
        ASSERT_TRUE(WIFEXITED(result.status));
        EXPECT_EQ(WEXITSTATUS(result.status), 9);
        EXPECT_EQ(result.output, c.message);
    }
    od_control.od_com_device[0] = '\0';
}

// NoFossil: the door's own serial driver for the port door.cfg names, even
// though a handle is there.
TEST_F(SerialTest, NoFossilSendsAnOpenHandleToTheOwnDevice) {
    portico::serial::set_test_connection(nullptr);
    od_control.baud = 2400;
    od_control.port = -1;
    portico::run.serial._forced_port = 99;  // SerialPort 99: /dev/ttyS99, which is not there
    od_control.od_com_device[0] = '\0';
    od_control.od_errorlevel[1] = 7;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    od_control.od_com_handle = fds[0];
    od_control.od_no_fossil = 1;
    ChildResult result = open_in_child();
    close(fds[0]);
    close(fds[1]);
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(WEXITSTATUS(result.status), 7);
    EXPECT_EQ(result.output, "Critical Error [Portico]: Serial port address unknown.\n");
    od_control.od_no_fossil = 0;
}

// Runs _com_ini in a child with standard output and standard error captured apart.
struct SplitResult {
    int status;
    std::string out;
    std::string err;
};
// Works like open_in_child but keeps the two streams apart, so a test can require that one stays
// empty. Standard output is read to its end before standard error, which relies on the error text
// fitting in the pipe's buffer.
SplitResult open_in_child_split() {
    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        portico::_com_ini();
        _exit(100);  // opened: not expected here
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    SplitResult result{};
    for (int fd : {out_pipe[0], err_pipe[0]}) {
        std::string &text = fd == out_pipe[0] ? result.out : result.err;
        char buffer[512];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, (size_t)n);
        close(fd);
    }
    waitpid(child, &result.status, 0);
    return result;
}

// A drop file or command line that names a connection the door cannot use
// ends start-up with a message on standard output and error, never with a serial
// device opened in its place (the device here would open as a terminal).
TEST_F(SerialTest, NamedConnectionThatCannotBeUsedIsRefusedWithoutOpeningADevice) {
    portico::serial::set_test_connection(nullptr);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    struct Case {
        const char *name;
        bool from_command_line;
        int64_t handle;
        int errorlevel;
        std::vector<std::string> message_parts;
    };
    // Descriptors that are open but no line: a file (a drop file naming
    // the descriptor of the BBS's log, say) and a pipe's write end.
    char file_name[] = "/tmp/urna-handle-XXXXXX";
    int file = mkstemp(file_name);
    ASSERT_GE(file, 0);
    unlink(file_name);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const std::string file_part = "descriptor " + std::to_string(file) + " (from the drop file), is a file";
    const std::string write_only_part =
        "descriptor " + std::to_string(pipe_ends[1]) + " (from the command line), cannot be read";
    const std::vector<Case> cases = {
        {"DOOR32.SYS handle a file", false, file, 9, {file_part}},
        {"--handle write-only", true, pipe_ends[1], 0, {write_only_part}},
        {"DOOR32.SYS handle not open", false, 900, 9, {"descriptor 900 (from the drop file), is not open"}},
        {"--handle not open", true, 901, 0, {"descriptor 901 (from the command line), is not open"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        od_control.baud = 115200;
        od_control.port = 0;
        snprintf(od_control.od_com_device, sizeof od_control.od_com_device, "%s", ptsname(master));
        od_control.od_com_handle = c.from_command_line ? (int32_t)c.handle : -1;
        portico::serial::note_line_before_drop_file();
        if (!c.from_command_line) portico::serial::note_drop_file_handle(c.handle, true);
        od_control.od_errorlevel[1] = (uint8_t)c.errorlevel;
        SplitResult result = open_in_child_split();
        ASSERT_TRUE(WIFEXITED(result.status));
        EXPECT_EQ(WEXITSTATUS(result.status), c.errorlevel ? c.errorlevel : 69);  // never 0
        // On standard output as every critical error, and on standard error.
        for (const std::string &part : c.message_parts) {
            EXPECT_NE(result.err.find(part), std::string::npos) << result.err;
            EXPECT_NE(result.out.find(part), std::string::npos) << result.out;
        }
    }
    for (int fd : {master, file, pipe_ends[0], pipe_ends[1]}) close(fd);
    od_control.od_com_handle = -1;
    od_control.od_com_device[0] = '\0';
    portico::serial::note_line_before_drop_file();
}

TEST_F(SerialTest, RefusedOrUnreachableConnectBackEndsWithAMessage) {
    portico::serial::set_test_connection(nullptr);
    // A port that was just free: nothing listens there.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    // sin_port is left at zero, so bind picks a free port. getsockname then writes the chosen
    // number back into address, in network byte order, and closing the socket leaves that port
    // with no listener.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, (struct sockaddr *)&address, sizeof address), 0);
    socklen_t size = sizeof address;
    getsockname(probe, (struct sockaddr *)&address, &size);
    close(probe);
    std::string refused = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // The .invalid domain is reserved and never resolves. The reason for a failed lookup differs
    // between systems, so that row checks the text only up to the host and port.
    const std::pair<std::string, std::string> cases[] = {
        {refused, "Cannot connect to " + refused + ": Connection refused"},
        {"no-such-host.invalid:23", "Cannot connect to no-such-host.invalid:23"},
    };
    for (const auto &c : cases) {
        snprintf(od_control.od_com_connect, sizeof od_control.od_com_connect, "%s", c.first.c_str());
        od_control.baud = 0;  // the drop file describes a local caller
        // No status is configured, yet the exit code must not be 0. It must not be 100 either,
        // since that would mean _com_ini had returned, for instance by treating baud 0 as a local
        // session and ignoring the connect target.
        od_control.od_errorlevel[1] = 0;
        SplitResult result = open_in_child_split();
        ASSERT_TRUE(WIFEXITED(result.status));
        EXPECT_NE(WEXITSTATUS(result.status), 0);
        EXPECT_NE(WEXITSTATUS(result.status), 100);
        EXPECT_NE(result.err.find(c.second), std::string::npos) << result.err;
    }
    // Left filled in, the target would make a later _com_ini try to connect.
    od_control.od_com_connect[0] = '\0';
}

}  // namespace
