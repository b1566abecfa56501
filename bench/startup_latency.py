#!/usr/bin/env python3
"""How long urna --local takes from exec to its main menu on a terminal:
the time until "Select Command" has come out of the pty, as a ratio against
starting and ending /bin/true on a pty in the same run (which is the cost
of creating a process and a terminal at all). Several repetitions, each in a
fresh door directory (so the voter file is created each time); medians.

Not a pass/fail test: it prints numbers. --quick does 3 repetitions.
"""

import argparse
import fcntl
import os
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ESCAPE_RE = re.compile(rb"\x1b(\[[0-9;?]*[ -/]*[@-~]|\][^\x07]*\x07|.)")
MENU_RE = re.compile(rb"Select\s*Command")


def urna_bin():
    """The binary under test: URNA_BIN, else build/urna in the tree."""
    return os.path.abspath(os.environ.get("URNA_BIN") or os.path.join(HERE, "..", "build", "urna"))


def spawn_on_pty(argv, cwd):
    """Start argv with a fresh 80 x 25 pty as its terminal; returns (proc, master)."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    env = dict(os.environ, TERM="xterm-256color")
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=slave, stdout=slave, stderr=slave,
                            start_new_session=True,
                            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    return proc, master


def read_until(master, pattern, timeout):
    """Read the pty until pattern matches the text without escapes; True if it did."""
    data = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the other side closed
            return pattern is None
        if not chunk:
            return pattern is None
        data += chunk
        if pattern is not None and pattern.search(ESCAPE_RE.sub(b"", data)):
            return True
    return False


def finish(proc, master, key=None):
    """Let the program end (pressing key first), reaping it; kill it if it hangs."""
    if key:
        os.write(master, key)
    try:
        deadline = time.monotonic() + 10
        while proc.poll() is None and time.monotonic() < deadline:
            read_until(master, None, 0.1)  # keep draining so it cannot block on output
        if proc.poll() is None:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
    finally:
        os.close(master)


def time_true():
    """Seconds from exec of /bin/true on a pty to its end."""
    start = time.perf_counter()
    proc, master = spawn_on_pty(["/bin/true"], "/")
    read_until(master, None, 10)
    proc.wait()
    elapsed = time.perf_counter() - start
    os.close(master)
    return elapsed


def time_door():
    """Seconds from exec of urna --local to "Select Command" on its terminal."""
    work = tempfile.mkdtemp(prefix="urna-bench-")
    try:
        start = time.perf_counter()
        proc, master = spawn_on_pty([urna_bin(), "--local"], work)
        if not read_until(master, MENU_RE, 20):
            finish(proc, master)
            raise SystemExit("startup_latency: the menu never appeared")
        elapsed = time.perf_counter() - start
        finish(proc, master, b"e")
        return elapsed
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="3 repetitions")
    parser.add_argument("--reps", type=int, help="repetitions")
    args = parser.parse_args()
    reps = args.reps or (3 if args.quick else 15)
    if not os.access(urna_bin(), os.X_OK):
        raise SystemExit("startup_latency: no binary at %s" % urna_bin())

    time_true()  # warm the page cache for both programs once
    door_times, true_times = [], []
    for _ in range(reps):
        true_times.append(time_true())
        door_times.append(time_door())
    door, base = statistics.median(door_times), statistics.median(true_times)
    print("startup_latency: urna to menu %.2f ms, /bin/true %.2f ms (medians of %d)"
          % (door * 1000, base * 1000, reps))
    print("startup_latency ratio (urna to menu / true): %.1f" % (door / base))
    return 0


if __name__ == "__main__":
    sys.exit(main())
