"""A caller on Debian's telnet client, in a tmux pane, on a TCP connection that the test (the
BBS) accepts and hands to the door as telnet:fd:N with TAVLIN_CHARSET=utf-8: the menu's box
and shades show as their glyphs, a single key (no Enter) chooses, one Enter turns one page,
and X ends the visit and closes the connection."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from door_harness import BASE_TIME, DAY, TAVLIN_BIN, bulletin_bytes, drop_file  # noqa: E402
from tmux_pane import Tmux  # noqa: E402

PAGES = ["Line %d" % n for n in range(1, 81)]


@unittest.skipIf(shutil.which("tmux") is None or shutil.which("telnet") is None,
                 "tmux or telnet is not installed")
class TelnetClientVisit(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tavlin-home-")
        self.cwd = tempfile.mkdtemp(prefix="tavlin-cwd-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.addCleanup(shutil.rmtree, self.cwd, True)
        for name, description, lines, stamp in (
            ("PAGES.BUL", "Many pages", PAGES, BASE_TIME + DAY),
            ("OLD.BUL", "An older one", ["old text"], BASE_TIME),
        ):
            path = os.path.join(self.home, name)
            with open(path, "wb") as f:
                f.write(bulletin_bytes(description, lines))
            os.utime(path, (stamp, stamp))
        with open(os.path.join(self.home, "Tavlin.TTL"), "wb") as f:
            f.write(b"Harbour Light\r\n")
        with open(os.path.join(self.cwd, "DORINFO1.DEF"), "wb") as f:
            f.write(drop_file())
        self.tmux = Tmux("tavlin-telnet-%d" % os.getpid(), "caller", "the caller's screen")

    def start_visit(self):
        """The caller's telnet client connects; the door gets the connection as telnet:fd:N."""
        server = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(server.close)
        port = server.getsockname()[1]
        self.tmux.new_session("LANG=C.UTF-8 telnet 127.0.0.1 %d; sleep 30" % port)
        self.addCleanup(self.tmux.kill)
        server.settimeout(5)
        connection, _ = server.accept()
        fd = connection.detach()
        env = dict(os.environ, TAVLIN=self.home, TAVLIN_COM1="telnet:fd:%d" % fd,
                   TAVLIN_CHARSET="utf-8")
        log = open(os.path.join(self.cwd, "door.log"), "w+b")
        self.addCleanup(log.close)
        door = subprocess.Popen([TAVLIN_BIN], cwd=self.cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=log, stderr=log, pass_fds=(fd,))
        self.addCleanup(lambda: door.poll() is None and door.kill())
        os.close(fd)  # the BBS lets go: the door alone holds the connection
        return door

    def test_a_visit_through_the_telnet_client(self):
        door = self.start_visit()
        shown = self.tmux.wait_screen("Selection:")
        lines = shown.splitlines()
        self.assertTrue(any(line.startswith("   ╔" + "═" * 72 + "╗") for line in lines), shown)
        self.assertIn("░░▒▒▓▓██  Harbour Light  ██▓▓▒▒░░", shown)
        self.assertIn("A    Many pages", shown)

        self.tmux.keys("a")  # one key, no Enter
        shown = self.tmux.wait_screen("Press Enter to Continue or (Q) to Quit:")
        self.assertIn("Line 19", shown)
        self.assertNotIn("Line 20", shown)

        self.tmux.keys("Enter")
        shown = self.tmux.wait_screen("Line 41")
        time.sleep(0.3)  # a second page would come now if the Enter turned two
        shown = self.tmux.screen()
        self.assertNotIn("Line 42", shown)
        self.assertIn("Press Enter to Continue or (Q) to Quit:", shown)

        self.tmux.keys("q")
        self.tmux.wait_screen("Selection:")
        self.tmux.keys("x")
        self.assertEqual(door.wait(timeout=5), 0)
        self.tmux.wait_screen("Connection closed by foreign host.")

    def test_the_client_quitting_mid_bulletin_is_a_lost_carrier(self):
        door = self.start_visit()
        self.tmux.wait_screen("Selection:")
        self.tmux.keys("a")
        self.tmux.wait_screen("Press Enter to Continue or (Q) to Quit:")
        self.tmux.keys("C-]")
        self.tmux.wait_screen("telnet>")
        self.tmux.keys("quit", "Enter")
        self.assertEqual(door.wait(timeout=3), 0)


if __name__ == "__main__":
    unittest.main()
