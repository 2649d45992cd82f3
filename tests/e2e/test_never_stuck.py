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

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from door_harness import PAGE_PROMPT, bulletin_bytes, drop_file, numbered  # noqa: E402
from fault_harness import (  # noqa: E402
    MENU_PROMPT, FaultVisit, cpu_seconds, finish, parallel_load_tests, unlock, write_lock)

load_tests = parallel_load_tests

LONG = bulletin_bytes("A very long one", numbered(40000))
SHORT = bulletin_bytes("A short one", ["Only line"])
WIDE = bulletin_bytes("Wide lines", ["%-79s" % ("Line %d " % i + "x" * 60) for i in range(40000)])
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
        fd = write_lock(path, kind)
        self.addCleanup(os.close, fd)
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


class CallerHoldsTheOutput(Case):
    """A caller with a 1-minute allowance who holds the output back mid-bulletin and stays
    connected is ended by the time limit all the same, at the first minute boundary."""

    @table([
        # name, XOFF (else the caller stops reading), seconds from the boundary to the end
        ("xoff", True, 2.0),
        # The line's last bytes get their two seconds to leave when the door lets go.
        ("caller_stops_reading", False, 4.0),
    ])
    def held(self, xoff, within):
        # Not in the last seconds of a minute: the limit must strike while the output is held.
        if time.time() % 60 > 55:
            time.sleep(60.5 - time.time() % 60)
        started = time.time()
        boundary = started - started % 60 + 60
        visit = self.visit({"WIDE.BUL": WIDE}, dropfile=drop_file(minutes=1)).start()
        visit.wait_for(MENU_PROMPT)
        # Pages answered ahead (no more than the door's 300-byte ring keeps), far more output
        # than the line holds: the door is held in the middle of a page, not at a prompt.
        visit.send(b"a" + b"\r" * 250 + (XOFF if xoff else b""))
        if xoff:
            ended = visit.wait_exit(boundary - time.time() + 8)[1]  # reading all the while
        else:
            ended = wait_without_reading(visit, boundary - time.time() + 8)
        ended_wall = time.time() - (time.monotonic() - ended)
        self.assertGreater(ended_wall, boundary - 0.5, "ended before the time limit")
        print("\nheld output (%s): ended %.2f s after the minute boundary"
              % ("XOFF" if xoff else "not read", ended_wall - boundary), file=sys.stderr)
        self.assertNotIn(b"Line 5000 ", visit.received)
        finish(self, visit, 0, ended - (ended_wall - boundary), within=within)


class HeldOutputCostsNothing(Case):
    """A caller who stops reading mid-bulletin and stays connected holds the door asleep: the
    line's kernel buffer and the door's wire full, neither the door nor the line's thread runs
    until room appears, a limit strikes or the line ends. The door's processor time over three
    seconds of the hold stays far below what a busy loop would use (one second and more on a
    loaded machine); once the caller reads again the output flows on, and a hang-up is still
    acted on at once."""

    @table([
        ("pty", "pty"),
        ("unix_socket", "unix"),
        ("tcp", "tcp"),
    ])
    def held(self, line):
        visit = self.visit({"WIDE.BUL": WIDE}, line=line).start()
        visit.wait_for(MENU_PROMPT)
        visit.send(b"a" + b"\r" * 250)
        time.sleep(1.0)  # the buffers fill; nobody reads from here on
        before, began = cpu_seconds(visit.pid), time.monotonic()
        time.sleep(3.0)
        used, seconds = cpu_seconds(visit.pid) - before, time.monotonic() - began
        print("\nheld output (%s): %.2f s of processor time in %.2f s"
              % (line, used, seconds), file=sys.stderr)
        self.assertIsNone(visit.poll(), "the door ended while held; log %r" % visit.door_log())
        self.assertLess(used, 0.3, "the door runs while the caller holds its output")
        # Read again: the output flows on to the last page the Enters typed ahead reach, which
        # the buffers held at no time.
        prompt, deadline = PAGE_PROMPT.encode(), time.monotonic() + 10
        while visit.received.count(prompt) < 251:
            self.assertLess(time.monotonic(), deadline, "the output did not flow on")
            visit.pump(0.1)
        finish(self, visit, 0, visit.hang_up(), within=2.0)


class SysopHangsUpUnderXoff(Case):
    """Alt-H hangs up a caller who holds XOFF within three seconds, and drops the line."""

    @table([
        ("at_the_menu", False),
        ("at_a_page_prompt", True),
    ])
    def alt_h(self, in_bulletin):
        visit = self.visit({"LONG.BUL": LONG}, sysop_terminal=True).start()
        start = visit.wait_for(MENU_PROMPT)
        if in_bulletin:
            visit.send(b"a")
            visit.wait_for(PAGE_PROMPT, start=start)
        visit.send(XOFF)
        visit.pump(0.2)
        self.assertIsNone(visit.poll())
        cause = time.monotonic()
        os.write(visit.sysop_master, ALT_H)
        _, ended = visit.wait_exit(timeout=8)
        print("\nAlt-H under XOFF (%s): ended %.2f s after the key"
              % ("page prompt" if in_bulletin else "menu", ended - cause), file=sys.stderr)
        finish(self, visit, 0, cause, within=3.0)


class HugeLine(Case):
    """A 2 GB bulletin whose first line never ends."""

    def huge(self, **kwargs):
        return self.visit({"HUGE.BUL": sparse_huge_line, "SHORT.BUL": SHORT}, **kwargs)

    def test_the_menu_comes_at_once(self):
        visit = self.huge()
        began = time.monotonic()
        visit.start()
        visit.wait_for(MENU_PROMPT, timeout=10)
        seconds = time.monotonic() - began
        self.assertLess(seconds, 2.0, "the menu was held back")
        self.assertIn(b"Huge line", visit.received)
        visit.send(b"x")
        finish(self, visit, 0, time.monotonic())

    @table([
        # name, status, what ends the visit while the viewer skips the huge line
        ("hang_up", 0, lambda visit: visit.hang_up()),
        ("sigterm", 255, lambda visit: os.kill(visit.pid, signal.SIGTERM)),
        ("sysop_ctrl_break", 255, lambda visit: os.write(visit.sysop_master, CTRL_BACKSLASH)),
    ])
    def while_viewed(self, status, cause):
        visit = self.huge(sysop_terminal=True).start()
        start = visit.wait_for(MENU_PROMPT, timeout=10)
        visit.send(b"a")
        visit.wait_for(b"\x1b[2J", start=start)
        visit.pump(0.3)  # the viewer is skipping the rest of the first line
        self.assertIsNone(visit.poll())
        moment = time.monotonic()
        cause(visit)
        finish(self, visit, status, moment, within=1.0)


class LockedAtStartUp(Case):
    """Bulletins held by a writer's lock when the door starts."""

    LOCKED = ("NEWS.BUL", "RULES.BUL", "FILES.BUL")

    def locked(self, count, kind):
        bulletins = {name: bulletin_bytes("Locked %d" % i, ["held"])
                     for i, name in enumerate(self.LOCKED[:count])}
        bulletins["SHORT.BUL"] = SHORT
        visit = self.visit(bulletins)
        fds = [self.lock(os.path.join(visit.home, name), kind) for name in self.LOCKED[:count]]
        return visit, fds

    @table([
        # name, bulletins locked, lock kind
        ("one_flock", 1, "flock"),
        ("three_record_locks", 3, "fcntl"),
    ])
    def left_out(self, count, kind):
        visit, _ = self.locked(count, kind)
        began = time.monotonic()
        visit.start()
        visit.wait_for(MENU_PROMPT, timeout=30)
        seconds = time.monotonic() - began
        self.assertLess(seconds, 3.0, "start-up waited for the locked bulletins")
        self.assertIn(b"A short one", visit.received)
        self.assertNotIn(b"Locked", visit.received)
        visit.send(b"x")
        finish(self, visit, 0, time.monotonic())

    def test_freed_within_the_wait_is_listed(self):
        visit, fds = self.locked(1, "flock")
        visit.start()
        visit.pump(0.5)
        unlock(fds[0], "flock")
        visit.wait_for(MENU_PROMPT, timeout=3.0)
        self.assertIn(b"Locked 0", visit.received)
        visit.send(b"x")
        finish(self, visit, 0, time.monotonic())

    def test_hang_up_during_the_wait(self):
        visit, _ = self.locked(3, "flock")
        visit.start()
        visit.pump(0.5)
        self.assertIsNone(visit.poll())
        finish(self, visit, 0, visit.hang_up(), within=1.0)


if __name__ == "__main__":
    unittest.main()
