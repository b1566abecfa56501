"""`--utf8=auto`: the door asks the caller's terminal whether it shows UTF-8.

The door runs with its caller on a socket; the test is the caller's
terminal and answers the door's question the way three kinds of terminal
do: one that shows the two-byte character as one (UTF-8, the cursor moves
one column), one that shows it as two PC characters (the cursor moves two),
and one that never answers. Each gets the probe, the erase that leaves
nothing of it on the screen, and then the menu in the character set found.
A caller without ANSI is not asked; the answer is never taken for keys.
"""

import time
import unittest

import harness
from test_caller_bytes import ANSI, BOTH, PLAIN, Caller, Wire, menu_screen

PROBE = b"\x1b[s\x1b[2;1H\xc3\xa9\x1b[6n"
ERASE = b"\x1b[2;1H  \x1b[u"
UTF8_ANSWER = b"\x1b[2;2R"
PC_ANSWER = b"\x1b[2;3R"


class Utf8AutoTest(unittest.TestCase):
    def caller(self, kind=ANSI, tcp=False):
        return Caller(self, kind, tcp=tcp, options=["--utf8=auto"])

    def test_each_kind_of_terminal_gets_its_character_set(self):
        for answer, utf8, tcp in ((UTF8_ANSWER, True, False), (PC_ANSWER, False, False), (UTF8_ANSWER, True, True)):
            with self.subTest(answer=answer, telnet=tcp):
                caller = self.caller(tcp=tcp)
                self.assertEqual(caller.until(b"\x1b[6n"), PROBE)  # the first bytes the caller gets
                caller.send(answer)
                self.assertEqual(caller.until(b"mins)\n\r"), ERASE + menu_screen(Wire(ANSI, utf8=utf8)))
                caller.send(b"A")
                caller.until(b"]\n\r ")
                # What the caller types is read in the same character set.
                caller.send("Café\r".encode("utf-8") if utf8 else b"Caf\x82\r")
                self.assertEqual(caller.until(b"\n\r"), "Café\n\r".encode("utf-8") if utf8 else b"Caf\x82\n\r")
                caller.send(b"\r\r\rN")
                caller.until(b"mins)\n\r")
                caller.send(b"E")
                self.assertEqual(caller.exit_code(), 0)

    def test_a_terminal_that_never_answers_gets_the_pc_character_set(self):
        caller = self.caller(kind=BOTH)
        start = time.time()
        self.assertEqual(caller.until(b"\x1b[6n"), PROBE)
        self.assertEqual(caller.until(ERASE, timeout=5), ERASE)
        waited = time.time() - start
        self.assertGreater(waited, 0.8)
        self.assertLess(waited, 3)
        self.assertEqual(caller.until(b"mins)\n\r"), menu_screen(Wire(BOTH)))
        # An answer that comes too late is no key either.
        caller.send(UTF8_ANSWER)
        self.assertEqual(caller.quiet(1.0), b"")
        caller.send(b"E")
        self.assertEqual(caller.exit_code(), 0)

    def test_a_caller_without_ansi_is_not_asked(self):
        caller = self.caller(kind=PLAIN)
        self.assertEqual(caller.until(b"mins)\n\r"), menu_screen(Wire(PLAIN)))
        caller.send(b"E")
        self.assertEqual(caller.exit_code(), 0)

    def test_an_answer_among_keys_and_split_across_writes(self):
        caller = self.caller()
        caller.until(b"\x1b[6n")
        # An arrow key and a letter first, the answer in two writes (the
        # menu then drops what was typed ahead, as it always does).
        caller.send(b"\x1b[Ax\x1b[2;")
        time.sleep(0.3)
        caller.send(b"2R")
        self.assertEqual(caller.until(b"mins)\n\r"), ERASE + menu_screen(Wire(ANSI, utf8=True)))
        self.assertEqual(caller.quiet(0.5), b"")
        caller.send(b"E")
        self.assertEqual(caller.exit_code(), 0)

    def test_an_unexpected_answer_means_pc_characters_and_is_no_key(self):
        # Another report than the one asked for (a device attributes reply,
        # the cursor somewhere else, a private-mode report), or the right
        # one coming late in pieces: none of it acts at the menu.
        for during, late in (([b"\x1b[?1;2c"], []), ([b"\x1b[12;40R"], []), ([b"\x1b[?2;2R"], []),
                             ([], [b"\x1b[2;", b"2R"])):
            with self.subTest(during=during, late=late):
                caller = self.caller()
                caller.until(b"\x1b[6n")
                for part in during:
                    caller.send(part)
                    time.sleep(0.3)
                self.assertEqual(caller.until(b"mins)\n\r", timeout=5), ERASE + menu_screen(Wire(ANSI)))
                for part in late:
                    caller.send(part)
                    time.sleep(0.3)
                self.assertEqual(caller.quiet(1.0), b"")
                caller.send(b"E")
                self.assertEqual(caller.exit_code(), 0)

    def test_plain_utf8_option_still_means_utf8_without_asking(self):
        caller = Caller(self, ANSI, options=["--utf8"])
        self.assertEqual(caller.until(b"mins)\n\r"), menu_screen(Wire(ANSI, utf8=True)))
        caller.send(b"E")
        self.assertEqual(caller.exit_code(), 0)


if __name__ == "__main__":
    harness.main()
