"""A visit that goes wrong, watched from outside the door.

Builds on door_harness (drop file and bulletin bytes). A FaultVisit runs the door in its own
process group with its caller on a pseudo-terminal or on a socket, optionally as another user
and optionally with a pseudo-terminal as the sysop's terminal. It remembers the line's
settings from before the start, reaps the door itself (to get its peak resident memory), and
`finish` checks what every ending owes the BBS: the exit status, how soon it came after the
cause, the line's settings given back, and nothing of the door left running.

The seeded random generator: set TAVLIN_FAULT_SEED to repeat a run; every run prints its seed.
"""

import fcntl
import os
import pwd
import random
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from door_harness import (  # noqa: E402
    BASE_TIME, DAY, TAVLIN_BIN, ReceivingLine, drop_file, read_for)

SEED = int(os.environ.get("TAVLIN_FAULT_SEED", str(int.from_bytes(os.urandom(4), "little"))))
print("fault tests: seed %d (TAVLIN_FAULT_SEED=%d repeats this run)" % (SEED, SEED),
      file=sys.stderr, flush=True)

MENU_PROMPT = b" Selection:"


def rng(case):
    """A generator of its own for each case, so that cases run in parallel still repeat."""
    return random.Random("%d:%s" % (SEED, case))


def peak_kib(pid):
    """VmHWM of a running process, in KiB; 0 once it has gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    """The processor time a running process has used so far, all its threads, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tcp_pair(receive_buffer=None):
    """Both ends of a TCP connection on the loopback, as descriptors: (the caller's, the
    door's). receive_buffer: the caller's SO_RCVBUF, set before it connects."""
    server = socket.create_server(("127.0.0.1", 0))
    ours = socket.socket()
    if receive_buffer is not None:
        ours.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    ours.connect(server.getsockname())
    theirs, _ = server.accept()
    server.close()
    return ours.detach(), theirs.detach()


def write_lock(path, kind):
    """A descriptor of `path` that holds a writer's lock on it: kind "flock" takes it with
    flock, any other kind as an fcntl record lock (lockf)."""
    fd = os.open(path, os.O_RDWR)
    try:
        (fcntl.flock if kind == "flock" else fcntl.lockf)(fd, fcntl.LOCK_EX)
    except OSError:
        os.close(fd)
        raise
    return fd


def unlock(fd, kind):
    """Lets go of a lock that write_lock took."""
    (fcntl.flock if kind == "flock" else fcntl.lockf)(fd, fcntl.LOCK_UN)


class FaultVisit(ReceivingLine):
    """One run of the door.

    bulletins: {file name: bytes, or a function that makes the file at the path}, newest
    first: the first is the menu's A, the next B. line: "pty", "unix" or "tcp". user: run the door as this
    user (the test must be root). sysop_terminal: the door's standard input and output are a
    pseudo-terminal of their own, drained in the background. receive_buffer: on "tcp", the
    caller's socket receive buffer (a small window, as a caller far away on a slow link).
    """

    def __init__(self, bulletins, title="Harbour Light", line="pty", user=None,
                 sysop_terminal=False, dropfile=None, receive_buffer=None):
        self.home = tempfile.mkdtemp(prefix="tavlin-fault-home-")
        self.cwd = tempfile.mkdtemp(prefix="tavlin-fault-cwd-")
        os.chmod(self.home, 0o755)
        os.chmod(self.cwd, 0o755)
        for place, (name, data) in enumerate(bulletins.items()):
            path = os.path.join(self.home, name)
            if callable(data):
                data(path)  # makes the file itself
            else:
                with open(path, "wb") as f:
                    f.write(data)
            stamp = BASE_TIME - place * DAY
            os.utime(path, (stamp, stamp))
        if title is not None:
            with open(os.path.join(self.home, "Tavlin.TTL"), "wb") as f:
                f.write((title + "\r\n").encode("cp437"))
        with open(os.path.join(self.cwd, "DORINFO1.DEF"), "wb") as f:
            f.write(dropfile if dropfile is not None else drop_file())
        self.line = line
        self.received = b""
        self.hung_up = False
        self.status = None
        self.rusage = None
        self.sysop_master = None
        self.sysop_slave = None
        self.sysop_before = None
        self.sysop_drain = None
        self.pass_fds = ()
        self.user = user
        self.env = dict(os.environ)
        self.env["TAVLIN"] = self.home
        self.env.pop("TAVLIN_COM1", None)
        if line == "pty":
            self.master, self.slave = os.openpty()
            # The BBS's line in ordinary line mode at a speed of its own: the door's raw mode
            # differs from it in nearly every flag, so a line not given back shows.
            attrs = termios.tcgetattr(self.slave)
            attrs[4] = attrs[5] = termios.B38400
            attrs[6][termios.VMIN] = 3
            termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
            self.env["TAVLIN_COM1"] = os.ttyname(self.slave)
            if user is not None:
                entry = pwd.getpwnam(user)
                os.chown(os.ttyname(self.slave), entry.pw_uid, entry.pw_gid)
        else:
            if line == "unix":
                ours, theirs = socket.socketpair()
                self.master, self.slave = ours.detach(), theirs.detach()
            else:
                self.master, self.slave = tcp_pair(receive_buffer)
            self.pass_fds = (self.slave,)
            self.env["TAVLIN_COM1"] = "fd:%d" % self.slave
        os.set_blocking(self.master, False)
        self.before = self.line_settings()
        if sysop_terminal:
            self.sysop_master, self.sysop_slave = os.openpty()
            self.sysop_before = termios.tcgetattr(self.sysop_slave)
            self.env.setdefault("TERM", "xterm")
        self.log = open(os.path.join(self.cwd, "door.log"), "w+b")
        self.process = None

    def start(self):
        kwargs = {}
        if self.user is not None:
            entry = pwd.getpwnam(self.user)
            os.chown(self.cwd, entry.pw_uid, entry.pw_gid)
            kwargs = {"user": entry.pw_uid, "group": entry.pw_gid, "extra_groups": []}
        if self.sysop_slave is not None:
            stdin = stdout = self.sysop_slave
        else:
            stdin, stdout = subprocess.DEVNULL, self.log
        self.process = subprocess.Popen(
            [TAVLIN_BIN], cwd=self.cwd, env=self.env, stdin=stdin, stdout=stdout,
            stderr=self.log, pass_fds=self.pass_fds, process_group=0, **kwargs)
        self.pid = self.process.pid
        if self.sysop_master is not None:
            self.sysop_drain = threading.Thread(target=self.drain_sysop, daemon=True)
            self.sysop_drain.start()
        return self

    def drain_sysop(self):
        # This thread alone closes the sysop's master: it reads until the terminal's last
        # holder has let go, so that its descriptor number is never read after reuse.
        try:
            while os.read(self.sysop_master, 65536):
                pass
        except OSError:
            pass
        os.close(self.sysop_master)

    # --- the line ---------------------------------------------------------------------------

    def line_settings(self):
        """What the BBS gets back: the terminal settings, or a socket's status flags."""
        if self.line == "pty":
            return termios.tcgetattr(self.slave)
        return fcntl.fcntl(self.slave, fcntl.F_GETFL)

    def pump(self, seconds=0.05):
        """Reads what arrives for up to `seconds`; returns the bytes read."""
        got = read_for(self.master, seconds, lambda: self.hung_up)
        self.received += got
        return got

    def send(self, data):
        """Writes all of `data`, reading what the door sends meanwhile so that neither side
        waits for the other."""
        if isinstance(data, str):
            data = data.encode("cp437")
        view = memoryview(data)
        while view:
            if self.poll() is not None:
                raise AssertionError("the door ended with %r while the caller was still typing; "
                                     "log %r" % (self.status, self.door_log()))
            readable, writable, _ = select.select([self.master], [self.master], [], 0.1)
            if readable:
                self.pump(0)
            if writable:
                try:
                    view = view[os.write(self.master, view):]
                except BlockingIOError:
                    pass

    def ended(self):
        return self.poll() is not None

    def status_now(self):
        return self.status

    def wait_for_bytes(self, count, timeout=5.0):
        deadline = time.monotonic() + timeout
        while len(self.received) < count:
            if time.monotonic() > deadline or self.poll() is not None:
                raise AssertionError("%d of %d bytes arrived; door status %r" % (
                    len(self.received), count, self.status))
            self.pump(0.05)

    def hang_up(self):
        """The caller drops the line; returns the moment."""
        if not self.hung_up:
            self.hung_up = True
            os.close(self.master)
        return time.monotonic()

    # --- the process ------------------------------------------------------------------------

    def poll(self):
        """Reaps the door when it has ended; its exit status, or None while it runs."""
        if self.status is None:
            try:
                pid, status, usage = os.wait4(self.pid, os.WNOHANG)
            except ChildProcessError:
                return self.status
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
                self.rusage = usage
                self.process.returncode = self.status
        return self.status

    def wait_exit(self, timeout):
        """Waits for the door to end, reading the line meanwhile; returns (status, moment)."""
        deadline = time.monotonic() + timeout
        while self.poll() is None:
            if time.monotonic() > deadline:
                os.killpg(self.pid, 9)
                while self.poll() is None:
                    time.sleep(0.01)
                raise AssertionError("the door did not end within %.1f s; log %r" % (
                    timeout, self.door_log()))
            if self.hung_up:
                time.sleep(0.005)
            else:
                self.pump(0.01)
        return self.status, time.monotonic()

    def peak_memory_kib(self):
        """The door's peak resident memory (the counter /proc shows as VmHWM), from its
        resource usage once it has been reaped."""
        return self.rusage.ru_maxrss

    def door_log(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read().decode("latin-1")

    def close(self):
        if self.process is not None and self.poll() is None:
            try:
                os.killpg(self.pid, 9)
            except ProcessLookupError:
                pass
            while self.poll() is None:
                time.sleep(0.01)
        self.hang_up()
        os.close(self.slave)
        if self.sysop_master is not None:
            os.close(self.sysop_slave)
            if self.sysop_drain is not None:
                self.sysop_drain.join(5)
            else:
                os.close(self.sysop_master)
        self.log.close()
        for path in (self.home, self.cwd):
            os.chmod(path, 0o700)
            shutil.rmtree(path, ignore_errors=True)


def finish(test, visit, status, cause, within=2.0, wait=None):
    """The checks every ending owes: `status` no later than `within` seconds after `cause`
    (a time.monotonic() moment), the caller's line (while it still exists) and the sysop's
    terminal as they were before the door started, and nothing of its process group left."""
    got, ended = visit.wait_exit(timeout=wait if wait is not None else within + 3)
    test.assertEqual(got, status, "exit status; log %r" % visit.door_log())
    test.assertLessEqual(ended - cause, within, "seconds from the cause to the end")
    if not (visit.hung_up and visit.line == "pty"):
        # A pseudo-terminal whose caller hung up is gone with its settings; a socket keeps its
        # descriptor flags, shared with the BBS.
        test.assertEqual(visit.line_settings(), visit.before,
                         "the caller's line was not given back")
    if visit.sysop_slave is not None:
        test.assertEqual(termios.tcgetattr(visit.sysop_slave), visit.sysop_before,
                         "the sysop's terminal was not given back")
    with test.assertRaises(ProcessLookupError, msg="the door's process group lives on"):
        os.killpg(visit.pid, 0)


def nobody_can_run_the_door():
    """Whether user nobody may run TAVLIN_BIN (every directory above it searchable)."""
    path = os.path.abspath(TAVLIN_BIN)
    while True:
        mode = os.stat(path).st_mode
        if mode & 0o001 == 0:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


# --- running the cases side by side ---------------------------------------------------------


class _LockedResult:
    """A TestResult shared by threads: one call at a time."""

    def __init__(self, result):
        self._result = result
        self._lock = threading.Lock()

    def __getattr__(self, name):
        attribute = getattr(self._result, name)
        if not callable(attribute):
            return attribute

        def locked(*args, **kwargs):
            with self._lock:
                return attribute(*args, **kwargs)

        return locked


class ParallelSuite(unittest.TestSuite):
    """Runs its tests in worker threads; each door is mostly waiting for its line."""

    workers = 8

    def run(self, result, debug=False):
        tests = []

        def flatten(suite):
            for test in suite:
                if isinstance(test, unittest.TestSuite):
                    flatten(test)
                else:
                    tests.append(test)

        flatten(self)
        shared = _LockedResult(result)
        with ThreadPoolExecutor(self.workers) as pool:
            for future in [pool.submit(test, shared) for test in tests]:
                future.result()
        return result


def parallel_load_tests(loader, tests, pattern):
    return ParallelSuite([tests])

