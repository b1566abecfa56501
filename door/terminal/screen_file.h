/*
 * Text screen files (ANSI, AVATAR, plain and RIP art, as BBSes keep them):
 * which of a base name's forms suits the caller's terminal, where a file's
 * SAUCE record begins, and the local copy of an ANSI or AVATAR screen drawn
 * on the local text screen. These are the pieces of od_show_file that a
 * test can call over bytes; sending to the caller is od_show_file's.
 */
#ifndef PORTICO_TERMINAL_SCREEN_FILE_H
#define PORTICO_TERMINAL_SCREEN_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace portico::terminal {

// The extensions to try for a base name, best first, by what the caller's
// terminal shows: RIP, then AVATAR, then ANSI, and plain text last.
std::vector<std::string> screen_extensions(bool rip, bool avatar, bool ansi);

// The length of the screen in `data` without its SAUCE record (the
// 128-byte "SAUCE00" trailer, the comment block before it, and the DOS end
// of file 0x1A before those); `size` when there is none.
size_t screen_length_without_sauce(const uint8_t *data, size_t size);

// Draws ANSI (and, with `avatar`, AVATAR) codes on the local text screen
// the way a caller's terminal draws them: colours, cursor moves, clearing.
// Bytes come one at a time, so a code may be split anywhere.
class LocalArt {
  public:
    explicit LocalArt(bool avatar) : avatar_(avatar) {}
    void feed(uint8_t byte);

  private:
    enum class State { Text, Escape, Csi, AvatarCode, AvatarOperands, Repeat };
    void text(uint8_t byte);
    void csi(uint8_t final);
    void sgr();
    void avatar_code(uint8_t code);
    void avatar_done();
    int parameter(int index, int fallback) const;
    void clear_to_end_of_line();

    bool avatar_;
    State state_ = State::Text;
    static constexpr int MAX_PARAMETERS = 16;
    int parameters_[MAX_PARAMETERS] = {};
    int count_ = 0;
    bool digits_ = false;
    uint8_t code_ = 0;  // the AVATAR code awaiting operands
    uint8_t operands_[3] = {};
    int wanted_ = 0, have_ = 0;
    int saved_x_ = 1, saved_y_ = 1;
};

}  // namespace portico::terminal

#endif
