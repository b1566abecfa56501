"""The door run the way Linux BBSes run it, with a real telnet client as the
caller's terminal.

bbs_launcher.py plays the BBS: it listens on TCP, negotiates telnet, writes
the drop file, runs the real binary (socket handed over in DOOR32.SYS, the
caller on a pty as standard input and output, a connect-back port, or a
serial line made of a socat pty pair) and afterwards greets the caller on
the same connection and reads a key. The caller is GNU inetutils telnet in
a tmux pane; every check reads the caller's screen as that client shows it.
Start-up refusals that need no caller run the binary directly.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

import bbs_launcher
import harness
from booth_files import Q_ANSWERS, QREC, question

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.path.join(HERE, "bbs_launcher.py")
MENU = "Select Command"
HALF_BLOCK = "\u2584"  # the results bar, CP437 0xDC, as a UTF-8 caller sees it
TELNET = shutil.which("telnet")
SOCAT = shutil.which("socat")


@unittest.skipIf(TELNET is None, "telnet (inetutils-telnet) is not installed")
class LinuxBbsCase(harness.DoorTestCase):
    """A BBS, a door directory with two questions, and a telnet caller."""

    def setUp(self):
        super().setUp()
        self.prepare()
        self.launcher = None

    def prepare(self):
        """The door directory: two questions and a door.cfg."""
        harness.write_file(self.dir, "URNA!.QST", question("Lunch?", ["Soup", "Salad", "Pie"])
                           + question("Dinner?", ["Fish", "Meat"]))
        harness.write_cfg(self.dir, ["SysopName The Sysop", "SystemName Test BBS"])

    def again(self):
        """A fresh directory for the next case of a table."""
        self.fresh_dir()
        self.prepare()

    def tearDown(self):
        if self.launcher is not None and self.launcher.poll() is None:
            self.launcher.kill()
            self.launcher.wait()
        super().tearDown()

    def call(self, mode, door_args=("--utf8",), drop_name=None, command=None):
        """Starts the BBS in `mode` (with `command` in place of the README's
        entry) and a telnet caller on it; returns the caller's terminal."""
        self.port_file = self.path("bbs.port")
        self.result_file = self.path("bbs.result")
        launcher = [sys.executable, LAUNCHER, "--mode", mode, "--door", harness.urna_bin(), "--dir", self.dir,
                    "--port-file", self.port_file, "--result", self.result_file]
        if drop_name:
            launcher += ["--drop-name", drop_name]
        if command:
            launcher += ["--command", command]
        command = launcher
        self.launcher = subprocess.Popen(command + ["--"] + list(door_args), stdin=subprocess.DEVNULL)
        end = time.time() + 20
        while not os.path.exists(self.port_file):
            self.assertIsNone(self.launcher.poll(), "the BBS ended before listening")
            self.assertLess(time.time(), end, "the BBS never listened")
            time.sleep(0.05)
        with open(self.port_file) as f:
            port = f.read().strip()
        self.caller_terminal = self.open_door(args=["127.0.0.1", port], binary=TELNET)
        return self.caller_terminal

    def result(self, timeout=60):
        """The BBS's record of the call, once it is over."""
        self.launcher.wait(timeout)
        with open(self.result_file) as f:
            return json.load(f)

    def screen(self, caller):
        return "\n".join(caller.screen_text())

    def hang_up_and_see_the_line_shut(self, caller):
        """H then Y at the menu: exit code 7, and the caller's socket shut down."""
        caller.send_text("h")
        caller.wait_for_text("Are you sure you wish to hangup? (Y/N)")
        caller.send_text("y")
        caller.wait_for_text("Connection closed by foreign host.", timeout=20)
        result = self.result()
        self.assertEqual(result["exit_code"], 7, result["stderr"])
        self.assertFalse(result["handed_back_open"])
        caller.close()

    def vote_and_see_the_results(self, caller):
        """The whole booth from the caller's side: title, menu, a vote, the results."""
        caller.wait_for_text(MENU, timeout=20)
        screen = self.screen(caller)
        # The door's clear really cleared the client's screen.
        self.assertNotIn("Test BBS login banner", screen)
        self.assertIn("Urna! \u25a0 v1.1Beta", screen)
        for item in ("[V] Vote on a Topic", "[R] View results", "[E] Exit door", "[H] Hangup (Logoff)"):
            self.assertIn(item, screen)
        caller.send_text("v")
        caller.wait_for_text("[Page 1]")
        caller.send_text("1")
        caller.wait_for_text("Enter answer number, ")
        self.assertIn("2. Salad", self.screen(caller))
        caller.send_text("2")
        caller.send_key("Enter")
        caller.wait_for_text("TOTAL: 1")
        self.assertIn("Salad" + " " * 25 + "  1      100%     " + HALF_BLOCK * 31, self.screen(caller))
        caller.send_key("Enter")
        caller.wait_for_text("[Page 1]")
        caller.send_text("q")
        caller.wait_for_text(MENU)

    def leave_and_come_back(self, caller):
        """E at the menu, then the BBS's own screen on the same connection."""
        caller.send_text("e")
        caller.wait_for_text("Welcome back to Test BBS (door exit code 0). Press a key.", timeout=20)
        caller.send_text("k")
        caller.wait_for_text("Got k. Goodbye!")
        result = self.result()
        self.assertEqual(result["exit_code"], 0, result["stderr"])
        self.assertTrue(result["handed_back_open"])
        self.assertEqual(result["key_after_door"], "k")
        return result


class CallerThroughTheBbsTest(LinuxBbsCase):

    def test_socket_handed_over_in_door32_sys(self):
        for name in ("door32.sys", "DOOR32.SYS"):
            with self.subTest(drop_file=name):
                self.again()
                caller = self.call("socket", drop_name=name)
                self.vote_and_see_the_results(caller)
                result = self.leave_and_come_back(caller)
                self.assertEqual(result["flags_after"], result["flags_before"])
                caller.close()

    def test_pty_as_standard_input_and_output(self):
        caller = self.call("stdio")
        self.vote_and_see_the_results(caller)
        result = self.leave_and_come_back(caller)
        # The BBS gets its pty back as it gave it: blocking, its own modes.
        self.assertEqual(result["flags_after"], result["flags_before"])
        self.assertEqual(result["termios_after"], result["termios_before"])

    def test_connect_back(self):
        caller = self.call("connect")
        self.vote_and_see_the_results(caller)
        self.leave_and_come_back(caller)

    @unittest.skipIf(SOCAT is None, "socat is not installed")
    def test_serial_line(self):
        caller = self.call("serial")
        self.vote_and_see_the_results(caller)
        self.leave_and_come_back(caller)

    def test_hang_up_from_the_menu_tells_the_bbs_apart_from_exit(self):
        # On a socket the door drops the line itself; on a pty or a
        # connect-back line it cannot, and ends at once with 7 for the BBS.
        for mode in ("socket", "stdio", "connect"):
            with self.subTest(mode=mode):
                self.again()
                caller = self.call(mode)
                caller.wait_for_text(MENU, timeout=20)
                caller.send_text("h")
                caller.wait_for_text("Are you sure you wish to hangup? (Y/N)")
                caller.send_text("y")
                result = self.result()
                self.assertEqual(result["exit_code"], 7, result["stderr"])
                if mode == "socket":
                    self.assertFalse(result["handed_back_open"])
                    caller.wait_for_text("Connection closed by foreign host.")
                caller.close()

    def test_caller_hanging_up_ends_the_door_as_carrier_lost(self):
        # The caller's client goes in the middle of a line input; the BBS
        # hangs up its side (the socket the door holds, the pty master, the
        # connect-back connection, the serial line) and the door ends at once.
        modes = ["socket", "stdio", "connect"] + (["serial"] if SOCAT else [])
        for mode in modes:
            with self.subTest(mode=mode):
                self.again()
                caller = self.call(mode)
                caller.wait_for_text(MENU, timeout=20)
                caller.send_text("a")
                caller.wait_for_text("Enter Your Question (blank line cancels)")
                caller.close()
                result = self.result(timeout=30)
                self.assertEqual(result["exit_code"], 1, result["stderr"])
                self.assertIn("Carrier lost", self.log_text())

    def test_typing_with_backspace_and_cursor_keys(self):
        caller = self.call("socket")
        caller.wait_for_text(MENU, timeout=20)
        caller.send_key("Up")  # a cursor key at the menu is no letter (Up ends in "A")
        time.sleep(0.8)
        self.assertNotIn("Add A Question", self.screen(caller))
        caller.send_text("a")
        caller.wait_for_text("Enter Your Question (blank line cancels)")
        caller.send_text("Best drinkk")
        caller.send_key("BSpace")  # DEL, as every client of today sends it
        caller.send_key("Left", "Up", "Down", "Right", "Home", "End", "DC")
        caller.send_text("?")
        caller.send_key("Enter")
        caller.wait_for_text(" 1: ")
        caller.send_text("Teaa")
        caller.send_key("BSpace", "Enter")
        caller.wait_for_text(" 2: ")
        caller.send_text("Coffee")
        caller.send_key("Enter", "Enter")
        caller.wait_for_text("Should voters be able to add their own options? (Y/N)")
        caller.send_text("n")
        caller.wait_for_text("Do you wish to save this new question? (Y/N)")
        self.assertIn(" Best drink?", self.screen(caller))
        caller.send_text("y")
        caller.wait_for_text(MENU)
        caller.send_text("v")
        caller.wait_for_text("[Page 1]")
        self.assertIn("3. Best drink?", self.screen(caller))
        caller.send_text("3")
        caller.wait_for_text("Enter answer number, ")
        rows = [row.rstrip() for row in caller.screen_text()]
        self.assertIn("1. Tea", rows)
        self.assertIn("2. Coffee", rows)
        caller.send_text("q")
        caller.send_key("Enter")
        caller.wait_for_text(MENU)
        self.leave_and_come_back(caller)
        with open(self.path("URNA!.QST"), "rb") as f:
            stored = f.read()
        self.assertEqual(stored[2 * QREC:2 * QREC + 12], b"Best drink?\0")
        self.assertEqual(stored[2 * QREC + Q_ANSWERS:2 * QREC + Q_ANSWERS + 4], b"Tea\0")

    def test_are_you_there_is_answered_on_the_callers_screen(self):
        caller = self.call("socket")
        caller.wait_for_text(MENU, timeout=20)
        caller.send_key("C-]")
        caller.wait_for_text("telnet>")
        caller.send_text("send ayt")
        caller.send_key("Enter")
        caller.wait_for_text("[Yes]")
        caller.send_text("e")
        caller.wait_for_text("Welcome back to Test BBS (door exit code 0)")
        caller.send_text("k")
        self.assertEqual(self.result()["exit_code"], 0)

    def test_caller_on_standard_io_reaches_no_sysop_key(self):
        caller = self.call("stdio")
        caller.wait_for_text(MENU, timeout=20)
        self.assertIn("Select Command (30 mins)", self.screen(caller))
        self.assertNotIn("[F9]=Help", self.screen(caller))  # no status line: not the sysop's screen
        # Alt+J (the shell) and Up (more time) as the caller's terminal sends them.
        caller.send_key("M-j")
        caller.send_key("Up", "Up", "Up")
        caller.send_key("Enter")
        caller.wait_for_text(MENU)
        time.sleep(1.0)
        self.assertIsNone(self.launcher.poll())
        screen = self.screen(caller)
        self.assertIn("Select Command (30 mins)", screen)
        self.assertNotIn("[F9]=Help", screen)
        self.leave_and_come_back(caller)


class RealBbsTest(LinuxBbsCase):
    """The door started exactly as ENiGMA, WWIV and Envy start doors, with
    the entries the README gives (bbs_launcher.ENTRIES), and a telnet caller."""

    MODES = ["enigma-stdio", "enigma-socket", "wwiv-none", "wwiv-stdio", "wwiv-sockport", "wwiv-sockunix",
             "envy"]

    def test_readme_entries_are_the_ones_run(self):
        with open(os.path.join(harness.REPO, "README.md")) as f:
            readme = f.read()
        for mode, entry in bbs_launcher.ENTRIES.items():
            for line in entry.strip().split("\n"):
                self.assertIn(line, readme, "the README's %s entry" % mode)

    def test_each_bbs_runs_the_booth_end_to_end(self):
        for mode in self.MODES:
            with self.subTest(mode=mode):
                self.again()
                caller = self.call(mode, door_args=())
                self.vote_and_see_the_results(caller)
                screen = self.screen(caller)
                self.assertNotIn("[F9]=Help", screen)  # no sysop's screen anywhere
                self.leave_and_come_back(caller)
                # The door ran in the door directory: its files are there.
                self.assertEqual(harness.read_bytes(self.path("URNA!.USR"))[:11], b"Joe Caller\0")
                self.assertIn("Exiting door with errorlevel 0", self.log_text())
                caller.close()

    def test_envy_leaves_its_socket_alone_and_hang_up_shuts_it_down(self):
        # Envy bridges the caller through the pty itself and keeps reading
        # its copy of the caller's socket (fd 4, DOOR32.SYS type 0): the
        # door must not read it, and H then Y must end the call there, since
        # Envy ignores exit codes.
        # The same with --stdio in the script, as a sysop who reads "the
        # door on Envy's pty" may well write it.
        readme = bbs_launcher.ENTRIES["envy"]
        cases = [
            (readme, "Caller on standard input and output; DOOR32.SYS socket 4 left to the BBS"),
            (readme.replace("--utf8=auto", "--stdio --utf8=auto"),
             "Caller on standard input and output (--stdio); DOOR32.SYS socket 4 left to the BBS"),
        ]
        for entry, note in cases:
            with self.subTest(entry=entry):
                self.again()
                caller = self.call("envy", door_args=(), command=entry)
                caller.wait_for_text(MENU, timeout=20)
                self.assertIn(note, self.log_events())
                self.hang_up_and_see_the_line_shut(caller)

    def test_envy_socket_is_shut_down_at_the_inactivity_limit(self):
        # The door's own hang-up (inactivity, exit code 4) ends the call at
        # Envy too.
        harness.write_cfg(self.dir, ["SysopName The Sysop", "SystemName Test BBS", "InactivityTimeout 3"])
        caller = self.call("envy", door_args=())
        caller.wait_for_text(MENU, timeout=20)
        caller.wait_for_text("Connection closed by foreign host.", timeout=30)
        result = self.result()
        self.assertEqual(result["exit_code"], 4, result["stderr"])
        self.assertFalse(result["handed_back_open"])

    def test_envy_with_console_is_refused(self):
        # A sysop who adds --console to Envy's script: the pty the door runs
        # on is the caller's (Envy bridges it), so it cannot be the sysop's
        # screen; the socket on line 2 stays Envy's. The start is refused
        # before the caller sees a status line or reaches a sysop key.
        entry = bbs_launcher.ENTRIES["envy"].replace("--utf8=auto", "--console --utf8=auto")
        caller = self.call("envy", door_args=(), command=entry)
        caller.wait_for_text("Welcome back to Test BBS (door exit code 69)", timeout=20)
        self.assertNotIn("[F9]=Help", self.screen(caller))
        self.assertNotIn("BPS", self.screen(caller))
        caller.send_text("k")
        result = self.result()
        self.assertEqual(result["exit_code"], 69, result["stderr"])
        self.assertTrue([e for e in self.log_events() if "would be the terminal the door runs on" in e],
                        self.log_events())

    def test_wwiv_socket_is_the_line_without_handle(self):
        # A sysop who leaves --handle out (or adds --console): DOOR32.SYS
        # type 0 with socket 4, standard input the daemon's terminal and
        # standard output a pipe: the socket is the caller's line.
        cases = [
            ("cd /bbs/doors/urna && ./urna -d %E -n %N --utf8=auto",
             "Caller on DOOR32.SYS socket 4: standard input is a terminal, standard output a pipe"),
            ("cd /bbs/doors/urna && ./urna -d %E -n %N --console --utf8=auto",
             "Caller on DOOR32.SYS socket 4: standard input and output are the sysop's (--console)"),
        ]
        for command, note in cases:
            with self.subTest(command=command):
                self.again()
                caller = self.call("wwiv-none", door_args=(), command=command)
                self.vote_and_see_the_results(caller)
                self.assertIn(note, self.log_events())
                self.hang_up_and_see_the_line_shut(caller)


class TheSysopsShellTest(harness.DoorTestCase):
    """The sysop's shell (Alt+J) while a caller is on a socket: the shell
    gets no descriptor of the door's, so nothing it starts keeps the caller."""

    def test_shell_gets_no_descriptor_of_the_callers_socket(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        handle = 45
        harness.write_file(self.dir, "DOOR32.SYS", harness.door32(handle))
        # The BBS's side: connects for the caller, puts the socket on a
        # descriptor of its own choosing and runs the door on the sysop's terminal.
        bbs = self.path("bbs.py")
        harness.write_file(self.dir, "bbs.py", "\n".join([
            "import os, socket",
            "s = socket.create_connection(('127.0.0.1', %d))" % listener.getsockname()[1],
            "os.dup2(s.fileno(), %d)" % handle,
            "s.close()",
            "os.execv(%r, [%r, '--console', '-d', %r])" % (harness.urna_bin(), harness.urna_bin(), self.dir),
            ""]))
        door = self.open_door(args=[bbs], binary=sys.executable, env={"SHELL": "/bin/sh", "COMSPEC": None})
        listener.settimeout(20)
        caller, _ = listener.accept()
        listener.close()
        try:
            listing = self.path("fds.txt")
            door.wait_for_text(MENU)
            door.send_key("M-j")
            time.sleep(1.0)
            door.send_text("ls -l /proc/$$/fd > %s; exit" % listing)
            door.send_key("Enter")
            door.wait_for_text(MENU)
            with open(listing) as f:
                entries = [line.split()[-3:] for line in f if "->" in line]
            numbers = set(int(entry[0]) for entry in entries)
            targets = [entry[2] for entry in entries]
            self.assertTrue({0, 1, 2} <= numbers, entries)
            self.assertNotIn(handle, numbers)
            self.assertFalse([t for t in targets if t.startswith("socket:") or "URNA!" in t], entries)
            caller.sendall(b"E")
            self.assertEqual(door.wait_exit(), 0)
        finally:
            caller.close()


class CallerOnTheConsoleTerminalTest(harness.DoorTestCase):
    """The caller's line named by another descriptor or by device name while
    it is also standard input (as under getty): the door must not take it as
    the sysop's console, so the caller gets no status line and no sysop key."""

    def run_as_caller(self, how):
        wrapper = self.path("bbs-runs-door.sh")
        if how == "handle":
            harness.write_file(self.dir, "DOOR32.SYS", harness.door32(3))
            body = 'exec "%s" -d DOOR32.SYS --handle 3 3<>"$(tty)"' % harness.urna_bin()
        else:
            bbs_launcher.write_drop_file(self.dir, "serial", "DOOR.SYS", -1)
            body = 'exec "%s" -d DOOR.SYS --device "$(tty)"' % harness.urna_bin()
        harness.write_file(self.dir, "bbs-runs-door.sh", "#!/bin/sh\n" + body + "\n")
        os.chmod(wrapper, 0o755)
        door = self.open_door(args=[], binary=wrapper)
        door.wait_for_text(MENU)
        return door

    def test_same_terminal_under_another_descriptor_or_name_is_the_callers(self):
        for how in ("handle", "device"):
            with self.subTest(named_by=how):
                self.fresh_dir()
                door = self.run_as_caller(how)
                screen = "\n".join(door.screen_text())
                self.assertNotIn("[F9]=Help", screen)
                self.assertFalse(door.alternate_on(), "the caller's terminal was taken as the console")
                door.send_key("M-j")
                door.send_key("Up", "Up")
                door.send_key("Enter")
                door.wait_for_text(MENU)
                time.sleep(1.0)
                self.assertFalse(door.exited())
                self.assertIn("Select Command (30 mins)", "\n".join(door.screen_text()))
                door.send_text("e")
                self.assertEqual(door.wait_exit(), 0)
                # Whoever started the door (getty's login, the BBS) goes on
                # with that terminal: it is given back in its own modes.
                ok, why = door.terminal_sane()
                self.assertTrue(ok, why)
                door.close()


class StartUpRefusalsTest(harness.DoorTestCase):
    """What the door refuses before any caller is served: a clear message,
    a non-zero exit code, and no serial device opened in the line's place."""

    def test_a_line_the_drop_file_names_but_the_door_cannot_use(self):
        cases = [
            ("DOOR32.SYS socket -1", harness.door32(-1, rate="115200"), [], ["--stdio", "--connect"]),
            ("DOOR32.SYS serial handle -1", harness.door32(-1, comm=1), [], ["--stdio", "--connect"]),
            ("DOOR32.SYS descriptor not open", harness.door32(77), [], ["descriptor 77", "not open"]),
            ("--handle not open", harness.door32(0, comm=0), ["--handle", "78"], ["descriptor 78", "not open"]),
        ]
        for name, text, extra, parts in cases:
            with self.subTest(name):
                self.fresh_dir()
                harness.write_file(self.dir, "DOOR32.SYS", text)
                done = harness.run_urna(["-d", self.dir] + extra, cwd=self.dir)
                self.assertNotEqual(done.returncode, 0)
                err = done.stderr.decode()
                for part in parts:
                    self.assertIn(part, err)

    def test_connect_back_port_that_refuses(self):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        harness.write_file(self.dir, "DOOR32.SYS", harness.door32(-1, rate="115200"))
        done = harness.run_urna(["-d", self.dir, "--connect", "127.0.0.1:%d" % port], cwd=self.dir)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("Cannot connect to 127.0.0.1:%d" % port, done.stderr.decode())

    def test_command_line_and_task(self):
        done = harness.run_urna(["-lV"], cwd=self.dir)
        self.assertEqual(done.returncode, 0)
        self.assertIn(b"Urna! v1.1Beta", done.stdout)
        for task in ("abc", "0", ""):
            with self.subTest(TASK=task):
                done = harness.run_urna(["-l"], cwd=self.dir, env={"TASK": task})
                self.assertEqual(done.returncode, 64)
                self.assertIn(b"TASK", done.stderr)


if __name__ == "__main__":
    harness.main()
