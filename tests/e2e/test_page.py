"""Paging the sysop from the booth's menu ("P"), on the real door in tmux:
the default "not available" answer, the reason prompt within the paging
hours of door.cfg, ringing until nobody answers, the sysop answering with
Alt+C during the ring, an empty reason cancelling, and the log lines each
way leaves. The log is written when the door ends, so each case leaves the
door with E before reading it.
"""

import time

import harness

MENU = "Select Command"
NOT_AVAILABLE = "Sorry, the system operator is not available at this time."
PRESS_KEY = "Press [Enter] to continue"
REASON_PROMPT = "Why would you like to chat? (Blank line to cancel)"
PAGING = "Paging system operator for chat"
DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"]


def hours_around_now():
    """door.cfg lines giving every day paging hours from an hour ago to an
    hour from now (across midnight when the clock is near it)."""
    now = time.localtime()
    minute = now.tm_hour * 60 + now.tm_min
    start, end = (minute - 60) % 1440, (minute + 60) % 1440
    value = "%d:%02d %d:%02d" % (start // 60, start % 60, end // 60, end % 60)
    return ["%sPagingHours %s" % (day, value) for day in DAYS]


class PageTest(harness.DoorTestCase):
    def start_at_menu(self, cfg_lines=None):
        if cfg_lines is not None:
            harness.write_cfg(self.dir, cfg_lines)
        door = self.open_door(args=["--local"])
        door.wait_for_text(MENU, timeout=15)
        door.wait_stable()
        return door

    def leave(self, door):
        door.wait_for_text(MENU, timeout=15)
        door.send_text("e")
        self.assertEqual(door.wait_exit(15), 0)

    def test_without_paging_hours_the_sysop_is_not_available(self):
        door = self.start_at_menu()
        door.send_text("p")
        door.wait_for_text(NOT_AVAILABLE)
        door.wait_for_text(PRESS_KEY)
        self.assertNotIn(REASON_PROMPT, "\n".join(door.screen_text()))
        door.send_text("x")  # only Enter goes on
        time.sleep(0.5)
        self.assertIn(NOT_AVAILABLE, "\n".join(door.screen_text()))
        door.send_key("Enter")
        self.leave(door)
        self.assertNotIn("User paging system operator", self.log_events())

    def test_unanswered_page_rings_its_length_then_says_no_response(self):
        door = self.start_at_menu(hours_around_now() + ["PageDuration 3"])
        door.send_text("p")
        door.wait_for_text(REASON_PROMPT)
        # The input field: 77 box characters in brackets for an ANSI caller.
        door.wait_for_text("[" + "\u2500" * 77 + "]")
        door.send_text("need help with a vote")
        door.send_key("Enter")
        door.wait_for_text(PAGING)
        door.wait_for_text("[Want-Chat]", timeout=5)
        col, row = door.wait_for_text(PAGING + "...", timeout=10)
        door.wait_for_text("No response.", timeout=10)
        line = door.screen_text()[row - 1]
        self.assertEqual(line.rstrip(), PAGING + "... No response.", "three rings, three dots")
        door.wait_for_text(PRESS_KEY)
        door.send_key("Enter")
        self.leave(door)
        events = self.log_events()
        self.assertIn("User paging system operator", events)
        self.assertEqual(events[events.index("User paging system operator") + 1],
                         "Reason for chat: need help with a vote")
        self.assertNotIn("Entering sysop chat mode", events)

    def test_sysop_answers_during_the_ring_and_the_page_ends_with_the_chat(self):
        door = self.start_at_menu(hours_around_now() + ["PageDuration 30"])
        door.send_text("p")
        door.wait_for_text(REASON_PROMPT)
        door.send_text("hello sysop")
        door.send_key("Enter")
        door.wait_for_text(PAGING + ".")
        door.send_key("M-c")
        door.wait_for_text("The system operator has placed you in chat mode to talk with you:")
        door.wait_for_gone("[Want-Chat]", timeout=5)
        door.send_text("hi caller")
        door.wait_for_text("hi caller")
        door.send_key("Escape")
        # The page is over with the chat: straight back to the menu, with no
        # further rings and no "No response." on the way.
        door.wait_for_gone("hi caller", timeout=10)
        door.wait_for_text(MENU)
        time.sleep(2)
        screen = "\n".join(door.screen_text())
        self.assertNotIn("No response.", screen)
        self.assertNotIn(PRESS_KEY, screen)
        self.leave(door)
        events = self.log_events()
        for text in ("User paging system operator", "Reason for chat: hello sysop",
                     "Entering sysop chat mode", "Terminating sysop chat mode"):
            self.assertIn(text, events)
        self.assertLess(events.index("User paging system operator"),
                        events.index("Entering sysop chat mode"))

    def test_an_empty_reason_cancels_the_page_silently(self):
        door = self.start_at_menu(hours_around_now())
        door.send_text("p")
        door.wait_for_text(REASON_PROMPT)
        door.send_key("Enter")
        door.wait_for_text(MENU, timeout=10)
        self.assertNotIn(PAGING, "\n".join(door.screen_text()))
        self.leave(door)
        self.assertNotIn("User paging system operator", self.log_events())


if __name__ == "__main__":
    harness.main()
