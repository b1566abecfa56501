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

and, started exactly as three real Linux BBSes start doors (the door
directory gets a link named urna to the binary, and the command is the
entry the README gives, with the BBS's own placeholders filled in):

  enigma-stdio   ENiGMA's abracadabra with io: stdio: the door on a pty of
                 the BBS's (session leader, the pty its controlling
                 terminal, fds 0, 1 and 2), DOOR.SYS with COM1: at 57600 in
                 the node's temp directory, cwd the door directory;
  enigma-socket  io: socket: a one-time port on 127.0.0.1 ({srvPort}), the
                 door still on a pty nobody reads, the first connection
                 bridged raw; DOOR32.SYS type 2, handle -1, 546 minutes;
  wwiv-none      WWIV exec mode none: fd 0 the daemon's own terminal, fds 1
                 and 2 a pipe to its log, 3 a socket of its own, 4 the
                 caller's telnet socket, 5 and 6 node lock files; door32.sys
                 (LF) of comm type 0 naming socket 4; the command through
                 /bin/sh -c with %E, %N, %H;
  wwiv-stdio     exec mode STDIO: the caller on fds 0 and 1 (a pipe each
                 way, the BBS doing telnet), door.sys (LF, 52 lines) with
                 COM1 and no colon in %R;
  wwiv-sockport  SOCK_PORT: a one-time TCP port in %Z;
  wwiv-sockunix  SOCK_UNIX: a Unix-domain socket path in %Z;
  envy           Envy: `script NODE` in Envy's own directory, the script
                 the README gives; the door on a pty (fds 0 and 1), fd 2
                 another terminal (the server's console), fd 4 the caller's
                 telnet socket itself, which Envy goes on reading, fds 3 and
                 5 open script files; door32.sys (CR LF) in tmp/NODE/ of
                 type 0 naming socket 4.

--command replaces the README's entry (to start the door the way a sysop
may get it slightly wrong).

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


def bridge_called_back(conn, listener, reader, proc, convert=None):
    """The door connects back to `listener`: the caller and the door are
    bridged until the door ends, then its connection is closed."""
    listener.settimeout(20)
    door_conn, _ = listener.accept()
    listener.close()
    Bridge(conn, door_conn.fileno(), reader, lambda: door_conn.shutdown(socket.SHUT_RDWR), convert).run(proc)
    proc.wait(DOOR_TIMEOUT_S)
    door_conn.close()


def write_drop_file(directory, mode, name, handle):
    """The drop file for node 1; returns its path."""
    if mode == "serial":
        lines = ["COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "Joe Caller", "Testville",
                 "555-1234", "555-5678", "secret", "100", "5", "12/24/26", "1800", "30", "GR", "24",
                 "N", "", "", "", "", "", "", "", "", ""]
        path = os.path.join(directory, name or "DOOR.SYS")
    else:
        if mode == "socket":
            lines = door32_lines(2, handle, 38400, "Test BBS", 30)
        else:  # what a standard-I/O or connect-back BBS writes
            lines = door32_lines(2, -1, 115200, "Test BBS", 30)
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

    def __init__(self, conn, door_fd, reader, hang_up=None, convert=None):
        self.conn = conn
        # What the BBS does to the door's output on the way (a character set).
        self.convert = convert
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
        if self.convert is not None:
            data = self.convert(data)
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
            bridge_called_back(conn, listener, reader, proc)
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
        elif args.mode in BBS_MODES:
            proc = BBS_MODES[args.mode](args, conn, reader, result, env, stderr)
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


# The entries the README tells sysops to paste, with the BBS's placeholders;
# DOOR_DIR stands for the door directory (/bbs/doors/urna in the README).
README_DOOR_DIR = "/bbs/doors/urna"
ENTRIES = {
    "enigma-stdio": '"-d", "{dropFilePath}", "-n", "{node}", "--stdio"',
    "enigma-socket": '"-d", "{dropFilePath}", "-n", "{node}", "--connect", "127.0.0.1:{srvPort}"',
    "wwiv-none": "cd /bbs/doors/urna && ./urna -d %E -n %N --handle %H --utf8=auto",
    "wwiv-stdio": "cd /bbs/doors/urna && ./urna -d %R -n %N --stdio --utf8=auto",
    "wwiv-sockport": "cd /bbs/doors/urna && ./urna -d %E -n %N --connect 127.0.0.1:%Z --utf8=auto",
    "wwiv-sockunix": "cd /bbs/doors/urna && ./urna -d %E -n %N --connect %Z --utf8=auto",
    "envy": '#!/bin/sh\nDROP="$PWD/tmp/$1"\ncd /bbs/doors/urna && exec ./urna -d "$DROP/door32.sys" -n "$1" --utf8=auto\n',
}
NODE = 1
CALLER_SOCKET_FD = 4


def write_lines(path, lines, end):
    with open(path, "w", newline="") as f:
        f.write("".join(line + end for line in lines))
    return path


def door_sys_lines(com, rate, minutes, date="01/01/71"):
    """A 52-line DOOR.SYS for Joe Caller."""
    lines = [com, str(rate), "8", str(NODE), str(rate), "Y", "Y", "Y", "Y", "Joe Caller", "Testville",
             "555-1234", "555-5678", "", "100", "5", date, str(minutes * 60), str(minutes), "GR", "24", "N",
             "", "", date, "1", "Z", "0", "0", "0", "9999", date, "", "", "The Sysop", "Joe", "00:00", "Y",
             "N", "Y", "7", "0", date, "12:00", "12:00", "9999", "0", "0", "0", "", "0", "0"]
    assert len(lines) == 52
    return lines


def door32_lines(comm, handle, rate, software, minutes):
    return [str(comm), str(handle), str(rate), software, "1", "Joe Caller", "Joe", "100", str(minutes), "1",
            str(NODE)]


def door_dir_command(args, template):
    """The README's entry with the test's door directory in place of /bbs/doors/urna."""
    os.makedirs(args.dir, exist_ok=True)
    link = os.path.join(args.dir, "urna")
    if not os.path.exists(link):
        os.symlink(os.path.abspath(args.door), link)
    return template.replace(README_DOOR_DIR, args.dir)


def door_pty(session_leader=True):
    """A pty for the door: (master, slave, preexec making it the controlling terminal)."""
    master, slave = pty.openpty()
    tty.setraw(master)
    return master, slave, (lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0)) if session_leader else None


def high_copy(fd):
    """A copy of `fd` above the numbers the door's layout uses."""
    return fcntl.fcntl(fd, fcntl.F_DUPFD, 50)


def with_fds(layout, then=None):
    """A preexec function that puts `layout` (descriptor number: source) in place."""
    def preexec():
        for target, source in layout.items():
            os.dup2(source, target, inheritable=True)
        if then is not None:
            then()
    return preexec


def enigma(args, conn, reader, result, env, stderr):
    """ENiGMA's abracadabra: the door on a pty of the BBS's, io stdio or socket."""
    node_tmp = os.path.join(args.dir, "enigma-temp", "node%d" % NODE)
    os.makedirs(node_tmp, exist_ok=True)
    socket_io = args.mode == "enigma-socket"
    if socket_io:
        drop = write_lines(os.path.join(node_tmp, "DOOR32.SYS"), door32_lines(2, -1, 115200, "ENiGMA 0.0.14", 546),
                           "\r\n")
    else:
        drop = write_lines(os.path.join(node_tmp, "DOOR.SYS"), door_sys_lines("COM1:", 57600, 60), "\r\n")
    listener = None
    srv_port = -1
    if socket_io:
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        srv_port = listener.getsockname()[1]
    entry = args.command or ENTRIES[args.mode]
    entry = entry.replace("{dropFilePath}", drop).replace("{node}", str(NODE)).replace("{srvPort}", str(srv_port))
    door_args = json.loads("[" + entry + "]")
    master, slave, leader = door_pty()
    cmd = door_dir_command(args, "/bbs/doors/urna/urna")
    proc = subprocess.Popen([cmd] + door_args + args.door_args, cwd=args.dir, env=env, stdin=slave,
                            stdout=slave, stderr=slave, start_new_session=True, preexec_fn=leader)
    os.close(slave)
    if socket_io:
        # The pty is nobody's: whatever the door writes there stays unread.
        bridge_called_back(conn, listener, reader, proc, enigma_cp437)
    else:
        # The caller hangs up: the BBS closes the door's pty.
        master = bridge_until_hang_up(conn, master, reader, proc, enigma_cp437)
    if master is not None:
        os.close(master)
    return proc


def enigma_cp437(data):
    """ENiGMA's encoding: "cp437" (its default): the door's PC characters
    turned into UTF-8 on the way to the caller."""
    return data.decode("cp437").encode("utf-8")


def bridge_until_hang_up(conn, master, reader, proc, convert=None):
    """Bridges the caller and the door's pty; a caller who hangs up has the
    pty closed on the door. Returns the master, or None once closed."""
    closed = []

    def hang_up():
        os.close(master)
        closed.append(True)
    Bridge(conn, master, reader, hang_up, convert).run(proc)
    proc.wait(DOOR_TIMEOUT_S)
    return None if closed else master


def wwiv(args, conn, reader, result, env, stderr):
    """WWIV 5.9's chains: the command through the shell, in one of four exec modes."""
    temp = os.path.join(args.dir, "wwiv", "temp%d" % NODE)
    os.makedirs(temp, exist_ok=True)
    door32 = write_lines(os.path.join(temp, "door32.sys"),
                         door32_lines(0, CALLER_SOCKET_FD, 38400, "WWIV 5.9.0", 15180), "\n")
    door_sys = write_lines(os.path.join(temp, "door.sys"), door_sys_lines("COM1", 38400, 60), "\n")
    write_lines(os.path.join(temp, "dorinfo1.def"),
                ["WWIV", "THE", "SYSOP", "COM1", "38400 BAUD,N,8,1", "0", "JOE", "CALLER", "Testville", "1",
                 "100", "60", "-1"], "\r\n")
    z = ""
    listener = None
    if args.mode == "wwiv-sockport":
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        z = str(listener.getsockname()[1])
    elif args.mode == "wwiv-sockunix":
        z = os.path.join(temp, "door.sock")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(z)
        listener.listen(1)
    entry = args.command or ENTRIES[args.mode]
    command = entry.replace("%E", door32).replace("%R", door_sys).replace("%N", str(NODE))
    command = command.replace("%H", str(CALLER_SOCKET_FD)).replace("%Z", z)
    command = door_dir_command(args, command) + "".join(" " + a for a in args.door_args)
    # The daemon's own terminal, which nobody reads, and its log pipe.
    daemon_master, daemon_tty = pty.openpty()
    log_r, log_w = os.pipe()
    own_socket = socket.socket()
    locks = [open(os.path.join(temp, name), "w") for name in ("node.lock", "instance.lock")]
    layout = {3: high_copy(own_socket.fileno()), 4: high_copy(conn.fileno()), 5: high_copy(locks[0].fileno()),
              6: high_copy(locks[1].fileno())}
    if args.mode == "wwiv-stdio":
        in_r, in_w = os.pipe()
        out_r, out_w = os.pipe()
        stdin, stdout = in_r, out_w
    else:
        stdin, stdout = daemon_tty, log_w
    proc = subprocess.Popen(["/bin/sh", "-c", command], cwd=os.path.dirname(temp), env=env, stdin=stdin, stdout=stdout,
                            stderr=log_w, pass_fds=tuple(layout), preexec_fn=with_fds(layout))
    for fd in layout.values():
        os.close(fd)
    os.close(log_w)
    log = []

    def drain_log():
        while select.select([log_r], [], [], 0)[0]:
            chunk = os.read(log_r, 65536)
            if not chunk:
                break
            log.append(chunk)
    if args.mode == "wwiv-stdio":
        os.close(in_r)
        os.close(out_w)
        pipes = PipeBridge(conn, out_r, in_w, reader)
        pipes.run(proc, drain_log)
        os.close(out_r)
        if not pipes.in_closed:
            os.close(in_w)
    elif listener is not None:
        bridge_called_back(conn, listener, reader, proc)
    else:
        while proc.poll() is None:
            drain_log()
            time.sleep(0.05)
    proc.wait(DOOR_TIMEOUT_S)
    drain_log()
    while True:
        chunk = os.read(log_r, 65536) if select.select([log_r], [], [], 0.2)[0] else b""
        if not chunk:
            break
        log.append(chunk)
    os.close(log_r)
    os.close(daemon_master)
    os.close(daemon_tty)
    own_socket.close()
    for f in locks:
        f.close()
    stderr.write(b"".join(log))
    return proc


class PipeBridge:
    """The BBS's side of a door on two pipes: what the door writes goes to
    the caller, what the caller types goes to the door."""

    def __init__(self, conn, from_door, to_door, reader):
        self.conn, self.from_door, self.to_door, self.reader = conn, from_door, to_door, reader
        self.in_closed = False

    def run(self, proc, idle):
        door_open = True
        while True:
            fds = [self.conn] + ([self.from_door] if door_open else [])
            ready, _, _ = select.select(fds, [], [], 0.05)
            idle()
            if self.from_door in ready:
                data = os.read(self.from_door, 65536)
                if not data:
                    door_open = False
                else:
                    self.conn.sendall(data.replace(b"\xff", b"\xff\xff"))
            if self.conn in ready:
                try:
                    data = self.conn.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    os.close(self.to_door)  # the caller hung up: the door's input ends
                    self.in_closed = True
                    break
                data = self.reader.feed(data)
                if data and door_open:
                    try:
                        os.write(self.to_door, data)
                    except OSError:
                        pass
            if proc.poll() is not None and not door_open:
                break


def envy(args, conn, reader, result, env, stderr):
    """Envy: `script NODE` in Envy's directory, the door on a pty Envy bridges itself."""
    envy_dir = os.path.join(args.dir, "envy")
    node_tmp = os.path.join(envy_dir, "tmp", str(NODE))
    os.makedirs(node_tmp, exist_ok=True)
    write_lines(os.path.join(node_tmp, "door32.sys"),
                door32_lines(0, CALLER_SOCKET_FD, 38400, "Envy 0.1-6c10b02", 120), "\r\n")
    write_lines(os.path.join(node_tmp, "door.sys"), door_sys_lines("COM1:", 38400, 120, "01-01-1971"), "\r\n")
    script = os.path.join(envy_dir, "urna.sh")
    text = args.command or ENTRIES["envy"]
    text = door_dir_command(args, text)
    if args.door_args:
        text = text.rstrip("\n") + "".join(" " + a for a in args.door_args) + "\n"
    with open(script, "w") as f:
        f.write(text)
    os.chmod(script, 0o755)
    master, slave, leader = door_pty()
    # The server's own console window: another terminal, which nobody reads here.
    console_master, console_tty = pty.openpty()
    scripts = [open(script), open(os.path.join(envy_dir, "tmp", str(NODE), "door32.sys"))]
    layout = {2: high_copy(console_tty), 3: high_copy(scripts[0].fileno()), CALLER_SOCKET_FD: high_copy(conn.fileno()),
              5: high_copy(scripts[1].fileno())}
    proc = subprocess.Popen([script, str(NODE)], cwd=envy_dir, env=env, stdin=slave, stdout=slave,
                            pass_fds=tuple(k for k in layout if k > 2), start_new_session=True,
                            preexec_fn=with_fds(layout, leader))
    for fd in layout.values():
        os.close(fd)
    os.close(slave)
    # Envy goes on reading the caller's socket itself all the while.
    master = bridge_until_hang_up(conn, master, reader, proc)
    if master is not None:
        os.close(master)
    os.close(console_tty)
    os.close(console_master)
    for f in scripts:
        f.close()
    return proc


BBS_MODES = {"enigma-stdio": enigma, "enigma-socket": enigma, "wwiv-none": wwiv, "wwiv-stdio": wwiv,
             "wwiv-sockport": wwiv, "wwiv-sockunix": wwiv, "envy": envy}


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
    parser.add_argument("--mode", choices=["socket", "stdio", "connect", "serial"] + sorted(BBS_MODES),
                        required=True)
    parser.add_argument("--command", default=None, help="the entry to use instead of the README's")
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
