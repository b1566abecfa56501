"""What the sysop sees of a local run of the real door in tmux: the title,
the main menu and status line 0 right after start, the help line after F9,
the screen without status line after F10 (whose output then uses all 25
rows) and status line 0 again after F1, the status-line indicators the
sysop keys switch, the node number, the minute count-down with its warning
while the door waits, and a terminal smaller than 80 x 25.

Each screen is checked twice: cell by cell against what the door must show
(texts, columns, attributes), and whole against a golden dump in golden/,
which also pins what is the door's own wording (the maker's notice, the
second help row). Screens are taken within the first minute, so the time
left reads 60 minutes and nothing needs masking.
"""

import harness
from booth_files import question

MENU = "Select Command"
RULE = "\u2500"       # CP437 0xC4, horizontal box line
SQUARE = "\u25a0"     # CP437 0xFE, small filled square

MENU_TEXT, MENU_HIGHLIGHT, INPUT_COLOR = 0x02, 0x0A, 0x0F
TITLE_TEXT, TITLE_LINES = 0x0C, 0x04
STATUS, STATUS_BLINK = 0x70, 0xF0

HELP_TEXT = "  Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS            "

# The sysop's menu in local mode (the caller is the sysop): row, key, label.
MENU_LINES = [
    (11, "V", "Vote on a Topic"),
    (12, "R", "View results"),
    (13, "A", "Add a new question"),
    (14, "P", "Page Sysop"),
    (15, "D", "Delete Booth"),
    (16, "E", "Exit door"),
    (17, "H", "Hangup (Logoff)"),
]


def overlay(base, col, text):
    """base with text written from 1-based column col."""
    return base[:col - 1] + text + base[col - 1 + len(text):]


def status_line_0(minutes=60, sysop_next=False, keyboard_off=False):
    """Rows 24 and 25 of status line 0 for the local caller, as text."""
    row24 = " " * 69 + "[Node:" + " " * 5
    row24 = overlay(row24, 1, "Sysop of Unknown Location at 0 BPS")
    row24 = overlay(row24, 77, "1]")
    if keyboard_off:
        row24 = overlay(row24, 58, "[Keyboard]")
    row25 = "Security:" + " " * 8 + "Time:" + " " * 47 + "[F9]=Help " + " "
    row25 = overlay(row25, 11, "0")
    row25 = overlay(row25, 24, "%d mins   " % minutes)
    row25 = overlay(row25, 40, "[ANSI]")
    if sysop_next:
        row25 = overlay(row25, 35, "[SN] ")
    return row24, row25


class ScreenTestCase(harness.DoorTestCase):
    def start_at_menu(self, **kw):
        door = self.open_door(args=["--local"], **kw)
        door.wait_for_text(MENU, timeout=15)
        door.wait_stable()
        return door

    def row_text(self, cells, row):
        return "".join(c for c, _ in cells[row - 1])

    def assert_cells(self, cells, row, col, text, attr):
        """text at (col, row), 1-based, every character in attribute attr."""
        got = cells[row - 1][col - 1:col - 1 + len(text)]
        self.assertEqual("".join(c for c, _ in got), text, "row %d col %d" % (row, col))
        self.assertEqual({a for _, a in got}, {attr},
                         "attributes of %r at row %d col %d: %s"
                         % (text, row, col, ["%02X" % a for _, a in got]))

    def assert_status_line_0(self, cells, **kw):
        row24, row25 = status_line_0(**kw)
        self.assertEqual(self.row_text(cells, 24), row24)
        self.assertEqual(self.row_text(cells, 25), row25)
        blink = set()
        if kw.get("keyboard_off"):
            # The indicator, and the want-chat field the refresh blanks in
            # the attribute the indicator left in force.
            blink = {(24, c) for c in range(58, 68)} | {(25, c) for c in range(57, 68)}
        for row in (24, 25):
            for col in range(1, 81):
                want = STATUS_BLINK if (row, col) in blink else STATUS
                self.assertEqual(cells[row - 1][col - 1][1], want, "status cell %d,%d" % (col, row))


class MenuScreenTest(ScreenTestCase):
    def test_title_menu_and_status_line_right_after_start(self):
        door = self.start_at_menu()
        cells = door.screen_cells()
        # Title: red rules of 79 box lines around the bright red name.
        for row in (2, 4):
            self.assert_cells(cells, row, 1, RULE * 79, TITLE_LINES)
        self.assert_cells(cells, 3, 1, " " * 30 + "Urna! " + SQUARE + " v1.1Beta", TITLE_TEXT)
        # The maker's notice: first line from row 5, column 25; second after 28 spaces.
        self.assertNotEqual(self.row_text(cells, 5)[24:].strip(), "")
        self.assertEqual(self.row_text(cells, 5)[:24].strip(), "")
        self.assertEqual(self.row_text(cells, 6)[:28], " " * 28)
        self.assertNotEqual(self.row_text(cells, 6)[28:].strip(), "")
        for row in (5, 6):
            text = self.row_text(cells, row).rstrip()
            self.assertEqual({a for _, a in cells[row - 1][len(text) - len(text.lstrip()):len(text)]},
                             {TITLE_LINES}, "notice row %d" % row)
        # Menu: 27 spaces and "[" in green, the key in bright green, "] label" in green.
        for row, key, label in MENU_LINES:
            with self.subTest(key=key):
                self.assert_cells(cells, row, 1, " " * 27 + "[", MENU_TEXT)
                self.assert_cells(cells, row, 29, key, MENU_HIGHLIGHT)
                self.assert_cells(cells, row, 30, "] " + label, MENU_TEXT)
                self.assertEqual(self.row_text(cells, row)[31 + len(label):].strip(), "")
        for row in (7, 8, 9, 10, 18, 19, 21, 22, 23):
            self.assertEqual(self.row_text(cells, row).strip(), "", "row %d should be empty" % row)
        self.assert_cells(cells, 20, 1, "Select Command (60 mins)", INPUT_COLOR)
        self.assertEqual(door.cursor()[:2], (1, 21))
        self.assert_status_line_0(cells)
        harness.compare_golden("menu_local", door)

    def test_f9_shows_help_f10_removes_the_status_line_f1_brings_it_back(self):
        door = self.start_at_menu()
        first = door.screen_cells()

        door.send_key("F9")
        door.wait_for_text("[C]hat [H]angup")
        cells = door.screen_cells()
        self.assert_cells(cells, 24, 1, HELP_TEXT, STATUS)
        self.assertEqual({a for _, a in cells[24]}, {STATUS})
        self.assertEqual(cells[24][79], (" ", STATUS))
        self.assertNotEqual(self.row_text(cells, 25).strip(), "", "the second help row is empty")
        self.assertEqual(cells[:23], first[:23], "F9 changed the output window")
        harness.compare_golden("help_line", door)

        door.send_key("F10")
        door.wait_for_gone("[C]hat [H]angup")
        door.wait_stable()
        cells = door.screen_cells()
        for row in (24, 25):
            self.assertEqual(cells[row - 1], [(" ", 0x07)] * 80, "row %d not blank" % row)
        self.assertEqual(cells[:23], first[:23], "F10 changed the output rows")
        self.assertEqual(door.cursor()[:2], (1, 21))
        harness.compare_golden("no_status_line", door)

        door.send_key("F1")
        door.wait_for_text("[F9]=Help")
        door.wait_stable()
        self.assertEqual(door.screen_cells(), first)
        harness.compare_golden("menu_local", door)

    def test_sysop_keys_update_status_line_0_at_once(self):
        door = self.start_at_menu()
        # (keys pressed, status line 0 expected afterwards)
        steps = [
            (["Up"], dict(minutes=61)),
            (["Down", "Down"], dict(minutes=59)),
            (["M-n"], dict(minutes=59, sysop_next=True)),
            (["M-k"], dict(minutes=59, sysop_next=True, keyboard_off=True)),
            (["M-n"], dict(minutes=59, keyboard_off=True)),
            (["M-k"], dict(minutes=59)),
            (["Up"], dict(minutes=60)),
            (["Up"] * 1390, dict(minutes=1440)),  # more time stops at 1440 minutes
        ]
        for keys, expect in steps:
            with self.subTest(keys=keys, expect=expect):
                door.send_key(*keys)
                row24, row25 = status_line_0(**expect)
                door.wait_for_text(row25.rstrip(), timeout=5)
                door.wait_for_text(row24.rstrip(), timeout=5)
                door.wait_stable()
                self.assert_status_line_0(door.screen_cells(), **expect)
        self.assertFalse(door.exited())


class WholeScreenWindowTest(ScreenTestCase):
    """Results of a question with 15 answers take 25 rows: with the status
    line they scroll in rows 1 to 23; after F10 they fit the whole screen."""

    QUESTION = "Fifteen answers, one vote each"

    def show_results(self, door):
        door.send_text("r")
        door.wait_for_text("View Results")
        door.send_text("1")
        door.wait_for_text("Press [ENTER] to continue.")
        door.wait_stable()
        return door.screen_text()

    def setUp(self):
        super().setUp()
        answers = ["Answer number %d" % (i + 1) for i in range(15)]
        record = question(self.QUESTION, answers, votes=[1] * 15, creator="Sysop", created=1796126400)
        harness.write_file(self.dir, "URNA!.QST", record)
        harness.write_cfg(self.dir, ["ViewUnanswered Yes"])

    def test_after_f10_output_uses_rows_24_and_25(self):
        door = self.start_at_menu()
        door.send_key("F10")
        door.wait_for_gone("[F9]=Help")
        text = self.show_results(door)
        self.assertEqual(text[0].rstrip(), self.QUESTION)
        self.assertEqual(text[23].rstrip(), "Press [ENTER] to continue.")
        self.assertEqual(door.cursor()[:2], (1, 25))

    def test_with_the_status_line_output_scrolls_above_it(self):
        door = self.start_at_menu()
        text = self.show_results(door)
        self.assertNotIn(self.QUESTION, "\n".join(text), "the output did not scroll")
        self.assertEqual(text[21].rstrip(), "Press [ENTER] to continue.")
        self.assert_status_line_0(door.screen_cells())
        self.assertEqual(door.cursor()[:2], (1, 23))


class NodeNumberTest(ScreenTestCase):
    def test_status_line_shows_the_node_or_a_question_mark_from_1000_on(self):
        # (command line after --local, environment, what ends "[Node:" at column 77)
        cases = [
            ([], {"TASK": None}, "1]"),
            (["-n", "7"], {"TASK": None}, "7]"),
            (["--node", "999"], {"TASK": None}, "999]"),
            (["-n", "1000"], {"TASK": None}, "?]"),
            (["-n", "65535"], {"TASK": None}, "?]"),
            (["-n", "7"], {"TASK": "3"}, "3]"),  # the BBS's TASK variable wins
        ]
        for args, env, shown in cases:
            with self.subTest(args=args, env=env):
                self.fresh_dir()
                door = self.open_door(args=["--local"] + args, env=env)
                door.wait_for_text(MENU, timeout=15)
                door.wait_stable()
                cells = door.screen_cells()
                self.assert_cells(cells, 24, 70, "[Node:", STATUS)
                self.assert_cells(cells, 24, 77, shown, STATUS)
                door.send_text("e")
                self.assertEqual(door.wait_exit(15), 0)


class MinuteTickTest(ScreenTestCase):
    def test_idle_door_counts_the_minute_and_warns_at_three_minutes_left(self):
        # 60 minutes less 56 leaves 4; the first minute tick (60 s after
        # start, also while the door only waits) takes it to 3, refreshes
        # the status line and shows the time warning.
        door = self.start_at_menu()
        door.send_key(*["Down"] * 56)
        door.wait_for_text("Time: 4 mins", timeout=5)
        door.wait_for_text("WARNING: You only have 3 minute(s) remaining for this session.",
                           timeout=75)
        door.wait_stable()
        self.assert_status_line_0(door.screen_cells(), minutes=3)
        self.assertFalse(door.exited())


class SmallTerminalTest(ScreenTestCase):
    def test_a_small_terminal_shows_what_fits_and_a_resize_redraws_all(self):
        door = self.open_door(args=["--local"], cols=60, rows=20)
        door.wait_for_text("Select Command (60 mins)", timeout=15)
        door.wait_stable()
        # The bottom 20 rows: the status line stays in view, the title's
        # top rows are what the caller's area loses.
        text = door.screen_text()
        self.assertEqual(len(text), 20)
        self.assertEqual(text[5], " " * 27 + "[V] Vote on a Topic" + " " * 14)
        self.assertEqual(text[14], "Select Command (60 mins)".ljust(60))
        self.assertEqual(text[18], "Sysop of Unknown Location at 0 BPS".ljust(60))
        self.assertEqual(text[19], "Security: 0      Time: 60 mins         [ANSI]".ljust(60))
        self.assertNotIn(RULE, "".join(text))
        door.resize(80, 25)
        door.wait_for_text("[F9]=Help", timeout=10)
        door.wait_stable()
        cells = door.screen_cells()
        self.assert_status_line_0(cells)
        self.assert_cells(cells, 2, 1, RULE * 79, TITLE_LINES)
        harness.compare_golden("menu_local", door)
        door.resize(40, 12)  # smaller again: still drawn, still answering
        door.wait_stable()
        text = door.screen_text()
        self.assertEqual(text[2], " " * 27 + "[E] Exit door")
        self.assertEqual(text[10], "Sysop of Unknown Location at 0 BPS".ljust(40)[:40])
        self.assertEqual(text[11], "Security: 0      Time: 60 mins         [")
        door.send_text("e")
        self.assertEqual(door.wait_exit(15), 0)
        ok, why = door.terminal_sane()
        self.assertTrue(ok, why)


if __name__ == "__main__":
    harness.main()
