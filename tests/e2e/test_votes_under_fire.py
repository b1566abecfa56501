"""Many real doors at once on one booth, killed and hung up at random.

Sixteen nodes run the real urna binary on sockets, one caller each (a pool
of callers, none on two nodes at once, each calling again and again), who
vote, add answers of their own and add questions. Doors are killed with
SIGKILL after a random moment or at a random system call (strace's fault
injection), and callers hang up mid-vote with a FIN or a RST. Beside them
the sysop runs check --repair, delete, undelete, results and list, some
of those killed too; between the rounds, with no caller on line, prune and
reclaim run, killed at a random call and run again. After each round and
at the end: every record whole, every question's total the number of its
flagged voters and the sum of its counts, one voter record per caller,
every remembered answer (RememberVotes) a vote,
every vote a caller saw counted still flagged, urna check clean; and a
caller who calls again can vote on nothing twice.
"""

import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from booth_files import (QREC, VOT_ROW, answer_at, journal, miscounted, parse_question, parse_questions, question,
                         read_booth, voters_of)
from test_booth_voting import MENU, ENTER_PROMPT
from test_kill_points import Caller

NODES = 16
CALLERS = ["Caller %02d" % i for i in range(28)]
SESSIONS_PER_NODE = int(os.environ.get("URNA_FIRE_SESSIONS", "40"))
ROUNDS = 2
RESULTS_SCREEN = "Response                        Votes  Percent  Graph"
TEXT_RE = re.compile(rb"((?:Q|N)\d+ by [\w ]+\?)")
KILL_CALLS = ("pwrite64", "pread64", "fdatasync", "fsync", "openat", "fcntl", "ftruncate", "close", "fstat",
              "newfstatat", "write", "read")


def door32(handle, name, node):
    """The DOOR32.SYS of node `node` with caller `name` (also the user record number)."""
    return harness.door32(handle, name=name, alias=name.split()[0], node=node, record=node)


def urna(directory, *args, prefix=()):
    res = subprocess.run(list(prefix) + [harness.urna_bin()] + list(args), cwd=directory, capture_output=True,
                         timeout=120)
    return res.returncode, res.stdout.decode("utf-8", "replace") + res.stderr.decode("utf-8", "replace")


def strace_kill(rng):
    """A prefix that kills the process at a random call of a random kind."""
    call = rng.choice(KILL_CALLS)
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
            "-e", "inject=%s:signal=SIGKILL:when=%d" % (call, rng.randint(1, 30))]


def problems_of(directory, confirmed):
    """Everything wrong with the files as they stand (after a tool settled
    them): torn records, totals that are not their voters, a caller with two
    records, a vote a caller saw counted that is not flagged."""
    q, u = read_booth(directory)
    problems = miscounted(q, u)
    voters = voters_of(u)
    names = [n for n, _ in voters]
    for name in set(names):
        if names.count(name) > 1:
            problems.append("%s has %d voter records" % (name, names.count(name)))
    texts = {r["question"]: k for k, r in enumerate(parse_questions(q))}
    flags = dict(voters)
    for name, text in sorted(confirmed):
        if text not in texts:
            problems.append("%s's vote on %r: the question is gone" % (name, text))
        elif texts[text] not in flags.get(name, set()):
            problems.append("%s's vote on %r (the results were shown) is not flagged" % (name, text))
    return problems


class Node(Caller):
    """One node's caller, typing as each prompt comes, until the door is gone
    or the caller hangs up."""

    def __init__(self, sock, rng, name, hangup_at):
        super().__init__(sock)
        self.rng, self.name = rng, name
        self.steps = 0
        self.hangup_at = hangup_at  # (step, "fin" or "rst") or None
        self.shown = None  # the question on screen
        self.confirmed = set()
        self.gone = False

    def send(self, data):
        self.steps += 1
        if self.hangup_at and self.steps >= self.hangup_at[0]:
            if self.hangup_at[1] == "rst":
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            else:
                self.sock.shutdown(socket.SHUT_RDWR)
            self.gone = True
            return False
        try:
            self.sock.sendall(data)
        except OSError:
            self.gone = True
            return False
        return True

    def take(self, text):
        """Whether `text` has come; consumes up to it."""
        want = text.encode("cp437")
        at = self.seen.find(want)
        if at < 0:
            return False
        before = self.seen[:at]
        found = TEXT_RE.findall(before)
        if found:
            self.shown = found[-1].decode("cp437")
        self.seen = self.seen[at + len(want):]
        return True

    def run(self, plan, new_text, votes=None):
        """Drives one call through `plan` ("vote", "own", "add"), `votes` votes
        at most (a few when None), then leaves."""
        votes_left = self.rng.randint(1, 3) if votes is None else votes
        at_menu_done = False
        answered = False
        while not self.gone:
            if self.take(RESULTS_SCREEN):
                if answered and self.shown:
                    self.confirmed.add((self.name, self.shown))
                answered = False
                continue
            if self.take(ENTER_PROMPT):
                if not self.send(b"\r"):
                    break
                continue
            if self.take("Enter answer number"):
                votes_left -= 1
                if plan == "own" and self.rng.random() < 0.7:
                    key = b"a\r"
                else:
                    key = b"%d\r" % self.rng.randint(1, 3)
                answered = key != b"a\r"
                if not self.send(key):
                    break
                continue
            if self.take("Please enter your new answer:"):
                answered = True
                if not self.send(("Mine %d" % self.rng.randint(0, 99)).encode() + b"\r"):
                    break
                continue
            if self.take("Choose a question or"):
                if votes_left <= 0:
                    key = b"q"
                else:
                    key = b"1"
                if not self.send(key):
                    break
                continue
            if self.take("You have voted on all the questions."):
                continue
            if self.take("Enter Your Question"):
                if not self.send(new_text.encode() + b"\r"):
                    break
                continue
            if self.take("Enter Possible Answers"):
                if not self.send(b"Yes\r"):
                    break
                continue
            if self.take(" 2: "):
                if not self.send(b"No\r"):
                    break
                continue
            if self.take(" 3: "):
                if not self.send(b"\r"):
                    break
                continue
            if self.take("own options? (Y/N)"):
                if not self.send(b"y"):
                    break
                continue
            if self.take("save this new question"):
                if not self.send(b"y"):
                    break
                continue
            if self.take(MENU):
                if at_menu_done:
                    self.send(b"e")
                    at_menu_done = "left"
                    continue
                at_menu_done = True
                if not self.send(b"a" if plan == "add" else b"v"):
                    break
                continue
            if not self.read():
                break
        return self.confirmed


class VotesUnderFire(unittest.TestCase):

    def setUp(self):
        self.strace = harness.strace_works()
        self.dir = tempfile.mkdtemp(prefix="urna-fire-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        harness.write_file(self.dir, "URNA!.QST", b"".join(
            question("Q%d by Sysop?" % k, ["Yes", "No", "Maybe"]) for k in range(8)))
        # Each vote a change of three files: the answer is remembered too.
        harness.write_file(self.dir, "door.cfg", "RememberVotes Yes\n")
        self.free = list(CALLERS)
        self.lock = threading.Lock()
        self.confirmed = set()
        self.added = 0
        self.stats = {"sessions": 0, "killed": 0, "hangups": 0, "straced": 0, "tools": 0}
        self.errors = []
        # The longest call or tool run: a lock left held, or taken out of
        # order, shows as a wait of the full 20 seconds.
        self.longest = 0.0

    def take_caller(self, rng):
        with self.lock:
            name = rng.choice(self.free)
            self.free.remove(name)
            self.added += 1
            return name, self.added

    def give_back(self, name, confirmed):
        with self.lock:
            self.free.append(name)
            self.confirmed |= confirmed

    def session(self, node, rng):
        name, serial = self.take_caller(rng)
        started = time.monotonic()
        plan = rng.choices(["vote", "own", "add"], [6, 3, 1])[0]
        disruption = rng.choices(["none", "kill", "fin", "rst", "strace"], [4, 2, 1.5, 1.5, 2 if self.strace else 0])[0]
        prefix = strace_kill(rng) if disruption == "strace" else []
        hangup = (rng.randint(1, 8), disruption) if disruption in ("fin", "rst") else None
        node_dir = os.path.join(self.dir, "node%d" % node)
        os.makedirs(node_dir, exist_ok=True)
        door_side, caller = harness.tcp_pair()
        harness.write_file(node_dir, "DOOR32.SYS", door32(door_side.fileno(), name, node))
        proc = subprocess.Popen(prefix + [harness.urna_bin(), "-d", os.path.join(node_dir, "DOOR32.SYS"),
                                          "-n", str(node)],
                                cwd=self.dir, pass_fds=[door_side.fileno()], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        door_side.close()
        killer = None
        if disruption == "kill":
            killer = threading.Timer(rng.uniform(0.005, 0.25), lambda: proc.poll() is None and proc.kill())
            killer.start()
        confirmed = set()
        try:
            confirmed = Node(caller, rng, name, hangup).run(plan, "N%d by %s?" % (serial, name))
        finally:
            caller.close()
            if killer:
                killer.cancel()
            try:
                code = proc.wait(30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                with self.lock:
                    self.errors.append("%s's door did not end within 30 s of the call" % name)
                code = None
        with self.lock:
            self.stats["sessions"] += 1
            self.stats["killed"] += code == -signal.SIGKILL
            self.stats["hangups"] += hangup is not None
            self.stats["straced"] += disruption == "strace"
            self.stats["exit %s" % code] = self.stats.get("exit %s" % code, 0) + 1
            self.stats["votes seen"] = self.stats.get("votes seen", 0) + len(confirmed)
            self.longest = max(self.longest, time.monotonic() - started)
        self.give_back(name, confirmed)

    def node_loop(self, node, seed):
        rng = random.Random(seed)
        for _ in range(SESSIONS_PER_NODE):
            try:
                self.session(node, rng)
            except Exception as e:  # noqa: BLE001 - reported with the rest
                with self.lock:
                    self.errors.append("node %d: %r" % (node, e))

    def sysop_loop(self, stop, seed):
        rng = random.Random(seed)
        while not stop.is_set():
            q, _ = read_booth(self.dir)
            n = max(1, len(q) // QREC)
            args = rng.choice([["check", "--repair"], ["check"], ["delete", str(rng.randint(1, n))],
                               ["undelete", str(rng.randint(1, n))], ["results"], ["list"]])
            prefix = strace_kill(rng) if self.strace and rng.random() < 0.3 else []
            started = time.monotonic()
            urna(self.dir, *args, prefix=prefix)
            self.longest = max(self.longest, time.monotonic() - started)
            with self.lock:
                self.stats["tools"] += 1
            time.sleep(rng.uniform(0.05, 0.3))

    def settle_and_check(self, when):
        code, out = urna(self.dir, "check")
        problems = problems_of(self.dir, self.confirmed)
        if code != 0:
            problems.append("urna check: " + out.strip())
        self.assertFalse(problems, "seed %s, %s (%r):\n%s" % (self.seed, when, self.stats, "\n".join(problems[:20])))

    def forget_deleted(self):
        """Votes on deleted questions go with them at reclaim."""
        q, _ = read_booth(self.dir)
        gone = {parse_question(q, k)["question"] for k in range(len(q) // QREC) if parse_question(q, k)["deleted"]}
        self.confirmed = {(n, t) for n, t in self.confirmed if t not in gone}

    def between_rounds(self, rng):
        """prune and reclaim with nobody on line, each killed once at a random
        call, then run again to the end."""
        for tool in (["prune"], ["reclaim"]):
            if tool == ["reclaim"]:
                urna(self.dir, "check")
                self.forget_deleted()
            if self.strace:
                urna(self.dir, *tool, prefix=strace_kill(rng))
            code, out = urna(self.dir, *tool)
            self.assertEqual(code, 0, "%s after a kill: %s" % (tool[0], out))
            self.settle_and_check("after " + tool[0])

    def test_sixteen_nodes_killed_and_hung_up_lose_and_double_nothing(self):
        seed = self.seed = int(os.environ.get("URNA_FIRE_SEED", str(int(time.time()))))
        rng = random.Random(seed)
        for round_number in range(ROUNDS):
            stop = threading.Event()
            sysop = threading.Thread(target=self.sysop_loop, args=(stop, rng.random()))
            nodes = [threading.Thread(target=self.node_loop, args=(i + 1, rng.random())) for i in range(NODES)]
            sysop.start()
            for t in nodes:
                t.start()
            for t in nodes:
                t.join()
            stop.set()
            sysop.join()
            self.assertFalse(self.errors, "seed %d:\n%s" % (seed, "\n".join(self.errors[:20])))
            self.settle_and_check("seed %d, round %d" % (seed, round_number))
            self.between_rounds(rng)
        self.assertGreater(self.stats["killed"], 0, self.stats)
        self.assertLess(self.longest, 12, "a call or a tool waited for a lock nobody held")
        self.assertGreater(len(self.confirmed), 0, self.stats)
        # Everyone calls once more and votes on all there is: nobody is
        # offered a question twice, so every total is still its voters.
        urna(self.dir, "undelete", "1")
        for name in CALLERS:
            self.confirmed |= self.vote_on_everything(name)
        self.settle_and_check("seed %d, after everyone voted on all" % seed)
        q, u = read_booth(self.dir)
        voters = dict(voters_of(u))
        live = {k for k in range(len(q) // QREC) if not parse_question(q, k)["deleted"]}
        for name in CALLERS:
            self.assertEqual(voters.get(name, set()) & live, live, name)
        print("seed %d: %r, %d votes seen counted, longest run %.1f s" % (seed, self.stats, len(self.confirmed), self.longest))

    def vote_on_everything(self, name):
        door_side, caller = harness.tcp_pair()
        node_dir = os.path.join(self.dir, "node1")
        os.makedirs(node_dir, exist_ok=True)
        harness.write_file(node_dir, "DOOR32.SYS", door32(door_side.fileno(), name, 1))
        proc = subprocess.Popen([harness.urna_bin(), "-d", os.path.join(node_dir, "DOOR32.SYS")], cwd=self.dir,
                                pass_fds=[door_side.fileno()], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        door_side.close()
        node = Node(caller, random.Random(0), name, None)
        try:
            node.run("vote", "", votes=1000)
        finally:
            caller.close()
        self.assertEqual(proc.wait(30), 0, name)
        return node.confirmed


class OneCallerOnTwoNodes(unittest.TestCase):
    """A caller on two nodes at once (a BBS that lets one account on twice,
    or two callers of one name) has one voter record: the question both
    doors offered counts once, and the second door says so."""

    def test_the_second_vote_is_refused(self):
        directory = tempfile.mkdtemp(prefix="urna-twice-")
        self.addCleanup(shutil.rmtree, directory, True)
        harness.write_file(directory, "URNA!.QST", question("Q0 by Sysop?", ["Yes", "No"]))
        nodes = []
        for node in (1, 2):
            door_side, caller = harness.tcp_pair()
            node_dir = os.path.join(directory, "node%d" % node)
            os.mkdir(node_dir)
            harness.write_file(node_dir, "DOOR32.SYS", door32(door_side.fileno(), "Same Name", node))
            proc = subprocess.Popen([harness.urna_bin(), "-d", os.path.join(node_dir, "DOOR32.SYS")],
                                    cwd=directory, pass_fds=[door_side.fileno()], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            door_side.close()
            self.addCleanup(proc.wait)
            self.addCleanup(proc.kill)
            self.addCleanup(caller.close)
            nodes.append(Node(caller, random.Random(0), "Same Name", None))
        for node in nodes:  # both doors show the question before either votes
            for text, keys in ((MENU, b"v"), ("Choose a question or", b"1"), ("Enter answer number", None)):
                while not node.take(text):
                    self.assertTrue(node.read(), "the door went before " + text)
                if keys:
                    node.send(keys)
        seen = []
        for node in nodes:
            node.send(b"1\r")
            while ENTER_PROMPT.encode() not in node.seen:
                self.assertTrue(node.read(), "no answer to the vote")
            seen.append(node.seen)
            node.take(ENTER_PROMPT)
        self.assertIn(RESULTS_SCREEN.encode(), seen[0])
        self.assertIn(b"You have already voted on this question.", seen[1])
        q, u = read_booth(directory)
        self.assertEqual((parse_question(q, 0)["votes"], voters_of(u)), ([1, 0], [("Same Name", {0})]))
        self.assertEqual(urna(directory, "check")[0], 0)
        # The second door no longer offers it.
        nodes[1].send(b"\r")
        while not nodes[1].take(MENU):
            self.assertTrue(nodes[1].read(), "no menu after the refusal")
        nodes[1].send(b"v")
        while not nodes[1].take("You have voted on all the questions."):
            self.assertTrue(nodes[1].read(), "the question is offered again")


class APlantedJournal(unittest.TestCase):
    """A journal is written again into the booth's own files only: a change
    naming any other file of the directory (door.cfg, the door itself, a
    link to a file elsewhere) is no change of the journal."""

    def test_names_no_file_but_the_booths(self):
        directory = tempfile.mkdtemp(prefix="urna-planted-")
        self.addCleanup(shutil.rmtree, directory, True)
        harness.write_file(directory, "URNA!.QST", question("Q0 by Sysop?", ["Yes", "No"]))
        harness.write_file(directory, "door.cfg", "RememberVotes Yes\n")
        outside = os.path.join(directory + "-outside")
        harness.write_file(os.path.dirname(outside), os.path.basename(outside), "mine\n")
        self.addCleanup(os.unlink, outside)
        os.symlink(outside, os.path.join(directory, "notes"))
        harness.write_file(directory, "URNA!.JNL", journal(
            [("door.cfg", 0, b"SysopName Evil\n"), ("notes", 0, b"ssh-ed25519 AAAA evil\n")]))
        code, out = urna(directory, "check")
        self.assertEqual(code, 0, out)
        self.assertEqual(harness.read_bytes(os.path.join(directory, "door.cfg")), b"RememberVotes Yes\n")
        self.assertEqual(harness.read_bytes(outside), b"mine\n")
        # A planted change of the booth's files is written in like any other
        # (whoever may write the directory may write them).
        harness.write_file(directory, "URNA!.JNL", journal([("URNA!.QST", 0, b"Q1")]))
        self.assertEqual(urna(directory, "list")[0], 0)
        self.assertEqual(parse_question(read_booth(directory)[0], 0)["question"], "Q1 by Sysop?")


class AReclaimKilledBeforeTheRememberedVotesMove(unittest.TestCase):
    """reclaim renames the new question and voter files into place, then
    moves the remembered answers (URNA!.VOT) to the new numbers as a change
    of its own. Killed in between, the answers are at the old numbers: the
    next reclaim, with nothing left to remove, moves them still, and urna
    check is clean again."""

    def test_the_next_reclaim_moves_them(self):
        directory = tempfile.mkdtemp(prefix="urna-rcl-vot-")
        self.addCleanup(shutil.rmtree, directory, True)
        harness.write_file(directory, "URNA!.QST", question("Q0 by Sysop?", ["Yes", "No"]) +
                           question("Q1 by Sysop?", ["Yes", "No", "Maybe"]))
        harness.write_file(directory, "door.cfg", "RememberVotes Yes\n")
        door_side, caller = harness.tcp_pair()
        harness.write_file(directory, "DOOR32.SYS", door32(door_side.fileno(), "Ann Voter", 1))
        proc = subprocess.Popen([harness.urna_bin(), "-d", os.path.join(directory, "DOOR32.SYS")], cwd=directory,
                                pass_fds=[door_side.fileno()], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        door_side.close()
        try:
            Node(caller, random.Random(0), "Ann Voter", None).run("vote", "", votes=2)
        finally:
            caller.close()
        self.assertEqual(proc.wait(30), 0)
        self.assertEqual(urna(directory, "delete", "1")[0], 0)
        votes = harness.read_bytes(os.path.join(directory, "URNA!.VOT"))
        self.assertEqual(urna(directory, "reclaim")[0], 0)
        harness.write_file(directory, "URNA!.VOT", votes)  # as before the move
        code, out = urna(directory, "check")
        self.assertEqual(code, 1, out)
        code, out = urna(directory, "reclaim")
        self.assertEqual(code, 0, out)
        self.assertIn("Nothing to reclaim", out)
        code, out = urna(directory, "check")
        self.assertEqual(code, 0, out)
        moved = harness.read_bytes(os.path.join(directory, "URNA!.VOT"))
        self.assertEqual((moved[answer_at(0, 0)], moved[answer_at(0, 1)], len(moved)),
                         (votes[answer_at(0, 1)], 0, VOT_ROW))


if __name__ == "__main__":
    harness.main()
