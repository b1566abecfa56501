"""Keys as today's clients and keyboards send them, on the real door.

The caller's side: a telnet caller on a real TCP socket (and a raw
caller on a socket pair, which gets no telnet parsing) sends cursor and
function keys as escape sequences, also split across writes, DEL for
Backspace and LF alone for Enter, at the main menu, in the picker, while
typing a question and a page reason; the stored URNA!.QST and the log
show what was kept. What the caller's screen shows after a clear is
rendered by a terminal emulator (pyte), as an xterm-like client draws it.

The sysop's side: the local keyboard in tmux presses extended keys
(Insert, F7, PgDn, Left, Right ...) whose scan codes are letters, at the
menu, in the picker and at line input.
"""

import os
import re
import socket
import time
import unittest

import harness
from booth_files import parse_question, question, question_text_bytes
from test_caller_bytes import ANSI, PLAIN, Caller

try:
    import pyte
except ImportError:  # the Debian package python3-pyte
    pyte = None

MENU_END = b"mins)\n\r"
PICKER_END = b"[Q]uit.\n\r"
ALL_DAY_PAGING = [day + "PagingHours 00:00 23:59" for day in
                  ("Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday")]

# Keys whose sequences end in a menu letter or a picker label, or hold digits.
UP, DOWN, RIGHT, LEFT = b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D"
SS3_UP, SS3_DOWN, SS3_LEFT = b"\x1bOA", b"\x1bOB", b"\x1bOD"
HOME, F1, F3, F4 = b"\x1b[H", b"\x1bOP", b"\x1bOR", b"\x1bOS"
INSERT, DELETE, PGUP, PGDN, F5 = b"\x1b[2~", b"\x1b[3~", b"\x1b[5~", b"\x1b[6~", b"\x1b[15~"
CTRL_LEFT = b"\x1b[1;5D"


def twelve_questions():
    """Enough questions for the picker's labels A to C (a cursor key's final byte)."""
    return b"".join(question("Question %d" % n, ["yes", "no"]) for n in range(1, 13))


def question_bytes(directory, k=0):
    """The 71 bytes of question text of record k, as stored."""
    return question_text_bytes(harness.read_bytes(os.path.join(directory, "URNA!.QST")), k)


class CallerKeysTest(unittest.TestCase):
    """A caller's cursor, function and editing keys, and the forms of Enter."""

    def test_cursor_and_function_keys_at_the_menu_are_no_commands(self):
        caller = Caller(self, ANSI, tcp=True)
        caller.until(MENU_END)
        # Up ends in A (Add), Left in D, Home in H (Hangup), F1 in P (Page),
        # F3 in R (Results), Delete and F5 hold digits; also split across writes.
        for key in (UP, SS3_UP, LEFT, HOME, F1, F3, DELETE, F5, CTRL_LEFT):
            caller.send(key)
        # Split right after the Escape (two writes back to back: a lone
        # Escape is told apart by a pause, which the unit tests time), and
        # later in the sequence (well apart: a begun sequence is waited for).
        for pieces, pause in (((b"\x1b", b"[A"), 0), ((b"\x1b[", b"D"), 0.6), ((b"\x1bO", b"P"), 0.6),
                              ((b"\x1b[1", b"5~"), 0.6), ((b"\x1b[", b"1;5", b"D"), 0.3)):
            for piece in pieces:
                caller.send(piece)
                time.sleep(pause)
        self.assertEqual(caller.quiet(1.0), b"", "a cursor or function key acted as a menu command")
        # A lone Escape, then a letter at once: Escape is no command, the letter is.
        caller.send(b"\x1b")
        time.sleep(0.05)
        caller.send(b"E")
        self.assertEqual(caller.exit_code(), 0)

    def test_cursor_keys_in_the_picker_choose_nothing(self):
        caller = Caller(self, ANSI, tcp=True)
        harness.write_file(caller.dir, "URNA!.QST", twelve_questions())
        caller.until(MENU_END)
        caller.send(b"V")
        page = caller.until(PICKER_END)
        self.assertIn(b"Question 12", page)
        # Down ends in B (label of question 11), Up in A, Right in C, PgDn
        # holds a 6, F4 ends in S; none chooses, pages or quits.
        for key in (DOWN, SS3_DOWN, UP, RIGHT, PGDN, PGUP, F4, INSERT):
            caller.send(key)
        self.assertEqual(caller.quiet(1.0), b"", "a cursor key acted in the picker")
        caller.send(b"q")
        caller.until(MENU_END)
        caller.send(b"E")
        self.assertEqual(caller.exit_code(), 0)

    def typed_question(self, caller):
        """Types a question and two answers with editing and cursor keys."""
        caller.until(MENU_END)
        caller.send(b"A")
        caller.until(b"]\n\r ")
        # "Bx", DEL, "est", Left, Delete, " pie", Right, Ctrl+Left, "?".
        caller.send(b"Bx\x7fest" + LEFT + DELETE + b" pie" + RIGHT)
        caller.send(b"\x1b[")  # a sequence split across writes
        time.sleep(0.3)
        caller.send(b"1;5D?\r")
        echo = caller.until(b"\n\r")
        caller.send(b"Apple" + SS3_LEFT + UP + b"\r")
        caller.send(b"Cherrx\x7fy" + F1 + b"\r")
        caller.send(b"\r")
        caller.until(b"(Y/N) ")
        caller.send(UP + b"N")  # Up's final byte is no answer to a Y/N question
        caller.until(b"save this new question? (Y/N) ")
        caller.send(b"Y")
        caller.until(MENU_END)
        return echo

    def test_editing_and_cursor_keys_while_typing_a_question(self):
        caller = Caller(self, ANSI, tcp=True)
        echo = self.typed_question(caller)
        self.assertEqual(echo, b"Bx\b \best pie?\n\r")
        self.assertEqual(question_bytes(caller.dir), b"Best pie?".ljust(71, b"\0"))
        record = parse_question(harness.read_bytes(os.path.join(caller.dir, "URNA!.QST")), 0)
        self.assertEqual(record["answers"], ["Apple", "Cherry"])
        self.assertEqual(record["can_add"], 0)
        caller.send(b"E")
        self.assertEqual(caller.exit_code(), 0)

    def test_line_feed_alone_is_enter_and_cr_lf_or_cr_nul_one_enter(self):
        # A raw socket pair (no telnet parsing) and a telnet socket.
        for tcp in (False, True):
            with self.subTest(telnet=tcp):
                caller = Caller(self, PLAIN, tcp=tcp)
                caller.until(MENU_END)
                caller.send(b"A")
                caller.until(b"]\n\r ")
                caller.send(b"Lf only?\n")
                self.assertEqual(caller.until(b"\n\r"), b"Lf only?\n\r")
                caller.send(b"yes\nno\n\n")
                caller.until(b"(Y/N) ")
                caller.send(b"YY")
                caller.until(MENU_END)
                self.assertEqual(question_bytes(caller.dir), b"Lf only?".ljust(71, b"\0"))
                caller.vote_and_pass_both_enter_prompts()
                self.assertEqual(caller.quiet(), b"", "CR NUL was more than one Enter")
                caller.send(b"E")
                self.assertEqual(caller.exit_code(), 0)

    def test_page_reason_is_edited_with_del(self):
        caller = Caller(self, PLAIN, tcp=True, cfg=ALL_DAY_PAGING + ["PageDuration 1"])
        caller.until(MENU_END)
        caller.send(b"P")
        caller.until(b"]\n\r ")
        caller.send(b"helpx\x7f" + LEFT + b" me\n")
        self.assertEqual(caller.until(b"\n\r"), b"helpx\b \b me\n\r")
        caller.until(b"Press [Enter] to continue", timeout=10)
        caller.send(b"\r")
        caller.until(MENU_END)
        caller.send(b"E")
        self.assertEqual(caller.exit_code(), 0)
        log = harness.read_bytes(os.path.join(caller.dir, "URNA!.LOG"))
        self.assertIn(b"Reason for chat: help me\r\n", log)


@unittest.skipIf(pyte is None, "python3-pyte is not installed")
class CallersScreenTest(unittest.TestCase):
    """The caller's screen as an xterm-like terminal emulator draws it."""

    def screen_after(self, caller, screen, stream, wanted):
        data = caller.until(wanted)
        stream.feed(data.decode("cp437"))
        return [line.rstrip() for line in screen.display]

    def test_a_clear_really_clears_the_callers_screen(self):
        caller = Caller(self, ANSI, tcp=True)
        screen = pyte.Screen(80, 25)
        stream = pyte.Stream(screen)
        rows = self.screen_after(caller, screen, stream, MENU_END)
        self.assertEqual(rows[0], "")
        self.assertEqual(rows[2], " " * 30 + "Urna! \u25a0 v1.1Beta")
        self.assertEqual(rows[4], " " * 24 + "Copyright (C) 2026 the Urna! developers")
        # The menu drawn again over itself, and then another screen.
        caller.send(b"\r")
        rows = self.screen_after(caller, screen, stream, MENU_END)
        self.assertEqual(sum("Select Command" in row for row in rows), 1, "\n".join(rows))
        self.assertEqual(rows[4], " " * 24 + "Copyright (C) 2026 the Urna! developers")
        caller.send(b"A")
        rows = self.screen_after(caller, screen, stream, b"]\n\r ")
        self.assertEqual(rows[0], " " * 32 + "Add A Question")
        for row in rows:
            self.assertNotIn("Vote on a Topic", row, "the old screen is still there")
            self.assertNotIn("Copyright", row, "the old screen is still there")
        caller.send(b"\r")
        caller.until(MENU_END)
        caller.send(b"E")
        self.assertEqual(caller.exit_code(), 0)


class ConnectedCaller(Caller):
    """The caller's end of a connection the door opened itself."""

    def __init__(self, test, sock):
        self.test, self.sock = test, sock
        self.received = harness.Received(sock, test.fail, timeout=15)


class ChatKeysTest(harness.DoorTestCase):
    """A chat with the sysop in tmux and the caller on a connection the door
    made itself (--connect): each side's editing and cursor keys."""

    def test_del_erases_and_cursor_keys_show_nothing_in_the_chat(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)
        port = listener.getsockname()[1]
        harness.write_file(self.dir, "DOOR32.SYS", harness.door32(-1, rate="115200"))
        harness.write_cfg(self.dir, ALL_DAY_PAGING + ["PageDuration 30"])
        door = self.open_door(args=["--console", "-d", self.dir, "--connect", "127.0.0.1:%d" % port])
        listener.settimeout(15)
        sock, _ = listener.accept()
        self.addCleanup(sock.close)
        caller = ConnectedCaller(self, sock)
        caller.until(MENU_END)
        caller.send(b"P")
        caller.until(b"]\n\r ")
        caller.send(b"chat\r")
        caller.until(b"Paging system operator for chat")
        door.send_key("M-c")
        caller.until(b"to talk with you:\n\r\n\r")
        caller.send(b"ab\x7f" + UP + b"c" + LEFT + DELETE + b"d\n")
        chat = caller.until(b"d\n\r")
        door.wait_for_text("acd")
        # The sysop's Left (scan code 'K'), Insert ('R') and F7 ('A'), then a word.
        door.send_key("Left", "IC", "F7")
        door.send_text("ok")
        door.wait_for_text("ok")
        rows = [row.rstrip() for row in door.screen_text()]
        self.assertIn("acd", rows)
        self.assertIn("ok", rows)
        door.send_key("M-c")
        chat += caller.until(b"Chat mode ended.")
        shown = re.sub(rb"\x1b\[[0-9;]*m", b"", chat)
        self.assertEqual(shown, b"ab\b \bcd\n\rok\n\rChat mode ended.")
        # The page ends with the chat; the caller is back at the menu.
        caller.until(MENU_END)
        caller.send(b"E")
        self.assertEqual(door.wait_exit(), 0)


class LocalKeysTest(harness.DoorTestCase):
    """The sysop's extended keys in tmux: scan codes that are letters."""

    MENU = "Select Command"

    def start(self):
        door = self.open_door(args=["--local"])
        door.wait_for_text(self.MENU, timeout=15)
        door.wait_stable(quiet=0.2)
        return door

    def assert_still_showing(self, door, text, gone=()):
        time.sleep(1.0)
        door.wait_stable(quiet=0.3)
        screen = "\n".join(door.screen_text())
        self.assertIn(text, screen)
        for other in gone:
            self.assertNotIn(other, screen)

    def test_insert_and_function_keys_at_the_menu(self):
        door = self.start()
        # Insert is scan code 'R' (results), F7 'A' (add), Shift+F3 'V' (vote).
        door.send_key("IC", "F7", "S-F3")
        self.assert_still_showing(door, self.MENU, gone=("Add A Question", "No questions", "Press [ENTER]"))
        door.send_text("e")
        self.assertEqual(door.wait_exit(), 0)

    def test_page_down_in_the_picker(self):
        harness.write_file(self.dir, "URNA!.QST", twelve_questions())
        door = self.start()
        door.send_text("v")
        door.wait_for_text("[Page 1]")
        # PgDn is scan code 'Q' (quit), F7 'A' (question 10), Insert 'R', Delete 'S'.
        door.send_key("NPage", "F7", "IC", "DC", "Home", "End")
        self.assert_still_showing(door, "[Page 1]", gone=(self.MENU, "[Q] to quit"))
        door.send_text("q")
        door.wait_for_text(self.MENU)
        door.send_text("e")
        self.assertEqual(door.wait_exit(), 0)

    def test_left_and_right_at_line_input(self):
        door = self.start()
        door.send_text("a")
        door.wait_for_text("Enter Your Question")
        door.send_text("Be")
        door.send_key("Left", "Right", "Home", "End", "IC", "DC")
        door.send_text("st")
        door.send_key("Enter")
        door.wait_for_text("Enter Possible Answers")
        door.send_text("x")
        door.send_key("Left", "Enter", "Enter")
        door.wait_for_text("(Y/N)")
        door.send_text("n")
        door.wait_for_text("save this new question?")
        door.send_text("y")
        door.wait_for_text(self.MENU)
        door.send_text("e")
        self.assertEqual(door.wait_exit(), 0)
        self.assertEqual(question_bytes(self.dir), b"Best".ljust(71, b"\0"))
        record = parse_question(harness.read_bytes(self.path("URNA!.QST")), 0)
        self.assertEqual(record["answers"], ["x"])


if __name__ == "__main__":
    harness.main()
