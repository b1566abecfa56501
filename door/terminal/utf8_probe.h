/*
 * Finding out whether the caller's terminal shows UTF-8: once, at start-up,
 * for an ANSI caller when the door was told to ask (od_caller_utf8 set to
 * OD_UTF8_AUTO). The door draws a two-byte UTF-8 character at a known place
 * and asks for the cursor position (ECMA-48 DSR 6, answered with CPR): one
 * column moved means the whole chain, the client and any BBS converting in
 * between, shows it as one character; two columns, or no answer, means the
 * PC character set. Nothing of the probe stays on the caller's screen, and
 * the answer never reaches the key buffer; keys typed meanwhile do, in
 * their order. The reading of the answer is a pure function over bytes for
 * the tests; the probe itself talks through the port operations.
 */
#ifndef PORTICO_TERMINAL_UTF8_PROBE_H
#define PORTICO_TERMINAL_UTF8_PROBE_H

#include <stdint.h>

#include <vector>

namespace portico::terminal {

// What is sent: save the cursor, go to row 2, column 1 (a report from row
// 2 is never taken for a key, should it come late), draw U+00E9 in UTF-8,
// ask where the cursor is.
constexpr char UTF8_PROBE[] = "\x1b[s\x1b[2;1H\xc3\xa9\x1b[6n";
// Then: blank the one or two cells drawn, put the cursor back.
constexpr char UTF8_PROBE_ERASE[] = "\x1b[2;1H  \x1b[u";
// How long the terminal has to answer.
constexpr int UTF8_PROBE_TIMEOUT_MS = 1000;
// Bytes typed meanwhile that are kept while the answer is awaited; a
// caller who types more gets the PC character set and loses nothing.
constexpr int UTF8_PROBE_TYPED_MAX = 64;

// Picks the cursor position report ESC [ row ; column R out of what the
// caller's terminal sends; every other byte is kept, in order, as typed.
class CursorReportReader {
  public:
    // Takes one byte.
    void feed(uint8_t byte);
    // True once a whole report has come.
    bool done() const { return column_ > 0; }
    int row() const { return row_; }
    int column() const { return column_; }
    // Bytes that were no part of the report; a report begun and not ended
    // is among them only after finish().
    const std::vector<uint8_t> &typed() const { return typed_; }
    // No more bytes come: a report begun is typed after all.
    void finish();

  private:
    enum class State { Ground, Escape, Row, Column };
    void mismatch(uint8_t byte);

    State state_ = State::Ground;
    std::vector<uint8_t> held_;  // the report so far
    int row_ = 0, column_ = 0;
    int number_ = 0;
    std::vector<uint8_t> typed_;
};

// True when a report after UTF8_PROBE says the terminal showed one character.
bool report_means_utf8(int row, int column);

// The probe: with od_caller_utf8 OD_UTF8_AUTO and a remote caller, asks an
// ANSI caller's terminal and switches the connection to UTF-8 when it
// shows it; leaves OD_UTF8_ON or OD_UTF8_OFF in od_caller_utf8.
void probe_caller_utf8();

}  // namespace portico::terminal

#endif
