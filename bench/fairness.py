#!/usr/bin/env python3
"""Whether the sysop keeps the door while a caller floods it: the door in
a tmux pane (the sysop's terminal) with its caller on TCP; the caller
sends 4 KB blocks without pause, and once the flood is under way the
sysop presses Alt+H. Measured: the time from the key sent to tmux to the
door hanging up the caller's line, and to the door's process ending. The
baseline is the same door and the same key with a silent caller, rounds
interleaved; min and median ratios. A door whose sysop is locked out
shows the flood's whole length (it is cut off after 10 seconds).

Not a pass/fail test: it prints numbers. --quick: 2 rounds.
"""

import argparse
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import doorbench  # noqa: E402

FLOOD_LIMIT_S = 10.0


def one_round(flood):
    """(seconds to the hang-up, seconds to the exit) after Alt+H."""
    with doorbench.TmuxDoor() as door:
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
    flooded, quiet = [], []
    for _ in range(rounds):
        flooded.append(one_round(True))
        quiet.append(one_round(False))
    doorbench.report("fairness_hangup", "ms", [f[0] for f in flooded], [q[0] for q in quiet], scale=1000,
                     door_name="caller flooding", base_name="caller silent")
    doorbench.report("fairness_exit", "ms", [f[1] for f in flooded], [q[1] for q in quiet], scale=1000,
                     door_name="caller flooding", base_name="caller silent")
    return 0


if __name__ == "__main__":
    sys.exit(main())
