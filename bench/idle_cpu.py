#!/usr/bin/env python3
"""How much processor an idle door uses: urna --local waits at its main
menu on a tmux terminal for a stretch of wall time, and the CPU time the
process used meanwhile (/proc/<pid>/stat, user + system) is printed as a
ratio of that wall time. A door that polls without sleeping shows a ratio
near 1; one that waits on its descriptors, near 0.

In the full run the door idles past its first minute, and the bench also
reports whether the status line's time left went from 60 to 59 minutes on
time, i.e. whether the waiting still lets the door's clock run.

Not a pass/fail test: it prints numbers (exit status 0 unless the door
could not be started). --quick idles for 3 seconds only.
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402


def cpu_seconds(pid):
    """User plus system CPU time of a process, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    utime, stime = int(fields[11]), int(fields[12])
    return (utime + stime) / os.sysconf("SC_CLK_TCK")


def status_minutes(door):
    """The minutes left shown on the status line (row 25, column 24), or None."""
    field = door.screen_text()[24][23:33].split()
    return int(field[0]) if field and field[0].lstrip("-").isdigit() else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="idle 3 s only")
    parser.add_argument("--seconds", type=float, help="wall time to idle")
    args = parser.parse_args()
    seconds = args.seconds or (3.0 if args.quick else 66.0)

    work = harness.make_temp_dir("urna-bench-")
    try:
        with harness.Door(args=["--local"], cwd=work) as door:
            door.wait_for_text("Select Command", timeout=20)
            door.wait_stable()
            pid = door.pid()
            cpu0, wall0 = cpu_seconds(pid), time.monotonic()
            minute_seen_at = None
            while time.monotonic() - wall0 < seconds:
                time.sleep(0.5)
                if minute_seen_at is None and status_minutes(door) == 59:
                    minute_seen_at = time.monotonic() - wall0
            cpu1, wall1 = cpu_seconds(pid), time.monotonic()
            door.send_text("e")
            door.wait_exit(10)
    finally:
        import shutil
        shutil.rmtree(work, ignore_errors=True)

    wall = wall1 - wall0
    cpu = cpu1 - cpu0
    print("idle_cpu: %.3f s CPU over %.1f s wall at the menu" % (cpu, wall))
    print("idle_cpu ratio (CPU / wall): %.5f" % (cpu / wall))
    if seconds >= 62:
        if minute_seen_at is None:
            print("idle_cpu: status line did NOT show 59 mins within %.0f s" % wall)
        else:
            print("idle_cpu: status line showed 59 mins %.1f s into the idle stretch" % minute_seen_at)
    return 0


if __name__ == "__main__":
    sys.exit(main())
