#!/bin/sh
# One page deep in a document against the peers, whole processes timed:
# zep_extract -q -p N (release build), pdftotext -f N -l N and
# mutool draw -F txt ... N, output discarded, for N = 1, the middle page and
# the last page. The three commands run in turn, five rounds; per command the
# median CPU time (user + system of the finished child) and the ratios of
# zep's median to each peer's. Not part of the test command; the peers come
# from tools/install-corpus-deps.sh.
# Environment: ZEP_OPTS, further zep_extract options (e.g. "-g glyph");
# PDFTOTEXT_OPTS, further pdftotext options (e.g. "-raw"); INSTR=1 counts
# instructions with callgrind instead (one run each: the count does not
# vary), for a loaded machine.
#
# Usage: bench/page-vs-peers.sh [BUILD_DIR] FILE...   (default build-rel)
exec /usr/bin/python3 - "$(dirname "$0")" "$@" <<'PY'
import os
import statistics
import sys

sys.path.insert(0, sys.argv[1])
from peer_cpu import cpu_of, instr_of, pages_of, zep_and_files

zep, files = zep_and_files("bench/page-vs-peers.sh", sys.argv[2:])
INSTR = os.environ.get("INSTR") == "1"
RUNS = 1 if INSTR else 5
ZEP_OPTS = os.environ.get("ZEP_OPTS", "").split()
PTT_OPTS = os.environ.get("PDFTOTEXT_OPTS", "").split()

unit = "M ins" if INSTR else "s"
measure = instr_of if INSTR else cpu_of
print("%-30s %6s | %8s %8s %8s | %6s %6s" % ("file", "page", "zep " + unit, "ptt", "mu", "z/ptt", "z/mu"))
for f in files:
    n = pages_of(f)
    if not n:
        print("%-30s no pages" % os.path.basename(f)[:30])
        continue
    for page in sorted({1, n // 2 + 1, n}):
        cmds = {
            "zep": [zep, "-q"] + ZEP_OPTS + ["-p", str(page), f, "/dev/null"],
            "pdftotext": ["pdftotext", "-q"] + PTT_OPTS + ["-f", str(page), "-l", str(page), f, "/dev/null"],
            "mutool": ["mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", f, str(page)],
        }
        times = {t: [] for t in cmds}
        for _ in range(RUNS):
            for t, cmd in cmds.items():
                times[t].append(measure(cmd))
        if any(v is None for ts in times.values() for v in ts):
            print("%-30s %6d | a tool failed" % (os.path.basename(f)[:30], page))
            continue
        med = {t: statistics.median(ts) for t, ts in times.items()}
        print("%-30s %6d | %8.3f %8.3f %8.3f | %6.2f %6.2f" % (
            os.path.basename(f)[:30], page, med["zep"], med["pdftotext"], med["mutool"],
            med["zep"] / max(med["pdftotext"], 1e-9), med["zep"] / max(med["mutool"], 1e-9)))
PY
