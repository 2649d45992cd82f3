"""A caller on a pseudo-terminal for the end-to-end tests.

The door (TAVLIN_BIN) runs headless in a temporary directory holding DORINFO1.DEF, with its
bulletins in a temporary home (TAVLIN). Its COM1 is the slave side of a pseudo-terminal; the
test is the caller on the master side: it writes keys there and feeds every byte it receives
to a terminal emulator, so that checks are made on the screen the caller sees.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import tty

import pyte

TAVLIN_BIN = os.environ.get("TAVLIN_BIN", os.path.join(os.getcwd(), "build", "tavlin"))

# The page prompts as the caller receives them.
PAGE_PROMPT = " Press Enter to Continue or (Q) to Quit:"
END_PROMPT = " Press Enter to Continue :"
SGR = re.compile(rb"\x1b\[[0-9;]*m")


def read_for(fd, seconds, stopped=lambda: False):
    """Reads what arrives on fd for up to `seconds` (less once nothing comes, the far end has
    let go of the line, or stopped() says so); returns the bytes read."""
    got = b""
    deadline = time.monotonic() + seconds
    while not stopped():
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            break
        try:
            chunk = os.read(fd, 65536)
        except (BlockingIOError, InterruptedError):
            continue
        except OSError:  # EIO: the door has let go of the line
            break
        if not chunk:
            break
        got += chunk
    return got


def bulletin_bytes(description, lines):
    """A bulletin file: its description line, then its lines, CR LF, code page 437."""
    return ("\r\n".join([description] + list(lines)) + "\r\n").encode("cp437")


def drop_file(port="COM1", graphics="1", minutes=60, first="JOHN", last="CALLER"):
    lines = [
        "HARBOUR LIGHT BBS",
        "SYS",
        "OP",
        port,
        "38400 BAUD,N,8,1",
        "0",
        first,
        last,
        "SPRINGFIELD",
        graphics,
        "100",
        str(minutes),
    ]
    return ("\r\n".join(lines) + "\r\n").encode("cp437")


class ReceivingLine:
    """What both kinds of visit share: waiting for text on the caller's side. A subclass has
    `received` (every byte so far), `pump(seconds)`, `ended()`, `status_now()` and
    `door_log()`."""

    def wait_for(self, text, timeout=5.0, start=0):
        """Waits until the bytes received (from offset `start`) contain `text`; returns the
        offset just past it. Fails the test with what arrived when it does not come."""
        if isinstance(text, str):
            text = text.encode("cp437")
        deadline = time.monotonic() + timeout
        while True:
            at = self.received.find(text, start)
            if at >= 0:
                return at + len(text)
            if time.monotonic() > deadline or self.ended() and not self.pump(0.2):
                raise AssertionError(
                    "waited for %r; door status %r, log %r; received %r"
                    % (text, self.status_now(), self.door_log(), self.received[-400:])
                )
            self.pump(0.05)


class Caller(ReceivingLine):
    """One run of the door with a caller on COM1.

    bulletins: {file name: (bytes, mtime)}. title: the title file's text, or None for none.
    dropfile: the drop file's bytes, or None for a local run.
    """

    def __init__(self, bulletins, title="Harbour Light", dropfile=None, args=(), rows=24):
        self.home = tempfile.mkdtemp(prefix="tavlin-home-")
        self.cwd = tempfile.mkdtemp(prefix="tavlin-cwd-")
        for name, (data, mtime) in bulletins.items():
            path = os.path.join(self.home, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (mtime, mtime))
        if title is not None:
            with open(os.path.join(self.home, "Tavlin.TTL"), "wb") as f:
                f.write((title + "\r\n").encode("cp437"))
        if dropfile is None:
            dropfile = drop_file()
        with open(os.path.join(self.cwd, "DORINFO1.DEF"), "wb") as f:
            f.write(dropfile)

        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.received = b""
        self.screen = pyte.Screen(80, rows)
        self.stream = pyte.Stream(self.screen)
        self.hung_up = False

        env = dict(os.environ)
        env["TAVLIN"] = self.home
        env["TAVLIN_COM1"] = os.ttyname(self.slave)
        self.log = open(os.path.join(self.cwd, "door.log"), "w+b")
        self.process = subprocess.Popen(
            [TAVLIN_BIN, *args],
            cwd=self.cwd,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=self.log,
            stderr=self.log,
        )

    # --- the line ---------------------------------------------------------------------------

    def pump(self, seconds=0.05):
        """Reads what arrives for up to `seconds`; returns the bytes read."""
        got = read_for(self.master, seconds, lambda: self.hung_up)
        if got:
            self.received += got
            self.stream.feed(got.decode("cp437"))
        return got

    def send(self, keys):
        if isinstance(keys, str):
            keys = keys.encode("cp437")
        os.write(self.master, keys)

    def ended(self):
        return self.process.poll() is not None

    def status_now(self):
        return self.process.poll()

    def quiet(self, seconds=0.3):
        """Reads until nothing has arrived for `seconds`."""
        while self.pump(seconds):
            pass

    def hang_up(self):
        """The caller drops the line: the master side closes."""
        if not self.hung_up:
            self.hung_up = True
            os.close(self.master)

    # --- the screen -------------------------------------------------------------------------

    def lines(self):
        return list(self.screen.display)

    def screen_text(self):
        return "\n".join(self.screen.display)

    def row_with(self, text):
        for y, line in enumerate(self.screen.display):
            if text in line:
                return y
        raise AssertionError("no row with %r on the screen:\n%s" % (text, self.screen_text()))

    def colour_at(self, y, x):
        cell = self.screen.buffer[y][x]
        return cell.fg, cell.bold

    # --- the process ------------------------------------------------------------------------

    def wait_exit(self, timeout=5.0):
        """Waits for the door to end, reading the line meanwhile; returns (status, seconds)."""
        start = time.monotonic()
        deadline = start + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            if self.hung_up:
                time.sleep(0.02)
            else:
                self.pump(0.05)
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the door did not end within %.1f s" % timeout)
        if not self.hung_up:
            self.pump(0.1)
        return self.process.returncode, time.monotonic() - start

    def door_log(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read().decode("latin-1")

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
        self.hang_up()
        os.close(self.slave)
        self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.cwd, ignore_errors=True)


def numbered(count, prefix="Line"):
    return ["%s %d" % (prefix, i) for i in range(1, count + 1)]


# Stamps a few days apart, as a BBS's bulletins would be.
DAY = 86400
BASE_TIME = 800000000  # 1995-05-08
