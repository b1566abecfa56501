"""The door's own data files on the real binary: URNA!.QST, URNA!.USR and
URNA!.LOG as a sysop may find them.

Names that are not regular files (a FIFO, a link to /dev/zero) are refused
at once with the booth's message, and the door stays usable; permission
errors (a write-protected file, a read-only door directory) fail at once
and say which file and why, instead of being waited on like a lock held by
another node (these run as an account that owns nothing, `nobody`, when the
tests run as root). The log is on file line by line, so a door killed at
its menu still leaves "entering door"; DoorDir in door.cfg keeps the log
beside the data files. A caller who hangs up while another node holds
URNA!.USR leaves the vote and its flag both on file or neither, and a signal
that arrives between the vote's two writes ends the door only after both.
strace shows every change synced before its file is closed.
"""

import fcntl
import os
import pwd
import re
import grp
import shutil
import signal
import stat
import subprocess
import time
import unittest

import harness
from booth_files import QREC, parse_question, question, voter

MENU = "Select Command"
ENTER_PROMPT = "Press [ENTER] to continue."
NO_QUESTIONS = "No questions have been created so far."
USER_FILE_FAILED = "Unable to access user file. File may be locked or full."
# Far below the 20 seconds the door waits for a file another node holds.
AT_ONCE = 8


def dorinfo(first="JANE", last="VOTER"):
    lines = ["Test BBS", "THE", "SYSOP", "COM0", "0 BAUD", "0", first, last, "Hometown", "1", "10", "45"]
    return "".join(line + "\r\n" for line in lines)


class DataFileCase(harness.DoorTestCase):

    def write(self, name, data):
        return harness.write_file(self.dir, name, data)

    def other_account(self):
        """A wrapper that runs urna as `nobody` when the tests run as root (the
        door directory then belongs to nobody); None when we are not root."""
        if os.geteuid() != 0:
            return None
        setpriv = shutil.which("setpriv")
        if not setpriv:
            self.skipTest("running as root without setpriv: cannot test permissions as another account")
        wrapper = os.path.join(harness.make_temp_dir("urna-as-nobody-"), "urna")
        self.addCleanup(shutil.rmtree, os.path.dirname(wrapper), True)
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec %s --reuid=nobody --regid=%s --clear-groups %s "$@"\n'
                    % (setpriv, self.nobody_group(), harness.urna_bin()))
        os.chmod(wrapper, 0o755)
        os.chmod(os.path.dirname(wrapper), 0o755)
        return wrapper

    @staticmethod
    def nobody_group():
        for name in ("nogroup", "nobody"):
            try:
                grp.getgrnam(name)
                return name
            except KeyError:
                pass
        return "65534"

    def give_to_nobody(self, *names):
        """The directory (and the named files) to the account the door runs as."""
        if os.geteuid() != 0:
            return
        uid = pwd.getpwnam("nobody").pw_uid
        gid = grp.getgrnam(self.nobody_group()).gr_gid if self.nobody_group() != "65534" else 65534
        os.chmod(self.dir, 0o755)
        os.chown(self.dir, uid, gid)
        for name in names:
            os.chown(self.path(name), uid, gid)

    def row_after(self, door, text):
        """The screen row below the one showing text."""
        _, r = door.wait_for_text(text, timeout=AT_ONCE)
        return door.screen_text()[r].rstrip()


class NotRegularFiles(DataFileCase):

    def test_a_fifo_as_the_question_file_is_no_questions_at_once(self):
        os.mkfifo(self.path("URNA!.QST"))
        door = self.open_door(args=["--local"])
        door.wait_for_text(MENU, timeout=15)
        for command in ("v", "r"):
            door.send_text(command)
            door.wait_for_text(NO_QUESTIONS, timeout=AT_ONCE)
            door.wait_for_text(ENTER_PROMPT, timeout=AT_ONCE)
            door.send_key("Enter")
            door.wait_for_gone(NO_QUESTIONS)
            door.wait_for_text(MENU)
        door.send_text("e")
        self.assertEqual(door.wait_exit(15), 0)
        self.assertTrue(stat.S_ISFIFO(os.stat(self.path("URNA!.QST")).st_mode))
        self.assertIn("Unable to open URNA!.QST: not a regular file in %s" % os.path.realpath(self.dir),
                      harness.read_text(self.path("URNA!.LOG")))

    def test_the_log_names_a_door_directory_of_any_length(self):
        deep = self.dir
        for letter in "abc":
            deep = os.path.join(deep, letter * 200)
        os.makedirs(deep)
        os.symlink("/dev/zero", os.path.join(deep, "URNA!.USR"))
        door = self.open_door(args=["--local"], cwd=deep)
        door.wait_for_text(ENTER_PROMPT, timeout=15)
        door.send_key("Enter")
        self.assertEqual(door.wait_exit(15), 69)
        self.assertIn("Unable to open URNA!.USR: not a regular file in %s" % os.path.realpath(deep),
                      harness.read_text(os.path.join(deep, "URNA!.LOG")))

    def test_a_fifo_as_the_log_or_the_presence_file_does_not_hold_up_the_door(self):
        for name in ("URNA!.LOG", "URNA!.RUN"):
            with self.subTest(name):
                self.fresh_dir()
                self.write("URNA!.QST", question("Open?", ["Yes", "No"]))
                os.mkfifo(self.path(name))
                door = self.open_door(args=["--local"])
                door.wait_for_text(MENU, timeout=AT_ONCE)
                door.send_text("v")  # the booth's files are used as ever
                door.wait_for_text("Vote On A Question", timeout=AT_ONCE)
                door.send_text("q")
                door.wait_for_text(MENU)
                door.send_text("e")
                self.assertEqual(door.wait_exit(15), 0)
                self.assertTrue(stat.S_ISFIFO(os.stat(self.path(name)).st_mode))

    def test_the_voter_file_as_a_link_to_dev_zero_is_refused_at_once(self):
        os.symlink("/dev/zero", self.path("URNA!.USR"))
        door = self.open_door(args=["--local"])
        self.assertEqual(self.row_after(door, USER_FILE_FAILED), ENTER_PROMPT)
        door.send_key("Enter")
        self.assertEqual(door.wait_exit(15), 69)
        self.assertIn("Unable to open URNA!.USR: not a regular file",
                      harness.read_text(self.path("URNA!.LOG")))


class Permissions(DataFileCase):

    def test_a_write_protected_question_file_says_which_file_and_why(self):
        wrapper = self.other_account()
        self.write("URNA!.QST", question("Read only?", ["Yes", "No"]))
        os.chmod(self.path("URNA!.QST"), 0o444)
        self.give_to_nobody()
        door = self.open_door(args=["--local"], binary=wrapper)
        door.wait_for_text(MENU, timeout=15)
        door.send_text("v")
        self.assertEqual(self.row_after(door, "Unable to access the question file."), "URNA!.QST: permission denied.")
        self.assertEqual(self.row_after(door, "URNA!.QST: permission denied."), ENTER_PROMPT)
        self.assertNotIn(NO_QUESTIONS, "\n".join(door.screen_text()))
        door.send_key("Enter")
        door.wait_for_text(MENU)
        door.send_text("e")
        self.assertEqual(door.wait_exit(15), 0)
        self.assertIn("Unable to open URNA!.QST: permission denied in %s" % os.path.realpath(self.dir),
                      self.log_events())

    def test_a_write_protected_voter_file_stops_the_start_at_once(self):
        wrapper = self.other_account()
        self.write("URNA!.USR", voter("Sysop"))
        os.chmod(self.path("URNA!.USR"), 0o444)
        self.give_to_nobody()
        door = self.open_door(args=["--local"], binary=wrapper)
        self.assertEqual(self.row_after(door, USER_FILE_FAILED), "URNA!.USR: permission denied.")
        door.wait_for_text(ENTER_PROMPT)
        door.send_key("Enter")
        self.assertEqual(door.wait_exit(15), 69)
        self.assertIn("Unable to open URNA!.USR: permission denied in %s" % os.path.realpath(self.dir),
                      self.log_events())

    def test_a_read_only_door_directory_stops_the_start_at_once(self):
        wrapper = self.other_account()
        self.write("URNA!.QST", question("Anyone?", ["Yes", "No"]))
        os.chmod(self.dir, 0o555)
        self.addCleanup(os.chmod, self.dir, 0o755)
        door = self.open_door(args=["--local"], binary=wrapper)
        self.assertEqual(self.row_after(door, USER_FILE_FAILED),
                         "URNA!.USR: cannot be created here: permission denied.")
        door.send_key("Enter")
        self.assertEqual(door.wait_exit(15), 69)

    def test_a_write_protected_voter_file_at_the_vote_counts_nothing(self):
        wrapper = self.other_account()
        self.write("URNA!.QST", question("Counted?", ["Yes", "No"]))
        self.write("URNA!.USR", voter("Sysop"))
        self.give_to_nobody("URNA!.QST", "URNA!.USR")
        door = self.open_door(args=["--local"], binary=wrapper)
        door.wait_for_text(MENU, timeout=15)
        os.chmod(self.path("URNA!.USR"), 0o444)  # after the caller entered
        door.send_text("v")
        door.wait_for_text("Vote On A Question")
        door.send_text("1")
        door.wait_for_text("Enter answer number")
        door.send_text("1")
        door.send_key("Enter")
        self.assertEqual(self.row_after(door, "Unable to access the user file."), "URNA!.USR: permission denied.")
        door.send_key("Enter")
        door.wait_for_text(MENU)
        door.send_text("e")
        self.assertEqual(door.wait_exit(15), 0)
        q = parse_question(harness.read_bytes(self.path("URNA!.QST")), 0)
        self.assertEqual(q["total"], 0, "a vote was counted without its flag")


class TheLog(DataFileCase):

    def test_a_killed_door_leaves_its_entering_line(self):
        door = self.open_door(args=["--local"])
        door.wait_for_text(MENU, timeout=15)
        door.kill(signal.SIGKILL)
        door.wait_exit(15)
        text = harness.read_text(self.path("URNA!.LOG"))
        self.assertRegex(text, r"^\r\n----------  \w\w\w \d\d \w\w\w \d\d, Urna! v1.1Beta\r\n")
        self.assertEqual(self.log_events(), ["Sysop entering door"])

    def test_door_dir_keeps_the_log_beside_the_data_files(self):
        """DoorDir given whole, or relative to the starting directory in DOS
        form; the drop file named by a relative -d is still the node's, read
        before the change of directory and written back after the return."""
        chain = os.path.join(harness.fixtures_dir(), "dropfiles", "CHAIN.TXT")
        for door_dir in ("absolute", "doors\\urna"):
            with self.subTest(door_dir):
                self.fresh_dir()
                data = os.path.join(self.dir, "doors", "urna")
                os.makedirs(data)
                os.mkdir(self.path("node"))
                shutil.copy(chain, self.path("node/CHAIN.TXT"))
                harness.write_file(data, "URNA!.QST", question("Where?", ["Here", "There"]))
                harness.write_cfg(self.dir, ["DoorDir " + (data if door_dir == "absolute" else door_dir)])
                door = self.open_door(args=["--console", "-d", "node"])
                door.wait_for_text(MENU, timeout=15)
                door.send_text("e")
                self.assertEqual(door.wait_exit(15), 0)
                self.assertEqual(sorted(os.listdir(self.dir)), ["door.cfg", "doors", "node"],
                                 "data files or the log stayed in the starting directory")
                self.assertEqual(sorted(os.listdir(self.path("node"))), ["CHAIN.TXT"])
                with open(chain + ".expected", "rb") as expected:
                    self.assertEqual(harness.read_bytes(self.path("node/CHAIN.TXT")), expected.read())
                self.assertTrue(os.path.exists(os.path.join(data, "URNA!.USR")))
                lines = harness.read_text(os.path.join(data, "URNA!.LOG")).split("\r\n")
                events = [m.group(2) for m in map(harness.LOG_EVENT_RE.match, lines) if m]
                self.assertEqual(events, ["Alice Cooper entering door", "User has voted on 0 question(s)",
                                          "Exiting door with errorlevel 0"])


def strace_or_skip(case):
    """The path of strace, or the test is skipped when it cannot trace here."""
    if not harness.strace_works():
        case.skipTest("strace is missing or cannot trace here")
    return shutil.which("strace")


def traced_wrapper(case, strace_args):
    """A script that runs urna under strace with `strace_args`."""
    strace = strace_or_skip(case)
    directory = harness.make_temp_dir("urna-trace-")
    case.addCleanup(shutil.rmtree, directory, True)
    wrapper = os.path.join(directory, "urna")
    with open(wrapper, "w") as f:
        # The leak checker of a sanitizer build cannot run under a tracer.
        f.write('#!/bin/sh\nASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"; export ASAN_OPTIONS\n'
                'exec %s %s %s "$@"\n' % (strace, strace_args, harness.urna_bin()))
    os.chmod(wrapper, 0o755)
    return wrapper


class Durability(DataFileCase):
    """What the door asks of the system, watched with strace: every change of
    URNA!.QST or URNA!.USR (a vote, a new question, a deletion) is first
    written to the journal URNA!.JNL and synced there, and only then written
    into the files, the vote's two records one right after the other; the
    door pushes the files themselves to the disk before it leaves, and the
    log is synced after its last write and before it is closed. A new
    caller's record carries no vote: its change is written to the journal
    unsynced, and the first vote's sync takes it to the disk with the flag."""

    # Besides the writes, syncs and closes, what a kernel pass or the screen
    # would do between two writes.
    TRACED = "write,pwrite64,fdatasync,fsync,close,read,poll,ppoll,pselect6,select,recvfrom,sendto"

    def traced_door(self):
        self.trace = os.path.join(harness.make_temp_dir("urna-trace-"), "trace")
        self.addCleanup(shutil.rmtree, os.path.dirname(self.trace), True)
        wrapper = traced_wrapper(self, "-f -y -qq -o %s -e trace=%s" % (self.trace, self.TRACED))
        return self.open_door(args=["--local"], binary=wrapper)

    def traced_calls(self):
        """(call, file name or None) of every traced call, in order."""
        calls = []
        with open(self.trace) as f:
            for line in f:
                m = re.match(r"^(?:\d+\s+)?(\w+)\((?:\d+<([^>]*)>)?", line)
                if m:
                    calls.append((m.group(1), os.path.basename(m.group(2)) if m.group(2) else None))
        return calls

    def calls_on(self, name):
        """The calls made on descriptors of `name`, in order: write, sync, close."""
        kinds = {"write": "write", "pwrite64": "write", "fdatasync": "sync", "fsync": "sync", "close": "close"}
        return [kinds[call] for call, on in self.traced_calls() if on == name and call in kinds]

    def assert_synced_before_close(self, name, skip=0):
        """Every write on `name` after the first `skip` is synced before the
        next close."""
        calls = self.calls_on(name)
        self.assertIn("write", calls, "%s was never written: %r" % (name, calls))
        writes = 0
        for i, call in enumerate(calls):
            if call != "write":
                continue
            writes += 1
            if writes <= skip:
                continue
            rest = calls[i + 1:]
            self.assertIn("close", rest, "%s: a write with no close after it: %r" % (name, calls))
            self.assertIn("sync", rest[:rest.index("close")],
                          "%s: closed (its lock given up) before the write was synced: %r" % (name, calls))

    def test_votes_questions_and_the_log_reach_the_disk_before_the_lock_goes(self):
        self.write("URNA!.QST", question("Synced?", ["Yes", "No"]))
        door = self.traced_door()
        door.wait_for_text(MENU, timeout=15)
        door.send_text("v")
        door.wait_for_text("Vote On A Question")
        door.send_text("1")
        door.wait_for_text("Enter answer number")
        door.send_text("2")
        door.send_key("Enter")
        door.wait_for_text(ENTER_PROMPT)
        door.send_key("Enter")
        door.wait_for_text("You have voted on all the questions.")
        door.send_key("Enter")
        door.wait_for_text(MENU)
        door.send_text("a")
        door.wait_for_text("Enter Your Question")
        for line in ("Added?", "Yes", "No", ""):
            door.send_text(line)
            door.send_key("Enter")
            time.sleep(0.2)
        door.wait_for_text("(Y/N)")
        door.send_text("n")
        door.wait_for_text("save this new question")
        door.send_text("y")
        door.wait_for_text(MENU)
        door.send_text("d")  # the sysop deletes the new question
        door.wait_for_text("Delete A Question")
        door.send_text("2")
        door.wait_for_text("[Y]es or [N]o?")
        door.send_text("y")
        door.wait_for_text(MENU)
        door.send_text("e")
        self.assertEqual(door.wait_exit(15), 0)
        records = harness.read_bytes(self.path("URNA!.QST"))
        self.assertEqual(len(records), 2 * QREC)
        self.assertEqual(parse_question(records, 0)["votes"], [0, 1])
        self.assertEqual(parse_question(records, 1)["deleted"], 1)
        self.assertEqual(harness.read_bytes(self.path("URNA!.USR"))[36], 1)
        # The vote (a positioned write of each record), the new question and
        # the deletion, the new caller's record, the log's lines.
        self.assertEqual(self.calls_on("URNA!.QST").count("write"), 3, self.calls_on("URNA!.QST"))
        users = self.calls_on("URNA!.USR")
        self.assertEqual(users.count("write"), 2, users)
        self.assert_synced_before_close("URNA!.LOG")
        calls = self.traced_calls()
        data = ("URNA!.QST", "URNA!.USR")
        journal_syncs = 0
        for i, (call, on) in enumerate(calls):
            if call not in ("write", "pwrite64") or on not in data:
                continue
            # Back over the other records of the same change: what came
            # before them is the journal, synced (or, for the new caller's
            # record alone, written).
            j = i - 1
            while calls[j][0] in ("write", "pwrite64") and calls[j][1] in data:
                j -= 1
            before = calls[j]
            first_user_write = on == "URNA!.USR" and calls[:i].count((call, on)) == 0
            allowed = [("fdatasync", "URNA!.JNL")] + ([("pwrite64", "URNA!.JNL")] if first_user_write else [])
            self.assertIn(before, allowed, "a record written before its change was on the disk: %r"
                          % (calls[j - 3:i + 1],))
            journal_syncs += before == ("fdatasync", "URNA!.JNL")
        self.assertGreaterEqual(journal_syncs, 3)
        vote = calls.index(("pwrite64", "URNA!.QST"))
        self.assertEqual(calls[vote + 1], ("pwrite64", "URNA!.USR"),
                         "something came between the vote's count and its flag: %r" % (calls[vote:vote + 6],))
        # Before it leaves, the door puts both files on the disk.
        for name in data:
            on = self.calls_on(name)
            last_write = len(on) - 1 - on[::-1].index("write")
            self.assertIn("sync", on[last_write:], "%s not synced before the door left: %r" % (name, on))


class ASignalDuringTheVote(DataFileCase):
    """A BBS or a sysop ends the door with a signal at the worst moment: right
    after the vote's count is written, before its flag. strace delivers the
    signal on the return of that first write."""

    def test_the_door_ends_after_both_writes(self):
        for name in ("SIGTERM", "SIGINT"):
            with self.subTest(name):
                self.fresh_dir()
                self.write("URNA!.QST", question("Now?", ["Yes", "No"]))
                self.write("URNA!.USR", voter("Sysop"))
                wrapper = traced_wrapper(self, "-qq -o /dev/null -P %s -e trace=pwrite64 "
                                         "-e inject=pwrite64:signal=%s:when=1"
                                         % (os.path.realpath(self.path("URNA!.QST")), name))
                door = self.open_door(args=["--local"], binary=wrapper)
                door.wait_for_text(MENU, timeout=15)
                door.send_text("v")
                door.wait_for_text("Vote On A Question")
                door.send_text("1")
                door.wait_for_text("Enter answer number")
                door.send_text("2")
                door.send_key("Enter")
                self.assertEqual(door.wait_exit(15), 1)
                q = parse_question(harness.read_bytes(self.path("URNA!.QST")), 0)
                flag = harness.read_bytes(self.path("URNA!.USR"))[36]
                self.assertEqual((q["votes"], flag), ([0, 1], 1), "the vote was split by %s" % name)
                self.assertEqual(self.log_events()[-2:],
                                 ["User has voted on 1 question(s)", "Carrier lost, exiting door"])


class WaitingForAHeldFile(DataFileCase):
    """The door waits for a file another node holds in slices, each ended by
    a timer; a slice whose timer fires before the door has begun to block
    (here: strace holds the door 200 ms after it set the timer) must not
    leave it blocked for as long as the other node holds the file, deaf to
    the sysop."""

    def test_a_timer_that_fires_early_does_not_end_the_kernel_passes(self):
        self.write("URNA!.QST", question("Held?", ["Yes", "No"]))
        wrapper = traced_wrapper(self, "-qq -o /dev/null -e trace=timer_settime "
                                 "-e inject=timer_settime:delay_exit=200000:when=1")
        door = self.open_door(args=["--local"], binary=wrapper)
        door.wait_for_text(MENU, timeout=15)
        with open(self.path("URNA!.QST"), "r+b") as held:
            fcntl.lockf(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            door.send_text("v")
            time.sleep(1.5)  # the door is now waiting for URNA!.QST
            door.send_key("M-h")
            # Acted on while the file is still held.
            self.assertEqual(door.wait_exit(AT_ONCE), 2)
        self.assertIn("System operator terminating call, exiting door", self.log_events())


class HangUpDuringAVote(DataFileCase):
    """A socket caller votes while a program on another node holds URNA!.USR
    (a classic POSIX lock, which the door's locks respect), then hangs up."""

    def test_the_vote_and_its_flag_are_both_on_file_or_neither(self):
        self.write("URNA!.QST", question("Now?", ["Yes", "No"]))
        self.write("URNA!.USR", voter("Joe Caller"))
        door_side, caller = harness.tcp_pair()
        self.write("DOOR32.SYS", harness.door32(door_side.fileno()))
        proc = subprocess.Popen([harness.urna_bin(), "-d", self.dir], cwd=self.dir, pass_fds=[door_side.fileno()],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        door_side.close()
        harness.read_until(self, caller, b"Select Command")
        caller.sendall(b"V")
        harness.read_until(self, caller, b"Vote On A Question")
        caller.sendall(b"1")
        harness.read_until(self, caller, b"Enter answer number")
        with open(self.path("URNA!.USR"), "r+b") as held:
            fcntl.lockf(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            caller.sendall(b"1\r")
            time.sleep(1.0)  # the door is now waiting for URNA!.USR
            caller.close()
            # The hang-up is acted on while the other node still holds the file.
            self.assertEqual(proc.wait(15), 1)
        q = parse_question(harness.read_bytes(self.path("URNA!.QST")), 0)
        flag = harness.read_bytes(self.path("URNA!.USR"))[36]
        self.assertEqual((q["total"], flag), (0, 0), "vote and flag were split: %r, flag %d" % (q["votes"], flag))
        self.assertIn("Carrier lost, exiting door", self.log_events())


if __name__ == "__main__":
    harness.main()
