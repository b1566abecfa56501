#!/usr/bin/env python3
"""What the sysop tools cost on a full door directory: 200 questions and
30000 voters (about 7 MB). `urna check` (both files read under their locks,
every record checked, names compared) and `urna results` in JSON and HTML,
each against a baseline that only starts a process and reads the same
bytes: `cat` of both files to /dev/null. Rounds are interleaved; min and
median ratios. Then files past the format's limits: `urna results` and
`urna check` on a URNA!.QST of 100,000 records against the same on one of
the 200 the booth holds, with the peak memory of each run.

Not a pass/fail test: it prints numbers. --quick: 3 rounds.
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
import booth_files  # noqa: E402  (doorbench puts tests/e2e on the path)



def full_question(k):
    """Question k of the full booth: fifteen answers with votes, added by the sysop."""
    votes = [(k * 7 + j * 13) % 500 for j in range(15)]
    return booth_files.question("Question number %d of the full booth?" % k, ["Answer %d" % (j + 1) for j in range(15)],
                                votes=votes, can_add=0, creator="Sysop", created=1700000000 + k,
                                total=min(65535, sum(votes)))


def full_voter(m):
    """Voter m of the full booth, flagged on every (1 + m % 7)th question."""
    return booth_files.voter("Caller number %d" % m, range(0, 200, 1 + m % 7))


def timed(args, cwd):
    start = time.perf_counter()
    subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


# Runs a command and prints its peak resident memory in KiB. A child
# forked from Python would carry Python's own high-water mark over its exec;
# one forked from this small program carries only this program's.
PEAK_SOURCE = r"""
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char **argv) {
    pid_t child = fork();
    if (child == 0) {
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (argc < 2 || child < 0 || wait4(child, &status, 0, &usage) != child) return 1;
    fprintf(stderr, "%ld\n", usage.ru_maxrss);
    return 0;
}
"""
_peak = []


def timed_with_memory(args, cwd):
    """(seconds, peak resident memory in MB) of one run of `args`."""
    if not _peak:
        _peak.append(doorbench.compile_c(PEAK_SOURCE, "peak_memory"))
    start = time.perf_counter()
    res = subprocess.run([_peak[0]] + args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    return seconds, int(res.stderr.split()[-1]) / 1024.0


def past_the_limits(urna, rounds, directory):
    """results and check on 100,000 question records against 200."""
    limit = os.path.join(directory, "limit")
    big = os.path.join(directory, "big")
    full = b"".join(full_question(k) for k in range(200))
    for where, copies in ((limit, 1), (big, 500)):
        os.mkdir(where)
        with open(os.path.join(where, "URNA!.QST"), "wb") as f:
            for _ in range(copies):
                f.write(full)
    for name, command in (("tools_results_100k_questions", [urna, "results", "-f", "json"]),
                          ("tools_check_100k_questions", [urna, "check"])):
        timed(command, big)
        timed(command, limit)
        at, past, memory, memory_at = [], [], [], []
        for _ in range(rounds):  # both through the same wrapper, interleaved
            seconds, peak = timed_with_memory(command, limit)
            at.append(seconds)
            memory_at.append(peak)
            seconds, peak = timed_with_memory(command, big)
            past.append(seconds)
            memory.append(peak)
        doorbench.report(name, "ms", past, at, scale=1000, base_name="200 records", door_name="100000 records")
        print("%s: peak memory max %.1f MB with 100000 records, %.1f MB with 200; ratio %.2f"
              % (name, max(memory), max(memory_at), max(memory) / max(memory_at)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="3 rounds")
    parser.add_argument("--rounds", type=int)
    args = parser.parse_args()
    rounds = args.rounds or (3 if doorbench.quick_mode(args) else 15)
    urna = doorbench.urna_bin()
    if not os.access(urna, os.X_OK):
        raise SystemExit("sysop_tools: no binary at %s" % urna)
    directory = tempfile.mkdtemp(prefix="urna-bench-tools-")
    try:
        with open(os.path.join(directory, "URNA!.QST"), "wb") as f:
            f.write(b"".join(full_question(k) for k in range(200)))
        with open(os.path.join(directory, "URNA!.USR"), "wb") as f:
            f.write(b"".join(full_voter(m) for m in range(30000)))
        commands = {
            "tools_check": [urna, "check"],
            "tools_results_json": [urna, "results", "-f", "json"],
            "tools_results_html": [urna, "results", "-f", "html"],
        }
        baseline = ["cat", "URNA!.QST", "URNA!.USR"]
        timed(baseline, directory)  # warm the page cache
        samples = {name: [] for name in commands}
        base = []
        for _ in range(rounds):
            for name, command in commands.items():
                samples[name].append(timed(command, directory))
                base.append(timed(baseline, directory))
        for name in commands:
            doorbench.report(name, "ms", samples[name], base, scale=1000, base_name="cat of both files",
                             door_name="urna")
        past_the_limits(urna, rounds, directory)
    finally:
        shutil.rmtree(directory, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
