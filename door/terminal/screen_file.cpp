/*
 * Text screen files shown to the caller (od_show_file) and the two small
 * prompts in the door's colours (od_ask_yes_no, od_pause). A screen file
 * is sent to the caller byte for byte, as its author drew it; the local
 * screen gets the same picture through LocalArt, which understands the
 * ANSI and AVATAR codes such files use. The file's form is chosen by the
 * caller's terminal, and the SAUCE record that drawing programs append is
 * never sent. This file does not convert between forms: a terminal is sent
 * only a form it shows.
 */
#include "terminal/screen_file.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/page_chat.h"
#include "platform/files.h"
#include "portico.h"
#include "screen/phys.h"
#include "startup/startup.h"
#include "terminal/terminal.h"

namespace portico::terminal {

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t DOS_EOF = 0x1A;
constexpr uint8_t FORM_FEED = 0x0C;
constexpr uint8_t AVATAR_LEAD = 0x16;    // ^V: an AVATAR code follows
constexpr uint8_t AVATAR_REPEAT = 0x19;  // ^Y: character, count
constexpr uint8_t AVATAR_CLEAR_ATTRIBUTE = 0x03;
constexpr size_t SAUCE_SIZE = 128;
constexpr size_t SAUCE_COMMENT_LINE = 64;
constexpr size_t SAUCE_COMMENT_ID = 5;
constexpr size_t SAUCE_COMMENTS_AT = 104;  // offset of the comment count in the record
// The largest screen file read; real ones are a few kilobytes.
constexpr off_t SCREEN_FILE_MAX = 4 * 1024 * 1024;

// ANSI colour numbers 0-7 as PC colours (ANSI's blue is 4, the PC's 1).
constexpr uint8_t ANSI_TO_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Operand bytes of the AVATAR codes LocalArt draws; the others take none.
int avatar_operand_count(uint8_t code) {
    switch (code) {
        case 0x01:  // set attribute
            return 1;
        case 0x08:  // cursor to row, column
            return 2;
        default:
            return 0;
    }
}

}  // namespace

std::vector<std::string> screen_extensions(bool rip, bool avatar, bool ansi) {
    std::vector<std::string> list;
    if (rip) list.push_back(".rip");
    if (avatar) list.push_back(".avt");
    if (ansi || avatar || rip) list.push_back(".ans");
    list.push_back(".asc");
    return list;
}

size_t screen_length_without_sauce(const uint8_t *data, size_t size) {
    size_t end = size;
    if (size >= SAUCE_SIZE && memcmp(data + size - SAUCE_SIZE, "SAUCE00", 7) == 0) {
        end = size - SAUCE_SIZE;
        size_t comments = data[size - SAUCE_SIZE + SAUCE_COMMENTS_AT];
        size_t block = SAUCE_COMMENT_ID + comments * SAUCE_COMMENT_LINE;
        if (comments > 0 && end >= block && memcmp(data + end - block, "COMNT", SAUCE_COMMENT_ID) == 0)
            end -= block;
    }
    if (end > 0 && data[end - 1] == DOS_EOF) --end;
    return end;
}

// One byte of the file on the local screen.
void LocalArt::feed(uint8_t byte) {
    switch (state_) {
        case State::Text:
            text(byte);
            break;
        case State::Escape:
            if (byte == '[') {
                state_ = State::Csi;
                count_ = 0;
                digits_ = false;
                memset(parameters_, 0, sizeof parameters_);
            } else {
                state_ = State::Text;
            }
            break;
        case State::Csi:
            if (byte >= '0' && byte <= '9') {
                if (count_ < MAX_PARAMETERS && parameters_[count_] < 10000)
                    parameters_[count_] = parameters_[count_] * 10 + (byte - '0');
                digits_ = true;
            } else if (byte == ';') {
                if (count_ < MAX_PARAMETERS) ++count_;
                digits_ = false;
            } else if (byte >= 0x40 && byte <= 0x7E) {
                if (digits_ && count_ < MAX_PARAMETERS) ++count_;
                state_ = State::Text;
                csi(byte);
            }
            // '?' and other intermediate bytes are passed over.
            break;
        case State::AvatarCode:
            avatar_code(byte);
            break;
        case State::AvatarOperands:
        case State::Repeat:
            operands_[have_++] = byte;
            if (have_ == wanted_) avatar_done();
            break;
    }
}

// A byte outside any code.
void LocalArt::text(uint8_t byte) {
    if (byte == ESC) {
        state_ = State::Escape;
    } else if (avatar_ && byte == AVATAR_LEAD) {
        state_ = State::AvatarCode;
    } else if (avatar_ && byte == AVATAR_REPEAT) {
        state_ = State::Repeat;
        code_ = AVATAR_REPEAT;
        wanted_ = 2;
        have_ = 0;
    } else if (byte == FORM_FEED) {
        if (avatar_) phys_setattrib(AVATAR_CLEAR_ATTRIBUTE);
        phys_clrscr();
    } else {
        phys_putch(byte);
    }
}

// Parameter `index` of the sequence, or `fallback` when absent or 0.
int LocalArt::parameter(int index, int fallback) const {
    if (index >= count_ || parameters_[index] == 0) return fallback;
    return parameters_[index];
}

// From the cursor to the end of the line in the current colour, cursor kept.
void LocalArt::clear_to_end_of_line() {
    TextInfo info;
    phys_gettextinfo(&info);
    int width = info.winright - info.winleft + 1;
    phys_setscroll(0);
    for (int x = info.curx; x <= width; ++x) phys_putch(' ');
    phys_setscroll(1);
    phys_gotoxy(info.curx, info.cury);
}

// The end of an ANSI control sequence.
void LocalArt::csi(uint8_t final) {
    TextInfo info;
    phys_gettextinfo(&info);
    switch (final) {
        case 'm':
            sgr();
            break;
        case 'H':
        case 'f':
            phys_gotoxy(parameter(1, 1), parameter(0, 1));
            break;
        case 'A':
            phys_gotoxy(info.curx, info.cury - parameter(0, 1));
            break;
        case 'B':
            phys_gotoxy(info.curx, info.cury + parameter(0, 1));
            break;
        case 'C':
            phys_gotoxy(info.curx + parameter(0, 1), info.cury);
            break;
        case 'D':
            phys_gotoxy(info.curx - parameter(0, 1), info.cury);
            break;
        case 'J':
            if (count_ > 0 && parameters_[0] == 2) phys_clrscr();
            break;
        case 'K':
            clear_to_end_of_line();
            break;
        case 's':
            saved_x_ = info.curx;
            saved_y_ = info.cury;
            break;
        case 'u':
            phys_gotoxy(saved_x_, saved_y_);
            break;
        default:
            break;
    }
}

// Select Graphic Rendition: the attribute changes one number at a time.
void LocalArt::sgr() {
    TextInfo info;
    phys_gettextinfo(&info);
    int attribute = info.attribute;
    if (count_ == 0) attribute = 0x07;
    for (int i = 0; i < count_; ++i) {
        int n = parameters_[i];
        if (n == 0) {
            attribute = 0x07;
        } else if (n == 1) {
            attribute |= 0x08;
        } else if (n == 5 || n == 6) {
            attribute |= 0x80;
        } else if (n == 22) {
            attribute &= ~0x08;
        } else if (n == 25) {
            attribute &= ~0x80;
        } else if (n == 7) {
            attribute = (attribute & 0x88) | ((attribute & 0x07) << 4) | ((attribute >> 4) & 0x07);
        } else if (n >= 30 && n <= 37) {
            attribute = (attribute & ~0x07) | ANSI_TO_PC[n - 30];
        } else if (n == 39) {
            attribute = (attribute & ~0x07) | 0x07;
        } else if (n >= 40 && n <= 47) {
            attribute = (attribute & ~0x70) | (ANSI_TO_PC[n - 40] << 4);
        } else if (n == 49) {
            attribute &= ~0x70;
        }
    }
    phys_setattrib(attribute);
}

// The byte after ^V: the code, done at once or after its operands.
void LocalArt::avatar_code(uint8_t code) {
    code_ = code;
    wanted_ = avatar_operand_count(code);
    have_ = 0;
    state_ = State::AvatarOperands;
    if (wanted_ == 0) avatar_done();
}

// An AVATAR code with all its operands.
void LocalArt::avatar_done() {
    state_ = State::Text;
    TextInfo info;
    phys_gettextinfo(&info);
    switch (code_) {
        case AVATAR_REPEAT:
            for (int i = 0; i < operands_[1]; ++i) phys_putch(operands_[0]);
            break;
        case 0x01:
            phys_setattrib(operands_[0] & 0x7F);
            break;
        case 0x02:
            phys_setattrib(info.attribute | 0x80);
            break;
        case 0x03:
            phys_gotoxy(info.curx, info.cury - 1);
            break;
        case 0x04:
            phys_gotoxy(info.curx, info.cury + 1);
            break;
        case 0x05:
            phys_gotoxy(info.curx - 1, info.cury);
            break;
        case 0x06:
            phys_gotoxy(info.curx + 1, info.cury);
            break;
        case 0x07:
            clear_to_end_of_line();
            break;
        case 0x08:
            phys_gotoxy(operands_[1], operands_[0]);
            break;
        default:
            break;
    }
}

}  // namespace portico::terminal

using namespace portico;

namespace {

// True when `name` has an extension of its own (a dot in its last part).
bool has_extension(const char *name) {
    const char *slash = strrchr(name, '/');
    const char *dot = strrchr(name, '.');
    return dot != nullptr && (slash == nullptr || dot > slash + 1);
}

// Opens one regular file for reading; -1 when it is not there or not one.
int open_screen(const std::string &path) {
    platform::OpenOutcome outcome;
    int error = 0;
    return platform::open_regular(path.c_str(), O_RDONLY, 0, &outcome, &error);
}

// Opens `name` spelt in any letter case (screen files come from DOS
// archives as WELCOME.ANS as often as welcome.ans); -1 when there is none.
int open_screen_nocase(const std::string &name) {
    size_t slash = name.rfind('/');
    std::string directory = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    std::string path;
    int64_t mtime = 0;
    if (!platform::find_file_nocase(directory, base, &path, &mtime)) return -1;
    return open_screen(path);
}

// The file to show for `name` and its extension in lower case: `name` itself
// when it has an extension, else the first of the caller's forms found,
// either in any letter case. -1 when there is none.
int find_screen(const char *name, std::string *extension) {
    if (has_extension(name)) {
        const char *dot = strrchr(name, '.');
        extension->clear();
        for (const char *p = dot; *p; ++p) *extension += static_cast<char>(tolower((unsigned char)*p));
        int fd = open_screen(name);
        return fd >= 0 ? fd : open_screen_nocase(name);
    }
    for (const std::string &candidate : terminal::screen_extensions(
             od_control.user_rip != 0, od_control.user_avatar != 0, od_control.user_ansi != 0)) {
        int fd = open_screen_nocase(std::string(name) + candidate);
        if (fd >= 0) {
            *extension = candidate;
            return fd;
        }
    }
    return -1;
}

// Reads the whole file; false when it cannot be read or is too large.
bool read_screen(int fd, std::vector<uint8_t> *data) {
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size > terminal::SCREEN_FILE_MAX) return false;
    data->resize(static_cast<size_t>(info.st_size));
    long got = platform::read_fully(fd, data->data(), data->size(), -1);
    if (got < 0) return false;
    data->resize(static_cast<size_t>(got));
    return true;
}

// Lines a screenful holds before the continue prompt.
int lines_per_page() {
    int length = od_control.user_screen_length;
    if (length < 2 || length > 255) length = 24;
    return length - 1;
}

}  // namespace

// Shows the screen file `name` (or the best form of the base name `name`)
// to the caller and on the local screen; pauses at each full screen with
// the continue prompt when `pause` is set and the caller pauses pages.
extern "C" int od_show_file(const char *name, int pause) {
    ensure_started();
    if (name == nullptr || name[0] == '\0') {
        od_control.od_error = ERR_PARAMETER;
        return FALSE;
    }
    std::string extension;
    int fd = find_screen(name, &extension);
    std::vector<uint8_t> data;
    bool read_ok = fd >= 0 && read_screen(fd, &data);
    if (fd >= 0) close(fd);
    if (!read_ok) {
        od_control.od_error = ERR_FILEOPEN;
        return FALSE;
    }
    size_t length = terminal::screen_length_without_sauce(data.data(), data.size());
    bool rip = extension == ".rip";
    bool art = rip || extension == ".ans" || extension == ".avt";
    terminal::LocalArt local(extension == ".avt");
    char pausing = pause && od_control.od_page_pausing ? 1 : 0;
    int lines = 0;
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && data[end] != '\n') ++end;
        if (end < length) ++end;  // the line feed goes with its line
        od_disp(reinterpret_cast<const char *>(data.data() + start), static_cast<int>(end - start), FALSE);
        if (!rip)
            for (size_t i = start; i < end; ++i) local.feed(data[i]);
        bool line_ended = data[end - 1] == '\n';
        start = end;
        if (line_ended && pausing && start < length && ++lines >= lines_per_page()) {
            lines = 0;
            if (_pageprompt(&pausing)) break;
        }
    }
    // The file left the caller's colour where its author did.
    if (art) od_control.od_cur_attrib = -1;
    return TRUE;
}

namespace {

// Sets a prompt's colour where the caller's terminal has colours (a plain
// terminal is not sent them, and no error is left for the door).
void prompt_colour(int attribute) {
    if (od_control.user_ansi || od_control.user_avatar) od_set_attrib(attribute);
}

// Erases `length` characters just shown before the cursor.
void erase_back(size_t length) {
    for (size_t i = 0; i < length; ++i) od_disp_str(backstr);
}

// The letter as typed, compared without case; false for an unset letter.
bool same_letter(int key, char letter) {
    return letter != 0 && tolower(key) == tolower(static_cast<unsigned char>(letter));
}

}  // namespace

// Asks a yes/no question in the prompt colour, its choices in the menu's key
// colours; Enter takes the default. TRUE for yes.
extern "C" int od_ask_yes_no(const char *question, int default_yes) {
    ensure_started();
    TextInfo before;
    phys_gettextinfo(&before);
    char yes = od_control.od_continue_yes ? od_control.od_continue_yes : 'y';
    char no = od_control.od_continue_no ? od_control.od_continue_no : 'n';
    prompt_colour(od_control.od_continue_col);
    if (question != nullptr) od_disp_str(question);
    prompt_colour(od_control.od_menu_highlight_col);
    od_disp_str(" [");
    prompt_colour(od_control.od_menu_highkey_col);
    od_putch(default_yes ? toupper((unsigned char)yes) : tolower((unsigned char)yes));
    prompt_colour(od_control.od_menu_highlight_col);
    od_putch('/');
    prompt_colour(od_control.od_menu_highkey_col);
    od_putch(default_yes ? tolower((unsigned char)no) : toupper((unsigned char)no));
    prompt_colour(od_control.od_menu_highlight_col);
    od_disp_str("] ");
    int answer;
    for (;;) {
        int key = get_text_key(TRUE);
        if (key == '\r' || key == '\n') {
            answer = default_yes ? TRUE : FALSE;
            break;
        }
        if (same_letter(key, yes)) {
            answer = TRUE;
            break;
        }
        if (same_letter(key, no)) {
            answer = FALSE;
            break;
        }
    }
    prompt_colour(od_control.od_menu_highkey_col);
    od_disp_str(answer ? "Yes" : "No");
    prompt_colour(before.attribute);
    od_disp_str("\n\r");
    return answer;
}

// Shows od_press_key in the prompt colour until the caller presses a key,
// then erases it.
extern "C" void od_pause(void) {
    ensure_started();
    TextInfo before;
    phys_gettextinfo(&before);
    const char *text = od_control.od_press_key ? od_control.od_press_key : "";
    prompt_colour(od_control.od_continue_col);
    od_disp_str(text);
    prompt_colour(before.attribute);
    // Any key: a cursor or function key is read whole, 0 and its scan code.
    if (od_get_key(TRUE) == 0) get_char();
    erase_back(strlen(text));
}
