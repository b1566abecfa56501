#!/usr/bin/env python3
"""What an idle door costs the machine: the door waits at its main menu,
once headless for a TCP caller and once in a tmux pane run locally (the
sysop's terminal drawn), and over the same stretch of wall time the bench
reads each process's CPU time in nanoseconds (/proc/<pid>/schedstat, so
that a thousandth of a core is resolved) and its wake-ups (voluntary
context switches, /proc/<pid>/status). The baseline, measured in the same
stretch, is a C program blocked in poll() with nothing to wait for: no
wake-ups and no CPU at all, which is what an idle door should come close
to (it wakes only when something is due: a minute of the time limit, the
inactivity deadline, the status line's clock). The stretch is cut into
rounds; min, median and p99 of the per-round figures, and each door's
figure above the baseline's (a ratio to nothing says nothing).

Not a pass/fail test: it prints numbers. --quick: 3 rounds of 2 seconds;
the full run idles 60 seconds (6 rounds of 10).
"""

import argparse
import os
import subprocess
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import doorbench  # noqa: E402

BLOCKED = r"""
#include <poll.h>
int main(void) {
    for (;;) poll(0, 0, -1);
}
"""


def sample(pid):
    """(CPU seconds, wake-ups) of a process so far."""
    with open("/proc/%d/schedstat" % pid) as f:
        cpu = int(f.read().split()[0]) / 1e9
    wakeups = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                wakeups = int(line.split()[1])
    return cpu, wakeups


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="3 rounds of 2 s")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--seconds", type=float, help="length of a round")
    args = parser.parse_args()
    quick = doorbench.quick_mode(args)
    rounds = args.rounds or (3 if quick else 6)
    seconds = args.seconds or (2.0 if quick else 10.0)

    sleeper_exe = doorbench.compile_c(BLOCKED, "blocked")
    sleeper = subprocess.Popen([sleeper_exe])
    tcp = doorbench.TcpDoor()
    local = None
    try:
        tcp.caller.until(doorbench.MENU_END)
        subjects = {"tcp caller": tcp.proc.pid}
        if shutil.which("tmux"):
            import harness
            local_dir = harness.make_temp_dir("urna-bench-")
            local = harness.Door(args=["--local"], cwd=local_dir)
            local.start()
            local.wait_for_text("Select Command", timeout=20)
            subjects["local, sysop's terminal"] = local.pid()
        time.sleep(1.0)  # past start-up
        figures = {name: ([], []) for name in list(subjects) + ["sleeper"]}
        pids = dict(subjects, sleeper=sleeper.pid)
        for _ in range(rounds):
            before = {name: sample(pid) for name, pid in pids.items()}
            start = time.monotonic()
            time.sleep(seconds)
            wall = time.monotonic() - start
            for name, pid in pids.items():
                cpu, wakeups = sample(pid)
                figures[name][0].append((cpu - before[name][0]) / wall)
                figures[name][1].append((wakeups - before[name][1]) / wall)
    finally:
        sleeper.kill()
        sleeper.wait()
        shutil.rmtree(os.path.dirname(sleeper_exe), ignore_errors=True)
        tcp.close()
        if local is not None:
            local.close()
            shutil.rmtree(local.cwd, ignore_errors=True)
    base_cpu, base_wake = figures.pop("sleeper")
    print("idle: %d rounds of %.0f s at the main menu; the baseline is blocked in poll" % (rounds, seconds))
    for name, (cpu, wake) in figures.items():
        doorbench.report("idle_cpu (%s)" % name, "thousandths of a core", cpu, base_cpu, scale=1000,
                         base_name="blocked")
        doorbench.report("idle_wakeups (%s)" % name, "per second", wake, base_wake, base_name="blocked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
