"""`urna list`, `urna undelete` and `urna reclaim`, with doors in the way.

Reclaim renumbers the questions, so it is refused while a door runs in the
directory (the door holds a shared lock on URNA!.RUN); with several voters
every flag must follow its question to its new number, and flags of the
removed questions must go. A door started while a reclaim holds the lock
waits for it. An interrupted reclaim is finished or undone by the next.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import harness
from booth_files import NAME_SIZE, Q_DELETED, QREC, U_FLAGS, UREC, parse_question, question, voter
from test_new_questions import Caller

def lock(path):
    """An OFD lock on a whole file, as a door or reclaim takes it; returns the descriptor."""
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
    harness.ofd_lock(fd)
    return fd


class ToolCase(harness.DoorTestCase):

    def urna(self, *args):
        res = harness.run_urna(list(args), cwd=self.dir, timeout=30)
        return res.returncode, res.stdout.decode("utf-8"), res.stderr.decode("utf-8")

    def write(self, name, data):
        harness.write_file(self.dir, name, data)

    def read(self, name):
        return harness.read_bytes(self.path(name))


class ListUndeleteTest(ToolCase):

    def test_list_then_undelete(self):
        self.write("URNA!.QST", question("Kept", ["A"], votes=[3]) + question("Hidden", ["A", "B"], votes=[1, 1],
                                                                                 deleted=1) +
                   question("Broken", ["A"], n=99))
        code, out, _ = self.urna("list")
        self.assertEqual(code, 0)
        lines = out.splitlines()
        self.assertEqual(lines[0].split(), ["#", "Deleted", "Votes", "Question"])
        self.assertEqual(lines[1].split(), ["1", "3", "Kept"])
        self.assertEqual(lines[2].split(), ["2", "yes", "2", "Hidden"])
        self.assertIn("damaged", lines[3])
        self.assertEqual(lines[4], "3 question(s), 1 deleted; room for 197 more.")
        before = self.read("URNA!.QST")
        code, out, _ = self.urna("undelete", "2")
        self.assertEqual((code, out), (0, "Question 2 restored: Hidden\n"))
        after = self.read("URNA!.QST")
        self.assertEqual([i for i in range(len(before)) if before[i] != after[i]], [QREC + Q_DELETED])
        self.assertEqual(self.urna("undelete", "2")[:2], (0, "Question 2 is not deleted: Hidden\n"))
        for args, code in ((["undelete", "4"], 1), (["undelete", "3"], 0), (["undelete", "0"], 64),
                           (["undelete"], 64), (["undelete", "1", "2"], 64), (["list", "x"], 64)):
            with self.subTest(args=args):
                self.assertEqual(self.urna(*args)[0], code)
        self.assertEqual(self.read("URNA!.QST"), after)
        # The door lists the restored question again.
        door = self.open_door(args=["--local"], cwd=self.dir)
        door.wait_for_text("Select Command", timeout=15)
        door.send_text("v")
        door.wait_for_text("2. Hidden")

    def test_list_without_questions(self):
        self.write("URNA!.QST", b"")
        self.assertEqual(self.urna("list")[:2], (0, "There are no questions.\n"))
        self.assertEqual(self.urna("undelete", "1")[0], 1)


class HelpTest(ToolCase):

    def test_help_for_every_tool(self):
        code, out, _ = self.urna("help")
        self.assertEqual(code, 0)
        for tool in ("results", "check", "list", "undelete", "reclaim"):
            with self.subTest(tool=tool):
                self.assertIn("urna %s " % tool, out)
                for args in (["help", tool], [tool, "--help"], [tool, "-h"]):
                    code, text, _ = self.urna(*args)
                    self.assertEqual(code, 0)
                    self.assertTrue(text.startswith("Usage: urna %s" % tool), text)
        self.assertIn("URNA!.RUN", self.urna("reclaim", "--help")[1])
        self.assertEqual(self.urna("help", "--help")[:2], (0, out))
        self.assertEqual(self.urna("help", "bogus")[0], 64)
        code, text, _ = self.urna("--help")
        self.assertEqual(code, 0)
        self.assertIn("--new", text)
        self.assertIn("urna help", text)
        self.assertEqual(os.listdir(self.dir), [])

    def test_output_nobody_received_is_a_failure(self):
        """A list, a report or a help text written to a full disk."""
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        self.write("URNA!.QST", question("Listed", ["A"], votes=[1]))
        self.write("URNA!.USR", voter("Ann", {0: 1}))
        for args in (["list"], ["check"], ["help"], ["check", "--help"], ["results"], ["results", "-f", "json"]):
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    res = subprocess.run([harness.urna_bin()] + args, cwd=self.dir, stdout=full,
                                         stderr=subprocess.PIPE, timeout=30)
                self.assertEqual(res.returncode, 1)
                self.assertEqual(res.stderr.count(b"cannot write the output: No space left on device"), 1,
                                 res.stderr)


# Six questions, three of them deleted: 0 stays 0, 2 becomes 1, 5 becomes 2.
QUESTIONS = [("Zero", 0), ("One", 1), ("Two", 0), ("Three", 1), ("Four", 1), ("Five", 0)]
NEW_NUMBERS = {0: 0, 2: 1, 5: 2}


VOTERS = [
    ("Ann", {0: 1, 1: 1, 2: 1, 3: 1, 4: 1, 5: 1}, b""),
    ("Bob", {1: 1, 3: 1, 4: 1}, b"junk"),
    ("Cid", {5: 1}, b""),
    ("Dee", {2: 1, 4: 1, 9: 1}, b""),  # 9: a question that does not exist
    ("Sysop", {0: 1, 3: 1}, b""),
]


def booth_questions(voters):
    """QUESTIONS, each with one vote for each voter flagged for it."""
    return b"".join(question(t, ["A", "B"], votes=[sum(1 for _, f, _ in voters if f.get(k)), 0], deleted=d)
                    for k, (t, d) in enumerate(QUESTIONS))


class ReclaimTest(ToolCase):

    def write_booth(self):
        self.write("URNA!.QST", booth_questions(VOTERS))
        self.write("URNA!.USR", b"".join(voter(n, f, t) for n, f, t in VOTERS))

    def test_refused_while_a_door_runs_then_done(self):
        self.write_booth()
        before = (self.read("URNA!.QST"), self.read("URNA!.USR"))
        door = self.open_door(args=["--local"], cwd=self.dir)
        door.wait_for_text("Select Command", timeout=15)
        code, out, err = self.urna("reclaim")
        self.assertEqual(code, 1)
        self.assertIn("refused: a door is running in this directory", err)
        self.assertEqual((self.read("URNA!.QST"), self.read("URNA!.USR")), before)
        self.assertFalse([f for f in os.listdir(self.dir) if f.endswith((".bak", ".new"))])
        door.send_text("e")
        self.assertEqual(door.wait_exit(), 0)
        code, out, err = self.urna("reclaim")
        self.assertEqual(code, 0, err)
        self.assertIn("Removed 3 deleted question(s).", out)
        self.assertIn("Question 3 is now question 2.", out)
        self.assertIn("Question 6 is now question 3.", out)

    def test_flags_follow_their_questions_exactly(self):
        self.write_booth()
        old_q, old_u = self.read("URNA!.QST"), self.read("URNA!.USR")
        code, out, err = self.urna("reclaim")
        self.assertEqual(code, 0, err)
        new_q, new_u = self.read("URNA!.QST"), self.read("URNA!.USR")
        self.assertEqual(new_q, b"".join(old_q[k * QREC:(k + 1) * QREC] for k in sorted(NEW_NUMBERS)))
        self.assertEqual([parse_question(new_q, k)["question"] for k in range(3)], ["Zero", "Two", "Five"])
        self.assertEqual(len(new_u), len(old_u))
        for m, (name, flags, tail) in enumerate(VOTERS):
            with self.subTest(voter=name):
                old, new = old_u[m * UREC:(m + 1) * UREC], new_u[m * UREC:(m + 1) * UREC]
                self.assertEqual(new[:NAME_SIZE], old[:NAME_SIZE])
                expected = bytearray(200)
                for k, v in flags.items():
                    if k in NEW_NUMBERS:
                        expected[NEW_NUMBERS[k]] = v
                self.assertEqual(new[U_FLAGS:], bytes(expected))
        self.assertEqual(self.read("URNA!.QST.bak"), old_q)
        self.assertEqual(self.read("URNA!.USR.bak"), old_u)
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["URNA!.QST", "URNA!.QST.bak", "URNA!.RUN", "URNA!.USR", "URNA!.USR.bak"])
        self.assertEqual(self.urna("check")[0], 0)
        # The sysop (voted on old 0 and the deleted 3) may vote on Two and Five only.
        door = self.open_door(args=["--local"], cwd=self.dir)
        door.wait_for_text("Select Command", timeout=15)
        door.send_text("v")
        door.wait_for_text("[Page 1]")
        rows = [r.rstrip() for r in door.screen_text()]
        self.assertEqual(rows[2:5], ["1. Two", "2. Five", ""])
        # Nothing left to reclaim: nothing changes.
        door.send_text("q")
        door.wait_for_text("Select Command")
        door.send_text("e")
        door.wait_exit()
        self.assertEqual(self.urna("reclaim")[:2], (0, "Nothing to reclaim: no question is deleted.\n"))
        self.assertEqual(self.read("URNA!.QST"), new_q)

    def test_a_door_waits_while_reclaim_holds_the_presence_file(self):
        self.write("URNA!.QST", question("Waiting", ["A"]))
        fd = lock(self.path("URNA!.RUN"))
        self.addCleanup(lambda: os.close(fd) if fd is not None else None)
        door = self.open_door(args=["--local"], cwd=self.dir)
        with self.assertRaises(harness.DoorError):
            door.wait_for_text("Select Command", timeout=1.5)
        os.close(fd)
        fd = None
        door.wait_for_text("Select Command", timeout=15)

    def test_files_keep_the_owner_and_permissions_the_doors_use(self):
        """Run as root from cron, reclaim (and a results page written over an old
        one) leave files the doors' own user can still open for writing."""
        if os.geteuid() != 0:
            self.skipTest("needs root to hand files to another user")
        door_user = 65534
        self.write_booth()
        os.chown(self.dir, door_user, door_user)  # the doors' user owns the directory
        os.chmod(self.dir, 0o777)
        for name, mode in (("URNA!.QST", 0o660), ("URNA!.USR", 0o600)):
            os.chown(self.path(name), door_user, door_user)
            os.chmod(self.path(name), mode)
        self.write("polls.html", b"old page")
        os.chown(self.path("polls.html"), door_user, door_user)
        os.chmod(self.path("polls.html"), 0o640)
        old_umask = os.umask(0o077)
        self.addCleanup(os.umask, old_umask)
        self.assertEqual(self.urna("reclaim")[0], 0)
        self.assertEqual(self.urna("results", "-f", "html", "-o", "polls.html")[0], 0)
        for name, mode in (("URNA!.QST", 0o660), ("URNA!.USR", 0o600), ("polls.html", 0o640)):
            with self.subTest(name):
                info = os.stat(self.path(name))
                self.assertEqual((info.st_uid, info.st_gid, info.st_mode & 0o777), (door_user, door_user, mode))
        # The presence file reclaim made can be opened by the doors' user too.
        self.assertEqual(os.stat(self.path("URNA!.RUN")).st_mode & 0o444, 0o444)
        # The door's user opens the new question file for update, as a vote does.
        res = subprocess.run([harness.urna_bin(), "undelete", "1"], cwd=self.dir, user=door_user,
                             capture_output=True, timeout=30)
        self.assertEqual(res.returncode, 0, res.stderr)

    def test_a_presence_file_reclaim_may_not_make_is_no_running_door(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run reclaim as another user")
        self.write_booth()
        os.chmod(self.dir, 0o755)  # the other user may read but not make URNA!.RUN
        res = subprocess.run([harness.urna_bin(), "reclaim"], cwd=self.dir, user=65534, capture_output=True,
                             timeout=30)
        self.assertEqual(res.returncode, 1)
        self.assertEqual(res.stderr, b"urna reclaim: cannot open URNA!.RUN: Permission denied\n")

    def test_torn_tails_refused(self):
        self.write("URNA!.QST", question("A", ["A"], deleted=1) + b"x")
        code, _, err = self.urna("reclaim")
        self.assertEqual(code, 1)
        self.assertIn("torn tail", err)

    def test_new_files_without_the_marker_are_never_used(self):
        """A reclaim stopped before its marker was written, or .new files planted by
        anyone who may write in the directory: the old files stay in use (a door
        starting does not take them either), and the next reclaim removes them
        and works from the old files."""
        self.write_booth()
        old_q, old_u = self.read("URNA!.QST"), self.read("URNA!.USR")
        self.assertEqual(self.urna("reclaim")[0], 0)
        want = (self.read("URNA!.QST"), self.read("URNA!.USR"))
        for planted in (("URNA!.QST.new", "URNA!.USR.new"), ("URNA!.USR.new",)):
            with self.subTest(planted=planted):
                self.write("URNA!.QST", old_q)
                self.write("URNA!.USR", old_u)
                for name in planted:
                    self.write(name, voter("Ann", {}) if "USR" in name else b"half")
                door = self.open_door(args=["--local"], cwd=self.dir)
                door.wait_for_text("Select Command", timeout=15)
                door.send_text("e")
                self.assertEqual(door.wait_exit(15), 0)
                self.assertEqual((self.read("URNA!.QST"), self.read("URNA!.USR")), (old_q, old_u))
                code, out, _ = self.urna("check")
                self.assertEqual(code, 1)
                self.assertIn("A reclaim that put nothing in place left %s" % planted[0], out)
                code, out, err = self.urna("reclaim")
                self.assertEqual(code, 0, err)
                self.assertIn("Removed the unfinished new files", out)
                self.assertIn("Removed 3 deleted question(s).", out)
                self.assertEqual((self.read("URNA!.QST"), self.read("URNA!.USR")), want)
                self.assertFalse([f for f in os.listdir(self.dir) if ".new" in f or f == "URNA!.RCL"])


# Preloaded into urna reclaim: the process kills itself with SIGKILL at the
# CRASH_AT-th call of rename, unlink or link, before the call takes effect,
# as a power cut or a kill -9 at that moment would leave the directory.
CRASH_SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
static int calls;
static void maybe_crash(void) {
    const char *at = getenv("CRASH_AT");
    if (at != NULL && ++calls == atoi(at)) raise(SIGKILL);
}
int rename(const char *a, const char *b) {
    maybe_crash();
    return ((int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename"))(a, b);
}
int link(const char *a, const char *b) {
    maybe_crash();
    return ((int (*)(const char *, const char *))dlsym(RTLD_NEXT, "link"))(a, b);
}
int unlink(const char *a) {
    maybe_crash();
    return ((int (*)(const char *))dlsym(RTLD_NEXT, "unlink"))(a);
}
"""


class ReclaimCrashTest(ToolCase):
    """Reclaim killed at each of its file operations, and killed again while
    the next one clears up: every time a door started afterwards must see a
    matching pair of files (the old ones or the new ones, never new questions
    with old flags), and a last reclaim must end with the new pair."""

    def setUp(self):
        super().setUp()
        if not shutil.which("cc"):
            self.skipTest("no C compiler for the crash shim")
        shim_dir = tempfile.mkdtemp(prefix="urna-shim-")
        self.addCleanup(shutil.rmtree, shim_dir, True)
        source = os.path.join(shim_dir, "crash.c")
        with open(source, "w") as f:
            f.write(CRASH_SHIM)
        self.shim = os.path.join(shim_dir, "crash.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", self.shim, source, "-ldl"], check=True)

    def booth(self):
        self.fresh_dir()
        voters = VOTERS + [("Joe Caller", {0: 1, 5: 1}, b"")]
        self.write("URNA!.QST", booth_questions(voters))
        self.write("URNA!.USR", b"".join(voter(n, f, t) for n, f, t in voters))

    def reclaim(self, crash_at=None):
        env = {"LD_PRELOAD": self.shim, "CRASH_AT": str(crash_at or 0),
               "ASAN_OPTIONS": "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", "")}
        return harness.run_urna(["reclaim"], cwd=self.dir, env=env, timeout=30).returncode

    def pair_after_a_door_starts(self):
        caller = Caller(self, self.dir)
        caller.sock.close()  # hangs up at once; only the door's start-up matters here
        caller.proc.wait(15)
        return self.read("URNA!.QST"), self.read("URNA!.USR")

    def expected(self):
        self.booth()
        old = (self.read("URNA!.QST"), self.read("URNA!.USR"))
        self.assertEqual(self.reclaim(), 0)
        return old, (self.read("URNA!.QST"), self.read("URNA!.USR"))

    def test_killed_anywhere_the_files_stay_usable(self):
        old, new = self.expected()
        crashes = 0
        for first in range(1, 40):
            for second in (None, 1, 2, 3):
                with self.subTest(first=first, second=second):
                    self.booth()
                    code = self.reclaim(first)
                    if code == 0:
                        break
                    self.assertEqual(code, -signal.SIGKILL)
                    crashes += 1
                    if second is not None:
                        self.assertIn(self.reclaim(second), (0, -signal.SIGKILL))
                    self.assertIn(self.pair_after_a_door_starts(), (old, new))
                    self.assertEqual(self.reclaim(), 0)
                    self.assertEqual((self.read("URNA!.QST"), self.read("URNA!.USR")), new)
                    self.assertFalse([f for f in os.listdir(self.dir) if ".new" in f])
            if code == 0:
                break
        self.assertGreater(crashes, 4)

    def test_the_next_reclaim_finishes_one_killed_between_its_renames(self):
        """Killed with the new question file in place and the new voter file
        not yet: the next reclaim, with no door in between, finishes it under
        its own locks (reading the file it already holds) and ends with the
        new pair."""
        old, new = self.expected()
        between = 0
        for first in range(1, 40):
            self.booth()
            if self.reclaim(first) == 0:
                break
            if not (os.path.exists(self.path("URNA!.RCL")) and not os.path.exists(self.path("URNA!.QST.new"))
                    and os.path.exists(self.path("URNA!.USR.new"))):
                continue
            between += 1
            with self.subTest(first=first):
                self.assertEqual(self.reclaim(), 0)
                self.assertEqual((self.read("URNA!.QST"), self.read("URNA!.USR")), new)
                self.assertFalse(os.path.exists(self.path("URNA!.RCL")))
        self.assertGreater(between, 0)

    def test_no_change_in_place_before_an_interrupted_reclaim_is_finished(self):
        """Delete, undelete and check --repair run beside doors and so cannot
        finish a reclaim; a change they made to the old files would be lost
        under the reclaim's renames. They refuse and change nothing until a
        door or a reclaim has finished it."""
        old, new = self.expected()
        marked = 0
        for first in range(1, 40):
            self.booth()
            if self.reclaim(first) == 0:
                break
            if not os.path.exists(self.path("URNA!.RCL")):
                continue
            marked += 1
            with self.subTest(first=first):
                before = (self.read("URNA!.QST"), self.read("URNA!.USR"))
                for args in (["delete", "1"], ["undelete", "2"], ["check", "--repair"]):
                    code, out, err = self.urna(*args)
                    self.assertEqual(code, 1, args)
                    self.assertIn("urna reclaim", out + err, args)
                    self.assertEqual((self.read("URNA!.QST"), self.read("URNA!.USR")), before, args)
                self.assertEqual(self.pair_after_a_door_starts(), new)
                code, out, err = self.urna("delete", "1")
                self.assertEqual(code, 0, out + err)
        self.assertGreater(marked, 0)


if __name__ == "__main__":
    harness.main()
