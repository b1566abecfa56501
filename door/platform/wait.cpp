/*
 * The door's one way of waiting: hand the caller's gathered output to the
 * system, draw the console, then sleep in poll() on the console, the
 * caller's connection and the signals the door acts on until one of them
 * has something or the time is up (the kernel says how long that is: until
 * the next thing it has due). Output the
 * system could not take at once is written as room appears, within the same
 * wait. It reads nothing from the connection; the kernel does that.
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
#include <stdint.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/key_decode.h"
#include "platform/signals.h"
#include "platform/watch.h"

namespace portico::platform {
namespace {

// What the previous wait saw, to tell new input from old.
struct Seen {
    size_t keys = 0;
    size_t inbound = 0;
    int remote_fd = -1;
    bool remote_hung_up = false;
    bool write_side_hung_up = false;
};

Seen seen;
WaitedLine *(*current_line)() = nullptr;
unsigned waits = 0;

// True when poll reported `entry` hung up or failed.
bool hung_up(const pollfd &entry) { return (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; }

// Polls until input, a hang-up or the timeout; output still queued on the
// connection is written whenever its descriptor takes more meanwhile.
int poll_writing(pollfd *fds, nfds_t count, nfds_t write_index, int timeout, WaitedLine *connection) {
    int64_t deadline = monotonic_ms() + timeout;
    for (;;) {
        int ready = poll_ms(fds, count, timeout);
        if (ready <= 0 || write_index >= count || !(fds[write_index].revents & POLLOUT)) return ready;
        if (ready > 1 || (fds[write_index].revents & (POLLHUP | POLLERR | POLLNVAL))) return ready;
        // Only room to write: write, and go on waiting for input.
        connection->flush();
        if (!connection->output_queued()) --count;  // the write entry is the last one
        int64_t left = deadline - monotonic_ms();
        if (left <= 0) return 0;
        timeout = static_cast<int>(left);
    }
}

}  // namespace

void set_waited_line(WaitedLine *(*current)()) { current_line = current; }

unsigned wait_count() { return waits; }

// Waits up to timeout_ms for a local key or a byte from the caller.
void wait_for_input(int timeout_ms) {
    ++waits;
    // The caller's output first: the caller waits for it across a network,
    // and the console's frame takes longer to draw.
    WaitedLine *connection = current_line ? current_line() : nullptr;
    if (connection) connection->flush();
    console_flush();
    watch_open_pending();
    size_t keys = console_key_count();
    size_t inbound = connection ? connection->inbound() : 0;
    int remote_fd = connection ? connection->poll_fd() : -1;
    if (remote_fd != seen.remote_fd) seen.remote_hung_up = seen.write_side_hung_up = false;
    bool old_keys = keys > 0 && keys == seen.keys;
    bool old_inbound = inbound > 0 && inbound == seen.inbound && remote_fd == seen.remote_fd;
    seen.keys = keys;
    seen.inbound = inbound;
    seen.remote_fd = remote_fd;
    if ((keys > 0 && !old_keys) || (inbound > 0 && !old_inbound)) return;

    pollfd fds[8];
    nfds_t count = 0;
    int console_fd = console_input_fd();
    if (console_fd >= 0) fds[count++] = pollfd{console_fd, POLLIN, 0};
    // The watch socket: new watchers, and the watcher's keys.
    nfds_t watcher_index = count;
    nfds_t watcher_count = static_cast<nfds_t>(watch_poll_fds(fds + count, 3));
    count += watcher_count;
    // Bytes the connection holds and nobody took, or a hang-up already
    // seen, would wake the poll at once every time: leave the descriptor out.
    bool watch_remote = remote_fd >= 0 && !old_inbound && !seen.remote_hung_up;
    nfds_t remote_index = count;
    if (watch_remote) fds[count++] = pollfd{remote_fd, POLLIN, 0};
    // A signal the door acts on ends the wait however long it was to be.
    int wake_fd = signal_wake_fd();
    nfds_t wake_index = count;
    if (wake_fd >= 0) fds[count++] = pollfd{wake_fd, POLLIN, 0};
    // A write side of its own (standard output a pipe) is watched for its
    // hang-up too: the wait may be long.
    int write_fd = connection ? connection->write_poll_fd() : -1;
    bool queued = write_fd >= 0 && connection->output_queued() && !seen.remote_hung_up;
    bool watch_write_side =
        watch_remote && write_fd >= 0 && write_fd != remote_fd && !queued && !seen.write_side_hung_up;
    nfds_t write_side_index = count;
    if (watch_write_side) fds[count++] = pollfd{write_fd, 0, 0};
    // The entry for room to write comes last (poll_writing drops it).
    nfds_t write_index = count;
    if (queued) fds[count++] = pollfd{write_fd, POLLOUT, 0};

    int timeout = timeout_ms < 0 ? 0 : timeout_ms;
    if ((console_sequence_pending() || watch_sequence_pending()) && timeout > ESC_TIMEOUT_MS)
        timeout = ESC_TIMEOUT_MS;
    int ready = poll_writing(fds, count, write_index, timeout, connection);
    if (ready > 0 && wake_fd >= 0 && fds[wake_index].revents != 0) clear_wakes();
    bool remote_ready = ready > 0 && watch_remote && fds[remote_index].revents != 0;
    if (remote_ready && hung_up(fds[remote_index])) seen.remote_hung_up = true;
    if (ready > 0 && watch_write_side && hung_up(fds[write_side_index])) {
        seen.write_side_hung_up = true;
        remote_ready = true;  // the connection looks at both sides
    }
    if (ready > 0 && watcher_count > 0)
        watch_after_poll(fds + watcher_index, static_cast<int>(watcher_count));
    else if (watch_sequence_pending())
        watch_poll_input();
    if (connection && watch_remote) connection->after_wait(true, remote_ready);
    if (console_fd < 0) return;
    console_poll_input();
    // A terminal that hung up would wake every poll at once: drop it.
    if (ready > 0 && hung_up(fds[0])) console_lost();
}

}  // namespace portico::platform
