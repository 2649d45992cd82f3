"""`make install` and `make run` as a sysop uses them: the install lays out the door, its
manual page and the sample bulletins under DESTDIR and PREFIX, the installed door serves a
caller on the installed samples (newest first), `make uninstall` takes it all away again, and
`make run` shows the samples in their order on the sysop's terminal."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import tty
import unittest

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from door_harness import TAVLIN_BIN, drop_file, read_for  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.dirname(os.path.abspath(TAVLIN_BIN))
# The samples' descriptions, newest first.
SAMPLES = [
    "Welcome to The Harbour Light",
    "New files this week",
    "House rules for callers",
    "The history of the board, year by year",
]


def make(*args):
    return subprocess.run(
        ["make", "--no-print-directory", "-C", TOP, "BUILD=" + BUILD, *args],
        capture_output=True,
        text=True,
        timeout=240,
    )


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.stage = tempfile.mkdtemp(prefix="tavlin-stage-")
        self.addCleanup(shutil.rmtree, self.stage, True)
        done = make("install", "DESTDIR=" + self.stage, "PREFIX=/usr")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.root = os.path.join(self.stage, "usr")
        self.bulletins = os.path.join(self.root, "share", "tavlin", "bulletins")

    def test_layout_manual_and_uninstall(self):
        door = os.path.join(self.root, "bin", "tavlin")
        manual = os.path.join(self.root, "share", "man", "man1", "tavlin.1")
        mode = os.stat(door).st_mode
        self.assertTrue(stat.S_ISREG(mode) and mode & 0o111, oct(mode))
        self.assertEqual(os.stat(manual).st_mode & 0o777, 0o644)
        for option, expected in (("--help", "TAVLIN_CHARSET"), ("--version", "tavlin ")):
            shown = subprocess.run([door, option], capture_output=True, text=True, timeout=10)
            self.assertEqual(shown.returncode, 0, option)
            self.assertIn(expected, shown.stdout)
        self.assertEqual(
            sorted(os.listdir(os.path.join(self.root, "share", "doc", "tavlin"))),
            ["README.md", "sysop-guide.md"],
        )
        self.assertEqual(
            sorted(os.listdir(self.bulletins)),
            ["HISTORY.BUL", "NEWFILES.BUL", "RULES.BUL", "Tavlin.TTL", "WELCOME.BUL"],
        )
        times = [
            os.stat(os.path.join(self.bulletins, name)).st_mtime
            for name in ("WELCOME.BUL", "NEWFILES.BUL", "RULES.BUL", "HISTORY.BUL")
        ]
        self.assertEqual(times, sorted(times, reverse=True))
        self.assertEqual(len(set(times)), 4)

        # The manual page is clean man(7) and tells what a sysop needs, with this PREFIX's paths.
        checked = subprocess.run(
            ["groff", "-man", "-ww", "-z", manual], capture_output=True, text=True
        )
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertEqual(checked.stderr, "")
        page = subprocess.run(
            ["groff", "-man", "-Tutf8", "-P-cbou", manual],
            capture_output=True,
            text=True,
            env=dict(os.environ, LC_ALL="C.UTF-8"),
        ).stdout
        for heading in (
            "SYNOPSIS",
            "DROP FILES",
            "THE CALLER'S LINE",
            "ENVIRONMENT",
            "SYSOP'S KEYS",
            "EXIT STATUS",
            "FILES",
        ):
            self.assertIn("\n" + heading + "\n", page)
        for word in (
            "TAVLIN_COM1",
            "TAVLIN_COM4",
            "TAVLIN_CHARSET",
            "telnet:fd:N",
            "DOOR32.SYS",
            "DOOR.SYS",
            "/M",
            "Alt-H",
            "/usr/share/tavlin/bulletins",
        ):
            self.assertIn(word, page)
        self.assertNotIn("/usr/local", page)

        done = make("uninstall", "DESTDIR=" + self.stage, "PREFIX=/usr")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        left = [os.path.join(d, f) for d, _, files in os.walk(self.stage) for f in files]
        self.assertEqual(left, [])

    def test_installed_door_serves_a_caller_on_the_samples(self):
        cwd = tempfile.mkdtemp(prefix="tavlin-cwd-")
        self.addCleanup(shutil.rmtree, cwd, True)
        with open(os.path.join(cwd, "DORINFO1.DEF"), "wb") as f:
            f.write(drop_file())
        master, slave = os.openpty()
        tty.setraw(slave)
        self.addCleanup(os.close, slave)
        self.addCleanup(os.close, master)
        env = dict(os.environ, TAVLIN=self.bulletins, TAVLIN_COM1=os.ttyname(slave))
        door = subprocess.Popen(
            [os.path.join(self.root, "bin", "tavlin")],
            cwd=cwd,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
        )
        self.addCleanup(lambda: door.poll() is None and door.kill())
        received = b""
        deadline = time.monotonic() + 10
        while b"Selection:" not in received and time.monotonic() < deadline:
            received += read_for(master, 0.2)
        screen = pyte.Screen(80, 25)
        pyte.Stream(screen).feed(received.decode("cp437"))
        shown = "\n".join(screen.display)
        self.assertIn("The Harbour Light BBS Bulletins", shown)
        rows = [line[6:7] + " " + line[11:].split("  ")[0] for line in screen.display]
        self.assertEqual(
            [row for row in rows if row[2:] in SAMPLES],
            ["%s %s" % (letter, text) for letter, text in zip("ABCD", SAMPLES)],
            shown,
        )
        os.write(master, b"X")
        self.assertEqual(door.wait(timeout=10), 0, door.stderr.read())

    def test_make_run_shows_the_samples_newest_first(self):
        socket = "tavlin-run-%d" % os.getpid()
        status = os.path.join(self.stage, "status")

        def tmux(*args):
            return subprocess.run(
                ["tmux", "-L", socket, "-f", "/dev/null", *args],
                capture_output=True,
                text=True,
                check=True,
            )

        command = "make --no-print-directory -C %s BUILD=%s run; echo $? > %s; sleep 30" % (
            TOP,
            BUILD,
            status,
        )
        tmux("new-session", "-d", "-s", "run", "-x", "80", "-y", "25",
             "env LANG=C.UTF-8 sh -c '%s'" % command)
        self.addCleanup(subprocess.run, ["tmux", "-L", socket, "kill-server"])
        deadline = time.monotonic() + 60
        shown = ""
        while "Selection:" not in shown and time.monotonic() < deadline:
            time.sleep(0.2)
            shown = tmux("capture-pane", "-p", "-t", "run").stdout
        lines = shown.splitlines()
        order = [
            next((i for i, line in enumerate(lines) if text in line), -1) for text in SAMPLES
        ]
        self.assertTrue(-1 not in order and order == sorted(order), shown)
        dates = [lines[i][61:71] for i in order]
        self.assertEqual(dates, ["12/21/2026", "12/20/2026", "12/19/2026", "12/18/2026"], shown)
        tmux("send-keys", "-t", "run", "x")
        deadline = time.monotonic() + 10
        while not os.path.exists(status) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(status) as f:
            self.assertEqual(f.read().strip(), "0")


if __name__ == "__main__":
    unittest.main()
