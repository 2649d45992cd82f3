"""The door without a drop file, on the sysop's own terminal (a tmux pane): the menu is
drawn on the local screen with the "Exit Tavlin" row, and X leaves with status 0."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from door_harness import BASE_TIME, DAY, TAVLIN_BIN, bulletin_bytes  # noqa: E402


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
        self.socket = "tavlin-e2e-%d" % os.getpid()
        self.status_file = os.path.join(self.cwd, "status")

    def tmux(self, *args, check=True):
        return subprocess.run(
            ["tmux", "-L", self.socket, "-f", "/dev/null", *args],
            capture_output=True,
            text=True,
            check=check,
        )

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "door").stdout

    def wait_screen(self, text, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            shown = self.screen()
            if text in shown:
                return shown
            if time.monotonic() > deadline:
                self.fail("waited for %r on the local screen:\n%s" % (text, shown))
            time.sleep(0.1)

    def test_menu_and_exit_row_on_the_local_terminal(self):
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        command = "cd %s && TAVLIN=%s LANG=C.UTF-8 %s; echo $? > %s; sleep 30" % (
            self.cwd,
            self.home,
            TAVLIN_BIN,
            self.status_file,
        )
        self.tmux("new-session", "-d", "-s", "door", "-x", "80", "-y", "25", command)
        self.addCleanup(self.tmux, "kill-server", check=False)

        shown = self.wait_screen("Selection:")
        lines = shown.splitlines()
        self.assertTrue(any(line.startswith("   ╔" + "═" * 72 + "╗") for line in lines), shown)
        self.assertIn("░░▒▒▓▓██  Local Board  ██▓▓▒▒░░", shown)
        newer = next(i for i, line in enumerate(lines) if "A    Newer local news" in line)
        self.assertIn("B    Older local news", lines[newer + 1])
        self.assertIn("║  X    Exit Tavlin", shown)
        self.assertNotIn("Exit to the BBS", shown)

        self.tmux("send-keys", "-t", "door", "x")
        deadline = time.monotonic() + 5
        while not os.path.exists(self.status_file) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(self.status_file), self.screen())
        with open(self.status_file) as f:
            self.assertEqual(f.read().strip(), "0")


if __name__ == "__main__":
    unittest.main()
