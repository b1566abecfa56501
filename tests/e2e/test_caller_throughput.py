"""The caller's connection at socket speed, on the real binary with a TCP
caller: a whole menu redraw leaves the door in one write (counted with
strace on the door's socket, and on its own serial device whose small
transmit ring wraps inside the screen), keys typed ahead beyond the key
buffer all count, a 20 KB paste into a line prompt and into a chat
arrives whole, and a caller who sends without pause does
not lock out the sysop: Alt+H typed in the sysop's terminal ends the door
while the flood goes on, and also while a caller who has stopped reading
leaves the door's writes no room.

Nothing here measures time; the benchmarks under bench/ do that.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

import harness

SGR = re.compile(rb"\x1b\[[0-9;]*m")


WRITES = ("write", "writev", "sendto", "sendmsg")
READS = ("read", "recvfrom", "recvmsg")


def calls_on(log, fd, start, stop, names=WRITES):
    """(call, result, error) of the calls on `fd` in an `strace -ttt` log
    between two wall-clock times."""
    calls = []
    pattern = re.compile(r"^(\d+\.\d+) (\w+)\((\d+),.*= (-?\d+)(?: (E\w+))?")
    with open(log) as f:
        for line in f:
            m = pattern.match(line)
            if m and m.group(2) in names and int(m.group(3)) == fd and start < float(m.group(1)) < stop:
                calls.append((m.group(2), int(m.group(4)), m.group(5)))
    return calls


def writes_on(log, fd, start, stop):
    """(call, bytes written) of the writes on `fd` between two times."""
    return [(name, result) for name, result, _ in calls_on(log, fd, start, stop)]


class OneWriteTest(harness.DoorTestCase):
    REDRAWS = 6

    def traced_door(self, args, pass_fds, calls="write,writev,sendto,sendmsg"):
        log = self.path("strace.log")
        # The leak checker of a sanitizer build cannot run under a tracer.
        options = os.environ.get("ASAN_OPTIONS")
        env = dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")
        proc = subprocess.Popen(["strace", "-ttt", "-o", log, "-e", "trace=" + calls,
                                 harness.urna_bin()] + args, cwd=self.dir, pass_fds=pass_fds, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc, log

    def redraw_menu(self, reader, send):
        """Enter at the menu, REDRAWS times, each once the last screen is whole;
        returns the wall-clock stretch in which the redraws happened and the
        size of the last screen."""
        reader.until(harness.MENU_END)
        reader.quiet()
        start = time.time()
        for _ in range(self.REDRAWS):
            mark = len(reader.data)
            send(b"\r")
            end = reader.until(harness.MENU_END, mark)
        stop = time.time()
        reader.quiet()
        self.assertEqual(len(reader.data), end, "more than the menu came")
        return start, stop, end - mark

    def test_menu_redraw_leaves_in_one_write_over_tcp(self):
        if not harness.strace_works():
            self.skipTest("strace cannot trace here")
        door_side, caller = harness.tcp_pair()
        self.addCleanup(caller.close)
        harness.write_file(self.dir, "DOOR32.SYS", harness.door32(door_side.fileno()))
        proc, log = self.traced_door(["-d", self.dir], [door_side.fileno()],
                                     calls="write,writev,sendto,sendmsg,read,recvfrom,recvmsg")
        fd = door_side.fileno()
        door_side.close()
        reader = harness.Received(caller, self.fail)
        start, stop, screen = self.redraw_menu(reader, lambda b: caller.sendall(b + b"\n"))
        caller.sendall(b"E")
        self.assertEqual(proc.wait(20), 0)
        writes = writes_on(log, fd, start, stop)
        self.assertEqual(len(writes), self.REDRAWS,
                         "writes during %d redraws: %d, the first %r" % (self.REDRAWS, len(writes), writes[:12]))
        self.assertTrue(all(size == screen for _, size in writes), "%r, screen %d bytes" % (writes, screen))
        # The kernel passes around the drawing look at the socket only when
        # input may be there: not a read that finds nothing for every one.
        empty = [call for call in calls_on(log, fd, start, stop, READS) if call[2] == "EAGAIN"]
        self.assertLessEqual(len(empty), 3 * self.REDRAWS,
                             "empty reads during %d redraws: %d" % (self.REDRAWS, len(empty)))

    def test_redraw_across_the_wrap_of_a_small_transmit_ring_is_one_write(self):
        if not harness.strace_works():
            self.skipTest("strace cannot trace here")
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)  # held open, so the master reads no hang-up before the door opens it
        device = os.ttyname(slave)
        harness.write_cfg(self.dir, ["TransmitBuffer 1024", "NoFossil Yes"])
        lines = harness.read_bytes(os.path.join(harness.fixtures_dir(), "dropfiles", "DOOR.SYS")).split(b"\r\n")
        lines[0:2] = [b"COM1:", b"38400"]  # a caller on COM1, the device given on the command line
        harness.write_file(self.dir, "DOOR.SYS", b"\r\n".join(lines))
        proc, log = self.traced_door(["-d", self.dir, "--device", device], [])
        reader = harness.Received(FdSocket(master), self.fail)
        start, stop, screen = self.redraw_menu(reader, lambda b: os.write(master, b))
        os.write(master, b"E")
        self.assertEqual(proc.wait(20), 0)
        # The door's descriptor for the device: the one that got the screens.
        with open(log) as f:
            fds = {int(m) for m in re.findall(r"^\d+\.\d+ (?:write|writev)\((\d+),", f.read(), re.M)}
        writes = max((writes_on(log, fd, start, stop) for fd in fds), key=len)
        self.assertEqual(len(writes), self.REDRAWS,
                         "writes during %d redraws: %d, the first %r" % (self.REDRAWS, len(writes), writes[:12]))
        self.assertTrue(all(size == screen for _, size in writes), "%r, screen %d bytes" % (writes, screen))
        # A 1024-byte ring and screens of some 800 bytes: some cross the wrap,
        # and go out as one gathering write of both parts.
        self.assertIn("writev", [name for name, _ in writes])


class FdSocket:
    """A pty master with the two calls harness.Received uses."""

    def __init__(self, fd):
        self.fd = fd

    def fileno(self):
        return self.fd

    def recv(self, n):
        try:
            return os.read(self.fd, n)
        except OSError:
            return b""


class PasteTest(harness.DoorTestCase):
    PASTE_PAIRS = 10240  # "x" and a backspace: 20 KB, each byte with its own echo

    def headless_door(self):
        """The door for a TCP caller, with no sysop terminal; (process, caller, reader)."""
        door_side, caller = harness.tcp_pair()
        self.addCleanup(caller.close)
        harness.write_file(self.dir, "DOOR32.SYS", harness.door32(door_side.fileno()))
        proc = subprocess.Popen([harness.urna_bin(), "-d", self.dir], cwd=self.dir, pass_fds=[door_side.fileno()],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        door_side.close()
        reader = harness.Received(caller, self.fail)
        reader.until(harness.MENU_END)
        return proc, caller, reader

    def test_keys_typed_ahead_at_the_picker_all_count(self):
        shutil.copy(os.path.join(harness.REPO, "sample", "URNA!.QST"), self.dir)
        harness.write_cfg(self.dir, ["ViewUnanswered Yes"])
        proc, caller, reader = self.headless_door()
        # 600 keys the picker passes over, then the one that leaves it.
        caller.sendall(b"R" + b"x" * 600 + b"Q")
        picker = reader.until(b"Choose a question or [Q]uit.")
        reader.until(harness.MENU_END, picker, timeout=30)
        caller.sendall(b"E")
        self.assertEqual(proc.wait(20), 0)

    def test_paste_into_a_line_prompt_arrives_whole(self):
        proc, caller, reader = self.headless_door()
        caller.sendall(b"A")
        prompt = reader.until(b"[----------------------------------------------------------------------]\n\r ")
        caller.sendall(b"x\b" * self.PASTE_PAIRS + b"Is it whole?\r\n")
        done = reader.until(b"Enter Possible Answers", prompt, timeout=60)
        echo = reader.data[prompt:done]
        self.assertEqual(echo.count(b"x"), self.PASTE_PAIRS)
        self.assertEqual(echo.count(b"\b \b"), self.PASTE_PAIRS)
        self.assertIn(b"Is it whole?\n\r", echo)
        caller.close()
        self.assertEqual(proc.wait(20), 1)  # carrier lost


class SysopBesideTcpCaller(harness.DoorTestCase):
    """The door in the sysop's tmux pane with its caller on TCP."""

    def start_door(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)
        harness.write_file(self.dir, "DOOR32.SYS", harness.door32(harness.CALLER_FD))
        door = self.open_door(binary=sys.executable,
                              args=["-c", harness.CALLER_LAUNCHER, str(listener.getsockname()[1]),
                                    str(harness.CALLER_FD), harness.urna_bin(), "--console", "-d", self.dir])
        listener.settimeout(20)
        caller, _ = listener.accept()
        self.addCleanup(caller.close)
        reader = harness.Received(caller, self.fail)
        reader.until(harness.MENU_END)
        return door, caller, reader


class ChatPasteTest(SysopBesideTcpCaller):
    def test_paste_into_chat_is_echoed_whole(self):
        door, caller, reader = self.start_door()
        door.send_key("M-c")
        start = reader.until(b"placed you in chat mode to talk with you:\n\r\n\r")
        lines = [(b"%03d " % i) + bytes(ord("a") + (i + j) % 26 for j in range(60)) for i in range(320)]
        paste = b"".join(line + b"\r\n" for line in lines)
        self.assertGreaterEqual(len(paste), 20 * 1024)
        caller.sendall(paste)
        reader.until(lines[-1] + b"\n\r", start, timeout=60)
        echo = SGR.sub(b"", reader.data[start:])
        self.assertIn(b"\n\r".join(lines) + b"\n\r", echo)
        door.send_key("Escape")
        reader.until(b"Chat mode ended.", start)

    def test_sysop_screen_shows_what_the_caller_got_from_a_chat_paste(self):
        # Lines longer than the chat's width (word wraps that take the word
        # to the next line), backspaces and erasing across them: the sysop's
        # pane and a terminal fed the caller's bytes end up showing the same.
        door, caller, reader = self.start_door()
        door.send_key("M-c")
        start = reader.until(b"placed you in chat mode to talk with you:\n\r\n\r")
        paste = b"".join(b"%02d words wrap at the edge of the chat, " % i + b"ab\b\x7fc" * (i % 4) + b"tail " * (i % 9)
                         for i in range(90)) + b"\rlast\r"
        caller.sendall(paste)
        reader.until(b"last\n\r", start, timeout=30)
        rows, x = [[" "] * harness.COLS], 0
        for c in SGR.sub(b"", bytes(reader.data[start:])).decode("cp437"):
            if c == "\n":
                rows.append([" "] * harness.COLS)
            elif c == "\r":
                x = 0
            elif c == "\b":
                x = max(0, x - 1)
            else:
                rows[-1][x] = c
                x += 1
        expected = ["".join(row).rstrip() for row in rows][-(harness.ROWS - 2):]
        door.wait_for_text("last")
        door.wait_stable()
        self.assertEqual([row.rstrip() for row in door.screen_text()[:harness.ROWS - 2]], expected)
        door.send_key("Escape")
        reader.until(b"Chat mode ended.", start)


class FloodTest(SysopBesideTcpCaller):
    def test_alt_h_ends_the_door_while_the_caller_floods(self):
        door, caller, reader = self.start_door()
        stop = threading.Event()
        sent = [0]

        def flood():
            block = b"x" * 4096  # not a menu key: the door reads and drops them
            deadline = time.monotonic() + 40
            while not stop.is_set() and time.monotonic() < deadline:
                try:
                    caller.sendall(block)
                    sent[0] += len(block)
                except OSError:
                    return

        flooder = threading.Thread(target=flood, daemon=True)
        flooder.start()
        self.addCleanup(flooder.join, 5)
        self.addCleanup(stop.set)
        end = time.monotonic() + 10
        while sent[0] < 256 * 1024 and time.monotonic() < end:
            time.sleep(0.05)  # the flood is well under way
        door.send_key("M-h")
        self.assertEqual(door.wait_exit(15), 2)  # the hang-up key's errorlevel
        stop.set()


class StalledCallerTest(harness.DoorTestCase):
    """A caller who stops reading: the socket fills and the door's writes
    find no room. The door must keep serving the sysop."""

    # The door's end of the socket gets a small send buffer, so that a few
    # screens fill it.
    LAUNCHER = harness.CALLER_LAUNCHER.replace("os.dup2(",
                                               "s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)\nos.dup2(")

    def test_alt_h_ends_the_door_while_the_caller_reads_nothing(self):
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)
        harness.write_file(self.dir, "DOOR32.SYS", harness.door32(harness.CALLER_FD))
        door = self.open_door(binary=sys.executable,
                              args=["-c", self.LAUNCHER, str(listener.getsockname()[1]), str(harness.CALLER_FD),
                                    harness.urna_bin(), "--console", "-d", self.dir])
        listener.settimeout(20)
        caller, _ = listener.accept()
        self.addCleanup(caller.close)
        harness.Received(caller, self.fail).until(harness.MENU_END)
        # Each Enter redraws the menu; hundreds of screens, none of them read.
        for _ in range(300):
            caller.send(b"\r")
            time.sleep(0.01)
        door.send_key("M-h")
        self.assertEqual(door.wait_exit(30), 2)  # the hang-up key's errorlevel


if __name__ == "__main__":
    harness.main()
