"""Hostile bytes stay inert, on the real door with its caller on a socket.

A caller's terminal answers queries with control strings (OSC, DCS, APC,
PM, SOS); none of their bytes may act as a key. A telnet client that starts
a sub-negotiation and never ends it must not make the door deaf, and Enter
sent as CR NUL must not swallow a later Enter sent as LF. Texts in the
question file that hold control bytes (another program wrote them, or the
file is damaged) must reach no terminal raw: not the caller's, on the PC
character set or UTF-8, and not the sysop's screen.
"""

import re
import time
import unittest

import harness
from booth_files import question as question_record
from test_caller_bytes import ANSI, AVATAR, PLAIN, Caller

# Terminal replies as a client sends them; each one's letters spell menu
# commands (R, V, A, P, E, H) that would act if they were typed.
REPLIES = [
    b"\x1b]11;rgb:0000/0000/0000\x1b\\",        # OSC 11, the background colour, ended by ST
    b"\x1b]10;rgb:ffff/ffff/ffff\x07",          # OSC 10 ended by BEL
    b"\x1b]52;c;VkVSQVBFSA==\x07",               # OSC 52, a clipboard text
    b"\x1b]52;c;" + b"VAREPH" * 500 + b"\x07",   # a long one
    b"\x1bP1$r0;1m\x1b\\",                       # DCS, a DECRQSS reply
    b"\x1bP>|xterm(390)\x1b\\",                  # DCS, XTVERSION
    b"\x1b_Gi=31;OK\x1b\\",                      # APC, a graphics reply
    b"\x1b^hello\x1b\\",                         # PM
    b"\x1bXvote\x07",                            # SOS
]


class TerminalRepliesTest(unittest.TestCase):
    def test_string_replies_at_the_menu_are_no_keys(self):
        for tcp in (False, True):
            with self.subTest(telnet=tcp):
                caller = Caller(self, ANSI, tcp=tcp)
                caller.until(b"mins)\n\r")
                for reply in REPLIES:
                    caller.send(reply)
                # Split across writes, with a pause a network may make.
                caller.send(b"\x1b]11;rgb:ff")
                time.sleep(0.5)
                caller.send(b"ff/ffff/ffff\x1b\\")
                self.assertEqual(caller.quiet(1.0), b"")  # no screen opened, no prompt
                caller.send(b"E")
                self.assertEqual(caller.exit_code(), 0)

    def test_a_string_without_its_end_gives_the_keys_back(self):
        caller = Caller(self, PLAIN)
        caller.until(b"mins)\n\r")
        caller.send(b"\x1b]11;rgb:0000/00")  # never ended
        self.assertEqual(caller.quiet(2.0), b"")
        caller.send(b"E")  # after the pause: a key again
        self.assertEqual(caller.exit_code(timeout=10), 0)


class TelnetBoundsTest(unittest.TestCase):
    def test_endless_subnegotiation_then_keys_after_a_pause(self):
        caller = Caller(self, PLAIN, tcp=True)
        caller.until(b"mins)\n\r")
        caller.send(b"\xff\xfa\x18\x00xterm")  # IAC SB TERMINAL-TYPE IS ... and no IAC SE
        self.assertEqual(caller.quiet(2.0), b"")
        caller.send(b"E")
        self.assertEqual(caller.exit_code(timeout=10), 0)

    def test_endless_subnegotiation_in_one_flood(self):
        caller = Caller(self, PLAIN, tcp=True)
        caller.until(b"mins)\n\r")
        # Longer than any option needs, then a key in the same write.
        caller.send(b"\xff\xfa\x27\x00" + b"\x01USER\x00" * 400 + b"E")
        self.assertEqual(caller.exit_code(timeout=10), 0)

    def test_lf_after_an_enter_sent_as_cr_nul_is_an_enter(self):
        caller = Caller(self, PLAIN, tcp=True)
        caller.until(b"mins)\n\r")
        caller.send(b"A")
        caller.until(b"]\n\r ")
        caller.send(b"Tea?\r\x00")  # the question, Enter as CR NUL
        caller.until(b"]\n\r")
        caller.send(b"yes\r\x00")  # the first answer
        caller.until(b" 2: ")
        time.sleep(0.2)
        caller.send(b"\n")  # an empty answer, Enter as a lone LF: the list is done
        self.assertIn(b"(Y/N) ", caller.until(b"(Y/N) ", timeout=5))
        caller.send(b"N")
        caller.until(b"(Y/N) ")
        caller.send(b"N")
        caller.until(b"mins)\n\r")
        caller.send(b"E")
        self.assertEqual(caller.exit_code(), 0)


# A question whose texts hold what a terminal would act on: a clear screen,
# a clipboard write, a bell, a title change, and bytes that move a cursor.
HOSTILE_QUESTION = "Tea\x1b[2J\x07now?"
HOSTILE_ANSWERS = ["yes\x1b]52;c;QUJD\x07", "no\x08\x08\x08\x08OK", "m\x1b]0;owned\x07aybe\r\n"]
HOSTILE_CREATOR = "Eve\x1b[31m\x16\x01\x4f"
# What the screens show for them.
SHOWN_QUESTION = b"Tea?[2J?now?"
SHOWN_ANSWERS = [b"yes?]52;c;QUJD?", b"no????OK", b"m?]0;owned?aybe??"]
SHOWN_CREATOR = b"Eve?[31m??O"


def hostile_records():
    return question_record(HOSTILE_QUESTION, HOSTILE_ANSWERS, votes=[1, 0, 0], creator=HOSTILE_CREATOR)


def door_sequences(data):
    """The control bytes of what the caller got, the door's own codes taken out:
    SGR colours, the clear and the cursor moves of ANSI, AVATAR's codes, the line ends."""
    data = re.sub(rb"\x1b\[[0-9;]*[mHJ]", b"", data)
    data = re.sub(rb"\x16\x01.|\x16\x08..|\x19..", b"", data, flags=re.S)
    return bytes(b for b in data if b < 0x20 and b not in b"\r\n\x0c")


class FileTextsTest(unittest.TestCase):
    def test_control_bytes_in_question_texts_reach_no_caller_raw(self):
        for kind, options in ((ANSI, ()), (AVATAR, ()), (PLAIN, ()), (ANSI, ("--utf8",))):
            with self.subTest(terminal=kind[0], options=options):
                caller = Caller(self, kind, cfg=["ViewUnanswered Yes"], options=options)
                harness.write_file(caller.dir, "URNA!.QST", hostile_records())
                caller.until(b"mins)\n\r")
                caller.send(b"R")
                picker = caller.until(b"[Q]uit.\n\r")
                caller.send(b"1")
                results = caller.until(b"continue.\n\r")
                caller.send(b"\rq")
                caller.until(b"mins)\n\r")
                caller.send(b"V")
                caller.until(b"[Q]uit.\n\r")
                caller.send(b"1")
                question = caller.until(b"[Q] to quit: ")
                for screen in (picker, results, question):
                    self.assertEqual(door_sequences(screen), b"", screen)
                    self.assertNotIn(b"\x1b]", screen)
                self.assertIn(SHOWN_QUESTION, picker)
                self.assertIn(SHOWN_QUESTION + b"\n\r", results)
                self.assertIn(b"created by " + SHOWN_CREATOR + b" on ", results)
                for answer in SHOWN_ANSWERS:
                    self.assertIn(answer, results)
                    self.assertIn(answer + b"\n\r", question)
                caller.send(b"q\r")  # back to the menu
                caller.until(b"mins)\n\r")
                caller.send(b"E")
                self.assertEqual(caller.exit_code(), 0)
                # The file keeps its bytes: only the screens replace them.
                self.assertEqual(harness.read_bytes(caller.dir + "/URNA!.QST"), hostile_records())


class SysopScreenTest(harness.DoorTestCase):
    def test_control_bytes_in_question_texts_on_the_local_screen(self):
        harness.write_file(self.dir, "URNA!.QST", hostile_records())
        door = self.open_door(args=["--local"])
        door.wait_for_text("Select Command", timeout=15)
        door.send_text("V")
        door.wait_for_text("[Q]uit.")
        door.send_text("1")
        door.wait_for_text("[Q] to quit:")
        rows = [row.rstrip() for row in door.screen_text()]
        self.assertEqual(rows[0], SHOWN_QUESTION.decode("cp437"))
        self.assertEqual(rows[2:5], ["%d. %s" % (i + 1, a.decode("cp437")) for i, a in enumerate(SHOWN_ANSWERS)])
        door.send_text("q")
        door.send_key("Enter")
        door.wait_for_text("Select Command")
        door.send_text("E")
        door.wait_exit()


if __name__ == "__main__":
    harness.main()
