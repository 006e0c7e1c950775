#!/bin/sh
# ZEPML of a generated document with a 20,000-item outline, 100,000 links on
# 1,000 pages and a 5,000-field form (bookmarks, destinations, annotations
# and fields; the pages are empty) against qpdf --json on the same file,
# which walks the same outlines, annotations and form fields. Whole
# processes timed, output discarded, five rounds; the report gives the
# medians of wall and CPU time and their ratio ZEP / qpdf. Not part of the
# test command; pikepdf and qpdf come from tools/install-corpus-deps.sh.
#
# Usage: bench/zepml-interactive-vs-qpdf.sh [BUILD_DIR]   (default build-rel)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-rel}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$here/../tools" "$work/bench.pdf" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import zepml_interactive_check as c
c.make_bench(sys.argv[2], outline=20000, links=100000, pages=1000, fields=5000)
PY
/usr/bin/python3 - "$build/tests/zep_zepml_dump" "$work/bench.pdf" <<'PY'
import resource
import statistics
import subprocess
import sys
import time

dump, pdf = sys.argv[1], sys.argv[2]
sides = {"zep": [dump, pdf], "qpdf": ["qpdf", "--json", pdf]}
wall = {k: [] for k in sides}
cpu = {k: [] for k in sides}
for _ in range(5):
    for name, cmd in sides.items():
        r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        t1 = time.perf_counter()
        r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        wall[name].append(t1 - t0)
        cpu[name].append((r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime))
for name in sides:
    print("%-5s wall median %.2f s  cpu median %.2f s" % (name, statistics.median(wall[name]), statistics.median(cpu[name])))
print("ratio zep/qpdf: wall %.2f  cpu %.2f" % (statistics.median(wall["zep"]) / statistics.median(wall["qpdf"]),
                                               statistics.median(cpu["zep"]) / statistics.median(cpu["qpdf"])))
PY
