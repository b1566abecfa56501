"""What a remote caller receives, byte for byte, over a real connection.

The door runs headless with its caller on one end of a socket pair (or a
TCP connection speaking telnet); the test is the caller's terminal. Each
screen the caller gets is compared whole with the bytes that terminal kind
should receive: a plain (ASCII) caller, an ANSI caller, an AVATAR-only
caller and an ANSI caller whose terminal also knows AVATAR. The expected
bytes are built by a small model of the terminal rules (attribute codes
sent only when they change, ANSI's incremental SGR, AVATAR's attribute,
cursor and repeat codes), not copied from a run.

This does not look at the sysop's local screen; the tmux tests do that.
"""

import os
import re
import shutil
import socket
import subprocess
import time
import unittest

import harness
from booth_files import CREATED, question as question_record

NOTICE_1 = b"Copyright (C) 2026 the Urna! developers"
NOTICE_2 = b"A voting booth door for your BBS"
MENU_LINES = [(b"V", b"Vote on a Topic"), (b"R", b"View results"), (b"A", b"Add a new question"),
              (b"P", b"Page Sysop"), (b"E", b"Exit door"), (b"H", b"Hangup (Logoff)")]
ANSI_COLOUR = (30, 34, 32, 36, 31, 35, 33, 37)

MENU_TEXT, MENU_HIGHLIGHT, INPUT_COLOR = 0x02, 0x0A, 0x0F
TITLE_TEXT, TITLE_LINES, COPYRIGHT = 0x0C, 0x04, 0x04
BRIGHT_RED, DARK_RED, BRIGHT_GREEN, DARK_GREEN, BRIGHT_WHITE = 0x0C, 0x04, 0x0A, 0x02, 0x0F

# Terminal kinds: (name, ANSI, AVATAR).
PLAIN = ("plain", False, False)
ANSI = ("ansi", True, False)
AVATAR = ("avatar", False, True)
BOTH = ("ansi+avatar", True, True)


class Wire:
    """The bytes one terminal kind should receive for the door's output operations."""

    def __init__(self, kind, utf8=False):
        self.name, self.ansi, self.avatar = kind
        self.utf8 = utf8
        self.attr = -1
        self.out = b""

    def text(self, data):
        self.out += data.decode("cp437").encode("utf-8") if self.utf8 else data
        return self

    def set_attrib(self, colour):
        if self.avatar:
            if colour != self.attr:
                self.attr = colour
                self.out += bytes([0x16, 0x01, colour])
        elif self.ansi:
            cur = self.attr
            if cur != -1 and ((cur & 0x80 and not colour & 0x80) or (cur & 0x08 and not colour & 0x08)):
                cur = -1
            if cur == -1:
                codes = [0] + ([5] if colour & 0x80 else []) + ([1] if colour & 0x08 else [])
                codes += [ANSI_COLOUR[colour & 7], ANSI_COLOUR[(colour >> 4) & 7] + 10]
            else:
                codes = [5] if colour & 0x80 and not cur & 0x80 else []
                codes += [1] if colour & 0x08 and not cur & 0x08 else []
                codes += [ANSI_COLOUR[colour & 7]] if (colour ^ cur) & 0x07 else []
                codes += [ANSI_COLOUR[(colour >> 4) & 7] + 10] if (colour ^ cur) & 0x70 else []
            if codes:
                self.out += b"\x1b[" + b";".join(b"%d" % c for c in codes) + b"m"
            self.attr = colour
        return self

    def repeat(self, char, times):
        if self.avatar and not (self.utf8 and char >= 0x80):
            self.out += bytes([0x19, char, times])
        else:
            self.text(bytes([char]) * times)
        return self

    def clear(self):
        # ANSI terminals get the erase and the cursor home (today's clients
        # take a form feed for a line feed); AVATAR and plain ones the form feed.
        self.out += b"\x1b[2J\x1b[H" if self.ansi else b"\x0c"
        remembered, self.attr = self.attr, -1
        if remembered != -1:
            self.set_attrib(remembered)
        return self

    def cursor(self, row, col):
        if self.avatar:
            self.out += bytes([0x16, 0x08, row, col])
        elif self.ansi:
            self.out += b"\x1b[%d;%dH" % (row, col)
        return self

    def graphics(self):
        return self.ansi or self.avatar

    def take(self):
        data, self.out = self.out, b""
        return data


def menu_screen(wire, minutes=30):
    """The title and the main menu, up to the command prompt's line end."""
    wire.clear()
    if wire.ansi:
        rule = b"\n\r" + b"\xc4" * 79 + b"\n\r"
        wire.set_attrib(TITLE_LINES).text(rule).set_attrib(TITLE_TEXT)
        wire.text(b" " * 30 + b"Urna! \xfe v1.1Beta").set_attrib(TITLE_LINES).text(rule)
        wire.set_attrib(COPYRIGHT).cursor(5, 25).text(NOTICE_1 + b"\n\r")
        wire.set_attrib(COPYRIGHT).text(b" " * 28 + NOTICE_2 + b"\n\r" * 4)
    else:
        rule = b"\n\r" + b"-" * 79 + b"\n\r"
        wire.text(rule + b" " * 30 + b"Urna! v1.1Beta" + rule)
        wire.text(b" " * 22 + NOTICE_1 + b"\n\r" + b" " * 28 + NOTICE_2 + b"\n\r" * 4)
    wire.text(b"\n\r")
    for key, label in MENU_LINES:
        wire.set_attrib(MENU_TEXT).text(b" " * 27 + b"[").set_attrib(MENU_HIGHLIGHT).text(key)
        wire.set_attrib(MENU_TEXT).text(b"] " + label + b"\n\r")
    wire.text(b"\n\r\n\r").set_attrib(INPUT_COLOR).text(b"Select Command (%d mins)\n\r" % minutes)
    return wire.take()


def enter_prompt(wire):
    return wire.set_attrib(BRIGHT_WHITE).text(b"Press [ENTER] to continue.\n\r").take()


def rule(wire):
    return wire.repeat(0xC4 if wire.graphics() else ord("-"), 79)


class Caller:
    """The caller's end of the connection to a running door."""

    def __init__(self, test, kind, cfg=(), tcp=False, minutes=30, options=()):
        self.test = test
        self.dir = harness.make_temp_dir("urna-bytes-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        if tcp:
            door_side, self.sock = harness.tcp_pair()
        else:
            door_side, self.sock = socket.socketpair()
        test.addCleanup(self.sock.close)
        fd = door_side.fileno()
        name, ansi, avatar = kind
        args = [harness.urna_bin()] + list(options)
        cfg = list(cfg)
        if avatar and not ansi:
            # No drop file names AVATAR without ANSI but a custom one: the sysop lists its lines.
            cfg += ["CustomFileName CALLER.DAT"] + ["CustomFileLine " + k for k in
                                                     ("ComPort", "ModemBPS", "UserName", "MinutesLeft", "ANSI", "AVATAR",
                                                      "ScreenClearing")]
            harness.write_file(self.dir, "CALLER.DAT", "1\r\n38400\r\nJoe Caller\r\n%d\r\nNo\r\nYes\r\nYes\r\n" % minutes)
            args += ["--handle", str(fd)]
        else:
            emulation = 2 if avatar else 1 if ansi else 0
            harness.write_file(self.dir, "DOOR32.SYS", harness.door32(fd, minutes=minutes, emulation=emulation))
            args += ["-d", self.dir]
        harness.write_file(self.dir, "door.cfg", "".join(line + "\r\n" for line in cfg))
        self.proc = subprocess.Popen(args, cwd=self.dir, pass_fds=[fd], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        door_side.close()
        test.addCleanup(lambda: self.proc.poll() is None and (self.proc.kill(), self.proc.wait()))
        self.received = harness.Received(self.sock, test.fail, timeout=15)

    def until(self, wanted, timeout=15):
        """Everything received up to and including the first `wanted` not yet consumed."""
        return self.received.take(wanted, timeout)

    def rest(self, timeout=15):
        """Everything until the door drops the connection (fails if it never does)."""
        end = time.time() + timeout
        while not self.received.closed and time.time() < end:
            self.received.fill(0.05)
        if not self.received.closed:
            self.test.fail("the connection was never closed; last bytes %r" % bytes(self.received.data[-300:]))
        return self.take_all()

    def quiet(self, seconds=0.5):
        """Nothing more arrives for a while (the door is waiting for a key)."""
        end = time.time() + seconds
        while time.time() < end:
            self.received.fill(0.05)
        return self.take_all()

    def take_all(self):
        """Everything received and not yet consumed."""
        data, self.received.taken = bytes(self.received.data[self.received.taken:]), len(self.received.data)
        return data

    def vote_and_pass_both_enter_prompts(self):
        """Votes on the only question with CR LF as Enter and passes the two
        Enter prompts after it, the first with CR LF (one Enter: the line feed
        must not also pass the next prompt) and the second with CR NUL;
        returns what came then, up to the end of the menu."""
        self.send(b"V1")
        self.until(b"[Q] to quit: ")
        self.send(b"1\r\n")
        self.until(b"continue.\n\r")
        self.send(b"\r\n")
        self.test.assertEqual(self.until(b"continue.\n\r"),
                              b"\n\rYou have voted on all the questions.\n\rPress [ENTER] to continue.\n\r")
        self.test.assertEqual(self.quiet(), b"")
        self.send(b"\r\x00")
        return self.until(b"mins)\n\r")

    def send(self, data):
        self.sock.sendall(data)

    def exit_code(self, timeout=15):
        return self.proc.wait(timeout)


KINDS = [PLAIN, ANSI, AVATAR, BOTH]


class MenuBytesTest(unittest.TestCase):
    def test_title_and_menu_for_every_terminal_kind(self):
        for kind in KINDS:
            with self.subTest(terminal=kind[0]):
                caller = Caller(self, kind)
                received = caller.until(b"mins)\n\r")
                self.assertEqual(received, menu_screen(Wire(kind)))
                caller.send(b"E")
                self.assertEqual(caller.exit_code(), 0)

    def test_redrawn_menu_resends_the_colour_after_the_clear(self):
        # The second pass starts from the prompt's colour: the clear sends it again in full.
        for kind in KINDS:
            with self.subTest(terminal=kind[0]):
                caller = Caller(self, kind)
                wire = Wire(kind)
                self.assertEqual(caller.until(b"mins)\n\r"), menu_screen(wire))
                caller.send(b"\r")
                self.assertEqual(caller.until(b"mins)\n\r"), menu_screen(wire))
                caller.send(b"e")
                self.assertEqual(caller.exit_code(), 0)

    def test_hangup_question_and_the_line_dropped(self):
        for kind in (PLAIN, AVATAR):
            with self.subTest(terminal=kind[0]):
                caller = Caller(self, kind)
                caller.until(b"mins)\n\r")
                caller.send(b"H")
                self.assertEqual(caller.until(b"(Y/N) "), b"\n\rAre you sure you wish to hangup? (Y/N) ")
                caller.send(b"y")
                self.assertEqual(caller.rest(), b"")  # the answer is not echoed; then the line drops
                self.assertEqual(caller.exit_code(), 7)  # apart from E, so the BBS can tell


def add_question_bytes(wire, question, answers, can_add):
    """The whole add-a-question dialogue as echoed to the caller, through the save question."""
    wire.clear().set_attrib(BRIGHT_RED).text(b" " * 32 + b"Add A Question\n\r").set_attrib(DARK_RED)
    rule(wire).text(b"\n\r\n\r")
    wire.set_attrib(BRIGHT_GREEN).text(b"Enter Your Question (blank line cancels)\n\r")
    wire.set_attrib(DARK_GREEN).text(b"[" + b"-" * 70 + b"]\n\r " + question + b"\n\r")
    wire.text(b"\n\r").set_attrib(BRIGHT_GREEN).text(b"Enter Possible Answers (blank line when done)\n\r")
    wire.set_attrib(DARK_GREEN).text(b"   [" + b"-" * 30 + b"]\n\r")
    for n, answer in enumerate(answers + [b""]):
        wire.set_attrib(BRIGHT_GREEN).text(b"%2d: " % (n + 1)).set_attrib(DARK_GREEN).text(answer + b"\n\r")
    wire.text(b"\n\r").set_attrib(BRIGHT_GREEN).text(b"Should voters be able to add their own options? (Y/N) ")
    wire.set_attrib(DARK_GREEN).text(b"Yes\n\r\n\r" if can_add else b"No\n\r\n\r")
    wire.set_attrib(BRIGHT_GREEN).text(b"Do you wish to save this new question? (Y/N) ")
    return wire.take()


def picker_bytes(wire, title, questions):
    wire.clear().set_attrib(BRIGHT_RED).text(title).set_attrib(DARK_RED)
    rule(wire).text(b"\n\r")
    for p, q in enumerate(questions):
        wire.set_attrib(BRIGHT_GREEN).text(b"%c." % (ord("1") + p)).set_attrib(DARK_GREEN).text(b" " + q + b"\n\r")
    wire.text(b"\n\r").set_attrib(BRIGHT_WHITE).text(b"[Page 1]  Choose a question or [Q]uit.\n\r")
    return wire.take()


def results_bytes(wire, question, creator, when, rows, total):
    wire.clear().set_attrib(BRIGHT_RED).text(question + b"\n\r")
    wire.set_attrib(DARK_RED).text(b"Question created by " + creator + b" on " + when + b"\n\r")
    wire.set_attrib(BRIGHT_GREEN).text(b"Response" + b" " * 24 + b"Votes  Percent  Graph\n\r").set_attrib(DARK_GREEN)
    rule(wire).text(b"\n\r")
    for answer, votes in rows:
        percent = votes * 100 // total
        wire.set_attrib(DARK_GREEN).text(b"%-30.30s  %-5u  %3u%%     " % (answer, votes, percent))
        wire.set_attrib(BRIGHT_WHITE)
        if percent * 31 // 100:
            wire.repeat(0xDC if wire.graphics() else ord("="), percent * 31 // 100)
        wire.text(b"\n\r")
    wire.set_attrib(DARK_GREEN)
    rule(wire).text(b"\n\r").set_attrib(DARK_GREEN).text(b" " * 25 + b"TOTAL: %u\n\r\n\r" % total)
    return wire.take() + enter_prompt(wire)


CTIME = re.compile(rb"on ([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}\n)\n\r")


class BoothScreensTest(unittest.TestCase):
    """Adding a question, voting on it and its results, as each caller sees them."""

    def add_question(self, caller, wire, question, answers, can_add=b"Y"):
        caller.send(b"A")
        head = caller.until(b"]\n\r ")
        for line in [question] + answers + [b""]:
            caller.send(line + b"\r")
        caller.send(can_add)
        return head + caller.until(b"save this new question? (Y/N) ")

    def test_add_vote_and_results(self):
        question, answers = b"Best editor?", [b"vi", b"Emacs", b"nano"]
        vote_title = b" " * 30 + b"Vote On A Question\n\r"
        for kind in (PLAIN, AVATAR, ANSI, BOTH):
            with self.subTest(terminal=kind[0]):
                caller = Caller(self, kind)
                wire = Wire(kind)
                self.assertEqual(caller.until(b"mins)\n\r"), menu_screen(wire))
                received = self.add_question(caller, wire, question, answers)
                self.assertEqual(received, add_question_bytes(wire, question, answers, True))
                caller.send(b"Y")
                self.assertEqual(caller.until(b"mins)\n\r"), wire.set_attrib(DARK_GREEN).take() + menu_screen(wire))

                caller.send(b"V")
                self.assertEqual(caller.until(b"[Q]uit.\n\r"), picker_bytes(wire, vote_title, [question]))
                caller.send(b"1")
                shown = wire.clear().set_attrib(BRIGHT_RED).text(question + b"\n\r\n\r")
                for i, answer in enumerate(answers):
                    shown.set_attrib(BRIGHT_GREEN).text(b"%d. " % (i + 1)).set_attrib(DARK_GREEN).text(answer + b"\n\r")
                shown.text(b"\n\r").set_attrib(BRIGHT_WHITE)
                shown.text(b"Enter answer number, [A] to add your own response, [Q] to quit: ")
                self.assertEqual(caller.until(b"[Q] to quit: "), wire.take())
                caller.send(b"2\r")
                screen = caller.until(b"Press [ENTER] to continue.\n\r")
                when = CTIME.search(screen)
                self.assertIsNotNone(when, screen)
                echo = wire.set_attrib(DARK_GREEN).text(b"2\n\r\n\r").take()
                expected = results_bytes(wire, question, b"Joe Caller", when.group(1),
                                         [(b"vi", 0), (b"Emacs", 1), (b"nano", 0)], 1)
                self.assertEqual(screen, echo + expected)
                caller.send(b"\r")
                self.assertEqual(caller.until(b"the questions.\n\r"),
                                 wire.text(b"\n\rYou have voted on all the questions.\n\r").take())
                self.assertEqual(caller.until(b"continue.\n\r"), enter_prompt(wire))
                caller.send(b"\r")
                self.assertEqual(caller.until(b"mins)\n\r"), menu_screen(wire))
                caller.send(b"E")
                self.assertEqual(caller.exit_code(), 0)

    def test_results_table_bars_and_an_unvoted_question(self):
        long_answer = "x" * 30
        records = (question_record("Which day?", ["Monday", long_answer, "Sunday"], votes=[2, 1, 0])
                   + question_record("Nobody cares?", ["yes", "no"]))
        title = b" " * 33 + b"View Results\n\r"
        for kind in (PLAIN, AVATAR, BOTH):
            with self.subTest(terminal=kind[0]):
                caller = Caller(self, kind, cfg=["ViewUnanswered Yes"])
                harness.write_file(caller.dir, "URNA!.QST", records)
                wire = Wire(kind)
                self.assertEqual(caller.until(b"mins)\n\r"), menu_screen(wire))
                caller.send(b"R")
                self.assertEqual(caller.until(b"[Q]uit.\n\r"),
                                 picker_bytes(wire, title, [b"Which day?", b"Nobody cares?"]))
                caller.send(b"1")
                when = time.ctime(CREATED).encode() + b"\n"
                expected = results_bytes(wire, b"Which day?", b"Maker", when,
                                         [(b"Monday", 2), (long_answer.encode(), 1), (b"Sunday", 0)], 3)
                self.assertEqual(caller.until(b"continue.\n\r"), expected)
                caller.send(b"\r")
                picker_bytes(wire, title, [b"Which day?", b"Nobody cares?"])
                caller.until(b"[Q]uit.\n\r")
                caller.send(b"2")
                expected = wire.clear().text(b"Nobody has voted on this question yet.\n\r").take() + enter_prompt(wire)
                self.assertEqual(caller.until(b"continue.\n\r"), expected)
                caller.send(b"\rq")
                caller.until(b"mins)\n\r")
                caller.send(b"E")
                self.assertEqual(caller.exit_code(), 0)

    def test_sysop_deletes_a_question(self):
        records = question_record("Keep me?", ["yes"]) + question_record("Drop me?", ["no"])
        for kind in (PLAIN, AVATAR):
            with self.subTest(terminal=kind[0]):
                caller = Caller(self, kind, cfg=["SysopName Joe Caller"])
                harness.write_file(caller.dir, "URNA!.QST", records)
                wire = Wire(kind)
                screen = caller.until(b"mins)\n\r")
                menu_screen(wire)
                self.assertIn(b"[" + (b"\x16\x01\x0a" if kind == AVATAR else b"") + b"D", screen)
                caller.send(b"D")
                title = b" " * 30 + b"Delete A Question\n\r"
                self.assertEqual(caller.until(b"[Q]uit.\n\r"), picker_bytes(wire, title, [b"Keep me?", b"Drop me?"]))
                caller.send(b"2")
                wire.text(b"\n\r").set_attrib(BRIGHT_GREEN).text(b"Are you sure you want to delete the question:\n\r   ")
                wire.set_attrib(DARK_GREEN).text(b"Drop me?\n\r").set_attrib(BRIGHT_GREEN).text(b"[Y]es or [N]o?\n\r")
                wire.set_attrib(DARK_GREEN)
                self.assertEqual(caller.until(b"[N]o?\n\r") + caller.quiet(), wire.take())
                caller.send(b"y")
                caller.until(b"mins)\n\r")
                caller.send(b"D")
                self.assertIn(b"Keep me?", caller.until(b"[Q]uit.\n\r"))
                self.assertNotIn(b"Drop me?", caller.quiet())
                caller.send(b"q")
                caller.until(b"mins)\n\r")
                caller.send(b"E")
                self.assertEqual(caller.exit_code(), 0)

    def test_utf8_terminal_gets_characters_translated_and_avatar_codes_intact(self):
        # Box lines and blocks become UTF-8; attribute and repeat operands stay bytes,
        # and a run of a character that is several bytes long is sent in full.
        for kind in (AVATAR, BOTH, ANSI):
            with self.subTest(terminal=kind[0]):
                caller = Caller(self, kind, options=["--utf8"])
                wire = Wire(kind, utf8=True)
                self.assertEqual(caller.until(b"mins)\n\r"), menu_screen(wire))
                received = self.add_question(caller, wire, b"Tea?", [b"yes"])
                self.assertEqual(received, add_question_bytes(wire, b"Tea?", [b"yes"], True))
                caller.send(b"Y")
                self.assertEqual(caller.until(b"mins)\n\r"), wire.set_attrib(DARK_GREEN).take() + menu_screen(wire))
                caller.send(b"V1")
                caller.until(b"[Q] to quit: ")
                caller.send(b"1\r")
                screen = caller.until(b"Press [ENTER] to continue.\n\r")
                self.assertIn(wire.set_attrib(BRIGHT_WHITE).repeat(0xDC, 31).take(), screen)
                self.assertIn("\u2584".encode() * 31, screen)
                caller.send(b"\r")
                caller.until(b"continue.\n\r")
                caller.send(b"\r")
                caller.until(b"mins)\n\r")
                caller.send(b"E")
                self.assertEqual(caller.exit_code(), 0)


class TypingTest(unittest.TestCase):
    """Keys typed by the caller and what is echoed back, plain and over telnet."""

    def at_question_entry(self, caller):
        caller.until(b"mins)\n\r")
        caller.send(b"A")
        caller.until(b"]\n\r ")

    def test_echo_and_erase_at_the_question_entry(self):
        # (typed, echoed): each accepted key is echoed, backspace (BS or DEL)
        # erases with "\b \b", a backspace on an empty line and control
        # characters are dropped, a line feed alone is Enter.
        cases = [
            (b"ab\bc\r", b"ab\b \bc\n\r"),
            (b"ab\x7fc\r", b"ab\b \bc\n\r"),
            (b"\b\x7fx\r", b"x\n\r"),
            (b"a\x01\x1b\x02b\r", b"ab\n\r"),
            (b"ab\n", b"ab\n\r"),
            (b"\xe9t\xe9\r", b"\xe9t\xe9\n\r"),
            (b"\xff\r", b"\xff\n\r"),  # no telnet on a local socket: 0xFF is sent as it is
            (b"\r", b"\n\r"),
        ]
        for typed, echoed in cases:
            with self.subTest(typed=typed):
                caller = Caller(self, PLAIN)
                self.at_question_entry(caller)
                caller.send(typed)
                self.assertEqual(caller.until(b"\n\r"), echoed)
                if typed == b"\r":  # an empty question: straight back to the menu, nothing said
                    self.assertEqual(caller.until(b"mins)\n\r"), menu_screen(Wire(PLAIN)))
                caller.send(b"\r\r\rN" if typed != b"\r" else b"E")

    def test_answer_number_keeps_two_characters(self):
        caller = Caller(self, PLAIN)
        caller.until(b"mins)\n\r")
        caller.send(b"A" + b"Q\r" + b"one\r" + b"\r" + b"NY")
        caller.until(b"mins)\n\r")
        caller.send(b"V1")
        caller.until(b"[Q] to quit: ")
        caller.send(b"123\r")
        self.assertEqual(caller.until(b"\n\r\n\r"), b"12\n\r\n\r")
        self.assertEqual(caller.until(b"continue.\n\r"), b"That is not a valid response.\n\r"
                         + b"Press [ENTER] to continue.\n\r")

    def test_telnet_line_ends_and_commands_never_reach_the_door(self):
        caller = Caller(self, PLAIN, tcp=True)
        wire = Wire(PLAIN)
        self.assertEqual(caller.until(b"mins)\n\r"), menu_screen(wire))
        caller.send(b"A")
        caller.until(b"]\n\r ")
        # Commands split anywhere, a sub-negotiation, and IAC IAC as the data byte 0xFF.
        caller.send(b"Q\xff\xfd")
        caller.send(b"\x01z\xff\xfa\x18\x00VT100\xff")
        caller.send(b"\xf0\xff\xf1\xff\xff!\r\x00")
        received = caller.until(b"\n\r")
        # The door may answer a request; what is left is the echo, 0xFF doubled.
        self.assertEqual(re.sub(rb"\xff[\xfb-\xfe].", b"", received), b"Qz\xff\xff!\n\r")
        caller.send(b"yes\r\n\r\nYY")
        caller.until(b"mins)\n\r")
        self.assertEqual(caller.vote_and_pass_both_enter_prompts(), menu_screen(wire))
        self.assertEqual(caller.quiet(), b"")
        caller.send(b"E")
        self.assertEqual(caller.exit_code(), 0)


class KernelTextsTest(unittest.TestCase):
    """What the door layer itself says to the caller."""

    def test_inactivity_warning_then_time_out(self):
        for kind in (PLAIN, AVATAR):
            with self.subTest(terminal=kind[0]):
                caller = Caller(self, kind, cfg=["InactivityTimeout 12"])
                caller.until(b"mins)\n\r")
                start = time.time()
                warning = caller.until(b"remain online.\n\r\n\r", timeout=8)
                self.assertEqual(warning, b"\n\rWARNING: Inactivity timeout in 5 seconds, press a key now to "
                                          b"remain online.\n\r\n\r")
                self.assertLess(time.time() - start, 6)
                self.assertEqual(caller.rest(timeout=15),
                                 b"\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r")
                self.assertEqual(caller.exit_code(), 4)
                self.assertGreater(time.time() - start, 9)

    def test_a_key_after_the_warning_keeps_the_caller_online(self):
        caller = Caller(self, PLAIN, cfg=["InactivityTimeout 12"])
        caller.until(b"mins)\n\r")
        start = time.time()
        warning = caller.until(b"remain online.\n\r\n\r", timeout=8)
        caller.send(b"x")  # not a menu key: ignored, but it is activity
        # The new idle stretch is warned again, and the first deadline passes with the caller online.
        self.assertEqual(caller.until(b"remain online.\n\r\n\r", timeout=8), warning)
        time.sleep(max(0.0, start + 12.8 - time.time()))
        self.assertIsNone(caller.proc.poll())
        caller.send(b"E")
        self.assertEqual(caller.exit_code(), 0)

    def test_last_minute_warning_then_time_used_up(self):
        caller = Caller(self, PLAIN, minutes=1)
        self.assertEqual(caller.until(b"mins)\n\r"), menu_screen(Wire(PLAIN), minutes=1))
        self.assertEqual(caller.rest(timeout=75),
                         b"\n\rWARNING: You only have 0 minute(s) remaining for this session.\n\r\n\r"
                         b"\n\rSorry, you have used up all of your time for this session.\n\r\n\r")
        self.assertEqual(caller.exit_code(), 3)


ALL_DAY_PAGING = [day + "PagingHours 00:00 23:59" for day in
                  ("Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday")]


class PageTest(unittest.TestCase):
    def test_page_outside_paging_hours(self):
        for kind in (PLAIN, AVATAR, ANSI):
            with self.subTest(terminal=kind[0]):
                caller = Caller(self, kind)
                wire = Wire(kind)
                caller.until(b"mins)\n\r")
                menu_screen(wire)
                caller.send(b"P")
                wire.clear().set_attrib(0x0C)
                wire.text(b"\n\rSorry, the system operator is not available at this time.\n\r")
                self.assertEqual(caller.until(b"Press [Enter] to continue"),
                                 wire.text(b"Press [Enter] to continue").take())
                caller.send(b"x\r")
                self.assertEqual(caller.until(b"mins)\n\r"), wire.set_attrib(INPUT_COLOR).take() + menu_screen(wire))
                caller.send(b"E")
                self.assertEqual(caller.exit_code(), 0)

    def test_page_reason_field_when_the_sysop_may_be_paged(self):
        for kind, line in ((PLAIN, 0x2D), (AVATAR, 0xC4)):
            with self.subTest(terminal=kind[0]):
                caller = Caller(self, kind, cfg=ALL_DAY_PAGING)
                wire = Wire(kind)
                caller.until(b"mins)\n\r")
                menu_screen(wire)
                caller.send(b"P")
                wire.clear().set_attrib(0x0C)
                wire.text(b"               Why would you like to chat? (Blank line to cancel)\n\r")
                wire.set_attrib(0x0F).text(b"[")
                wire.repeat(line, 77).text(b"]\n\r ")
                self.assertEqual(caller.until(b"]\n\r "), wire.take())
                caller.send(b"\r")  # a blank reason cancels the page
                self.assertEqual(caller.until(b"mins)\n\r"),
                                 wire.text(b"\n\r").set_attrib(INPUT_COLOR).take() + menu_screen(wire))
                caller.send(b"E")
                self.assertEqual(caller.exit_code(), 0)

    def test_page_rings_and_gets_no_response(self):
        for kind in (PLAIN, AVATAR):
            with self.subTest(terminal=kind[0]):
                caller = Caller(self, kind, cfg=ALL_DAY_PAGING + ["PageDuration 3"])
                wire = Wire(kind)
                caller.until(b"mins)\n\r")
                menu_screen(wire)
                caller.send(b"P")
                caller.until(b"]\n\r ")
                wire.clear().set_attrib(0x0C).set_attrib(0x0F)
                wire.take()
                caller.send(b"hi\r")
                wire.text(b"hi\n\r").set_attrib(0x0C).text(b"\n\rPaging system operator for chat")
                wire.text(b".\x07" * 3 + b" No response.\n\r\n\rPress [Enter] to continue")
                self.assertEqual(caller.until(b"Press [Enter] to continue", timeout=10), wire.take())
                caller.send(b"\r")
                self.assertEqual(caller.until(b"mins)\n\r"),
                                 wire.text(b"\n\r\n\r").set_attrib(INPUT_COLOR).take() + menu_screen(wire))
                caller.send(b"E")
                self.assertEqual(caller.exit_code(), 0)


if __name__ == "__main__":
    harness.main()
