"""The sysop keys that hand the terminal to something else and back, on the
real door in tmux: Alt+J runs the sysop's shell on the ordinary screen in
cooked mode and the door comes back redrawn; Alt+C opens a chat on the
door's screen, Escape ends it. Both leave their lines in the log.

The keys that end the door are in test_core_exits.py, those that only
change the status line in test_core_screens.py.
"""

import harness

MENU = "Select Command"


class SysopKeysTest(harness.DoorTestCase):
    def start_at_menu(self, env=None):
        door = self.open_door(args=["--local"], env=env)
        door.wait_for_text(MENU, timeout=15)
        door.wait_stable()
        return door

    def test_alt_j_runs_the_shell_in_cooked_mode_and_the_door_comes_back(self):
        door = self.start_at_menu(env={"COMSPEC": "/bin/sh", "PS1": "sysop-shell$ "})
        before = door.screen_cells()
        door.send_key("M-j")
        door.wait_for_text("sysop-shell$", timeout=10)
        self.assertFalse(door.alternate_on(), "the shell runs on the door's alternate screen")
        # Typed text is echoed and a line is run: the terminal is cooked again.
        door.send_text("stty -a | tr ' ' '\\n' | grep -x -e icanon -e echo | tr '\\n' ,; echo")
        door.send_key("Enter")
        door.wait_for_text("icanon,echo,", timeout=10)
        door.send_text("exit")
        door.send_key("Enter")
        door.wait_for_text("...Thanks for waiting", timeout=10)
        door.wait_for_text("[F9]=Help")
        door.wait_stable()
        self.assertTrue(door.alternate_on())
        cells = door.screen_cells()
        self.assertEqual(cells[23:], before[23:], "status line not redrawn after the shell")
        # The texts around the shell scrolled the output window; everything
        # above the prompt must be back, moved up by the same rows.
        text = ["".join(c for c, _ in row) for row in cells]
        self.assertIn("Please wait a moment...", "\n".join(text))
        shift = 11 - 1 - next(r for r, line in enumerate(text) if "[V] Vote on a Topic" in line)
        self.assertGreater(shift, 0)
        for r in range(shift, 20):
            self.assertEqual(cells[r - shift], before[r], "row %d not redrawn after the shell" % (r + 1))
        self.assertFalse(door.exited())
        door.send_text("e")
        self.assertEqual(door.wait_exit(15), 0)
        events = self.log_events()
        self.assertIn("Invoking operating system shell", events)
        self.assertIn("Returning from operating system shell", events)
        self.assertLess(events.index("Invoking operating system shell"),
                        events.index("Returning from operating system shell"))

    def test_alt_c_chats_in_the_sysop_colour_and_escape_ends_it(self):
        door = self.start_at_menu()
        door.send_key("M-c")
        door.wait_for_text("The system operator has placed you in chat mode to talk with you:")
        door.send_text("hello there")
        col, row = door.wait_for_text("hello there")
        cells = door.screen_cells()
        typed = cells[row - 1][col - 1:col - 1 + len("hello there")]
        self.assertEqual({a for _, a in typed}, {0x0C}, "the sysop's chat colour is bright red")
        door.send_key("Escape")
        door.wait_for_text("Chat mode ended.")
        self.assertFalse(door.exited())
        door.send_key("Enter")  # back at the menu's prompt: Enter redraws it
        door.wait_for_gone("Chat mode ended.")
        door.wait_for_text(MENU)
        door.send_text("e")
        self.assertEqual(door.wait_exit(15), 0)
        events = self.log_events()
        self.assertIn("Entering sysop chat mode", events)
        self.assertIn("Terminating sysop chat mode", events)


if __name__ == "__main__":
    harness.main()
