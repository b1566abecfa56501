"""RememberVotes and ChangeVote, on the real door and the real tools.

With RememberVotes the booth keeps in URNA!.VOT which answer each caller
chose: the results screen ends the caller's own answer's line with
"(your vote)". With ChangeVote too, the results screen of an open question
the caller voted on offers C, and the old count goes down and the new one
up in one step. reclaim and prune move the remembered answers with their
questions and voters; check reports those that match nothing.
"""

import os

import harness
from booth_files import VOT_ROW, parse_question, question, remembered, vote_rows, voter
from test_booth_voting import BoothCase, ENTER_PROMPT, HALF_BLOCK, MENU, dorinfo

CHANGE_PROMPT = "Press [ENTER] to continue, or [C] to change your vote."


class RememberTest(BoothCase):

    def vote(self, label, answer):
        self.key("v")
        self.door.wait_for_text("[Page 1]")
        self.key(label)
        self.door.wait_for_text("Enter answer number")
        self.line(answer)

    def test_the_callers_answer_is_marked_and_kept(self):
        self.write_questions([question("Lunch?", ["Soup", "Salad", "Pie"], votes=[3, 0, 0]),
                              question("Dinner?", ["Fish", "Meat"])])
        self.start(caller=dorinfo(), cfg=["RememberVotes Yes"])
        self.vote("1", "2")
        self.door.wait_for_text("TOTAL: 4")
        self.assertTrue(self.screen_has("Salad" + " " * 25 + "  1       25%     " + HALF_BLOCK * 7 + " (your vote)"))
        self.assertFalse(self.screen_has("Soup" + " " * 26 + "  3       75%     " + HALF_BLOCK * 23 + " (your"))
        self.assertTrue(self.screen_has(ENTER_PROMPT))  # no ChangeVote: no C
        self.enter()
        self.door.wait_for_text("[Page 1]")
        self.key("1")  # Dinner?, all the votes: the bar makes room for the mark
        self.door.wait_for_text("Enter answer number")
        self.line("1")
        self.door.wait_for_text("TOTAL: 1")
        row = [r for r in self.rows() if r.startswith("Fish")][0].rstrip()
        self.assertEqual(row, "Fish" + " " * 26 + "  1      100%     " + HALF_BLOCK * 19 + " (your vote)")
        self.assertEqual(len(row), 79)
        self.enter()
        self.door.wait_for_text("You have voted on all the questions.")
        self.back_to_menu()
        data = self.read("URNA!.VOT")
        self.assertEqual(data[:11], b"Jane Voter\0")
        self.assertEqual((remembered(data, 0, 0), remembered(data, 0, 1)), (2, 1))
        # The next visit still knows it.
        self.key("e")
        self.door.wait_exit()
        self.start(caller=dorinfo(), cfg=["RememberVotes Yes"])
        self.key("r")
        self.door.wait_for_text("[Page 1]")
        self.key("1")
        self.door.wait_for_text("TOTAL: 4")
        self.assertTrue(self.screen_has("(your vote)"))
        # Exports never name voters.
        for form in ("csv", "json", "html", "text"):
            out = harness.run_urna(["results", "-f", form], cwd=self.dir).stdout
            self.assertNotIn(b"JANE", out.upper())
            self.assertNotIn(b"your vote", out)

    def test_a_caller_past_the_rows_on_file_votes_and_is_remembered(self):
        # RememberVotes switched on in a booth with voters: the caller's row
        # lies past the end of URNA!.VOT (here, with no file at all).
        self.write_questions([question("Lunch?", ["Soup", "Salad"])])
        self.write("URNA!.USR", voter("Ann") + voter("Bob") + voter("Jane Voter"))
        self.start(caller=dorinfo(), cfg=["RememberVotes Yes"])
        self.vote("1", "2")
        self.door.wait_for_text("TOTAL: 1")
        self.assertTrue(self.screen_has("(your vote)"))
        q = parse_question(self.read("URNA!.QST"), 0)
        self.assertEqual((q["votes"], q["total"]), ([0, 1], 1))
        data = self.read("URNA!.VOT")
        self.assertEqual(len(data), 3 * VOT_ROW)
        self.assertEqual((data[2 * VOT_ROW:2 * VOT_ROW + 11], remembered(data, 2, 0)), (b"Jane Voter\0", 2))
        self.assertEqual(data[:2 * VOT_ROW], bytes(2 * VOT_ROW))  # rows of nobody yet
        self.assertEqual(harness.run_urna(["check"], cwd=self.dir).returncode, 0)

    def test_without_remember_votes_no_file_and_no_mark(self):
        self.write_questions([question("Lunch?", ["Soup", "Salad"])])
        self.start(caller=dorinfo())
        self.vote("1", "1")
        self.door.wait_for_text("TOTAL: 1")
        self.assertFalse(self.screen_has("(your vote)"))
        self.assertFalse(os.path.exists(self.path("URNA!.VOT")))

    def test_change_vote_moves_one_vote_in_one_step(self):
        self.write_questions([question("Lunch?", ["Soup", "Salad", "Pie"], votes=[1, 1, 0])])
        self.start(caller=dorinfo(), cfg=["RememberVotes Yes", "ChangeVote Yes"])
        self.vote("1", "1")
        self.door.wait_for_text(CHANGE_PROMPT)
        self.assertTrue(self.screen_has("(your vote)"))
        self.key("c")
        self.door.wait_for_text("Enter answer number")
        self.line("3")
        self.door.wait_for_text(CHANGE_PROMPT)
        q = parse_question(self.read("URNA!.QST"), 0)
        self.assertEqual((q["votes"], q["total"]), ([1, 1, 1], 3))
        self.assertTrue(any(r.startswith("Pie") and r.rstrip().endswith("(your vote)") for r in self.rows()))
        # To an own answer: the new answer with the vote, Pie's count down.
        self.key("c")
        self.door.wait_for_text("Enter answer number")
        self.line("a")
        self.door.wait_for_text("Please enter your new answer:")
        self.line("Curry")
        self.door.wait_for_text(CHANGE_PROMPT)
        q = parse_question(self.read("URNA!.QST"), 0)
        self.assertEqual((q["answers"], q["votes"], q["total"]), (["Soup", "Salad", "Pie", "Curry"], [1, 1, 0, 1], 3))
        self.assertEqual(remembered(self.read("URNA!.VOT"), 0, 0), 4)
        # Q at the question screen changes nothing; Enter leaves.
        self.key("c")
        self.door.wait_for_text("Enter answer number")
        self.line("q")
        self.door.wait_for_text(CHANGE_PROMPT)
        self.enter()
        self.door.wait_for_text("You have voted on all the questions.")
        self.back_to_menu()
        self.key("e")
        self.door.wait_exit()
        self.assertEqual(self.log_events().count("User changed vote on: Lunch?"), 2)
        self.assertEqual(self.read("URNA!.USR")[36], 1)

    def test_the_same_answer_again_is_no_change(self):
        self.write_questions([question("Lunch?", ["Soup", "Salad"], votes=[1, 0])])
        self.start(caller=dorinfo(), cfg=["RememberVotes Yes", "ChangeVote Yes"])
        self.vote("1", "2")
        self.door.wait_for_text(CHANGE_PROMPT)
        self.key("c")
        self.door.wait_for_text("Enter answer number")
        self.line("2")
        self.door.wait_for_text(CHANGE_PROMPT)
        q = parse_question(self.read("URNA!.QST"), 0)
        self.assertEqual((q["votes"], q["total"]), ([1, 1], 2))
        self.enter()
        self.back_to_menu()
        self.key("e")
        self.door.wait_exit()
        self.assertNotIn("User changed vote on: Lunch?", self.log_events())

    def test_no_change_on_a_closed_question(self):
        self.write_questions([question("Lunch?", ["Soup", "Salad"])])
        self.start(caller=dorinfo(), cfg=["RememberVotes Yes", "ChangeVote Yes"])
        self.vote("1", "2")
        self.door.wait_for_text(CHANGE_PROMPT)
        self.assertEqual(harness.run_urna(["close", "1"], cwd=self.dir).returncode, 0)
        self.key("c")  # closed meanwhile: refused, nothing changed
        self.door.wait_for_text("Enter answer number")
        self.line("1")
        self.door.wait_for_text("Sorry, voting on this question has closed.")
        self.enter()
        self.door.wait_for_text("Lunch? (closed)")
        self.assertTrue(self.screen_has(ENTER_PROMPT))
        self.assertFalse(self.screen_has(CHANGE_PROMPT))
        self.assertEqual(parse_question(self.read("URNA!.QST"), 0)["votes"], [0, 1])


class ToolsKeepThemTest(BoothCase):

    def test_reclaim_prune_and_check(self):
        gone = question("Gone", ["A"], deleted=1, created=1700000001)
        kept = question("Kept", ["X", "Y"], votes=[1, 1], created=1700000002)
        self.write_questions([gone, kept])
        self.write("URNA!.USR", voter("Nobody") + voter("Ann", [1]) + voter("Bob", [1]))
        self.write("URNA!.VOT", vote_rows([("Nobody", {}), ("Ann", {1: (kept, 2)}), ("Bob", {1: (kept, 1)})]))
        self.assertEqual(harness.run_urna(["check"], cwd=self.dir).returncode, 0)
        self.assertEqual(harness.run_urna(["reclaim"], cwd=self.dir).returncode, 0)
        data = self.read("URNA!.VOT")
        self.assertEqual((remembered(data, 1, 0), remembered(data, 2, 0), remembered(data, 1, 1)), (2, 1, 0))
        res = harness.run_urna(["prune"], cwd=self.dir)
        self.assertEqual(res.returncode, 0, res.stderr)
        data = self.read("URNA!.VOT")
        self.assertEqual(len(data), 2 * VOT_ROW)
        self.assertEqual((data[:3], remembered(data, 0, 0), data[VOT_ROW:VOT_ROW + 3], remembered(data, 1, 0)),
                         (b"Ann", 2, b"Bob", 1))
        # A slot for a question that is not there any more, or beyond its answers: check says so.
        self.write("URNA!.VOT", data + vote_rows([("Carl", {0: (kept, 9)})]))
        res = harness.run_urna(["check"], cwd=self.dir)
        self.assertEqual(res.returncode, 1, res.stdout)
        self.assertIn(b"URNA!.VOT", res.stdout)
        res = harness.run_urna(["check", "--repair"], cwd=self.dir)
        self.assertEqual(res.returncode, 1)
        self.assertEqual(harness.run_urna(["check"], cwd=self.dir).returncode, 0)
        self.assertEqual(self.read("URNA!.VOT")[:2 * VOT_ROW], data)


if __name__ == "__main__":
    harness.main()
