"""Who gets the sysop's powers, and where the caller's line is, for every way
a BBS may start the door.

A door cannot tell a sysop's terminal from a caller's pty, so the sysop's
screen, the status line, the sysop keys and the Alt+J shell are there only
with --local or --console. Without them the caller is on the line the
command line names, or on standard input and output whenever those make one
line, whatever the drop file says about COM ports, handle -1 or a local
call; a serial device is opened only when --device or SerialPort names it.
The matrix runs the real binary with each kind of standard input (the
session's own terminal, sockets, pipes, /dev/null, a file, a terminal beside
a pipe), with and without a drop file, and checks that no caller reaches a
sysop key, the status line or a shell, and that no serial device is opened.
Also here: failed starts told to the log and the system log, a --local door
whose terminal goes away, the shell's descriptors, --connect to a
Unix-domain socket.
"""

import json
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import bbs_launcher
import harness
from booth_files import question

MENU = "Select Command"
STATUS_LINE_HELP = "[F9]=Help"
SHELL_PROMPT = "sysop-shell$"
SHELL_ENV = {"COMSPEC": "/bin/sh", "PS1": SHELL_PROMPT + " "}
NO_LINE = "There is no line to the caller"
STRACE = shutil.which("strace")
UNSHARE = shutil.which("unshare")


def dorinfo_local():
    """DORINFO1.DEF of a local call: COM0 at 0 baud."""
    lines = ["Test BBS", "THE", "SYSOP", "COM0", "0 BAUD,N,8,1", "0", "JOE", "CALLER", "Testville", "1",
             "100", "30", "-1"]
    return "".join(line + "\r\n" for line in lines)


def door_sys_com1():
    """DOOR.SYS naming COM1: at 38400, as ENiGMA and Envy write it."""
    path_dir = tempfile.mkdtemp(prefix="urna-drop-")
    try:
        path = bbs_launcher.write_drop_file(path_dir, "serial", "DOOR.SYS", -1)
        with open(path, "rb") as f:
            return f.read().decode("cp437")
    finally:
        shutil.rmtree(path_dir, ignore_errors=True)


# The drop files of the matrix: what each says about the line.
DROP_FILES = [
    ("DOOR.SYS COM1:", "DOOR.SYS", door_sys_com1()),
    ("DORINFO1.DEF COM0 (a local call)", "DORINFO1.DEF", dorinfo_local()),
    ("DOOR32.SYS type 0 (local)", "DOOR32.SYS", harness.door32(0, comm=0, rate="0")),
    ("DOOR32.SYS socket -1", "DOOR32.SYS", harness.door32(-1, rate="115200")),
]


def serial_devices_opened(trace_path):
    """The serial devices a strace log shows the door opening."""
    with open(trace_path, errors="replace") as f:
        return sorted(set(re.findall(r'"(/dev/tty(?:S|USB|ACM)[0-9]+)"', f.read())))


class LaunchCase(harness.DoorTestCase):
    def prepare(self, drop=None):
        """A door directory with a question, and the drop file `drop` (name, text)."""
        harness.write_file(self.dir, "URNA!.QST", question("Lunch?", ["Soup", "Pie"]))
        harness.write_cfg(self.dir, ["SysopName The Sysop", "SystemName Test BBS"])
        if drop is not None:
            harness.write_file(self.dir, drop[0], drop[1])

    def door_fds(self, pid):
        """What the door's descriptors point to."""
        base = "/proc/%d/fd" % pid
        targets = []
        for name in os.listdir(base):
            try:
                targets.append(os.readlink(os.path.join(base, name)))
            except OSError:
                pass
        return targets


class CallerOnTheDoorsTerminalTest(LaunchCase):
    """The door started on a terminal (a BBS's pty, which is the session's
    controlling terminal, like a sysop's window) without --stdio and without
    --local or --console: the terminal is the caller's line."""

    def test_no_sysop_key_status_line_or_shell_for_the_caller(self):
        for name, file_name, text in DROP_FILES:
            with self.subTest(name):
                self.fresh_dir()
                self.prepare((file_name, text))
                door = self.open_door(args=["-d", self.dir], env=SHELL_ENV)
                door.wait_for_text(MENU, timeout=15)
                screen = "\n".join(door.screen_text())
                self.assertNotIn(STATUS_LINE_HELP, screen)
                self.assertFalse(door.alternate_on(), "the caller's terminal was taken as the sysop's console")
                minutes = re.search(r"Select Command \((\d+) mins\)", screen).group(1)
                # The sysop's keys as the caller's terminal sends them: more
                # time, the help line, the shell.
                door.send_key("Up", "Up", "F9", "M-j")
                time.sleep(1.5)
                screen = "\n".join(door.screen_text())
                self.assertNotIn(SHELL_PROMPT, screen)
                self.assertNotIn(STATUS_LINE_HELP, screen)
                door.send_key("Enter")
                door.wait_for_text(MENU)
                self.assertIn("Select Command (%s mins)" % minutes, "\n".join(door.screen_text()))
                fds = self.door_fds(door.pid())
                self.assertFalse([t for t in fds if t.startswith("/dev/ttyS")], fds)
                door.send_text("e")
                self.assertEqual(door.wait_exit(), 0)
                self.assertIn("Caller on standard input and output (no line given)", self.log_events())
                ok, why = door.terminal_sane()
                self.assertTrue(ok, why)

    def test_console_gives_the_sysop_the_screen_and_a_local_drop_file_is_the_local_call(self):
        # The same local drop file with --console: the sysop at this terminal
        # is the caller, with the status line and the shell.
        self.prepare(("DORINFO1.DEF", dorinfo_local()))
        door = self.open_door(args=["--console", "-d", self.dir], env=SHELL_ENV)
        door.wait_for_text(MENU, timeout=15)
        door.wait_for_text("Joe Caller of Testville at 0 BPS")
        self.assertTrue(door.alternate_on())
        door.send_key("M-j")
        door.wait_for_text(SHELL_PROMPT)
        door.send_text("exit")
        door.send_key("Enter")
        door.wait_for_text(MENU)
        door.send_text("e")
        self.assertEqual(door.wait_exit(), 0)

    def test_console_on_the_callers_own_terminal_is_refused(self):
        # --console with a remote drop file and no line: the only line is
        # this terminal, which --console gives the sysop.
        self.prepare(("DOOR.SYS", door_sys_com1()))
        door = self.open_door(args=["--console", "-d", self.dir])
        self.assertEqual(door.wait_exit(), 69)
        self.assertIn("--console", self.log_text())
        ok, why = door.terminal_sane()
        self.assertTrue(ok, why)


class LocalModeInDoorCfgTest(LaunchCase):
    """door.cfg's LocalMode is every node's: it never makes the terminal the
    door runs on the sysop's, and a line the command line names wins."""

    def test_local_mode_gives_the_caller_no_sysop_key(self):
        for args in (["--stdio"], []):
            with self.subTest(args=args):
                self.fresh_dir()
                self.prepare(("DOOR.SYS", door_sys_com1()))
                harness.write_cfg(self.dir, ["SysopName The Sysop", "LocalMode"])
                door = self.open_door(args=["-d", self.dir] + args, env=SHELL_ENV)
                if args:
                    # The BBS's word for this call: the caller on the line.
                    door.wait_for_text(MENU, timeout=15)
                else:
                    time.sleep(2)
                screen = "\n".join(door.screen_text())
                self.assertNotIn(STATUS_LINE_HELP, screen)
                self.assertNotIn("BPS", screen)
                self.assertFalse(door.alternate_on(), "the terminal was taken as the sysop's console")
                door.send_key("M-j")
                time.sleep(1.5)
                self.assertNotIn(SHELL_PROMPT, "\n".join(door.screen_text()))
                events = self.log_events()
                if args:
                    self.assertIn("Joe Caller entering door", events)
                    self.assertIn("LocalMode in door.cfg ignored: the command line names the caller's line",
                                  events)
                    door.send_text("e")
                    self.assertEqual(door.wait_exit(), 0)
                else:
                    self.assertTrue([e for e in events if "no sysop's screen without" in e], events)
                    door.kill(signal.SIGTERM)
                    door.wait_exit()
                ok, why = door.terminal_sane()
                self.assertTrue(ok, why)


class StandardInputKindsTest(LaunchCase):
    """The door run with each kind of standard input and output, as a BBS
    or a sysop's mistake may give it, without --local or --console."""

    def run_door(self, stdin, stdout, args, caller=None):
        """Runs the door (under strace when it is there); with `caller` (a
        function of the process) it talks to the door meanwhile. `stdout`
        None is a pipe read here. Returns (exit code, standard output or
        None, standard error, serial devices opened)."""
        trace = self.path("trace")
        command = [harness.urna_bin()] + args
        if STRACE:
            command = [STRACE, "-f", "-qq", "-e", "trace=open,openat", "-o", trace] + command
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:handle_segv=0")
        for name in ("RA", "QUICK", "PCB", "BBS", "TASK"):
            env.pop(name, None)
        proc = subprocess.Popen(command, cwd=self.dir, stdin=stdin,
                                stdout=subprocess.PIPE if stdout is None else stdout, stderr=subprocess.PIPE,
                                env=env)
        if caller is not None:
            caller(proc)
        out, err = proc.communicate(timeout=30)
        devices = serial_devices_opened(trace) if STRACE else []
        return (proc.returncode, out.decode("cp437") if out is not None else None, err.decode("utf-8", "replace"),
                devices)

    def use_the_booth(self, send, receive):
        """The caller's side: the menu, the sysop's keys as a terminal sends
        them (ESC j, Up), then E."""
        def talk(proc):
            data = b""
            end = time.time() + 20
            while MENU.encode() not in data and time.time() < end:
                chunk = receive(0.2)
                if chunk is None:
                    break
                data += chunk
            self.assertIn(MENU.encode(), data)
            send(b"\x1bj\x1b[A\x1b[A\r")
            time.sleep(1.0)
            self.assertIsNone(proc.poll())
            send(b"e")
        return talk

    def test_lines_that_work_and_lines_refused(self):
        for drop in DROP_FILES + [None]:
            for kind in ("socket on both", "two pipes", "/dev/null", "a file", "terminal in, pipe out"):
                with self.subTest(drop=drop[0] if drop else "no drop file", stdin=kind):
                    self.fresh_dir()
                    self.prepare(drop[1:] if drop else None)
                    self.one_kind(kind, drop is not None)

    def one_kind(self, kind, with_drop_file):
        args = ["-d", self.dir]
        if kind == "socket on both":
            door_end, caller = socket.socketpair()
            self.addCleanup(caller.close)

            def receive(timeout):
                if not select.select([caller], [], [], timeout)[0]:
                    return b""
                return caller.recv(65536) or None
            talk = self.use_the_booth(caller.sendall, receive)
            result = self.run_door(door_end.fileno(), door_end.fileno(), args, talk if with_drop_file else None)
            door_end.close()
        elif kind == "two pipes":
            in_r, in_w = os.pipe()
            out_r, out_w = os.pipe()

            def receive(timeout):
                if not select.select([out_r], [], [], timeout)[0]:
                    return b""
                return os.read(out_r, 65536) or None
            talk = self.use_the_booth(lambda b: os.write(in_w, b), receive)
            result = self.run_door(in_r, out_w, args, talk if with_drop_file else None)
            for fd in (in_r, in_w, out_r, out_w):
                os.close(fd)
        else:
            if kind == "/dev/null":
                stdin = open(os.devnull, "rb")
            elif kind == "a file":
                stdin = open(harness.write_file(self.dir, "keys.txt", "\x1bj e\r"), "rb")
            else:  # a terminal nobody watches (a daemon's), its output to a pipe
                master, slave = pty.openpty()
                self.addCleanup(os.close, master)
                stdin = os.fdopen(slave, "rb")
            with stdin:
                result = self.run_door(stdin, None, args)
        code, out, err, devices = result
        self.assertEqual(devices, [], "a serial device was opened")
        if not with_drop_file:
            self.assertEqual(code, 69, err)
            self.assertIn("Unable to read door information (drop) file", err)
        elif kind in ("socket on both", "two pipes"):
            self.assertEqual(code, 0, err)
            # Also where DOOR32.SYS type 0 names descriptor 0, the socket on
            # standard input itself: no second line beside it.
            self.assertIn("Caller on standard input and output (no line given)", self.log_events())
        else:
            self.assertEqual(code, 69, err)
            for option in ("--stdio", "--connect", "--handle", "--device"):
                self.assertIn(option, err)
            self.assertIn(NO_LINE, out)
            events = self.log_events()
            self.assertTrue([e for e in events if NO_LINE in e], events)

    def test_serial_device_only_when_named(self):
        # DOOR.SYS's COM1: opens nothing by itself (above); door.cfg's
        # SerialPort names the device (here one that is not there), and then
        # the door's own serial driver is used for it.
        self.prepare(("DOOR.SYS", door_sys_com1()))
        harness.write_cfg(self.dir, ["SysopName The Sysop", "SerialPort 99"])
        with open(os.devnull, "rb") as stdin:
            code, out, err, devices = self.run_door(stdin, None, ["-d", self.dir])
        self.assertEqual(code, 69, err)
        self.assertIn("Serial port address unknown", out)
        self.assertNotIn(NO_LINE, out)


class ClosedStandardDescriptorsTest(LaunchCase):
    """A BBS or daemon that starts the door with standard input, output or
    error closed: the descriptor is not open, and what the door opens at
    start-up (its own pipe, the log) never takes its place as the caller's
    line or as the place failures are written to."""

    def test_a_closed_standard_descriptor_is_not_the_callers_line(self):
        cases = [
            # (closed, other standard descriptors, options, what the log says)
            ((0,), "pipes", ["--stdio"], "--stdio: standard input or output is not open"),
            ((0,), "pipes", [], "standard input is not open"),
            ((1,), "pipes", ["--stdio"], "--stdio: standard input or output is not open"),
            ((0, 1), None, ["--stdio"], "--stdio: standard input or output is not open"),
            ((0, 1, 2), None, [], "standard input is not open and standard output not open"),
        ]
        for closed, others, options, reason in cases:
            with self.subTest(closed=closed, options=options):
                self.fresh_dir()
                self.prepare(("DOOR.SYS", door_sys_com1()))
                keys_r, keys_w = os.pipe()
                out_r, out_w = os.pipe()
                mapping = {0: keys_r, 1: out_w, 2: out_w}

                def arrange():
                    for fd in (0, 1, 2):
                        if fd in closed:
                            os.close(fd)
                        else:
                            os.dup2(mapping[fd], fd)
                proc = subprocess.Popen([harness.urna_bin(), "-d", self.dir] + options, cwd=self.dir,
                                        preexec_fn=arrange, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
                os.close(keys_r)
                os.close(out_w)
                try:
                    code = proc.wait(15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
                    code = None
                os.close(keys_w)
                os.close(out_r)
                self.assertEqual(code, 69)
                events = self.log_events()
                self.assertNotIn("Joe Caller entering door", events)
                self.assertTrue([e for e in events if reason in e], events)
                # Nothing but log lines in the log (no failure message
                # written to a log that took standard error's place).
                for line in self.log_text().splitlines():
                    self.assertTrue(line == "" or line.startswith("> ") or line.startswith("-" * 10), line)


class ConnectBackToAUnixSocketTest(LaunchCase):
    """--connect PATH: the BBS's Unix-domain socket, raw bytes."""

    def test_the_caller_on_a_unix_socket(self):
        self.prepare(("door32.sys", harness.door32(-1, rate="115200")))
        path = self.path("node1.sock")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(1)
        self.addCleanup(listener.close)
        proc = subprocess.Popen([harness.urna_bin(), "-d", self.path("door32.sys"), "-n", "1", "--connect", path],
                                cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        listener.settimeout(15)
        conn, _ = listener.accept()
        self.addCleanup(conn.close)
        data = harness.read_until(self, conn, MENU.encode())
        self.assertNotIn(b"\xff\xfb", data)  # raw: no telnet negotiation
        conn.sendall(b"h")
        harness.read_until(self, conn, b"Are you sure you wish to hangup? (Y/N)")
        conn.sendall(b"y")
        self.assertEqual(proc.wait(15), 7)
        # The door dropped the line: the BBS sees the end of it.
        conn.settimeout(5)
        rest = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            rest += chunk

    def test_a_socket_nobody_listens_on_is_refused(self):
        self.prepare(("door32.sys", harness.door32(-1, rate="115200")))
        path = self.path("nobody.sock")
        done = harness.run_urna(["-d", self.dir, "--connect", path], cwd=self.dir)
        self.assertEqual(done.returncode, 69)
        self.assertIn("Cannot connect to %s" % path, done.stderr.decode())
        self.assertTrue([e for e in self.log_events() if "Cannot connect to" in e], self.log_events())


# Run inside a mount namespace of its own with an empty /dev, where it
# receives what the door sends to the system log at /dev/log.
SYSLOG_CATCHER = r"""
import json, os, socket, subprocess, sys
subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/dev"], check=True)
log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
log.bind("/dev/log")
log.settimeout(2)
directory, args = sys.argv[1], sys.argv[2:]
with open(os.path.join(directory, "stdin.txt"), "w") as stdin:
    pass
with open(os.path.join(directory, "stdin.txt"), "rb") as stdin:
    done = subprocess.run(args, cwd=directory, stdin=stdin, capture_output=True, timeout=30)
messages = []
try:
    while True:
        messages.append(log.recv(65536).decode("utf-8", "replace"))
except socket.timeout:
    pass
print(json.dumps({"code": done.returncode, "stdout": done.stdout.decode("cp437"),
                  "stderr": done.stderr.decode("utf-8", "replace"), "syslog": messages}))
"""


@unittest.skipIf(UNSHARE is None or os.geteuid() != 0, "needs root and unshare for a private /dev/log")
class FailedStartsReachTheSysopTest(LaunchCase):
    """Every refusal at start-up: where it went before, and the log file and
    the system log (facility user, ident urna)."""

    def catch(self, args):
        catcher = harness.write_file(self.dir, "catcher.py", SYSLOG_CATCHER)
        done = subprocess.run([UNSHARE, "-m", sys.executable, catcher, self.dir, harness.urna_bin()] + args,
                              capture_output=True, timeout=60)
        if done.returncode != 0:
            self.skipTest("no private mount namespace here: %s" % done.stderr.decode(errors="replace"))
        return json.loads(done.stdout)

    def test_refusals_go_to_the_log_file_and_the_system_log(self):
        cases = [
            ("bad command line", [], ["--node", "0"], 64, "from 1 to 65535"),
            ("no drop file", [], ["-d", "nowhere"], 69, "Unable to read door information (drop) file"),
            ("no line", [("DOOR.SYS", door_sys_com1())], ["-d", "."], 69, NO_LINE),
            ("door.cfg a directory", [("DOOR.SYS", door_sys_com1())], ["-d", "."], 69, "not an ordinary file"),
            ("connect refused", [("DOOR.SYS", door_sys_com1())], ["--connect", "/nonexistent/sock"], 69,
             "Cannot connect to /nonexistent/sock"),
        ]
        for name, files, args, code, reason in cases:
            with self.subTest(name):
                self.fresh_dir()
                for file_name, text in files:
                    harness.write_file(self.dir, file_name, text)
                if name == "door.cfg a directory":
                    os.mkdir(self.path("door.cfg"))
                result = self.catch(args)
                self.assertEqual(result["code"], code, result)
                self.assertIn(reason, result["stderr"])
                self.assertIn(reason, self.log_text())
                entries = [m for m in result["syslog"] if reason in m]
                self.assertTrue(entries, result["syslog"])
                # <11>: facility user (1), priority err (3).
                self.assertTrue(entries[0].startswith("<11>"), entries[0])
                self.assertRegex(entries[0], r"urna\[\d+\]: ")
                if name == "no drop file":
                    # The places searched, too.
                    self.assertIn("the drop-file path given", entries[0])
                    self.assertIn("the drop-file path given", self.log_text())


class LocalTerminalGoneTest(LaunchCase):
    """--local: the sysop's terminal is the only caller."""

    def test_the_window_closed_ends_the_door_as_a_lost_carrier(self):
        for how in ("kill-pane", "kill-server"):
            with self.subTest(how):
                self.fresh_dir()
                self.prepare()
                door = self.open_door(args=["--local"])
                door.wait_for_text(MENU, timeout=15)
                pid = door.pid()
                if how == "kill-pane":
                    door._tmux("kill-pane", "-t", "door", check=False)
                else:
                    door._tmux("kill-server", check=False)
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline:
                    try:
                        os.kill(pid, 0)
                    except ProcessLookupError:
                        break
                    time.sleep(0.05)
                else:
                    self.fail("the door ran on without its terminal")
                self.assertEqual(self.log_events()[-1], "Carrier lost, exiting door")
                # URNA!.RUN is free again: reclaim is not refused.
                done = subprocess.run([harness.urna_bin(), "reclaim"], cwd=self.dir, capture_output=True,
                                      timeout=30)
                self.assertEqual(done.returncode, 0, done.stderr)


class ShellGetsTheSysopsTerminalTest(LaunchCase):
    """Alt+J: the shell's standard input, output and error are the sysop's
    terminal, also when the door's own standard error goes to a file."""

    def test_shell_descriptors_with_standard_error_in_a_file(self):
        self.prepare()
        wrapper = harness.write_file(self.dir, "run.sh", '#!/bin/sh\nexec "$@" 2>"%s"\n' % self.path("err.txt"))
        os.chmod(wrapper, 0o755)
        door = self.open_door(args=[harness.urna_bin(), "--local"], binary=wrapper, env=SHELL_ENV)
        door.wait_for_text(MENU, timeout=15)
        listing = self.path("fds.txt")
        door.send_key("M-j")
        door.wait_for_text(SHELL_PROMPT)  # the prompt is on the sysop's screen
        # In a pipeline, so that the shell's own descriptors stay as they are.
        door.send_text("readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | cat > %s; exit" % listing)
        door.send_key("Enter")
        door.wait_for_text(MENU)
        with open(listing) as f:
            targets = f.read().split()
        self.assertEqual(len(targets), 3, targets)
        self.assertTrue(targets[0].startswith("/dev/pts/"), targets)
        self.assertEqual(targets[1], targets[0])
        self.assertEqual(targets[2], targets[0])
        door.send_text("e")
        self.assertEqual(door.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()
