"""The sysop tools used the way they go wrong in real life: the wrong
directory named from cron, a caller's question made to look like a
spreadsheet formula, a damaged question only a tool can reach, and the
question numbers of `urna delete` shared with the door.
"""

import csv
import io
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from booth_files import Q_COUNT, Q_DELETED, Q_TOTAL, QREC, UREC, question, voter

# Every tool with arguments that would otherwise do its work.
TOOLS = [["results"], ["results", "-f", "html", "-o", "OUT"], ["check"], ["check", "--repair"], ["list"],
         ["undelete", "1"], ["delete", "1"], ["close", "1"], ["reopen", "1"], ["reclaim"], ["prune"]]


class ToolDir(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="urna-sysop-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def urna(self, *args, cwd=None):
        res = harness.run_urna(list(args), cwd=cwd or self.dir, timeout=30)
        return res.returncode, res.stdout.decode("utf-8", "replace"), res.stderr.decode("utf-8", "replace")

    def path(self, name):
        return os.path.join(self.dir, name)


class WrongDirectoryTest(ToolDir):

    def test_a_directory_without_the_question_file_is_an_error_for_every_tool(self):
        """The parent named by mistake: exit 2 with the directory in the message,
        the real page left as it was, and nothing made in the directory."""
        doors = self.path("doors")
        booth = os.path.join(doors, "urna")
        os.makedirs(booth)
        harness.write_file(booth, "URNA!.QST", question("Real", ["A"], votes=[1], deleted=1))
        harness.write_file(doors, "URNA!.USR", voter("Ann", [0]))  # a voter file alone does not count
        page = self.path("polls.html")
        harness.write_file(self.dir, "polls.html", b"the real page")
        for args in TOOLS:
            args = [page if a == "OUT" else a for a in args]
            with self.subTest(args=args):
                code, out, err = self.urna(*(args + ["-C", doors]), cwd="/")
                self.assertEqual((code, out), (2, ""), err)
                self.assertEqual(err, "urna %s: no URNA!.QST in %s: not the door directory, or no question "
                                 "was ever added there\n" % (args[0], os.path.realpath(doors)))
                self.assertEqual(sorted(os.listdir(doors)), ["URNA!.USR", "urna"])
                self.assertEqual(harness.read_bytes(page), b"the real page")
        # The right directory still works for each of them.
        self.assertEqual(self.urna("results", "--include-deleted", "-C", booth, "-o", page)[0], 0)
        self.assertIn(b"Real", harness.read_bytes(page))


class CsvFormulaTest(ToolDir):

    def test_cells_a_spreadsheet_would_run_are_kept_text(self):
        texts = ["=cmd|' /C calc'!A0", "+1+1", "-2", "@SUM(A1)", "Plain", "a=b", " =spaced"]
        harness.write_file(self.dir, "URNA!.QST", b"".join(
            question(t, [t, "Fine"], votes=[1, 0], creator="=HYPERLINK(x)") for t in texts))
        code, out, err = self.urna("results", "-f", "csv")
        self.assertEqual(code, 0, err)
        rows = list(csv.DictReader(io.StringIO(out)))
        marked = ["'" + t if t[0] in "=+-@" else t for t in texts]
        self.assertEqual([r["question"] for r in rows if r["answer_number"] == "1"], marked)
        self.assertEqual([r["answer"] for r in rows if r["answer_number"] == "1"], marked)
        self.assertEqual({r["creator"] for r in rows}, {"'=HYPERLINK(x)"})
        self.assertEqual([r["answer"] for r in rows if r["answer_number"] == "2"], ["Fine"] * len(texts))
        self.assertEqual({r["votes"] for r in rows}, {"1", "0"})  # numbers stay numbers
        # The other forms keep the text exact.
        data = json.loads(self.urna("results", "-f", "json")[1])
        self.assertEqual([d["question"] for d in data if d["answer_number"] == 1], texts)
        self.assertEqual({d["creator"] for d in data}, {"=HYPERLINK(x)"})
        self.assertIn(">=cmd|&#39; /C calc&#39;!A0<", self.urna("results", "-f", "html")[1])
        self.assertIn("\n=cmd|' /C calc'!A0\n", "\n" + self.urna("results")[1])


class DeleteTest(ToolDir):

    def test_delete_is_the_doors_own_and_undelete_brings_it_back(self):
        damaged = bytearray(question("Broken", ["A"]))
        damaged[Q_COUNT] = 99  # an answer count the booth refuses
        harness.write_file(self.dir, "URNA!.QST", question("Keep", ["A"], votes=[2]) +
                           question("Drop", ["A", "B"], votes=[1, 1]) + bytes(damaged))
        before = harness.read_bytes(self.path("URNA!.QST"))
        self.assertEqual(self.urna("delete", "2")[:2], (0, "Question 2 deleted: Drop\n"))
        self.assertEqual(self.urna("delete", "2")[:2], (0, "Question 2 is deleted already: Drop\n"))
        self.assertEqual(self.urna("delete", "3")[:2],
                         (0, "Question 3 deleted: (a damaged record: see urna check)\n"))
        after = harness.read_bytes(self.path("URNA!.QST"))
        self.assertEqual([i for i in range(len(before)) if before[i] != after[i]], [QREC + Q_DELETED, 2 * QREC + Q_DELETED])
        lines = self.urna("list")[1].splitlines()
        self.assertEqual(lines[2].split(), ["2", "yes", "2", "Drop"])
        for args, code in ((["delete", "4"], 1), (["delete", "201"], 1), (["delete", "0"], 64), (["delete"], 64),
                           (["delete", "1", "2"], 64), (["delete", "--bogus", "1"], 64)):
            with self.subTest(args=args):
                self.assertEqual(self.urna(*args)[0], code)
        self.assertEqual(harness.read_bytes(self.path("URNA!.QST")), after)
        # The door no longer offers it; undelete puts back exactly what was there.
        with harness.Door(args=["--local"], cwd=self.dir) as door:
            door.wait_for_text("Select Command", timeout=15)
            door.send_text("v")
            door.wait_for_text("1. Keep")
            self.assertNotIn("Drop", door.screen_text())
        self.assertEqual(self.urna("undelete", "2")[:2], (0, "Question 2 restored: Drop\n"))
        self.assertEqual(self.urna("undelete", "3")[0], 0)
        self.assertEqual(harness.read_bytes(self.path("URNA!.QST")), before)
        # Deleted again, reclaim removes the damaged record for good.
        self.urna("delete", "3")
        code, out, err = self.urna("reclaim")
        self.assertEqual(code, 0, err)
        self.assertEqual(harness.read_bytes(self.path("URNA!.QST")), before[:2 * QREC])


class PruneTest(ToolDir):

    def test_records_without_a_vote_go_and_nobody_can_vote_twice(self):
        harness.write_file(self.dir, "URNA!.QST", question("Zero", ["A"], votes=[1]) +
                           question("One", ["A"], votes=[1], deleted=1) + question("Two", ["A"], votes=[2]))
        records = [voter("Ann", [0, 2]), voter("Bob", []), voter("Cid", [1], b"kept bytes"),
                   voter("Dee", [9, 150]), voter("Eve", [], b"junk"), voter("Fay", [2])]
        old = b"".join(records)
        harness.write_file(self.dir, "URNA!.USR", old)
        os.chmod(self.path("URNA!.USR"), 0o660)
        code, out, err = self.urna("prune")
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "Removed 3 voter record(s) that held no vote; 3 left, room for 29997 more.\n"
                              "Kept the old file as URNA!.USR.bak.\n")
        # Ann, Cid (a vote on a deleted question, which undelete brings back) and Fay, as they were.
        self.assertEqual(harness.read_bytes(self.path("URNA!.USR")), records[0] + records[2] + records[5])
        self.assertEqual(harness.read_bytes(self.path("URNA!.USR.bak")), old)
        self.assertEqual(os.stat(self.path("URNA!.USR")).st_mode & 0o777, 0o660)
        self.assertEqual(self.urna("check")[0], 0)
        self.assertEqual(self.urna("prune")[:2], (0, "Nothing to prune: each of the 3 voter record(s) holds a vote.\n"))
        self.assertEqual(harness.read_bytes(self.path("URNA!.USR.bak")), old)

    def test_refused_beside_a_door_and_on_a_torn_file(self):
        harness.write_file(self.dir, "URNA!.QST", question("Zero", ["A"]))
        harness.write_file(self.dir, "URNA!.USR", voter("Bob") + voter("Ann", [0]))
        before = harness.read_bytes(self.path("URNA!.USR"))
        with harness.Door(args=["--local"], cwd=self.dir) as door:
            door.wait_for_text("Select Command", timeout=15)
            code, out, err = self.urna("prune")
            self.assertEqual((code, out), (1, ""))
            self.assertIn("refused: a door is running in this directory", err)
            door.send_text("e")
            door.wait_exit(15)
        self.assertEqual(harness.read_bytes(self.path("URNA!.USR")), before + voter("Sysop"))
        harness.write_file(self.dir, "URNA!.USR", before + b"torn")
        code, _, err = self.urna("prune")
        self.assertEqual(code, 1)
        self.assertIn("torn tail", err)
        self.assertFalse(os.path.exists(self.path("URNA!.USR.bak")))

    def test_a_full_voter_file_is_reported_and_prune_makes_room(self):
        """At 30000 records a new caller is turned away: the log says why, the BBS
        gets the errorlevel of a failed start, check reports it; after a prune the
        caller gets in."""
        harness.write_file(self.dir, "URNA!.QST", question("Zero", ["A"], votes=[1000]))
        harness.write_file(self.dir, "URNA!.USR", b"".join(
            voter("Caller %d" % m, [0] if m % 30 == 0 else []) for m in range(30000)))
        with harness.Door(args=["--local"], cwd=self.dir) as door:
            door.wait_for_text("Unable to access user file. File may be locked or full.", timeout=15)
            door.wait_for_text("Press [ENTER] to continue.")
            door.send_key("Enter")
            self.assertEqual(door.wait_exit(15), 69)
        log = harness.read_text(self.path("URNA!.LOG"))
        self.assertIn("The voter file URNA!.USR is full (30000 callers): a new caller cannot enter; "
                      "urna prune makes room", log)
        code, out, _ = self.urna("check")
        self.assertEqual(code, 1)
        self.assertIn("URNA!.USR: 30000 voter records, 100 % of the 30000", out)
        code, out, err = self.urna("prune")
        self.assertEqual(code, 0, err)
        self.assertIn("Removed 29000 voter record(s) that held no vote; 1000 left", out)
        self.assertEqual(self.urna("check")[0], 0)
        with harness.Door(args=["--local"], cwd=self.dir) as door:
            door.wait_for_text("Select Command", timeout=15)
            door.send_text("e")
            self.assertEqual(door.wait_exit(15), 0)
        self.assertEqual(os.path.getsize(self.path("URNA!.USR")), 1001 * UREC)


NOBODY = 65534


class AsRootTest(ToolDir):
    """The tools run as root (from cron, say) in a door directory that the doors'
    account owns and anyone may write to: names planted there must not lead
    them to files elsewhere, nor to files of another account."""

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("needs root")
        self.outside = tempfile.mkdtemp(prefix="urna-outside-")
        self.addCleanup(shutil.rmtree, self.outside, True)
        harness.write_file(self.dir, "URNA!.QST", question("Zero", ["A"], votes=[1]) +
                           question("One", ["A"], deleted=1))
        harness.write_file(self.dir, "URNA!.USR", voter("Ann", [0]))
        for name in ("URNA!.QST", "URNA!.USR"):
            os.chown(self.path(name), NOBODY, NOBODY)
        os.chown(self.dir, NOBODY, NOBODY)
        os.chmod(self.dir, 0o777)
        # A file of root's elsewhere, with what check --repair would cut.
        self.precious = os.path.join(self.outside, "precious")
        harness.write_file(self.outside, "precious", voter("Root", [0]) + b"a torn tail")

    def plant(self, name, target):
        os.unlink(self.path(name)) if os.path.lexists(self.path(name)) else None
        os.symlink(target, self.path(name))

    def test_a_link_leading_out_or_a_file_of_another_account_is_refused(self):
        tools = [(["check"], 2), (["check", "--repair"], 2), (["prune"], 1), (["reclaim"], 1)]
        for setup in ("link out", "other owner", "link to another owner's file in the directory"):
            for args, code in tools:
                with self.subTest(setup=setup, args=args):
                    for name in ("URNA!.USR", "voters"):
                        if os.path.lexists(self.path(name)):
                            os.unlink(self.path(name))
                    harness.write_file(self.dir, "URNA!.USR", voter("Ann", [0]) + b"torn")
                    os.chown(self.path("URNA!.USR"), NOBODY, NOBODY)
                    if setup == "link out":
                        self.plant("URNA!.USR", self.precious)
                        why = "URNA!.USR is a symbolic link leading out of the door directory"
                    elif setup == "other owner":
                        os.chown(self.path("URNA!.USR"), 1234, 1234)
                        why = ("URNA!.USR belongs to uid 1234, not to the door directory's owner (uid %d)"
                               % NOBODY)
                    else:
                        os.rename(self.path("URNA!.USR"), self.path("voters"))
                        os.chown(self.path("voters"), 0, 0)
                        self.plant("URNA!.USR", "voters")
                        why = "URNA!.USR belongs to uid 0, not to the door directory's owner"
                    before = harness.read_bytes(self.path("URNA!.USR"))
                    res = harness.run_urna(args, cwd=self.dir)
                    self.assertEqual(res.returncode, code, res.stderr)
                    self.assertIn(why, res.stderr.decode())
                    self.assertEqual(harness.read_bytes(self.path("URNA!.USR")), before)
                    self.assertEqual(harness.read_bytes(self.precious), voter("Root", [0]) + b"a torn tail")
                    self.assertFalse([f for f in os.listdir(self.dir) if f.endswith((".bak", ".new"))])
        # The closings file, which urna close and reopen change.
        self.plant("URNA!.CLS", self.precious)
        for args in (["close", "1"], ["reopen", "1"]):
            with self.subTest(args=args):
                res = harness.run_urna(args, cwd=self.dir)
                self.assertEqual(res.returncode, 1, res.stderr)
                self.assertIn("URNA!.CLS is a symbolic link leading out of the door directory", res.stderr.decode())
                self.assertEqual(harness.read_bytes(self.precious), voter("Root", [0]) + b"a torn tail")
        os.unlink(self.path("URNA!.CLS"))
        # A link inside the directory to the owner's own file is the sysop's business.
        for name in ("URNA!.USR", "voters"):
            if os.path.lexists(self.path(name)):
                os.unlink(self.path(name))
        harness.write_file(self.dir, "voters", voter("Ann", [0]) + b"torn")
        os.chown(self.path("voters"), NOBODY, NOBODY)
        self.plant("URNA!.USR", "voters")
        res = harness.run_urna(["check", "--repair"], cwd=self.dir)
        self.assertEqual(res.returncode, 1, res.stderr)
        self.assertEqual(harness.read_bytes(self.path("voters")), voter("Ann", [0]))

    def test_a_planted_new_file_is_never_put_in_place(self):
        """A lone URNA!.USR.new, even a link to root's file, is removed by reclaim
        (the link itself, never its target) and never renamed into place; what
        reclaim writes as root is the directory owner's."""
        self.plant("URNA!.USR.new", self.precious)
        with harness.Door(args=["--local"], cwd=self.dir) as door:
            door.wait_for_text("Select Command", timeout=15)
            door.send_text("e")
            door.wait_exit(15)
        self.assertTrue(os.path.islink(self.path("URNA!.USR.new")))
        self.assertFalse(os.path.islink(self.path("URNA!.USR")))
        code, out, err = self.urna("reclaim")
        self.assertEqual(code, 0, err)
        self.assertIn("Removed the unfinished new files", out)
        self.assertFalse(os.path.lexists(self.path("URNA!.USR.new")))
        self.assertEqual(harness.read_bytes(self.precious), voter("Root", [0]) + b"a torn tail")
        for name in ("URNA!.QST", "URNA!.USR", "URNA!.QST.bak", "URNA!.USR.bak"):
            with self.subTest(name=name):
                self.assertFalse(os.path.islink(self.path(name)))
                self.assertEqual(os.stat(self.path(name)).st_uid, NOBODY)
        self.assertEqual(self.urna("check")[0], 0)

    def test_a_marker_not_written_by_reclaim_is_refused(self):
        harness.write_file(self.dir, "URNA!.USR.new", voter("Mallory"))
        os.chown(self.path("URNA!.USR.new"), NOBODY, NOBODY)
        st = os.stat(self.path("URNA!.USR.new"))
        for owner, link in ((1234, False), (NOBODY, True)):
            with self.subTest(owner=owner, link=link):
                marker = self.path("URNA!.RCL")
                if os.path.lexists(marker):
                    os.unlink(marker)
                text = ("urna reclaim: new files to put in place\nURNA!.USR %d %d %d 0\n"
                        % (st.st_dev, st.st_ino, st.st_size))
                target = os.path.join(self.outside, "marker") if link else marker
                harness.write_file(os.path.dirname(target), os.path.basename(target), text.encode())
                os.chown(target, owner, owner)
                if link:
                    os.symlink(target, marker)
                before = (harness.read_bytes(self.path("URNA!.QST")), harness.read_bytes(self.path("URNA!.USR")))
                code, out, err = self.urna("reclaim")
                self.assertEqual(code, 1, out)
                self.assertIn("cannot finish an interrupted reclaim", err)
                self.assertEqual((harness.read_bytes(self.path("URNA!.QST")),
                                  harness.read_bytes(self.path("URNA!.USR"))), before)
                self.assertTrue(os.path.exists(self.path("URNA!.USR.new")))


class OutputFileTest(ToolDir):

    def setUp(self):
        super().setUp()
        harness.write_file(self.dir, "URNA!.QST", question("Page", ["A", "B"], votes=[2, 1]))
        self.www = self.path("www")
        os.mkdir(self.www)
        self.page = os.path.join(self.www, "polls.html")

    def results_to(self, path, umask=0o022, wrapper=()):
        res = subprocess.run(list(wrapper) + [harness.urna_bin(), "results", "-f", "html", "-o", path],
                             cwd=self.dir, capture_output=True, timeout=60, preexec_fn=lambda: os.umask(umask))
        return res.returncode

    def test_killed_at_any_system_call_nothing_piles_up(self):
        """From cron, a kill at any point: the page is the old one or the new one,
        only a kill at the final rename leaves the one temporary file, and the next
        run removes it."""
        if not harness.strace_works():
            self.skipTest("no working strace")
        self.assertEqual(self.results_to(self.page), 0)
        # The page says the minute it was made, which may pass during the runs.
        def page():
            return re.sub(rb'<p class="updated">[^<]*</p>', b"", harness.read_bytes(self.page))
        new = page()
        leftovers = set()
        kills = 0
        for call in ("openat", "write", "fchmod", "fchown", "fsync", "close", "linkat", "rename", "unlink",
                     "fdatasync", "getcwd", "newfstatat"):
            for when in range(1, 7):
                harness.write_file(self.www, "polls.html", b"old page")
                wrapper = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                           "inject=%s:signal=SIGKILL:when=%d" % (call, when)]
                code = self.results_to(self.page, wrapper=wrapper)
                if code == 0:
                    continue
                kills += 1
                names = sorted(os.listdir(self.www))
                with self.subTest(call=call, when=when):
                    self.assertIn(page(), (b"old page", new))
                    self.assertIn(names, (["polls.html"], ["polls.html", "polls.html.urna-tmp"]))
                    if len(names) == 2:
                        leftovers.add(call)
                    self.assertEqual(self.results_to(self.page), 0)
                    self.assertEqual(os.listdir(self.www), ["polls.html"])
                    self.assertEqual(page(), new)
        self.assertGreater(kills, 10)
        self.assertTrue(leftovers <= {"rename"}, leftovers)

    def test_the_new_page_takes_the_mode_of_the_file_it_replaces(self):
        elsewhere = os.path.join(self.dir, "private")
        harness.write_file(self.dir, "private", b"the link's target")
        os.chmod(elsewhere, 0o600)
        os.symlink(elsewhere, self.page)
        self.assertEqual(self.results_to(self.page), 0)
        info = os.lstat(self.page)
        self.assertTrue(os.path.isfile(self.page) and not os.path.islink(self.page))
        self.assertEqual(info.st_mode & 0o777, 0o644)  # for the web server: not the target's 0600
        self.assertEqual((harness.read_bytes(elsewhere), os.stat(elsewhere).st_mode & 0o777),
                         (b"the link's target", 0o600))
        os.chmod(self.page, 0o640)
        self.assertEqual(self.results_to(self.page, umask=0o077), 0)
        self.assertEqual(os.stat(self.page).st_mode & 0o777, 0o640)  # the regular file it replaced
        os.unlink(self.page)
        self.assertEqual(self.results_to(self.page, umask=0o027), 0)
        self.assertEqual(os.stat(self.page).st_mode & 0o777, 0o640)  # 0644 under the umask


class PastTheLimitsTest(ToolDir):
    """Files longer than the booth can hold (written by something else): the
    tools and the door read only the 200 questions and 30000 voters the format
    holds, and check reports the rest."""

    def test_a_question_file_past_200_records(self):
        inside = [question("Q%d" % k, ["A", "B"], votes=[0, int(k == 3)]) for k in range(200)]
        inside[3] = bytearray(inside[3])
        inside[3][Q_TOTAL] = 99  # a total check --repair puts right
        inside[3] = bytes(inside[3])
        beyond = [question("Beyond %d" % k, ["A"]) for k in range(800)]
        data = b"".join(inside + beyond) + b"torn"
        harness.write_file(self.dir, "URNA!.QST", data)
        harness.write_file(self.dir, "URNA!.USR", voter("Ann", [3]))
        limit = os.path.join(self.dir, "limit")
        os.mkdir(limit)
        harness.write_file(limit, "URNA!.QST", b"".join(inside))
        for form in ("text", "json", "csv"):
            with self.subTest(form=form):
                code, out, err = self.urna("results", "-f", form)
                self.assertEqual(code, 0, err)
                self.assertEqual(out, self.urna("results", "-f", form, cwd=limit)[1])
                self.assertEqual(err, "urna results: URNA!.QST holds 1000 records; only the first 200, all the "
                                      "booth can show, were read (see urna check)\n")
        self.assertIn("lies beyond the 200", self.urna("results", "-q", "500")[2])
        self.assertIn("there is no question 1001", self.urna("results", "-q", "1001")[2])
        listed = self.urna("list")[1].splitlines()
        self.assertEqual(listed[-2:], ["200 question(s), 0 deleted; room for 0 more.",
                                       "URNA!.QST holds 1000 records; only the first 200, all the booth can show, "
                                       "were read (see urna check)"])
        self.assertNotIn("Beyond", "\n".join(listed))
        code, out, _ = self.urna("check")
        self.assertEqual(code, 1)
        self.assertIn("URNA!.QST: torn tail: 4 byte(s) of a partial record 1000 at offset 612000 [repairable]", out)
        self.assertIn("URNA!.QST: 800 record(s) beyond the limit of 200 (records 200 to 999", out)
        self.assertIn("record 3 (question 4): total 99 differs", out)
        code, out, _ = self.urna("check", "--repair")
        self.assertEqual(code, 1)
        self.assertIn("3 problem(s) found; 2 change(s) made; 1 problem(s) left.", out)
        repaired = harness.read_bytes(self.path("URNA!.QST"))
        self.assertEqual(len(repaired), 1000 * QREC)
        self.assertEqual(repaired[3 * QREC + Q_TOTAL], 1)
        self.assertEqual(repaired[200 * QREC:], b"".join(beyond))
        self.assertEqual(harness.read_bytes(self.path("URNA!.QST.bak")), data)

    def test_a_voter_file_past_30000_records(self):
        harness.write_file(self.dir, "URNA!.QST", question("Zero", ["A"], votes=[1]))
        others = b"".join(voter("Caller %d" % m, [0]) for m in range(30000))
        for before, code in ((29999, 0), (30000, 69)):
            with self.subTest(sysop_at=before):
                # "Sysop" (the local caller) at record `before` of 30001.
                data = others[:before * UREC] + voter("Sysop", [0]) + others[before * UREC:]
                harness.write_file(self.dir, "URNA!.USR", data)
                with harness.Door(args=["--local"], cwd=self.dir) as door:
                    if code == 0:
                        door.wait_for_text("Select Command", timeout=15)
                        door.send_text("e")
                    else:
                        door.wait_for_text("Press [ENTER] to continue.", timeout=15)
                        door.send_key("Enter")
                    self.assertEqual(door.wait_exit(15), code)
                self.assertEqual(harness.read_bytes(self.path("URNA!.USR")), data)
        code, out, _ = self.urna("check")
        self.assertEqual(code, 1)
        self.assertIn("URNA!.USR: 30001 voter records, more than 30000", out)


class KilledToolTest(ToolDir):
    """delete, undelete and prune killed at each of their system calls: the next
    tool to take the files finds the change whole or not at all, and check is
    clean."""

    CALLS = ("openat", "pread64", "pwrite64", "write", "fdatasync", "fsync", "ftruncate", "linkat", "rename",
             "unlink", "close", "fcntl")

    def killed(self, args, call, when):
        wrapper = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                   "inject=%s:signal=SIGKILL:when=%d" % (call, when)]
        return subprocess.run(wrapper + [harness.urna_bin()] + args, cwd=self.dir, capture_output=True,
                              timeout=60).returncode

    def walk(self, setup, args, again, expected):
        kills = 0
        for call in self.CALLS:
            for when in range(1, 9):
                setup()
                if self.killed(args, call, when) == 0:
                    break
                kills += 1
                with self.subTest(args=args, call=call, when=when):
                    code, out, err = self.urna(*again)
                    self.assertEqual(code, 0, out + err)
                    self.assertEqual(expected(), True)
                    code, out, err = self.urna("check")
                    self.assertEqual(code, 0, out + err)
        self.assertGreater(kills, 10)

    def test_killed_anywhere_the_change_is_whole(self):
        if not harness.strace_works():
            self.skipTest("no working strace")
        questions = question("Zero", ["A"], votes=[2]) + question("One", ["A", "B"], votes=[1, 1])
        voters = [voter("Ann", [0, 1]), voter("Bob", []), voter("Cid", [0, 1]), voter("Dee", [])]

        def booth():
            for name in os.listdir(self.dir):
                os.unlink(self.path(name))
            harness.write_file(self.dir, "URNA!.QST", questions)
            harness.write_file(self.dir, "URNA!.USR", b"".join(voters))

        def files():
            return harness.read_bytes(self.path("URNA!.QST")), harness.read_bytes(self.path("URNA!.USR"))

        deleted = bytearray(questions)
        deleted[QREC + Q_DELETED] = 1
        self.walk(booth, ["delete", "2"], ["delete", "2"],
                  lambda: files() == (bytes(deleted), b"".join(voters)))

        def deleted_booth():
            booth()
            harness.write_file(self.dir, "URNA!.QST", bytes(deleted))

        self.walk(deleted_booth, ["undelete", "2"], ["undelete", "2"],
                  lambda: files() == (questions, b"".join(voters)))
        self.walk(booth, ["prune"], ["prune"], lambda: files() == (questions, voters[0] + voters[2]))


if __name__ == "__main__":
    harness.main()
