#!/bin/sh
# Pages per second of whole documents with the vector analysis off (the
# default) and on (vectoranalysis={structures=tables}) against pdftotext,
# whole processes timed: zep_extract -q (release build) and pdftotext, output
# discarded. Five rounds in turn; per file and command the median CPU time
# (user + system); prints pages/s of each command over all files and the
# median per-file ratios of zep's time to pdftotext's. Not part of the test
# command; pdftotext comes from tools/install-corpus-deps.sh.
#
# Usage: bench/vector-vs-pdftotext.sh [BUILD_DIR] FILE...   (default build-rel)
# VECTOR_OPTIONS replaces the vector analysis options of the "on" runs.
exec /usr/bin/python3 - "$(dirname "$0")" "$@" <<'PY'
import os
import statistics
import sys

sys.path.insert(0, sys.argv[1])
from peer_cpu import cpu_of, pages_of, zep_and_files

zep, files = zep_and_files("bench/vector-vs-pdftotext.sh", sys.argv[2:])
VOPTS = os.environ.get("VECTOR_OPTIONS") or "structures=tables"
RUNS = 5

cmds = {
    "zep off": lambda f: [zep, "-q", f, "/dev/null"],
    "zep on": lambda f: [zep, "-q", "--page-options", "vectoranalysis={%s}" % VOPTS, f, "/dev/null"],
    "pdftotext": lambda f: ["pdftotext", f, "-"],
}
total = {k: 0.0 for k in cmds}
pages = 0
ratios = {"zep off": [], "zep on": []}
for f in files:
    n = pages_of(f)
    times = {k: [] for k in cmds}
    for _ in range(RUNS):
        for k, c in cmds.items():
            t = cpu_of(c(f))
            if t is not None:
                times[k].append(t)
    if any(len(v) < RUNS for v in times.values()) or n == 0:
        print(f"skipped {f}")
        continue
    pages += n
    med = {k: statistics.median(v) for k, v in times.items()}
    for k in cmds:
        total[k] += med[k]
    for k in ratios:
        if med["pdftotext"] > 0:
            ratios[k].append(med[k] / med["pdftotext"])
print(f"{len(ratios['zep on'])} files, {pages} pages")
for k in cmds:
    print(f"{k:10s} {pages / total[k] if total[k] else 0:8.1f} pages/s")
for k, v in ratios.items():
    if v:
        print(f"{k} / pdftotext: median per-file CPU ratio {statistics.median(v):.3f}")
PY
