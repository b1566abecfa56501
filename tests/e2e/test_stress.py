"""Many nodes on the same booth files at once.

Several vote_worker processes (each a caller of its own name, all running
the booth's real file code) vote, add answers and add questions in one
URNA!.QST and URNA!.USR at the same time. Afterwards every vote a worker
reported is counted exactly once, every total is the sum of its counts,
every record is whole, no question file exceeds 200 records and every name
has one voter record whose flags are the questions that caller voted on.
Then the same with workers killed by SIGKILL in the middle: the files still
hold whole records, nothing a worker had finished writing is lost, and a
vote and its flag are on file together, also the vote a worker was killed
in (counted with its flag, or not at all), so that every total is the
number of voters flagged.
"""

import os
import random
import signal
import subprocess
import sys
import time
import unittest
from collections import Counter, defaultdict

import harness
from booth_files import MAX_QUESTIONS, QREC, UREC, parse_questions, question, voters_of



class Report:
    """What one worker said it did."""

    def __init__(self, path):
        self.votes = Counter()      # (q, a) -> votes finished
        self.answers = []           # (q, slot, text) own answers finished
        self.added = []             # record numbers of added questions
        self.flags = set()          # questions whose voter flag was written
        self.voted = set()          # questions voted on (vote on file)
        self.pending = None         # the last BEGIN without its result
        self.failures = []
        self.done = False
        with open(path) as f:
            for line in f.read().splitlines():
                self._take(line.split(" ", 3))

    def _take(self, w):
        kind = w[0]
        if kind == "BEGIN":
            self.pending = w[1:]
        elif kind == "VOTE":
            self.votes[(int(w[1]), int(w[2]))] += 1
            self.voted.add(int(w[1]))
            self.pending = None
        elif kind == "ANSWER":
            q, slot = int(w[1]), int(w[2])
            self.votes[(q, slot)] += 1
            self.answers.append((q, slot, w[3]))
            self.voted.add(q)
            self.pending = None
        elif kind == "ADDQ":
            self.added.append(int(w[1]))
            self.pending = None
        elif kind in ("FULL", "REFUSED"):
            self.pending = None
        elif kind == "FLAG":
            self.flags.add(int(w[1]))
        elif kind == "FAIL":
            self.failures.append(" ".join(w))
        elif kind == "DONE":
            self.done = True


class StressTest(unittest.TestCase):

    def setUp(self):
        self.dir = harness.make_temp_dir("urna-stress-")
        self.addCleanup(self._cleanup)
        self.worker = os.path.join(harness.tools_dir(), "vote_worker")
        self.assertTrue(os.access(self.worker, os.X_OK), "vote_worker is not built: " + self.worker)

    def _cleanup(self):
        if os.environ.get("URNA_KEEP_TMP") != "1":
            import shutil
            shutil.rmtree(self.dir, ignore_errors=True)

    def seed_questions(self, count):
        with open(os.path.join(self.dir, "URNA!.QST"), "wb") as f:
            for i in range(count):
                f.write(question("Seed %d" % i, ["Yes", "No", "Maybe"], creator="Seeder"))

    def start_workers(self, names, ops, add_percent, own_percent, pause_us=0):
        procs = {}
        for i, name in enumerate(names):
            report = os.path.join(self.dir, "report-%d.txt" % i)
            args = [self.worker, "--dir", self.dir, "--name", name, "--report", report,
                    "--ops", str(ops), "--seed", str(1000 + i), "--add-percent", str(add_percent),
                    "--own-percent", str(own_percent), "--pause-us", str(pause_us)]
            procs[name] = (subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE), report)
        return procs

    def wait_workers(self, procs, timeout=240):
        deadline = time.time() + timeout
        codes = {}
        for name, (proc, _) in procs.items():
            try:
                proc.wait(max(1, deadline - time.time()))
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                self.fail("worker %s hung" % name)
            codes[name] = proc.returncode
            self.addCleanup(proc.stderr.close)
        return codes

    def read_files(self):
        with open(os.path.join(self.dir, "URNA!.QST"), "rb") as f:
            qst = f.read()
        with open(os.path.join(self.dir, "URNA!.USR"), "rb") as f:
            usr = f.read()
        return qst, usr

    def check_whole_files(self, qst, usr, names, seeded):
        self.assertEqual(len(qst) % QREC, 0, "torn question record")
        self.assertEqual(len(usr) % UREC, 0, "torn voter record")
        questions = parse_questions(qst)
        self.assertLessEqual(len(questions), MAX_QUESTIONS)
        for k, q in enumerate(questions):
            self.assertTrue(1 <= q["n"] <= 15, "record %d has %d answers" % (k, q["n"]))
            self.assertEqual(q["total"], sum(q["vote_slots"][:q["n"]]), "record %d: total is not the sum" % k)
            self.assertEqual(q["vote_slots"][q["n"]:], [0] * (15 - q["n"]), "record %d: votes beyond the answers" % k)
            self.assertTrue(all(q["answer_slots"][:q["n"]]), "record %d: an empty answer" % k)
            if k < seeded:
                self.assertEqual(q["question"], "Seed %d" % k)
            else:
                self.assertRegex(q["question"], r"^Q by .+ #\d+$", "record %d is damaged" % k)
                self.assertIn(q["creator"], names)
        voters = voters_of(usr)
        counted = Counter(name for name, _ in voters)
        for name in names:
            self.assertEqual(counted[name], 1, "voter records for %s" % name)
        self.assertEqual(set(counted), set(names))
        return questions, dict(voters)

    def test_concurrent_workers_lose_and_double_nothing(self):
        names = ["Caller %02d" % i for i in range(12)]
        seeded = 20
        self.seed_questions(seeded)
        procs = self.start_workers(names, ops=120, add_percent=15, own_percent=15)
        codes = self.wait_workers(procs)
        for name, (proc, _) in procs.items():
            self.assertEqual(codes[name], 0, "%s: %s" % (name, proc.stderr.read().decode()))
        reports = {name: Report(path) for name, (_, path) in procs.items()}
        qst, usr = self.read_files()
        questions, voters = self.check_whole_files(qst, usr, names, seeded)

        expected = Counter()
        added = []
        for name, r in reports.items():
            self.assertTrue(r.done, name)
            self.assertEqual(r.failures, [], name)
            expected.update(r.votes)
            added.extend(r.added)
            self.assertEqual(voters[name], r.voted, "%s: flags differ from the votes cast" % name)
            self.assertEqual(r.flags, r.voted, name)
        # The workers together hit the 200 limit, and no record number twice.
        self.assertEqual(len(added), len(set(added)))
        self.assertEqual(len(questions), seeded + len(added))
        self.assertEqual(len(questions), MAX_QUESTIONS, "the run was meant to reach the limit")
        for k, q in enumerate(questions):
            for a in range(15):
                self.assertEqual(q["vote_slots"][a], expected[(k, a)], "question %d answer %d" % (k, a))
        for name, r in reports.items():
            for q, slot, text in r.answers:
                self.assertEqual(questions[q]["answer_slots"][slot], text)
        self.assertGreater(sum(expected.values()), 500, "too few votes to mean anything")
        self.assertTrue(any(r.answers for r in reports.values()), "no own answers were added")

    def test_own_answers_at_once_stop_at_fifteen(self):
        names = ["Adder %02d" % i for i in range(16)]
        self.seed_questions(1)  # three answers: room for twelve more
        procs = self.start_workers(names, ops=1, add_percent=0, own_percent=100)
        codes = self.wait_workers(procs)
        self.assertEqual(set(codes.values()), {0})
        reports = {name: Report(path) for name, (_, path) in procs.items()}
        qst, usr = self.read_files()
        questions, voters = self.check_whole_files(qst, usr, names, 1)
        q = questions[0]
        added = [a for r in reports.values() for a in r.answers]
        refused = [name for name, r in reports.items() if not r.answers]
        self.assertEqual(q["n"], 15)
        self.assertEqual(len(added), 12)
        self.assertEqual(len(refused), 4)
        self.assertEqual(sorted(slot for _, slot, _ in added), list(range(3, 15)))
        for _, slot, text in added:
            self.assertEqual(q["answer_slots"][slot], text)
            self.assertEqual(q["vote_slots"][slot], 1)
        self.assertEqual(q["total"], 12)
        for name in refused:
            self.assertEqual(voters[name], set(), "%s was refused but flagged" % name)

    def test_killed_workers_leave_whole_records_and_lose_nothing_written(self):
        names = ["Node %d" % i for i in range(10)]
        seeded = 40
        self.seed_questions(seeded)
        procs = self.start_workers(names, ops=1500, add_percent=10, own_percent=20, pause_us=2000)
        victims = names[:3]
        time.sleep(0.5)
        for i, name in enumerate(victims):
            procs[name][0].send_signal(signal.SIGKILL)
            time.sleep(0.2 + 0.1 * i)
        codes = self.wait_workers(procs)
        for name in victims:
            self.assertEqual(codes[name], -signal.SIGKILL, "%s finished before it was killed" % name)
        reports = {name: Report(path) for name, (_, path) in procs.items()}
        qst, usr = self.read_files()
        questions, voters = self.check_whole_files(qst, usr, names, seeded)

        finished = Counter()
        for r in reports.values():
            finished.update(r.votes)
        in_flight = Counter()
        flagged_in_flight = Counter()  # killed votes whose flag is on file
        for name in victims:
            p = reports[name].pending
            if p and p[0] != "ADDQ":
                in_flight[int(p[0])] += 1
                if int(p[0]) in voters[name]:
                    flagged_in_flight[int(p[0])] += 1
        for k, q in enumerate(questions):
            got = sum(q["vote_slots"])
            want = sum(v for (qq, _), v in finished.items() if qq == k)
            # Every finished vote is there; at most a killed worker's one
            # unfinished vote more.
            self.assertGreaterEqual(got, want, "question %d lost votes" % k)
            self.assertLessEqual(got - want, in_flight[k], "question %d has votes nobody cast" % k)
            # A killed vote is on file with its flag or not at all: the count
            # and the flag are one change of the journal.
            self.assertEqual(got - want, flagged_in_flight[k], "question %d: a vote split from its flag" % k)
            self.assertEqual(q["total"], sum(1 for flags in voters.values() if k in flags),
                             "question %d: the total is not the number of voters flagged" % k)
            for a in range(15):
                self.assertGreaterEqual(q["vote_slots"][a], finished[(k, a)], "question %d answer %d" % (k, a))
        for name in names:
            r = reports[name]
            self.assertTrue(r.flags <= voters[name], "%s: a written flag was lost" % name)
            # Every vote a worker saw finished has its flag on file, also for
            # a worker killed before it could say so.
            self.assertTrue(r.voted <= voters[name], "%s: a vote counted without its flag" % name)
            self.assertTrue(voters[name] <= r.voted | ({int(r.pending[0])} if r.pending and r.pending[0] != "ADDQ" else set()),
                            "%s: a flag for a question never voted on" % name)
            if name not in victims:
                self.assertTrue(r.done, name)
                self.assertEqual(voters[name], r.voted, name)


if __name__ == "__main__":
    harness.main()
