"""`urna check` and `urna check --repair` on small damaged files.

Each case is a pair of files with one kind of damage: what check reports
(with the record number), its exit code, and what --repair does to the
bytes: the repairable problems put right, the old file kept as .bak, the
others left alone and still reported. The door must be able to use what
the repair leaves.
"""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from booth_files import (ANSWER_SIZE, NAME_SIZE, Q_ANSWERS, Q_CREATOR, QREC, U_FLAGS, UREC, question,
                         total_of, voter)


def q_with(text="Q", answers=("A", "B"), votes=(0, 0), **patch):
    """A question record with some fields patched: total=, n=, slot=(j, v), raw=(offset, bytes)."""
    slots = list(votes)
    if "slot" in patch:
        j, v = patch["slot"]
        slots += [0] * (j + 1 - len(slots))
        slots[j] = v
    r = bytearray(question(text, list(answers), votes=slots, n=patch.get("n"),
                           total=patch.get("total", min(sum(votes), 65535))))
    if "raw" in patch:
        offset, data = patch["raw"]
        r[offset:offset + len(data)] = data
    return bytes(r)


# (name, questions, voters, lines check must print, repairable?, what the repair must leave)
CASES = [
    ("clean", [q_with(votes=(1, 0)), q_with("Two", votes=(0, 1))], [voter("Ann", [0, 1])], [], None, None),
    ("torn question tail", [q_with(), q_with()], [], ["URNA!.QST: torn tail: 100 byte(s)"], True,
     lambda q, u: len(q) == 2 * QREC),
    ("total differs", [q_with(), q_with(total=9)], [],
     ["URNA!.QST record 1 (question 2): total 9 differs from the sum of the counts, 0"], True,
     lambda q, u: total_of(q, 1) == 0),
    ("total of a saturated count", [q_with(votes=(65535, 5), total=65535)], [], [], None, None),
    ("total above what 16 bits hold", [q_with(votes=(65535, 5), total=4)], [],
     ["record 0 (question 1): total 4 differs from the sum of the counts, 65540"], True,
     lambda q, u: total_of(q, 0) == 65535),
    ("answer count 0", [q_with(n=0)], [], ["record 0 (question 1): answer count 0 is outside 1..15"], False, None),
    ("answer count 16", [q_with(n=16)], [], ["record 0 (question 1): answer count 16 is outside 1..15"], False, None),
    ("counts beyond the answers", [q_with(slot=(5, 4))], [],
     ["record 0 (question 1): counts beyond its 2 answer(s): slot 6 holds 4"], False, None),
    ("question text unterminated", [q_with(raw=(0, b"Q" * 71))], [],
     ["record 0 (question 1): the question text has no terminating NUL"], True,
     lambda q, u: q[70] == 0 and q[:70] == b"Q" * 70),
    ("answer unterminated", [q_with(), q_with(raw=(Q_ANSWERS + ANSWER_SIZE, b"B" * 31))], [],
     ["record 1 (question 2): answer 2 has no terminating NUL"], True,
     lambda q, u: q[QREC + Q_ANSWERS + ANSWER_SIZE + 30] == 0),
    ("unused answer slot without NUL is fine", [q_with(raw=(Q_ANSWERS + ANSWER_SIZE * 5, b"Z" * 31))], [], [], None,
     None),
    ("creator unterminated", [q_with(raw=(Q_CREATOR, b"C" * 36))], [],
     ["record 0 (question 1): the creator's name has no terminating NUL"], True,
     lambda q, u: q[Q_CREATOR + 35] == 0),
    ("records beyond 200", [q_with()] * 202, [], ["URNA!.QST: 2 record(s) beyond the limit of 200"], False, None),
    ("torn voter tail", [q_with()], [voter("Ann"), b"x" * 10], ["URNA!.USR: torn tail: 10 byte(s)"], True,
     lambda q, u: len(u) == UREC),
    ("flags for questions that do not exist", [q_with(votes=(1, 0)), q_with(votes=(0, 1))],
     [voter("Ann", [0, 1, 2, 3, 4, 9])],
     ["URNA!.USR record 0: voted flags for question records that do not exist: 2 to 4, 9"], True,
     lambda q, u: list(u[U_FLAGS:U_FLAGS + 10]) == [1, 1, 0, 0, 0, 0, 0, 0, 0, 0]),
    ("duplicate names", [q_with(votes=(1, 0))], [voter("Ann"), voter("Bob"), voter("Ann", [0])],
     ['URNA!.USR record 2: the name "Ann" is also record 0'], False, None),
    ("voter file at 90 %", [q_with()], [voter("V%d" % i) for i in range(27000)], [], None, None),
    ("voter file past 90 %", [q_with()], [voter("V%d" % i) for i in range(27001)],
     ["URNA!.USR: 27001 voter records, 90 % of the 30000 the door can hold"], False, None),
    ("voter file full", [q_with()], [voter("V%d" % i) for i in range(30000)],
     ["URNA!.USR: 30000 voter records, 100 % of the 30000 the door can hold (a new caller is turned away "
      "once it is full); urna prune removes the records that hold no vote"], False, None),
    ("more than 30000 voters", [q_with()], [voter("V%d" % i) for i in range(30001)],
     ["URNA!.USR: 30001 voter records, more than 30000"], False, None),
    ("name unterminated", [q_with()], [b"N" * NAME_SIZE + bytes(200)],
     ["URNA!.USR record 0: the name has no terminating NUL"], True, lambda q, u: u[NAME_SIZE - 1] == 0),
    # Every vote flags its voter in the same step: a total that is not the
    # number of voters flagged is a vote without its voter, or the reverse.
    ("a vote without its voter", [q_with(votes=(2, 1))], [voter("Ann", [0]), voter("Bob", [0])],
     ["URNA!.QST record 0 (question 1): total 3 but 2 voter(s) flagged as having voted on it"], False, None),
    ("a voter without a vote", [q_with(votes=(1, 0))], [voter("Ann", [0]), voter("Bob", [0])],
     ["URNA!.QST record 0 (question 1): total 1 but 2 voter(s) flagged as having voted on it"], False, None),
    ("one answer with more votes than voters", [q_with(votes=(3, 0))], [voter("Ann", [0]), voter("Bob", [0])],
     ["record 0 (question 1): total 3 but 2 voter(s) flagged as having voted on it; answer 1 has 3"], False, None),
    ("votes and no voter file", [q_with(votes=(1, 1))], [],
     ["record 0 (question 1): total 2 but 0 voter(s) flagged as having voted on it"], False, None),
]


class CheckTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="urna-check-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, questions, voters, tail=b""):
        harness.write_file(self.dir, "URNA!.QST", b"".join(questions) + tail)
        if voters:
            harness.write_file(self.dir, "URNA!.USR", b"".join(voters))

    def run_check(self, *args):
        res = harness.run_urna(["check"] + list(args), cwd=self.dir)
        return res.returncode, res.stdout.decode("utf-8"), res.stderr.decode("utf-8")

    def files(self):
        q = harness.read_bytes(os.path.join(self.dir, "URNA!.QST"))
        u_path = os.path.join(self.dir, "URNA!.USR")
        return q, harness.read_bytes(u_path) if os.path.exists(u_path) else b""

    def test_each_kind_of_damage(self):
        for name, questions, voters, lines, repairable, after in CASES:
            with self.subTest(name):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.write(questions, voters, tail=b"\1" * 100 if name == "torn question tail" else b"")
                before = self.files()
                code, out, err = self.run_check()
                self.assertEqual(code, 1 if lines else 0, out + err)
                for line in lines:
                    self.assertIn(line, out)
                    self.assertEqual(line in out and ("[repairable]" in out), repairable, out)
                if not lines:
                    self.assertIn("No problems found.", out)
                self.assertEqual(self.files(), before, "check alone changed a file")
                code, out, err = self.run_check("--repair")
                self.assertEqual(code, 1 if lines else 0, out + err)
                q, u = self.files()
                if repairable:
                    self.assertTrue(after(q, u), out)
                    self.assertIn("Repaired ", out)
                    changed = [n for n, old, new in (("URNA!.QST", before[0], q), ("URNA!.USR", before[1], u))
                               if old != new]
                    for file_name, old in (("URNA!.QST", before[0]), ("URNA!.USR", before[1])):
                        if file_name in changed:
                            self.assertEqual(harness.read_bytes(os.path.join(self.dir, file_name + ".bak")), old)
                            self.assertIn("Kept the old %s as %s.bak" % (file_name, file_name), out)
                    self.assertEqual(self.run_check()[0], 0, self.run_check()[1])
                else:
                    self.assertEqual((q, u), before, "an unrepairable problem was changed")
                    self.assertFalse([f for f in os.listdir(self.dir) if f.endswith(".bak")])
                    if lines:
                        self.assertIn("Not repaired (needs the sysop): ", out)
                    if any("voter(s) flagged" in line for line in lines):
                        self.assertIn("check --repair mends neither the counts nor the flags", out)

    def test_no_question_file_is_no_door_directory(self):
        """Without URNA!.QST there is nothing to check against: an error naming the
        directory, and a repair changes nothing, not even the voter file."""
        for args in ([], ["--repair"]):
            with self.subTest(args=args):
                code, out, err = self.run_check(*args)
                self.assertEqual((code, out, os.listdir(self.dir)), (2, "", []))
                self.assertIn("no URNA!.QST in %s" % os.path.realpath(self.dir), err)
        harness.write_file(self.dir, "URNA!.USR", voter("Ann", [0]))
        code, out, err = self.run_check("--repair")
        self.assertEqual((code, out), (2, ""), err)
        self.assertEqual(harness.read_bytes(os.path.join(self.dir, "URNA!.USR")), voter("Ann", [0]))
        self.assertEqual(os.listdir(self.dir), ["URNA!.USR"])

    def test_unreadable_file_and_bad_usage(self):
        self.write([q_with()], [])
        os.mkdir(os.path.join(self.dir, "URNA!.USR"))
        code, _, err = self.run_check()
        self.assertEqual(code, 2, err)
        self.assertIn("urna check: cannot", err)
        self.assertEqual(self.run_check("--bogus")[0], 64)
        self.assertEqual(self.run_check("extra")[0], 64)

    def test_every_tool_names_what_was_wrong_with_its_command_line(self):
        # (command line, the message on standard error): the same words from each tool.
        cases = [
            (["check", "--dir"], "urna check: option --dir needs a value"),
            (["check", "-x"], 'urna check: unknown option "-x"'),
            (["check", "extra"], 'urna check: unexpected argument "extra"'),
            (["reclaim", "-C"], "urna reclaim: option -C needs a value"),
            (["reclaim", "--nope"], 'urna reclaim: unknown option "--nope"'),
            (["reclaim", "x"], 'urna reclaim: unexpected argument "x"'),
            (["list", "-q"], 'urna list: unknown option "-q"'),
            (["list", "a"], 'urna list: unexpected argument "a"'),
            (["undelete", "--dir"], "urna undelete: option --dir needs a value"),
            (["results", "-f"], "urna results: option -f needs a value"),
            (["results", "--zz"], 'urna results: unknown option "--zz"'),
            (["results", "y"], 'urna results: unexpected argument "y"'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                res = harness.run_urna(args, cwd=self.dir)
                self.assertEqual(res.returncode, 64)
                self.assertEqual(res.stderr.decode("utf-8"),
                                 '%s\nTry "urna %s --help".\n' % (message, args[0]))

    def test_a_booth_file_that_is_no_ordinary_file(self):
        """Every tool says what is wrong with the name, without hanging on a FIFO."""
        make = {"directory": os.mkdir, "FIFO": os.mkfifo}
        tools = [(["check"], 2), (["check", "--repair"], 2), (["results"], 1), (["list"], 1),
                 (["undelete", "1"], 1)]
        for kind, create in make.items():
            for name in ("URNA!.QST", "URNA!.USR"):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                self.write([q_with()], [voter("Ann", [0])])
                os.unlink(os.path.join(self.dir, name))
                create(os.path.join(self.dir, name))
                for args, code in tools:
                    if name == "URNA!.USR" and args[0] != "check":
                        continue  # the others do not read the voter file
                    with self.subTest(kind=kind, name=name, args=args):
                        res = harness.run_urna(args, cwd=self.dir)
                        self.assertEqual(res.returncode, code)
                        self.assertIn(name + ": not an ordinary file", res.stderr.decode())

    def test_repair_waits_for_a_door_and_the_door_uses_the_result(self):
        self.write([q_with("Vote here", votes=(2, 1), total=50)],
                   [voter("Sysop"), voter("Ann", [0]), voter("Bob", [0]), voter("Cy", [0])], tail=b"\0" * 17)
        fd = os.open(os.path.join(self.dir, "URNA!.USR"), os.O_RDWR)
        harness.ofd_lock(fd)
        proc = subprocess.Popen([harness.urna_bin(), "check", "--repair"], cwd=self.dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(1.0)
        self.assertIsNone(proc.poll(), "the repair did not wait for the voter file")
        self.assertEqual(self.files()[0][-17:], b"\0" * 17)
        os.close(fd)
        out, err = proc.communicate(timeout=20)
        self.assertEqual(proc.returncode, 1, out + err)
        q, _ = self.files()
        self.assertEqual((len(q), total_of(q, 0)), (QREC, 3))
        # The door votes on the repaired file; its results show the true total.
        with harness.Door(args=["--local"], cwd=self.dir) as door:
            door.wait_for_text("Select Command", timeout=15)
            door.send_text("v")
            door.wait_for_text("1. Vote here")
            door.send_text("1")
            door.wait_for_text("Enter answer number")
            door.send_text("1")
            door.send_key("Enter")
            door.wait_for_text("TOTAL: 4")
        self.assertEqual(self.run_check()[0], 0)


class ToolsBesideVotingNodesTest(unittest.TestCase):
    """Doors voting on several nodes while the tools run again and again:
    every check sees consistent files (each file is read under its lock,
    both held together), a repair finds nothing to change, and no vote is
    lost or doubled."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="urna-check-stress-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_checks_and_exports_while_nodes_vote(self):
        from test_stress import Report
        worker = os.path.join(harness.tools_dir(), "vote_worker")
        harness.write_file(self.dir, "URNA!.QST", b"".join(q_with("Seed %d" % i, ("Yes", "No", "Maybe"), (0, 0, 0))
                                                            for i in range(10)))
        procs = []
        for i in range(6):
            report = os.path.join(self.dir, "report-%d.txt" % i)
            args = [worker, "--dir", self.dir, "--name", "Node %d" % i, "--report", report, "--ops", "60",
                    "--seed", str(77 + i), "--add-percent", "10", "--own-percent", "10", "--pause-us", "2000"]
            procs.append((subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL), report))
        runs = beside = 0
        while any(p.poll() is None for p, _ in procs) or runs < 3:
            voting = any(p.poll() is None for p, _ in procs)
            for args in (["check"], ["check", "--repair"], ["results", "-f", "json"]):
                res = harness.run_urna(args, cwd=self.dir, timeout=60)
                self.assertEqual(res.returncode, 0, "%s during the votes: %s%s" % (args, res.stdout, res.stderr))
            runs += 1
            beside += voting
        for proc, _ in procs:
            self.assertEqual(proc.wait(60), 0)
        self.assertFalse([f for f in os.listdir(self.dir) if f.endswith(".bak")], "a repair changed something")
        expected = {}
        for _, path in procs:
            report = Report(path)
            self.assertTrue(report.done)
            for key, count in report.votes.items():
                expected[key] = expected.get(key, 0) + count
        import json
        data = json.loads(harness.run_urna(["results", "-f", "json"], cwd=self.dir).stdout)
        got = {(d["record"], d["answer_number"] - 1): d["votes"] for d in data if d["votes"]}
        self.assertEqual(got, {k: v for k, v in expected.items() if v})
        self.assertGreater(sum(expected.values()), 100)
        self.assertGreater(beside, 0, "the tools never ran while the nodes voted")


if __name__ == "__main__":
    harness.main()
