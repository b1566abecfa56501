"""`urna --new`, the new-questions scan for the BBS's logon sequence.

The door runs headless with its caller on a socket (DOOR32.SYS hands it
over) and the test reads what the caller receives: with nothing new a
single line and the end, with no clear screen and no title; with new
questions the booth's own question and results screens for each in turn,
then the end. Zero, some and all questions new, as the files say.
"""

import os
import select
import shutil
import socket
import subprocess
import time
import unittest

import harness
from booth_files import parse_question, question, voter, voters_of

CALLER = "Joe Caller"
CLEAR = (b"\x1b[2J", b"\x0c")


class Caller:
    """A caller on a socket pair, the door started with --new."""

    def __init__(self, test, directory, args=("--new",)):
        self.test = test
        door_side, self.sock = socket.socketpair()
        test.addCleanup(self.sock.close)
        fd = door_side.fileno()
        harness.write_file(directory, "DOOR32.SYS", harness.door32(fd, name=CALLER))
        self.proc = subprocess.Popen([harness.urna_bin(), "-d", directory] + list(args), cwd=directory,
                                     pass_fds=[fd], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        door_side.close()
        test.addCleanup(lambda: self.proc.poll() is None and (self.proc.kill(), self.proc.wait()))
        self.received = b""

    def until(self, wanted, timeout=15):
        """Waits for `wanted`; returns everything received since the last call."""
        start = len(self.received)
        end = time.time() + timeout
        while wanted not in self.received[start:] and time.time() < end:
            if select.select([self.sock], [], [], 0.05)[0]:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                self.received += chunk
        self.test.assertIn(wanted, self.received[start:], "never received %r" % wanted)
        return self.received[start:]

    def rest(self, timeout=15):
        """Everything until the door closes the connection."""
        start = len(self.received)
        end = time.time() + timeout
        while time.time() < end:
            if select.select([self.sock], [], [], 0.05)[0]:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return self.received[start:]
                self.received += chunk
        self.test.fail("the door never closed the connection")

    def send(self, data):
        self.sock.sendall(data)

    def exit_code(self):
        return self.proc.wait(15)


class NewQuestionsTest(harness.DoorTestCase):

    def write(self, name, data):
        harness.write_file(self.dir, name, data)

    def questions(self):
        self.write("URNA!.QST", b"".join([question("First?", ["Yes", "No"]),
                                          question("Gone?", ["A"], deleted=1),
                                          question("Second?", ["Red", "Blue"], votes=[1, 0]),
                                          question("Third?", ["Up", "Down"])]))

    def vote(self, caller, text, key):
        """The question screen of `text`, a vote with `key`, its results, Enter."""
        screen = caller.until(b"[Q] to quit: ")
        self.assertTrue(any(c in screen for c in CLEAR))
        self.assertIn(text.encode(), screen)
        caller.send(key + b"\r")
        results = caller.until(b"Press [ENTER] to continue.")
        self.assertIn(b"TOTAL:", results)
        caller.send(b"\r")
        return results

    def flags(self):
        data = harness.read_bytes(self.path("URNA!.USR"))
        for name, flags in voters_of(data):
            if name == CALLER:
                return sorted(flags)
        return None

    def test_nothing_new_is_one_line_and_the_end(self):
        for name, setup in (("no question file", lambda: None),
                            ("all voted", lambda: (self.questions(), self.write("URNA!.USR", voter(CALLER, [0, 2, 3])))),
                            ("only deleted left", lambda: (self.questions(),
                                                           self.write("URNA!.USR", voter(CALLER, [0, 2, 3]))))):
            with self.subTest(name):
                self.fresh_dir()
                setup()
                before = harness.read_bytes(self.path("URNA!.QST")) if os.path.exists(self.path("URNA!.QST")) else None
                caller = Caller(self, self.dir)
                data = caller.rest()
                self.assertEqual(caller.exit_code(), 0)
                self.assertIn(b"No new questions.\n\r", data)
                for clear in CLEAR:
                    self.assertNotIn(clear, data)
                self.assertNotIn(b"Urna!", data)
                self.assertNotIn(b"Select Command", data)
                if before is not None:
                    self.assertEqual(harness.read_bytes(self.path("URNA!.QST")), before)
                self.assertIn("User has voted on 0 question(s)", self.log_events())

    def test_some_new_one_after_the_other(self):
        self.questions()
        self.write("URNA!.USR", voter("Someone else", [0]) + voter(CALLER, [2]))
        caller = Caller(self, self.dir)
        first = self.vote(caller, "First?", b"1")
        self.assertIn(b"100%", first)
        self.vote(caller, "Third?", b"2")
        rest = caller.rest()
        self.assertNotIn(b"Select Command", rest)
        self.assertEqual(caller.exit_code(), 0)
        self.assertEqual(self.flags(), [0, 2, 3])
        data = harness.read_bytes(self.path("URNA!.QST"))
        self.assertEqual([parse_question(data, k)["votes"] for k in range(4)], [[1, 0], [0], [1, 0], [0, 1]])
        self.assertIn("User has voted on 2 question(s)", self.log_events())

    def test_a_new_caller_has_every_question_new_and_q_ends_the_scan(self):
        self.questions()
        self.write("URNA!.USR", voter("Someone else", [0, 2, 3]))
        caller = Caller(self, self.dir)
        self.vote(caller, "First?", b"2")
        screen = caller.until(b"[Q] to quit: ")
        self.assertIn(b"Second?", screen)
        self.assertNotIn(b"Gone?", screen)
        caller.send(b"q\r")
        caller.rest()
        self.assertEqual(caller.exit_code(), 0)
        self.assertEqual(self.flags(), [0])

    def test_hang_up_and_time_out_end_the_scan_as_they_end_the_door(self):
        """Carrier lost at the question or the results screen, or the caller idle
        until the inactivity limit: the exit code and log line of a normal run."""

        def ended(args, at, answer=None, idle=False):
            self.fresh_dir()
            self.questions()
            if idle:
                self.write("door.cfg", "InactivityTimeout 5\r\n")
            caller = Caller(self, self.dir, args=args)
            caller.until(b"Select Command" if not args else b"[Q] to quit: ")
            if answer is not None:
                caller.send(answer)
                caller.until(at)
            if idle:
                self.assertIn(b"Maximum user inactivity time has elapsed", caller.rest(timeout=40))
            else:
                caller.sock.close()
            return caller.exit_code(), self.log_events()[-1]

        normal_hang_up = ended((), b"Select Command")
        normal_idle = ended((), b"Select Command", idle=True)
        for name, case, expected in (("hang-up at a question", (b"[Q] to quit: ",), normal_hang_up),
                                     ("hang-up at its results", (b"TOTAL:", b"1\r"), normal_hang_up),
                                     ("idle at a question", (b"[Q] to quit: ",), normal_idle)):
            with self.subTest(name):
                at = case[0]
                answer = case[1] if len(case) > 1 else None
                self.assertEqual(ended(("--new",), at, answer, idle=name.startswith("idle")), expected)

    def test_the_menu_is_not_involved_and_the_plain_door_is_unchanged(self):
        self.questions()
        caller = Caller(self, self.dir, args=())
        caller.until(b"Select Command")
        caller.send(b"e")
        caller.rest()
        self.assertEqual(caller.exit_code(), 0)


class LocalNewQuestionsTest(harness.DoorTestCase):
    """The scan run locally, on the sysop's own terminal in tmux."""

    def test_nothing_new_leaves_the_line_on_the_terminal(self):
        harness.write_file(self.dir, "URNA!.QST", question("Seen", ["A"], votes=[1]))
        harness.write_file(self.dir, "URNA!.USR", voter("Sysop", [0]))
        door = self.open_door(args=["--local", "--new"])
        self.assertEqual(door.wait_exit(), 0)
        door.wait_for_text("No new questions.")
        self.assertEqual([line.strip() for line in door.screen_text() if line.strip()], ["No new questions."])
        ok, why = door.terminal_sane()
        self.assertTrue(ok, why)

    def test_new_questions_on_the_local_screen(self):
        harness.write_file(self.dir, "URNA!.QST", question("Seen", ["A"], votes=[1]) + question("Fresh", ["X", "Y"]))
        harness.write_file(self.dir, "URNA!.USR", voter("Sysop", [0]))
        door = self.open_door(args=["--local", "--new"])
        door.wait_for_text("Enter answer number")
        self.assertEqual(door.screen_text()[0].rstrip(), "Fresh")
        door.send_text("2")
        door.send_key("Enter")
        door.wait_for_text("TOTAL: 1")
        door.send_key("Enter")
        self.assertEqual(door.wait_exit(), 0)


class ScanChoicesTest(harness.DoorTestCase):
    """How many are new, S to skip, Q to stop, and --force."""

    write = NewQuestionsTest.write
    questions = NewQuestionsTest.questions
    flags = NewQuestionsTest.flags

    def test_the_count_skip_and_stop(self):
        self.questions()
        caller = Caller(self, self.dir)
        screen = caller.until(b"[Q] to quit: ")
        self.assertIn(b"First?", screen)
        self.assertIn(b"New question 1 of 3\n\r", screen)
        self.assertIn(b"Enter answer number, [A] to add your own response, [S] to skip, [Q] to quit: ", screen)
        caller.send(b"s\r")
        screen = caller.until(b"[Q] to quit: ")
        self.assertIn(b"Second?", screen)
        self.assertIn(b"New question 2 of 3\n\r", screen)
        caller.send(b"1\r")
        caller.until(b"Press [ENTER] to continue.")
        caller.send(b"\r")
        screen = caller.until(b"[Q] to quit: ")
        self.assertIn(b"Third?", screen)
        self.assertIn(b"New question 3 of 3\n\r", screen)
        caller.send(b"q\r")
        caller.rest()
        self.assertEqual(caller.exit_code(), 0)
        self.assertEqual(self.flags(), [2])
        data = harness.read_bytes(self.path("URNA!.QST"))
        self.assertEqual([parse_question(data, k)["votes"] for k in range(4)], [[0, 0], [0], [2, 0], [0, 0]])

    def test_force_holds_the_caller_to_every_open_new_question(self):
        self.questions()
        self.write("URNA!.USR", voter(CALLER, [0]))
        self.assertEqual(harness.run_urna(["close", "4"], cwd=self.dir).returncode, 0)
        caller = Caller(self, self.dir, args=("--new", "--force"))
        prompt = b"Enter answer number, [A] to add your own response: "
        screen = caller.until(prompt)
        self.assertIn(b"Second?", screen)
        self.assertIn(b"New question 1 of 1\n\r", screen)
        self.assertNotIn(b"[Q]", screen)
        for key in (b"q", b"s", b"Q"):
            caller.send(key + b"\r")
            caller.until(b"That is not a valid response.")
            caller.send(b"\r")
            caller.until(prompt)
        caller.send(b"2\r")
        caller.until(b"Press [ENTER] to continue.")
        caller.send(b"\r")
        caller.rest()
        self.assertEqual(caller.exit_code(), 0)
        self.assertEqual(self.flags(), [0, 2])
        res = harness.run_urna(["--force"], cwd=self.dir)
        self.assertEqual(res.returncode, 64)
        self.assertIn(b"--force goes with --new", res.stderr)

    def test_a_caller_who_may_not_vote_is_told_once(self):
        self.questions()
        self.write("door.cfg", "VoteSecurity 101\r\n")
        caller = Caller(self, self.dir, args=("--new", "--force"))
        data = caller.rest()
        self.assertEqual(caller.exit_code(), 0)
        self.assertIn(b"Sorry, your security level does not allow you to vote.\n\r", data)
        self.assertNotIn(b"First?", data)
        self.assertIn("User may not vote (security 100, 101 needed)", self.log_events())
        self.assertEqual(self.flags(), [])


if __name__ == "__main__":
    harness.main()
