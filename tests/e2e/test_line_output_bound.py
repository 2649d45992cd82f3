"""Output held beyond the UART stays small in time: on a line whose caller reads slowly, an
XOFF stops the text after at most a few KB more (what the door let the kernel queue, as the
kernel counts it, and its own wire buffer), not after the hundreds of KB or megabytes that a
socket's own buffers hold."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from door_harness import PAGE_PROMPT, bulletin_bytes, numbered  # noqa: E402
from fault_harness import MENU_PROMPT, FaultVisit, finish, parallel_load_tests  # noqa: E402

load_tests = parallel_load_tests

LONG_LINES = 40000
BULLETINS = {"LONG.BUL": bulletin_bytes("A very long one", numbered(LONG_LINES))}
XOFF = b"\x13"

# The queue bound of a line of unknown speed and the wire buffer, with room for a batch in
# flight and for the caller's own small receive buffer on TCP.
MOST_AFTER_XOFF = 40 * 1024
# Enters typed ahead of the page prompts, kept topped up, fewer than the receive ring holds:
# the caller's reading alone paces the text.
AHEAD = 200
# The slow caller: 4 KB every 50 ms.
READ_SIZE = 4096
READ_EVERY = 0.05


class SlowCaller(FaultVisit):
    """A caller on a socket who reads slowly; on TCP with a small receive window of its own, as
    a caller far away on a slow link, so that what waits stays on the door's side."""

    def __init__(self, kind):
        super().__init__(BULLETINS, line=kind, receive_buffer=4096)
        self.enters = 0
        self.prompts = 0

    def read_slowly(self, answer=True):
        """One slow read: what came, b"" when nothing did. Each page prompt read is answered
        with Enter while answer holds."""
        time.sleep(READ_EVERY)
        try:
            got = os.read(self.master, READ_SIZE)
        except BlockingIOError:
            return b""
        prompt = PAGE_PROMPT.encode()
        self.prompts += (self.received[-len(prompt):] + got).count(prompt)
        self.received += got
        if answer:
            self.type_ahead()
        return got

    def type_ahead(self):
        more = AHEAD - (self.enters - self.prompts)
        if more > 0:
            os.write(self.master, b"\r" * more)
            self.enters += more


class XoffOnASlowSocket(unittest.TestCase):
    def check(self, kind):
        visit = SlowCaller(kind)
        self.addCleanup(visit.close)
        visit.start()
        visit.wait_for(MENU_PROMPT)
        mark = len(visit.received)
        visit.send(b"a")
        visit.wait_for(b"Line 1\r\n", start=mark)
        visit.prompts = visit.received.count(PAGE_PROMPT.encode(), mark)
        visit.type_ahead()
        for _ in range(20):  # a second of slow reading: every buffer on the way fills
            visit.read_slowly()
        os.write(visit.master, XOFF)
        after = 0
        quiet_since = time.monotonic()
        deadline = quiet_since + 15
        while time.monotonic() - quiet_since < 0.5 and time.monotonic() < deadline:
            got = visit.read_slowly(answer=False)
            if got:
                after += len(got)
                quiet_since = time.monotonic()
        self.assertLessEqual(after, MOST_AFTER_XOFF, "bytes that came after the XOFF")
        self.assertLess(time.monotonic(), deadline, "the text never stopped")
        self.assertIsNone(visit.poll())
        finish(self, visit, 0, visit.hang_up())

    def test_socket_pair(self):
        self.check("unix")

    def test_tcp_with_a_small_window(self):
        self.check("tcp")


if __name__ == "__main__":
    unittest.main()
