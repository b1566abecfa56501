"""The booth's question picker, voting and results, on the real door.

Each test writes its own URNA!.QST (and sometimes URNA!.USR) into a fresh
directory, runs `urna` in tmux on an 80 x 25 screen and reads the local
screen back: the picker's pages and messages, the question screen with its
invalid responses and own answers, and the results table with its bars.
The files are checked afterwards, byte by byte where it matters.

The helpers at the top (a door at its menu, its screen's texts) are also
used by the other booth tests; the records come from booth_files.py.
"""

import os
import time
import unittest

import harness
from booth_files import CREATED, UREC, parse_question, question, voter

MENU = "Select Command"
ENTER_PROMPT = "Press [ENTER] to continue."
H_LINE = "\u2500"   # CP437 0xC4 as the console draws it
HALF_BLOCK = "\u2584"  # CP437 0xDC


def dorinfo(first="JANE", last="VOTER", graphics=1, minutes=45):
    """A DORINFO1.DEF for a local call (COM0) by a caller who is not the sysop."""
    lines = ["Test BBS", "THE", "SYSOP", "COM0", "0 BAUD", "0", first, last, "Hometown",
             str(graphics), "10", str(minutes)]
    return "".join(line + "\r\n" for line in lines)


class BoothCase(harness.DoorTestCase):
    """A door at its main menu, and small readers of its screen."""

    def write(self, name, data):
        harness.write_file(self.dir, name, data)

    def write_questions(self, records):
        self.write("URNA!.QST", b"".join(records))

    def read(self, name):
        return harness.read_bytes(self.path(name))

    def start(self, caller=None, cfg=None):
        """Start the door: the local sysop, or a DORINFO1.DEF caller."""
        if cfg is not None:
            harness.write_cfg(self.dir, cfg)
        if caller is not None:
            self.write("DORINFO1.DEF", caller)
            self.door = self.open_door(args=["--console"])
        else:
            self.door = self.open_door(args=["--local"])
        self.door.wait_for_text(MENU, timeout=15)
        return self.door

    def rows(self):
        return self.door.screen_text()

    def row(self, r):
        """Screen row r (1-based), without trailing blanks."""
        return self.rows()[r - 1].rstrip()

    def row_of(self, text):
        """The 1-based row on which text appears (after waiting for it)."""
        return self.door.wait_for_text(text)[1]

    def key(self, text):
        self.door.send_text(text)

    def enter(self):
        self.door.send_key("Enter")

    def line(self, text):
        """Type a line and Enter."""
        if text:
            self.door.send_text(text)
        self.door.send_key("Enter")

    def back_to_menu(self):
        """Press Enter at an Enter prompt and wait for the menu."""
        self.door.wait_for_text(ENTER_PROMPT)
        self.enter()
        self.door.wait_for_gone(ENTER_PROMPT)
        self.door.wait_for_text(MENU)
        self.door.wait_stable(quiet=0.15)

    def screen_has(self, text):
        return any(text in line for line in self.rows())


VOTE_TITLE = " " * 30 + "Vote On A Question"
RESULTS_TITLE = " " * 33 + "View Results"


class PickerTest(BoothCase):

    def test_every_picker_says_when_no_question_exists(self):
        self.start()
        for command in ("v", "r", "d"):
            with self.subTest(command=command):
                self.key(command)
                r = self.row_of("No questions have been created so far.")
                self.assertEqual(self.row(r - 1), "")
                self.assertEqual(self.row(r + 1), ENTER_PROMPT)
                self.assertEqual(self.door.screen_cells()[r][0][1], 0x0F)
                self.key("xq v")   # the Enter prompt waits for Enter alone
                time.sleep(0.4)
                self.assertEqual(self.row(r + 1), ENTER_PROMPT)
                self.assertEqual(self.door.cursor()[:2], (1, r + 2))
                self.back_to_menu()

    def test_eighteen_questions_make_two_pages(self):
        self.write_questions([question("Question %d" % i, ["Yes", "No"]) for i in range(18)])
        self.start()
        self.key("v")
        self.door.wait_for_text("[Page 1]")
        rows = [line.rstrip() for line in self.rows()]
        self.assertEqual(rows[0], VOTE_TITLE)
        self.assertEqual(rows[1], H_LINE * 79)
        labels = "123456789ABCDEFGH"
        for i in range(17):
            self.assertEqual(rows[2 + i], "%s. Question %d" % (labels[i], i))
        self.assertEqual(rows[19], "")
        self.assertEqual(rows[20], "[Page 1]  Choose a question or [N]ext page, [Q]uit.")
        cells = self.door.screen_cells()
        self.assertEqual(cells[0][30][1], 0x0C)   # title bright red
        self.assertEqual(cells[1][0][1], 0x04)    # rule dark red
        self.assertEqual(cells[2][0][1], 0x0A)    # label bright green
        self.assertEqual(cells[2][3][1], 0x02)    # question text dark green
        self.assertEqual(cells[20][0][1], 0x0F)   # page line bright white
        self.key("p")   # no previous page: ignored
        self.key("n")
        self.door.wait_for_text("[Page 2]")
        self.assertEqual(self.row(3), "1. Question 17")
        self.assertEqual(self.row(4), "")
        self.assertEqual(self.row(5), "[Page 2]  Choose a question or [P]revious page, [Q]uit.")
        self.key("n")   # no next page: ignored
        self.key("P")
        self.door.wait_for_text("[Page 1]")
        self.key("Q")
        self.door.wait_for_text(MENU)

    def test_the_picker_comes_back_on_the_page_it_was_left(self):
        self.write_questions([question("Question %d" % i, ["Yes", "No"]) for i in range(35)])
        self.start()
        self.key("v")
        self.door.wait_for_text("[Page 1]")
        self.key("n")
        self.door.wait_for_text("[Page 2]")
        self.key("n")
        self.door.wait_for_text("[Page 3]")
        self.assertEqual(self.row(3), "1. Question 34")
        self.assertEqual(self.row(4), "")
        self.key("1")
        self.door.wait_for_text("Enter answer number, ")
        self.line("2")
        self.door.wait_for_text("TOTAL: 1")
        self.enter()
        # 34 questions left: page 3 (start 34) no longer exists, page 2 opens.
        self.door.wait_for_text("[Page 2]")
        self.assertEqual(self.row(3), "1. Question 17")
        self.assertEqual(self.row(19), "H. Question 33")
        self.key("b")   # list position 17 + 10
        self.door.wait_for_text("Question 27")
        self.door.wait_for_text("Enter answer number, ")
        self.line("1")
        self.door.wait_for_text("TOTAL: 1")
        self.enter()
        self.door.wait_for_text("[Page 2]")   # back where the choice was made
        self.assertEqual(self.row(3 + 10), "B. Question 28")
        qst = self.read("URNA!.QST")
        self.assertEqual(parse_question(qst, 27)["votes"], [1, 0])
        self.assertEqual(parse_question(qst, 34)["votes"], [0, 1])

    def test_labels_not_on_the_page_do_nothing(self):
        self.write_questions([question("Question %d" % i, ["Yes", "No"]) for i in range(5)])
        self.start()
        self.key("v")
        self.door.wait_for_text("[Page 1]  Choose a question or [Q]uit.")
        before = self.rows()
        self.key("6789ABCDEFGHabcdefghxz0")
        time.sleep(0.6)
        self.assertEqual(self.rows(), before)
        self.key("5")
        self.door.wait_for_text("Question 4")
        self.door.wait_for_text("Enter answer number")

    def test_pickers_show_only_what_suits_them(self):
        # 0 voted on, 1 not voted on, 2 deleted and voted on, 3 deleted.
        self.write_questions([question("Voted", ["A", "B"], votes=[1, 0]), question("Fresh", ["A", "B"]),
                              question("Gone voted", ["A"], votes=[1], deleted=1),
                              question("Gone", ["A"], deleted=1)])
        self.write("URNA!.USR", voter("Sysop", voted=[0, 2]))
        self.start()
        self.key("v")
        self.door.wait_for_text("[Page 1]")
        self.assertEqual(self.row(3), "1. Fresh")
        self.assertEqual(self.row(4), "")
        self.key("q")
        self.door.wait_for_text(MENU)
        self.key("r")
        self.door.wait_for_text("View Results")
        self.assertEqual(self.row(3), "1. Voted")
        self.assertEqual(self.row(4), "")
        self.key("q")
        self.door.wait_for_text(MENU)
        self.key("d")
        self.door.wait_for_text("Delete A Question")
        self.assertEqual(self.row(3), "1. Voted")
        self.assertEqual(self.row(4), "2. Fresh")
        self.assertEqual(self.row(5), "")

    def test_empty_list_messages(self):
        cases = [
            ("v", [question("Q", ["A"])], [0], "You have voted on all the questions."),
            ("r", [question("Q", ["A"])], [], "There are no questions that you have voted on."),
            ("d", [question("Q", ["A"], deleted=1)], [], "There are no questions."),
        ]
        for command, records, voted, message in cases:
            with self.subTest(command=command):
                self.fresh_dir()
                self.write_questions(records)
                self.write("URNA!.USR", voter("Sysop", voted=voted))
                self.start()
                self.key(command)
                r = self.row_of(message)
                self.assertEqual(self.row(r - 1), "")  # the message starts with a line break
                self.assertEqual(self.row(r + 1), ENTER_PROMPT)
                self.back_to_menu()
                self.door.close()

    def test_records_from_two_hundred_on_are_not_offered(self):
        self.write_questions([question("Old %d" % i, ["A"], deleted=1) for i in range(200)] +
                             [question("Beyond the limit", ["A"])])
        self.start()
        self.key("v")
        self.row_of("You have voted on all the questions.")
        self.assertFalse(self.screen_has("Beyond the limit"))


class VotingTest(BoothCase):

    def open_question(self, label="1"):
        """From the menu: the vote picker, then the question with this label."""
        self.key("v")
        self.door.wait_for_text("[Page 1]")
        self.key(label)
        self.door.wait_for_text("Enter answer number, ")

    def test_vote_shows_results_then_the_shrunk_picker_then_the_end(self):
        self.write_questions([question("Lunch?", ["Soup", "Salad", "Pie"]), question("Dinner?", ["Fish", "Meat"])])
        self.start()
        self.open_question("1")
        rows = [line.rstrip() for line in self.rows()]
        self.assertEqual(rows[0], "Lunch?")
        self.assertEqual(rows[1], "")
        self.assertEqual(rows[2:5], ["1. Soup", "2. Salad", "3. Pie"])
        self.assertEqual(rows[5], "")
        self.assertEqual(rows[6], "Enter answer number, [A] to add your own response, [Q] to quit:")
        cells = self.door.screen_cells()
        self.assertEqual(cells[0][0][1], 0x0C)
        self.assertEqual(cells[2][0][1], 0x0A)
        self.assertEqual(cells[2][3][1], 0x02)
        self.assertEqual(cells[6][0][1], 0x0F)
        self.line("2")
        self.door.wait_for_text("TOTAL: 1")
        self.assertTrue(self.screen_has("Salad" + " " * 25 + "  1      100%     " + HALF_BLOCK * 31))
        self.enter()
        self.door.wait_for_text("[Page 1]")
        self.assertEqual(self.row(3), "1. Dinner?")
        self.assertEqual(self.row(4), "")
        self.key("1")
        self.door.wait_for_text("Enter answer number, ")
        self.line("1")
        self.door.wait_for_text("TOTAL: 1")
        self.enter()
        self.row_of("You have voted on all the questions.")
        self.back_to_menu()
        qst = self.read("URNA!.QST")
        self.assertEqual(parse_question(qst, 0)["votes"], [0, 1, 0])
        self.assertEqual(parse_question(qst, 1)["votes"], [1, 0])
        usr = self.read("URNA!.USR")
        self.assertEqual(len(usr), UREC)
        self.assertEqual(usr[:6], b"Sysop\0")
        self.assertEqual(usr[36], 1)
        self.assertEqual(usr[37], 1)
        self.key("e")
        self.assertEqual(self.door.wait_exit(), 0)
        self.assertIn("User has voted on 2 question(s)", self.log_text())

    def test_invalid_responses_show_the_question_again(self):
        fifteen = ["Choice %d" % i for i in range(1, 16)]
        cases = [("0", 3, 0), ("-1", 3, 0), ("", 3, 0), ("4", 3, 0), ("x", 3, 0), ("A", 3, 0),
                 ("a", 3, 0), ("q1", 3, 1), ("16", 15, 1)]
        for entry, answers, can_add in cases:
            with self.subTest(entry=entry, answers=answers):
                self.fresh_dir()
                texts = fifteen if answers == 15 else ["Red", "Green", "Blue"]
                self.write_questions([question("Colour?", texts, can_add=can_add)])
                self.start()
                self.open_question()
                if answers == 15:
                    self.assertFalse(self.screen_has("[A] to add your own response"))
                self.line(entry)
                r = self.row_of("That is not a valid response.")
                self.assertEqual(self.row(r + 1), ENTER_PROMPT)
                self.enter()
                self.door.wait_for_gone("That is not a valid response.")
                self.door.wait_for_text("Enter answer number, ")
                self.assertEqual(self.row(1), "Colour?")
                self.line("q")
                self.door.wait_for_text(MENU)
                self.assertEqual(parse_question(self.read("URNA!.QST"), 0)["total"], 0)
                self.door.close()

    def test_numbers_are_read_up_to_the_first_non_digit(self):
        for entry, index in (("3x", 2), (" 2", 1), ("1", 0)):
            with self.subTest(entry=entry):
                self.fresh_dir()
                self.write_questions([question("Pick", ["One", "Two", "Three"])])
                self.start()
                self.open_question()
                self.line(entry)
                self.door.wait_for_text("TOTAL: 1")
                votes = [0, 0, 0]
                votes[index] = 1
                self.assertEqual(parse_question(self.read("URNA!.QST"), 0)["votes"], votes)
                self.door.close()

    def test_three_digits_keep_the_first_two(self):
        self.write_questions([question("Many", ["Choice %d" % i for i in range(1, 16)])])
        self.start()
        self.open_question()
        self.line("123")  # "12"
        self.door.wait_for_text("TOTAL: 1")
        self.assertEqual(parse_question(self.read("URNA!.QST"), 0)["votes"][11], 1)

    def test_own_answer_is_added_with_one_vote(self):
        self.write_questions([question("Pet?", ["Cat", "Dog"])])
        self.start()
        self.open_question()
        self.line("a")
        r = self.row_of("Please enter your new answer:")
        self.assertEqual(self.row(r + 1), "[------------------------------]")
        self.line("Goldfish")
        self.door.wait_for_text("TOTAL: 1")
        self.assertTrue(self.screen_has("Goldfish" + " " * 22 + "  1      100%"))
        q = parse_question(self.read("URNA!.QST"), 0)
        self.assertEqual(q["answers"], ["Cat", "Dog", "Goldfish"])
        self.assertEqual(q["votes"], [0, 0, 1])
        self.assertEqual(q["total"], 1)

    def test_an_empty_own_answer_is_an_invalid_response(self):
        self.write_questions([question("Pet?", ["Cat", "Dog"])])
        self.start()
        self.open_question()
        self.line("A")
        self.door.wait_for_text("Please enter your new answer:")
        self.line("")
        self.row_of("That is not a valid response.")
        self.enter()
        self.door.wait_for_text("Enter answer number, ")
        self.line("q")
        self.door.wait_for_text(MENU)
        self.assertEqual(self.read("URNA!.QST"), question("Pet?", ["Cat", "Dog"]))

    def test_quit_at_the_question_goes_straight_to_the_menu(self):
        self.write_questions([question("One", ["A"]), question("Two", ["B"])])
        self.start()
        self.open_question()
        self.line("Q")
        self.door.wait_for_text(MENU)
        self.assertFalse(self.screen_has("[Page 1]"))

    def test_a_question_that_filled_up_meanwhile_refuses_the_own_answer(self):
        fourteen = ["Choice %d" % i for i in range(1, 15)]
        self.write_questions([question("Nearly full", fourteen)])
        self.start()
        self.open_question()
        self.assertTrue(self.screen_has("[A] to add your own response"))
        # Another node adds the fifteenth answer while this caller types.
        full = question("Nearly full", fourteen + ["Elsewhere"], votes=[0] * 14 + [1])
        self.write_questions([full])
        self.line("a")
        self.door.wait_for_text("Please enter your new answer:")
        self.line("Mine")
        r = self.row_of("Sorry, this question already has the maximum number of answers.")
        self.assertEqual(self.row(r + 1), ENTER_PROMPT)
        self.back_to_menu()
        self.assertEqual(self.read("URNA!.QST"), full)
        self.assertEqual(self.read("URNA!.USR")[36], 0)

    def test_a_question_gone_from_the_file_cannot_be_read(self):
        cases = [("v", "cut", "Umable to read from question file."), ("r", "cut", "Umable to read from question file."),
                 ("v", "removed", "Unable to access the question file."),
                 ("d", "removed", "Unable to access the question file.")]
        for command, how, message in cases:
            with self.subTest(command=command, how=how):
                self.fresh_dir()
                self.write_questions([question("First", ["A"], votes=[1]), question("Second", ["A"], votes=[1])])
                self.start(cfg=["ViewUnanswered Yes"])
                self.key(command)
                self.door.wait_for_text("2. Second")
                # The file is cut short or removed by hand while the list is shown.
                if how == "cut":
                    self.write("URNA!.QST", question("First", ["A"], votes=[1]) + b"\0" * 100)
                else:
                    os.remove(self.path("URNA!.QST"))
                self.key("2")
                r = self.row_of(message)
                self.assertEqual(self.row(r + 1), ENTER_PROMPT)
                self.back_to_menu()
                self.door.close()

    def test_vote_counts_on_top_of_votes_from_other_nodes(self):
        self.write_questions([question("Shared", ["A", "B"])])
        self.start()
        self.open_question()
        # Another node counts two votes while this caller reads the question.
        self.write_questions([question("Shared", ["A", "B"], votes=[2, 0])])
        self.line("2")
        self.door.wait_for_text("TOTAL: 3")
        self.assertEqual(parse_question(self.read("URNA!.QST"), 0)["votes"], [2, 1])


class ResultsTest(BoothCase):

    def show_results(self, records, voted, caller=None, name="Sysop", cfg=None):
        self.write_questions(records)
        self.write("URNA!.USR", voter(name, voted=voted))
        self.start(caller=caller, cfg=cfg)
        self.key("r")
        self.door.wait_for_text("[Page 1]")
        self.key("1")

    def test_table_rows_percentages_and_bars(self):
        self.show_results([question("Best season?", ["Summer", "Winter", "Spring"], votes=[2, 1, 0],
                                    creator="Ann Author")], voted=[0])
        r = self.row_of("TOTAL: 3")
        rows = [line.rstrip() for line in self.rows()]
        self.assertEqual(rows[0], "Best season?")
        self.assertEqual(rows[1], "Question created by Ann Author on " + time.ctime(CREATED))
        self.assertEqual(rows[2], "")
        self.assertEqual(rows[3], "Response                        Votes  Percent  Graph")
        self.assertEqual(rows[4], H_LINE * 79)
        self.assertEqual(rows[5], "Summer" + " " * 24 + "  2       66%     " + HALF_BLOCK * 20)
        self.assertEqual(rows[6], "Winter" + " " * 24 + "  1       33%     " + HALF_BLOCK * 10)
        self.assertEqual(rows[7], "Spring" + " " * 24 + "  0        0%")
        self.assertEqual(rows[8], H_LINE * 79)
        self.assertEqual(rows[9], " " * 25 + "TOTAL: 3")
        self.assertEqual(r, 10)
        self.assertEqual(rows[10], "")
        self.assertEqual(rows[11], ENTER_PROMPT)
        cells = self.door.screen_cells()
        self.assertEqual(cells[0][0][1], 0x0C)
        self.assertEqual(cells[1][0][1], 0x04)
        self.assertEqual(cells[3][0][1], 0x0A)
        self.assertEqual(cells[4][0][1], 0x02)
        self.assertEqual(cells[5][0][1], 0x02)
        self.assertEqual(cells[5][48][1], 0x0F)  # the bar starts in column 49
        self.assertEqual(cells[11][0][1], 0x0F)
        self.enter()
        self.door.wait_for_text("[Page 1]")

    def test_long_answers_and_big_counts_stay_in_their_columns(self):
        thirty = "X" * 30
        self.show_results([question("Wide", [thirty, "Other"], votes=[700, 300])], voted=[0])
        self.door.wait_for_text("TOTAL: 1000")
        self.assertEqual(self.row(6), thirty + "  700     70%     " + HALF_BLOCK * 21)
        self.assertEqual(self.row(7), "Other" + " " * 25 + "  300     30%     " + HALF_BLOCK * 9)

    def test_a_question_without_votes(self):
        self.show_results([question("Untouched", ["A", "B"])], voted=[], cfg=["ViewUnanswered Yes"])
        r = self.row_of("Nobody has voted on this question yet.")
        self.assertEqual(r, 1)
        self.assertEqual(self.row(2), ENTER_PROMPT)
        self.assertFalse(self.screen_has("TOTAL"))

    def test_plain_caller_gets_hyphens_and_equals_signs(self):
        self.show_results([question("Plain", ["All", "None"], votes=[4, 0])], voted=[0],
                          caller=dorinfo(graphics=0), name="Jane Voter")
        self.door.wait_for_text("TOTAL: 4")
        self.assertEqual(self.row(5), "-" * 79)
        self.assertEqual(self.row(6), "All" + " " * 27 + "  4      100%     " + "=" * 31)
        self.assertEqual(self.row(7), "None" + " " * 26 + "  0        0%")
        self.assertEqual(self.row(8), "-" * 79)

    def test_view_unanswered_offers_every_question(self):
        for option, listed in (("Yes", ["1. Voted", "2. Unvoted"]), ("No", ["1. Voted", ""]),
                               ("yes", ["1. Voted", "2. Unvoted"]), ("1", ["1. Voted", ""])):
            with self.subTest(option=option):
                self.fresh_dir()
                self.write_questions([question("Voted", ["A"], votes=[1]), question("Unvoted", ["A"])])
                self.write("URNA!.USR", voter("Sysop", voted=[0]))
                self.start(cfg=["ViewUnanswered " + option])
                self.key("r")
                self.door.wait_for_text("[Page 1]")
                self.assertEqual([self.row(3), self.row(4)], listed)
                self.door.close()

    def test_damaged_answer_counts_are_never_shown(self):
        self.write_questions([question("Broken", ["A"], n=0), question("Huge", ["A"], n=300),
                              question("Fine", ["A"], votes=[1])])
        self.write("URNA!.USR", voter("Sysop", voted=[0, 1, 2]))
        self.start()
        self.key("r")
        self.door.wait_for_text("[Page 1]")
        self.assertEqual(self.row(3), "1. Fine")
        self.assertEqual(self.row(4), "")


class LockTest(BoothCase):
    """Another node holding a booth file: the door waits up to 20 seconds."""

    def hold(self, name):
        """Lock a file the way another node's door does; returns the descriptor."""
        fd = os.open(self.path(name), os.O_RDWR)
        harness.ofd_lock(fd)
        self.addCleanup(self.release, fd)
        return fd

    def release(self, fd):
        try:
            os.close(fd)
        except OSError:
            pass

    def test_the_picker_waits_for_a_file_another_node_holds(self):
        self.write_questions([question("Patience", ["A"])])
        self.start()
        fd = self.hold("URNA!.QST")
        started = time.monotonic()
        self.key("v")
        time.sleep(2.5)
        self.assertFalse(self.screen_has("Patience"))
        self.release(fd)
        self.door.wait_for_text("1. Patience")
        self.assertGreater(time.monotonic() - started, 2.4)

    def test_saving_gives_up_after_twenty_seconds(self):
        self.write_questions([question("Existing", ["A"])])
        before = self.read("URNA!.QST")
        self.start()
        self.key("a")
        self.door.wait_for_text("Enter Your Question")
        self.line("Blocked")
        self.door.wait_for_text(" 1: ")
        self.line("A")
        self.line("")
        self.door.wait_for_text("Should voters")
        self.key("y")
        self.door.wait_for_text("Do you wish to save")
        self.hold("URNA!.QST")
        started = time.monotonic()
        self.key("y")
        self.door.wait_for_text("Unable to access the question file.", timeout=30)
        waited = time.monotonic() - started
        self.assertGreater(waited, 18.5)
        self.assertLess(waited, 25)
        self.door.wait_for_text(ENTER_PROMPT)
        self.assertEqual(self.read("URNA!.QST"), before)
        self.back_to_menu()


if __name__ == "__main__":
    harness.main()
