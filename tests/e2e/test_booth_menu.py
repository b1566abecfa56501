"""The booth's title, main menu, question authoring and deletion, and its
start-up failure, on the real door in tmux.

The local run's caller is the sysop ("Sysop"); an ordinary caller comes from
a DORINFO1.DEF for a local call. Record builders and the door helper come
from test_booth_voting.py.
"""

import os
import shutil
import signal
import socket
import subprocess
import time
import unittest

import harness
from booth_files import QREC, UREC, parse_question, question, voter
from test_booth_voting import BoothCase, ENTER_PROMPT, H_LINE, MENU, dorinfo

SYSOP_MENU = [
    "[V] Vote on a Topic",
    "[R] View results",
    "[A] Add a new question",
    "[P] Page Sysop",
    "[D] Delete Booth",
    "[E] Exit door",
    "[H] Hangup (Logoff)",
]
CALLER_MENU = [line for line in SYSOP_MENU if "Delete" not in line]
ADD_TITLE = " " * 32 + "Add A Question"
NOTICE_1 = "Copyright (C) 2026 the Urna! developers"
NOTICE_2 = "A voting booth door for your BBS"


class MenuTest(BoothCase):

    def test_ansi_title_and_sysop_menu(self):
        self.start()
        rows = [line.rstrip() for line in self.rows()]
        self.assertEqual(rows[0], "")
        self.assertEqual(rows[1], H_LINE * 79)
        self.assertEqual(rows[2], " " * 30 + "Urna! \u25a0 v1.1Beta")
        self.assertEqual(rows[3], H_LINE * 79)
        self.assertEqual(rows[4], " " * 24 + NOTICE_1)
        self.assertEqual(rows[5], " " * 28 + NOTICE_2)
        self.assertEqual(rows[6:10], [""] * 4)
        self.assertEqual(rows[10:17], [" " * 27 + line for line in SYSOP_MENU])
        self.assertEqual(rows[17:19], ["", ""])
        self.assertEqual(rows[19], "Select Command (60 mins)")
        cells = self.door.screen_cells()
        self.assertEqual(cells[1][0][1], 0x04)
        self.assertEqual(cells[2][30][1], 0x0C)
        self.assertEqual(cells[3][78][1], 0x04)
        self.assertEqual(cells[4][24][1], 0x04)
        self.assertEqual(cells[5][28][1], 0x04)
        for r in range(10, 17):
            self.assertEqual([cells[r][c][1] for c in (27, 28, 29, 31)], [0x02, 0x0A, 0x02, 0x02], rows[r])
        self.assertEqual(cells[19][0][1], 0x0F)

    def test_plain_title_for_a_caller_without_ansi(self):
        self.start(caller=dorinfo(graphics=0, minutes=45))
        rows = [line.rstrip() for line in self.rows()]
        self.assertEqual(rows[1], "-" * 79)
        self.assertEqual(rows[2], " " * 30 + "Urna! v1.1Beta")
        self.assertEqual(rows[3], "-" * 79)
        self.assertEqual(rows[4], " " * 22 + NOTICE_1)
        self.assertEqual(rows[5], " " * 28 + NOTICE_2)
        self.assertEqual(rows[10:16], [" " * 27 + line for line in CALLER_MENU])
        self.assertEqual(rows[18], "Select Command (45 mins)")

    def test_only_the_sysop_can_delete(self):
        # (caller, door.cfg, is the sysop): the sysop test is exact and case-sensitive.
        cases = [(dorinfo(), None, False),
                 (dorinfo(first="THE", last="SYSOP"), ["SysopName the sysop"], False),
                 (dorinfo(first="THE", last="SYSOP"), ["SysopName The Sysop"], True)]
        for caller, cfg, is_sysop in cases:
            with self.subTest(cfg=cfg, is_sysop=is_sysop):
                self.fresh_dir()
                self.write_questions([question("Keep me", ["A"])])
                self.start(caller=caller, cfg=cfg)
                self.assertEqual(self.screen_has("[D] Delete Booth"), is_sysop)
                before = self.read("URNA!.QST")
                self.key("d")
                if is_sysop:
                    self.door.wait_for_text("Delete A Question")
                    self.key("q")
                else:
                    time.sleep(0.5)
                    self.assertFalse(self.screen_has("Delete A Question"))
                self.door.wait_for_text(MENU)
                self.key("v")  # the door still answers
                self.door.wait_for_text("1. Keep me")
                self.assertEqual(self.read("URNA!.QST"), before)
                self.door.close()

    def test_lower_case_letters_and_enter(self):
        self.write_questions([question("Q", ["A"])])
        self.start()
        for key, text in (("v", "Vote On A Question"), ("V", "Vote On A Question"),
                          ("r", "There are no questions that you have voted on."),
                          ("a", "Add A Question")):
            with self.subTest(key=key):
                self.key(key)
                self.door.wait_for_text(text)
                if "Add" in text:
                    self.line("")
                    self.door.wait_for_text(MENU)
                elif "Vote" in text:
                    self.key("q")
                    self.door.wait_for_text(MENU)
                else:
                    self.back_to_menu()
        self.key("xz9")
        self.enter()
        time.sleep(0.4)
        self.door.wait_for_text(MENU)
        self.assertEqual(self.row(11), " " * 27 + SYSOP_MENU[0])

    def test_allow_add_no_leaves_adding_to_the_sysop(self):
        cases = [("No", None, False), ("No", "sysop", True), ("no", None, False),
                 ("Yes", None, True), ("0", None, True), ("Nope", None, True)]
        for option, who, can_add in cases:
            with self.subTest(option=option, who=who):
                self.fresh_dir()
                self.start(caller=None if who else dorinfo(), cfg=["AllowAdd " + option])
                self.assertTrue(self.screen_has("[A] Add a new question"))
                self.key("a")
                time.sleep(0.5)
                self.assertEqual(self.screen_has(ADD_TITLE.strip()), can_add)
                if can_add:
                    self.line("")
                    self.door.wait_for_text(MENU)
                self.door.close()

    def test_hangup_asks_first(self):
        self.start()
        self.key("h")
        self.door.wait_for_text("Are you sure you wish to hangup? (Y/N)")
        self.key("n")
        self.door.wait_for_gone("Are you sure you wish to hangup?")
        self.door.wait_for_text(MENU)
        self.key("H")
        self.door.wait_for_text("Are you sure you wish to hangup? (Y/N)")
        self.key("y")
        self.assertEqual(self.door.wait_exit(), 7)  # apart from E's 0, so the BBS can tell
        self.assertIn("User has voted on 0 question(s)", self.log_text())

    def test_exit_door(self):
        self.start()
        self.key("E")
        self.assertEqual(self.door.wait_exit(), 0)
        log = self.log_text()
        self.assertIn("User has voted on 0 question(s)", log)
        self.assertIn("Exiting door with errorlevel 0", log)

    def test_command_line_options_reach_the_door(self):
        bbs = harness.make_temp_dir()
        self.addCleanup(self._remove_dir, bbs)
        harness.write_file(bbs, "DORINFO1.DEF", dorinfo(first="DROP", last="CALLER"))
        harness.write_cfg(self.dir, ["SysopName Drop Caller"], name="other.cfg")
        self.door = self.open_door(args=["--console", "-d", bbs, "-n", "7", "-c", "other.cfg"])
        self.door.wait_for_text(MENU)
        self.assertTrue(self.screen_has("[Node: 7]"))
        self.assertTrue(self.screen_has("Drop Caller of Hometown"))
        self.assertTrue(self.screen_has("[D] Delete Booth"))  # the sysop name from other.cfg
        self.assertEqual(self.read("URNA!.USR")[:12], b"Drop Caller\0")
        self.assertFalse(os.path.exists(os.path.join(bbs, "URNA!.USR")))

    def test_page_sysop_reaches_the_page_dialogue(self):
        self.start()
        self.key("p")
        seen = lambda: self.screen_has("Why would you like to chat?") or self.screen_has("not available")
        deadline = time.time() + 10
        while not seen() and time.time() < deadline:
            time.sleep(0.05)
        self.assertTrue(seen(), "\n".join(self.rows()))
        self.enter()
        self.door.wait_for_text(MENU)

    def test_the_vote_count_is_logged_when_the_line_drops(self):
        self.write_questions([question("One", ["A", "B"])])
        self.start()
        self.key("v")
        self.door.wait_for_text("[Page 1]")
        self.key("1")
        self.door.wait_for_text("Enter answer number")
        self.line("1")
        self.door.wait_for_text("TOTAL: 1")
        self.door.kill(signal.SIGTERM)  # taken as a carrier loss
        self.assertEqual(self.door.wait_exit(), 1)
        self.assertIn("User has voted on 1 question(s)", self.log_text())

    def test_an_unusable_voter_file_ends_the_door_as_a_failed_start(self):
        for setup in ("directory", "full"):
            with self.subTest(setup=setup):
                self.fresh_dir()
                if setup == "directory":
                    os.mkdir(self.path("URNA!.USR"))
                else:
                    self.write("URNA!.USR", b"".join(voter("Caller %d" % i) for i in range(30000)))
                self.door = self.open_door(args=["--local"])
                r = self.row_of("Unable to access user file. File may be locked or full.")
                self.door.wait_for_text(ENTER_PROMPT)
                self.assertFalse(self.screen_has(MENU))
                self.enter()
                self.assertEqual(self.door.wait_exit(), 69)  # not 1, which says the carrier was lost
                full_line = "The voter file URNA!.USR is full (30000 callers)"
                self.assertEqual(full_line in self.log_text(), setup == "full")
                if setup == "full":
                    self.assertEqual(os.path.getsize(self.path("URNA!.USR")), 30000 * UREC)
                self.door.close()

    def test_a_returning_caller_keeps_one_record(self):
        self.write("URNA!.USR", voter("Someone") + voter("Jane Voter", voted=[0]) + b"\x42" * 50)
        self.write_questions([question("Old", ["A"], votes=[1])])
        self.start(caller=dorinfo())
        self.key("r")
        self.door.wait_for_text("1. Old")  # the flag from the file counts
        self.assertEqual(len(self.read("URNA!.USR")), 2 * UREC + 50)


class AuthoringTest(BoothCase):

    def begin_question(self, text):
        self.key("a")
        self.door.wait_for_text("Enter Your Question (blank line cancels)")
        self.line(text)
        self.door.wait_for_text("Enter Possible Answers (blank line when done)")

    def test_add_a_question_with_fifteen_answers(self):
        self.start()
        self.key("a")
        self.door.wait_for_text("Enter Your Question (blank line cancels)")
        rows = [line.rstrip() for line in self.rows()]
        self.assertEqual(rows[0], ADD_TITLE)
        self.assertEqual(rows[1], H_LINE * 79)
        self.assertEqual(rows[2], "")
        self.assertEqual(rows[3], "Enter Your Question (blank line cancels)")
        self.assertEqual(rows[4], "[" + "-" * 70 + "]")
        self.assertEqual(self.door.cursor()[:2], (2, 6))
        cells = self.door.screen_cells()
        self.assertEqual(cells[0][32][1], 0x0C)
        self.assertEqual(cells[1][0][1], 0x04)
        self.assertEqual(cells[3][0][1], 0x0A)
        self.assertEqual(cells[4][0][1], 0x02)
        self.line("What shall we name the new node?")
        self.door.wait_for_text("Enter Possible Answers (blank line when done)")
        self.door.wait_for_text("   [------------------------------]")
        for i in range(1, 16):
            self.door.wait_for_text("%2d: " % i)
            self.line("Name %d" % i)
        r = self.row_of("Should voters be able to add their own options? (Y/N)")
        self.assertEqual(self.row(r - 2), "15: Name 15")
        self.key("y")
        self.door.wait_for_text("Yes")
        self.door.wait_for_text("Do you wish to save this new question? (Y/N)")
        before = time.time()
        self.key("Y")
        self.door.wait_for_text(MENU)
        q = parse_question(self.read("URNA!.QST"), 0)
        self.assertEqual(len(self.read("URNA!.QST")), QREC)
        self.assertEqual(q["question"], "What shall we name the new node?")
        self.assertEqual(q["answers"], ["Name %d" % i for i in range(1, 16)])
        self.assertEqual(q["votes"], [0] * 15)
        self.assertEqual((q["total"], q["can_add"], q["deleted"]), (0, 1, 0))
        self.assertEqual(q["creator"], "Sysop")
        self.assertLessEqual(abs(q["created"] - before), 5)
        self.key("e")
        self.door.wait_exit()
        self.assertIn("User adding questions: What shall we name the new node?", self.log_text())

    def test_answer_prompts_and_the_no_answer(self):
        self.start()
        self.begin_question("Tea or coffee?")
        self.line("Tea")
        self.door.wait_for_text(" 2: ")
        self.line("Coffee")
        self.door.wait_for_text(" 3: ")
        r = self.row_of(" 1: Tea")
        self.assertEqual(self.row(r + 1), " 2: Coffee")
        self.line("")
        self.door.wait_for_text("Should voters be able to add their own options? (Y/N)")
        self.key("x")
        self.key("n")
        self.door.wait_for_text("No")
        self.door.wait_for_text("Do you wish to save this new question? (Y/N)")
        self.key("y")
        self.door.wait_for_text(MENU)
        q = parse_question(self.read("URNA!.QST"), 0)
        self.assertEqual((q["answers"], q["can_add"]), (["Tea", "Coffee"], 0))
        # The saved question is at once in the vote picker, with no own answers.
        self.key("v")
        self.door.wait_for_text("1. Tea or coffee?")
        self.key("1")
        self.door.wait_for_text("Enter answer number, [Q] to quit:")

    def test_nothing_is_saved_when_abandoned(self):
        for how in ("empty question", "no answer", "no to saving"):
            with self.subTest(how=how):
                self.fresh_dir()
                self.start()
                if how == "empty question":
                    self.key("a")
                    self.door.wait_for_text("Enter Your Question")
                    self.line("")
                else:
                    self.begin_question("Abandoned")
                    if how == "no answer":
                        self.line("")
                    else:
                        self.line("Only answer")
                        self.door.wait_for_text(" 2: ")
                        self.line("")
                        self.door.wait_for_text("(Y/N)")
                        self.key("y")
                        self.door.wait_for_text("Do you wish to save this new question? (Y/N)")
                        self.key("n")
                self.door.wait_for_text(MENU)
                self.assertFalse(os.path.exists(self.path("URNA!.QST")))
                self.door.close()

    def test_the_two_hundredth_question_is_the_last(self):
        records = [question("Q%d" % i, ["A"], deleted=1 if i % 3 == 0 else 0) for i in range(199)]
        self.write_questions(records)
        self.start()
        for n, expect_saved in ((199, True), (200, False)):
            with self.subTest(records=n):
                self.begin_question("Number %d" % (n + 1))
                self.line("Yes")
                self.door.wait_for_text(" 2: ")
                self.line("")
                self.door.wait_for_text("Should voters")
                self.key("n")
                self.door.wait_for_text("Do you wish to save")
                self.key("y")
                if expect_saved:
                    self.door.wait_for_text(MENU)
                else:
                    # Saving echoes nothing, so the message follows the
                    # question on its line and wraps at column 80.
                    r = self.row_of("is limisted to 200 questions.")
                    joined = self.rows()[r - 2] + self.rows()[r - 1]
                    self.assertIn("(Y/N) Cannot add another question, Urna! is limisted to 200 questions.", joined)
                    self.assertEqual(self.row(r + 1), ENTER_PROMPT)
                    self.back_to_menu()
                self.assertEqual(len(self.read("URNA!.QST")), 200 * QREC)
        self.assertEqual(parse_question(self.read("URNA!.QST"), 199)["question"], "Number 200")

    def test_a_torn_tail_is_cut_before_the_new_question(self):
        self.write("URNA!.QST", question("Whole", ["A"]) + b"\x55" * 100)
        self.start()
        self.begin_question("Appended")
        self.line("A")
        self.line("")
        self.door.wait_for_text("Should voters")
        self.key("y")
        self.door.wait_for_text("Do you wish to save")
        self.key("y")
        self.door.wait_for_text(MENU)
        data = self.read("URNA!.QST")
        self.assertEqual(len(data), 2 * QREC)
        self.assertEqual(parse_question(data, 1)["question"], "Appended")

    def test_sysop_deletes_a_question(self):
        self.write_questions([question("Keep", ["A"], votes=[1]), question("Remove", ["A", "B"], votes=[2, 1])])
        self.write("URNA!.USR", voter("Sysop", voted=[0, 1]))
        self.start()
        self.key("d")
        self.door.wait_for_text(" " * 30 + "Delete A Question")
        self.key("2")
        r = self.row_of("Are you sure you want to delete the question:")
        self.assertEqual(self.row(r + 1), "   Remove")
        self.assertEqual(self.row(r + 2), "[Y]es or [N]o?")
        self.assertEqual(self.row(3), "1. Keep")   # the picker page is still there
        self.key("n")
        self.door.wait_for_text(MENU)
        self.assertEqual(parse_question(self.read("URNA!.QST"), 1)["deleted"], 0)
        self.key("d")
        self.door.wait_for_text("Delete A Question")
        self.key("2")
        self.door.wait_for_text("[Y]es or [N]o?")
        self.key("y")
        self.door.wait_for_text(MENU)
        q = parse_question(self.read("URNA!.QST"), 1)
        self.assertEqual((q["deleted"], q["votes"], q["answers"]), (1, [2, 1], ["A", "B"]))
        self.key("r")
        self.door.wait_for_text("[Page 1]")
        self.assertEqual(self.row(3), "1. Keep")
        self.assertEqual(self.row(4), "")
        self.key("q")
        self.door.wait_for_text(MENU)
        self.key("e")
        self.door.wait_exit()
        self.assertNotIn("Remove", self.log_text())


class TitleBytesTest(unittest.TestCase):
    """The title's rules as the caller's end of the connection receives them."""

    def title_bytes(self, emulation):
        directory = harness.make_temp_dir()
        self.addCleanup(shutil.rmtree, directory, True)
        door_side, caller = socket.socketpair()
        self.addCleanup(caller.close)
        harness.write_file(directory, "DOOR32.SYS", harness.door32(door_side.fileno(), emulation=emulation))
        proc = subprocess.Popen([harness.urna_bin(), "-d", directory], cwd=directory,
                                pass_fds=[door_side.fileno()], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        door_side.close()
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        data = harness.read_until(self, caller, MENU.encode())
        caller.sendall(b"E")
        self.assertEqual(proc.wait(15), 0)
        return data[:data.index(b"A voting booth")]

    def test_rules_are_sent_as_79_characters_to_every_terminal(self):
        # (DOOR32 emulation, rule character): plain, ANSI, ANSI with AVATAR.
        for emulation, rule in [(0, b"-"), (1, b"\xc4"), (2, b"\xc4")]:
            with self.subTest(emulation=emulation):
                title = self.title_bytes(emulation)
                self.assertEqual(title.count(b"\n\r" + rule * 79 + b"\n\r"), 2, title)


if __name__ == "__main__":
    harness.main()
