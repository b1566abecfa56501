/*
 * The watcher's side of the watch socket (od_watch, od_watch_query): it
 * checks that the socket is a door's of an account it may trust, greets
 * the door with this terminal's name, character set and size, and then
 * only relays: the door's bytes go to the terminal as they come (the door
 * draws for this terminal), typed bytes go to the door, until the detach
 * key. The terminal is in raw mode meanwhile and is given back as it was.
 * It knows nothing of the screen or of keys beyond the detach key.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"
#include "platform/watch_wire.h"
#include "portico.h"

namespace {

using namespace portico::platform;

constexpr int QUERY_TIMEOUT_MS = 2000;

int signal_pipe[2] = {-1, -1};
volatile sig_atomic_t resized = 0, ended_by_signal = 0;

// Copies a line for the sysop into the caller's buffer.
int result(int code, const std::string &text, char *message, size_t size) {
    if (message && size > 0) snprintf(message, size, "%s", text.c_str());
    return code;
}

std::string account_name(uid_t uid) {
    passwd *entry = getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

// Whether the directory holding `path` can be written by every account.
bool writable_by_all(const char *path) {
    std::string directory(path);
    size_t slash = directory.rfind('/');
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
    struct stat info;
    return stat(directory.c_str(), &info) != 0 || (info.st_mode & S_IWOTH) != 0;
}

// Connects to the door at `path`, with the socket and the door's account
// checked; -1 with the result code in *code and the reason in *why.
int connect_door(const char *path, int *code, std::string *why) {
    struct stat info;
    if (lstat(path, &info) != 0) {
        *code = OD_WATCH_NO_DOOR;
        *why = std::string("no door is running there (no ") + path + ")";
        return -1;
    }
    if (!S_ISSOCK(info.st_mode) || (info.st_mode & 077) != 0) {
        // A door makes its socket for its own account alone.
        *code = OD_WATCH_REFUSED;
        *why = std::string(path) + " is not a door's watch socket (not a socket of mode 0600)";
        return -1;
    }
    // Root trusts any account's door, so a socket put where every account
    // may write (planted before the door starts, or in place of its own)
    // would get root's keys and write to root's terminal: only root's own
    // door is watched from there.
    if (geteuid() == 0 && info.st_uid != 0 && writable_by_all(path)) {
        *code = OD_WATCH_REFUSED;
        *why = "its directory can be written by every account, so " + std::string(path) +
               " may not be the door's; watch it as " + account_name(info.st_uid) +
               " or make the directory private";
        return -1;
    }
    sockaddr_un address{};
    if (strlen(path) >= sizeof address.sun_path) {
        *code = OD_WATCH_FAILED;
        *why = "the socket's name is too long; run it from the door directory";
        return -1;
    }
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        int error = errno;
        if (fd >= 0) close(fd);
        if (error == ECONNREFUSED) {
            *code = OD_WATCH_NO_DOOR;
            *why = "no door is running there (the socket of a door that has ended)";
        } else if (error == EACCES || error == EPERM) {
            *code = OD_WATCH_REFUSED;
            *why = info.st_uid == 0 ? std::string("only root may watch it (the door runs as root)")
                                    : "only " + account_name(info.st_uid) +
                                          " (the account the door runs as) and root may watch it";
        } else {
            *code = OD_WATCH_FAILED;
            *why = std::string("cannot connect: ") + strerror(error);
        }
        return -1;
    }
    // The listener must be the account that made the socket, and one this
    // account trusts: itself, or any door's when this is root.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != info.st_uid ||
        (geteuid() != 0 && peer.uid != geteuid())) {
        close(fd);
        *code = OD_WATCH_REFUSED;
        *why = std::string(path) + " is held by another account than the door's";
        return -1;
    }
    return fd;
}

// Sends everything, waiting as long as it takes; false when the door is gone.
bool send_all(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

void write_terminal(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            poll(&p, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

std::string terminal_size() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return "80 25";
    return std::to_string(size.ws_col) + " " + std::to_string(size.ws_row);
}

void on_signal(int sig) {
    if (sig == SIGWINCH) {
        resized = 1;
    } else {
        ended_by_signal = 1;
    }
    int saved = errno;
    char byte = 1;
    ssize_t ignored = write(signal_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

// Raw mode and the signal handlers, undone in the destructor.
struct RawTerminal {
    termios saved{};
    struct sigaction old[4];
    static constexpr int SIGNALS[4] = {SIGWINCH, SIGHUP, SIGTERM, SIGINT};
    bool ok = false;

    RawTerminal() {
        if (tcgetattr(STDIN_FILENO, &saved) != 0 || pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        termios raw = saved;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < 4; ++i) sigaction(SIGNALS[i], &action, &old[i]);
        ok = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawTerminal() {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        for (int i = 0; i < 4; ++i) sigaction(SIGNALS[i], &old[i], nullptr);
        for (int &fd : signal_pipe) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;
};

// How a watch ended.
struct Outcome {
    int code = OD_WATCH_DONE;
    std::string message;
};

// The door's frames: screen bytes to the terminal, the rest remembered.
// False once the door has closed.
bool door_frames(int fd, wire::FrameReader &reader, std::string *leave, Outcome *outcome) {
    char buffer[16384];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) return true;
    if (n > 0) reader.feed(buffer, static_cast<size_t>(n));
    uint8_t type = 0;
    std::string payload;
    while (reader.next(&type, &payload)) {
        if (type == wire::SCREEN) write_terminal(payload);
        if (type == wire::LEAVE) *leave = payload;
        if (type == wire::MESSAGE) outcome->message = payload;
    }
    if (n > 0) return true;
    outcome->code = OD_WATCH_ENDED;
    if (outcome->message.empty()) outcome->message = "the door has closed the connection";
    return false;
}

// Typed bytes to the door, up to the detach key; false at the detach key
// or the terminal's end.
bool typed_bytes(int fd, Outcome *outcome) {
    char buffer[4096];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
        outcome->message = "the terminal has closed";
        return false;
    }
    const char *detach =
        static_cast<const char *>(memchr(buffer, OD_WATCH_DETACH_KEY, static_cast<size_t>(n)));
    size_t keys = detach ? static_cast<size_t>(detach - buffer) : static_cast<size_t>(n);
    std::string frame;
    if (keys > 0) wire::append_frame(frame, wire::KEYS, buffer, keys);
    if (!frame.empty() && !send_all(fd, frame)) {
        outcome->code = OD_WATCH_ENDED;
        outcome->message = "the door has closed the connection";
        return false;
    }
    if (detach) outcome->message = "detached; the call goes on";
    return detach == nullptr;
}

// The relay, until one side ends.
Outcome relay(int fd) {
    Outcome outcome;
    wire::FrameReader reader;
    std::string leave;
    bool going = true;
    while (going) {
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {fd, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        if (fds[2].revents) {
            char drain[64];
            while (read(signal_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (ended_by_signal) {
            outcome.message = "the terminal has closed";
            break;
        }
        if (resized) {
            resized = 0;
            std::string frame;
            wire::append_frame(frame, wire::SIZE, terminal_size());
            going = send_all(fd, frame);
        }
        if (going && fds[1].revents) going = door_frames(fd, reader, &leave, &outcome);
        if (going && fds[0].revents) going = typed_bytes(fd, &outcome);
    }
    write_terminal(leave);
    return outcome;
}

}  // namespace

// What a door says of itself, for a list of the nodes.
extern "C" int od_watch_query(const char *path, od_watch_info *info, char *message, size_t size) {
    int code = OD_WATCH_FAILED;
    std::string why;
    int fd = connect_door(path, &code, &why);
    if (fd < 0) return result(code, why, message, size);
    std::string hello;
    wire::append_frame(hello, wire::HELLO,
                       std::string(wire::GREETING) + " " + std::to_string(wire::VERSION) + " list");
    wire::FrameReader reader;
    uint8_t type = 0;
    std::string payload;
    bool got = false;
    if (send_all(fd, hello)) {
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, QUERY_TIMEOUT_MS) <= 0) break;
            char buffer[1024];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reader.feed(buffer, static_cast<size_t>(n));
            if ((got = reader.next(&type, &payload))) break;
        }
    }
    close(fd);
    if (!got) return result(OD_WATCH_FAILED, "the door did not answer", message, size);
    if (type == wire::MESSAGE) return result(OD_WATCH_REFUSED, payload, message, size);
    *info = od_watch_info{};
    int want_chat = 0, watched = 0, used = 0;
    if (type != wire::INFO || sscanf(payload.c_str(), "%d\t%d\t%d\t%d\t%n", &info->node, &info->minutes_left,
                                     &want_chat, &watched, &used) < 4)
        return result(OD_WATCH_FAILED, "the door's answer makes no sense", message, size);
    info->want_chat = static_cast<char>(want_chat != 0);
    info->watched = static_cast<char>(watched != 0);
    snprintf(info->user_name, sizeof info->user_name, "%s", payload.c_str() + used);
    return result(OD_WATCH_DONE, "", message, size);
}

// This terminal as the door's sysop screen until it detaches.
extern "C" int od_watch(const char *path, char *message, size_t size) {
    int code = OD_WATCH_FAILED;
    std::string why;
    int fd = connect_door(path, &code, &why);
    if (fd < 0) return result(code, why, message, size);
    const char *term = getenv("TERM");
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || !term || !*term) {
        close(fd);
        return result(OD_WATCH_FAILED, "watching needs a terminal (and TERM) on standard input and output",
                      message, size);
    }
    std::string hello;
    wire::append_frame(hello, wire::HELLO,
                       std::string(wire::GREETING) + " " + std::to_string(wire::VERSION) + " watch " +
                           (locale_is_utf8() ? "1 " : "0 ") + terminal_size() + " " + term);
    Outcome outcome;
    {
        RawTerminal raw;
        if (!raw.ok) {
            close(fd);
            return result(OD_WATCH_FAILED, "cannot put the terminal in raw mode", message, size);
        }
        if (!send_all(fd, hello)) {
            outcome = {OD_WATCH_ENDED, "the door has closed the connection"};
        } else {
            outcome = relay(fd);
        }
    }
    close(fd);
    return result(outcome.code, outcome.message, message, size);
}
