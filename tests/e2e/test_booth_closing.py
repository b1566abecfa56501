"""Closing questions and security levels, on the real door and the real tools.

`urna close` / `urna reopen` write URNA!.CLS; the door then leaves a closed
question out of the voting picker, offers its results to every caller with
"(closed)" after the question, and refuses a vote on a question closed while
the caller was reading it. The sysop closes and reopens from the door with
CloseInDoor. VoteSecurity, AddSecurity and SysopSecurity are compared with
the drop file's security level (DORINFO1.DEF's line 11, 10 here).
"""

import csv
import io
import json
import os
import time

import harness
from booth_files import parse_question, question
from test_booth_voting import BoothCase, ENTER_PROMPT, MENU, dorinfo

VOTE_TITLE = " " * 30 + "Vote On A Question"


def urna(directory, *args):
    res = harness.run_urna(list(args), cwd=directory)
    return res.returncode, res.stdout.decode("utf-8"), res.stderr.decode("utf-8")


class CloseToolsTest(BoothCase):

    def test_close_reopen_and_what_list_and_exports_show(self):
        self.write_questions([question("Open one", ["A", "B"], votes=[1, 2]),
                              question("Shut one", ["C", "D"], votes=[2, 1], created=1700000100),
                              question("Later one", ["E"], votes=[3], created=1700000200)])
        self.assertEqual(urna(self.dir, "close", "2")[:2], (0, "Question 2 closed: Shut one\n"))
        code, out, _ = urna(self.dir, "close", "3", "--at", "2037-12-31T23:30")
        self.assertEqual((code, out), (0, "Question 3 closes on 2037-12-31 23:30: Later one\n"))
        self.assertEqual(os.path.getsize(self.path("URNA!.CLS")), 24)
        lines = urna(self.dir, "list")[1].splitlines()
        self.assertEqual(lines[1].split(), ["1", "3", "Open", "one"])
        self.assertRegex(lines[2], r"Shut one  \(closed \d{4}-\d\d-\d\d \d\d:\d\d\)$")
        self.assertTrue(lines[3].endswith("Later one  (closes 2037-12-31 23:30)"), lines[3])
        text = harness.run_urna(["results"], cwd=self.dir).stdout.decode("utf-8").split("\n")
        shut = text.index("Shut one (closed)")
        self.assertTrue(text[shut + 2].startswith("Voting closed on "), text[shut + 2])
        later = text.index("Later one")
        self.assertEqual(text[later + 2], "Voting closes on Thu Dec 31 23:30:00 2037")
        data = json.loads(harness.run_urna(["results", "-f", "json"], cwd=self.dir).stdout)
        self.assertEqual([(d["closed"], d["closes"] is None) for d in data],
                         [(False, True), (False, True), (True, False), (True, False), (False, False)])
        rows = list(csv.DictReader(io.StringIO(harness.run_urna(["results", "-f", "csv"], cwd=self.dir)
                                               .stdout.decode("utf-8"), newline="")))
        self.assertEqual([r["closed"] for r in rows], ["0", "0", "1", "1", "0"])
        self.assertEqual(rows[4]["closes_utc"][:4], "2037")
        page = harness.run_urna(["results", "-f", "html"], cwd=self.dir).stdout.decode("utf-8")
        self.assertIn("Shut one <span class=\"closed\">(closed)</span></h2>", page)
        self.assertIn("Voting closes on Thu Dec 31 23:30:00 2037", page)
        # Reopening clears the closing; reopening an open question changes nothing.
        self.assertEqual(urna(self.dir, "reopen", "2")[:2], (0, "Question 2 is open: Shut one\n"))
        self.assertEqual(urna(self.dir, "reopen", "1")[:2], (0, "Question 1 is open: Open one\n"))
        self.assertNotIn("closed", urna(self.dir, "list")[1])
        self.assertEqual(os.path.getsize(self.path("URNA!.CLS")), 24)
        for args, code in ((["close", "4"], 1), (["close", "0"], 64), (["close"], 64), (["close", "1", "2"], 64),
                           (["close", "1", "--at", "2027-02-30"], 64), (["close", "1", "--at", "2099-01-01"], 64),
                           (["close", "1", "--at", "tomorrow"], 64), (["reopen", "1", "--at", "2030-01-01"], 64)):
            with self.subTest(args=args):
                self.assertEqual(urna(self.dir, *args)[0], code)
        self.assertEqual(urna(self.dir, "help", "close")[1].split("\n")[0],
                         "Usage: urna close N [--at YYYY-MM-DD[THH:MM]] [options]")

    def test_the_first_second_of_1970_is_no_closing_time(self):
        # 0 in URNA!.CLS means "open": a closing at that moment would be
        # reported as made and leave the question open.
        self.write_questions([question("Open one", ["A", "B"])])
        res = harness.run_urna(["close", "1", "--at", "1970-01-01"], cwd=self.dir, env={"TZ": "UTC"})
        self.assertEqual(res.returncode, 64, res.stdout)
        self.assertNotIn("closed", urna(self.dir, "list")[1])
        res = harness.run_urna(["close", "1", "--at", "1970-01-01T00:01"], cwd=self.dir, env={"TZ": "UTC"})
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertIn("(closed 19", urna(self.dir, "list")[1])

    def test_a_closing_stays_with_its_question_through_reclaim(self):
        self.write_questions([question("Gone", ["A"], deleted=1), question("Stays closed", ["B"], votes=[1])])
        self.assertEqual(urna(self.dir, "close", "2")[0], 0)
        self.assertEqual(urna(self.dir, "reclaim")[0], 0)
        self.assertIn("Stays closed  (closed", urna(self.dir, "list")[1].splitlines()[1])


class CloseInTheDoorTest(BoothCase):

    def questions(self):
        self.write_questions([question("Still open?", ["Yes", "No"]),
                              question("Closed poll?", ["Red", "Blue"], votes=[3, 1], created=1700000100)])

    def test_a_closed_question_is_results_only_for_every_caller(self):
        self.questions()
        self.assertEqual(urna(self.dir, "close", "2")[0], 0)
        self.start(caller=dorinfo())
        self.key("v")
        self.door.wait_for_text(VOTE_TITLE)
        self.door.wait_for_text("[Page 1]")
        self.assertEqual(self.row(3), "1. Still open?")
        self.assertEqual(self.row(4), "")
        self.key("q")
        self.door.wait_for_text(MENU)
        # Not voted on, and ViewUnanswered is off: only the closed question.
        self.key("r")
        self.door.wait_for_text("[Page 1]")
        self.assertEqual(self.row(3), "1. Closed poll?")
        self.assertEqual(self.row(4), "")
        self.key("1")
        self.door.wait_for_text("TOTAL: 4")
        self.assertEqual(self.row(1), "Closed poll? (closed)")
        self.assertTrue(self.row(3).startswith("Voting closed on "), self.row(3))
        self.assertEqual(self.row(4), "")
        self.assertTrue(self.row(5).startswith("Response"))
        self.assertEqual(self.door.screen_cells()[0][14][1], 0x0C)

    def test_a_question_closed_while_the_caller_reads_it_takes_no_vote(self):
        self.questions()
        self.start(caller=dorinfo())
        self.key("v")
        self.door.wait_for_text("[Page 1]")
        self.key("2")
        self.door.wait_for_text("Enter answer number")
        self.assertEqual(urna(self.dir, "close", "2")[0], 0)
        self.line("1")
        self.door.wait_for_text("Sorry, voting on this question has closed.")
        self.back_to_menu()
        self.assertEqual(parse_question(self.read("URNA!.QST"), 1)["votes"], [3, 1])
        self.assertEqual(self.read("URNA!.USR")[36:38], b"\0\0")

    def test_the_sysop_closes_and_reopens_from_the_menu(self):
        self.questions()
        self.start(cfg=["CloseInDoor Yes"])
        self.assertEqual(self.row(16), " " * 27 + "[C] Close/Reopen Booth")
        self.key("c")
        self.door.wait_for_text("Close Or Reopen A Question")
        self.key("1")
        r = self.row_of("Close voting on the question:")
        self.assertEqual(self.row(r + 1), "   Still open?")
        self.assertEqual(self.row(r + 2), "Close it now? [Y]es or [N]o?")
        self.key("y")
        self.door.wait_for_text(MENU)
        self.assertIn("Still open?  (closed", urna(self.dir, "list")[1])
        self.key("c")
        self.door.wait_for_text("Close Or Reopen A Question")
        self.key("1")
        self.door.wait_for_text("This question is closed:")
        self.key("y")
        self.door.wait_for_text(MENU)
        self.assertNotIn("closed", urna(self.dir, "list")[1])
        self.key("e")
        self.assertEqual(self.door.wait_exit(), 0)
        events = self.log_events()
        self.assertIn("Sysop closed question: Still open?", events)
        self.assertIn("Sysop reopened question: Still open?", events)

    def test_without_close_in_door_the_menu_is_as_before(self):
        self.questions()
        self.start(cfg=["CloseInDoor No"])
        self.assertEqual(self.row(16), " " * 27 + "[E] Exit door")
        self.key("c")
        time.sleep(0.3)
        self.assertTrue(self.screen_has(MENU))
        self.assertFalse(self.screen_has("Close Or Reopen"))


class SecurityTest(BoothCase):
    """The caller of dorinfo() has security level 10."""

    def test_below_vote_security_results_only(self):
        self.write_questions([question("Seen?", ["A", "B"], votes=[1, 0])])
        self.start(caller=dorinfo(), cfg=["VoteSecurity 20", "ViewUnanswered Yes"])
        self.key("v")
        self.door.wait_for_text("Sorry, your security level does not allow you to vote.")
        self.back_to_menu()
        self.key("r")
        self.door.wait_for_text("[Page 1]")
        self.key("1")
        self.door.wait_for_text("TOTAL: 1")
        self.enter()
        self.door.wait_for_text("[Page 1]")
        self.key("q")
        self.door.wait_for_text(MENU)
        self.key("e")
        self.assertEqual(self.door.wait_exit(), 0)
        self.assertIn("User may not vote (security 10, 20 needed)", self.log_events())

    def test_below_add_security_no_questions_and_no_own_answers(self):
        self.write_questions([question("Pet?", ["Cat", "Dog"])])
        self.start(caller=dorinfo(), cfg=["AddSecurity 11"])
        self.key("a")
        self.door.wait_for_text("Sorry, your security level does not allow you to add questions.")
        self.back_to_menu()
        self.key("v")
        self.door.wait_for_text("[Page 1]")
        self.key("1")
        r = self.row_of("Enter answer number")
        self.assertEqual(self.row(r), "Enter answer number, [Q] to quit:")
        self.line("a")
        self.door.wait_for_text("That is not a valid response.")
        self.assertIn("User may not add questions (security 10, 11 needed)", self.log_events())

    def test_levels_at_the_mark_and_sysop_security(self):
        self.write_questions([question("Pet?", ["Cat", "Dog"])])
        self.start(caller=dorinfo(), cfg=["VoteSecurity 10", "AddSecurity 10", "SysopSecurity 10"])
        self.assertTrue(self.screen_has("[D] Delete Booth"))
        self.key("v")
        self.door.wait_for_text("[Page 1]")
        self.key("1")
        r = self.row_of("Enter answer number")
        self.assertIn("[A] to add your own response", self.row(r))
        self.key("q")
        self.enter()
        self.door.wait_for_text(MENU)
        self.key("d")
        self.door.wait_for_text("Delete A Question")
        self.key("1")
        self.door.wait_for_text("[Y]es or [N]o?")
        self.key("y")
        self.door.wait_for_text(MENU)
        self.assertEqual(parse_question(self.read("URNA!.QST"), 0)["deleted"], 1)

    def test_levels_that_are_no_number_change_nothing(self):
        self.write_questions([question("Pet?", ["Cat", "Dog"])])
        self.start(caller=dorinfo(), cfg=["VoteSecurity high", "AddSecurity -1", "SysopSecurity 70000"])
        self.assertFalse(self.screen_has("[D] Delete Booth"))
        self.key("v")
        self.door.wait_for_text("[Page 1]")
        self.key("1")
        self.door.wait_for_text("[A] to add your own response")


if __name__ == "__main__":
    harness.main()
