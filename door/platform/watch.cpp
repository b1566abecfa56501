/*
 * The door's side of the watch socket (watch.h): the listening socket, the
 * one attached watcher and the newcomer that has not greeted yet, the
 * drawing of the local screen for the watcher's terminal, its keys, and a
 * child program relayed to it on a pseudo-terminal. Every descriptor here
 * is non-blocking and close-on-exec; nothing here ever waits for the
 * watcher. It does not decide what a key does (the kernel does) and knows
 * nothing of the caller's connection.
 */
#include "platform/watch.h"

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
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/key_decode.h"
#include "platform/render.h"
#include "platform/terminfo.h"
#include "platform/video.h"
#include "platform/watch_wire.h"

namespace portico::platform {
namespace {

constexpr int BACKLOG = 4;
constexpr size_t READ_BYTES = 4096;
// While a child runs for the watcher, its output is read only while less
// than this waits to go out, so that a watcher that stops reading holds
// the child up, never the door's memory.
constexpr size_t CHILD_QUEUE_BYTES = 256 * 1024;
constexpr int CHILD_POLL_MS = 100;
constexpr int HANG_UP_MS = 2000;
constexpr size_t MAX_TERM_NAME = 63;

// One connection on the socket.
struct Peer {
    int fd = -1;
    wire::FrameReader reader;
    std::string out;  // bytes not yet taken by the peer
};

// The attached watcher and what its terminal shows.
struct Watcher {
    Peer peer;
    TerminalCaps caps;
    std::string term;
    bool utf8 = true;
    int columns = SCREEN_COLUMNS, rows = SCREEN_ROWS;
    KeyDecoder decoder;
    std::optional<Frame> shown;  // empty: a full redraw is due
    uint64_t shown_generation = 0;
    uint64_t bells_sounded = 0;
    int64_t last_input_ms = 0;
};

struct WatchState {
    int listen_fd = -1;
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    WatchSummary summary = nullptr;
    Peer newcomer;  // connected, not yet greeted
    std::optional<Watcher> watcher;
    bool left = false;  // a watcher went since watch_sysop_left() was asked
};

WatchState state;
std::vector<uint16_t> decoded;

// The socket asked for at the next wait, and the directory it was asked
// for in (the door may have changed directory by then).
struct PendingOpen {
    bool wanted = false;
    std::string name;
    WatchSummary summary = nullptr;
    WatchOpenFailed failed = nullptr;
    int directory = -1;
};
PendingOpen pending;

// Forgets the socket asked for.
void drop_pending() {
    if (pending.directory >= 0) close(pending.directory);
    pending = PendingOpen{};
}

// True when the current directory is the one `directory` holds.
bool still_in(int directory) {
    struct stat there, here;
    return fstat(directory, &there) == 0 && stat(".", &here) == 0 && there.st_dev == here.st_dev &&
           there.st_ino == here.st_ino;
}

// The door's account by name, for a refusal.
std::string account_name(uid_t uid) {
    passwd *entry = getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

void close_peer(Peer &peer) {
    if (peer.fd >= 0) close(peer.fd);
    peer = Peer{};
}

// Sends what the peer has queued; false when the peer is gone.
bool send_queued(Peer &peer) {
    size_t sent = 0;
    while (sent < peer.out.size()) {
        ssize_t n =
            send(peer.fd, peer.out.data() + sent, peer.out.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            return false;
        }
    }
    peer.out.erase(0, sent);
    return true;
}

// A last word to a peer that is about to be closed, if it takes it now.
void tell_and_close(Peer &peer, const std::string &message) {
    wire::append_frame(peer.out, wire::MESSAGE, message);
    send_queued(peer);
    close_peer(peer);
}

// The watcher is gone (or was sent away): the call goes on without it.
void drop_watcher(const char *message) {
    if (!state.watcher) return;
    if (message) {
        tell_and_close(state.watcher->peer, message);
    } else {
        close_peer(state.watcher->peer);
    }
    state.watcher.reset();
    state.left = true;
}

// What takes a watcher's terminal for the screen, and what gives it back.
std::string enter_bytes(const TerminalCaps &caps) { return caps.enter_alternate + caps.margins_off; }
std::string leave_bytes(const TerminalCaps &caps) {
    std::string leave = caps.attributes_off + caps.margins_on + caps.show_cursor;
    return leave + (caps.leave_alternate.empty() ? caps.clear_screen : caps.leave_alternate);
}

// Only the door's own account and root: anyone else is told and closed.
bool peer_allowed(Peer &peer) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(peer.fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        close_peer(peer);
        return false;
    }
    if (credentials.uid == 0 || credentials.uid == geteuid()) return true;
    tell_and_close(peer, geteuid() == 0
                             ? std::string("Only root may watch this door (it runs as root).")
                             : "Only " + account_name(geteuid()) +
                                   " (the account the door runs as) and root may watch this door.");
    return false;
}

// A terminal name as terminfo names them, nothing that reads as a path.
bool plain_term_name(const std::string &term) {
    if (term.empty() || term.size() > MAX_TERM_NAME) return false;
    for (char c : term)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '+'))
            return false;
    return true;
}

// Makes the newcomer the watcher: the one before is told and closed.
void attach(Peer &peer, const std::string &term, bool utf8, int columns, int rows) {
    Watcher watcher;
    std::string why;
    if (!plain_term_name(term) || !load_terminal_caps(term.c_str(), &watcher.caps, &why) ||
        !watcher.caps.can_address()) {
        tell_and_close(peer, "The door cannot draw on TERM=" + term + ": " +
                                 (why.empty() ? "it cannot place the cursor" : why) + ".");
        return;
    }
    drop_watcher("Another watcher has taken over this node.");
    state.left = false;  // the sysop is still there, on the new terminal: a chat goes on
    watcher.term = term;
    watcher.utf8 = utf8;
    watcher.columns = columns > 0 ? columns : SCREEN_COLUMNS;
    watcher.rows = rows > 0 ? rows : SCREEN_ROWS;
    watcher.bells_sounded = video_memory.bells;
    watcher.last_input_ms = monotonic_ms();
    watcher.peer = std::move(peer);
    peer = Peer{};
    wire::append_frame(watcher.peer.out, wire::LEAVE, leave_bytes(watcher.caps));
    wire::append_frame(watcher.peer.out, wire::SCREEN, enter_bytes(watcher.caps));
    state.watcher = std::move(watcher);
    watch_flush();
}

// The greeting: a list's question is answered at once, a watcher attaches.
void greeted(Peer &peer, const std::string &hello) {
    char greeting[16] = "", mode[16] = "", term[MAX_TERM_NAME + 2] = "";
    int version = 0, utf8 = 1, columns = 0, rows = 0;
    int got = sscanf(hello.c_str(), "%15s %d %15s %d %d %d %64s", greeting, &version, mode, &utf8, &columns,
                     &rows, term);
    if (got < 3 || strcmp(greeting, wire::GREETING) != 0 || version != wire::VERSION) {
        tell_and_close(peer, "This door speaks another version of urna watch.");
    } else if (strcmp(mode, "list") == 0) {
        wire::append_frame(peer.out, wire::INFO, state.summary ? state.summary() : std::string());
        send_queued(peer);
        close_peer(peer);
    } else if (strcmp(mode, "watch") == 0 && got == 7) {
        attach(peer, term, utf8 != 0, columns, rows);
    } else {
        tell_and_close(peer, "Not a request urna watch makes.");
    }
}

// Reads what a peer sent; false at its end.
bool read_peer(Peer &peer) {
    char buffer[READ_BYTES];
    for (;;) {
        ssize_t n = recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            peer.reader.feed(buffer, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < sizeof buffer) return true;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else {
            return false;
        }
    }
}

// The newcomer's bytes: only its greeting counts.
void serve_newcomer() {
    Peer &peer = state.newcomer;
    bool open = read_peer(peer);
    uint8_t type = 0;
    std::string payload;
    if (peer.reader.next(&type, &payload) && type == wire::HELLO) {
        greeted(peer, payload);
    } else if (!open || peer.reader.held() > wire::HEADER_BYTES + wire::MAX_PAYLOAD) {
        close_peer(peer);
    }
}

// Takes a connection; the newcomer before it, still silent, is let go.
void accept_newcomer() {
    int fd = accept4(state.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    Peer peer;
    peer.fd = fd;
    if (!peer_allowed(peer)) return;
    close_peer(state.newcomer);
    state.newcomer = std::move(peer);
}

// A new size of the watcher's terminal: "COLUMNS ROWS".
void resized(Watcher &watcher, const std::string &payload) {
    int columns = 0, rows = 0;
    if (sscanf(payload.c_str(), "%d %d", &columns, &rows) != 2 || columns <= 0 || rows <= 0) return;
    watcher.columns = columns;
    watcher.rows = rows;
    watcher.shown.reset();
}

// The watcher's frames: keys become local keys, sizes redraw.
void serve_watcher() {
    if (!state.watcher) return;
    Watcher &watcher = *state.watcher;
    bool open = read_peer(watcher.peer);
    uint8_t type = 0;
    std::string payload;
    bool got_keys = false;
    while (watcher.peer.reader.next(&type, &payload)) {
        if (type == wire::KEYS) {
            for (char byte : payload) watcher.decoder.feed(static_cast<uint8_t>(byte), decoded);
            got_keys = got_keys || !payload.empty();
        } else if (type == wire::SIZE) {
            resized(watcher, payload);
        }
    }
    int64_t now = monotonic_ms();
    if (!got_keys) {
        int64_t idle = now - watcher.last_input_ms;
        watcher.decoder.time_passed(static_cast<int>(idle > 60000 ? 60000 : idle), decoded);
    }
    watcher.last_input_ms = now;
    for (uint16_t key : decoded) push_watcher_key(key);
    decoded.clear();
    if (!open) drop_watcher(nullptr);
}

// Whether `name` is a socket nobody listens on any more.
bool stale_socket(const std::string &name) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
    bool stale =
        connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
    close(fd);
    return stale;
}

// Clears the way for the socket: nothing there, or a dead door's socket.
bool make_room(const std::string &name, std::string *why) {
    struct stat info;
    if (lstat(name.c_str(), &info) != 0) return errno == ENOENT || (*why = strerror(errno), false);
    if (!S_ISSOCK(info.st_mode)) {
        *why = name + " is there and is no socket; it is left alone";
        return false;
    }
    if (!stale_socket(name)) {
        *why = "another running door listens on " + name + " (two doors with the same node number?)";
        return false;
    }
    if (unlink(name.c_str()) != 0) {
        *why = "cannot remove the stale " + name + ": " + strerror(errno);
        return false;
    }
    return true;
}

// A socket at `name` that only this account can open.
int bind_private(const std::string &name, std::string *why) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = strerror(errno);
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
    // The mode comes from the umask at the bind, never from a chmod by
    // name afterwards, which a link put in the socket's place could turn
    // on another file.
    mode_t before = umask(0177);
    int bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    int bind_errno = errno;
    umask(before);
    if (bound != 0 || listen(fd, BACKLOG) != 0) {
        *why = "cannot listen on " + name + ": " + strerror(bound != 0 ? bind_errno : errno);
        if (bound == 0) unlink(name.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Starts listening for watchers.
bool watch_open(const std::string &name, WatchSummary summary, std::string *why) {
    if (state.listen_fd >= 0) return true;
    sockaddr_un address{};
    if (name.empty() || name.size() >= sizeof address.sun_path) {
        *why = "the socket's name is too long";
        return false;
    }
    if (!make_room(name, why)) return false;
    int fd = bind_private(name, why);
    if (fd < 0) return false;
    struct stat info;
    if (lstat(name.c_str(), &info) == 0) {
        state.device = info.st_dev;
        state.inode = info.st_ino;
    }
    state.listen_fd = fd;
    // The door may change directory before it ends: the name it removes
    // then is the whole one.
    char directory[4096];
    state.name =
        name[0] != '/' && getcwd(directory, sizeof directory) ? std::string(directory) + "/" + name : name;
    state.summary = summary;
    return true;
}

void watch_open_at_next_wait(const std::string &name, WatchSummary summary, WatchOpenFailed failed) {
    drop_pending();
    if (state.listen_fd >= 0) return;
    pending.wanted = true;
    pending.name = name;
    pending.summary = summary;
    pending.failed = failed;
    pending.directory = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void watch_open_pending() {
    if (!pending.wanted) return;
    PendingOpen request = pending;
    pending.directory = -1;  // closed below, once used
    drop_pending();
    std::string why;
    bool opened = false;
    if (request.directory < 0 || still_in(request.directory)) {
        opened = watch_open(request.name, request.summary, &why);
    } else {
        // Made where it was asked for, then back to where the door is now.
        int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (here >= 0 && fchdir(request.directory) == 0) {
            opened = watch_open(request.name, request.summary, &why);
            int back = fchdir(here);  // fails only if that directory went: nothing better to do
            (void)back;
        } else {
            why = std::string("cannot return to the directory asked for: ") + strerror(errno);
        }
        if (here >= 0) close(here);
    }
    if (request.directory >= 0) close(request.directory);
    if (!opened && request.failed) request.failed(why);
}

// Says goodbye to the watcher and removes this door's socket.
void watch_close(const char *message) {
    drop_pending();
    drop_watcher(message);
    close_peer(state.newcomer);
    if (state.listen_fd < 0) return;
    close(state.listen_fd);
    state.listen_fd = -1;
    // Only our own socket: another door may have taken the name since.
    struct stat info;
    if (lstat(state.name.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == state.device &&
        info.st_ino == state.inode)
        unlink(state.name.c_str());
}

bool watch_attached() { return state.watcher.has_value(); }

// The listening socket, the newcomer, and the watcher (for room to write
// too while it is behind).
int watch_poll_fds(pollfd *fds, int room) {
    int count = 0;
    if (state.listen_fd >= 0 && count < room) fds[count++] = pollfd{state.listen_fd, POLLIN, 0};
    if (state.newcomer.fd >= 0 && count < room) fds[count++] = pollfd{state.newcomer.fd, POLLIN, 0};
    if (state.watcher && count < room) {
        short events = POLLIN;
        if (!state.watcher->peer.out.empty()) events |= POLLOUT;
        fds[count++] = pollfd{state.watcher->peer.fd, events, 0};
    }
    return count;
}

// Serves whichever of the socket's descriptors the wait found ready.
void watch_after_poll(const pollfd *fds, int count) {
    for (int i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == state.listen_fd) {
            accept_newcomer();
        } else if (fds[i].fd == state.newcomer.fd) {
            serve_newcomer();
        } else if (state.watcher && fds[i].fd == state.watcher->peer.fd) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) serve_watcher();
            if (state.watcher && (fds[i].revents & POLLOUT)) watch_flush();
        }
    }
}

// Draws the difference on the watcher's terminal once it has taken the
// last; a watcher that is behind gets nothing new meanwhile.
void watch_flush() {
    if (!state.watcher) return;
    Watcher &watcher = *state.watcher;
    if (!send_queued(watcher.peer)) return drop_watcher(nullptr);
    if (!watcher.peer.out.empty()) return;
    uint64_t bells = video_memory.bells;
    if (watcher.shown && video_memory.generation == watcher.shown_generation &&
        bells == watcher.bells_sounded)
        return;
    std::string bytes;
    if (bells != watcher.bells_sounded) bytes += watcher.caps.bell;
    watcher.bells_sounded = bells;
    Frame next = capture_frame();
    watcher.shown_generation = video_memory.generation;
    Display display{&watcher.caps, watcher.utf8, watcher.columns, watcher.rows};
    bytes += render_frame(watcher.shown ? &*watcher.shown : nullptr, next, display);
    watcher.shown = next;
    if (bytes.empty()) return;
    wire::append_frame(watcher.peer.out, wire::SCREEN, bytes);
    if (!send_queued(watcher.peer)) drop_watcher(nullptr);
}

void watch_poll_input() {
    if (state.watcher) serve_watcher();
}

bool watch_sequence_pending() { return state.watcher && state.watcher->decoder.pending(); }

bool watch_sysop_left_pending() { return state.left; }

bool watch_sysop_left() {
    bool left = state.left;
    state.left = false;
    return left;
}

bool watch_takes_child() { return state.watcher && last_key_from_watcher(); }

// A pseudo-terminal of the watcher's size.
int watch_open_pty(std::string *slave) {
    if (!state.watcher) return -1;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0) return -1;
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return -1;
    }
    winsize size{};
    size.ws_col = static_cast<unsigned short>(state.watcher->columns);
    size.ws_row = static_cast<unsigned short>(state.watcher->rows);
    ioctl(master, TIOCSWINSZ, &size);
    *slave = name;
    return master;
}

std::string watch_term() { return state.watcher ? state.watcher->term : std::string(); }

namespace {

// The child's output, in frames for the watcher; false at its end.
bool relay_child_output(int master, Watcher &watcher) {
    char buffer[READ_BYTES];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
        wire::append_frame(watcher.peer.out, wire::SCREEN, buffer, static_cast<size_t>(n));
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// The watcher's frames while the child runs: keys go to the child as they
// were typed, sizes to the pty. False when the watcher is gone.
bool relay_watcher_input(int master, Watcher &watcher) {
    bool open = read_peer(watcher.peer);
    uint8_t type = 0;
    std::string payload;
    while (watcher.peer.reader.next(&type, &payload)) {
        if (type == wire::KEYS) {
            size_t done = 0;
            while (done < payload.size()) {
                ssize_t n = write(master, payload.data() + done, payload.size() - done);
                if (n > 0) done += static_cast<size_t>(n);
                if (n < 0 && errno != EINTR) break;  // the child is not reading: keys are dropped
            }
        } else if (type == wire::SIZE) {
            int columns = 0, rows = 0;
            if (sscanf(payload.c_str(), "%d %d", &columns, &rows) == 2 && columns > 0 && rows > 0) {
                watcher.columns = columns;
                watcher.rows = rows;
                winsize size{};
                size.ws_col = static_cast<unsigned short>(columns);
                size.ws_row = static_cast<unsigned short>(rows);
                ioctl(master, TIOCSWINSZ, &size);
            }
        }
    }
    return open;
}

// Hangs up on a child whose terminal is gone, as the terminal would; one
// that does not end of it within HANG_UP_MS is killed.
void hang_up_child(pid_t pid, int *status) {
    kill(pid, SIGHUP);
    if (getpgid(pid) == pid) kill(-pid, SIGHUP);
    for (int waited = 0; waited < HANG_UP_MS; waited += CHILD_POLL_MS) {
        if (waitpid(pid, status, WNOHANG) == pid) return;
        usleep(CHILD_POLL_MS * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
}

}  // namespace

// The child on the pty, relayed to the watcher until one of them ends.
bool watch_relay_child(pid_t pid, int master, int *status) {
    if (!state.watcher) {
        close(master);
        return waitpid(pid, status, 0) == pid;
    }
    Watcher &watcher = *state.watcher;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    wire::append_frame(watcher.peer.out, wire::SCREEN, leave_bytes(watcher.caps));
    bool ended = false, watcher_gone = false, output_open = true;
    while (!ended && !watcher_gone) {
        pid_t got = waitpid(pid, status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) ended = true;
        bool room = watcher.peer.out.size() < CHILD_QUEUE_BYTES;
        pollfd fds[2] = {
            {watcher.peer.fd, static_cast<short>(POLLIN | (watcher.peer.out.empty() ? 0 : POLLOUT)), 0},
            {master, POLLIN, 0}};
        int count = output_open && room ? 2 : 1;
        if (!ended && poll(fds, static_cast<nfds_t>(count), CHILD_POLL_MS) < 0 && errno != EINTR) break;
        if (count == 2 && (fds[1].revents || ended)) output_open = relay_child_output(master, watcher);
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            watcher_gone = !relay_watcher_input(master, watcher);
        if (!send_queued(watcher.peer)) watcher_gone = true;
    }
    if (ended && !watcher_gone) {
        // What the child wrote last, before its end was seen.
        char buffer[READ_BYTES];
        ssize_t n;
        while ((n = read(master, buffer, sizeof buffer)) > 0)
            wire::append_frame(watcher.peer.out, wire::SCREEN, buffer, static_cast<size_t>(n));
    }
    close(master);
    if (watcher_gone && !ended) hang_up_child(pid, status);
    if (watcher_gone) {
        drop_watcher(nullptr);
        return ended;
    }
    watcher.shown.reset();
    wire::append_frame(watcher.peer.out, wire::SCREEN, enter_bytes(watcher.caps));
    return true;
}

}  // namespace portico::platform
