"""urna watch on the real binary: a door whose caller is on a TCP socket
(headless, as under a BBS) watched from a tmux terminal. The watcher sees
the caller's screen and the status line, its keys are sysop keys (more
time, a chat, the shell on its own terminal, a hang-up), it detaches and
attaches again with the call going on, a second watcher takes over, a
watcher of another account is refused by the socket's mode and by the
door itself, bytes from the caller that spell sysop keys change nothing,
a watcher that stops reading does not hold the caller up, and a socket
left by a killed door is replaced. Without a node, urna watch lists the
running doors.
"""

import os
import signal
import socket
import struct
import subprocess
import tempfile
import shutil
import time
import unittest

import harness

MENU = b"Select Command"
SOCKET = "URNA!.W1"
OTHER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def frame(kind, payload):
    return kind + struct.pack(">H", len(payload)) + payload


def read_frame(sock, timeout=10):
    """One frame from a raw watch connection: (type, payload), or None at its end."""
    sock.settimeout(timeout)
    head = b""
    while len(head) < 3:
        chunk = sock.recv(3 - len(head))
        if not chunk:
            return None
        head += chunk
    length = struct.unpack(">H", head[1:])[0]
    body = b""
    while len(body) < length:
        chunk = sock.recv(length - len(body))
        if not chunk:
            return None
        body += chunk
    return head[:1], body


class WatchTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="urna_watch_")
        os.chmod(self.dir, 0o755)  # another account may look, as a door directory lets it
        self.door = None
        self.caller = None
        self.watchers = []

    def tearDown(self):
        for watcher in self.watchers:
            watcher.close()
        if self.door and self.door.poll() is None:
            self.door.kill()
            self.door.wait()
        if self.caller:
            self.caller.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    # The door and its caller -------------------------------------------

    def start_door(self, minutes=30, env=None, cwd=None, umask=0o022):
        if self.caller:
            self.caller.close()
        door_side, self.caller = harness.tcp_pair()
        fd = door_side.fileno()
        with open(os.path.join(self.dir, "DOOR32.SYS"), "w", newline="") as f:
            f.write(harness.door32(fd, minutes=minutes))
        environment = dict(os.environ, COMSPEC="/bin/sh", **(env or {}))
        self.door = subprocess.Popen([harness.urna_bin(), "-d", self.dir], cwd=cwd or self.dir, pass_fds=[fd],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, env=environment,
                                     preexec_fn=lambda: os.umask(umask))
        door_side.close()
        self.seen = harness.read_until(self, self.caller, MENU)
        deadline = time.time() + 10
        while not os.path.exists(self.path(SOCKET)) and time.time() < deadline:
            time.sleep(0.05)

    def path(self, name):
        return os.path.join(self.dir, name)

    def caller_reads(self, wanted, timeout=15):
        data = harness.read_until(self, self.caller, wanted, timeout)
        self.seen += data
        return data

    def caller_quiet(self, seconds=0.5):
        """What the caller receives in the next moment (b"" for nothing)."""
        self.caller.settimeout(seconds)
        data = b""
        try:
            while True:
                chunk = self.caller.recv(65536)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
        return data

    # Watchers -----------------------------------------------------------

    def watch(self, *args):
        watcher = harness.Door(args=["watch"] + list(args) + ["-C", self.dir], cwd=self.dir,
                               env={"COMSPEC": "/bin/sh"})
        watcher.start()
        self.watchers.append(watcher)
        return watcher

    def watcher_text(self, watcher):
        return "\n".join(watcher.screen_text())

    def run_tool(self, *args, prefix=()):
        return subprocess.run(list(prefix) + [harness.urna_bin(), "watch"] + list(args) + ["-C", self.dir],
                              capture_output=True, text=True, timeout=20, stdin=subprocess.DEVNULL)

    def raw_watcher(self, hello=b"URNA-WATCH 1 watch 1 80 25 xterm", rcvbuf=None):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if rcvbuf:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        sock.connect(self.path(SOCKET))
        sock.sendall(frame(b"H", hello))
        return sock

    # Tests --------------------------------------------------------------

    def test_watcher_sees_the_screen_and_its_keys_are_sysop_keys(self):
        self.start_door()
        watcher = self.watch("1")
        watcher.wait_for_text("Select Command")
        rows = watcher.screen_text()
        self.assertIn("Joe Caller", rows[23])
        self.assertIn("[Node: 1]", rows[23])
        self.assertIn("Time: 30 mins", rows[24])
        # Up: a minute more, on the status line and in the caller's prompt.
        watcher.send_key("Up")
        watcher.wait_for_text("Time: 31 mins")
        # F9: the help line of the personality in use.
        watcher.send_key("F9")
        watcher.wait_for_text("[C]hat [H]angup")
        watcher.send_key("F1")
        watcher.wait_for_text("Time: 31 mins")
        # A smaller window keeps the status line at its bottom.
        watcher.resize(80, 20)
        deadline = time.time() + 10
        while "Time: 31 mins" not in watcher.screen_text()[19] and time.time() < deadline:
            time.sleep(0.1)
        self.assertIn("Time: 31 mins", watcher.screen_text()[19])
        self.assertIn("[Node: 1]", watcher.screen_text()[18])
        # Ctrl+] detaches; the call goes on and a new watcher gets it all.
        watcher.send_key("C-]")
        watcher.wait_for_text("urna watch: node 1: detached; the call goes on.")
        self.assertEqual(watcher.wait_exit(10), 0)
        self.assertTrue(watcher.terminal_sane())
        self.assertIsNone(self.door.poll())
        self.caller.sendall(b"R")
        self.caller_reads(b"Press [ENTER] to continue")
        again = self.watch("1")
        again.wait_for_text("Press [ENTER] to continue")
        again.wait_for_text("Time: 31 mins")
        # Alt+H from the watcher hangs up on the caller; the watcher is told.
        again.send_key("M-h")
        self.assertEqual(self.door.wait(15), 2)
        self.caller.settimeout(10)
        while self.caller.recv(65536):
            pass  # the line is dropped: the connection ends
        again.wait_for_text("The door has ended; the caller has left it.")
        self.assertEqual(again.wait_exit(10), 0)
        self.assertFalse(os.path.exists(self.path(SOCKET)), "the socket outlived the door")
        self.assertIn("System operator terminating call, exiting door", harness.read_text(self.path("URNA!.LOG")))

    def test_a_page_answered_from_the_watcher_is_a_chat_that_ends_when_it_leaves(self):
        now = time.localtime()
        minute = now.tm_hour * 60 + now.tm_min
        start, end = (minute - 60) % 1440, (minute + 60) % 1440
        hours = "%d:%02d %d:%02d" % (start // 60, start % 60, end // 60, end % 60)
        days = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"]
        with open(self.path("door.cfg"), "w") as f:
            f.write("".join("%sPagingHours %s\n" % (day, hours) for day in days) + "PageDuration 30\n")
        self.start_door()
        watcher = self.watch("1")
        watcher.wait_for_text("Select Command")
        self.caller.sendall(b"P")
        self.caller_reads(b"Why would you like to chat?")
        self.caller.sendall(b"a question\r")
        self.caller_reads(b"Paging system operator for chat")
        watcher.wait_for_text("[Want-Chat]")
        watcher.wait_for_text("Paging system operator for chat.")
        self.assertRegex(self.run_tool().stdout, r"(?m)^\s+1  Joe Caller\s+\d+ min, paging the sysop, watched$")
        watcher.send_key("M-c")  # answers the page
        self.caller_reads(b"The system operator has placed you in chat mode")
        watcher.send_text("hello there")
        self.caller_reads(b"hello there")
        self.caller.sendall(b"hi sysop")
        watcher.wait_for_text("hi sysop")
        # Leaving ends the chat: nobody is left to end it.
        watcher.send_key("C-]")
        self.assertEqual(watcher.wait_exit(10), 0)
        self.caller_reads(b"Chat mode ended.")
        self.caller.sendall(b"E")
        self.assertEqual(self.door.wait(15), 0)
        log = harness.read_text(self.path("URNA!.LOG"))
        for line in ("User paging system operator", "Entering sysop chat mode", "Terminating sysop chat mode"):
            self.assertIn(line, log)

    def test_shell_runs_on_the_watchers_terminal(self):
        self.start_door()
        watcher = self.watch("1")
        watcher.wait_for_text("Select Command")
        watcher.send_key("M-j")
        time.sleep(1)
        watcher.send_text("echo answer-$((6*7)); tty\r")
        watcher.wait_for_text("answer-42")
        # The tty line may reach the watcher's screen one redraw after the echo.
        watcher.wait_for_text("/dev/pts/")
        self.assertIsNone(self.door.poll())
        watcher.send_text("exit\r")
        watcher.wait_for_text("Select Command")
        watcher.wait_for_text("Time: 30 mins")
        self.caller_reads(b"Thanks for waiting")
        # A shell the watcher leaves is hung up; the caller goes on.
        watcher.send_key("M-j")
        time.sleep(1)
        watcher.send_text("echo still-here\r")
        watcher.wait_for_text("still-here")
        watcher.send_key("C-]")
        self.assertEqual(watcher.wait_exit(10), 0)
        self.caller_reads(b"Thanks for waiting")
        self.caller.sendall(b"E")
        self.assertEqual(self.door.wait(15), 0)

    def test_the_personality_in_use_has_its_keys_and_a_closed_terminal_detaches(self):
        with open(self.path("door.cfg"), "w") as f:
            f.write("Personality Wildcat\n")
        self.start_door()
        watcher = self.watch("1")
        watcher.wait_for_text("Select Command")
        watcher.send_key("Up")  # five minutes under Wildcat
        deadline = time.time() + 10
        while "35 min" not in self.run_tool().stdout and time.time() < deadline:
            time.sleep(0.2)
        self.assertRegex(self.run_tool().stdout, r"(?m)^\s+1  Joe Caller\s+35 min, watched$")
        # The terminal closes (the window, the ssh session): the call goes on.
        watcher.close()
        deadline = time.time() + 10
        while "watched" in self.run_tool().stdout and time.time() < deadline:
            time.sleep(0.2)
        self.assertRegex(self.run_tool().stdout, r"(?m)^\s+1  Joe Caller\s+35 min$")
        self.assertIsNone(self.door.poll())
        self.caller.sendall(b"E")
        self.assertEqual(self.door.wait(15), 0)

    def test_a_second_watcher_takes_over_and_the_first_is_told(self):
        self.start_door()
        first = self.watch("1")
        first.wait_for_text("Select Command")
        first.send_key("M-c")
        self.caller_reads(b"The system operator has placed you in chat mode")
        second = self.watch("1")
        second.wait_for_text("placed you in chat mode")
        first.wait_for_text("Another watcher has taken over this node.")
        self.assertEqual(first.wait_exit(10), 0)
        # The chat goes on with the new watcher, who ends it.
        second.send_text("still me")
        self.caller_reads(b"still me")
        self.assertNotIn(b"Chat mode ended.", self.seen)
        second.send_key("M-c")
        self.caller_reads(b"Chat mode ended.")
        second.send_key("Down")
        second.wait_for_text("Time: 29 mins")
        second.send_key("C-]")
        self.assertEqual(second.wait_exit(10), 0)

    def test_list_shows_the_running_nodes(self):
        self.start_door(minutes=42)
        listing = self.run_tool()
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertRegex(listing.stdout, r"(?m)^\s+1  Joe Caller\s+42 min$")
        watcher = self.watch("1")
        watcher.wait_for_text("Select Command")
        self.assertRegex(self.run_tool().stdout, r"(?m)^\s+1  Joe Caller\s+42 min, watched$")
        self.caller.sendall(b"E")
        self.assertEqual(self.door.wait(15), 0)
        listing = self.run_tool()
        self.assertEqual(listing.returncode, 0)
        self.assertIn("No door is running in", listing.stdout)
        missing = self.run_tool("1")
        self.assertEqual(missing.returncode, 1)
        self.assertIn("no door is running there", missing.stderr)
        self.assertEqual(self.run_tool("x1").returncode, 64)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_another_account_is_refused(self):
        self.start_door(umask=0)  # whatever the umask, the socket is the account's alone
        self.assertEqual(os.lstat(self.path(SOCKET)).st_mode & 0o777, 0o600)
        # By the socket's mode: the connection is never made.
        refused = self.run_tool("1", prefix=OTHER)
        self.assertEqual(refused.returncode, 1, refused)
        self.assertIn("node 1: only root may watch it (the door runs as root)", refused.stderr)
        listing = self.run_tool(prefix=OTHER)
        self.assertIn("only root", listing.stdout)
        # By the door itself, were the mode ever opened up.
        os.chmod(self.path(SOCKET), 0o666)
        # The door refuses at once, before any greeting.
        script = ("import socket,sys;s=socket.socket(socket.AF_UNIX);s.connect(%r);"
                  "sys.stdout.buffer.write(s.recv(4096))" % self.path(SOCKET))
        # The system's Python: one under root's home is out of that account's reach.
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"
        raw = subprocess.run(OTHER + [python, "-c", script], capture_output=True, timeout=20)
        self.assertTrue(raw.stdout.startswith(b"M"), raw)
        self.assertIn(b"Only root may watch this door (it runs as root).", raw.stdout)
        # The door goes on for its caller.
        self.caller.sendall(b"E")
        self.assertEqual(self.door.wait(15), 0)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_root_does_not_attach_to_a_socket_planted_where_anyone_may_write(self):
        # Another account puts a listening socket of its own under a door's
        # name in a door directory every account may write (sticky or not).
        os.chmod(self.dir, 0o1777)
        planter = ("import os,socket,struct,sys\n"
                   "os.umask(0o077);s=socket.socket(socket.AF_UNIX);s.bind(%r);s.listen(1)\n"
                   "print('ready',flush=True);s.settimeout(20);c,_=s.accept()\n"
                   "print('connected',flush=True);c.recv(4096)\n"
                   "p=b'1\\t30\\t0\\t0\\tPLANTED';c.sendall(b'I'+struct.pack('>H',len(p))+p)\n"
                   % self.path(SOCKET))
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"
        fake = subprocess.Popen(OTHER + [python, "-c", planter], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(fake.stdout.readline().strip(), "ready")
            listing = self.run_tool()
            self.assertNotIn("PLANTED", listing.stdout)
            self.assertIn("its directory can be written by every account", listing.stdout)
            attach = self.run_tool("1")
            self.assertEqual(attach.returncode, 1, attach)
            self.assertIn("may not be the door's; watch it as nobody", attach.stderr)
        finally:
            fake.kill()
            self.assertEqual(fake.communicate(timeout=10)[0], "")  # nobody ever connected

    def test_caller_bytes_that_spell_sysop_keys_change_nothing(self):
        self.start_door()
        watcher = self.watch("1")
        watcher.wait_for_text("Select Command")
        # Up, Down, F1, F9, F10 and Alt+C, Alt+J, Alt+D, Alt+K, Alt+L as a
        # terminal would send them, from the caller's side.
        spelled = b"\x1b[A\x1b[A\x1bOP\x1b[20~\x1b[21~\x1bc\x1bj\x1bd\x1bk\x1bl\xc3\xa3\x8e\x9b"
        for _ in range(3):
            self.caller.sendall(spelled)
            time.sleep(0.3)
        time.sleep(1)
        text = self.watcher_text(watcher)
        self.assertIn("Time: 30 mins", text)
        self.assertNotIn("[Keyboard]", text)
        self.assertIn("Select Command", text)
        self.assertIsNone(self.door.poll())
        self.caller.sendall(b"E")
        self.assertEqual(self.door.wait(15), 0)
        log = harness.read_text(self.path("URNA!.LOG"))
        self.assertNotIn("chat mode", log)
        self.assertNotIn("operating system shell", log)
        self.assertNotIn("returning user to BBS", log)

    def test_a_watcher_that_stops_reading_does_not_hold_the_caller_up(self):
        self.start_door()
        stalled = self.raw_watcher(rcvbuf=1024)
        leave = read_frame(stalled)
        self.assertEqual(leave[0], b"L")
        # The caller goes through results and back many times, each a full
        # screen, while the watcher reads nothing.
        for _ in range(150):
            self.caller.sendall(b"R")
            self.caller_reads(b"Press [ENTER] to continue")
            self.caller.sendall(b"\r")
            self.caller_reads(MENU)
        # Once it reads again it gets what the door shows now.
        stalled.setblocking(False)
        screen = b""
        deadline = time.time() + 10
        while time.time() < deadline and b"Select" not in screen[-20000:]:
            try:
                got = read_frame(stalled, timeout=1)
            except (socket.timeout, BlockingIOError):
                continue
            if got is None:
                break
            screen += got[1]
        self.assertIn(b"Select", screen)
        stalled.close()
        self.caller.sendall(b"E")
        self.assertEqual(self.door.wait(15), 0)

    def test_a_door_started_elsewhere_listens_in_its_door_directory(self):
        start = tempfile.mkdtemp(prefix="urna_start_")
        self.addCleanup(shutil.rmtree, start, True)
        with open(os.path.join(start, "door.cfg"), "w") as f:
            f.write("DoorDir %s\n" % self.dir)
        self.start_door(cwd=start)
        self.assertTrue(os.path.exists(self.path(SOCKET)))
        self.assertIn("Joe Caller", self.run_tool().stdout)
        self.caller.sendall(b"E")
        self.assertEqual(self.door.wait(15), 0)
        # Back in the directory it was started in, it still removes its own.
        self.assertEqual(sorted(os.listdir(start)), ["door.cfg"])
        self.assertFalse(os.path.exists(self.path(SOCKET)))

    def test_a_dead_doors_socket_is_replaced_and_a_file_is_left_alone(self):
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(self.path(SOCKET))
        stale.close()  # as a door killed with SIGKILL leaves it
        self.start_door()
        listing = self.run_tool()
        self.assertIn("Joe Caller", listing.stdout)
        self.door.send_signal(signal.SIGKILL)
        self.door.wait()
        self.caller.close()
        self.caller = None
        self.assertTrue(os.path.exists(self.path(SOCKET)))
        self.assertIn("No door is running", self.run_tool().stdout)
        self.start_door()
        self.assertIn("Joe Caller", self.run_tool().stdout)
        self.caller.sendall(b"E")
        self.assertEqual(self.door.wait(15), 0)
        # Something that is no socket under the name: the door runs unwatched.
        with open(self.path(SOCKET), "w") as f:
            f.write("not a socket")
        self.start_door()
        self.caller.sendall(b"E")
        self.assertEqual(self.door.wait(15), 0)
        self.assertEqual(harness.read_text(self.path(SOCKET)), "not a socket")
        self.assertIn("This node cannot be watched: URNA!.W1 is there and is no socket",
                      harness.read_text(self.path("URNA!.LOG")))


if __name__ == "__main__":
    harness.main()
