"""The REMOTEACCESS, PCBOARD and WILDCAT status lines of the real door in
tmux, chosen with the "Personality" keyword of door.cfg: what rows 24 and
25 show for a local caller and for a DOOR.SYS caller (texts, columns and
attributes), and what each personality's own sysop keys do from the
sysop's keyboard: the line keys, the time keys, the paging switch and the
keys that end the door with their exit codes.

The screens are taken within the first minute, so the time left reads 60
minutes; the clock and the caller's age are computed here from the local
time, as the door does.
"""

import os
import re
import shutil
import time

import harness

MENU = "Select Command"
GREY, BLUE_ON_GREY, ON_BLUE = 0x70, 0x71, 0x19


def overlay(base, col, text):
    """base with text written from 1-based column col."""
    return base[:col - 1] + text + base[col - 1 + len(text):]


def template(width, labels):
    """A blank row of width characters with (column, text) labels."""
    row = " " * width
    for col, text in labels:
        row = overlay(row, col, text)
    return row


DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"]


def paging_hours(start_offset, end_offset):
    """door.cfg lines giving every day paging hours from start_offset to
    end_offset minutes from now (across midnight when the clock is near it)."""
    now = time.localtime()
    minute = now.tm_hour * 60 + now.tm_min
    start, end = (minute + start_offset) % 1440, (minute + end_offset) % 1440
    value = "%d:%02d %d:%02d" % (start // 60, start % 60, end // 60, end % 60)
    return ["%sPagingHours %s" % (day, value) for day in DAYS]


class PersonalityTestCase(harness.DoorTestCase):
    def start(self, personality, args=None, files=(), cfg=()):
        """A door with the personality in door.cfg, waiting at its menu."""
        harness.write_cfg(self.dir, ["Personality %s" % personality] + list(cfg))
        for name in files:
            shutil.copy(os.path.join(harness.fixtures_dir(), "dropfiles", name), self.dir)
        door = self.open_door(args=["--local"] if args is None else args)
        door.wait_for_text(MENU, timeout=15)
        door.wait_stable()
        return door

    def rows(self, door):
        """(row 24, row 25) as text, and the cells of both."""
        cells = door.screen_cells()
        text = ["".join(c for c, _ in cells[r]) for r in (23, 24)]
        return text, cells[23:25]

    def assert_rows(self, door, row24, row25, attrs=None):
        """Rows 24 and 25 are exactly the texts; every cell is in 0x70 except
        the (row, first column, length, attribute) runs in attrs."""
        text, cells = self.rows(door)
        self.assertEqual(text[0], row24)
        self.assertEqual(text[1], row25)
        want = {}
        for row, col, length, attr in attrs or ():
            for c in range(col, col + length):
                want[(row, c)] = attr
        for r, row in enumerate((24, 25)):
            got = ["%02X" % a for _, a in cells[r]]
            expected = ["%02X" % want.get((row, c), GREY) for c in range(1, 81)]
            self.assertEqual(got, expected, "attributes of row %d" % row)

    def wait_row(self, door, row, col, text, timeout=10):
        """Wait until text stands at (col, row)."""
        def there():
            line = door.screen_text()[row - 1]
            return line[col - 1:col - 1 + len(text)] == text
        door._wait(there, timeout, "%r at column %d of row %d" % (text, col, row))


class WildcatTest(PersonalityTestCase):
    def wildcat_rows(self, time_left="  60", page=False, keyboard=True, next_on=False):
        row24 = template(80, [(37, "Baud:")])
        row24 = overlay(row24, 1, "%34s" % "(Sysop), ")
        row24 = overlay(row24, 43, "0")
        row24 = overlay(row24, 56, ("Page Bell " if page else " " * 10) + ("Kybd " if keyboard else " " * 5)
                        + ("Local-Next" if next_on else " " * 10))
        row25 = template(80, [(1, "Phone:"), (38, "Sec:"), (64, "Time Left:")])
        row25 = overlay(row25, 43, "0")
        row25 = overlay(row25, 74, time_left)
        attrs = [(24, 1, 34, BLUE_ON_GREY), (24, 43, 1, BLUE_ON_GREY), (25, 43, 1, BLUE_ON_GREY),
                 (25, 74, 4, BLUE_ON_GREY)]
        return row24, row25, attrs

    def test_line_and_hot_keys(self):
        door = self.start("wildcat")
        row24, row25, attrs = self.wildcat_rows()
        self.assert_rows(door, row24, row25, attrs)

        door.send_key("Up")
        self.wait_row(door, 25, 74, "  65")
        door.send_key("Down")
        door.send_key("Down")
        self.wait_row(door, 25, 74, "  55")
        # Paging is by the hours at first (2): F4 turns it on, F5 off again.
        door.send_key("F4")
        self.wait_row(door, 24, 56, "Page Bell ")
        door.send_key("F5")
        self.wait_row(door, 24, 56, " " * 10)
        # F1 is the next-on key here, Alt+K the caller's keyboard.
        door.send_key("F1")
        self.wait_row(door, 24, 71, "Local-Next")
        door.send_key("M-k")
        self.wait_row(door, 24, 66, "     ")
        door.wait_stable()
        row24, row25, attrs = self.wildcat_rows("  55", keyboard=False, next_on=True)
        self.assert_rows(door, row24, row25, attrs)
        # F2 and F9 do not change the line: WILDCAT has no line keys.
        door.send_key("F2")
        door.send_key("F9")
        door.wait_stable()
        self.assert_rows(door, row24, row25, attrs)
        self.assertFalse(door.exited())

    def test_alt_digit_ends_the_door_with_a_hang_up_f10_returns_to_the_bbs(self):
        for key, code in (("M-1", 2), ("M-5", 2), ("M-9", 2), ("F10", 5)):
            with self.subTest(key):
                self.fresh_dir()
                door = self.start("WILDCAT")
                door.send_key(key)
                self.assertEqual(door.wait_exit(15), code)
                if code == 2:
                    self.assertEqual(self.log_events()[-1], "Exiting door with errorlevel 2")


class PcboardTest(PersonalityTestCase):
    def line0(self, minutes=60):
        row24 = template(80, [(55, "ALT-H=Help")])
        row24 = overlay(row24, 3, "(Local) SYSOP - UNKNOWN LOCATION")
        row25 = template(80, [(1, "G"), (15, "Sec(0)=0  ")])
        row25 = overlay(row25, 70, "%4d" % minutes)
        return row24, row25

    def test_alt_h_switches_lines_and_alt_f2_f1_change_the_time(self):
        door = self.start("PCBoard")
        self.assert_rows(door, *self.line0())

        door.send_key("M-h")
        door.wait_for_text("Alt-> N=Next X=DOS F1/F2=Time")
        door.wait_stable()
        self.assert_rows(door, template(80, [(3, "Alt-> N=Next X=DOS F1/F2=Time")]),
                         template(80, [(3, "2=LkOut 5=SHELL 8=HngUp 10=Chat")]))
        self.assertFalse(door.exited(), "Alt+H is not the hang-up key here")
        door.send_key("M-h")
        door.wait_for_text("ALT-H=Help")

        door.send_key("M-F2")
        self.wait_row(door, 25, 70, "  65")
        door.send_key("M-F1")
        door.send_key("M-F1")
        self.wait_row(door, 25, 70, "  55")
        door.wait_stable()
        self.assert_rows(door, *self.line0(55))
        # The arrows give no time with this personality.
        door.send_key("Up")
        door.wait_stable()
        self.assert_rows(door, *self.line0(55))

    def test_a_page_brings_back_line_0(self):
        door = self.start("PCBOARD", cfg=paging_hours(-60, 60) + ["PageDuration 3"])
        door.send_key("M-h")
        door.wait_for_text("Alt-> N=Next X=DOS F1/F2=Time")
        door.send_text("p")
        door.wait_for_text("Why would you like to chat?")
        door.send_text("a question")
        door.send_key("Enter")
        door.wait_for_text("Paging system operator for chat")
        self.wait_row(door, 24, 55, "ALT-H=Help")
        door.wait_for_text("No response.", timeout=15)
        door.send_key("Enter")
        door.wait_for_text(MENU)
        door.send_text("E")
        self.assertEqual(door.wait_exit(15), 0)

    def test_f8_hangs_up_and_alt_x_returns_to_the_bbs(self):
        for key, code in (("F8", 2), ("M-x", 5)):
            with self.subTest(key):
                self.fresh_dir()
                door = self.start("PCBOARD")
                door.send_key(key)
                self.assertEqual(door.wait_exit(15), code)


class RemoteAccessTest(PersonalityTestCase):
    def test_local_line_zero_and_the_help_line(self):
        door = self.start("RemoteAccess")
        row24 = template(80, [(70, "(Node")])
        row24 = overlay(row24, 1, "Sysop of Unknown Location at 0 BPS")
        row24 = overlay(row24, 76, "1)")
        # Paging by the hours, with no hours set: always open.
        row24 = overlay(row24, 60, "(PAGE ON) ")
        row25 = template(80, [(1, "Security:"), (18, "Time:"), (70, "(F9)=Help")])
        row25 = overlay(row25, 11, "0")
        row25 = overlay(row25, 24, "60 mins   ")
        row25 = overlay(row25, 42, "(ANSI)")
        self.assert_rows(door, row24, row25)

        door.send_key("M-k")
        door.wait_for_text("(Keyboard)")
        text, cells = self.rows(door)
        self.assertEqual(text[0][48:58], "(Keyboard)")
        self.assertEqual({a for _, a in cells[0][48:58]}, {0x99})
        door.send_key("M-k")
        door.wait_for_gone("(Keyboard)")

        door.send_key("F9")
        door.wait_for_text("(F1)-(F7)=Extra Stats")
        door.wait_stable()
        help24 = template(80, [(1, "ALT: (C)hat (H)angup (J)Shell (L)ockOut (K)eyboard (N)extOn (D)rop To BBS")])
        help25 = template(80, [(36, "\u2191-Inc Time \u2193-Dec Time  (F1)-(F7)=Extra Stats")])
        self.assert_rows(door, help24, help25)

        before = time.strftime("%H:%M")
        door.send_key("F4")
        door.wait_for_text("(Time")
        text, _ = self.rows(door)
        self.assertEqual(text[0], template(80, [(68, "(Time "), (79, ")")])[:73] + text[0][73:78] + ") ")
        self.assertIn(text[0][73:78], (before, time.strftime("%H:%M")))
        self.assertEqual(text[1], " " * 80, "a local caller has no event data")

        door.send_key("M-h")
        self.assertEqual(door.wait_exit(15), 2)

    def test_page_indicator_follows_the_paging_hours_and_a_page_shows_line_5(self):
        door = self.start("REMOTEACCESS", cfg=paging_hours(60, 120))
        # The hours from door.cfg take effect after the first drawing; the
        # refresh, about every 4 seconds, shows them.
        self.wait_row(door, 24, 60, "(PAGE OFF)", timeout=10)
        text, cells = self.rows(door)
        self.assertEqual(text[0][59:69], "(PAGE OFF)")
        self.assertEqual({a for _, a in cells[0][59:69]}, {GREY})
        door.send_text("E")
        self.assertEqual(door.wait_exit(15), 0)

        self.fresh_dir()
        door = self.start("REMOTEACCESS", cfg=paging_hours(-60, 60) + ["PageDuration 3"])
        text, _ = self.rows(door)
        self.assertEqual(text[0][59:69], "(PAGE ON) ")
        door.send_text("p")
        door.wait_for_text("Why would you like to chat?")
        door.send_text("need help with a vote")
        door.send_key("Enter")
        door.wait_for_text("Chat (Sysop): need help with a vote")
        text, _ = self.rows(door)
        self.assertEqual(text[0], " " * 80)
        self.assertEqual(text[1], template(80, [(1, "Chat (Sysop): need help with a vote")]))
        door.wait_for_text("No response.", timeout=15)
        door.send_key("Enter")
        door.wait_for_text(MENU)
        door.send_text("E")
        self.assertEqual(door.wait_exit(15), 0)

    def test_door_sys_caller_on_the_extra_lines(self):
        door = self.start("REMOTEACCESS", args=["--console"], files=["DOOR.SYS"])
        door.wait_for_text("Carl Sagan of Ithaca, NY at 0 BPS")

        door.send_key("F2")
        door.wait_for_text("Voice#:")
        door.wait_stable()
        text, _ = self.rows(door)
        self.assertEqual(text[0][:20], "Voice#:     555-0001")
        self.assertEqual(text[0][22:45], "Last Call   : 30-Nov-26")
        self.assertEqual(text[0][58:69], "First Call:")
        self.assertEqual(text[1][:20], "Data #:     555-0002")
        self.assertEqual(text[1][22:41], "Times Called: 70000")
        # Born 11/09/34: the age in whole years today.
        now = time.localtime()
        age = now.tm_year % 100 - 34
        if (now.tm_mon, now.tm_mday) < (11, 9):
            age -= 1
        if age < 0:
            age += 100
        self.assertEqual(text[1][47:56].rstrip(), "Age: %d" % age)
        self.assertEqual(text[1][59:80], "Birthdate: 09-Nov-34 ")

        door.send_key("F6")
        door.wait_for_text("A fine caller")
        text, _ = self.rows(door)
        self.assertEqual(text[0], template(80, [(1, "A fine caller")]))

        door.send_key("F5")
        door.wait_for_text("Msgs posted")
        text, _ = self.rows(door)
        self.assertEqual(text[0][:20], "Msgs posted    : 77 ")
        self.assertEqual(text[1][27:47], "Handle   : Pale Blue")

        door.send_key("F1")
        door.wait_for_text("(Node")
        door.send_text("E")
        self.assertEqual(door.wait_exit(15), 0)


if __name__ == "__main__":
    harness.main()
