/*
 * The start-up question to the caller's terminal about UTF-8 (see
 * utf8_probe.h). It runs before the kernel's timers start and before
 * anything else is sent, reads the connection itself for at most
 * UTF8_PROBE_TIMEOUT_MS, and hands what the caller typed meanwhile to the
 * key decoder afterwards, in the character set it found.
 */
#include "terminal/utf8_probe.h"

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/wait.h"
#include "portico.h"
#include "serial/com.h"
#include "terminal/terminal.h"

namespace portico::terminal {
namespace {

// The most bytes a report is given before it is taken for typing.
constexpr size_t REPORT_MAX_BYTES = 16;
constexpr int NUMBER_MAX = 9999;

// Sends the probe and reads until the report, the time or the room is up.
CursorReportReader ask_terminal() {
    _com_send_buf(UTF8_PROBE, sizeof UTF8_PROBE - 1);
    CursorReportReader reader;
    int64_t deadline = platform::monotonic_ms() + UTF8_PROBE_TIMEOUT_MS;
    for (;;) {
        while (!reader.done() && reader.typed().size() < UTF8_PROBE_TYPED_MAX && _com_inbound())
            reader.feed(static_cast<uint8_t>(_com_getchar()));
        if (reader.done() || reader.typed().size() >= UTF8_PROBE_TYPED_MAX) break;
        int64_t left = deadline - platform::monotonic_ms();
        if (left <= 0 || !_com_carrier()) break;
        platform::wait_for_input(static_cast<int>(left));
    }
    reader.finish();
    _com_send_buf(UTF8_PROBE_ERASE, sizeof UTF8_PROBE_ERASE - 1);
    return reader;
}

// What the caller typed while the door waited, into the key decoder as the
// connection would have given it: UTF-8 turned into CP437 (characters CP437
// lacks dropped) once the terminal has shown that it speaks UTF-8.
void give_typed_keys(const std::vector<uint8_t> &typed, bool utf8) {
    if (!od_control.od_user_keyboard_on) return;
    platform::Utf8Decoder decoder;
    for (uint8_t byte : typed) {
        if (!utf8) {
            add_caller_byte(byte);
            continue;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            char32_t code_point = 0;
            bool retry = false;
            platform::Utf8Decoder::Result result = decoder.feed(byte, &code_point, &retry);
            if (result == platform::Utf8Decoder::Result::Done) {
                int cp437 = platform::unicode_to_cp437(code_point);
                if (cp437 >= 0) add_caller_byte(static_cast<uint8_t>(cp437));
            }
            if (!(result == platform::Utf8Decoder::Result::Invalid && retry)) break;
        }
    }
}

}  // namespace

// One byte of what the terminal sends.
void CursorReportReader::feed(uint8_t byte) {
    if (done()) {
        typed_.push_back(byte);
        return;
    }
    switch (state_) {
        case State::Ground:
            if (byte == 0x1B) {
                held_.assign(1, byte);
                state_ = State::Escape;
            } else {
                typed_.push_back(byte);
            }
            return;
        case State::Escape:
            if (byte != '[') return mismatch(byte);
            held_.push_back(byte);
            state_ = State::Row;
            number_ = 0;
            return;
        case State::Row:
        case State::Column:
            break;
    }
    if (byte >= '0' && byte <= '9' && held_.size() < REPORT_MAX_BYTES) {
        held_.push_back(byte);
        if (number_ < NUMBER_MAX) number_ = number_ * 10 + (byte - '0');
    } else if (byte == ';' && state_ == State::Row) {
        held_.push_back(byte);
        row_ = number_ > 0 ? number_ : 1;  // an empty parameter is 1 (ECMA-48)
        number_ = 0;
        state_ = State::Column;
    } else if (byte == 'R' && state_ == State::Column) {
        column_ = number_ > 0 ? number_ : 1;
        held_.clear();
        state_ = State::Ground;
    } else {
        mismatch(byte);
    }
}

// The bytes held were no report: they were typed (an arrow key, say), and
// `byte` is looked at afresh.
void CursorReportReader::mismatch(uint8_t byte) {
    typed_.insert(typed_.end(), held_.begin(), held_.end());
    held_.clear();
    state_ = State::Ground;
    row_ = 0;
    feed(byte);
}

// A report begun and never ended was typed.
void CursorReportReader::finish() {
    typed_.insert(typed_.end(), held_.begin(), held_.end());
    held_.clear();
    if (!done()) row_ = 0;
    state_ = State::Ground;
}

// Row 2 and one column on from column 1: the two bytes were one character.
bool report_means_utf8(int row, int column) { return row == 2 && column == 2; }

// Asks the caller's terminal, when the door is to find out.
void probe_caller_utf8() {
    if (od_control.od_caller_utf8 != OD_UTF8_AUTO) return;
    bool utf8 = false;
    // Only an ANSI terminal knows the cursor report; any other is not asked.
    if (od_control.baud != 0 && od_control.user_ansi) {
        CursorReportReader reader = ask_terminal();
        utf8 = reader.done() && report_means_utf8(reader.row(), reader.column());
        serial::set_caller_utf8(utf8);
        give_typed_keys(reader.typed(), utf8);
    }
    od_control.od_caller_utf8 = utf8 ? OD_UTF8_ON : OD_UTF8_OFF;
}

}  // namespace portico::terminal
