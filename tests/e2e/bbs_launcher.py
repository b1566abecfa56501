"""A small BBS front end for the end-to-end tests, written the way Linux
BBSes run their doors.

It listens on a TCP port of the loopback interface, takes one caller,
negotiates telnet itself (it offers ECHO and SUPPRESS-GO-AHEAD, asks for
TERMINAL-TYPE and NAWS, and reads what the client answers), writes the
drop file for the node, runs the door for the caller in one of four ways,
and afterwards greets the caller again on the same connection ("Welcome
back"), reads one key and says goodbye:

  socket   the accepted socket is handed over: DOOR32.SYS names it on line 2
           (comm type 2, telnet), as Mystic, Synchronet and others do;
  stdio    the door runs with a pty as standard input and output (--stdio);
           the BBS speaks telnet to the caller and copies bytes between the
           socket and the pty; its DOOR32.SYS names socket -1 at 115200;
  connect  the BBS opens a one-time port on localhost, starts the door with
           --connect 127.0.0.1:PORT and copies raw bytes between the caller
           and whatever connects there;
  serial   a serial line made of a socat pty pair: the door opens one end as
           its own serial device (--device, DOOR.SYS with COM1:), the BBS
           copies bytes between the caller and the other end.

Run as a program (the tests start it as a process of its own, so that the
door's parent is a BBS and not the test):

    python3 bbs_launcher.py --mode socket --door build/urna --dir DIR \
        --port-file DIR/port --result DIR/result.json [-- door arguments]

It writes the port it listens on to --port-file, and at the end a JSON
record to --result: the door's exit code, what it wrote on standard error,
the key the caller pressed after the door, whether the door handed the
connection back open, the flags of the BBS's descriptors before and after,
and the telnet commands the door sent.
"""

import argparse
import fcntl
import json
import os
import pty
import select
import shutil
import socket
import subprocess
import sys
import termios
import time
import tty

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA, TTYPE, NAWS = 1, 3, 24, 31
NEGOTIATION_QUIET_S = 0.5
KEY_WAIT_S = 30
DOOR_TIMEOUT_S = 120


class TelnetReader:
    """Takes telnet commands out of what the caller's client sends (also
    split across reads) and records the commands the far side sends."""

    def __init__(self):
        self.state = "data"
        self.verb = 0
        self.commands = []
        self.after_cr = False

    def feed(self, data):
        out = bytearray()
        for byte in data:
            if self.state == "data":
                if byte == IAC:
                    self.state = "iac"
                elif self.after_cr and byte in (0, 10):
                    self.after_cr = False  # CR NUL and CR LF are one Enter
                else:
                    self.after_cr = byte == 13
                    out.append(byte)
            elif self.state == "iac":
                if byte == IAC:
                    out.append(IAC)
                    self.state = "data"
                elif byte in (WILL, WONT, DO, DONT):
                    self.verb = byte
                    self.state = "option"
                elif byte == SB:
                    self.state = "sb"
                else:
                    self.commands.append([byte])
                    self.state = "data"
            elif self.state == "option":
                self.commands.append([self.verb, byte])
                self.state = "data"
            elif self.state == "sb":
                if byte == IAC:
                    self.state = "sb_iac"
            elif self.state == "sb_iac":
                self.state = "data" if byte == SE else "sb"
        return bytes(out)


def negotiate(conn):
    """What a BBS does before any door: character mode and the terminal type."""
    conn.sendall(bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA, IAC, DO, TTYPE, IAC, DO, NAWS]))
    reader = TelnetReader()
    asked_ttype = False
    end = time.time() + 5
    last = time.time()
    while time.time() < end and time.time() - last < NEGOTIATION_QUIET_S:
        ready, _, _ = select.select([conn], [], [], 0.1)
        if not ready:
            continue
        data = conn.recv(4096)
        if not data:
            break
        last = time.time()
        reader.feed(data)
        if [WILL, TTYPE] in reader.commands and not asked_ttype:
            conn.sendall(bytes([IAC, SB, TTYPE, 1, IAC, SE]))
            asked_ttype = True
    conn.sendall(b"\r\nTest BBS login banner: this line must be cleared by the door\r\n")


def write_drop_file(directory, mode, name, handle):
    """The drop file for node 1; returns its path."""
    if mode == "serial":
        lines = ["COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "Joe Caller", "Testville",
                 "555-1234", "555-5678", "secret", "100", "5", "12/24/26", "1800", "30", "GR", "24",
                 "N", "", "", "", "", "", "", "", "", ""]
        path = os.path.join(directory, name or "DOOR.SYS")
    else:
        if mode == "socket":
            comm, line2, rate = "2", str(handle), "38400"
        else:  # what a standard-I/O or connect-back BBS writes
            comm, line2, rate = "2", "-1", "115200"
        lines = [comm, line2, rate, "Test BBS", "1", "Joe Caller", "Joe", "100", "30", "1", "1"]
        path = os.path.join(directory, name or "DOOR32.SYS")
    with open(path, "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in lines))
    return path


def fd_flags(fd):
    try:
        return fcntl.fcntl(fd, fcntl.F_GETFL)
    except OSError:
        return None


class Bridge:
    """Copies bytes between the caller's telnet connection and the door's
    side (a pty master or a socket) while the door runs."""

    def __init__(self, conn, door_fd, reader, hang_up=None):
        self.conn = conn
        self.door_fd = door_fd
        self.reader = reader
        self.door_gone = False
        # What the BBS does to the door's side when the caller hangs up
        # (closes the pty master, the connection, its end of the line).
        self.hang_up = hang_up
        self.caller_gone = False

    def _read_door(self):
        try:
            data = os.read(self.door_fd, 65536)
        except OSError:
            data = b""
        if not data:
            self.door_gone = True
            return
        try:
            self.conn.sendall(data.replace(b"\xff", b"\xff\xff"))
        except OSError:
            raise ConnectionError("caller left")

    def _read_caller(self):
        try:
            data = self.conn.recv(65536)
        except OSError:
            data = b""
        if not data:
            raise ConnectionError("caller left")
        data = self.reader.feed(data)
        if data and not self.door_gone:
            try:
                os.write(self.door_fd, data)
            except OSError:
                pass  # the door has just ended; what it wrote last is still read

    def run(self, proc):
        while True:
            fds = [self.conn] + ([] if self.door_gone else [self.door_fd])
            ready, _, _ = select.select(fds, [], [], 0.05)
            try:
                if self.door_fd in ready:
                    self._read_door()
                if self.conn in ready:
                    self._read_caller()
            except ConnectionError:
                # The caller hung up: the BBS hangs up the door's side
                # and waits for the door to end.
                self.caller_gone = True
                if self.hang_up is not None:
                    self.hang_up()
                break
            if proc.poll() is not None and (self.door_gone or self.door_fd not in ready):
                # Whatever the door wrote last is still to be passed on.
                while not self.door_gone and select.select([self.door_fd], [], [], 0.2)[0]:
                    self._read_door()
                break


def run_door(args, conn, door_args):
    """Runs the door for the caller on `conn` in the chosen way; returns the result record."""
    result = {"mode": args.mode}
    env = dict(os.environ)
    env.pop("TASK", None)
    stderr_path = os.path.join(args.dir, "door.stderr")
    stderr = open(stderr_path, "wb")
    reader = TelnetReader()
    socat = None
    try:
        if args.mode == "socket":
            fd = conn.fileno()
            drop = write_drop_file(args.dir, "socket", args.drop_name, fd)
            result["flags_before"] = fd_flags(fd)
            proc = subprocess.Popen([args.door, "-d", drop, "-n", "1"] + door_args, cwd=args.dir, env=env,
                                    pass_fds=[fd], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=stderr)
            proc.wait(DOOR_TIMEOUT_S)
            result["flags_after"] = fd_flags(fd)
        elif args.mode == "stdio":
            drop = write_drop_file(args.dir, "stdio", args.drop_name, -1)
            master, slave = pty.openpty()
            tty.setraw(master)
            result["flags_before"] = fd_flags(slave)
            result["termios_before"] = termios.tcgetattr(slave)[3]
            proc = subprocess.Popen([args.door, "-d", drop, "-n", "1", "--stdio"] + door_args, cwd=args.dir,
                                    env=env, stdin=slave, stdout=slave, stderr=stderr, start_new_session=True,
                                    preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
            master_open = [True]

            def close_master():
                os.close(master)
                master_open[0] = False

            Bridge(conn, master, reader, close_master).run(proc)
            proc.wait(DOOR_TIMEOUT_S)
            if master_open[0]:
                result["flags_after"] = fd_flags(slave)
                result["termios_after"] = termios.tcgetattr(slave)[3]
                os.close(master)
            os.close(slave)
        elif args.mode == "connect":
            drop = write_drop_file(args.dir, "connect", args.drop_name, -1)
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            proc = subprocess.Popen([args.door, "-d", drop, "-n", "1", "--connect", "127.0.0.1:%d" % port]
                                    + door_args, cwd=args.dir, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=stderr)
            listener.settimeout(20)
            door_conn, _ = listener.accept()
            listener.close()
            Bridge(conn, door_conn.fileno(), reader, lambda: door_conn.shutdown(socket.SHUT_RDWR)).run(proc)
            proc.wait(DOOR_TIMEOUT_S)
            door_conn.close()
        elif args.mode == "serial":
            bbs_end = os.path.join(args.dir, "ttyBBS")
            door_end = os.path.join(args.dir, "ttyDOOR")
            socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=%s" % bbs_end,
                                      "pty,raw,echo=0,link=%s" % door_end],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            end = time.time() + 10
            while not (os.path.exists(bbs_end) and os.path.exists(door_end)) and time.time() < end:
                time.sleep(0.05)
            line = os.open(bbs_end, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(line)
            drop = write_drop_file(args.dir, "serial", args.drop_name, -1)
            proc = subprocess.Popen([args.door, "-d", drop, "-n", "1", "--device", door_end] + door_args,
                                    cwd=args.dir, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=stderr)
            # A hang-up on the line: socat goes, and the door's end with it.
            Bridge(conn, line, reader, socat.terminate).run(proc)
            proc.wait(DOOR_TIMEOUT_S)
            os.close(line)
        else:
            raise SystemExit("unknown mode %s" % args.mode)
    finally:
        stderr.close()
        if socat is not None:
            socat.terminate()
            socat.wait()
    result["exit_code"] = proc.returncode
    with open(stderr_path, "rb") as f:
        result["stderr"] = f.read().decode("utf-8", "replace")
    result["bridged_commands"] = reader.commands
    return result


def welcome_back(conn, result):
    """What the BBS does once the door is over: greet the caller on the same
    connection and read one key."""
    reader = TelnetReader()
    try:
        conn.sendall(b"\r\nWelcome back to Test BBS (door exit code %d). Press a key.\r\n" % result["exit_code"])
    except OSError:
        result["handed_back_open"] = False
        return
    key = None
    end = time.time() + KEY_WAIT_S
    while key is None and time.time() < end:
        ready, _, _ = select.select([conn], [], [], 0.1)
        if not ready:
            continue
        try:
            data = conn.recv(4096)
        except OSError:
            data = b""
        if not data:
            break
        data = reader.feed(data)
        if data:
            key = data[:1].decode("latin-1")
    result["handed_back_open"] = key is not None
    result["key_after_door"] = key
    result["commands_from_caller_after_door"] = reader.commands
    if key is not None:
        conn.sendall(b"Got %s. Goodbye!\r\n" % key.encode("latin-1"))




def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mode", choices=["socket", "stdio", "connect", "serial"], required=True)
    parser.add_argument("--door", required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--result", required=True)
    parser.add_argument("--drop-name", default=None, help="the drop file's name (for example door32.sys)")
    parser.add_argument("door_args", nargs="*")
    args = parser.parse_args(argv)
    if args.mode == "serial" and shutil.which("socat") is None:
        raise SystemExit("socat is needed for the serial mode")

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(tmp, args.port_file)
    listener.settimeout(60)
    conn, _ = listener.accept()
    listener.close()
    negotiate(conn)
    result = run_door(args, conn, args.door_args)
    welcome_back(conn, result)
    time.sleep(0.3)
    conn.close()
    tmp = args.result + ".tmp"
    with open(tmp, "w") as f:
        json.dump(result, f)
    os.rename(tmp, args.result)


if __name__ == "__main__":
    main()
