"""A whole visit as the caller sees it: the menu, choosing, paging, colours, leaving."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from door_harness import (  # noqa: E402
    BASE_TIME,
    DAY,
    END_PROMPT,
    PAGE_PROMPT,
    SGR,
    Caller,
    bulletin_bytes,
    drop_file,
    numbered,
)


def date_text(stamp):
    return time.strftime("%m/%d/%Y", time.localtime(stamp))


# Three bulletins, written in an order that is not their age.
OLDEST = BASE_TIME
NEWEST = BASE_TIME + 20 * DAY
MIDDLE = BASE_TIME + 10 * DAY
THREE = {
    "OLD.BUL": (bulletin_bytes("The oldest one", ["old text"]), OLDEST),
    "NEW.BUL": (bulletin_bytes("   The newest one", ["|R", "red text", "|YC", "centred"]), NEWEST),
    "MID.BUL": (bulletin_bytes("The middle one", ["middle text"]), MIDDLE),
}


class VisitTest(unittest.TestCase):
    def start(self, bulletins=THREE, **kwargs):
        caller = Caller(bulletins, **kwargs)
        self.addCleanup(caller.close)
        caller.wait_for(" Selection:")
        caller.quiet(0.1)
        return caller

    def test_menu_frame_and_columns_newest_first(self):
        caller = self.start()
        lines = caller.lines()
        top = caller.row_with("╔")
        self.assertEqual(lines[top], "   ╔" + "═" * 72 + "╗   ")
        title = lines[top + 1]
        self.assertEqual(title[3], "║")
        self.assertEqual(title[76], "║")
        self.assertIn("░░▒▒▓▓██  Harbour Light  ██▓▓▒▒░░", title)
        self.assertEqual(lines[top + 2], "   ╠" + "═" * 72 + "╣   ")

        rows = lines[top + 3 : top + 6]
        expected = [
            ("A", "The newest one", NEWEST),
            ("B", "The middle one", MIDDLE),
            ("C", "The oldest one", OLDEST),
        ]
        for row, (letter, description, stamp) in zip(rows, expected):
            self.assertEqual(row[3], "║")
            self.assertEqual(row[6], letter)  # column 7
            self.assertEqual(row[11:61].rstrip(), description)  # columns 12 to 61
            self.assertEqual(row[61:71], date_text(stamp))  # columns 62 to 71
            self.assertEqual(row[76], "║")
        self.assertEqual(lines[top + 6], "   ║" + " " * 72 + "║   ")
        self.assertEqual(lines[top + 7][3:], "║  X    Exit to the BBS" + " " * 50 + "║   ")
        self.assertEqual(lines[top + 8], "   ╠" + "═" * 72 + "╣   ")
        footer = lines[top + 9]
        self.assertEqual((footer[3], footer[76]), ("║", "║"))
        self.assertTrue(footer[4:76].strip())
        self.assertEqual(lines[top + 10], "   ╚" + "═" * 72 + "╝   ")
        self.assertEqual(lines[top + 11].rstrip(), " Selection:")

        caller.send("X")
        status, _ = caller.wait_exit()
        self.assertEqual(status, 0)

    def test_a_letter_shows_its_bulletin_and_the_menu_comes_back(self):
        caller = self.start()
        mark = len(caller.received)
        caller.send("b")
        caller.wait_for(END_PROMPT, start=mark)
        caller.quiet(0.1)
        screen = caller.screen_text()
        self.assertIn("The middle one", screen)
        self.assertIn("middle text", screen)
        self.assertNotIn("old text", screen)
        header = caller.lines()[caller.row_with("The middle one")]
        self.assertEqual(header[3:7], "║  ░")
        self.assertEqual(header[72:77], "▒░  ║")

        mark = len(caller.received)
        caller.send("\r")
        caller.wait_for(" Selection:", start=mark)
        caller.send("x")
        status, _ = caller.wait_exit()
        self.assertEqual(status, 0)

    def test_invalid_keys_are_ignored_and_not_echoed(self):
        caller = self.start()
        mark = len(caller.received)
        caller.send("d9\r?Zq ")
        caller.quiet(0.4)
        self.assertEqual(caller.received[mark:], b"")
        self.assertIsNone(caller.process.poll())
        caller.send("c")
        caller.wait_for("old text", start=mark)
        self.assertEqual(caller.received[mark : mark + 1], b"c")

    def test_page_prompts_after_the_19th_line_then_every_22(self):
        long = {"LONG.BUL": (bulletin_bytes("A long one", numbered(50)), BASE_TIME)}
        caller = self.start(long, dropfile=drop_file(graphics="0"))
        caller.send("A")
        at = caller.wait_for(PAGE_PROMPT)
        caller.quiet(0.2)
        self.assertIn(b"Line 19\r\n" + PAGE_PROMPT.encode(), caller.received)
        self.assertNotIn(b"Line 20", caller.received)
        # On the caller's 24-line screen the prompt stands just below line 19.
        prompt_row = caller.row_with(PAGE_PROMPT.strip())
        self.assertEqual(caller.lines()[prompt_row - 1].rstrip(), "Line 19")

        caller.send("\r")
        at = caller.wait_for(PAGE_PROMPT, start=at)
        caller.quiet(0.2)
        self.assertNotIn(b"Line 42", caller.received)
        lines = caller.lines()
        prompt_row = caller.row_with(PAGE_PROMPT.strip())
        self.assertEqual(lines[prompt_row - 1].rstrip(), "Line 41")
        # The erased first prompt was overwritten by line 20: no prompt text left above.
        self.assertEqual(caller.screen_text().count("Press Enter"), 1)
        self.assertIn("Line 20", caller.screen_text())

        caller.send("\r")
        caller.wait_for(END_PROMPT, start=at)
        self.assertIn(b"Line 50\r\n" + END_PROMPT.encode(), caller.received)
        caller.send("\r")
        caller.wait_for(" Selection:", start=at)
        caller.send("x")
        self.assertEqual(caller.wait_exit()[0], 0)

    def test_q_at_the_page_prompt_stops_the_listing(self):
        long = {"LONG.BUL": (bulletin_bytes("A long one", numbered(50)), BASE_TIME)}
        caller = self.start(long)
        caller.send("a")
        at = caller.wait_for(PAGE_PROMPT)
        caller.send("q")
        caller.wait_for(" Selection:", start=at)
        caller.quiet(0.1)
        self.assertNotIn(b"Line 20", caller.received)
        self.assertNotIn(END_PROMPT.encode(), caller.received)
        caller.send("x")
        self.assertEqual(caller.wait_exit()[0], 0)

    def test_colours_on_the_wire_for_an_ansi_caller(self):
        caller = self.start()
        self.assertRegex(caller.received, SGR)
        lines = caller.lines()
        top = caller.row_with("╔")
        self.assertEqual(caller.colour_at(top, 3), ("blue", True))  # frame
        self.assertEqual(caller.colour_at(top + 3, 6), ("brown", True))  # letter: bright yellow
        self.assertEqual(caller.colour_at(top + 3, 11), ("green", True))  # description
        self.assertEqual(lines[top + 11][:11], " Selection:")
        self.assertEqual(caller.colour_at(top + 11, 1), ("cyan", True))

        caller.send("a")
        caller.wait_for(END_PROMPT)
        caller.quiet(0.1)
        red = caller.row_with("red text")
        self.assertEqual(caller.colour_at(red, 0), ("red", True))
        centred = caller.row_with("centred")
        line = caller.lines()[centred]
        self.assertEqual(line.index("centred"), (79 - len("centred")) // 2)
        self.assertEqual(caller.colour_at(centred, line.index("centred")), ("brown", True))

    def test_no_colours_for_a_plain_caller(self):
        caller = self.start(dropfile=drop_file(graphics="0"))
        caller.send("a")
        caller.wait_for(END_PROMPT)
        mark = len(caller.received)
        caller.send("\r")
        caller.wait_for(" Selection:", start=mark)
        self.assertNotRegex(caller.received, SGR)
        self.assertIn(b"red text", caller.received)
        for row in range(caller.screen.lines):
            for x in range(caller.screen.columns):
                self.assertEqual(caller.screen.buffer[row][x].fg, "default")
        caller.send("X")
        self.assertEqual(caller.wait_exit()[0], 0)


if __name__ == "__main__":
    unittest.main()
