"""Every change of the booth's files killed at each of its system calls.

The real urna binary runs one change under strace, which kills it
(SIGKILL) at the Nth call of one system call; N and the call walk every
call the change makes: for the door (a vote, an own answer with its vote, a
new question, the sysop's deletion) every call on URNA!.QST, URNA!.USR or
URNA!.JNL, the door being driven by a caller on a socket (its other calls,
on the socket and the clock, vary with timing and touch no booth file); for
a tool (undelete, delete, check --repair, reclaim, prune) every call it
makes at all. After each kill a door or a tool starts on the files, and
then the change is there whole or not at all, every record is whole, every
question's total is the number of voters flagged for it, and urna check
finds nothing. The runs go side by side, one directory each.
"""

import concurrent.futures
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import harness
import booth_files
from booth_files import (J_BOOT, Q_TOTAL, QREC, last_change, miscounted, parse_question, question, read_booth,
                         seal_header, voter, voters_of)
from test_booth_voting import MENU, ENTER_PROMPT

BOOTH_FILES = ("URNA!.QST", "URNA!.USR", "URNA!.VOT", "URNA!.JNL")
CALLER = "Joe Caller"
WORKERS = max(2, min(8, os.cpu_count() or 2))
CALL_RE = re.compile(r"^(\w+)\(")


class Caller:
    """A caller on a socket, typing as each prompt comes, until the door is gone."""

    def __init__(self, sock):
        self.sock = sock
        self.seen = b""

    def read(self, timeout=25):
        """What comes within `timeout`, added to `seen`; False when nothing came or the door is gone."""
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(65536)
        except (socket.timeout, OSError):
            return False
        if not data:
            return False
        self.seen += data
        return True

    def wait(self, text, timeout=15):
        """Reads until `text` has come and takes what came up to it; False when it does not."""
        deadline = time.time() + timeout
        want = text.encode("cp437")
        while want not in self.seen:
            left = deadline - time.time()
            if left <= 0 or not self.read(left):
                return False
        self.seen = self.seen[self.seen.index(want) + len(want):]
        return True

    def script(self, steps):
        """(text to wait for, bytes to send) in turn; False once the door is gone."""
        for text, keys in steps:
            if not self.wait(text):
                return False
            try:
                self.sock.sendall(keys)
            except OSError:
                return False
        return True


def run_door(directory, steps, prefix=()):
    """The door on a socket as a BBS starts it, driven through `steps`;
    returns its exit code."""
    door_side, caller = harness.tcp_pair()
    harness.write_file(directory, "DOOR32.SYS", harness.door32(door_side.fileno()))
    proc = subprocess.Popen(list(prefix) + [harness.urna_bin(), "-d", os.path.join(directory, "DOOR32.SYS")],
                            cwd=directory, pass_fds=[door_side.fileno()], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    door_side.close()
    try:
        Caller(caller).script(steps)
        try:
            return proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            return None
    finally:
        caller.close()


def urna(directory, *args):
    res = subprocess.run([harness.urna_bin()] + list(args), cwd=directory, capture_output=True, timeout=60)
    return res.returncode, res.stdout.decode("utf-8", "replace") + res.stderr.decode("utf-8", "replace")


LEAVE = [(MENU, b"e")]
# After the results, a second Enter answers "You have voted on all the
# questions." where the door says so, and only redraws the menu otherwise.
VOTE = [(MENU, b"v"), ("Vote On A Question", b"1"), ("Enter answer number", b"1\r"), (ENTER_PROMPT, b"\r\r")] + LEAVE
OWN_ANSWER = [(MENU, b"v"), ("Vote On A Question", b"1"), ("Enter answer number", b"a\r"),
              ("Please enter your new answer:", b"Mine\r"), (ENTER_PROMPT, b"\r\r")] + LEAVE
NEW_QUESTION = [(MENU, b"a"), ("Enter Your Question", b"New one?\r"), ("Enter Possible Answers", b"Yes\r"),
                (" 2: ", b"No\r"), (" 3: ", b"\r"), ("(Y/N)", b"n"), ("save this new question", b"y")] + LEAVE
CHANGE_VOTE = [(MENU, b"r"), ("View Results", b"1"), ("[C] to change your vote", b"c"),
               ("Enter answer number", b"2\r"), ("[C] to change your vote", b"\r"), ("View Results", b"q")] + LEAVE
DELETE = [(MENU, b"d"), ("Delete A Question", b"1"), ("[Y]es or [N]o?", b"y")] + LEAVE


def door_booth(directory):
    harness.write_file(directory, "door.cfg", "SysopName %s\n" % CALLER)
    harness.write_file(directory, "URNA!.QST", question("Q", ["A", "B"], votes=[1, 0]))
    harness.write_file(directory, "URNA!.USR", voter("Ann", [0]) + voter(CALLER))


def remembering_booth(directory, change_vote="No"):
    """door_booth with RememberVotes: URNA!.VOT keeps which answer each
    caller chose, in the same step as the vote."""
    door_booth(directory)
    harness.write_file(directory, "door.cfg",
                       "SysopName %s\nRememberVotes Yes\nChangeVote %s\n" % (CALLER, change_vote))


def voted_booth(directory):
    """remembering_booth after the caller voted for A (by the door itself),
    with ChangeVote."""
    remembering_booth(directory)
    if run_door(directory, VOTE) != 0:
        raise AssertionError("the first vote failed")
    remembering_booth_cfg = "SysopName %s\nRememberVotes Yes\nChangeVote Yes\n" % CALLER
    harness.write_file(directory, "door.cfg", remembering_booth_cfg)


def remembered(directory):
    """The answer URNA!.VOT remembers for the caller (voter record 1) on
    question 1, counting from 1; 0 for none."""
    path = os.path.join(directory, "URNA!.VOT")
    return booth_files.remembered(harness.read_bytes(path) if os.path.exists(path) else b"", 1, 0)


def project_remembered(directory):
    q, _ = read_booth(directory)
    return project_vote(directory) + (parse_question(q, 0)["votes"], remembered(directory))


def tool_booth(directory):
    """Two questions (the second deleted), the voters as the votes say, and a
    voter with no vote."""
    harness.write_file(directory, "URNA!.QST", question("Q", ["A", "B"], votes=[1, 1]) +
                       question("Gone", ["A"], votes=[1], deleted=1))
    harness.write_file(directory, "URNA!.USR", voter("Ann", [0, 1]) + voter("Bob") + voter("Cid", [0]))


def damaged_booth(directory):
    """tool_booth with two damages check --repair mends: a total that is not
    its counts, and flags for question records that do not exist."""
    damaged = bytearray(question("Q", ["A", "B"], votes=[1, 1]))
    damaged[Q_TOTAL] = 7
    harness.write_file(directory, "URNA!.QST", bytes(damaged) + question("Gone", ["A"], votes=[1], deleted=1))
    harness.write_file(directory, "URNA!.USR", voter("Ann", [0, 1, 5]) + voter("Bob") + voter("Cid", [0, 9]))


def project_vote(directory):
    q, u = read_booth(directory)
    r = parse_question(q, 0)
    return r["total"], r["answers"], 0 in dict(voters_of(u)).get(CALLER, set())


def project_questions(directory):
    q, _ = read_booth(directory)
    return [(parse_question(q, k)["question"], parse_question(q, k)["deleted"]) for k in range(len(q) // QREC)]


def project_flags(directory):
    """The questions and each voter's flags (a caller who came in since aside)."""
    return project_questions(directory), [sorted(f) for n, f in voters_of(read_booth(directory)[1]) if n != CALLER]


def project_repair(directory):
    q, u = read_booth(directory)
    voters = dict(voters_of(u))
    return parse_question(q, 0)["total"], sorted(voters["Ann"]), sorted(voters["Cid"])


def tool_run(args):
    def run(directory, prefix):
        return subprocess.run(list(prefix) + [harness.urna_bin()] + args, cwd=directory, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=60).returncode
    return run


def door_run(steps):
    return lambda directory, prefix: run_door(directory, steps, prefix)


class KillPoints(unittest.TestCase):

    def setUp(self):
        if not harness.strace_works():
            self.skipTest("strace is missing or cannot trace here")
        self.root = tempfile.mkdtemp(prefix="urna-kill-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.count = 0

    def fresh(self, booth):
        self.count += 1
        directory = os.path.join(self.root, "d%d" % self.count)
        os.mkdir(directory)
        booth(directory)
        return directory

    def path_filter(self, directory):
        # By name as the door gives it (open, stat) and as its descriptors
        # lead to it (everything else).
        names = [n for f in BOOTH_FILES for n in (f, os.path.realpath(os.path.join(directory, f)))]
        return [a for n in names for a in ("-P", n)]

    def calls(self, run, door, directory):
        """The system calls of the change, in order, as strace sees them: for
        the door only those on the booth's files."""
        trace = directory + ".trace"
        prefix = ["strace", "-qq", "-o", trace] + (self.path_filter(directory) if door else [])
        self.assertIn(run(directory, prefix), (0, 1), "the change does not run under strace")
        names = []
        with open(trace) as f:
            for line in f:
                m = CALL_RE.match(line)
                if m and m.group(1) not in ("exit_group", "exit"):
                    names.append(m.group(1))
        return names

    def walk(self, booth, run, project, before, after, door=False, settle=("check",), again=None):
        """Kills the change at every call; after each kill `settle` (a door
        when "door"; for the door's own changes a door every other time) takes
        the files, which must then be `before` or `after` as `project` sees
        them; `again` runs the change once more, which must finish it."""
        points, seen = [], {}
        for name in self.calls(run, door, self.fresh(booth)):
            seen[name] = seen.get(name, 0) + 1
            points.append((name, seen[name]))
        self.assertGreater(len(points), 5)

        def one(numbered):
            i, (call, when) = numbered
            directory = self.fresh(booth)
            prefix = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                      "-e", "inject=%s:signal=SIGKILL:when=%d" % (call, when)]
            if door:
                prefix += self.path_filter(directory)
            if run(directory, prefix) != -signal.SIGKILL:
                return 0, []  # the change was made and the process ended before that call
            problems = []
            if settle == "door" or (door and i % 2 == 0):
                if run_door(directory, LEAVE) != 0:
                    problems.append("the next door did not start and leave")
            else:
                urna(directory, *settle)
            got = project(directory)
            if got not in (before, after):
                problems.append("neither before nor after: %r" % (got,))
            if again:
                urna(directory, *again)
                if project(directory) != after:
                    problems.append("%s did not finish the change: %r" % (" ".join(again), project(directory)))
            problems += miscounted(*read_booth(directory))
            code, out = urna(directory, "check")
            if code != 0:
                problems.append("urna check: " + out.strip())
            return 1, ["killed at %s #%d: %s" % (call, when, p) for p in problems]

        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            results = list(pool.map(one, enumerate(points)))
        failures = [p for _, found in results for p in found]
        self.assertFalse(failures, "\n".join(failures[:20]))
        self.assertGreater(sum(k for k, _ in results), len(points) // 2, "few runs were killed at all")

    # The door's changes, driven by a caller.

    def test_a_vote(self):
        self.walk(door_booth, door_run(VOTE), project_vote, (1, ["A", "B"], False), (2, ["A", "B"], True), door=True)

    def test_an_own_answer_with_its_vote(self):
        self.walk(door_booth, door_run(OWN_ANSWER), project_vote, (1, ["A", "B"], False),
                  (2, ["A", "B", "Mine"], True), door=True)

    def test_a_new_question(self):
        self.walk(door_booth, door_run(NEW_QUESTION), project_questions, [("Q", 0)], [("Q", 0), ("New one?", 0)],
                  door=True)

    def test_a_vote_remembered_with_its_answer(self):
        self.walk(remembering_booth, door_run(VOTE), project_remembered, (1, ["A", "B"], False, [1, 0], 0),
                  (2, ["A", "B"], True, [2, 0], 1), door=True)

    def test_a_changed_vote(self):
        self.walk(voted_booth, door_run(CHANGE_VOTE), project_remembered, (2, ["A", "B"], True, [2, 0], 1),
                  (2, ["A", "B"], True, [1, 1], 2), door=True)

    def test_the_sysops_deletion(self):
        self.walk(door_booth, door_run(DELETE), project_questions, [("Q", 0)], [("Q", 1)], door=True)

    # The tools' changes.

    def test_undelete_and_delete(self):
        self.walk(tool_booth, tool_run(["undelete", "2"]), project_questions, [("Q", 0), ("Gone", 1)],
                  [("Q", 0), ("Gone", 0)], again=["undelete", "2"])
        self.walk(tool_booth, tool_run(["delete", "1"]), project_questions, [("Q", 0), ("Gone", 1)],
                  [("Q", 1), ("Gone", 1)], again=["delete", "1"])

    def test_check_repair_of_both_files(self):
        self.walk(damaged_booth, tool_run(["check", "--repair"]), project_repair, (7, [0, 1, 5], [0, 9]),
                  (2, [0, 1], [0]), again=["check", "--repair"])

    def test_reclaim(self):
        # A door finishes a reclaim that its marker says was cut short.
        self.walk(tool_booth, tool_run(["reclaim"]), project_flags, ([("Q", 0), ("Gone", 1)], [[0, 1], [], [0]]),
                  ([("Q", 0)], [[0], [], [0]]), settle="door", again=["reclaim"])

    def test_prune(self):
        self.walk(tool_booth, tool_run(["prune"]), lambda d: [n for n, _ in voters_of(read_booth(d)[1])],
                  ["Ann", "Bob", "Cid"], ["Ann", "Cid"], again=["prune"])


def as_if_restarted(directory):
    """The journal's header as a header written before the machine last
    started: another boot id (bytes 40..55), its CRC-32C (12..15) made anew."""
    path = os.path.join(directory, "URNA!.JNL")
    data = bytearray(harness.read_bytes(path))
    data[J_BOOT:J_BOOT + 16] = bytes(16)
    seal_header(data)
    harness.write_file(directory, "URNA!.JNL", bytes(data))


class PowerCut(unittest.TestCase):
    """A power cut, as the disk is left by one: the journal holds the vote
    (it was synced before anything else), the files do not (their writes
    were still in memory), and the machine has started since. The next tool
    writes the vote in; a vote whose journal entry the cut left half written
    never reached the files and is ignored."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="urna-power-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        door_booth(self.dir)
        self.before = read_booth(self.dir)
        # The door votes and dies as it leaves, before the files themselves
        # are pushed to the disk (its first sync of URNA!.QST).
        qst = ["URNA!.QST", os.path.realpath(os.path.join(self.dir, "URNA!.QST"))]
        killed = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=fdatasync", "-P", qst[0], "-P", qst[1],
                  "-e", "inject=fdatasync:signal=SIGKILL:when=1"]
        self.assertEqual(run_door(self.dir, VOTE, killed), -signal.SIGKILL)
        self.after = read_booth(self.dir)
        self.assertEqual(project_vote(self.dir), (2, ["A", "B"], True))
        # What the disk holds after the cut: the files as before the vote.
        harness.write_file(self.dir, "URNA!.QST", self.before[0])
        harness.write_file(self.dir, "URNA!.USR", self.before[1])
        as_if_restarted(self.dir)

    def test_a_vote_in_the_journal_is_written_in(self):
        self.assertEqual(urna(self.dir, "check")[0], 0)
        self.assertEqual(read_booth(self.dir), self.after)

    def test_a_vote_cut_short_in_the_journal_is_ignored(self):
        journal = bytearray(harness.read_bytes(os.path.join(self.dir, "URNA!.JNL")))
        last, length = last_change(journal)
        journal[last + length - 8:last + length] = bytes(8)  # its end never reached the disk
        harness.write_file(self.dir, "URNA!.JNL", bytes(journal))
        code, out = urna(self.dir, "check")
        self.assertEqual(code, 0, out)
        self.assertEqual(read_booth(self.dir), self.before)
        # And the booth goes on: the caller votes afresh.
        self.assertEqual(run_door(self.dir, VOTE), 0)
        self.assertEqual(project_vote(self.dir), (2, ["A", "B"], True))


if __name__ == "__main__":
    harness.main()
