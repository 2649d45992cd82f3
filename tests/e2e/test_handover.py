"""How a BBS hands the caller to the door: the drop file named on the command line (a file of
any name, or its directory), DOOR32.SYS and DOOR.SYS beside DORINFO1.DEF, the caller's line a
DOOR32.SYS names, a door run on the caller's own terminal, and what the door tells the sysop
on standard error when the hand-over is wrong. Also --help and --version."""

import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import pyte  # noqa: E402

from door_harness import (  # noqa: E402
    BASE_TIME,
    DAY,
    TAVLIN_BIN,
    ReceivingLine,
    bulletin_bytes,
    drop_file,
    read_for,
)
from tmux_pane import Tmux  # noqa: E402

BULLETINS = {
    "OLD.BUL": (bulletin_bytes("Harbour works", ["The quay is closed."]), BASE_TIME),
    "NEW.BUL": (bulletin_bytes("New files online", ["Fresh uploads."]), BASE_TIME + DAY),
}


def door32(comm_type, handle, name="Alice Wren", emulation="1", minutes=45):
    lines = [str(comm_type), str(handle), "38400", "Test BBS 1.0", "7", name, "wren", "100",
             str(minutes), emulation, "2"]
    return ("\r\n".join(lines) + "\r\n").encode("cp437")


def door_sys(port, name, password, graphics="GR"):
    lines = [port, "38400", "8", "2", "38400", "Y", "N", "Y", "Y", name, "Hull", "555 010-4477",
             "555 010-4478", password, "110", "1456", "03/14/96", "7560", "30", graphics, "23",
             "Y", "1,2,3", "1", "01/01/99", "17", "Z", "0", "0", "0", "9999"]
    return ("\r\n".join(lines) + "\r\n").encode("cp437")


class Visit(ReceivingLine):
    """One run of the door with bulletins in a home of its own and a caller on a pty.

    files: {path relative to the run's directory: bytes}, written before the start.
    line: how the caller's pty reaches the door: "com1" (TAVLIN_COM1 names its slave),
    "stdio" (the slave is the door's standard input and output), "inherit" (the slave
    inherited under its own number), or None (no line: standard input is a pipe).
    """

    def __init__(self, files=None, cwd_sub=""):
        self.top = tempfile.mkdtemp(prefix="tavlin-handover-")
        os.chmod(self.top, 0o755)
        self.home = os.path.join(self.top, "home")
        os.mkdir(self.home)
        for name, (data, stamp) in BULLETINS.items():
            path = os.path.join(self.home, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (stamp, stamp))
        for name, data in (files or {}).items():
            self.write(name, data)
        self.cwd = os.path.join(self.top, cwd_sub)
        os.makedirs(self.cwd, exist_ok=True)

        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.received = b""
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.Stream(self.screen)
        self.process = None
        self.stderr = None

    def start(self, args=(), line="com1", env=None, user=None, pass_fds=()):
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("TAVLIN")}
        full_env["TAVLIN"] = self.home
        full_env.update(env or {})
        stdin = subprocess.PIPE
        stdout = subprocess.DEVNULL
        if line == "com1":
            full_env["TAVLIN_COM1"] = os.ttyname(self.slave)
        elif line == "stdio":
            stdin = stdout = self.slave
        elif line == "inherit":
            pass_fds = (self.slave,)
        self.stderr_path = os.path.join(self.top, "stderr")
        self.stderr = open(self.stderr_path, "w+b")
        preexec = None
        if user is not None:
            entry = pwd.getpwnam(user)

            def preexec():
                os.setgid(entry.pw_gid)
                os.setuid(entry.pw_uid)

        self.process = subprocess.Popen(
            [TAVLIN_BIN, *args],
            cwd=self.cwd,
            env=full_env,
            stdin=stdin,
            stdout=stdout,
            stderr=self.stderr,
            pass_fds=pass_fds,
            preexec_fn=preexec,
        )

    def write(self, name, data):
        path = os.path.join(self.top, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def path(self, name):
        return os.path.join(self.top, name)

    def pump(self, seconds=0.05):
        got = read_for(self.master, seconds)
        if got:
            self.received += got
            self.stream.feed(got.decode("cp437"))
        return got

    def send(self, keys):
        os.write(self.master, keys.encode("cp437") if isinstance(keys, str) else keys)

    def ended(self):
        return self.process.poll() is not None

    def screen_text(self):
        return "\n".join(self.screen.display)

    def status_now(self):
        return self.process.poll()

    def door_log(self):
        self.stderr.flush()
        self.stderr.seek(0)
        return self.stderr.read().decode("latin-1")

    def wait_exit(self, timeout=5.0):
        start = time.monotonic()
        while self.process.poll() is None and time.monotonic() - start < timeout:
            self.pump(0.05)
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the door did not end within %.1f s" % timeout)
        self.pump(0.1)
        return self.process.returncode, time.monotonic() - start

    def close(self):
        if self.process is not None:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            if self.process.stdin is not None:
                self.process.stdin.close()
            self.stderr.close()
        os.close(self.master)
        os.close(self.slave)
        shutil.rmtree(self.top, ignore_errors=True)


class HandoverTest(unittest.TestCase):
    def visit(self, args=(), files=None, cwd_sub="", **start):
        visit = Visit(files, cwd_sub)
        self.addCleanup(visit.close)
        visit.start(args, **start)
        return visit

    def prepared(self, files=None, cwd_sub=""):
        visit = Visit(files, cwd_sub)
        self.addCleanup(visit.close)
        return visit

    def leave(self, visit):
        visit.send("x")
        status, _ = visit.wait_exit()
        self.assertEqual(status, 0, visit.door_log())

    def refused(self, visit, *words):
        """The door ends at once with status 1 and one line on standard error holding words."""
        status, seconds = visit.wait_exit()
        log = visit.door_log()
        self.assertEqual(status, 1, log)
        self.assertLess(seconds, 2.0)
        self.assertEqual(log.count("\n"), 1, log)
        self.assertTrue(log.startswith("tavlin: "), log)
        for word in words:
            self.assertIn(word, log)
        return log

    # --- the command line --------------------------------------------------------------------

    def test_help_and_version(self):
        for flag in ("--help", "--version"):
            run = subprocess.run([TAVLIN_BIN, flag], capture_output=True, timeout=5,
                                 stdin=subprocess.DEVNULL)
            self.assertEqual(run.returncode, 0, flag)
            self.assertEqual(run.stderr, b"")
            if flag == "--help":
                for word in (b"Usage: tavlin [/M]", b"TAVLIN_COM1", b"DOOR32.SYS"):
                    self.assertIn(word, run.stdout)
            else:
                self.assertRegex(run.stdout, rb"^tavlin \d+\.\d+\.\d+\n$")
        run = subprocess.run([TAVLIN_BIN, "-m"], capture_output=True, timeout=5,
                             stdin=subprocess.DEVNULL)
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"unknown option -m", run.stderr)

    def test_a_drop_file_of_any_name_with_graphics_2(self):
        """DORINFO2.DEF named after /M, away from the current directory: its caller gets ANSI
        colour (graphics 2), and a bulletin starts on a cleared screen with the cursor home."""
        visit = self.visit(["/M", "../bbs/node2/DORINFO2.DEF"],
                           files={"bbs/node2/DORINFO2.DEF": drop_file(graphics="2")},
                           cwd_sub="door")
        at = visit.wait_for(" Selection:")
        self.assertIn(b"\x1b[1;3", visit.received[:at])
        visit.send("a")
        shown = visit.wait_for("Fresh uploads.", start=at)
        self.assertIn(b"\x1b[2J\x1b[H", visit.received[at:shown])
        visit.send("\r")
        visit.wait_for(" Selection:", start=shown)
        self.assertEqual(visit.door_log(), "")
        self.leave(visit)

    def test_a_directory_named_before_the_switch(self):
        visit = self.visit(["../node5", "/m"], files={"node5/dorinfo1.def": drop_file()},
                           cwd_sub="door")
        visit.wait_for(" Selection:")
        self.assertIn("Exit to the BBS", visit.screen_text())
        self.leave(visit)
        self.assertEqual(visit.door_log(), "")

    def test_a_named_drop_file_that_is_not_there(self):
        visit = self.visit(["/M", "nowhere/DOOR32.SYS"], line=None)
        self.refused(visit, "nowhere/DOOR32.SYS", "No such file or directory")

    # --- a door on the caller's own terminal --------------------------------------------------

    def test_no_drop_file_on_the_callers_terminal(self):
        """TAVLIN_COM1 is fd:0, or the same terminal by its path: no local visit there."""
        for by_path in (False, True):
            with self.subTest(by_path=by_path):
                visit = self.prepared(cwd_sub="node3")
                value = os.ttyname(visit.slave) if by_path else "fd:0"
                visit.start(line="stdio", env={"TAVLIN_COM1": value})
                log = self.refused(visit, "no drop file", "DORINFO1.DEF", "DOOR32.SYS",
                                   visit.cwd + "/", "TAVLIN_COM1")
                self.assertEqual(visit.received, b"", log)  # nothing drawn on the caller

    def test_a_local_drop_file_on_the_callers_terminal(self):
        visit = self.visit(files={"DORINFO1.DEF": drop_file(port="COM0")}, line="stdio",
                           env={"TAVLIN_COM2": "fd:1"})
        self.refused(visit, "asks for a local visit", "DORINFO1.DEF", "TAVLIN_COM2")
        self.assertEqual(visit.received, b"")

    # --- DOOR32.SYS ----------------------------------------------------------------------------

    def test_door32_serial_handle_is_the_callers_line(self):
        visit = self.prepared()
        visit.write("DOOR32.SYS", door32(1, visit.slave))
        visit.start(line="inherit")
        visit.wait_for(" Selection:")
        self.assertIn("Exit to the BBS", visit.screen_text())
        self.leave(visit)
        self.assertEqual(visit.door_log(), "")

    def test_door32_comm_type_0_alone_is_a_local_visit(self):
        visit = self.visit(files={"DOOR32.SYS": door32(0, 9)}, line=None)
        visit.process.stdin.write(b"x")
        visit.process.stdin.flush()
        status, _ = visit.wait_exit()
        self.assertEqual(status, 0, visit.door_log())
        self.assertEqual(visit.door_log(), "")

    def test_door32_comm_type_0_with_the_caller_on_standard_io(self):
        """The BBS runs the door on a terminal of its own and writes comm type 0 and a socket
        of its own; the sysop sets TAVLIN_COM1=fd:0. The local screen is never drawn there."""
        visit = self.visit(files={"door32.sys": door32(0, 12)}, line="stdio",
                           env={"TAVLIN_COM1": "fd:0"})
        visit.wait_for(" Selection:")
        shown = visit.screen_text()
        self.assertIn("Exit to the BBS", shown)
        self.assertNotIn("Alt-H", shown)  # the status lines are the sysop's
        self.leave(visit)

    def test_door32_handle_that_is_not_open(self):
        visit = self.visit(files={"DOOR32.SYS": door32(2, 77)}, line=None)
        self.refused(visit, visit.path("DOOR32.SYS"), "COM1", "77")

    # --- what the sysop is told ------------------------------------------------------------------

    def test_an_unreadable_drop_file_is_named(self):
        visit = self.prepared(files={"DORINFO1.DEF": drop_file(), "DOOR.SYS": b"COM0:\r\n"})
        os.chmod(visit.path("DORINFO1.DEF"), 0)
        visit.start(line=None, user="nobody")
        visit.process.stdin.write(b"x")
        visit.process.stdin.flush()
        status, _ = visit.wait_exit()
        log = visit.door_log()
        self.assertEqual(status, 0, log)  # the search went on to DOOR.SYS: a local visit
        self.assertEqual(
            log, "tavlin: cannot read the drop file %s: Permission denied\n"
            % visit.path("DORINFO1.DEF"))


def memory_holds(pid, needle):
    """Whether any readable mapping of the process holds the bytes (read as root)."""
    with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/mem" % pid, "rb", 0) as mem:
        for entry in maps:
            fields = entry.split()
            if "r" not in fields[1] or (len(fields) > 5 and fields[5] in ("[vvar]", "[vsyscall]")):
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            try:
                mem.seek(start)
                if needle in mem.read(end - start):
                    return True
            except OSError:
                continue
    return False


class PasswordTest(unittest.TestCase):
    """A DOOR.SYS holds the caller's password in the clear (line 14). The door never keeps it:
    it is on neither screen, nor on standard error, nor in the door's environment or memory."""

    PASSWORD = "Tq9-Vault-Key-5521"

    def test_the_door_sys_password_appears_nowhere(self):
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        visit = Visit({"DOOR.SYS": door_sys("COM1:", "Dave Hill", self.PASSWORD)})
        self.addCleanup(visit.close)
        tmux = Tmux("tavlin-handover-%d" % os.getpid(), "door", "the local screen")
        command = "cd %s && exec env TAVLIN=%s TAVLIN_COM1=%s LANG=C.UTF-8 %s 2>%s" % (
            visit.cwd, visit.home, os.ttyname(visit.slave), TAVLIN_BIN, visit.path("stderr"))
        tmux.new_session(command)
        self.addCleanup(tmux.kill)
        pid = tmux.pane_pid()
        visit.ended = lambda: not os.path.exists("/proc/%d" % pid)
        visit.status_now = lambda: None
        visit.door_log = lambda: ""
        at = visit.wait_for(" Selection:")
        visit.send("a")
        visit.wait_for("Fresh uploads.", start=at)
        deadline = time.monotonic() + 5
        local = ""
        while "Dave Hill" not in local and time.monotonic() < deadline:
            time.sleep(0.1)
            local = tmux.screen()
        self.assertIn("Dave Hill", local)  # the status line: the DOOR.SYS was read
        secret = self.PASSWORD.encode()
        with open("/proc/%d/environ" % pid, "rb") as f:
            self.assertNotIn(secret, f.read())
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            self.assertNotIn(secret, f.read())
        # The scan sees the door's memory: the caller's name, read from the same file, is there.
        self.assertTrue(memory_holds(pid, b"Dave Hill"))
        self.assertFalse(memory_holds(pid, secret), "the password is in the door's memory")
        self.assertNotIn(self.PASSWORD, local)
        visit.send("\r")
        visit.send("x")
        deadline = time.monotonic() + 5
        while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
            visit.pump(0.05)
        self.assertFalse(os.path.exists("/proc/%d" % pid), "the door did not end")
        self.assertNotIn(secret, visit.received)
        with open(visit.path("stderr"), "rb") as f:
            self.assertNotIn(secret, f.read())


class Door32TelnetTest(unittest.TestCase):
    """A DOOR32.SYS with comm type 2 names the socket of a caller whose client is Debian's
    telnet in a tmux pane; nothing else tells the door (no TAVLIN_COM1)."""

    def test_a_telnet_caller_named_by_door32_alone(self):
        if shutil.which("tmux") is None or shutil.which("telnet") is None:
            self.skipTest("tmux or telnet is not installed")
        visit = Visit()
        self.addCleanup(visit.close)
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)
        tmux = Tmux("tavlin-door32-%d" % os.getpid(), "caller", "the caller's screen")
        tmux.new_session("LANG=C.UTF-8 telnet 127.0.0.1 %d; sleep 30" % listener.getsockname()[1])
        self.addCleanup(tmux.kill)
        listener.settimeout(5)
        connection, _ = listener.accept()
        self.addCleanup(connection.close)
        visit.write("DOOR32.SYS", door32(2, connection.fileno(), name="Tess Teller"))
        visit.start(line=None, env={"TAVLIN_CHARSET": "utf-8"}, pass_fds=(connection.fileno(),))
        connection.close()

        shown = tmux.wait_screen("Selection:")
        self.assertIn("╔" + "═" * 72 + "╗", shown)  # glyphs right for a UTF-8 caller
        self.assertIn("Exit to the BBS", shown)
        tmux.keys("a")  # one key chooses: character mode
        tmux.wait_screen("Fresh uploads.")
        tmux.keys("Enter")
        time.sleep(0.3)
        tmux.keys("x")
        status, _ = visit.wait_exit()
        self.assertEqual(status, 0, visit.door_log())
        tmux.wait_screen("Connection closed by foreign host.")
        self.assertEqual(visit.door_log(), "")


if __name__ == "__main__":
    unittest.main()
