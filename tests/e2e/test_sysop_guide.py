"""The sysop's guide's "try it from a terminal" commands, run as they are written (only the
paths, the port and the door's place changed): the drop file written by hand, a telnet caller
through socat with Debian's telnet client, a caller on standard input and output through
socat's pseudo-terminal, and the sysop's view with the status lines and Alt-H."""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from door_harness import TAVLIN_BIN  # noqa: E402
from tmux_pane import Tmux  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GUIDE = os.path.join(TOP, "docs", "sysop-guide.md")
SAMPLES = os.path.join(TOP, "examples", "bulletins")


def guide_commands():
    """Every command of the guide's indented blocks, continuation lines joined."""
    commands = []
    pending = ""
    with open(GUIDE, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("    ") or line.startswith("    |"):
                pending = ""
                continue
            text = line[4:].rstrip("\n")
            if text.endswith("\\"):
                pending += text[:-1]
                continue
            commands.append((pending + text).strip())
            pending = ""
    return commands


def the_command(*words):
    found = [c for c in guide_commands() if all(w in c for w in words)]
    if len(found) != 1:
        raise AssertionError("the guide has %d commands with %r" % (len(found), words))
    return found[0]


def guide_script(marker):
    """The fenced sh block of the guide whose text holds `marker`."""
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    found = [b for b in re.findall(r"```sh\n(.*?)```", text, re.S) if marker in b]
    if len(found) != 1:
        raise AssertionError("the guide has %d scripts with %r" % (len(found), marker))
    return found[0]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SysopGuideTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="tavlin-guide-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        # The samples, dated as `make install` dates them (a fresh checkout gives them all one
        # time): the menu lists WELCOME first.
        self.samples = os.path.join(self.scratch, "bulletins")
        shutil.copytree(SAMPLES, self.samples)
        for day, name in enumerate(("HISTORY.BUL", "RULES.BUL", "NEWFILES.BUL", "WELCOME.BUL")):
            stamp = 1797840000 + day * 86400  # a day apart, WELCOME.BUL the newest
            os.utime(os.path.join(self.samples, name), (stamp, stamp))
        self.node = os.path.join(self.scratch, "node")
        self.caller = os.path.join(self.scratch, "caller")
        # The door as `tavlin` on the PATH, as after `make install`.
        bindir = os.path.join(self.scratch, "bin")
        os.mkdir(bindir)
        os.symlink(os.path.abspath(TAVLIN_BIN), os.path.join(bindir, "tavlin"))
        self.env = dict(os.environ, PATH=bindir + ":" + os.environ["PATH"], LANG="C.UTF-8")
        self.env.pop("TAVLIN", None)
        self.tmux = Tmux("tavlin-guide-%d" % os.getpid(), env=self.env)
        self.addCleanup(self.tmux.kill)
        self.port = free_port()
        # Section 4's hand-written drop file.
        for words in (("mkdir", "/tmp/tavlin-node"), ("printf", "DORINFO1.DEF")):
            self.shell(the_command(*words))
        with open(os.path.join(self.node, "DORINFO1.DEF"), "rb") as f:
            lines = f.read().split(b"\r\n")
        self.assertEqual(lines[3], b"COM1")
        self.assertEqual(lines[6:8], [b"Jane", b"Doe"])

    def adapted(self, command):
        return (
            command.replace("/usr/local/share/tavlin/bulletins", self.samples)
            .replace("/tmp/tavlin-node", self.node)
            .replace("/tmp/tavlin-caller", self.caller)
            .replace("2323", str(self.port))
        )

    def shell(self, command):
        subprocess.run(["sh", "-c", self.adapted(command)], env=self.env, check=True, timeout=10)

    def window(self, name, command):
        """Runs a guide command in a tmux window of 80x25; its status lands in a file."""
        status = os.path.join(self.scratch, name + ".status")
        line = "%s; echo $? > %s; sleep 60" % (self.adapted(command), status)
        if self.tmux.run("has-session", "-t", "guide", check=False).returncode != 0:
            self.tmux.run("new-session", "-d", "-s", "guide", "-n", name, "-x", "80", "-y", "25",
                          line)
        else:
            self.tmux.run("new-window", "-d", "-t", "guide:", "-n", name, line)
        return status

    def wait_screen(self, name, text, timeout=10.0):
        return self.tmux.wait_screen(text, timeout, target="guide:" + name)

    def wait_status(self, status, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not os.path.exists(status) or os.path.getsize(status) == 0:
            if time.monotonic() > deadline:
                self.fail("no exit status in %s" % status)
            time.sleep(0.1)
        with open(status) as f:
            return int(f.read())

    def assert_menu(self, shown, utf8=True):
        if utf8:
            self.assertIn("╔" + "═" * 72 + "╗", shown)
            self.assertIn("░░▒▒▓▓██  The Harbour Light BBS Bulletins  ██▓▓▒▒░░", shown)
        self.assertIn("A    Welcome to The Harbour Light", shown)
        self.assertIn("X    Exit to the BBS", shown)

    def listen(self, command):
        """Starts a socat listener and waits until its port takes connections."""
        listener = subprocess.Popen(
            ["sh", "-c", command], env=self.env, start_new_session=True
        )
        self.addCleanup(lambda: (os.killpg(listener.pid, signal.SIGTERM), listener.wait()))
        deadline = time.monotonic() + 10
        while True:
            if self.listening():
                return
            if time.monotonic() > deadline:
                self.fail("nothing listens on port %d" % self.port)
            time.sleep(0.1)

    def listening(self):
        """Whether a socket listens on the port (without a connection that would start a door)."""
        with open("/proc/net/tcp") as f:
            for row in f.readlines()[1:]:
                local, state = row.split()[1], row.split()[3]
                if state == "0A" and int(local.split(":")[1], 16) == self.port:
                    return True
        return False

    def test_a_telnet_caller_through_socat(self):
        self.listen(self.adapted(the_command("socat", "TCP-LISTEN", "telnet:fd:0")))
        status = self.window("telnet", the_command("telnet 127.0.0.1 2323"))
        self.assert_menu(self.wait_screen("telnet", "Selection:"))
        self.tmux.keys("a", target="guide:telnet")  # one key chooses, no Enter
        shown = self.wait_screen("telnet", "Press Enter to Continue")
        self.assertIn("Welcome aboard, caller!", shown)
        self.tmux.keys("Enter", target="guide:telnet")
        self.wait_screen("telnet", "Selection:")
        self.tmux.keys("x", target="guide:telnet")
        self.wait_screen("telnet", "Connection closed by foreign host.")
        self.wait_status(status)

    def test_the_telnet_wrapper_as_a_socat_service(self):
        wrapper = os.path.join(self.scratch, "bin", "tavlin-telnet")
        with open(wrapper, "w") as f:
            f.write(
                guide_script("tavlin-telnet: one telnet caller")
                .replace("/srv/bbs/bulletins", self.samples)
                .replace("/usr/local/bin/tavlin ", "tavlin ")
            )
        os.chmod(wrapper, 0o755)
        self.env["TMPDIR"] = self.scratch
        service = self.adapted(the_command("socat", "EXEC:/usr/local/bin/tavlin-telnet"))
        service = service.replace("/usr/local/bin/tavlin-telnet", wrapper).replace(
            "TCP-LISTEN:%d," % self.port, "TCP-LISTEN:%d,bind=127.0.0.1," % self.port
        )
        self.listen(service)
        status = self.window("telnet", the_command("telnet 127.0.0.1 2323"))
        self.assert_menu(self.wait_screen("telnet", "Selection:"), utf8=False)
        self.assertEqual(len(self.nodes()), 1)  # the wrapper's drop file for this caller
        self.tmux.keys("x", target="guide:telnet")
        self.wait_screen("telnet", "Connection closed by foreign host.")
        self.wait_status(status)
        deadline = time.monotonic() + 5
        while self.nodes() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.nodes(), [])  # and it is gone after the visit

    def nodes(self):
        return [n for n in os.listdir(self.scratch) if n.startswith("tavlin-node.")]

    def test_a_caller_on_standard_input_and_output_through_socat(self):
        status = self.window("stdio", the_command("socat", "pty,setsid,ctty"))
        self.assert_menu(self.wait_screen("stdio", "Selection:"))
        self.tmux.keys("x", target="guide:stdio")
        self.assertEqual(self.wait_status(status), 0)

    def test_the_sysops_view_and_alt_h(self):
        socat = self.window("caller", the_command("PTY,link=/tmp/tavlin-caller"))
        deadline = time.monotonic() + 10
        while not os.path.exists(self.caller):
            if time.monotonic() > deadline:
                self.fail("socat made no %s" % self.caller)
            time.sleep(0.1)
        door = self.window("door", the_command("TAVLIN_COM1=/tmp/tavlin-caller"))
        self.assert_menu(self.wait_screen("caller", "Selection:"))
        local = self.wait_screen("door", "Alt-H= Hangup")
        self.assertRegex(local, r"Jane Doe +Level=100 +Baud=38400 +Graphics=On")
        self.assertRegex(local, r"Springfield +Min's Left=60")
        self.tmux.keys("M-h", target="guide:door")
        self.assertEqual(self.wait_status(door), 0)
        self.tmux.keys("C-]", target="guide:caller")  # the guide's way out of socat
        self.assertEqual(self.wait_status(socat), 0)


if __name__ == "__main__":
    unittest.main()
