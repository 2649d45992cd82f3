"""The door against what goes wrong on a real line and a real disk.

The caller hangs up at random points of a visit, the door is broken off by signals in the
middle of its output, a socket peer vanishes, the caller floods the line, a bulletin is binary,
huge, or locked by another process, and the home directory cannot be read. Every case checks
the exit status and how soon it comes, the caller's line given back as it was, and nothing of
the door left running. Cases run side by side; the seed of the random points is printed.
"""

import fcntl
import os
import signal
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from door_harness import END_PROMPT, PAGE_PROMPT, bulletin_bytes, numbered  # noqa: E402
from fault_harness import (  # noqa: E402
    MENU_PROMPT,
    FaultVisit,
    finish,
    nobody_can_run_the_door,
    parallel_load_tests,
    peak_kib,
    rng,
    unlock,
    write_lock,
)

load_tests = parallel_load_tests

# Far more output than the line and the door's buffers hold together.
LONG_LINES = 40000
LONG = bulletin_bytes("A very long one", numbered(LONG_LINES))
SHORT = bulletin_bytes("A short one", ["Only line"])
BULLETINS = {"LONG.BUL": LONG, "SHORT.BUL": SHORT}
# Enough Enters typed ahead to page through the whole long bulletin unattended.
TYPE_AHEAD = b"\r" * (LONG_LINES // 22 + 10)

XOFF = b"\x13"
CTRL_C = b"\x03"


def pending_for_caller(visit):
    """Bytes the door has written that the caller has not read yet."""
    return int.from_bytes(fcntl.ioctl(visit.master, termios.FIONREAD, b"\0\0\0\0"), "little")


def next_prompt(visit, start, timeout=10.0):
    """Waits for the next page prompt, end prompt or menu after `start`; returns which and
    the offset past it."""
    deadline = time.monotonic() + timeout
    while True:
        found = []
        for prompt in (PAGE_PROMPT.encode(), END_PROMPT.encode(), MENU_PROMPT):
            at = visit.received.find(prompt, start)
            if at >= 0:
                found.append((at, prompt))
        if found:
            at, prompt = min(found)
            return prompt, at + len(prompt)
        if time.monotonic() > deadline or visit.poll() is not None:
            raise AssertionError("no prompt came; status %r, received %r" % (
                visit.status, visit.received[-300:]))
        visit.pump(0.05)


def read_through(visit, start, timeout=20.0):
    """Answers every page prompt and the end prompt with Enter until the menu is back."""
    deadline = time.monotonic() + timeout
    while True:
        prompt, start = next_prompt(visit, start, max(0.1, deadline - time.monotonic()))
        if prompt == MENU_PROMPT:
            return start
        visit.send(b"\r")


class HardeningCase(unittest.TestCase):
    def visit(self, bulletins=None, **kwargs):
        visit = FaultVisit(BULLETINS if bulletins is None else bulletins, **kwargs)
        self.addCleanup(visit.close)
        return visit.start()

    def at_menu(self, **kwargs):
        visit = self.visit(**kwargs)
        visit.wait_for(MENU_PROMPT)
        return visit

    def streaming(self, **kwargs):
        """A visit in the long bulletin with its pages answered ahead: output runs on."""
        visit = self.at_menu(**kwargs)
        mark = len(visit.received)
        visit.send(b"a" + TYPE_AHEAD)
        visit.wait_for(b"Line 1\r\n", start=mark)
        return visit, mark


class CallerHangsUp(HardeningCase):
    def test_while_the_menu_is_drawn(self):
        visit = self.visit()
        count = rng("menu").randint(1, 1400)
        while len(visit.received) < count and MENU_PROMPT not in visit.received:
            visit.wait_for_bytes(len(visit.received) + 1)
        finish(self, visit, 0, visit.hang_up())

    def test_at_a_page_prompt(self):
        r = rng("page prompt")
        visit = self.at_menu()
        visit.send(b"a")
        start = visit.wait_for(PAGE_PROMPT)
        for _ in range(r.randint(0, 3)):
            visit.send(b"\r")
            start = visit.wait_for(PAGE_PROMPT, start=start)
        time.sleep(r.uniform(0, 0.2))
        finish(self, visit, 0, visit.hang_up())

    def test_mid_line(self):
        visit, mark = self.streaming()
        visit.wait_for_bytes(mark + rng("mid-line").randint(100, 30000))
        finish(self, visit, 0, visit.hang_up())

    def test_while_paused_by_xoff(self):
        visit, mark = self.streaming()
        visit.wait_for_bytes(mark + rng("xoff").randint(100, 30000))
        visit.send(XOFF)
        visit.pump(0.3)  # what was on its way before the pause
        held = len(visit.received)
        visit.pump(0.4)
        self.assertEqual(len(visit.received), held, "output went on after XOFF")
        self.assertIsNone(visit.poll())
        finish(self, visit, 0, visit.hang_up())

    def test_while_the_caller_has_stopped_reading(self):
        visit = self.at_menu()
        visit.send(b"a" + TYPE_AHEAD)
        # The caller reads nothing more: the line fills and the door's output stalls.
        deadline = time.monotonic() + 5
        last = -1
        while True:
            time.sleep(0.3)
            now = pending_for_caller(visit)
            if now == last and now > 0:
                break
            last = now
            self.assertLess(time.monotonic(), deadline, "the line never filled")
        self.assertIsNone(visit.poll(), "the door ended although the caller was not reading")
        finish(self, visit, 0, visit.hang_up())

    def test_at_random_moments_of_a_visit(self):
        r = rng("random moments")
        for run in range(4):
            with self.subTest(run=run):
                visit = self.at_menu()
                script = b"".join(r.choice([b"a", b"b", b"\r", b"q", b"\r\r\r", XOFF, b"z"])
                                  for _ in range(r.randint(1, 30)))
                visit.send(script)
                visit.pump(r.uniform(0, 0.8))
                if visit.poll() is None:
                    finish(self, visit, 0, visit.hang_up())


class BrokenOffBySignal(HardeningCase):
    def signalled(self, signum, sysop_terminal=False):
        visit, mark = self.streaming(sysop_terminal=sysop_terminal)
        visit.wait_for_bytes(mark + rng("signal %d" % signum).randint(100, 30000))
        cause = time.monotonic()
        os.kill(visit.pid, signum)
        finish(self, visit, 255, cause)

    def test_sigterm_in_the_middle_of_output(self):
        self.signalled(signal.SIGTERM)

    def test_sigint_in_the_middle_of_output(self):
        self.signalled(signal.SIGINT)

    def test_sigterm_gives_back_the_sysop_terminal_too(self):
        self.signalled(signal.SIGTERM, sysop_terminal=True)

    def test_sigterm_while_the_caller_has_stopped_reading(self):
        visit = self.at_menu()
        visit.send(b"a" + TYPE_AHEAD)
        time.sleep(0.5)
        self.assertGreater(pending_for_caller(visit), 0)
        cause = time.monotonic()
        os.kill(visit.pid, signal.SIGTERM)
        finish(self, visit, 255, cause)


class SocketPeerVanishes(HardeningCase):
    def at_the_menu(self, kind):
        visit = self.at_menu(line=kind)
        finish(self, visit, 0, visit.hang_up())

    def mid_output(self, kind):
        visit, mark = self.streaming(line=kind)
        visit.wait_for_bytes(mark + rng("socket " + kind).randint(100, 30000))
        finish(self, visit, 0, visit.hang_up())

    def test_unix_socket_at_the_menu(self):
        self.at_the_menu("unix")

    def test_unix_socket_mid_output(self):
        self.mid_output("unix")

    def test_tcp_at_the_menu(self):
        self.at_the_menu("tcp")

    def test_tcp_mid_output(self):
        self.mid_output("tcp")


class CallerFloodsTheLine(HardeningCase):
    MEGABYTE = 1 << 20

    def test_a_megabyte_of_keys_the_menu_ignores(self):
        visit = self.at_menu()
        visit.send(b"#" * self.MEGABYTE)
        visit.pump(0.2)
        self.assertIsNone(visit.poll())
        visit.send(b"x")
        finish(self, visit, 0, time.monotonic())

    def test_a_megabyte_of_random_bytes(self):
        r = rng("flood")
        visit = self.at_menu()
        flood = r.randbytes(self.MEGABYTE)
        try:
            visit.send(flood)
        except AssertionError:
            # The flood holds an X or a Ctrl-C at the menu: an orderly end, all the same.
            finish(self, visit, 0, time.monotonic())
            return
        finish(self, visit, 0, visit.hang_up())


class BulletinFiles(HardeningCase):
    def test_a_binary_bulletin_is_shown_up_to_its_ctrl_z(self):
        r = rng("binary")
        noise = r.randbytes(256 * 1024)
        cut = bytes(b for b in noise if b != 0x1A)
        cases = {
            "whole": b"\xe3\x00\x1b[2J binary\r\n" + cut + b"\r\nLast marker\r\n",
            "ctrl-z": b"Binary\r\n" + cut[:5000] + b"\x1a\r\nAfter the end\r\n" + cut[5000:],
        }
        for name, data in cases.items():
            with self.subTest(name):
                visit = self.at_menu(bulletins={"BINARY.BUL": data})
                mark = len(visit.received)
                visit.send(b"a")
                back = read_through(visit, mark)
                shown = visit.received[mark:back]
                self.assertNotIn(b"After the end", shown)
                if name == "whole":
                    self.assertIn(b"Last marker", shown)
                visit.send(b"x")
                finish(self, visit, 0, time.monotonic())

    def peak_after_showing(self, bulletins):
        """Pages through bulletin A with Enter and returns the door's peak memory in KiB
        (VmHWM) once the menu is back, and the seconds the showing took."""
        visit = self.at_menu(bulletins=bulletins)
        mark = len(visit.received)
        began = time.monotonic()
        visit.send(b"a")
        read_through(visit, mark, timeout=60)
        seconds = time.monotonic() - began
        peak = peak_kib(visit.pid)
        self.assertGreater(peak, 0)
        visit.send(b"x")
        finish(self, visit, 0, time.monotonic())
        return peak, seconds

    def test_a_gigabyte_bulletin_keeps_memory_flat(self):
        small, _ = self.peak_after_showing({"HUGE.BUL": bulletin_bytes("Huge", ["x" * 79] * 100)})
        huge, seconds = self.peak_after_showing({"HUGE.BUL": sparse_gigabyte})
        print("\n1 GiB bulletin: peak %d KiB (small bulletin %d KiB), shown in %.1f s"
              % (huge, small, seconds), file=sys.stderr)
        self.assertLess(huge - small, 512, "peak memory grew with the bulletin")


def sparse_gigabyte(path):
    """1 GiB without using the disk: a description line, then a line end every MiB, the rest
    holes (lines of NUL bytes)."""
    mib = 1 << 20
    with open(path, "wb") as f:
        f.write(b"Huge\r\n")
        for end in range(2 * mib, 1024 * mib + 1, mib):
            f.seek(end - 2)
            f.write(b"\r\n")
        f.truncate(1024 * mib)


class LockedBulletin(HardeningCase):
    """Another process holds the bulletin with a write lock after the menu is up (the
    catalogue reads every bulletin's first line at start-up)."""

    def lock(self, visit, kind):
        fd = write_lock(os.path.join(visit.home, "SHORT.BUL"), kind)
        self.addCleanup(os.close, fd)
        return fd

    def freed(self, kind):
        visit = self.at_menu()
        fd = self.lock(visit, kind)
        mark = len(visit.received)
        visit.send(b"b")
        visit.pump(rng("lock " + kind).uniform(1.5, 2.5))
        self.assertNotIn(b"Only line", visit.received[mark:], "shown through the lock")
        unlock(fd, kind)
        freed = time.monotonic()
        visit.wait_for(b"Only line", start=mark, timeout=3)
        self.assertLess(time.monotonic() - freed, 1.5, "not retried once a second")
        visit.wait_for(END_PROMPT, start=mark)
        visit.send(b"\r")
        visit.wait_for(MENU_PROMPT, start=mark)
        visit.send(b"x")
        finish(self, visit, 0, time.monotonic())

    def test_freed_flock_then_shown(self):
        self.freed("flock")

    def test_freed_record_lock_then_shown(self):
        self.freed("fcntl")

    def test_held_throughout_gives_the_red_line(self):
        visit = self.at_menu()
        self.lock(visit, "fcntl")
        mark = len(visit.received)
        asked = time.monotonic()
        visit.send(b"b")
        line = os.path.join(visit.home, "SHORT.BUL") + ".BUL file not Found Notify Sysop"
        visit.wait_for(line, start=mark, timeout=25)
        waited = time.monotonic() - asked
        self.assertGreater(waited, 19)
        self.assertLess(waited, 23)
        self.assertNotIn(b"Only line", visit.received[mark:])
        visit.wait_for(MENU_PROMPT, start=mark)
        visit.send(b"x")
        finish(self, visit, 0, time.monotonic())

    def test_sigterm_while_waiting_for_the_lock(self):
        visit = self.at_menu()
        self.lock(visit, "flock")
        visit.send(b"b")
        visit.pump(rng("lock sigterm").uniform(0.2, 2.5))
        cause = time.monotonic()
        os.kill(visit.pid, signal.SIGTERM)
        finish(self, visit, 255, cause)


class UnreadableHome(HardeningCase):
    def serve(self, mode):
        """The door with its home directory at `mode`, run as a user whom the mode binds;
        checks that no bulletin is listed and that X ends the visit. Returns the bytes the caller received."""
        user = None
        if os.geteuid() == 0:
            if not nobody_can_run_the_door():
                self.skipTest("user nobody cannot reach the door's binary")
            user = "nobody"  # root reads any directory
        visit = FaultVisit(BULLETINS, user=user)
        self.addCleanup(visit.close)
        os.chmod(visit.home, mode)
        visit.start()
        visit.wait_for(MENU_PROMPT)
        self.assertNotIn(b"A short one", visit.received)
        self.assertIn(b"Exit to the BBS", visit.received)
        visit.send(b"x")
        finish(self, visit, 0, time.monotonic())
        return visit.received

    def test_no_bulletins_and_the_door_still_serves(self):
        # Neither listed nor opened; listed but not opened; opened but not listed.
        for mode in (0o000, 0o444, 0o111):
            with self.subTest(mode=oct(mode)):
                received = self.serve(mode)
                if mode != 0o111:
                    self.assertNotIn(b"Harbour Light", received)

    def test_a_search_only_home_still_gives_its_title(self):
        # A home that may be searched but not listed: the title file is opened by its name.
        self.assertIn(b"Harbour Light", self.serve(0o111))


if __name__ == "__main__":
    unittest.main()
