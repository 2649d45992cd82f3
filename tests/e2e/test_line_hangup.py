"""SIGHUP is a lost carrier on every kind of line: a pseudo-terminal named by its path, an
inherited socket (fd:N, raw or telnet) and the terminal the BBS runs the door on (fd:0). The BBS hangs the
caller up with it; the door must end in order (status 0) at once, at the menu or in the middle
of its output, and give the line back as it was."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from door_harness import TAVLIN_BIN, bulletin_bytes, numbered  # noqa: E402
from fault_harness import MENU_PROMPT, FaultVisit, finish, parallel_load_tests  # noqa: E402

load_tests = parallel_load_tests

LONG_LINES = 40000
BULLETINS = {"LONG.BUL": bulletin_bytes("A very long one", numbered(LONG_LINES))}
TYPE_AHEAD = b"\r" * (LONG_LINES // 22 + 10)


class OnStandardInput(FaultVisit):
    """The caller's pseudo-terminal is the door's standard input, named as fd:0."""

    def __init__(self, bulletins):
        super().__init__(bulletins, line="pty")
        self.env["TAVLIN_COM1"] = "fd:0"

    def start(self):
        self.process = subprocess.Popen(
            [TAVLIN_BIN], cwd=self.cwd, env=self.env, stdin=self.slave, stdout=self.log,
            stderr=self.log, process_group=0)
        self.pid = self.process.pid
        return self


class SighupIsALostCarrier(unittest.TestCase):
    def visit(self, backing):
        if backing == "fd:0":
            visit = OnStandardInput(BULLETINS)
        elif backing == "telnet":
            visit = FaultVisit(BULLETINS, line="tcp")
            visit.env["TAVLIN_COM1"] = "telnet:" + visit.env["TAVLIN_COM1"]
        else:
            visit = FaultVisit(BULLETINS, line=backing)
        self.addCleanup(visit.close)
        visit.start()
        visit.wait_for(MENU_PROMPT)
        return visit

    def hang_up_by_signal(self, visit):
        cause = time.monotonic()
        os.kill(visit.pid, signal.SIGHUP)
        finish(self, visit, 0, cause)

    def check(self, backing, moment):
        visit = self.visit(backing)
        if moment == "mid-output":
            mark = len(visit.received)
            visit.send(b"a" + TYPE_AHEAD)
            visit.wait_for(b"Line 1\r\n", start=mark)
            visit.wait_for_bytes(mark + 20000)
        self.hang_up_by_signal(visit)


# One case for each backing and moment: a pseudo-terminal by path, a socket pair and a TCP
# connection as fd:N, a TCP connection as telnet:fd:N, the terminal on standard input as fd:0.
for _backing in ("pty", "unix", "tcp", "telnet", "fd:0"):
    for _moment in ("menu", "mid-output"):
        def _case(self, backing=_backing, moment=_moment):
            self.check(backing, moment)
        _name = "test_%s_at_%s" % (_backing.replace(":", ""), _moment.replace("-", "_"))
        setattr(SighupIsALostCarrier, _name, _case)


if __name__ == "__main__":
    unittest.main()
