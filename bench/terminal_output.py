#!/usr/bin/env python3
"""What a TCP caller feels of the door's output: the time from a key sent
to the whole screen it causes received, keys back to back (the next key
goes as soon as the screen is complete), on the real binary. The key is
Enter at the main menu, which redraws the whole menu. The baseline is a
server in a process of its own that answers each key with the same bytes
in one write, over the same kind of loopback connection. Rounds of door
and baseline are interleaved; min, median and p99 and their ratios are
printed, with the presses over 10 ms.

Then the door once more under strace: the writes per screen on the
caller's socket (one is the goal: a second write waits for the caller's
delayed ACK) and the reads that found nothing (EAGAIN) per screen.

Not a pass/fail test: it prints numbers. --quick: 3 rounds of 40 presses.
"""

import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import doorbench  # noqa: E402

KEY = b"\r\n"  # Enter, as a telnet client sends it

# The baseline: on every chunk received, the recorded screen in one write.
SCREEN_SERVER = r"""
import socket, sys
screen = open(sys.argv[1], "rb").read()
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
conn, _ = listener.accept()
while True:
    got = conn.recv(4096)
    if not got:
        break
    conn.sendall(screen)
"""


def press(caller, pattern):
    """Sends the key; seconds until the whole screen it causes has arrived."""
    mark = len(caller.data)
    start = time.perf_counter()
    caller.send(KEY)
    caller.until(pattern, mark)
    return time.perf_counter() - start


def record_screen(door):
    """The bytes of one whole menu redraw, as the caller receives them."""
    door.caller.until(doorbench.MENU_END)
    door.caller.quiet()
    mark = len(door.caller.data)
    door.caller.send(KEY)
    end = door.caller.until(doorbench.MENU_END, mark)
    door.caller.quiet()
    return bytes(door.caller.data[mark:end])


def traced_counts(presses):
    """Writes and empty reads on the caller's socket per screen, from strace."""
    calls = "write,writev,sendto,sendmsg,read,recvfrom,recvmsg"
    with doorbench.TcpDoor(strace=calls) as door:
        door.caller.until(doorbench.MENU_END)
        door.caller.quiet()
        start = time.time()
        for _ in range(presses):
            press(door.caller, doorbench.MENU_END)
        stop = time.time()
        door.caller.quiet()
        door.finish()
        pattern = re.compile(r"^(\d+\.\d+) (\w+)\((\d+),.*= (-?\d+)( E\w+)?")
        writes = empty_reads = 0
        with open(door.strace_log) as f:
            for line in f:
                m = pattern.match(line)
                if not m or int(m.group(3)) != door.fd or not start < float(m.group(1)) < stop:
                    continue
                if m.group(2) in ("write", "writev", "sendto", "sendmsg"):
                    writes += 1
                elif m.group(5) and m.group(5).strip() == "EAGAIN":
                    empty_reads += 1
    return writes / presses, empty_reads / presses


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="3 rounds of 40 presses")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--presses", type=int)
    args = parser.parse_args()
    quick = doorbench.quick_mode(args)
    rounds = args.rounds or (3 if quick else 5)
    presses = args.presses or (40 if quick else 200)

    door = doorbench.TcpDoor()
    screen = record_screen(door)
    screen_file = os.path.join(door.dir, "screen.bin")
    with open(screen_file, "wb") as f:
        f.write(screen)
    server, port = doorbench.run_python_server(SCREEN_SERVER, screen_file)
    import socket
    base = doorbench.Caller(socket.create_connection(("127.0.0.1", port)))
    door_times, base_times = [], []
    try:
        for _ in range(rounds):
            door_times += [press(door.caller, doorbench.MENU_END) for _ in range(presses)]
            base_times += [press(base, doorbench.MENU_END) for _ in range(presses)]
    finally:
        base.sock.close()
        server.wait(10)
        door.close()
    print("screen_latency: %d-byte menu redraw, %d rounds of %d presses, keys back to back over TCP"
          % (len(screen), rounds, presses))
    doorbench.report("screen_latency", "ms", door_times, base_times, scale=1000, base_name="one write")
    print("screen_latency: presses over 10 ms: door %d, one write %d"
          % (sum(t > 0.010 for t in door_times), sum(t > 0.010 for t in base_times)))
    if not doorbench.strace_works():
        print("writes_per_screen: not measured, strace cannot trace here")
    else:
        writes, empty = traced_counts(5 if quick else 20)
        print("writes_per_screen: %.1f write calls and %.1f empty reads (EAGAIN) on the caller's socket per screen"
              % (writes, empty))
        print("writes_per_screen ratio (writes / the one a screen needs): %.1f" % writes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
