"""A sysop's terminal that stops reading: the door's standard input and output are a
pseudo-terminal whose other side is never read, so it fills after a few dozen pages of
the local screen. The caller pages on through a long bulletin all the same; SIGTERM and a
hang-up still end the door at once, and the sysop's terminal is given back."""

import fcntl
import os
import signal
import struct
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from door_harness import PAGE_PROMPT, bulletin_bytes  # noqa: E402
from fault_harness import MENU_PROMPT, FaultVisit, finish, parallel_load_tests  # noqa: E402

load_tests = parallel_load_tests

# Lines of varied text, so that every page is drawn anew on the local screen.
LINES = ["%05d %s" % (i, ("the quick brown fox %d jumps " % (i * 7919 % 1000)) * 3)
         for i in range(1, 6001)]
LONG = bulletin_bytes("The long one", LINES)
# Far more pages than a pseudo-terminal holds of the local screen (about 64 KB).
PAGES = 120


class UnreadSysopTerminal(FaultVisit):
    """The sysop's pseudo-terminal, 80x25, that nobody reads."""

    def __init__(self):
        super().__init__({"LONG.BUL": LONG}, sysop_terminal=True)
        fcntl.ioctl(self.sysop_slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.env["TERM"] = "xterm-256color"
        self.env["LC_ALL"] = "C.UTF-8"

    def drain_sysop(self):
        pass  # the terminal is never read

    def close(self):
        super().close()
        os.close(self.sysop_master)

    def unread(self):
        return int.from_bytes(
            fcntl.ioctl(self.sysop_master, termios.FIONREAD, b"\0\0\0\0"), "little")


class StalledSysopTerminal(unittest.TestCase):
    def paging(self):
        visit = UnreadSysopTerminal().start()
        self.addCleanup(visit.close)
        prompt = PAGE_PROMPT.encode()
        start = 0
        for stop, expected in ((MENU_PROMPT, 1), (prompt, PAGES)):
            for page in range(expected):
                deadline = time.monotonic() + 5
                while visit.received.find(stop, start) < 0:
                    if time.monotonic() > deadline or visit.poll() is not None:
                        self.fail("page %d of the caller's never came (status %r, the sysop's "
                                  "terminal holds %d bytes unread)" % (
                                      page, visit.status, visit.unread()))
                    visit.pump(0.02)
                start = visit.received.find(stop, start) + len(stop)
                visit.send(b"a" if stop == MENU_PROMPT else b"\r")
        # The local screen filled its terminal long ago (the reading side shows at most 4 KB
        # of what waits), and the caller was served all along.
        self.assertGreaterEqual(visit.unread(), 4000)
        return visit

    def test_the_caller_pages_on_and_sigterm_ends_the_door(self):
        visit = self.paging()
        cause = time.monotonic()
        os.kill(visit.pid, signal.SIGTERM)
        finish(self, visit, 255, cause)

    def test_a_hang_up_is_noticed(self):
        visit = self.paging()
        finish(self, visit, 0, visit.hang_up())


if __name__ == "__main__":
    unittest.main()
