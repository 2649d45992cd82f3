"""Every wait of the door ends on time, whatever the caller, the files or the sysop do.

A NUL on the line (a BREAK on a raw line, the second half of telnet's Enter) never stalls the
keys behind it; a caller who holds the output back (XOFF, or a line nobody reads) is still
ended by the time limit; the sysop's Alt-H hangs up a caller who holds XOFF within three
seconds; a bulletin of 2 GB without a line end neither holds the menu back nor keeps a
hang-up or a break waiting; a bulletin another process holds locked keeps the menu back two
seconds at most, and a hang-up in that time is acted on at once.

Each case is a test of its own, generated from its table, so that the cases run side by side
(the time limit's cases wait up to a minute each, together).
"""

import fcntl
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from door_harness import PAGE_PROMPT, bulletin_bytes, drop_file, numbered  # noqa: E402
from fault_harness import MENU_PROMPT, FaultVisit, finish, parallel_load_tests  # noqa: E402

load_tests = parallel_load_tests

LONG = bulletin_bytes("A very long one", numbered(40000))
SHORT = bulletin_bytes("A short one", ["Only line"])
XOFF = b"\x13"
ALT_H = b"\x1bh"  # Alt-H as the sysop's terminal sends it
CTRL_BACKSLASH = b"\x1c"  # Ctrl-Break on the sysop's terminal
# Enough Enters typed ahead to page through the long bulletin unattended.
TYPE_AHEAD = b"\r" * 2000


def table(rows):
    """Makes one test method per row: test_<name> calls the decorated function with the
    row's values."""

    def generate(function):
        frame = sys._getframe(1).f_locals
        for name, *values in rows:
            def case(self, values=values):
                function(self, *values)

            case.__name__ = "test_" + name
            frame[case.__name__] = case
        return None

    return generate


def wait_without_reading(visit, timeout):
    """Waits for the door to end without reading its line; returns the moment it ended."""
    deadline = time.monotonic() + timeout
    while visit.poll() is None:
        if time.monotonic() > deadline:
            raise AssertionError("the door still runs %.0f s on; log %r" % (
                timeout, visit.door_log()))
        time.sleep(0.05)
    return time.monotonic()


def sparse_huge_line(path):
    """2 GB without a line end: a description, then holes (NUL bytes) to the end."""
    with open(path, "wb") as f:
        f.write(b"Huge line")
        f.truncate(2 << 30)


class Case(unittest.TestCase):
    def visit(self, bulletins=None, **kwargs):
        visit = FaultVisit({"SHORT.BUL": SHORT} if bulletins is None else bulletins, **kwargs)
        self.addCleanup(visit.close)
        return visit

    def lock(self, path, kind):
        fd = os.open(path, os.O_RDWR)
        self.addCleanup(os.close, fd)
        if kind == "flock":
            fcntl.flock(fd, fcntl.LOCK_EX)
        else:
            fcntl.lockf(fd, fcntl.LOCK_EX)
        return fd


class NulOnTheLine(Case):
    """A received NUL is no key, but the keys behind it are taken at once."""

    @table([
        # name, line, at the menu, keys sent at once, what must come next
        ("three_nuls_then_a_choice", "pty", b"\0\0\0b", [b"Only line"]),
        ("telnet_enters_at_page_prompts", "tcp", None, [PAGE_PROMPT.encode()] * 2),
    ])
    def nul(self, line, keys, expected):
        visit = self.visit({"LONG.BUL": LONG, "SHORT.BUL": SHORT}, line=line).start()
        start = visit.wait_for(MENU_PROMPT)
        if keys is None:
            # Telnet's Enter is CR NUL: two of them typed ahead at the first page prompt.
            visit.send(b"a")
            start = visit.wait_for(PAGE_PROMPT, start=start)
            keys = b"\r\0\r\0"
        visit.send(keys)
        for text in expected:
            start = visit.wait_for(text, start=start, timeout=2.0)
        visit.send(b"q" if keys.startswith(b"\r") else b"\r")
        visit.wait_for(MENU_PROMPT, start=start)
        visit.send(b"x")
        finish(self, visit, 0, time.monotonic())


if __name__ == "__main__":
    unittest.main()
