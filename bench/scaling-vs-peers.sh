#!/bin/sh
# One generated page of 1k, 10k, 100k and 1M glyphs in each shape, whole
# processes timed on one core (CORE, default 7): zep_extract at page, word
# and glyph granularity (release build), pdftotext, pdftotext -raw and
# mutool draw -F txt, output discarded. The commands run in turn, five
# rounds; per command the median CPU time
# (user + system) and the largest peak RSS (GNU time), then the
# growth of the CPU time per 10x step. Not part of the test command.
# pdftotext keeps at most about 50,000 characters of a page and drops the
# rest, so its figures above that are not the same work; mutool keeps all.
#
# Shapes: those of bench/huge_page.py (prose, dense, spaced, table,
# spacechar: a space glyph after every letter at 10 pt, rotated: prose a
# quarter turn round).
#
# Usage: bench/scaling-vs-peers.sh [BUILD_DIR] [SHAPE...]   (default build-rel, all)
exec /usr/bin/python3 - "$(dirname "$0")" "$@" <<'PY'
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, sys.argv[1])
from huge_page import SHAPES, page_pdf
from peer_cpu import zep_and_files

args = sys.argv[2:]
zep, shapes = zep_and_files("bench/scaling-vs-peers.sh", args + ["-"])
shapes = [s for s in shapes if s != "-"] or list(SHAPES)
bad = [s for s in shapes if s not in SHAPES]
if bad:
    sys.exit("unknown shape: %s" % ", ".join(bad))
SIZES = (1000, 10000, 100000, 1000000)
RUNS = 5
CORE = os.environ.get("CORE", "7")


def run(cmd):
    """CPU seconds and peak RSS in MB of one run (GNU time, so that the peak
    is the command's own and not this interpreter's), or None when it fails."""
    r = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "--", "taskset", "-c", CORE] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    if r.returncode:
        return None
    u, s, m = r.stderr.decode().strip().splitlines()[-1].split()
    return float(u) + float(s), int(m) / 1024


tools = {
    "zep -g page": lambda f: [zep, "-q", f, "-"],
    "zep -g word": lambda f: [zep, "-q", "-g", "word", f, "-"],
    "zep -g glyph": lambda f: [zep, "-q", "-g", "glyph", f, "-"],
    "pdftotext": lambda f: ["pdftotext", "-q", f, "-"],
    "pdftotext -raw": lambda f: ["pdftotext", "-q", "-raw", f, "-"],
    "mutool": lambda f: ["mutool", "draw", "-q", "-F", "txt", "-o", "-", f],
}
work = tempfile.mkdtemp()
print("%-9s %8s | %-14s %9s %9s %8s" % ("shape", "glyphs", "tool", "CPU s", "growth", "RSS MB"))
for shape in shapes:
    prev = {}
    for n in SIZES:
        f = os.path.join(work, "%s-%d.pdf" % (shape, n))
        page_pdf(f, shape, n)
        res = {t: [] for t in tools}
        for _ in range(RUNS):
            for t, cmd in tools.items():
                res[t].append(run(cmd(f)))
        for t in tools:
            if any(r is None for r in res[t]):
                print("%-9s %8d | %-14s failed" % (shape, n, t))
                continue
            cpu = statistics.median(r[0] for r in res[t])
            rss = max(r[1] for r in res[t])
            growth = "%9.1f" % (cpu / prev[t]) if t in prev and prev[t] > 0 else "%9s" % "-"
            print("%-9s %8d | %-14s %9.3f %s %8.1f" % (shape, n, t, cpu, growth, rss))
            prev[t] = cpu
        sys.stdout.flush()
        os.unlink(f)
os.rmdir(work)
PY
