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
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-rel
if [ $# -gt 0 ] && [ -d "$1" ]; then
  build=$1
  shift
fi
[ $# -gt 0 ] || { echo "usage: bench/vector-vs-pdftotext.sh [BUILD_DIR] FILE..." >&2; exit 2; }
[ -x "$build/zep_extract" ] || cmake --build "$build" --target zep_extract >/dev/null
/usr/bin/python3 - "$build/zep_extract" "$@" <<'PY'
import os
import re
import resource
import statistics
import subprocess
import sys

zep, files = sys.argv[1], sys.argv[2:]
VOPTS = os.environ.get("VECTOR_OPTIONS") or "structures=tables"
RUNS = 5


def cpu_of(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0:
        return None
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def pages_of(f):
    out = subprocess.run(["pdfinfo", f], capture_output=True, text=True).stdout
    m = re.search(r"^Pages:\s+(\d+)", out, re.M)
    return int(m.group(1)) if m else 0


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
