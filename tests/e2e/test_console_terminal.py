"""The sysop's screen as the terminal's own abilities and the locale make it,
on the real door in tmux: an 80 x 24 terminal keeps both status rows, the
caller's area losing its top row; TERM decides what is sent (the alternate
screen only where there is one, colours by the terminal's count, bold and
reverse without colours); a terminal that cannot place the cursor runs the
door headless with a note on standard error; a locale that is not UTF-8
gets ASCII for the PC characters.
"""

import os
import subprocess

import harness

MENU = "Select Command"
STATUS_24 = "Sysop of Unknown Location at 0 BPS"
STATUS_25 = "Security: 0      Time: 60 mins         [ANSI]"
RULE = "\u2500"


class TerminalTestCase(harness.DoorTestCase):
    def start_at_menu(self, env=None, **kw):
        door = self.open_door(args=["--local"], env=env, **kw)
        door.wait_for_text(MENU, timeout=15)
        door.wait_for_text("[F9]=Help")
        door.wait_stable()
        return door

    def leave(self, door):
        door.send_text("e")
        self.assertEqual(door.wait_exit(15), 0)
        ok, why = door.terminal_sane()
        self.assertTrue(ok, why)
        self.assertFalse(door.alternate_on())
        self.assertEqual("".join(door.screen_text()).strip(), "",
                         "the door's screen was left on the sysop's terminal")


class ShortTerminalTest(TerminalTestCase):
    def test_80_by_24_shows_both_status_rows_and_loses_the_top_row(self):
        door = self.start_at_menu(rows=24)
        text = door.screen_text()
        self.assertEqual(len(text), 24)
        self.assertEqual(text[22].rstrip(), STATUS_24 + " " * 35 + "[Node: 1]")
        self.assertEqual(text[23].rstrip(), STATUS_25 + " " * 24 + "[F9]=Help")
        self.assertEqual(text[0], RULE * 79 + " ", "screen row 2 belongs on the top row")
        self.assertEqual(text[18].rstrip(), MENU + " (60 mins)")
        cells = door.screen_cells()
        self.assertEqual({a for _, a in cells[22] + cells[23]}, {0x70})
        # The cursor is where the screen has it, one row up: below the prompt.
        self.assertEqual(door.cursor(), (1, 20, True))
        # The status line keeps being drawn where the sysop can see it.
        door.send_key("Down")
        door.wait_for_text("Time: 59 mins")
        self.assertIn("Time: 59 mins", door.screen_text()[23])
        door.send_key("F9")
        door.wait_for_text("[C]hat [H]angup")
        self.assertIn("[C]hat [H]angup", door.screen_text()[22])
        self.leave(door)


class TermTest(TerminalTestCase):
    def test_a_terminal_with_an_alternate_screen_and_256_colours(self):
        door = self.start_at_menu(env={"TERM": "xterm-256color"})
        self.assertTrue(door.alternate_on())
        harness.compare_golden("menu_local", door)
        self.leave(door)

    def test_the_linux_console_gets_bold_for_bright_and_no_alternate_screen(self):
        # Bold with a dark colour reads back as the bright one: the same cells.
        door = self.start_at_menu(env={"TERM": "linux"})
        self.assertFalse(door.alternate_on(), "the linux console has no alternate screen")
        harness.compare_golden("menu_local", door)
        self.leave(door)

    def test_vt100_without_colours_gets_reverse_and_bold(self):
        door = self.start_at_menu(env={"TERM": "vt100"})
        self.assertFalse(door.alternate_on())
        cells = door.screen_cells()
        text = door.screen_text()
        self.assertTrue(text[23].startswith(STATUS_24))
        # The status line (black on grey) in reverse video, bright text bold.
        self.assertEqual({a for _, a in cells[23] + cells[24]}, {0x70})
        row = next(r for r, line in enumerate(text) if line.startswith(MENU))
        self.assertEqual(cells[row][0][1], 0x0F)
        self.assertNotIn("$<", "".join(text), "terminfo padding sent as text")
        self.leave(door)

    def test_terminals_that_cannot_place_the_cursor_run_headless_with_a_note(self):
        cases = [
            ("dumb", "TERM=dumb cannot place the cursor"),
            (None, "TERM is not set"),
            ("no-such-terminal", "TERM=no-such-terminal is not in the terminfo database"),
        ]
        for term, why in cases:
            with self.subTest(term=term):
                self.fresh_dir()
                harness.write_cfg(self.dir, ["InactivityTimeout 2"])
                door = self.open_door(args=["--local"], env={"TERM": term})
                door.wait_for_text(why, timeout=15)
                door.wait_for_text("the door runs without the sysop's screen")
                # Headless: nothing drawn, no local keys; the limit ends it.
                self.assertEqual(door.wait_exit(20), 4)
                self.assertFalse(any(MENU in line for line in door.screen_text()))
                self.assertFalse(door.alternate_on())
                ok, how = door.terminal_sane()
                self.assertTrue(ok, how)
                self.assertIn("Sysop entering door", self.log_events())


class LocaleTest(TerminalTestCase):
    def test_a_locale_without_utf8_gets_ascii_for_the_pc_characters(self):
        for env in ({"LANG": "C"}, {"LANG": "C.UTF-8", "LC_ALL": "POSIX"}, {"LANG": "de_DE.ISO-8859-1"}):
            with self.subTest(env=env):
                self.fresh_dir()
                door = self.start_at_menu(env=env)
                text = door.screen_text()
                self.assertEqual(text[1], "-" * 79 + " ")
                self.assertIn("Urna! # v1.1Beta", text[2])
                self.assertTrue(all(ord(ch) < 0x80 for line in text for ch in line), text)
                self.leave(door)

    def test_a_utf8_locale_gets_the_pc_characters_themselves(self):
        door = self.start_at_menu(env={"LANG": "C", "LC_CTYPE": "C.UTF-8"})
        text = door.screen_text()
        self.assertEqual(text[1], RULE * 79 + " ")
        self.assertIn("Urna! \u25a0 v1.1Beta", text[2])
        self.leave(door)

    def test_keys_typed_in_a_locale_of_single_bytes_are_its_characters(self):
        # An ISO-8859-1 locale of the test's own: the sysop's terminal sends
        # é as the one byte 0xE9, which is CP437's 0x82 in the question file.
        locales = self.path("locales")
        os.mkdir(locales)
        made = subprocess.run(["localedef", "-i", "en_US", "-f", "ISO-8859-1",
                               os.path.join(locales, "en_US.ISO-8859-1")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        if made.returncode not in (0, 1) or not os.path.isdir(os.path.join(locales, "en_US.ISO-8859-1")):
            self.skipTest("localedef cannot make an ISO-8859-1 locale here")
        # The C library keeps a copy of LOCPATH that it never frees; under
        # the leak checker that is its leak, not the door's.
        suppressions = harness.write_file(self.dir, "lsan.supp", "leak:__argz_add_sep\n")
        door = self.start_at_menu(env={"LOCPATH": locales, "LANG": "en_US.ISO-8859-1",
                                       "LSAN_OPTIONS": "print_suppressions=0:suppressions=" + suppressions})
        door.send_text("a")
        door.wait_for_text("Enter Your Question (blank line cancels)")
        door.send_text("Caf")
        door.send_key("-H", "e9")
        door.send_text(" ou th")
        door.send_key("-H", "e9")
        door.send_key("Enter")
        door.wait_for_text("Caf")
        for line in ("Oui", "Non", ""):
            door.send_text(line)
            door.send_key("Enter")
        door.wait_for_text("Should voters be able to add their own options? (Y/N)")
        door.send_text("n")
        door.wait_for_text("Do you wish to save this new question? (Y/N)")
        door.send_text("y")
        door.wait_for_text(MENU)
        self.leave(door)
        self.assertIn(b"Caf\x82 ou th\x82\x00", harness.read_bytes(self.path("URNA!.QST")))


if __name__ == "__main__":
    harness.main()
