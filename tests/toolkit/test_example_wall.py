"""The example door (examples/wall), built out of tree against the installed
toolkit, driven the way a sysop and a caller drive it: in local mode on a
real terminal under tmux, and with a caller on a TCP socket that the BBS
hands over through DOOR32.SYS, while another node writes on the same wall.
WALL_BIN names the binary under test.
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402

WALL = os.environ.get("WALL_BIN", "wall")
PROMPT = "[Q]uit:"  # on the sysop's screen
CALLER_PROMPT = b"]uit: "  # in the caller's bytes, between colour changes


class Caller(harness.Received):
    """The caller's end of a telnet socket: what the door sent, and typing."""

    def __init__(self, test, sock):
        super().__init__(sock, test.fail, timeout=15)

    def type(self, text):
        self.send(text.encode("cp437"))


class WallTest(harness.DoorTestCase):
    def wall_lines(self):
        path = self.path("WALL.DAT")
        return harness.read_text(path).splitlines() if os.path.exists(path) else []

    def open_wall(self, args):
        return self.open_door(args=args, binary=WALL)

    def start_socket_node(self, node, minutes=30):
        """The door on `node` with its caller on a TCP socket; returns (process, caller)."""
        door_side, caller = harness.tcp_pair()
        harness.write_file(self.dir, "DOOR32.SYS",
                           harness.door32(door_side.fileno(), node=node, minutes=minutes, record=7))
        proc = subprocess.Popen([WALL, "-d", self.path("DOOR32.SYS")], cwd=self.dir,
                                pass_fds=[door_side.fileno()], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        door_side.close()
        self.addCleanup(caller.close)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc, Caller(self, caller)

    def test_local_sysop_writes_a_line_and_leaves(self):
        door = self.open_wall(["-l"])
        door.wait_for_text(PROMPT)
        screen = "\n".join(door.screen_text())
        self.assertIn("nothing yet", screen)
        self.assertIn("You have 60 minute(s) left", screen)
        door.send_text("w")
        door.wait_for_text("Your line")
        door.send_text("Hello from the console")
        door.send_key("Enter")
        door.wait_for_text("Hello from the console")
        door.wait_for_text(PROMPT)
        # The writer's name in bright yellow, the line in grey.
        row = next(r for r in door.screen_cells() if "Hello from" in "".join(c for c, _ in r))
        self.assertEqual(row[0], ("S", 0x0E))
        self.assertEqual(row[21], ("H", 0x07))
        door.send_text("q")
        self.assertEqual(door.wait_exit(), 0)
        self.assertTrue(door.terminal_sane()[0])
        self.assertEqual(self.wall_lines(), ["Sysop\tHello from the console"])
        events = self.log_events("WALL.LOG")
        self.assertEqual(events, ["Sysop entering door", "1 line(s) written on the wall",
                                  "Exiting door with errorlevel 0"])

    def test_full_wall_shows_the_newest_lines_and_drops_the_oldest(self):
        old = ["Writer %d\tLine number %d" % (n, n) for n in range(1, 101)]
        harness.write_file(self.dir, "WALL.DAT", "".join(line + "\n" for line in old))
        door = self.open_wall(["-l"])
        door.wait_for_text(PROMPT)
        screen = "\n".join(door.screen_text())
        self.assertIn("Line number 100", screen)
        self.assertIn("Line number 89", screen)  # the last 12 are shown
        self.assertNotIn("Line number 88", screen)
        door.send_text("w")
        door.wait_for_text("Your line")
        door.send_text("The newest")
        door.send_key("Enter")
        door.wait_for_text("The newest")
        door.send_text("q")
        self.assertEqual(door.wait_exit(), 0)
        self.assertEqual(self.wall_lines(), old[1:] + ["Sysop\tThe newest"])

    def test_socket_caller_sees_another_nodes_line_and_writes_one(self):
        proc, caller = self.start_socket_node(node=2)
        screen = caller.take(CALLER_PROMPT)
        self.assertIn(b"\x1b[", screen)  # an ANSI caller gets colours
        self.assertIn(b"Welcome, \x1b[37mJoe Caller\x1b[36m.", screen)
        self.assertIn(b"\x1b[1;33m30\x1b[0;36;40m minute(s) left today, on node 2", screen)

        # Meanwhile the sysop, on node 1, writes on the same wall.
        local = self.open_wall(["-l", "-n", "1"])
        local.wait_for_text(PROMPT)
        local.send_text("w")
        local.wait_for_text("Your line")
        local.send_text("Node one was here")
        local.send_key("Enter")
        local.wait_for_text("Node one was here")

        caller.type("r")
        self.assertIn(b"Node one was here", caller.take(CALLER_PROMPT))
        caller.type("w")
        caller.take(b"> ")
        caller.type("Hi from the socket`red`@\x1f\r")  # colour codes are shown as typed, not acted on
        caller.take(b"Hi from the socket`red`@\n\r")  # the control byte is not taken
        wall = caller.take(CALLER_PROMPT)
        self.assertIn(b"Joe Caller           \x1b[0;37;40mHi from the socket`red`@\n\r", wall)
        caller.type("q")
        caller.take(b"See you on the wall!")
        self.assertEqual(proc.wait(15), 0)

        local.send_text("q")
        self.assertEqual(local.wait_exit(), 0)
        self.assertEqual(self.wall_lines(), ["Sysop\tNode one was here", "Joe Caller\tHi from the socket`red`@"])

    def test_a_line_waits_while_another_node_holds_the_wall(self):
        harness.write_file(self.dir, "WALL.DAT", "Sysop\tFirst\n")
        proc, caller = self.start_socket_node(node=4)
        caller.take(CALLER_PROMPT)
        with open(self.path("WALL.DAT"), "r+b") as held:
            # An exclusive open-file-description lock on the whole file, as a node holds it.
            harness.ofd_lock(held.fileno())
            caller.type("w")
            caller.take(b"> ")
            caller.type("Patience\r")
            caller.take(b"Patience\n\r")
            time.sleep(1.5)  # the door is waiting on the lock meanwhile
            self.assertEqual(self.wall_lines(), ["Sysop\tFirst"])
        self.assertIn(b"Patience", caller.take(CALLER_PROMPT))
        self.assertEqual(self.wall_lines(), ["Sysop\tFirst", "Joe Caller\tPatience"])
        caller.type("q")
        self.assertEqual(proc.wait(15), 0)

    def test_caller_hanging_up_ends_the_door_as_carrier_lost(self):
        proc, caller = self.start_socket_node(node=3)
        caller.take(CALLER_PROMPT)
        caller.sock.close()
        self.assertEqual(proc.wait(15), 1)
        self.assertIn("Carrier lost, exiting door", self.log_events("WALL.LOG"))

    def test_no_drop_file_is_a_failed_start_with_69(self):
        env = {k: v for k, v in os.environ.items() if k not in ("RA", "QUICK", "PCB", "BBS")}
        res = subprocess.run([WALL, "-d", self.dir], cwd=self.dir, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=15, env=env)
        self.assertEqual(res.returncode, 69)
        self.assertIn(b"Critical Error [Portico]: Unable to read door information (drop) file.", res.stdout)
        self.assertIn(b"start it with -l", res.stdout)

    def test_bad_command_line_is_refused_with_64(self):
        for args in (["-n", "0"], ["-x"], ["extra"]):
            with self.subTest(args=args):
                res = subprocess.run([WALL] + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                                     capture_output=True, timeout=15)
                self.assertEqual(res.returncode, 64)
                self.assertIn(b"Usage: wall", res.stderr)


if __name__ == "__main__":
    harness.main()
