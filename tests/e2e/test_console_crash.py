"""The sysop's terminal is given back whatever way the door ends.

A small program (tools/console_crash) takes the console on a fresh pty,
draws, and then crashes, is killed or ends. Afterwards the pty's settings
must be back in line mode with echo, and the output must end the alternate
screen. While it runs, the pty must really be in raw mode, so the check is
not passing on a terminal that was never changed. The same program also
shows the codes of keys typed on the pty.
"""

import fcntl
import os
import re
import select
import struct
import signal
import sys
import termios
import time
import unittest

TOOL = os.path.join(os.environ.get("URNA_TOOLS", ""), "console_crash")
ENTER_ALT = b"\x1b[?1049h"
LEAVE_ALT = b"\x1b[?1049l"
TIMEOUT_S = 20
# xterm-256color's sgr0, setaf 11 and setab 4.
YELLOW_ON_BLUE = b"\x1b(B\x1b[m\x1b[93m\x1b[44m"


def cpu_seconds(pid):
    """User and system CPU time a process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def set_size(master, rows, columns):
    """Give the pty a window size, as a terminal emulator does."""
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class ConsoleRun:
    """One run of the tool on its own pty; the slave stays open here so that
    its settings can be read after the program is gone."""

    def __init__(self, mode, controlling=False):
        self.master, self.slave = os.openpty()
        set_size(self.master, 25, 80)
        self.output = b""
        self.pid = os.fork()
        if self.pid == 0:
            os.setsid()
            for fd in (0, 1, 2):
                os.dup2(self.slave, fd)
            if controlling:  # so that window size changes signal it
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            os.close(self.master)
            # Under AddressSanitizer its own SIGSEGV report would end the
            # program first; the door's handler is what is checked here.
            env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8")
            env.pop("LC_ALL", None)
            env.pop("LC_CTYPE", None)
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":handle_segv=0"
            os.execve(TOOL, [TOOL, mode], env)
            os._exit(127)

    def read_until(self, marker):
        deadline = time.monotonic() + TIMEOUT_S
        while marker not in self.output:
            if time.monotonic() > deadline:
                raise AssertionError("no %r in %r" % (marker, self.output[-300:]))
            if not self.read_some(0.1):
                break
        return marker in self.output

    def read_some(self, wait):
        ready, _, _ = select.select([self.master], [], [], wait)
        if not ready:
            return True
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        self.output += data
        return bool(data) or True

    def finish(self):
        """Waits for the end, reading everything it wrote; the wait status."""
        deadline = time.monotonic() + TIMEOUT_S
        while True:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                raise AssertionError("program did not end")
            self.read_some(0.05)
        while True:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if not ready:
                break
            try:
                data = os.read(self.master, 65536)
            except OSError:
                break
            if not data:
                break
            self.output += data
        return status

    def lflag(self):
        return termios.tcgetattr(self.slave)[3]

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class ConsoleRestoreTest(unittest.TestCase):
    # mode, how the program is ended from here, the expected end
    CASES = [
        ("segv", None, ("signal", signal.SIGSEGV)),
        ("abort", None, ("signal", signal.SIGABRT)),
        ("int", signal.SIGINT, ("exit", 1)),
        ("term", signal.SIGUSR1, ("exit", 1)),
        ("term", signal.SIGXCPU, ("signal", signal.SIGXCPU)),
        ("term", signal.SIGTERM, ("exit", 1)),
        ("term", signal.SIGHUP, ("exit", 1)),
        ("exit", None, ("exit", 0)),
    ]

    def test_terminal_is_sane_after_every_kind_of_end(self):
        for mode, send, (kind, value) in self.CASES:
            with self.subTest(mode=mode, send=send):
                run = ConsoleRun(mode)
                try:
                    run.read_until(b"ready")
                    self.assertIn(ENTER_ALT, run.output)
                    if send is not None:
                        # Raw while it runs: no line mode, no echo, no signal keys.
                        self.assertFalse(run.lflag() & (termios.ICANON | termios.ECHO | termios.ISIG))
                        os.kill(run.pid, send)
                    status = run.finish()
                    if kind == "signal":
                        self.assertTrue(os.WIFSIGNALED(status), status)
                        self.assertEqual(os.WTERMSIG(status), value)
                    else:
                        self.assertTrue(os.WIFEXITED(status), status)
                        self.assertEqual(os.WEXITSTATUS(status), value)
                    flags = run.lflag()
                    self.assertTrue(flags & termios.ICANON, "line mode not restored")
                    self.assertTrue(flags & termios.ECHO, "echo not restored")
                    self.assertTrue(flags & termios.ISIG, "signal keys not restored")
                    tail = run.output[run.output.rindex(b"ready"):]
                    self.assertIn(LEAVE_ALT, tail)
                    self.assertIn(b"\x1b[?25h", tail)
                finally:
                    run.close()

    def test_drawn_text_is_utf8_of_cp437(self):
        run = ConsoleRun("exit")
        try:
            run.finish()
            self.assertIn("console test ──".encode("utf-8"), run.output)
            self.assertIn(YELLOW_ON_BLUE, run.output)
            # The bell is sounded once and takes no cell: "ready" starts column 1.
            self.assertEqual(run.output.count(b"\a"), 1)
            self.assertIn(b"\x1b[2;1H" + YELLOW_ON_BLUE + b"ready", run.output)
        finally:
            run.close()

    def test_hung_up_terminal_is_not_polled_in_a_loop(self):
        run = ConsoleRun("term")
        try:
            run.read_until(b"ready")
            os.close(run.master)  # the sysop's terminal goes away
            run.master = os.open("/dev/null", os.O_RDONLY)
            before = cpu_seconds(run.pid)
            time.sleep(1.0)
            used = cpu_seconds(run.pid) - before
            self.assertLess(used, 0.5, "the door spins on a hung-up terminal")
            os.kill(run.pid, signal.SIGTERM)
            status = run.finish()
            self.assertTrue(os.WIFEXITED(status))
            self.assertEqual(os.WEXITSTATUS(status), 1)
        finally:
            run.close()

    def wait_redraw(self, run, mark, cursor_end):
        """Wait for a full redraw after `mark` that ends with the cursor
        shown or hidden; returns it."""
        deadline = time.monotonic() + TIMEOUT_S
        while b"\x1b[2J" not in run.output[mark:] or not run.output.endswith(cursor_end):
            self.assertLess(time.monotonic(), deadline, "no redraw after the resize")
            run.read_some(0.1)
        return run.output[mark:]

    def test_resize_redraws_what_fits(self):
        run = ConsoleRun("term", controlling=True)
        try:
            run.read_until(b"ready")
            mark = len(run.output)
            set_size(run.master, 10, 40)
            # The bottom ten rows: "ready" on row 2 is out of view, and so
            # is the cursor after it.
            redraw = self.wait_redraw(run, mark, b"\x1b[?25l")
            places = [(int(r), int(c)) for r, c in re.findall(rb"\x1b\[(\d+);(\d+)H", redraw)]
            self.assertTrue(places)
            self.assertLessEqual(max(r for r, _ in places), 10)
            self.assertLessEqual(max(c for _, c in places), 40)
            self.assertNotIn(b"ready", redraw)
            mark = len(run.output)
            set_size(run.master, 25, 80)
            self.assertIn(b"ready", self.wait_redraw(run, mark, b"\x1b[?25h"))
            os.kill(run.pid, signal.SIGTERM)
            self.assertEqual(os.WEXITSTATUS(run.finish()), 1)
        finally:
            run.close()

    def test_typed_keys_are_decoded(self):
        run = ConsoleRun("keys")
        try:
            run.read_until(b"ready")
            # F1 in the xterm form, Alt+H with Escape, a lone Escape, é, then q.
            for chunk in (b"\x1bOP", b"a", b"\x1bh", b"\x1b", None, "é".encode("utf-8"), b"q"):
                if chunk is None:
                    time.sleep(0.3)  # longer than the Escape timeout
                    continue
                os.write(run.master, chunk)
                time.sleep(0.1)
            status = run.finish()
            self.assertTrue(os.WIFEXITED(status))
            self.assertEqual(os.WEXITSTATUS(status), 0)
            text = run.output.decode("utf-8", "replace")
            for code in ("[3B00]", "[1E61]", "[2300]", "[011B]", "[0082]", "[1071]"):
                self.assertIn(code, text)
        finally:
            run.close()


if __name__ == "__main__":
    if not os.access(TOOL, os.X_OK):
        print("console_crash tool not built: " + TOOL, file=sys.stderr)
        sys.exit(1)
    unittest.main()
