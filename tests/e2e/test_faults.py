"""Visits that end badly: the caller hangs up, pauses the line, runs out of time or breaks
off. Every one of them must give the line back to the BBS with exit status 0, at once."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from door_harness import (  # noqa: E402
    BASE_TIME,
    PAGE_PROMPT,
    Caller,
    bulletin_bytes,
    drop_file,
    numbered,
)

# Long enough that it cannot have been sent whole when the caller hangs up.
LONG = {
    "LONG.BUL": (bulletin_bytes("A very long one", numbered(5000)), BASE_TIME),
    "SHORT.BUL": (bulletin_bytes("A short one", ["short"]), BASE_TIME - 100),
}

# How long the door may take to notice a dead line and leave.
PROMPT_EXIT_SECONDS = 2.0


class FaultTest(unittest.TestCase):
    def start(self, bulletins=LONG, **kwargs):
        caller = Caller(bulletins, **kwargs)
        self.addCleanup(caller.close)
        return caller

    def assert_left_at_once(self, caller):
        status, seconds = caller.wait_exit(timeout=PROMPT_EXIT_SECONDS + 3)
        self.assertEqual(status, 0, caller.door_log())
        self.assertLess(seconds, PROMPT_EXIT_SECONDS)

    def test_hang_up_during_the_menu(self):
        caller = self.start()
        caller.wait_for(" Selection:")
        caller.hang_up()
        self.assert_left_at_once(caller)

    def test_hang_up_at_a_page_prompt_of_a_long_bulletin(self):
        caller = self.start()
        caller.wait_for(" Selection:")
        caller.send("a")
        at = caller.wait_for(PAGE_PROMPT)
        caller.send("\r")
        caller.wait_for(PAGE_PROMPT, start=at)
        caller.hang_up()
        self.assert_left_at_once(caller)

    def test_hang_up_while_a_long_bulletin_is_being_sent(self):
        caller = self.start(dropfile=drop_file(graphics="1"))
        caller.wait_for(" Selection:")
        caller.send("a")
        caller.wait_for("Line 3\r\n")
        caller.hang_up()
        self.assert_left_at_once(caller)

    def test_xoff_then_hang_up(self):
        caller = self.start()
        caller.wait_for(" Selection:")
        caller.send("a")
        caller.wait_for("A very long one")
        caller.send(b"\x13")  # Ctrl-S: the caller pauses the output
        # The door holds its output back while the line is paused.
        caller.quiet(0.3)
        held = len(caller.received)
        caller.pump(0.3)
        self.assertEqual(len(caller.received), held)
        self.assertIsNone(caller.process.poll())
        caller.hang_up()
        self.assert_left_at_once(caller)

    def test_a_drop_file_granting_no_minutes_ends_at_the_first_input(self):
        caller = self.start(dropfile=drop_file(minutes=0))
        caller.wait_for("Time limit exceeded!")
        status, _ = caller.wait_exit()
        self.assertEqual(status, 0)
        # The menu was drawn whole first; the limit struck when it waited for the choice.
        self.assertLess(
            caller.received.find(b" Selection:"), caller.received.find(b"Time limit exceeded!")
        )
        self.assertNotIn(b"\x1b[2J", caller.received)  # no bulletin was shown

    def test_ctrl_c_from_the_caller_ends_the_visit(self):
        caller = self.start()
        caller.wait_for(" Selection:")
        caller.send(b"\x03")
        status, _ = caller.wait_exit()
        self.assertEqual(status, 0)

    def test_ctrl_c_at_a_page_prompt_runs_the_bulletin_out_and_leaves(self):
        caller = self.start()
        caller.wait_for(" Selection:")
        caller.send("a")
        caller.wait_for(PAGE_PROMPT)
        caller.send(b"\x03")
        status, _ = caller.wait_exit(timeout=20)
        self.assertEqual(status, 0)
        # The rest of the bulletin went on without stopping for the prompts.
        self.assertIn(b"Line 5000\r\n", caller.received)


if __name__ == "__main__":
    unittest.main()
