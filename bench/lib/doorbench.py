"""Shared pieces of the benchmarks that drive the real urna binary with a
TCP caller: starting the door on a loopback connection (optionally under
strace, or in a tmux pane that stands for the sysop's terminal), the
caller's side (read as the end-to-end tests read it, with
tests/e2e/harness.py), baselines that share no code with the door (small C
programs compiled on the spot, run in processes of their own), and the
min / median / p99 summary with the ratios every benchmark prints.

Not a benchmark itself: the benchmarks are the bench/*.py files.
"""

import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import harness  # noqa: E402  (the tests' own helpers for a caller on a socket)

MENU_END = harness.MENU_END
CALLER_FD = harness.CALLER_FD
tcp_pair = harness.tcp_pair
strace_works = harness.strace_works
urna_bin = harness.urna_bin  # URNA_BIN, else build/urna in the tree


def quick_mode(args):
    """--quick on the command line, or URNA_BENCH_QUICK=1 (as CI sets it)."""
    return args.quick or os.environ.get("URNA_BENCH_QUICK") == "1"


def door32(handle):
    return harness.door32(handle, minutes=60)


def _give_up(message):
    raise SystemExit(message)


class Caller(harness.Received):
    """The caller's end of a TCP connection: what came, read as it comes;
    what never comes ends the benchmark."""

    def __init__(self, sock):
        super().__init__(sock, _give_up, timeout=30)


class TcpDoor:
    """The door run headless for a caller on TCP, in a fresh directory."""

    def __init__(self, binary=None, cfg=(), strace=None, files=(), directory=None):
        # A directory given is the caller's own (kept at close): a returning caller.
        self.keep_dir = directory is not None
        self.dir = directory or tempfile.mkdtemp(prefix="urna-bench-")
        for path in files:
            shutil.copy(path, self.dir)
        door_side, sock = tcp_pair()
        self.fd = door_side.fileno()
        with open(os.path.join(self.dir, "DOOR32.SYS"), "w", newline="") as f:
            f.write(door32(self.fd))
        with open(os.path.join(self.dir, "door.cfg"), "w") as f:
            f.write("".join(line + "\n" for line in cfg))
        argv = [binary or urna_bin(), "-d", self.dir]
        if strace:
            self.strace_log = os.path.join(self.dir, "strace.log")
            argv = ["strace", "-ttt", "-o", self.strace_log, "-e", "trace=" + strace] + argv
        self.started = time.perf_counter()
        self.proc = subprocess.Popen(argv, cwd=self.dir, pass_fds=[self.fd], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        door_side.close()
        self.caller = Caller(sock)

    def finish(self):
        """Ends the door: Exit at the menu, else the caller hangs up, else it is killed."""
        endings = ((lambda: self.caller.send(b"E"), 2), (lambda: self.caller.sock.shutdown(socket.SHUT_RDWR), 5))
        for end, wait in endings:
            if self.proc.poll() is not None:
                return
            try:
                end()
                self.proc.wait(wait)
            except (OSError, subprocess.TimeoutExpired):
                pass
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def close(self):
        self.finish()
        self.caller.sock.close()
        if not self.keep_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class TmuxDoor:
    """The door in a tmux pane (the sysop's terminal) with a caller on TCP."""

    def __init__(self, binary=None):
        self.dir = tempfile.mkdtemp(prefix="urna-bench-")
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        with open(os.path.join(self.dir, "DOOR32.SYS"), "w", newline="") as f:
            f.write(door32(CALLER_FD))
        self.door = harness.Door(binary=sys.executable, cwd=self.dir,
                                 args=["-c", harness.CALLER_LAUNCHER, str(listener.getsockname()[1]), str(CALLER_FD),
                                       binary or urna_bin(), "--console", "-d", self.dir])
        self.door.start()
        listener.settimeout(20)
        sock, _ = listener.accept()
        listener.close()
        self.caller = Caller(sock)

    def close(self):
        self.door.close()
        self.caller.sock.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# The start of every baseline server in C: it listens on a free loopback
# port, prints the port's number on a line of its own and accepts one
# connection, whose descriptor accept_one_caller() returns (-1 on failure).
C_LOOPBACK_SERVER = r"""
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>
static int accept_one_caller(void) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, (struct sockaddr *)&address, sizeof address) || listen(listener, 1) ||
        getsockname(listener, (struct sockaddr *)&address, &length))
        return -1;
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);
    return accept(listener, NULL, NULL);
}
"""


class BaselineServer:
    """A baseline server (C source that begins with C_LOOPBACK_SERVER)
    compiled, started with `args` and connected to: `caller` is its caller."""

    def __init__(self, source, name, args=()):
        self.exe = compile_c(source, name)
        self.proc = subprocess.Popen([self.exe] + list(args), stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        port = int(self.proc.stdout.readline())
        self.caller = Caller(socket.create_connection(("127.0.0.1", port)))

    def close(self):
        self.caller.sock.close()
        self.proc.wait(10)
        shutil.rmtree(os.path.dirname(self.exe), ignore_errors=True)


def compile_c(source, name, cxx=False):
    """Builds a small baseline program in a temporary directory; its path."""
    work = tempfile.mkdtemp(prefix="urna-bench-base-")
    src = os.path.join(work, name + (".cpp" if cxx else ".c"))
    with open(src, "w") as f:
        f.write(source)
    exe = os.path.join(work, name)
    compiler = os.environ.get("CXX", "c++") if cxx else os.environ.get("CC", "cc")
    subprocess.run([compiler, "-O2", "-o", exe, src], check=True)
    return exe


def summary(values):
    """(min, median, p99) of a list of numbers."""
    ordered = sorted(values)
    p99 = ordered[min(len(ordered) - 1, int(round(0.99 * (len(ordered) - 1))))]
    return ordered[0], statistics.median(ordered), p99


def report(name, unit, door, base, scale=1.0, base_name="baseline", door_name="door"):
    """Prints min / median / p99 of both and the ratios of the medians and
    of the p99s; against a baseline of nothing (an idle program's wake-ups)
    the door's figure above it instead."""
    d, b = summary(door), summary(base)
    print("%s: %s min %.3f median %.3f p99 %.3f %s; %s min %.3f median %.3f p99 %.3f %s (%d and %d samples)"
          % (name, door_name, d[0] * scale, d[1] * scale, d[2] * scale, unit, base_name, b[0] * scale, b[1] * scale,
             b[2] * scale, unit, len(door), len(base)))
    if b[1] and b[2]:
        print("%s ratio (%s / %s): median %.2f p99 %.2f min %.2f"
              % (name, door_name, base_name, d[1] / b[1], d[2] / b[2], d[0] / b[0] if b[0] else float("inf")))
    else:
        print("%s above %s (%s - %s): median %.3f p99 %.3f %s"
              % (name, base_name, door_name, base_name, (d[1] - b[1]) * scale, (d[2] - b[2]) * scale, unit))
