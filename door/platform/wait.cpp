/*
 * The door's one way of waiting: draw the console, then sleep in poll() on
 * the console and the caller's connection until one has input or the time
 * is up. It reads nothing from the connection; the kernel does that.
 *
 * Only new input ends a wait early. Input that was already waiting at the
 * last wait and has not been taken since (a loop that waits for something
 * else, say the carrier to drop) must not turn every wait into an instant
 * return, or such a loop would spin and its count of slices would no
 * longer measure time.
 */
#include "platform/wait.h"

#include <poll.h>
#include <stddef.h>

#include "platform/console.h"
#include "platform/key_decode.h"
#include "serial/com.h"

namespace portico::platform {
namespace {

// What the previous wait saw, to tell new input from old.
struct Seen {
    size_t keys = 0;
    size_t inbound = 0;
    int remote_fd = -1;
    bool remote_hung_up = false;
};

Seen seen;

}  // namespace

// Waits up to timeout_ms for a local key or a byte from the caller.
void wait_for_input(int timeout_ms) {
    console_flush();
    serial::Connection *connection = serial::active_connection();
    size_t keys = console_key_count();
    size_t inbound = connection ? connection->inbound() : 0;
    int remote_fd = connection ? connection->poll_fd() : -1;
    if (remote_fd != seen.remote_fd) seen.remote_hung_up = false;
    bool old_keys = keys > 0 && keys == seen.keys;
    bool old_inbound = inbound > 0 && inbound == seen.inbound && remote_fd == seen.remote_fd;
    seen.keys = keys;
    seen.inbound = inbound;
    seen.remote_fd = remote_fd;
    if ((keys > 0 && !old_keys) || (inbound > 0 && !old_inbound)) return;

    pollfd fds[2];
    nfds_t count = 0;
    int console_fd = console_input_fd();
    if (console_fd >= 0) fds[count++] = pollfd{console_fd, POLLIN, 0};
    // Bytes the connection holds and nobody took, or a hang-up already
    // seen, would wake the poll at once every time: leave the descriptor out.
    bool watch_remote = remote_fd >= 0 && !old_inbound && !seen.remote_hung_up;
    nfds_t remote_index = count;
    if (watch_remote) fds[count++] = pollfd{remote_fd, POLLIN, 0};

    int timeout = timeout_ms < 0 ? 0 : timeout_ms;
    if (console_sequence_pending() && timeout > ESC_TIMEOUT_MS) timeout = ESC_TIMEOUT_MS;
    int ready = poll(count ? fds : nullptr, count, timeout);
    if (ready > 0 && watch_remote && (fds[remote_index].revents & (POLLHUP | POLLERR | POLLNVAL)))
        seen.remote_hung_up = true;
    if (console_fd < 0) return;
    console_poll_input();
    // A terminal that hung up would wake every poll at once: drop it.
    if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) console_lost();
}

}  // namespace portico::platform
