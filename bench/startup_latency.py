#!/usr/bin/env python3
"""How long a TCP caller waits for the door: from the exec of urna, handed
a loopback connection as a BBS hands it over (DOOR32.SYS), to the first
byte of the title and menu at the caller, and to the whole menu: a first
caller, in a fresh door directory each time (the voter file is created),
and a returning caller, in one directory with the sample questions where
the caller has been before. Baselines over the same kind of connection,
started the same way: a
trivial C program that writes 2 KB to the socket and ends, and the same
program built as C++ against the C++ runtime the door also loads (what
that costs by itself). Rounds are interleaved; median and p99 ratios.

Not a pass/fail test: it prints numbers. --quick: 5 rounds.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import doorbench  # noqa: E402

C_WRITER = r"""
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char **argv) {
    char block[2048];
    memset(block, 'x', sizeof block);
    return write(atoi(argv[1]), block, sizeof block) == (ssize_t)sizeof block ? 0 : 1;
}
"""

CXX_WRITER = r"""
#include <unistd.h>
#include <iostream>
#include <string>
int main(int argc, char **argv) {
    std::string block(2048, 'x');
    std::ios_base::sync_with_stdio(true);
    return write(std::stoi(argv[1]), block.data(), block.size()) == (ssize_t)block.size() ? 0 : 1;
}
"""


def time_baseline(program):
    """(first byte, all 2 KB) seconds from exec for a baseline writer."""
    door_side, sock = doorbench.tcp_pair()
    caller = doorbench.Caller(sock)
    start = time.perf_counter()
    proc = subprocess.Popen([program, str(door_side.fileno())], pass_fds=[door_side.fileno()])
    door_side.close()
    caller.fill(10)
    first = time.perf_counter() - start
    while len(caller.data) < 2048 and not caller.closed:
        caller.fill(10)
    whole = time.perf_counter() - start
    proc.wait()
    sock.close()
    return first, whole


def time_door(directory=None):
    """(first byte, whole menu) seconds from exec of the door."""
    door = doorbench.TcpDoor(directory=directory)
    try:
        door.caller.fill(20)
        first = time.perf_counter() - door.started
        door.caller.until(doorbench.MENU_END)
        whole = time.perf_counter() - door.started
    finally:
        door.close()
    return first, whole


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="5 rounds")
    parser.add_argument("--rounds", type=int)
    args = parser.parse_args()
    rounds = args.rounds or (5 if doorbench.quick_mode(args) else 30)
    if not os.access(doorbench.urna_bin(), os.X_OK):
        raise SystemExit("startup_latency: no binary at %s" % doorbench.urna_bin())

    c_writer = doorbench.compile_c(C_WRITER, "write2k")
    cxx_writer = doorbench.compile_c(CXX_WRITER, "write2k_cxx", cxx=True)
    home = tempfile.mkdtemp(prefix="urna-bench-home-")
    shutil.copy(os.path.join(doorbench.REPO, "sample", "URNA!.QST"), home)
    try:
        # Warm the page cache; the caller's first visit to `home`.
        time_door(), time_door(home), time_baseline(c_writer), time_baseline(cxx_writer)
        door, returning, c, cxx = [], [], [], []
        for _ in range(rounds):
            door.append(time_door())
            returning.append(time_door(home))
            c.append(time_baseline(c_writer))
            cxx.append(time_baseline(cxx_writer))
    finally:
        for path in (c_writer, cxx_writer):
            shutil.rmtree(os.path.dirname(path), ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)
    doorbench.report("startup_first_byte", "ms", [d[0] for d in door], [b[0] for b in c], scale=1000,
                     base_name="C program")
    doorbench.report("startup_whole_menu", "ms", [d[1] for d in door], [b[1] for b in c], scale=1000,
                     base_name="C program")
    doorbench.report("startup_returning_first_byte", "ms", [d[0] for d in returning], [b[0] for b in c],
                     scale=1000, base_name="C program")
    doorbench.report("startup_returning_whole_menu", "ms", [d[1] for d in returning], [b[1] for b in c],
                     scale=1000, base_name="C program")
    doorbench.report("startup_cxx_runtime", "ms", [b[0] for b in cxx], [b[0] for b in c], scale=1000,
                     base_name="C program", door_name="C++ program")
    return 0


if __name__ == "__main__":
    sys.exit(main())
