"""Every way out of the real door, as the BBS's batch file sees it: the
exit code, the line the log ends with, and the sysop's terminal given back
(alternate screen left, canonical mode and echo on), from a local run in
tmux. Also the command-line exits (--help, --version, a bad option).

What each command does inside the booth, and the log's other lines, are
checked elsewhere; here only the ends.
"""

import os
import signal
import time

import harness

MENU = "Select Command"
HANGUP_QUESTION = "Are you sure you wish to hangup? (Y/N)"

LOG_NORMAL = "Exiting door with errorlevel %d"
LOG_CARRIER = "Carrier lost, exiting door"
LOG_SYSOP_HANGUP = "System operator terminating call, exiting door"
LOG_TIME_UP = "User's time limit expired, exiting door"
LOG_INACTIVE = "User keyboard inactivity time limit exceeded, exiting door"
LOG_DROP = "System operator returning user to BBS, exiting door"
LOG_VOTES = "User has voted on 0 question(s)"



class ExitTestCase(harness.DoorTestCase):
    """Helpers shared by the exit tests."""

    def start_at_menu(self, cfg=None):
        """A local door in the test directory, waiting at its main menu."""
        if cfg is not None:
            harness.write_cfg(self.dir, cfg)
        door = self.open_door(args=["--local"])
        door.wait_for_text(MENU, timeout=15)
        return door

    def assert_clean_end(self, door, code, last_log_line):
        """The door ended with `code`, logged `last_log_line` last (after the
        vote count) and gave the terminal back."""
        self.assertEqual(door.wait_exit(15), code)
        events = self.log_events()
        self.assertGreaterEqual(len(events), 3, self.log_text())
        self.assertEqual(events[-1], last_log_line)
        self.assertEqual(events[-2], LOG_VOTES)
        self.assertFalse(door.alternate_on(), "the door left the terminal on the alternate screen")
        self.assertEqual("".join(door.screen_text()).strip(), "",
                         "the door wrote to the terminal after leaving the alternate screen")
        ok, why = door.terminal_sane()
        self.assertTrue(ok, why)


class MenuAndSysopKeyExitsTest(ExitTestCase):
    # (what is done, keys at the menu [text or ("key", name)], exit code, last log line)
    CASES = [
        ("E at the menu", ["E"], 0, LOG_NORMAL % 0),
        ("H then Y at the menu", ["h", ("wait", HANGUP_QUESTION), "y"], 7, LOG_NORMAL % 7),
        ("Alt+H, sysop hangs up", [("key", "M-h")], 2, LOG_SYSOP_HANGUP),
        ("Alt+L, sysop locks the caller out", [("key", "M-l")], 2, LOG_SYSOP_HANGUP),
        ("Alt+D, sysop drops the caller to the BBS", [("key", "M-d")], 5, LOG_DROP),
    ]

    def press(self, door, steps):
        for step in steps:
            if isinstance(step, str):
                door.send_text(step)
            elif step[0] == "key":
                door.send_key(step[1])
            else:
                door.wait_for_text(step[1])

    def test_each_way_out_gives_its_errorlevel_and_log_line(self):
        for what, steps, code, log_line in self.CASES:
            with self.subTest(what):
                self.fresh_dir()
                door = self.start_at_menu()
                self.press(door, steps)
                self.assert_clean_end(door, code, log_line)

    def test_normal_exit_log_has_header_entry_count_and_exit_in_crlf_lines(self):
        door = self.start_at_menu()
        door.send_text("e")
        self.assertEqual(door.wait_exit(15), 0)
        raw = harness.read_bytes(self.path("URNA!.LOG"))
        self.assertTrue(raw.endswith(b"\r\n"))
        self.assertNotIn(b"\n", raw.replace(b"\r\n", b""), "a line ended without CR LF")
        lines = raw.decode("cp437").split("\r\n")
        self.assertEqual(lines[0], "")
        self.assertRegex(lines[1], r"^----------  (Sun|Mon|Tue|Wed|Thu|Fri|Sat) \d\d "
                                   r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d, "
                                   r"Urna! v1\.1Beta$")
        self.assertEqual(self.log_events(), ["Sysop entering door", LOG_VOTES, LOG_NORMAL % 0])

    def test_h_then_n_returns_to_the_menu_and_the_door_runs_on(self):
        door = self.start_at_menu()
        door.send_text("h")
        door.wait_for_text(HANGUP_QUESTION)
        door.send_text("x")  # not an answer: ignored, the question stays
        time.sleep(0.3)
        self.assertIn(HANGUP_QUESTION, "\n".join(door.screen_text()))
        door.send_text("n")
        door.wait_for_gone(HANGUP_QUESTION)
        door.wait_for_text(MENU)
        self.assertFalse(door.exited())
        door.send_text("e")
        self.assert_clean_end(door, 0, LOG_NORMAL % 0)

    def test_ctrl_c_on_the_sysop_terminal_does_not_end_the_door(self):
        # The console is in raw mode: Ctrl+C is a key, not an interrupt.
        door = self.start_at_menu()
        door.send_key("C-c")
        time.sleep(0.5)
        self.assertFalse(door.exited())
        door.send_text("e")
        self.assertEqual(door.wait_exit(15), 0)


class TimeLimitExitsTest(ExitTestCase):
    def test_time_taken_away_to_zero_ends_with_3(self):
        door = self.start_at_menu()
        door.send_key(*["Down"] * 59)
        door.wait_for_text("Time: 1 mins")
        self.assertFalse(door.exited(), "the door ended with a minute left")
        door.send_key("Down")
        self.assert_clean_end(door, 3, LOG_TIME_UP)

    def test_inactivity_warns_then_ends_with_4_and_a_key_restarts_the_count(self):
        warning = "WARNING: Inactivity timeout in 5 seconds, press a key now to remain online."
        door = self.start_at_menu(cfg=["InactivityTimeout 12"])
        # The warning comes 10 seconds before the limit, so about 2 s after the last key.
        door.wait_for_text(warning, timeout=8)
        self.assertFalse(door.exited())
        door.send_key("Enter")  # a key: the menu is drawn again, the idle stretch restarts
        door.wait_for_gone(warning, timeout=5)
        pressed = time.monotonic()
        door.wait_for_text(warning, timeout=8)
        code = door.wait_exit(20)
        idle = time.monotonic() - pressed
        self.assertEqual(code, 4)
        self.assertGreaterEqual(idle, 10, "ended %.1f s after a key, limit is 12 s" % idle)
        self.assertEqual(self.log_events()[-1], LOG_INACTIVE)
        ok, why = door.terminal_sane()
        self.assertTrue(ok, why)
        self.assertFalse(door.alternate_on())


class HeadlessExitTest(ExitTestCase):
    def test_without_a_terminal_the_door_draws_nothing_and_still_times_out(self):
        # No sysop terminal (standard input and output are not one): the door
        # runs headless, so nothing reaches standard output, and with nobody
        # pressing keys the inactivity limit ends it.
        harness.write_cfg(self.dir, ["InactivityTimeout 3"])
        res = harness.run_urna(["--local"], cwd=self.dir, timeout=30)
        self.assertEqual(res.returncode, 4, res.stderr)
        self.assertEqual(res.stdout, b"")
        self.assertEqual(self.log_events()[-1], LOG_INACTIVE)


class SignalExitsTest(ExitTestCase):
    def test_hangup_and_terminate_signals_are_carrier_loss(self):
        for sig in (signal.SIGHUP, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                self.fresh_dir()
                door = self.start_at_menu()
                door.kill(sig)
                self.assert_clean_end(door, 1, LOG_CARRIER)

    def test_a_crash_still_gives_the_terminal_back(self):
        door = self.start_at_menu()
        self.assertTrue(door.alternate_on())
        door.kill(signal.SIGSEGV)
        # The process dies of the signal, so the BBS sees a crash, not an errorlevel.
        self.assertEqual(door.wait_exit(15), 128 + signal.SIGSEGV)
        ok, why = door.terminal_sane()
        self.assertTrue(ok, why)
        self.assertFalse(door.alternate_on(), "the crash left the terminal on the alternate screen")


class CommandLineExitsTest(harness.DoorTestCase):
    def test_help_and_version_print_and_exit_0_without_starting_the_door(self):
        cases = [
            (["--help"], "--local"),
            (["-h"], "--dropfile"),
            (["--version"], "Urna! v1.1Beta"),
            (["-V"], "Urna! v1.1Beta"),
        ]
        for args, expect in cases:
            with self.subTest(args=args):
                res = harness.run_urna(args, cwd=self.dir)
                self.assertEqual(res.returncode, 0, res.stderr)
                self.assertIn(expect, res.stdout.decode())
        self.assertEqual(os.listdir(self.dir), [], "a help or version run created files")

    def test_bad_command_lines_are_refused_with_64(self):
        cases = [["--bogus"], ["-z"], ["--node"], ["--node", "0"], ["--node", "x7"], ["--local", "extra"]]
        for args in cases:
            with self.subTest(args=args):
                res = harness.run_urna(args, cwd=self.dir)
                self.assertEqual(res.returncode, 64, res.stderr)
                self.assertTrue(res.stderr.strip(), "no message for a refused command line")
                self.assertEqual(res.stdout, b"")
                # The refusal is in the log for the sysop, with the command line.
                self.assertIn("urna: bad command line: ", self.log_text())
                self.assertIn("Command line: %s %s" % (harness.urna_bin(), " ".join(args)), self.log_text())
        # Nothing but the log: the door did not start.
        self.assertEqual(os.listdir(self.dir), ["URNA!.LOG"], "a refused command line started the door")


if __name__ == "__main__":
    harness.main()
