"""The C++20 example door (examples/quiz), built out of tree against the
installed toolkit, driven the way a sysop and a caller drive it: in local
mode on a real terminal under tmux, with a caller on a TCP socket the BBS
hands over through DOOR32.SYS, and on standard input and output as a door
run straight from inetd or socat, where the door negotiates telnet itself
with a telnet client that is a real one or this test's own.
QUIZ_BIN names the binary under test, QUIZ_SCREENS its screen files.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402

QUIZ = os.environ.get("QUIZ_BIN", "quiz")
SCREENS = os.environ.get("QUIZ_SCREENS", os.path.join(HERE, "..", "..", "examples", "quiz"))
QUESTION = re.compile(rb"(\d+) x (\d+) = ")
IAC, DONT, DO, WONT, WILL, SB, SE = b"\xff", b"\xfe", b"\xfd", b"\xfc", b"\xfb", b"\xfa", b"\xf0"
ECHO, SGA, TTYPE, NAWS = b"\x01", b"\x03", b"\x18", b"\x1f"


def wait_listening(test, port, timeout=10):
    """Waits until a socket listens on the local TCP port, without connecting."""
    wanted = ":%04X" % port
    end = time.time() + timeout
    while time.time() < end:
        with open("/proc/net/tcp") as table:
            if any(line.split()[1].endswith(wanted) and line.split()[3] == "0A" for line in table.readlines()[1:]):
                return
        time.sleep(0.05)
    test.fail("nothing listens on port %d" % port)


def cpu_seconds(pid):
    """User and system processor time the process has used."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Caller(harness.Received):
    """The caller's end of a socket: what the door sent, and typing."""

    def __init__(self, test, sock):
        super().__init__(sock, test.fail, timeout=15)

    def answer(self, right=True):
        """Answers the next question, rightly or not; returns the line's bytes so far."""
        seen = self.take(QUESTION)
        product = int(self.match.group(1)) * int(self.match.group(2))
        self.send(b"%d\r" % (product if right else product + 1))
        return seen


class QuizTest(harness.DoorTestCase):
    def start(self, args, **kw):
        return subprocess.Popen([QUIZ, "--screens", SCREENS] + args, cwd=self.dir, **kw)

    def stop_later(self, proc):
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))

    def test_local_sysop_plays_a_round_against_the_clock(self):
        door = self.open_door(args=["--screens", SCREENS, "-l", "--seed", "7", "-r", "3", "-s", "2"],
                              binary=QUIZ)
        door.wait_for_text("Press [Enter] to continue")
        # The title is quiz.ans, drawn on the sysop's screen: bright white on blue.
        row = next(r for r in door.screen_cells() if "T I M E S" in "".join(c for c, _ in r))
        self.assertEqual(row[3], ("T", 0x1F))
        self.assertIn("3 questions, 2 seconds each.", "\n".join(door.screen_text()))
        door.send_key("Enter")
        door.wait_for_gone("Press [Enter]")
        for number, right in ((1, True), (2, False)):
            door.wait_for_text(" %d. " % number)
            line = next(l for l in door.screen_text() if l.startswith(" %d. " % number))
            a, b = map(int, re.search(r"(\d+) x (\d+) =", line).groups())
            door.send_text(str(a * b if right else a * b + 1))
            door.send_key("Enter")
        # The third is left to time out; the door sleeps meanwhile.
        door.wait_for_text(" 3. ")
        before = cpu_seconds(door.pid())
        door.wait_for_text("Time is up", timeout=6)
        self.assertLess(cpu_seconds(door.pid()) - before, 0.5)
        door.wait_for_text("You got 1 of 3.")
        door.wait_for_text("Play again? [y/N]")
        door.send_key("Enter")  # the default: no, and the door ends
        self.assertEqual(door.wait_exit(), 0)
        self.assertTrue(door.terminal_sane()[0])
        self.assertEqual(self.log_events("QUIZ.LOG"),
                         ["Sysop entering door", "1 of 3 answered right", "Exiting door with errorlevel 0"])

    def test_socket_caller_gets_the_ansi_screen_without_its_sauce_and_plays_twice(self):
        door_side, caller_sock = harness.tcp_pair()
        harness.write_file(self.dir, "DOOR32.SYS", harness.door32(door_side.fileno(), record=7))
        proc = self.start(["-d", self.path("DOOR32.SYS"), "-r", "2"], pass_fds=[door_side.fileno()],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        door_side.close()
        self.stop_later(proc)
        self.addCleanup(caller_sock.close)
        caller = Caller(self, caller_sock)
        screen = caller.take(b"Press [Enter] to continue")
        with open(os.path.join(SCREENS, "quiz.ans"), "rb") as art:
            body = art.read().split(b"\x1a")[0]
        self.assertIn(body, screen)  # byte for byte, as drawn
        self.assertNotIn(b"SAUCE00", screen)
        self.assertNotIn(b"\x1a", screen)
        caller.send(b"\r")
        caller.answer(True)
        caller.answer(True)
        caller.take(b"You got 2 of 2.")
        caller.take(b"Play again?")
        caller.send(b"y")
        caller.take(b"Yes")
        caller.answer(False)
        caller.answer(True)
        caller.take(b"You got 1 of 2.")
        caller.take(b"Play again?")
        caller.send(b"N")
        caller.take(b"Thanks for playing!")
        self.assertEqual(proc.wait(15), 0)
        self.assertIn("3 of 4 answered right", self.log_events("QUIZ.LOG"))

    def test_on_standard_io_the_door_negotiates_telnet_and_reads_the_window(self):
        harness.write_file(self.dir, "DOOR32.SYS", harness.door32(0, record=7))
        door_side, caller_sock = socket.socketpair()
        proc = self.start(["--stdio", "--negotiate", "-d", self.path("DOOR32.SYS"), "-r", "1"],
                          stdin=door_side, stdout=door_side, stderr=subprocess.DEVNULL)
        door_side.close()
        self.stop_later(proc)
        self.addCleanup(caller_sock.close)
        caller = Caller(self, caller_sock)
        offers = caller.take(IAC + DO + TTYPE)
        self.assertEqual(offers, IAC + WILL + ECHO + IAC + WILL + SGA + IAC + DO + NAWS + IAC + DO + TTYPE)
        # A client as telnet's: agrees, reports its window, offers its type.
        caller.send(IAC + DO + ECHO + IAC + DO + SGA + IAC + WILL + NAWS +
                    IAC + SB + NAWS + b"\x00\x64\x00\x1e" + IAC + SE + IAC + WILL + TTYPE)
        asked = caller.take(IAC + SB + TTYPE + b"\x01" + IAC + SE)
        self.assertNotIn(b"Press", asked)  # the door waited for the answers
        caller.send(IAC + SB + TTYPE + b"\x00XTERM" + IAC + SE)
        screen = caller.take(b"Press [Enter] to continue")
        self.assertIn(b"Your terminal: XTERM, 100 x 30.", screen)
        self.assertNotIn(IAC + WONT, screen)  # nothing it offered is taken back
        caller.send(b"\r")
        caller.answer(True)
        caller.take(b"Play again?")
        caller.send(b"n")
        caller.take(b"Thanks for playing!")
        self.assertEqual(proc.wait(15), 0)

    def test_a_client_that_never_answers_holds_the_door_up_one_second_at_most(self):
        harness.write_file(self.dir, "DOOR32.SYS", harness.door32(0, record=7))
        door_side, caller_sock = socket.socketpair()
        started = time.time()
        proc = self.start(["--stdio", "--negotiate", "-d", self.path("DOOR32.SYS")],
                          stdin=door_side, stdout=door_side, stderr=subprocess.DEVNULL)
        door_side.close()
        self.stop_later(proc)
        self.addCleanup(caller_sock.close)
        caller = Caller(self, caller_sock)
        screen = caller.take(b"Press [Enter] to continue")
        self.assertLess(time.time() - started, 5)
        self.assertNotIn(b"Your terminal", screen)
        caller_sock.close()
        self.assertEqual(proc.wait(15), 1)  # the caller hung up

    @unittest.skipUnless(shutil.which("telnet") and shutil.which("socat"), "needs telnet and socat")
    def test_a_real_telnet_client_through_socat_gets_single_keys_and_no_local_echo(self):
        harness.write_file(self.dir, "DOOR32.SYS", harness.door32(0, record=7))
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        command = "%s --screens %s --stdio --negotiate -d %s --seed 3 -r 1" % (
            QUIZ, SCREENS, self.path("DOOR32.SYS"))
        # As inetd would: socat listens, and runs the door on the connection.
        server = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
                                   "EXEC:%s,nofork" % command], cwd=self.dir,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.stop_later(server)
        wait_listening(self, port)
        client = harness.Door(args=["127.0.0.1", str(port)], cwd=self.dir, binary=shutil.which("telnet"),
                              cols=90, rows=28)
        client.start()
        self.addCleanup(client.close)
        client.wait_for_text("Press [Enter] to continue")
        self.assertIn("Your terminal: ", "\n".join(client.screen_text()))
        self.assertIn("90 x 28.", "\n".join(client.screen_text()))
        client.send_key("Enter")
        client.wait_for_text(" 1. ")
        line = next(l for l in client.screen_text() if l.startswith(" 1. "))
        a, b = map(int, re.search(r"(\d+) x (\d+) =", line).groups())
        # One key at a time, shown once: the client sends each key and does not echo it.
        client.send_text(str(a * b))
        client.wait_for_text("= %d" % (a * b))
        self.assertNotIn("%d%d" % (a * b, a * b), "\n".join(client.screen_text()))
        client.send_key("Enter")
        client.wait_for_text("Right!")
        client.wait_for_text("Play again?")
        client.send_text("n")  # a single key, no Enter: the door reads it at once
        client.wait_for_text("Thanks for playing!")
        self.assertEqual(server.wait(15), 0)


if __name__ == "__main__":
    harness.main()
