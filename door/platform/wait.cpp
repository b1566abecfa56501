/*
 * The door's one way of waiting: draw the console, then sleep in poll() on
 * the console and the caller's connection until one has input or the time
 * is up. It reads nothing from the connection; the kernel does that.
 */
#include "platform/wait.h"

#include <poll.h>

#include "platform/console.h"
#include "platform/key_decode.h"
#include "serial/com.h"

namespace portico::platform {

// Waits up to timeout_ms for a local key or a byte from the caller.
void wait_for_input(int timeout_ms) {
    console_flush();
    if (console_keys_queued()) return;
    serial::Connection *connection = serial::active_connection();
    if (connection && connection->inbound() > 0) return;

    pollfd fds[2];
    nfds_t count = 0;
    int console_fd = console_input_fd();
    if (console_fd >= 0) fds[count++] = pollfd{console_fd, POLLIN, 0};
    int remote_fd = connection ? connection->poll_fd() : -1;
    if (remote_fd >= 0) fds[count++] = pollfd{remote_fd, POLLIN, 0};

    int timeout = timeout_ms < 0 ? 0 : timeout_ms;
    if (console_sequence_pending() && timeout > ESC_TIMEOUT_MS) timeout = ESC_TIMEOUT_MS;
    int ready = poll(count ? fds : nullptr, count, timeout);
    if (console_fd < 0) return;
    // A terminal that hung up would wake every poll at once: drop it.
    console_poll_input();
    if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) console_lost();
}

}  // namespace portico::platform
