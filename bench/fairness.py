#!/usr/bin/env python3
"""Whether the sysop keeps the door while a caller floods it: the door in
a tmux pane (the sysop's terminal) with its caller on TCP; the caller
sends 4 KB blocks without pause, and once the flood is under way the
sysop presses Alt+H. Measured: the time from the key sent to tmux to the
door hanging up the caller's line, and to the door's process ending. The
baseline is a small C program in the same kind of pane with the same kind
of caller, flooded the same way, that reads and drops the flood and on
Alt+H from its terminal shuts the socket down and ends; the door with a
silent caller is shown too. Rounds interleaved; median and p99 ratios. A
door whose sysop is locked out shows the flood's whole length (it is cut
off after 10 seconds).

Not a pass/fail test: it prints numbers. --quick: 2 rounds.
"""

import argparse
import os
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import doorbench  # noqa: E402

FLOOD_LIMIT_S = 10.0

# The baseline: the caller's socket on descriptor 7 as the launcher puts
# it, the sysop's terminal raw on standard input; every byte from the
# caller read and dropped, Alt+H (ESC h) from the terminal ends the call.
SYSOP_KEY_SERVER = r"""
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
int main(void) {
    struct termios saved, raw;
    tcgetattr(0, &saved);
    raw = saved;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
    const char menu[] = "Select Command (60 mins)\n\r";
    write(1, menu, strlen(menu));
    write(7, menu, strlen(menu));
    static char buffer[65536];
    int escape = 0;
    for (;;) {
        struct pollfd fds[2] = {{0, POLLIN, 0}, {7, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents && read(7, buffer, sizeof buffer) <= 0) fds[1].fd = -1;
        if (!fds[0].revents) continue;
        ssize_t got = read(0, buffer, sizeof buffer);
        for (ssize_t i = 0; i < got; ++i) {
            if (escape && buffer[i] == 'h') {
                shutdown(7, SHUT_RDWR);
                tcsetattr(0, TCSANOW, &saved);
                return 0;
            }
            escape = buffer[i] == 27;
        }
    }
}
"""


def one_round(flood, binary=None):
    """(seconds to the hang-up, seconds to the exit) after Alt+H."""
    with doorbench.TmuxDoor(binary=binary) as door:
        door.caller.until(doorbench.MENU_END)
        door.door.wait_for_text("Select Command", timeout=20)
        stop = threading.Event()
        sent = [0]

        def send_blocks():
            block = b"x" * 4096  # no menu key: the door reads and drops them
            end = time.monotonic() + FLOOD_LIMIT_S
            while not stop.is_set() and time.monotonic() < end:
                try:
                    door.caller.sock.sendall(block)
                    sent[0] += len(block)
                except OSError:
                    return

        flooder = threading.Thread(target=send_blocks, daemon=True)
        if flood:
            flooder.start()
            while sent[0] < 1 << 20 and flooder.is_alive():
                time.sleep(0.01)
        start = time.perf_counter()
        door.door.send_key("M-h")
        while not door.caller.closed and time.perf_counter() - start < FLOOD_LIMIT_S + 10:
            door.caller.fill(0.01)
            door.caller.data.clear()
        hung_up = time.perf_counter() - start
        while not door.door.exited() and time.perf_counter() - start < FLOOD_LIMIT_S + 20:
            time.sleep(0.005)
        ended = time.perf_counter() - start
        stop.set()
        if flood:
            flooder.join(5)
        return hung_up, ended


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="2 rounds")
    parser.add_argument("--rounds", type=int)
    args = parser.parse_args()
    rounds = args.rounds or (2 if doorbench.quick_mode(args) else 6)
    server = doorbench.compile_c(SYSOP_KEY_SERVER, "sysop_key_server")
    flooded, quiet, base = [], [], []
    try:
        for _ in range(rounds):
            flooded.append(one_round(True))
            base.append(one_round(True, server))
            quiet.append(one_round(False))
    finally:
        shutil.rmtree(os.path.dirname(server), ignore_errors=True)
    for i, what in enumerate(("hangup", "exit")):
        doorbench.report("fairness_%s" % what, "ms", [f[i] for f in flooded], [b[i] for b in base], scale=1000,
                         door_name="door, caller flooding", base_name="C program, caller flooding")
        doorbench.report("fairness_%s (door alone)" % what, "ms", [f[i] for f in flooded], [q[i] for q in quiet],
                         scale=1000, door_name="caller flooding", base_name="caller silent")
    return 0


if __name__ == "__main__":
    sys.exit(main())
