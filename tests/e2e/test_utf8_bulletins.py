"""A bulletin and a title written in UTF-8, seen by a caller on a pseudo-terminal: in code page
437 by default, as UTF-8 with TAVLIN_CHARSET=utf-8; a code page 437 bulletin beside them keeps
its bytes."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from door_harness import BASE_TIME, DAY, Caller  # noqa: E402

# UTF-8: accented letters, box pieces, a half, and a euro sign (no glyph in code page 437).
UTF8_BULLETIN = (
    "Caf\u00e9 news\r\n|GC\r\n\u2554\u2550\u2557 \u00bd price \u20ac\r\n"
    "|G2\r\n\u2500\u2500 na\u00efve \u2500\u2500\r\n"
).encode("utf-8")
# Code page 437: a box, "├⌐é" (whose first two bytes alone would be UTF-8 for "é") and shades.
CP437_BULLETIN = b"Plain news\r\n\xc9\xcd\xbb \xc3\xa9\x82 \xb0\xb1\xb2\r\n"
TITLE = "Caf\u00e9 \u2554\u2550\u2557 Board"


def centred(text):
    """The text centred in 79 columns, as the viewer centres (the odd blank on the right)."""
    left = (79 - len(text)) // 2
    return b" " * left + text + b" " * (79 - len(text) - left)


class Utf8BulletinsTest(unittest.TestCase):
    def visit(self, charset):
        """The caller's bytes of the menu and both bulletins."""
        saved = os.environ.pop("TAVLIN_CHARSET", None)
        if charset is not None:
            os.environ["TAVLIN_CHARSET"] = charset
        try:
            caller = Caller(
                {
                    "CAFE.BUL": (UTF8_BULLETIN, BASE_TIME + DAY),
                    "PLAIN.BUL": (CP437_BULLETIN, BASE_TIME),
                },
                # The harness writes the title in code page 437: these are the UTF-8 bytes.
                title=TITLE.encode("utf-8").decode("cp437"),
            )
        finally:
            os.environ.pop("TAVLIN_CHARSET", None)
            if saved is not None:
                os.environ["TAVLIN_CHARSET"] = saved
        self.addCleanup(caller.close)
        at = caller.wait_for("Selection:")
        for key in "AB":
            caller.send(key)
            at = caller.wait_for("Press Enter to Continue :", start=at)
            caller.send("\r")
            at = caller.wait_for("Selection:", start=at)
        caller.send("X")
        self.assertEqual(caller.wait_exit()[0], 0, caller.door_log())
        return caller.received

    def test_a_code_page_437_caller_gets_code_page_437(self):
        got = self.visit(None)
        self.assertIn(b"Caf\x82 \xc9\xcd\xbb Board", got)  # the title
        self.assertIn(b"Caf\x82 news", got)  # the description, in the menu and the header
        # Centred over 79 columns by its 13 characters, not the 21 bytes of its UTF-8.
        self.assertIn(centred(b"\xc9\xcd\xbb \xab price ?") + b"\r\n", got)
        self.assertIn(b"  \xc4\xc4 na\x8bve \xc4\xc4\r\n", got)
        self.assertIn(b"\xc9\xcd\xbb \xc3\xa9\x82 \xb0\xb1\xb2\r\n", got)  # unchanged
        self.assertNotIn("\u00e9".encode("utf-8") + b" news", got)

    def test_a_utf8_caller_gets_the_glyphs_as_utf8(self):
        got = self.visit("utf-8")
        self.assertIn(TITLE.encode("utf-8"), got)
        self.assertIn("Caf\u00e9 news".encode("utf-8"), got)
        self.assertIn(
            centred(b"\xc9\xcd\xbb \xab price ?").decode("cp437").encode("utf-8"), got
        )
        self.assertIn("  \u2500\u2500 na\u00efve \u2500\u2500\r\n".encode("utf-8"), got)
        # The code page 437 bulletin as its glyphs.
        self.assertIn("\u2554\u2550\u2557 \u251c\u2310\u00e9 \u2591\u2592\u2593".encode("utf-8"), got)
        got.decode("utf-8")  # every byte the caller got is UTF-8


if __name__ == "__main__":
    unittest.main()
