"""Drives the real urna binary on a terminal for the end-to-end tests.

Each Door runs the binary inside its own tmux server (a private socket, no
user configuration) on an 80 x 25 pane, sends it keys the way a sysop would
type them, and reads back what the sysop's terminal shows: the characters,
and the PC attribute byte of every cell rebuilt from the SGR colours tmux
reports. Golden screens are compared with the files in golden/. Everything
here is the Python 3 standard library; tmux is the only outside program.

This is not a terminal emulator of its own, and the caller's side of the
door is the tests' own business: they open a socket or a pty for the caller
themselves (tcp_pair(), door32(), Received and read_until() here serve
those on a socket, for the benchmarks too). It also cannot see a background
colour that a terminal clear-to-end-of-line left behind: tmux does not
report cells that were never written, so those read back as light grey on
black (0x07).
"""

import atexit
import difflib
import fcntl
import os
import random
import re
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN_DIR = os.path.join(HERE, "golden")
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))

COLS = 80
ROWS = 25
DEFAULT_ATTR = 0x07
POLL_S = 0.05

# ANSI colour numbers (30-37, 40-47) to the PC's colour order.
ANSI_TO_PC = (0, 4, 2, 6, 1, 5, 3, 7)

_SGR_RE = re.compile(r"\x1b\[([0-9;:]*)m")
_OTHER_ESC_RE = re.compile(r"\x1b(\[[0-9;:?]*[@-~]|\][^\x07\x1b]*(\x07|\x1b\\)|.)")

# A time-stamped log line: the hour right-aligned in two places, two spaces, the text.
LOG_EVENT_RE = re.compile(r"^>( \d\d|  \d):\d\d:\d\d  (.*)$")

_live_doors = set()


def urna_bin():
    """Path of the binary under test: URNA_BIN, else build/urna in the tree."""
    path = os.environ.get("URNA_BIN") or os.path.join(REPO, "build", "urna")
    return os.path.abspath(path)


def tools_dir():
    """Directory of the helper programs built from tests/tools."""
    path = os.environ.get("URNA_TOOLS") or os.path.join(REPO, "build", "tools")
    return os.path.abspath(path)


def fixtures_dir():
    """Directory of the checked-in test fixtures."""
    path = os.environ.get("URNA_FIXTURES") or os.path.join(REPO, "tests", "fixtures")
    return os.path.abspath(path)


def make_temp_dir(prefix="urna-e2e-"):
    """A fresh, empty directory for one test (the caller removes it)."""
    return tempfile.mkdtemp(prefix=prefix)


def write_file(directory, name, data):
    """Write bytes (or text, encoded as CP437) to directory/name; returns the path."""
    path = os.path.join(directory, name)
    if isinstance(data, str):
        data = data.encode("cp437")
    with open(path, "wb") as f:
        f.write(data)
    return path


def write_cfg(directory, lines, name="door.cfg", crlf=False):
    """Write a door.cfg from a list of lines (or one text); returns the path."""
    if not isinstance(lines, str):
        lines = ("\r\n" if crlf else "\n").join(lines) + ("\r\n" if crlf else "\n")
    return write_file(directory, name, lines)


def read_bytes(path):
    """The whole file as bytes."""
    with open(path, "rb") as f:
        return f.read()


def read_text(path):
    """The whole file as text, read as CP437 (the door's character set)."""
    return read_bytes(path).decode("cp437")


def find_file(directory, name):
    """Path of name in directory matched regardless of case, or None."""
    for entry in os.listdir(directory):
        if entry.lower() == name.lower():
            return os.path.join(directory, entry)
    return None


def ofd_lock(fd, kind=fcntl.F_WRLCK):
    """Takes an open-file-description lock of `kind` on the whole file open as
    `fd`, as a node (the door, a tool, a toolkit door) holds it; raises
    OSError when another holds one."""
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", kind, 0, 0, 0, 0))


def tcp_pair():
    """A connected loopback TCP pair, the kind a telnet BBS hands a door: (door's side, caller's side)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    caller = socket.create_connection(listener.getsockname())
    door_side, _ = listener.accept()
    listener.close()
    return door_side, caller


def read_until(test, sock, wanted, timeout=15):
    """Reads the caller's end `sock` until `wanted` has come, a failure of
    `test` when it does not in time or the door closes; returns all read."""
    data = b""
    end = time.time() + timeout
    while wanted not in data and time.time() < end:
        ready, _, _ = select.select([sock], [], [], 0.1)
        if ready:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    test.assertIn(wanted, data, "never saw %r; got the last %r" % (wanted, data[-200:]))
    return data


class Received:
    """The caller's end of a connection (a socket, or anything with fileno()
    and recv()): everything that came, read as it comes. `fail(message)` is
    called when what is waited for does not come, and must raise: a test's
    fail, or SystemExit in a benchmark."""

    def __init__(self, sock, fail, timeout=20):
        self.sock, self.fail, self.timeout = sock, fail, timeout
        self.data = bytearray()
        self.closed = False
        self.taken = 0  # where take() goes on from
        self.match = None  # the last regex match until() found

    def fill(self, timeout):
        """Read what arrives within `timeout`; False when nothing did."""
        if not select.select([self.sock], [], [], timeout)[0]:
            return False
        try:
            chunk = self.sock.recv(1 << 20)
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        self.data += chunk
        return True

    def until(self, pattern, start=0, timeout=None):
        """Read until `pattern` (bytes or regex) matches after `start`; returns the end of the match."""
        end = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            if isinstance(pattern, bytes):
                at = self.data.find(pattern, start)
                found = at + len(pattern) if at >= 0 else -1
            else:
                self.match = pattern.search(self.data, start)
                found = self.match.end() if self.match else -1
            if found >= 0:
                return found
            left = end - time.monotonic()
            if self.closed:
                self.fail("connection closed waiting for %r; last bytes %r" % (pattern, bytes(self.data[-300:])))
            if left <= 0:
                self.fail("never received %r; last bytes %r" % (pattern, bytes(self.data[-300:])))
            self.fill(min(left, 0.5))

    def take(self, pattern, timeout=None):
        """Waits for `pattern` after what was taken before and takes what came
        up to its end: returns those bytes."""
        end = self.until(pattern, self.taken, timeout)
        seen, self.taken = bytes(self.data[self.taken:end]), end
        return seen

    def quiet(self, seconds=0.3):
        """Read until nothing has come for `seconds`."""
        while self.fill(seconds):
            pass

    def send(self, data):
        self.sock.sendall(data)


def door32(handle, comm=2, rate="38400", name="Joe Caller", alias="Joe", minutes=30, emulation=1, node=1,
           record=1):
    """A DOOR32.SYS as a BBS writes it: the connection (comm type 2, telnet,
    on descriptor `handle`), the caller and the minutes left."""
    lines = [str(comm), str(handle), str(rate), "Test BBS", str(record), name, alias, "100", str(minutes),
             str(emulation), str(node)]
    return "".join(line + "\r\n" for line in lines)


# The whole menu at the caller, to its last line.
MENU_END = re.compile(rb"Select Command \(\d+ mins\)\n\r")
CALLER_FD = 7  # where CALLER_LAUNCHER puts the caller's socket in the door

# Run in a tmux pane (the sysop's terminal): connect to a listener of the
# test's, put the socket on a fixed descriptor and become the door, which
# then has both a sysop terminal and a TCP caller.
CALLER_LAUNCHER = r"""
import os, socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
os.dup2(s.fileno(), int(sys.argv[2]))
os.execv(sys.argv[3], sys.argv[3:])
"""


_strace_works = None


def strace_works():
    """True when strace is there and may trace a child here (ptrace can be forbidden)."""
    global _strace_works
    if _strace_works is None:
        _strace_works = shutil.which("strace") is not None and subprocess.run(
            ["strace", "-o", "/dev/null", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            timeout=30).returncode == 0
    return _strace_works


def run_urna(args, cwd, env=None, timeout=15, stdin=subprocess.DEVNULL):
    """Run the binary without a terminal; returns the CompletedProcess (bytes)."""
    full_env = _merged_env(env)
    return subprocess.run([urna_bin()] + list(args), cwd=cwd, env=full_env,
                          stdin=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)


def _merged_env(env):
    """os.environ with the entries of env set (a value of None removes one)."""
    full = dict(os.environ)
    full.pop("TMUX", None)
    full.pop("TMUX_PANE", None)
    for key, value in (env or {}).items():
        if value is None:
            full.pop(key, None)
        else:
            full[key] = value
    return full


class _SgrState:
    """The graphic rendition tmux reports, turned into a PC attribute."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = None  # None: the terminal's default, taken as light grey
        self.bg = None  # None: default, taken as black
        self.bold = False
        self.blink = False
        self.reverse = False

    def apply(self, params):
        """Apply the parameter list of one SGR sequence."""
        codes = [int(p) if p.isdigit() else 0 for p in re.split("[;:]", params)] if params else [0]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                self._set_indexed(c == 38, codes[i + 2])
                i += 3
                continue
            if c in (38, 48) and i + 4 < len(codes) and codes[i + 1] == 2:
                i += 5  # true colour: not something the door sends
                continue
            self._apply_one(c)
            i += 1

    def _set_indexed(self, foreground, n):
        """A 256-colour index; only the first 16 have a PC meaning."""
        value = n if n < 16 else 7
        if foreground:
            self.fg = value
        else:
            self.bg = value & 7

    def _apply_one(self, c):
        """One SGR code."""
        if c == 0:
            self.reset()
        elif c == 1:
            self.bold = True
        elif c == 22:
            self.bold = False
        elif c in (5, 6):
            self.blink = True
        elif c == 25:
            self.blink = False
        elif c == 7:
            self.reverse = True
        elif c == 27:
            self.reverse = False
        elif 30 <= c <= 37:
            self.fg = c - 30
        elif c == 39:
            self.fg = None
        elif 40 <= c <= 47:
            self.bg = c - 40
        elif c == 49:
            self.bg = None
        elif 90 <= c <= 97:
            self.fg = c - 90 + 8
        elif 100 <= c <= 107:
            self.bg = c - 100

    def attr(self):
        """The PC attribute byte: bright by bold+3x or by 9x, blink as bit 7."""
        fg = 7 if self.fg is None else self.fg
        bg = 0 if self.bg is None else self.bg
        bright = self.bold or fg >= 8
        fg_pc = ANSI_TO_PC[fg & 7]
        bg_pc = ANSI_TO_PC[bg & 7]
        if self.reverse:
            fg_pc, bg_pc = bg_pc, fg_pc
        return (bg_pc << 4) | fg_pc | (0x08 if bright else 0) | (0x80 if self.blink else 0)


def parse_capture(text, cols=COLS, rows=ROWS):
    """Cells from `capture-pane -e -p` output: rows of (char, attr) tuples.

    The SGR state carries over from one line to the next, as tmux writes it.
    Cells tmux leaves out (never written) are spaces in DEFAULT_ATTR."""
    state = _SgrState()
    grid = []
    row = []
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\x1b":
            m = _SGR_RE.match(text, i)
            if m:
                state.apply(m.group(1))
                i = m.end()
                continue
            m = _OTHER_ESC_RE.match(text, i)
            i = m.end() if m else i + 1
            continue
        if ch == "\n":
            grid.append(row)
            row = []
        elif ch != "\r":
            row.append((ch, state.attr()))
        i += 1
    if row:
        grid.append(row)
    grid = grid[:rows]
    while len(grid) < rows:
        grid.append([])
    return [(r + [(" ", DEFAULT_ATTR)] * cols)[:cols] for r in grid]


def format_dump(cells):
    """The golden format: the characters, a blank line, the attribute map."""
    text = ["".join(c for c, _ in row) for row in cells]
    attrs = ["".join("%02X" % a if isinstance(a, int) else a for _, a in row) for row in cells]
    return "\n".join(text) + "\n\n" + "\n".join(attrs) + "\n"


def parse_dump(data, cols=COLS, rows=ROWS):
    """Read a dump back into rows of (char, attr-as-2-char-text) tuples."""
    lines = data.split("\n")
    text, attrs = lines[:rows], lines[rows + 1:rows * 2 + 1]
    cells = []
    for r in range(rows):
        t = (text[r] if r < len(text) else "").ljust(cols)[:cols]
        a = (attrs[r] if r < len(attrs) else "").ljust(cols * 2)[:cols * 2]
        cells.append([(t[c], a[2 * c:2 * c + 2]) for c in range(cols)])
    return cells


def apply_mask(cells, mask):
    """Replace masked cells by '?' / '??'. mask: (row, first_col, last_col), 1-based."""
    out = [list(row) for row in cells]
    for row, first, last in mask or ():
        for col in range(first, last + 1):
            out[row - 1][col - 1] = ("?", "??")
    return out


def _as_text_cells(cells):
    """Cells with the attribute as its two-digit hex text."""
    return [[(c, "%02X" % a if isinstance(a, int) else a) for c, a in row] for row in cells]


class DoorError(AssertionError):
    """The door did not do what a test waited for; carries the screen dump."""


class Door:
    """The real urna binary in an 80 x 25 tmux pane, used as a context manager.

    The pane runs `cd cwd && urna args`, then records the exit code and the
    terminal modes (`stty -a`) the door left behind, and keeps the pane open
    so the last screen can still be read."""

    _count = 0

    def __init__(self, args=None, cwd=None, env=None, cols=COLS, rows=ROWS, binary=None):
        self.args = list(["--local"] if args is None else args)
        self.cwd = os.path.abspath(cwd or os.getcwd())
        self.env = dict(env or {})
        self.cols = cols
        self.rows = rows
        self.binary = os.path.abspath(binary or urna_bin())
        Door._count += 1
        self.socket = "urna%d_%d_%04x" % (os.getpid(), Door._count, random.getrandbits(16))
        self.state_dir = tempfile.mkdtemp(prefix="urna-tmux-")
        self.pid_file = os.path.join(self.state_dir, "pid")
        self.exit_file = os.path.join(self.state_dir, "exit")
        self.stty_file = os.path.join(self.state_dir, "stty")
        # A UTF-8 locale whatever the test runner has, so that the door
        # draws the PC characters as they are; a test may set its own.
        self._tmux_env = _merged_env({"TMUX_TMPDIR": self.state_dir, "LANG": "C.UTF-8",
                                      "LC_ALL": None, "LC_CTYPE": None})
        self._started = False
        self._pid = None
        _live_doors.add(self)

    def __enter__(self):
        if not self._started:
            self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _tmux(self, *args, check=True):
        """Run one tmux command on this door's private server."""
        cmd = ["tmux", "-u", "-L", self.socket, "-f", "/dev/null"] + list(args)
        res = subprocess.run(cmd, env=self._tmux_env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
        if check and res.returncode != 0:
            raise DoorError("tmux %s failed: %s" % (" ".join(args), res.stderr.decode(errors="replace")))
        return res.stdout.decode("utf-8", errors="replace")

    def command_line(self):
        """The shell command the pane runs."""
        q = shlex.quote
        # env takes its -u options before the assignments.
        env_words = []
        for key, value in self.env.items():
            if value is None:
                env_words += ["-u", q(key)]
        env_words += [q("%s=%s" % (k, v)) for k, v in self.env.items() if v is not None]
        env_prefix = ("env " + " ".join(env_words) + " ") if env_words else ""
        inner = 'echo $$ > %s; exec "$0" "$@"' % q(self.pid_file)
        run = "%ssh -c %s %s %s" % (env_prefix, q(inner), q(self.binary),
                                   " ".join(q(a) for a in self.args))
        return ("cd %s && %s; rc=$?; stty -a > %s 2>&1; echo $rc > %s.tmp; "
                "mv %s.tmp %s; exec sleep 86400"
                % (q(self.cwd), run, q(self.stty_file), q(self.exit_file),
                   q(self.exit_file), q(self.exit_file)))

    def start(self, timeout=10):
        """Start tmux and the door in it; returns once the door's process exists."""
        if not os.access(self.binary, os.X_OK):
            raise DoorError("urna binary not found or not executable: %s" % self.binary)
        self._tmux("new-session", "-d", "-x", str(self.cols), "-y", str(self.rows),
                   "-s", "door", "sleep 86400")
        self._started = True
        for opt in (("status", "off"), ("default-shell", "/bin/sh"),
                    ("remain-on-exit", "on"), ("history-limit", "0")):
            self._tmux("set-option", "-g", *opt)
        self._tmux("resize-window", "-t", "door", "-x", str(self.cols), "-y", str(self.rows))
        self._tmux("respawn-pane", "-k", "-t", "door", self.command_line())
        self._wait(lambda: os.path.exists(self.pid_file) and os.path.getsize(self.pid_file) > 0,
                   timeout, "the door process to start")
        return self

    def close(self):
        """Stop the door (if still running) and the tmux server; clean up."""
        if self._started:
            # The server first: its hang-up ends the pane's shell, so nothing
            # writes into the state directory while it is being removed.
            pid = self._pid_if_known()
            running = pid and not os.path.exists(self.exit_file)
            self._tmux("kill-server", check=False)
            if running:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self._started = False
        _live_doors.discard(self)
        for _ in range(20):
            shutil.rmtree(self.state_dir, ignore_errors=True)
            if not os.path.exists(self.state_dir):
                break
            time.sleep(POLL_S)

    # Input --------------------------------------------------------------

    def send_text(self, text):
        """Type literal text into the door."""
        self._tmux("send-keys", "-t", "door", "-l", "--", text)

    def send_key(self, *keys):
        """Press keys by tmux name: "F9", "Enter", "Escape", "M-h", "Up", "C-c"...

        Several keys go in one write, as fast typing would deliver them."""
        if keys:
            self._tmux("send-keys", "-t", "door", *keys)

    def resize(self, cols, rows):
        """Change the terminal's size, as a sysop resizing the window would."""
        self._tmux("resize-window", "-t", "door", "-x", str(cols), "-y", str(rows))
        self.cols, self.rows = cols, rows

    # Screen ---------------------------------------------------------------

    def capture(self, escapes=True):
        """The raw capture-pane output."""
        args = ["capture-pane", "-p", "-N", "-t", "door"]
        if escapes:
            args.insert(1, "-e")
        return self._tmux(*args)

    def screen_cells(self):
        """rows x cols of (char, pc_attr) as the sysop's terminal shows them."""
        return parse_capture(self.capture(True), self.cols, self.rows)

    def screen_text(self):
        """rows strings of cols characters."""
        return ["".join(c for c, _ in row) for row in self.screen_cells()]

    def dump(self, mask=None):
        """The screen in the golden format (see format_dump)."""
        return format_dump(apply_mask(self.screen_cells(), mask))

    def cursor(self):
        """(column, row, visible) of the terminal's cursor, 1-based."""
        out = self._tmux("display-message", "-p", "-t", "door",
                         "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(out[0]) + 1, int(out[1]) + 1, out[2] == "1"

    def alternate_on(self):
        """True while the door's terminal is on the alternate screen."""
        return self._tmux("display-message", "-p", "-t", "door", "#{alternate_on}").strip() == "1"

    def _wait(self, predicate, timeout, what):
        """Poll predicate until true; raise with the screen on timeout."""
        deadline = time.monotonic() + timeout
        while True:
            if predicate():
                return
            if time.monotonic() > deadline:
                raise DoorError("timed out after %.1fs waiting for %s\n%s"
                                % (timeout, what, self._dump_for_error()))
            time.sleep(POLL_S)

    def _dump_for_error(self):
        """The screen for an error message, or why it could not be read."""
        try:
            return "screen:\n" + "\n".join("|%s|" % line for line in self.screen_text())
        except Exception as e:  # the server may be gone already
            return "(screen unavailable: %s)" % e

    def wait_for_text(self, text, timeout=10):
        """Wait until text is somewhere on the screen; returns its (col, row), 1-based."""
        found = []

        def seen():
            for r, line in enumerate(self.screen_text()):
                c = line.find(text)
                if c >= 0:
                    found.append((c + 1, r + 1))
                    return True
            return False

        self._wait(seen, timeout, repr(text))
        return found[0]

    def wait_for_gone(self, text, timeout=10):
        """Wait until text is no longer anywhere on the screen."""
        self._wait(lambda: all(text not in line for line in self.screen_text()),
                   timeout, "%r to disappear" % text)

    def wait_stable(self, quiet=0.3, timeout=10):
        """Wait until the screen has not changed for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        last = self.capture(True)
        since = time.monotonic()
        while time.monotonic() - since < quiet:
            if time.monotonic() > deadline:
                raise DoorError("screen never settled\n" + self._dump_for_error())
            time.sleep(POLL_S)
            now = self.capture(True)
            if now != last:
                last, since = now, time.monotonic()

    # The process ----------------------------------------------------------

    def _pid_if_known(self):
        """The door's pid once it has been recorded, else None."""
        if self._pid is None and os.path.exists(self.pid_file):
            try:
                with open(self.pid_file) as f:
                    self._pid = int(f.read().strip())
            except ValueError:
                return None
        return self._pid

    def pid(self):
        """Process id of the urna process."""
        self._wait(lambda: self._pid_if_known() is not None, 10, "the door's pid")
        return self._pid

    def kill(self, sig):
        """Send a signal to the urna process."""
        os.kill(self.pid(), sig)

    def exited(self):
        """True once the door's process has ended."""
        return os.path.exists(self.exit_file)

    def wait_exit(self, timeout=15):
        """Wait for the door to end; returns its exit code (128+n for signal n)."""
        self._wait(self.exited, timeout, "the door to exit")
        with open(self.exit_file) as f:
            return int(f.read().strip())

    def stty_after_exit(self):
        """`stty -a` of the pane's terminal taken right after the door ended."""
        self.wait_exit()
        with open(self.stty_file) as f:
            return f.read()

    def terminal_sane(self):
        """(ok, why): canonical mode, echo and output processing back on."""
        modes = set(self.stty_after_exit().split())
        missing = [m for m in ("icanon", "echo", "isig", "opost", "icrnl") if m not in modes]
        return (not missing, "terminal modes off after exit: %s" % " ".join(missing))


def compare_golden(name, door, mask=None, golden_dir=None):
    """Compare the door's screen with golden/<name>.txt.

    On a mismatch golden/<name>.actual is written and the test fails with a
    diff; with URNA_UPDATE_GOLDEN=1 the golden file is rewritten instead.
    mask lists (row, first_col, last_col) ranges, 1-based, that may differ."""
    golden_dir = golden_dir or GOLDEN_DIR
    door.wait_stable()
    actual_cells = apply_mask(_as_text_cells(door.screen_cells()), mask)
    actual = format_dump(actual_cells)
    path = os.path.join(golden_dir, name + ".txt")
    actual_path = os.path.join(golden_dir, name + ".actual")
    if os.environ.get("URNA_UPDATE_GOLDEN") == "1":
        os.makedirs(golden_dir, exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(actual)
        if os.path.exists(actual_path):
            os.remove(actual_path)
        return
    expected = None
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            expected = f.read()
    if expected is not None:
        expected_cells = apply_mask(parse_dump(expected, door.cols, door.rows), mask)
        if expected_cells == actual_cells:
            if os.path.exists(actual_path):
                os.remove(actual_path)
            return
    os.makedirs(golden_dir, exist_ok=True)
    with open(actual_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(actual)
    if expected is None:
        raise AssertionError("no golden screen %s; the actual screen is in %s"
                             % (path, actual_path))
    diff = "".join(difflib.unified_diff(format_dump(expected_cells).splitlines(True),
                                        actual.splitlines(True), "golden", "actual", n=1))
    raise AssertionError("screen differs from %s (actual in %s):\n%s"
                         % (path, actual_path, diff))


class DoorTestCase(unittest.TestCase):
    """Base for end-to-end tests: a fresh temp directory per test (self.dir),
    kept when URNA_KEEP_TMP=1, and doors that are always torn down."""

    def setUp(self):
        self.fresh_dir()

    def fresh_dir(self):
        """Make a new empty directory the test's directory (self.dir), e.g.
        for each case of a table; every one is removed at the end."""
        self.dir = make_temp_dir()
        self.addCleanup(self._remove_dir, self.dir)
        return self.dir

    def _remove_dir(self, directory):
        if os.environ.get("URNA_KEEP_TMP") == "1":
            sys.stderr.write("kept %s\n" % directory)
            return
        shutil.rmtree(directory, ignore_errors=True)

    def open_door(self, args=None, env=None, cwd=None, **kw):
        """Start a Door in self.dir (or cwd); it is closed at the end of the test."""
        door = Door(args=args, cwd=cwd or self.dir, env=env, **kw)
        self.addCleanup(door.close)
        door.start()
        return door

    def path(self, name):
        """A path inside the test's directory."""
        return os.path.join(self.dir, name)

    def log_text(self, name="URNA!.LOG"):
        """The door's log file as text ('' when it does not exist)."""
        path = find_file(self.dir, name)
        return read_text(path) if path else ""

    def log_events(self, name="URNA!.LOG"):
        """The texts of the log's time-stamped lines (">hh:mm:ss  text"), in order."""
        events = []
        for line in self.log_text(name).split("\r\n"):
            m = LOG_EVENT_RE.match(line)
            if m:
                events.append(m.group(2))
        return events


def main():
    """Run the tests of the calling module; exit non-zero on failure."""
    unittest.main(module="__main__", verbosity=2)


@atexit.register
def _close_all():
    """Never leave a tmux server or a door behind, also after a crash."""
    for door in list(_live_doors):
        try:
            door.close()
        except Exception:
            pass
