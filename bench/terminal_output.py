#!/usr/bin/env python3
"""What a TCP caller feels of the door's output: the time from a key sent
to the whole screen it causes received, keys back to back (the next key
goes as soon as the screen is complete), on the real binary. The keys are
Enter at the main menu, which redraws the whole menu; R and Q, which
show the list of questions (of the sample door) and go back; and R, 1,
Enter and Q: the list, the results of the first question, the list again
and the menu. The baseline is a
small C server in a process of its own that answers each key with the
same bytes in one write, over the same kind of loopback connection. Rounds of door
and baseline are interleaved; min, median and p99 and their ratios are
printed, with the presses over 10 ms.

Then the door once more under strace: the writes per screen on the
caller's socket (one is the goal: a second write waits for the caller's
delayed ACK), the reads that found nothing (EAGAIN) and all the system
calls per screen (the baseline makes two: a read and a write).

Not a pass/fail test: it prints numbers. --quick: 3 rounds of 40 presses.
"""

import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import doorbench  # noqa: E402

# The screens measured: each a cycle of (key, the end of the screen it
# causes). Enter redraws the whole menu; R shows the list of questions and
# Q goes back to the menu.
PICKER_END = b"Choose a question or [Q]uit.\n\r"
RESULTS_END = b"Press [ENTER] to continue.\n\r"
SERIES = {
    "menu redraw": [(b"\r\n", doorbench.MENU_END)],
    "question list and back": [(b"R", PICKER_END), (b"Q", doorbench.MENU_END)],
    "results and back": [(b"R", PICKER_END), (b"1", RESULTS_END), (b"\r", PICKER_END),
                         (b"Q", doorbench.MENU_END)],
}
SAMPLE_QUESTIONS = os.path.join(doorbench.REPO, "sample", "URNA!.QST")
DOOR_CFG = ["ViewUnanswered Yes"]

# The baseline, in C so that it costs as little as a server can: on every
# key received, the next recorded screen in one write.
SCREEN_SERVER = doorbench.C_LOOPBACK_SERVER + r"""
#include <stdlib.h>
int main(int argc, char **argv) {
    static char screens[8][65536];
    ssize_t sizes[8];
    int count = argc - 1 < 8 ? argc - 1 : 8;
    for (int i = 0; i < count; ++i) {
        FILE *f = fopen(argv[i + 1], "rb");
        if (!f) return 1;
        sizes[i] = (ssize_t)fread(screens[i], 1, sizeof screens[i], f);
        fclose(f);
    }
    int conn = accept_one_caller();
    if (conn < 0) return 1;
    char key[4096];
    for (int turn = 0; read(conn, key, sizeof key) > 0; ++turn) {
        const char *screen = screens[turn % count];
        for (ssize_t sent = 0, n; sent < sizes[turn % count]; sent += n)
            if ((n = write(conn, screen + sent, sizes[turn % count] - sent)) <= 0) return 1;
    }
    return 0;
}
"""


def press(caller, key, pattern):
    """Sends the key; seconds until the whole screen it causes has arrived."""
    mark = len(caller.data)
    start = time.perf_counter()
    caller.send(key)
    caller.until(pattern, mark)
    return time.perf_counter() - start


def record_screens(door, cycle):
    """The bytes of each screen of the cycle, as the caller receives them."""
    screens = []
    for key, pattern in cycle:
        door.caller.quiet()
        mark = len(door.caller.data)
        door.caller.send(key)
        end = door.caller.until(pattern, mark)
        door.caller.quiet()
        screens.append(bytes(door.caller.data[mark:end]))
    return screens


def new_door(**options):
    return doorbench.TcpDoor(cfg=DOOR_CFG, files=[SAMPLE_QUESTIONS], **options)


def traced_counts(cycle, presses):
    """Writes and empty reads on the caller's socket, and all system calls,
    per screen, from strace."""
    with new_door(strace="all") as door:
        door.caller.until(doorbench.MENU_END)
        door.caller.quiet()
        start = time.time()
        for i in range(presses):
            press(door.caller, *cycle[i % len(cycle)])
        stop = time.time()
        door.caller.quiet()
        door.finish()
        pattern = re.compile(r"^(\d+\.\d+) (\w+)\((\d+),.*= (-?\d+)( E\w+)?")
        writes = empty_reads = calls = 0
        any_call = re.compile(r"^(\d+\.\d+) \w+\(")
        with open(door.strace_log) as f:
            for line in f:
                c = any_call.match(line)
                if c and start < float(c.group(1)) < stop:
                    calls += 1
                m = pattern.match(line)
                if not m or int(m.group(3)) != door.fd or not start < float(m.group(1)) < stop:
                    continue
                if m.group(2) in ("write", "writev", "sendto", "sendmsg"):
                    writes += 1
                elif m.group(5) and m.group(5).strip() == "EAGAIN":
                    empty_reads += 1
    return writes / presses, empty_reads / presses, calls / presses


def measure(name, cycle, rounds, presses):
    """Door against baseline for one cycle of screens, rounds interleaved."""
    door = new_door()
    door.caller.until(doorbench.MENU_END)
    screens = record_screens(door, cycle)
    files = []
    for i, screen in enumerate(screens):
        files.append(os.path.join(door.dir, "screen%d.bin" % i))
        with open(files[-1], "wb") as f:
            f.write(screen)
    server = doorbench.BaselineServer(SCREEN_SERVER, "screen_server", files)
    base = server.caller
    door_times, base_times = [], []
    try:
        for _ in range(rounds):
            door_times += [press(door.caller, *cycle[i % len(cycle)]) for i in range(presses)]
            base_times += [press(base, *cycle[i % len(cycle)]) for i in range(presses)]
    finally:
        server.close()
        door.close()
    label = "screen_latency (%s)" % name
    print("%s: screens of %s bytes, %d rounds of %d presses, keys back to back over TCP"
          % (label, " and ".join(str(len(x)) for x in screens), rounds, presses))
    doorbench.report(label, "ms", door_times, base_times, scale=1000, base_name="one write")
    print("%s: presses over 10 ms: door %d, one write %d"
          % (label, sum(t > 0.010 for t in door_times), sum(t > 0.010 for t in base_times)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="3 rounds of 40 presses")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--presses", type=int)
    args = parser.parse_args()
    quick = doorbench.quick_mode(args)
    rounds = args.rounds or (3 if quick else 5)
    presses = args.presses or (40 if quick else 200)
    for name, cycle in SERIES.items():
        measure(name, cycle, rounds, presses)
    if not doorbench.strace_works():
        print("writes_per_screen: not measured, strace cannot trace here")
        return 0
    for name, cycle in SERIES.items():
        writes, empty, calls = traced_counts(cycle, (6 if quick else 20) // len(cycle) * len(cycle))
        print("writes_per_screen (%s): %.1f write calls and %.1f empty reads (EAGAIN) on the caller's socket"
              " per screen" % (name, writes, empty))
        print("writes_per_screen (%s) ratio (writes / the one a screen needs): %.1f" % (name, writes))
        print("syscalls_per_screen (%s): %.1f; ratio (door / the baseline's 2): %.1f" % (name, calls, calls / 2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
