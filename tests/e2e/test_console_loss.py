"""Losing the sysop's terminal must not cost the caller the call.

The real door runs in a tmux pane (the sysop's terminal) with its caller
on a TCP socket handed over through DOOR32.SYS. The pane is then taken
away, during the sysop's Alt+J shell, during a chat, or while the door
simply waits at the menu; the caller must be served at once, headless, and must be able to
leave the door normally, with the log written as usual.
"""

import os
import select
import socket
import stat
import time

import harness

MENU = b"Select Command"
TIMEOUT_S = 15


# Started in the pane in place of the door: connects to the test's listener,
# describes the connection in DOOR32.SYS and becomes the door (same process).
CONNECT_AND_RUN = """#!/usr/bin/python3
import os, socket, sys
port, directory, urna = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = socket.create_connection(("127.0.0.1", port))
fd = os.dup(s.fileno())
os.set_inheritable(fd, True)
with open(os.path.join(directory, "DOOR32.SYS"), "w", newline="") as f:
    f.write(%r.replace("HANDLE", str(fd)))
os.execv(urna, [urna, "--console", "-d", directory])
""" % harness.door32("HANDLE")


class SysopTerminalLossTest(harness.DoorTestCase):
    def start_with_socket_caller(self, env=None):
        """The door in tmux with a socket caller; returns (door, caller)."""
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        script = harness.write_file(self.dir, "connect_and_run", CONNECT_AND_RUN)
        os.chmod(script, stat.S_IRWXU)
        door = self.open_door(args=[str(listener.getsockname()[1]), self.dir, harness.urna_bin()],
                              binary=script, env=env)
        listener.settimeout(TIMEOUT_S)
        caller, _ = listener.accept()
        self.addCleanup(caller.close)
        self.caller_data = b""
        self.read_until(caller, MENU)
        door.wait_for_text("Select Command", timeout=TIMEOUT_S)
        return door, caller

    def read_until(self, caller, wanted, timeout=TIMEOUT_S):
        """Read from the caller's end until `wanted` arrives after the mark."""
        start = len(self.caller_data)
        deadline = time.monotonic() + timeout
        while wanted not in self.caller_data[start:]:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "the caller never got %r; last bytes %r"
                               % (wanted, self.caller_data[-300:]))
            if select.select([caller], [], [], min(left, 0.2))[0]:
                chunk = caller.recv(65536)
                self.assertTrue(chunk, "the door closed the caller's connection")
                self.caller_data += chunk

    def wait_gone(self, pid, timeout=TIMEOUT_S):
        """Wait for a process that is not our child to end."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)
        self.fail("the door did not end")

    def take_the_terminal_away(self, door, how="kill-server"):
        """Close the sysop's terminal: the pane goes, alone (kill-pane) or
        with its tmux server (kill-server)."""
        pid = door.pid()
        if how == "kill-pane":
            door._tmux("kill-pane", "-t", "door", check=False)
        else:
            door._tmux("kill-server", check=False)
        return pid

    def assert_caller_served_and_leaves(self, caller, pid):
        """The caller still gets answers, and E ends the door normally."""
        caller.sendall(b"\r")  # Enter: the menu is shown again
        self.read_until(caller, MENU, timeout=5)
        caller.sendall(b"e")
        self.wait_gone(pid)
        events = self.log_events()
        self.assertEqual(events[-1], "Exiting door with errorlevel 0", events)

    # What runs in the sysop's shell when the terminal goes: the prompt, and
    # a program that ignores the hang-up and would keep the door waiting.
    SHELL_CASES = [
        ("the shell at its prompt", None),
        ("a program that ignores the hang-up", "trap '' HUP; sleep 300"),
    ]

    def test_closing_the_terminal_during_the_shell_returns_the_caller_at_once(self):
        for what, command in self.SHELL_CASES:
            with self.subTest(what):
                self.fresh_dir()
                door, caller = self.start_with_socket_caller(
                    env={"COMSPEC": "/bin/sh", "PS1": "sysop-shell$ "})
                door.send_key("M-j")
                self.read_until(caller, b"Please wait a moment...")
                door.wait_for_text("sysop-shell$", timeout=TIMEOUT_S)
                if command:
                    door.send_text(command)
                    door.send_key("Enter")
                    door.wait_stable()
                pid = self.take_the_terminal_away(door)
                # Well inside the inactivity limit: the shell is over for the caller.
                self.read_until(caller, b"...Thanks for waiting", timeout=5)
                self.assert_caller_served_and_leaves(caller, pid)
                self.assertIn("Returning from operating system shell", self.log_events())

    def test_closing_the_terminal_during_a_chat_ends_the_chat(self):
        # Only the sysop can end a chat: with the sysop's terminal gone the
        # caller would chat with nobody until the inactivity limit.
        door, caller = self.start_with_socket_caller()
        door.send_key("M-c")
        self.read_until(caller, b"The system operator has placed you in chat mode")
        pid = self.take_the_terminal_away(door)
        self.read_until(caller, b"Chat mode ended.", timeout=5)
        self.assert_caller_served_and_leaves(caller, pid)

    def test_closing_the_terminal_at_the_menu_keeps_the_caller_on(self):
        for how in ("kill-server", "kill-pane"):
            with self.subTest(how):
                self.fresh_dir()
                door, caller = self.start_with_socket_caller()
                pid = self.take_the_terminal_away(door, how)
                time.sleep(0.5)  # the door has noticed by now
                self.assert_caller_served_and_leaves(caller, pid)


if __name__ == "__main__":
    harness.main()
