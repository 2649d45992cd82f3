#!/usr/bin/env python3
"""Instructions per byte on the door's main line while it pages through a bulletin: a figure
that does not move with the machine's speed.

The built door runs under callgrind (one count per thread) on a pseudo-terminal, as for a
caller; the caller reads as fast as it can and answers every page prompt with Enter, as in
visit_bench.py's throughput figure. Two visits, a bulletin of 2,000 and of 12,000 lines of 79
characters: the difference of the main line's counts divided by the difference of the bytes
the caller received is the cost of a byte of a page, start-up and menu left out.

Usage: page_instructions.py [BUILD] [--keep DIR]   (needs valgrind; --keep leaves the
callgrind files of the larger visit in DIR, for callgrind_annotate)
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import visit_bench as vb  # noqa: E402

SMALL_LINES = 2_000
LARGE_LINES = 12_000


def thread_counts(prefix):
    """Instructions of each thread, from callgrind's files PREFIX.PID-NN (NN 01: main line)."""
    counts = {}
    for path in glob.glob(prefix + ".*-[0-9][0-9]"):
        thread = path.rsplit("-", 1)[-1]
        with open(path) as f:
            for row in f:
                if row.startswith(("totals:", "summary:")):
                    counts[thread] = int(row.split()[1])
                    break
    return counts


def visit(build, work, lines):
    home = os.path.join(work, "home-%d" % lines)
    vb.make_home(home, bulletins=3, big_lines=lines)
    cwd = os.path.join(work, "visit-%d" % lines)
    os.makedirs(cwd, exist_ok=True)
    vb.drop_file(cwd)
    prefix = os.path.join(work, "callgrind-%d" % lines)
    line = vb.Line()
    env = dict(os.environ, TAVLIN=home, TAVLIN_COM1=line.path)
    door = subprocess.Popen(
        ["valgrind", "--tool=callgrind", "--separate-threads=yes",
         "--callgrind-out-file=" + prefix + ".%p", os.path.join(build, "tavlin")],
        cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    try:
        line.wait_for(vb.SELECTION, 120)
        received, _ = vb.stream_bulletin(line, b"A")
        line.wait_for(vb.SELECTION, 120)
        line.send(b"X")
        if door.wait(120) != 0:
            raise RuntimeError("the door ended with status %d" % door.returncode)
    finally:
        if door.poll() is None:
            door.kill()
            door.wait()
        line.close()
    return received, thread_counts(prefix), prefix


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep" in args:
        at = args.index("--keep")
        keep = args[at + 1]
        del args[at:at + 2]
    build = os.path.abspath(args[0] if args else "build")
    work = tempfile.mkdtemp(prefix="tavlin-count-")
    try:
        small_bytes, small, _ = visit(build, work, SMALL_LINES)
        large_bytes, large, prefix = visit(build, work, LARGE_LINES)
        per_byte = (large["01"] - small["01"]) / (large_bytes - small_bytes)
        others = sum(large.values()) - large["01"] - (sum(small.values()) - small["01"])
        print("a page, main line: %.1f instructions per byte (other threads: %.1f)" %
              (per_byte, others / (large_bytes - small_bytes)))
        if keep:
            os.makedirs(keep, exist_ok=True)
            for path in glob.glob(prefix + ".*-[0-9][0-9]"):
                shutil.copy(path, keep)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
