#!/usr/bin/env python3
"""A 20 KB paste from a TCP caller, on the real binary: into a line prompt
(the question of "Add a new question": 10,240 pairs of "x" and a
backspace, each byte with an echo of its own, then a line) and into a
chat the sysop started from the tmux pane (320 lines of 64 characters).
For each: the bytes lost (what the door never echoed) and the time from
the first byte sent to the last echo received, against a small C echo
server in a process of its own that sends back the same 20 KB over the same kind of
loopback connection, timed just before each paste into the door. Rounds
are interleaved; min and median ratios are
printed.

Not a pass/fail test: it prints numbers. --quick: 2 rounds.
"""

import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import doorbench  # noqa: E402

PAIRS = 10240
PROMPT_PASTE = b"x\b" * PAIRS + b"done\r\n"
CHAT_LINES = [(b"%03d " % i) + bytes(ord("a") + (i + j) % 26 for j in range(60)) for i in range(320)]
CHAT_PASTE = b"".join(line + b"\r\n" for line in CHAT_LINES)
QUESTION_RULE = b"[----------------------------------------------------------------------]\n\r "
SGR = re.compile(rb"\x1b\[[0-9;]*m")

# The baseline, in C so that it costs as little as a server can: every
# byte received goes back at once.
ECHO_SERVER = doorbench.C_LOOPBACK_SERVER + r"""
int main(void) {
    int conn = accept_one_caller();
    if (conn < 0) return 1;
    static char buffer[65536];
    ssize_t got;
    while ((got = read(conn, buffer, sizeof buffer)) > 0)
        for (ssize_t sent = 0, n; sent < got; sent += n)
            if ((n = write(conn, buffer + sent, got - sent)) <= 0) return 1;
    return 0;
}
"""


def echo_time(base, paste):
    """Seconds until the echo server has sent the whole paste back."""
    mark = len(base.data)
    start = time.perf_counter()
    base.send(paste)
    while len(base.data) - mark < len(paste):
        base.fill(5)
    return time.perf_counter() - start


def prompt_round(base):
    """(seconds, bytes lost, the echo server's seconds) for one paste into
    the question prompt. The echo server is timed just before the door, while
    the door waits at the prompt, so that both run on the same machine state
    (not, say, while a door that just ended is being torn down)."""
    with doorbench.TcpDoor() as door:
        caller = door.caller
        caller.until(doorbench.MENU_END)
        caller.send(b"A")
        mark = caller.until(QUESTION_RULE)
        base_seconds = echo_time(base, PROMPT_PASTE)
        start = time.perf_counter()
        caller.send(PROMPT_PASTE)
        try:
            end = caller.until(b"done\n\r", mark, timeout=30)
        except SystemExit:
            end = len(caller.data)  # the line's end was lost with the rest
        elapsed = time.perf_counter() - start
        echo = bytes(caller.data[mark:end])
        echoed = echo.count(b"x") + echo.count(b"\b \b") + (4 if b"done" in echo else 0) + 2
        return elapsed, len(PROMPT_PASTE) - echoed, base_seconds


def chat_round(door, base):
    """(seconds, bytes lost, the echo server's seconds) for one paste into the
    running chat, the echo server timed just before it as for the prompt."""
    caller = door.caller
    mark = len(caller.data)
    base_seconds = echo_time(base, CHAT_PASTE)
    start = time.perf_counter()
    caller.send(CHAT_PASTE)
    try:
        caller.until(CHAT_LINES[-1] + b"\n\r", mark, timeout=30)
    except SystemExit:
        pass
    elapsed = time.perf_counter() - start
    echo = SGR.sub(b"", bytes(caller.data[mark:]))
    got = set(echo.split(b"\n\r"))
    lost = sum(len(line) + 2 for line in CHAT_LINES if line not in got)
    return elapsed, lost, base_seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="2 rounds")
    parser.add_argument("--rounds", type=int)
    args = parser.parse_args()
    rounds = args.rounds or (2 if doorbench.quick_mode(args) else 5)

    server = doorbench.BaselineServer(ECHO_SERVER, "echo_server")
    base = server.caller
    results = {"prompt": ([], [], []), "chat": ([], [], [])}
    chat = doorbench.TmuxDoor()
    try:
        chat.caller.until(doorbench.MENU_END)
        chat.door.send_key("M-c")
        chat.caller.until(b"chat mode to talk with you:\n\r\n\r")
        for _ in range(rounds):
            for name, run in (("prompt", lambda: prompt_round(base)), ("chat", lambda: chat_round(chat, base))):
                seconds, lost, base_seconds = run()
                door_times, base_times, losses = results[name]
                door_times.append(seconds)
                losses.append(lost)
                base_times.append(base_seconds)
    finally:
        chat.close()
        server.close()
    for name, (door_times, base_times, losses) in results.items():
        size = len(PROMPT_PASTE if name == "prompt" else CHAT_PASTE)
        print("paste_%s: %d bytes pasted, bytes lost per round: %s" % (name, size, losses))
        doorbench.report("paste_%s" % name, "ms", door_times, base_times, scale=1000, base_name="echo server")
    return 0


if __name__ == "__main__":
    sys.exit(main())
