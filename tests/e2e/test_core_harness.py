"""Checks of the end-to-end harness itself, so that a golden screen or an
exit-code test cannot pass because the harness misread the terminal.

The colour decoding and the golden format are checked as pure functions;
the tmux side is checked with a small shell program standing in for the
door (known colours, a known exit code, a terminal left raw on purpose).
Nothing here runs urna.
"""

import os
import signal
import stat
import textwrap
import unittest
from unittest import mock

import harness

ESC = "\x1b"


def sgr(params):
    return "%s[%sm" % (ESC, params)


class SgrDecodingTest(unittest.TestCase):
    # (SGR sequence written before "x", the PC attribute expected for "x")
    CASES = [
        ("0", 0x07),             # default colours: light grey on black
        ("1;31", 0x0C),          # bright red as bold + 3x
        ("91", 0x0C),            # bright red as 9x
        ("32", 0x02),            # green
        ("1;32", 0x0A),          # bright green
        ("33", 0x06),            # ANSI yellow is the PC's brown
        ("1;33", 0x0E),          # bright: yellow
        ("34", 0x01),            # ANSI blue is PC colour 1
        ("36", 0x03),            # ANSI cyan is PC colour 3
        ("30;47", 0x70),         # black on light grey (the status line)
        ("5;30;47", 0xF0),       # blinking black on light grey
        ("1;37;44", 0x1F),       # bright white on blue
        ("97;41", 0x4F),         # bright white on red
        ("1", 0x0F),             # bold with the default colour: bright white
        ("7", 0x70),             # reverse video of the default colours
        ("38;5;9", 0x0C),        # 256-colour index below 16
        ("1;31;22", 0x04),       # bold switched off again
        ("5;25", 0x07),          # blink switched off again
        ("31;39", 0x07),         # default foreground again
        ("44;49", 0x07),         # default background again
    ]

    def test_each_rendition_gives_its_pc_attribute(self):
        for params, want in self.CASES:
            with self.subTest(params=params):
                cells = harness.parse_capture(sgr("0") + sgr(params) + "x\n")
                self.assertEqual(cells[0][0], ("x", want))

    def test_state_carries_over_lines_and_missing_cells_are_default(self):
        text = sgr("1;33") + "ab\n" + "c" + sgr("0") + "d\n"
        cells = harness.parse_capture(text)
        self.assertEqual(cells[0][:3], [("a", 0x0E), ("b", 0x0E), (" ", 0x07)])
        self.assertEqual(cells[1][:2], [("c", 0x0E), ("d", 0x07)])
        self.assertEqual(len(cells), harness.ROWS)
        self.assertTrue(all(len(r) == harness.COLS for r in cells))
        self.assertEqual(cells[24][79], (" ", 0x07))

    def test_other_escape_sequences_are_not_cells(self):
        cells = harness.parse_capture(ESC + "[?25l" + ESC + "]0;title\x07" + "z\n")
        self.assertEqual(cells[0][0], ("z", 0x07))


class GoldenFormatTest(unittest.TestCase):
    def grid(self):
        cells = [[(" ", 0x07)] * harness.COLS for _ in range(harness.ROWS)]
        cells[0][0] = ("\u2500", 0x04)  # a CP437 rule character as Unicode
        cells[24][79] = ("#", 0xF0)
        return cells

    def test_dump_layout_and_round_trip(self):
        dump = harness.format_dump(self.grid())
        lines = dump.split("\n")
        self.assertEqual(lines[harness.ROWS], "")
        self.assertEqual(len(lines[harness.ROWS + 1]), harness.COLS * 2)
        self.assertEqual(lines[harness.ROWS + 1][:4], "0407")
        self.assertTrue(lines[2 * harness.ROWS].endswith("F0"))
        back = harness.parse_dump(dump)
        self.assertEqual(back[0][0], ("\u2500", "04"))
        self.assertEqual(back[24][79], ("#", "F0"))

    def test_mask_hides_only_its_cells(self):
        masked = harness.apply_mask(self.grid(), [(25, 79, 80)])
        self.assertEqual(masked[24][79], ("?", "??"))
        self.assertEqual(masked[24][78], ("?", "??"))
        self.assertEqual(masked[24][77], (" ", 0x07))
        self.assertEqual(masked[0][0], ("\u2500", 0x04))


class _FixedScreen:
    """Stands in for a Door in compare_golden: a fixed screen."""
    cols, rows = harness.COLS, harness.ROWS

    def __init__(self, cells):
        self.cells = cells

    def wait_stable(self):
        pass

    def screen_cells(self):
        return self.cells


class CompareGoldenTest(unittest.TestCase):
    def setUp(self):
        self.dir = harness.make_temp_dir()
        self.addCleanup(lambda: __import__("shutil").rmtree(self.dir, ignore_errors=True))
        env = mock.patch.dict(os.environ, {"URNA_UPDATE_GOLDEN": ""})
        env.start()
        self.addCleanup(env.stop)

    def screen(self, ch, attr):
        cells = [[(" ", 0x07)] * harness.COLS for _ in range(harness.ROWS)]
        cells[3][5] = (ch, attr)
        return _FixedScreen(cells)

    def test_missing_golden_fails_and_leaves_the_actual_screen(self):
        with self.assertRaises(AssertionError):
            harness.compare_golden("g", self.screen("A", 0x0A), golden_dir=self.dir)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "g.actual")))

    def test_update_then_match_then_mismatch_in_char_or_attr(self):
        with mock.patch.dict(os.environ, {"URNA_UPDATE_GOLDEN": "1"}):
            harness.compare_golden("g", self.screen("A", 0x0A), golden_dir=self.dir)
        harness.compare_golden("g", self.screen("A", 0x0A), golden_dir=self.dir)
        for ch, attr in (("B", 0x0A), ("A", 0x02)):
            with self.subTest(ch=ch, attr=attr):
                with self.assertRaises(AssertionError) as ctx:
                    harness.compare_golden("g", self.screen(ch, attr), golden_dir=self.dir)
                self.assertIn("differs", str(ctx.exception))
                self.assertTrue(os.path.exists(os.path.join(self.dir, "g.actual")))

    def test_masked_cells_may_differ(self):
        with mock.patch.dict(os.environ, {"URNA_UPDATE_GOLDEN": "1"}):
            harness.compare_golden("m", self.screen("A", 0x0A), [(4, 6, 6)], golden_dir=self.dir)
        harness.compare_golden("m", self.screen("Z", 0x70), [(4, 6, 6)], golden_dir=self.dir)
        with self.assertRaises(AssertionError):
            harness.compare_golden("m", self.screen("Z", 0x70), golden_dir=self.dir)


class TmuxDoorTest(harness.DoorTestCase):
    """The Door class against a shell program with known behaviour."""

    def fake(self, body):
        path = os.path.join(self.dir, "fake.sh")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + textwrap.dedent(body))
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        return path

    def test_screen_keys_exit_code_and_terminal_state(self):
        prog = self.fake(r"""
            printf '\033[?1049h\033[2J\033[H\033[0;1;31mR\033[0;91mr\033[0;5;30;47mS\033[0m [%s] %s\n' "$1" "$PWD"
            stty raw -echo
            dd bs=1 count=1 >/dev/null 2>&1
            printf '\033[?1049l'
            stty sane
            exit 7
            """)
        door = self.open_door(args=["one two"], binary=prog)
        self.assertEqual(door.wait_for_text("[one two]"), (5, 1))
        self.assertIn(os.path.realpath(self.dir), door.screen_text()[0])
        self.assertEqual(door.screen_cells()[0][:3], [("R", 0x0C), ("r", 0x0C), ("S", 0xF0)])
        self.assertTrue(door.alternate_on())
        self.assertFalse(door.exited())
        door.send_key("Enter")
        self.assertEqual(door.wait_exit(10), 7)
        self.assertFalse(door.alternate_on())
        ok, why = door.terminal_sane()
        self.assertTrue(ok, why)

    def test_a_terminal_left_raw_is_reported(self):
        prog = self.fake("stty raw -echo\nexit 0\n")
        door = self.open_door(args=[], binary=prog)
        self.assertEqual(door.wait_exit(10), 0)
        ok, why = door.terminal_sane()
        self.assertFalse(ok)
        self.assertIn("icanon", why)

    def test_signal_reaches_the_program_and_env_is_passed(self):
        prog = self.fake('echo "v=$URNA_PROBE u=${URNA_GONE-unset} w=$URNA_TOO"\nexec sleep 30\n')
        with mock.patch.dict(os.environ, {"URNA_GONE": "present"}):
            door = self.open_door(args=[], binary=prog,
                                  env={"URNA_PROBE": "42", "URNA_GONE": None, "URNA_TOO": "x y"})
        door.wait_for_text("v=42 u=unset w=x y")
        door.kill(signal.SIGKILL)
        self.assertEqual(door.wait_exit(10), 128 + signal.SIGKILL)

    def test_wait_for_text_times_out_with_the_screen(self):
        prog = self.fake('echo hello\nexec sleep 30\n')
        door = self.open_door(args=[], binary=prog)
        door.wait_for_text("hello")
        with self.assertRaises(harness.DoorError) as ctx:
            door.wait_for_text("never shown", timeout=0.5)
        self.assertIn("|hello", str(ctx.exception))


if __name__ == "__main__":
    harness.main()
