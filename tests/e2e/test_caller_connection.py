"""The real door with its caller on a real connection handed over by the
BBS, as DOOR32.SYS describes it: a TCP socket speaking telnet (commands
from the caller's client are parsed away, 0xFF is doubled on the way out
and typed as IAC IAC), a socket the BBS left non-blocking, a local stream
socket without telnet, and the door's standard input and output as the
connection (inetd style). The sysop's side is headless here; everything is
read from the caller's end of the connection.
"""

import fcntl
import os
import select
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import harness

URNA = os.environ.get("URNA_BIN", "urna")
MENU = b"Select Command"
IAC_NEGOTIATION = b"\xff\xfd\x01\xff\xfb\x03\xff\xfa\x18\x00ANSI\xff\xf0"


class CallerConnectionTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="urna_conn_")
        self.proc = None

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, door_side, handle=None, keep=False, **popen):
        fd = door_side.fileno()
        with open(os.path.join(self.dir, "DOOR32.SYS"), "w", newline="") as f:
            f.write(harness.door32(fd if handle is None else handle))
        popen.setdefault("stdin", subprocess.DEVNULL)
        popen.setdefault("stdout", subprocess.DEVNULL)
        self.proc = subprocess.Popen([URNA, "-d", self.dir], cwd=self.dir, pass_fds=[fd],
                                     stderr=subprocess.DEVNULL, **popen)
        if not keep:
            door_side.close()  # only the door holds it now

    def exit_code(self, timeout=15):
        return self.proc.wait(timeout)

    def test_telnet_caller_gets_the_menu_and_negotiation_is_not_a_key(self):
        door_side, caller = harness.tcp_pair()
        self.start(door_side)
        menu = harness.read_until(self, caller, MENU)
        self.assertIn(b"\x1b[", menu)  # an ANSI caller gets colours
        self.assertNotIn(b"\xff", menu)  # nothing in the menu needs telnet escaping
        caller.sendall(IAC_NEGOTIATION + b"E")
        self.assertEqual(self.exit_code(), 0)
        caller.close()

    def test_byte_0xff_is_typed_as_iac_iac_and_echoed_doubled(self):
        door_side, caller = harness.tcp_pair()
        self.start(door_side)
        harness.read_until(self, caller, MENU)
        caller.sendall(b"A")
        harness.read_until(self, caller, b"Enter Your Question")
        caller.sendall(b"Q\xff\xff" + b"z")
        harness.read_until(self, caller, b"Q\xff\xffz")
        caller.close()
        self.assertEqual(self.exit_code(), 1)  # the caller hung up

    def test_caller_hanging_up_ends_the_door_as_carrier_lost(self):
        door_side, caller = harness.tcp_pair()
        self.start(door_side)
        harness.read_until(self, caller, MENU)
        caller.close()
        self.assertEqual(self.exit_code(), 1)

    def read_to_end(self, caller, timeout=15):
        """Everything the caller receives until the connection ends (None if it never does)."""
        data = b""
        end = time.time() + timeout
        while time.time() < end:
            ready, _, _ = select.select([caller], [], [], 0.1)
            if ready:
                chunk = caller.recv(65536)
                if not chunk:
                    return data
                data += chunk
        return None

    def test_exit_hands_the_connection_back_to_the_bbs_open(self):
        door_side, caller = harness.tcp_pair()
        self.start(door_side, keep=True)  # the BBS keeps its own copy, as a BBS does
        harness.read_until(self, caller, MENU)
        caller.sendall(b"E")
        self.assertEqual(self.exit_code(), 0)
        door_side.sendall(b"back at the BBS")
        harness.read_until(self, caller, b"back at the BBS")
        door_side.close()
        caller.close()

    def test_hangup_shuts_the_connection_down_although_the_bbs_holds_it(self):
        door_side, caller = harness.tcp_pair()
        self.start(door_side, keep=True)
        harness.read_until(self, caller, MENU)
        caller.sendall(b"H")
        harness.read_until(self, caller, b"Are you sure you wish to hangup? (Y/N) ")
        caller.sendall(b"y")
        self.assertIsNotNone(self.read_to_end(caller), "the caller's line was never dropped")
        self.assertEqual(self.exit_code(), 7)
        door_side.close()
        caller.close()

    def test_socket_left_non_blocking_by_the_bbs_still_works(self):
        door_side, caller = harness.tcp_pair()
        door_side.setblocking(False)
        door_side.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1024)
        caller.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        self.start(door_side)
        time.sleep(1.0)  # the caller reads late, so the door's output backs up
        menu = harness.read_until(self, caller, MENU)
        for item in (b"Exit door", b"Hangup"):
            self.assertIn(item, menu)
        caller.sendall(b"E")
        self.assertEqual(self.exit_code(), 0)
        caller.close()

    def test_local_stream_socket_carries_bytes_without_telnet(self):
        door_side, caller = socket.socketpair()
        self.start(door_side)
        harness.read_until(self, caller, MENU)
        caller.sendall(b"E")
        self.assertEqual(self.exit_code(), 0)
        caller.close()

    def test_socket_on_standard_input_is_written_on_itself(self):
        # DOOR32.SYS line 2 = 0 with standard output elsewhere (a BBS's log):
        # the caller still sees everything, and the log gets nothing of it.
        for how in ("drop file", "--handle 0"):
            with self.subTest(how):
                door_side, caller = harness.tcp_pair()
                log_path = os.path.join(self.dir, "bbs.log")
                with open(log_path, "wb") as log:
                    fd = door_side.fileno()
                    with open(os.path.join(self.dir, "DOOR32.SYS"), "w", newline="") as f:
                        f.write(harness.door32(0 if how == "drop file" else 99))
                    extra = ["--handle", "0"] if how != "drop file" else []
                    self.proc = subprocess.Popen([URNA, "-d", self.dir] + extra, cwd=self.dir, stdin=fd,
                                                 stdout=log, stderr=subprocess.DEVNULL)
                door_side.close()
                harness.read_until(self, caller, MENU)
                caller.sendall(b"E")
                self.assertEqual(self.exit_code(), 0)
                caller.close()
                with open(log_path, "rb") as f:
                    self.assertNotIn(MENU, f.read())

    def test_standard_input_and_output_as_the_connection(self):
        door_side, caller = harness.tcp_pair()
        self.start(door_side, handle=0, stdin=door_side.fileno(), stdout=door_side.fileno())
        harness.read_until(self, caller, MENU)
        caller.sendall(IAC_NEGOTIATION + b"E")
        self.assertEqual(self.exit_code(), 0)
        caller.close()


    def test_standard_input_a_socket_and_standard_output_a_pipe(self):
        # A BBS that reads the caller's socket itself passes it as standard
        # input and takes the door's output through a pipe of its own.
        door_side, caller = harness.tcp_pair()
        with open(os.path.join(self.dir, "DOOR32.SYS"), "w", newline="") as f:
            f.write(harness.door32(-1))
        screen, door_output = os.pipe()
        try:
            self.proc = subprocess.Popen([URNA, "-d", self.dir, "--stdio"], cwd=self.dir, stdin=door_side.fileno(),
                                         stdout=door_output, stderr=subprocess.DEVNULL)
            door_side.close()
            data = b""
            end = time.time() + 15
            while MENU not in data and time.time() < end and self.proc.poll() is None:
                if select.select([screen], [], [], 0.1)[0]:
                    data += os.read(screen, 65536)
            self.assertIn(MENU, data)
            caller.sendall(b"E")
            self.assertEqual(self.exit_code(), 0)
            self.assertFalse(fcntl.fcntl(door_output, fcntl.F_GETFL) & os.O_NONBLOCK)
        finally:
            os.close(screen)
            os.close(door_output)
            caller.close()

if __name__ == "__main__":
    unittest.main()
