#!/usr/bin/env python3
"""Whole-visit figures of the built door, each beside its reference in the same run.

  idle        20 doors at the menu for 60 s: CPU per door per idle minute
              (reference: processes blocked in a read of the same kind of pseudo-terminal)
  throughput  a 20 MB bulletin of 79-character lines to a caller that reads as fast as it can
              and answers every page prompt with Enter (reference: a minimal pager sending the
              same lines with the same prompts and waiting for the same Enter); medians of
              5 pairs of runs taking turns, with the lowest and highest beside them
  startup     exec to the whole menu on the caller's line, 24 bulletins and 10,000 files
              (reference: exec of `true` on the same kind of pseudo-terminal)
  latency     a caller's key at a page prompt to the first byte of the answer, over 200 keys
              (reference: the same keys echoed by a plain program blocked on its terminal)
  memory      peak resident memory at the menu and after the 20 MB bulletin
  socket      the 20 MB bulletin over a TCP connection on the loopback, the door inheriting it
              as fd:N (and through each other backing of a socket, beside it in the same run)

Usage: visit_bench.py BUILD_DIR [figure ...]   (default: every figure)
"""
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import tty

PROMPT = b" Press Enter to Continue or (Q) to Quit:"
END_PROMPT = b" Press Enter to Continue :"
SELECTION = b" Selection:"
HERE = os.path.dirname(os.path.abspath(__file__))


def compile_refs(work):
    refs = {}
    for name in ("ref_pager", "ref_echo"):
        out = os.path.join(work, name)
        subprocess.run(["gcc", "-O2", "-o", out, os.path.join(HERE, name + ".c")], check=True)
        refs[name] = out
    return refs


def make_home(path, bulletins=24, extra=0, big_lines=0, prompt_lines=0):
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "Tavlin.TTL"), "wb") as f:
        f.write(b"Bench Bulletins\r\n")
    stamp = 1_000_000_000
    for i in range(bulletins):
        with open(os.path.join(path, "N%05d.BUL" % i), "wb") as f:
            f.write(b"Bulletin number %d\r\nA short text.\r\n" % i)
        os.utime(os.path.join(path, "N%05d.BUL" % i), (stamp + i, stamp + i))
    for i in range(extra):
        with open(os.path.join(path, "X%06d.TXT" % i), "wb") as f:
            f.write(b"not a bulletin\r\n")
    newest = stamp + bulletins + 10
    if big_lines:
        line = (b"0123456789" * 8)[:79] + b"\r\n"
        big = os.path.join(path, "BIG.BUL")
        with open(big, "wb") as f:
            f.write(b"The big one\r\n")
            chunk = line * 1000
            for _ in range(big_lines // 1000):
                f.write(chunk)
        os.utime(big, (newest + 2, newest + 2))
    if prompt_lines:
        pages = os.path.join(path, "PAGES.BUL")
        with open(pages, "wb") as f:
            f.write(b"Many pages\r\n")
            for i in range(prompt_lines):
                f.write(b"line %d\r\n" % i)
        os.utime(pages, (newest + 1, newest + 1))


def drop_file(directory, com=1, ansi=False, minutes=999):
    with open(os.path.join(directory, "DORINFO1.DEF"), "wb") as f:
        lines = ["BENCH BBS", "SYS", "OP", "COM%d" % com, "38400 BAUD,N,8,1", "0", "BENCH",
                 "CALLER", "BENCHVILLE", "1" if ansi else "0", "100", str(minutes)]
        f.write(("\r\n".join(lines) + "\r\n").encode())


class Line:
    """A pseudo-terminal whose master is the caller's end."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.tail = b""

    def read(self, timeout=10.0):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            raise TimeoutError("no output from the door")
        try:
            return os.read(self.master, 65536)
        except OSError:
            return b""

    def wait_for(self, needle, timeout=10.0):
        """Reads until needle is seen; returns the bytes read."""
        seen = self.tail
        deadline = time.monotonic() + timeout
        while needle not in seen:
            chunk = self.read(max(0.01, deadline - time.monotonic()))
            if not chunk:
                raise EOFError("line closed before %r" % needle)
            seen += chunk
        self.tail = seen[seen.index(needle) + len(needle):]
        return seen

    def send(self, data):
        os.write(self.master, data)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class SocketLine(Line):
    """A TCP connection on the loopback whose accepted end the door inherits (fd:N, or a
    backing of the same descriptor such as telnet:fd:N)."""

    def __init__(self, backing="fd:%d"):
        server = socket.create_server(("127.0.0.1", 0))
        ours = socket.create_connection(server.getsockname())
        theirs, _ = server.accept()
        server.close()
        self.master = ours.detach()
        self.slave = theirs.detach()
        self.path = backing % self.slave
        self.tail = b""


def start_door(build, home, line, cwd, env_extra=None):
    env = dict(os.environ, TAVLIN=home, TAVLIN_COM1=line.path, **(env_extra or {}))
    pass_fds = (line.slave,) if isinstance(line, SocketLine) else ()
    return subprocess.Popen([os.path.join(build, "tavlin")], cwd=cwd, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, pass_fds=pass_fds)


def finish(proc, line, key=b"X"):
    line.send(key)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime


def cpu_ns(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
            total += int(f.read().split()[0])
    return total


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for row in f:
            if row.startswith("VmHWM:"):
                return int(row.split()[1])
    return 0


def stream_bulletin(line, key_to_start):
    """Sends key_to_start, then reads as fast as possible, answering every page prompt with
    Enter, until the end prompt. Returns (bytes, seconds)."""
    line.send(key_to_start)
    start = time.perf_counter()
    total = 0
    tail = b""
    while True:
        chunk = line.read(30)
        if not chunk:
            raise EOFError("line closed during the bulletin")
        total += len(chunk)
        window = tail + chunk
        answers = window.count(PROMPT) - tail.count(PROMPT)
        if answers:
            line.send(b"\r" * answers)
        if END_PROMPT in window:
            elapsed = time.perf_counter() - start
            line.tail = window[window.index(END_PROMPT) + len(END_PROMPT):]
            line.send(b"\r")
            return total, elapsed
        tail = window[-64:]


def spread(values, fmt):
    return "median %s (%s-%s)" % (fmt % statistics.median(values), fmt % min(values), fmt % max(values))


# The pager alone swings by a fifth from one run to the next on a quiet machine: the figure is
# the median of several pairs, the door and the pager taking turns (which goes first alternates),
# so that a busy moment of the machine falls on both sides of a pair alike.
THROUGHPUT_PAIRS = 5


def figure_throughput(build, refs, work, results):
    home = os.path.join(work, "home-big")
    lines = 20 * 1024 * 1024 // 81
    make_home(home, bulletins=3, big_lines=lines)
    big = os.path.join(home, "BIG.BUL")
    cwd = os.path.join(work, "visit-big")
    os.makedirs(cwd, exist_ok=True)
    drop_file(cwd)

    def door_run():
        line = Line()
        door = start_door(build, home, line, cwd)
        line.wait_for(SELECTION)
        menu_rss = peak_rss_kib(door.pid)
        door_bytes, door_s = stream_bulletin(line, b"A")
        line.wait_for(SELECTION)
        shown_rss = peak_rss_kib(door.pid)
        door_cpu = finish(door, line)
        line.close()
        return door_bytes, door_s, door_cpu, menu_rss, shown_rss

    def pager_run():
        line = Line()
        pager = subprocess.Popen([refs["ref_pager"], big], stdin=line.slave, stdout=line.slave)
        line.wait_for(SELECTION)
        ref_bytes, ref_s = stream_bulletin(line, b"A")
        pager.wait()
        line.close()
        return ref_bytes / ref_s

    door_rates, door_cpus, pager_rates, ratios = [], [], [], []
    menu_rss = shown_rss = 0
    for pair in range(THROUGHPUT_PAIRS):
        if pair % 2:
            pager_rate = pager_run()
            door_bytes, door_s, door_cpu, menu, shown = door_run()
        else:
            door_bytes, door_s, door_cpu, menu, shown = door_run()
            pager_rate = pager_run()
        menu_rss, shown_rss = max(menu_rss, menu), max(shown_rss, shown)
        door_rates.append(door_bytes / 1e6 / door_s)
        door_cpus.append(door_cpu / (door_bytes / 1e6))
        pager_rates.append(pager_rate / 1e6)
        ratios.append((door_bytes / door_s) / pager_rate)

    pairs = "%d pairs" % THROUGHPUT_PAIRS
    results.append(("throughput: door, MB/s", "%s, %s" % (spread(door_rates, "%.1f"), pairs)))
    results.append(("throughput: door, CPU s/MB", "%s, %s" % (spread(door_cpus, "%.4f"), pairs)))
    results.append(("throughput: minimal pager, MB/s", "%s, %s" % (spread(pager_rates, "%.1f"), pairs)))
    results.append(("throughput: door / pager", "%s, %s" % (spread(ratios, "%.2f"), pairs)))
    results.append(("memory: peak RSS at the menu", "%.2f MiB" % (menu_rss / 1024)))
    results.append(("memory: peak RSS after the 20 MB bulletin", "%.2f MiB" % (shown_rss / 1024)))


def big_visit(build, home, cwd, line, env_extra=None):
    """The 20 MB bulletin over line; returns (bytes, seconds, CPU seconds)."""
    door = start_door(build, home, line, cwd, env_extra)
    line.wait_for(SELECTION)
    door_bytes, door_s = stream_bulletin(line, b"A")
    line.wait_for(SELECTION)
    door_cpu = finish(door, line)
    line.close()
    return door_bytes, door_s, door_cpu


# The bulletin over a socket, each backing beside the plain fd:N in the same run.
SOCKET_BACKINGS = [
    ("fd:N", "fd:%d", {}),
    ("telnet:fd:N", "telnet:fd:%d", {}),
    ("fd:N, TAVLIN_CHARSET=utf-8", "fd:%d", {"TAVLIN_CHARSET": "utf-8"}),
    ("telnet:fd:N, TAVLIN_CHARSET=utf-8", "telnet:fd:%d", {"TAVLIN_CHARSET": "utf-8"}),
]


def figure_socket(build, refs, work, results):
    home = os.path.join(work, "home-big")
    make_home(home, bulletins=3, big_lines=20 * 1024 * 1024 // 81)
    cwd = os.path.join(work, "visit-socket")
    os.makedirs(cwd, exist_ok=True)
    drop_file(cwd)
    # The backings take turns, so that a busy moment of the machine falls on each alike.
    rates = {label: [] for label, _, _ in SOCKET_BACKINGS}
    cpus = {label: [] for label, _, _ in SOCKET_BACKINGS}
    for _ in range(3):
        for label, backing, env_extra in SOCKET_BACKINGS:
            door_bytes, door_s, door_cpu = big_visit(build, home, cwd, SocketLine(backing),
                                                     env_extra)
            rates[label].append(door_bytes / 1e6 / door_s)
            cpus[label].append(door_cpu / (door_bytes / 1e6))
    plain = statistics.median(rates[SOCKET_BACKINGS[0][0]])
    for label, _, _ in SOCKET_BACKINGS:
        rate = statistics.median(rates[label])
        results.append(("socket: %s" % label, "%.1f MB/s, %.4f CPU s/MB (medians of 3), %.2f of fd:N" % (
            rate, statistics.median(cpus[label]), rate / plain)))


def figure_startup(build, refs, work, results):
    for label, extra in (("24 bulletins", 0), ("10,000 files", 10_000)):
        home = os.path.join(work, "home-start-%d" % extra)
        make_home(home, bulletins=24 if extra == 0 else 10_000)
        cwd = os.path.join(work, "visit-start-%d" % extra)
        os.makedirs(cwd, exist_ok=True)
        drop_file(cwd)
        times = []
        for _ in range(15):
            line = Line()
            start = time.perf_counter()
            door = start_door(build, home, line, cwd)
            line.wait_for(SELECTION)
            times.append(time.perf_counter() - start)
            finish(door, line)
            line.close()
        results.append(("startup: exec to menu, %s" % label, "%.2f ms median" % (statistics.median(times) * 1e3)))
    times = []
    for _ in range(15):
        line = Line()
        start = time.perf_counter()
        subprocess.run(["true"], stdin=line.slave, stdout=line.slave)
        times.append(time.perf_counter() - start)
        line.close()
    results.append(("startup: exec of true", "%.2f ms median" % (statistics.median(times) * 1e3)))


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def figure_latency(build, refs, work, results):
    home = os.path.join(work, "home-pages")
    make_home(home, bulletins=2, prompt_lines=19 + 22 * 205)
    cwd = os.path.join(work, "visit-pages")
    os.makedirs(cwd, exist_ok=True)
    drop_file(cwd)
    line = Line()
    door = start_door(build, home, line, cwd)
    line.wait_for(SELECTION)
    line.send(b"A")
    line.wait_for(PROMPT)
    door_times = []
    for _ in range(200):
        start = time.perf_counter()
        line.send(b"n")
        first = line.read(5)
        door_times.append(time.perf_counter() - start)
        line.tail = first
        line.wait_for(PROMPT)
    door.kill()
    door.wait()
    line.close()

    line = Line()
    echo = subprocess.Popen([refs["ref_echo"]], stdin=line.slave, stdout=line.slave)
    time.sleep(0.2)
    echo_times = []
    for _ in range(200):
        start = time.perf_counter()
        line.send(b"n")
        line.read(5)
        echo_times.append(time.perf_counter() - start)
        time.sleep(0.002)
    echo.kill()
    echo.wait()
    line.close()
    for label, values in (("door", door_times), ("plain echo", echo_times)):
        results.append(("key latency: %s" % label, "p50 %.3f ms, p99 %.3f ms" % (
            percentile(values, 50) * 1e3, percentile(values, 99) * 1e3)))


def figure_idle(build, refs, work, results, doors=20, seconds=60):
    home = os.path.join(work, "home-idle")
    make_home(home)
    procs = []
    for i in range(doors):
        cwd = os.path.join(work, "visit-idle-%d" % i)
        os.makedirs(cwd, exist_ok=True)
        drop_file(cwd)
        line = Line()
        door = start_door(build, home, line, cwd)
        line.wait_for(SELECTION)
        procs.append((door, line))
    refs_running = []
    for i in range(doors):
        line = Line()
        refs_running.append((subprocess.Popen([refs["ref_echo"]], stdin=line.slave, stdout=line.slave), line))
    time.sleep(0.5)
    before = [cpu_ns(p.pid) for p, _ in procs]
    before_ref = [cpu_ns(p.pid) for p, _ in refs_running]
    time.sleep(seconds)
    after = [cpu_ns(p.pid) for p, _ in procs]
    after_ref = [cpu_ns(p.pid) for p, _ in refs_running]
    for door, line in procs:
        finish(door, line)
        line.close()
    for proc, line in refs_running:
        proc.kill()
        proc.wait()
        line.close()
    per_min = 60.0 / seconds
    door_cpu = (sum(after) - sum(before)) / 1e9 / doors * per_min
    ref_cpu = (sum(after_ref) - sum(before_ref)) / 1e9 / doors * per_min
    results.append(("idle: door at the menu", "%.6f CPU s per door per minute" % door_cpu))
    results.append(("idle: process blocked in a read", "%.6f CPU s per process per minute" % ref_cpu))


FIGURES = {
    "startup": figure_startup,
    "latency": figure_latency,
    "throughput": figure_throughput,
    "socket": figure_socket,
    "idle": figure_idle,
}


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    chosen = sys.argv[2:] or list(FIGURES)
    work = tempfile.mkdtemp(prefix="tavlin-bench-")
    try:
        refs = compile_refs(work)
        results = []
        for name in chosen:
            FIGURES[name](build, refs, work, results)
        width = max(len(label) for label, _ in results)
        for label, value in results:
            print("%-*s  %s" % (width, label, value))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
