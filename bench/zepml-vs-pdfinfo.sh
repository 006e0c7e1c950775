#!/bin/sh
# The Document element and trailer of ZEPML (text and image engines off)
# against pdfinfo -meta -custom (the same properties, DocInfo and XMP) over
# the same files, whole processes timed, output discarded. Five rounds over
# all files; per round the total wall and CPU time (user + system) of each
# side; the report gives the medians and their ratio ZEP / pdfinfo. Files
# pdfinfo cannot open are left out of both sides. Not part of the test
# command; pdfinfo comes from tools/install-corpus-deps.sh (poppler-utils).
#
# Usage: bench/zepml-vs-pdfinfo.sh [BUILD_DIR [DIR...]]   (default build-rel,
#        ../shared/corpus)
set -eu
. "$(dirname "$0")/zepml-setup.sh"
find "$@" -type f -iname '*.pdf' | sort > "$work/list"
/usr/bin/python3 - "$build/tests/zep_zepml_dump" "$work/list" <<'PY'
import os
import resource
import statistics
import subprocess
import sys
import time

dump, listfile = sys.argv[1], sys.argv[2]
files = [l.rstrip("\n") for l in open(listfile, encoding="utf-8", errors="surrogateescape")]
null = subprocess.DEVNULL

def run(cmd):
    try:
        return subprocess.run(cmd, stdout=null, stderr=null, timeout=60).returncode
    except subprocess.TimeoutExpired:
        return -1

files = [f for f in files if run(["pdfinfo", "-meta", "-custom", f]) == 0]
sides = {"zep": lambda f: [dump, "-d", f], "pdfinfo": lambda f: ["pdfinfo", "-meta", "-custom", f]}
wall = {k: [] for k in sides}
cpu = {k: [] for k in sides}
for _ in range(5):
    for name, cmd in sides.items():
        r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.perf_counter()
        for f in files:
            run(cmd(f))
        t1 = time.perf_counter()
        r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        wall[name].append(t1 - t0)
        cpu[name].append((r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime))
print("files: %d (those pdfinfo opens)" % len(files))
for name in sides:
    print("%-8s wall median %.2f s  cpu median %.2f s" % (name, statistics.median(wall[name]), statistics.median(cpu[name])))
print("ratio zep/pdfinfo: wall %.2f  cpu %.2f" % (
    statistics.median(wall["zep"]) / statistics.median(wall["pdfinfo"]),
    statistics.median(cpu["zep"]) / statistics.median(cpu["pdfinfo"])))
PY
