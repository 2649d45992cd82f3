"""The door on the sysop's own terminal (a tmux pane).

Without a drop file: the menu is drawn on the local screen with the "Exit Tavlin" row, and X
leaves with status 0. With a caller on a pseudo-terminal: a pane smaller than 80x25 shows a
notice naming the size it needs while the caller is served, and a resize to 80x25 brings the
whole screen back; a larger pane shows the screen in its middle; a terminal that cannot be
drawn on (TERM=dumb, a name terminfo does not know) gives one line on standard error and
the caller is served all the same."""

import os
import shlex
import shutil
import sys
import tempfile
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from door_harness import (  # noqa: E402
    BASE_TIME, DAY, TAVLIN_BIN, ReceivingLine, bulletin_bytes, drop_file, read_for)
from tmux_pane import Tmux  # noqa: E402

NOTICE = "The local screen needs a terminal of 80x25."


class LocalTerminalTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tavlin-home-")
        self.cwd = tempfile.mkdtemp(prefix="tavlin-cwd-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.addCleanup(shutil.rmtree, self.cwd, True)
        for name, description, stamp in (
            ("OLD.BUL", "Older local news", BASE_TIME),
            ("NEW.BUL", "Newer local news", BASE_TIME + DAY),
        ):
            path = os.path.join(self.home, name)
            with open(path, "wb") as f:
                f.write(bulletin_bytes(description, ["text of " + description]))
            os.utime(path, (stamp, stamp))
        with open(os.path.join(self.home, "Tavlin.TTL"), "wb") as f:
            f.write(b"Local Board\r\n")
        self.tmux = Tmux("tavlin-e2e-%d" % os.getpid(), "door", "the local screen")
        self.status_file = os.path.join(self.cwd, "status")

    def test_menu_and_exit_row_on_the_local_terminal(self):
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        command = "cd %s && TAVLIN=%s LANG=C.UTF-8 %s; echo $? > %s; sleep 30" % (
            self.cwd,
            self.home,
            TAVLIN_BIN,
            self.status_file,
        )
        self.tmux.new_session(command)
        self.addCleanup(self.tmux.kill)

        shown = self.tmux.wait_screen("Selection:")
        lines = shown.splitlines()
        self.assertTrue(any(line.startswith("   ╔" + "═" * 72 + "╗") for line in lines), shown)
        self.assertIn("░░▒▒▓▓██  Local Board  ██▓▓▒▒░░", shown)
        newer = next(i for i, line in enumerate(lines) if "A    Newer local news" in line)
        self.assertIn("B    Older local news", lines[newer + 1])
        self.assertIn("║  X    Exit Tavlin", shown)
        self.assertNotIn("Exit to the BBS", shown)

        self.tmux.keys("x")
        deadline = time.monotonic() + 5
        while not os.path.exists(self.status_file) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(self.status_file), self.tmux.screen())
        with open(self.status_file) as f:
            self.assertEqual(f.read().strip(), "0")


    def test_a_long_bulletin_scrolls_in_order_on_the_local_terminal(self):
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        path = os.path.join(self.home, "LONG.BUL")
        with open(path, "wb") as f:
            f.write(bulletin_bytes("A long one", ["Line %02d" % n for n in range(1, 61)]))
        os.utime(path, (BASE_TIME + 2 * DAY, BASE_TIME + 2 * DAY))
        command = "cd %s && TAVLIN=%s LANG=C.UTF-8 %s; echo $? > %s; sleep 30" % (
            self.cwd, self.home, TAVLIN_BIN, self.status_file)
        self.tmux.new_session(command)
        self.addCleanup(self.tmux.kill)
        self.tmux.wait_screen("Selection:")
        self.tmux.keys("a")
        self.tmux.wait_screen("Line 19")
        self.tmux.keys("Enter")
        # The second page scrolled the screen 22 lines: its rows are the bulletin's, in order.
        shown = self.tmux.wait_screen("Line 41")
        numbers = [int(line.split()[1]) for line in shown.splitlines()
                   if line.startswith("Line ")]
        self.assertEqual(numbers, list(range(41 - len(numbers) + 1, 42)), shown)
        self.assertGreaterEqual(len(numbers), 22, shown)
        self.assertIn("Press Enter to Continue or (Q) to Quit:", shown.splitlines()[-1], shown)


class PtyCaller(ReceivingLine):
    """The caller's side of COM1: a pseudo-terminal whose slave the door opens by its path."""

    def __init__(self, status_file, log_file):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        self.received = b""
        self.status_file = status_file
        self.log_file = log_file

    def pump(self, seconds=0.05):
        got = read_for(self.master, seconds)
        self.received += got
        return got

    def send(self, keys):
        os.write(self.master, keys)

    def ended(self):
        return os.path.exists(self.status_file)

    def status_now(self):
        if not self.ended():
            return None
        with open(self.status_file) as f:
            return f.read().strip()

    def door_log(self):
        if not os.path.exists(self.log_file):
            return ""
        with open(self.log_file, errors="replace") as f:
            return f.read()

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class SysopTerminalAsItIsTest(LocalTerminalTest):
    """A visit from a caller while the sysop's pane has a size, or a TERM, of its own."""

    def start_visit(self, columns, rows, term="xterm-256color"):
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        with open(os.path.join(self.cwd, "DORINFO1.DEF"), "wb") as f:
            f.write(drop_file())
        self.log_file = os.path.join(self.cwd, "stderr")
        caller = PtyCaller(self.status_file, self.log_file)
        self.addCleanup(caller.close)
        command = ("cd %s && TERM=%s TAVLIN=%s TAVLIN_COM1=%s LANG=C.UTF-8 %s 2>%s; "
                   "echo $? > %s; sleep 30") % (self.cwd, shlex.quote(term), self.home,
                                                caller.path, TAVLIN_BIN, self.log_file,
                                                self.status_file)
        # A server of its own for every visit: one just killed may still be going away.
        self.visits = getattr(self, "visits", 0) + 1
        self.tmux = Tmux("tavlin-e2e-%d-%d-%d" % (os.getpid(), id(self), self.visits), "door",
                         "the local screen")
        self.tmux.new_session(command, columns, rows)
        self.addCleanup(self.tmux.kill)
        return caller

    def resize(self, columns, rows):
        self.tmux.run("resize-window", "-t", "door", "-x", str(columns), "-y", str(rows))

    def leave(self, caller):
        caller.send(b"x")
        deadline = time.monotonic() + 5
        while not caller.ended() and time.monotonic() < deadline:
            caller.pump(0.05)
        self.assertEqual(caller.status_now(), "0", caller.door_log())

    def test_a_small_terminal_says_so_and_the_whole_screen_comes_back(self):
        caller = self.start_visit(70, 20)
        shown = self.tmux.wait_screen(NOTICE)
        self.assertIn("This one is 70x20", shown)
        self.assertNotIn("Selection:", shown)
        caller.wait_for(" Selection:")  # the caller is served meanwhile

        self.resize(80, 25)
        shown = self.tmux.wait_screen("Alt-H= Hangup")
        self.assertNotIn(NOTICE, shown)
        lines = shown.splitlines()
        self.assertTrue(any(line.startswith("   ╔" + "═" * 72 + "╗") for line in lines), shown)
        self.assertIn("Selection:", shown)
        self.assertTrue(lines[23].startswith("JOHN CALLER"), shown)

        self.resize(60, 15)  # shrunk while the door runs
        shown = self.tmux.wait_screen("This one is 60x15")
        self.assertIn(NOTICE, shown)
        caller.send(b"a")
        caller.wait_for("text of Newer local news")
        caller.send(b"\r")
        caller.wait_for(" Selection:", start=len(caller.received) - 1)
        self.leave(caller)

    def test_a_larger_terminal_shows_the_screen_in_its_middle(self):
        caller = self.start_visit(100, 31)
        shown = self.tmux.wait_screen("Alt-H= Hangup")
        # 10 columns and 3 rows to each side; the status lines end 3 rows above the bottom.
        lines = shown.splitlines()
        self.assertEqual(lines[:3], ["", "", ""], shown)
        self.assertTrue(any(line.startswith(" " * 13 + "╔" + "═" * 72 + "╗") for line in lines),
                        shown)
        self.assertTrue(lines[3 + 23].startswith(" " * 10 + "JOHN CALLER"), shown)
        self.assertTrue(lines[3 + 24].startswith(" " * 10 + "SPRINGFIELD"), shown)
        self.leave(caller)

    def test_a_terminal_that_cannot_be_drawn_on_leaves_the_door_headless(self):
        for term, why in (
            ("dumb", "TERM=dumb cannot place the cursor"),
            ("no-such-terminal", "TERM=no-such-terminal is not in the terminal database"),
        ):
            with self.subTest(term=term):
                try:
                    caller = self.start_visit(80, 25, term=term)
                    caller.wait_for(" Selection:")
                    caller.send(b"a")
                    caller.wait_for("text of Newer local news")
                    caller.send(b"\r")
                    caller.wait_for(" Selection:", start=len(caller.received) - 1)
                    self.leave(caller)
                    with open(self.log_file) as f:
                        self.assertEqual(f.read(), "tavlin: no local screen (%s); the door "
                                         "runs without it\n" % why)
                    self.assertNotIn("Selection:", self.tmux.screen())
                finally:
                    self.tmux.kill()
                    if os.path.exists(self.status_file):
                        os.remove(self.status_file)


if __name__ == "__main__":
    unittest.main()
