#!/bin/sh
# Plain prose against the peers: text-only documents of two producers
# (bench/prose_docs.py: groff -ms and ReportLab, 20 documents, made once in
# the folder given), whole processes timed on one core: zep_extract at page,
# word and line granularity (release build), pdftotext and
# mutool draw -F txt, output discarded. The commands run in turn on each
# file, RUNS rounds (default 5); per command the median CPU time (user +
# system of the finished child) summed over the files, the time a page, and
# the ratio of each peer's sum to zep's (above 1: zep is faster). Not part of
# the test command; the peers come from tools/install-corpus-deps.sh.
# Environment: RUNS; CORE, the core to pin to (default 7).
# Given PDF files instead of DOC_DIR, times those (such as the 1,000 pages
# of bench/prose_docs.py --uniform).
#
# Usage: bench/prose-vs-peers.sh [BUILD_DIR] DOC_DIR | FILE.pdf...
exec /usr/bin/python3 - "$(dirname "$0")" "$@" <<'PY'
import os
import statistics
import sys

sys.path.insert(0, sys.argv[1])
from peer_cpu import cpu_of, pages_of, zep_and_files
from prose_docs import make

zep, rest = zep_and_files("bench/prose-vs-peers.sh", sys.argv[2:])
files = rest if rest[0].endswith(".pdf") else make(rest[0])
RUNS = int(os.environ.get("RUNS", "5"))
pin = ["taskset", "-c", os.environ.get("CORE", "7")]
tools = {
    "zep page": lambda f: [zep, "-q", f, "/dev/null"],
    "zep word": lambda f: [zep, "-q", "-g", "word", f, "/dev/null"],
    "zep line": lambda f: [zep, "-q", "-g", "line", f, "/dev/null"],
    "pdftotext": lambda f: ["pdftotext", "-q", f, "/dev/null"],
    "mutool": lambda f: ["mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", f],
}
total = {t: 0.0 for t in tools}
pages = 0
for f in files:
    pages += pages_of(f)
    res = {t: [] for t in tools}
    for _ in range(RUNS):
        for t, cmd in tools.items():
            c = cpu_of(pin + cmd(f))
            if c is None:
                sys.exit("%s failed on %s" % (t, f))
            res[t].append(c)
    for t in tools:
        total[t] += statistics.median(res[t])
print("%d documents, %d pages, median of %d rounds, CPU = user + sys" % (len(files), pages, RUNS))
print("%-10s %9s %9s | %9s %9s" % ("command", "CPU s", "ms/page", "ptt/this", "mu/this"))
for t in tools:
    print("%-10s %9.3f %9.3f | %9.2f %9.2f" % (t, total[t], 1000 * total[t] / max(pages, 1),
                                                total["pdftotext"] / total[t], total["mutool"] / total[t]))
PY
