#!/bin/sh
# Whole-document extraction against the peers, whole processes timed:
# zep_extract -g glyph --format text (release build), pdftotext -raw and
# mutool draw -F txt, output discarded. Per file the median wall time of five
# runs, pages per second and peak RSS (GNU time's %M); then the aggregate
# ratios, by wall time and by CPU time (user + system, also the median of
# five), which a busy machine disturbs less. Not part of the test command; the peers come from
# tools/install-corpus-deps.sh.
#
# Files: the PDFs below the given directories (default ../shared/corpus/pypdf),
# the texlive-latex-base-doc PDFs and groff manual pages (-Tpdf and through
# ps2pdf) as tools/make-doc-pdfs.sh writes them, and a 2,000-page
# ReportLab text document, generated in a temporary directory.
#
# Usage: bench/extract-vs-peers.sh [BUILD_DIR [DIR...]]   (default build-rel)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-rel}
[ $# -gt 0 ] && shift
if [ $# -eq 0 ]; then
  # the shared corpus beside the main checkout or beside a worktree's parent
  for d in "$root/../shared/corpus/pypdf" "$root/../../shared/corpus/pypdf"; do
    [ -d "$d" ] && { set -- "$d"; break; }
  done
fi
sh "$root/tools/install-corpus-deps.sh"
[ -d "$build" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEP_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target zep_extract >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
made="$work/made"
sh "$root/tools/make-doc-pdfs.sh" "$made"
/usr/bin/python3 - "$made/reportlab-2000.pdf" <<'PY'
import random
import sys
from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

rnd = random.Random(2000)
words = ["extraction", "page", "glyph", "the", "of", "document", "text", "and", "a", "benchmark",
         "content", "stream", "font", "line", "to", "is", "with", "reader", "table", "number"]
c = canvas.Canvas(sys.argv[1], pagesize=A4)
for n in range(2000):
    t = c.beginText(56, 800)
    t.setFont("Helvetica", 10)
    for _ in range(60):
        t.textLine(" ".join(rnd.choice(words) for _ in range(12)))
    c.drawText(t)
    c.drawString(290, 30, str(n + 1))
    c.showPage()
c.save()
PY

find ${1+"$@"} "$made" -type f -iname '*.pdf' | sort > "$work/list"
/usr/bin/python3 - "$build/zep_extract" "$work/list" <<'PY'
import os
import re
import statistics
import subprocess
import sys
import time

zep, listing = sys.argv[1], sys.argv[2]
tools = {
    "zep": lambda f: [zep, "-q", "-g", "glyph", "--format", "text", f, "-"],
    "pdftotext": lambda f: ["pdftotext", "-q", "-raw", f, "-"],
    "mutool": lambda f: ["mutool", "draw", "-q", "-F", "txt", "-o", "-", f],
}
RUNS = 5


def measure(cmd):
    """Median wall seconds, the largest peak RSS in KB and median CPU seconds
    of five runs; None on failure."""
    walls, peaks, cpus = [], [], []
    for _ in range(RUNS):
        t0 = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "--"] + cmd, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=600)
        walls.append(time.perf_counter() - t0)
        if r.returncode != 0:
            return None
        m, u, s = r.stderr.decode().strip().splitlines()[-1].split()
        peaks.append(int(m))
        cpus.append(float(u) + float(s))
    return statistics.median(walls), max(peaks), statistics.median(cpus)


def pages_of(f):
    r = subprocess.run(["pdfinfo", f], capture_output=True, timeout=60)
    m = re.search(rb"^Pages:\s+(\d+)", r.stdout, re.M)
    return int(m.group(1)) if m else 0


rows, skipped = [], []
for f in open(listing).read().splitlines():
    n = pages_of(f)
    res = {t: measure(cmd(f)) for t, cmd in tools.items()} if n else {}
    if not n or any(v is None for v in res.values()):
        skipped.append((os.path.basename(f), n, [t for t, v in res.items() if v is None]))
        continue
    rows.append((os.path.basename(f), n, res))

print("%-58s %5s | %8s %8s %8s | %7s %7s %7s | %6s %6s" % (
    "file", "pages", "zep p/s", "ptt p/s", "mu p/s", "zep MB", "ptt MB", "mu MB", "z/ptt", "z/mu"))
for name, n, res in rows:
    z, p, m = res["zep"], res["pdftotext"], res["mutool"]
    print("%-58s %5d | %8.1f %8.1f %8.1f | %7.1f %7.1f %7.1f | %6.2f %6.2f" % (
        name[:58], n, n / z[0], n / p[0], n / m[0], z[1] / 1024, p[1] / 1024, m[1] / 1024,
        p[0] / z[0], m[0] / z[0]))
pages = sum(n for _, n, _ in rows)
total = {t: sum(res[t][0] for _, _, res in rows) for t in tools}
print()
print("files %d, pages %d; skipped (a tool failed): %s" % (
    len(rows), pages, ", ".join("%s %s" % (s[0], s[2] or "no pages") for s in skipped) or "none"))
cpu = {t: sum(res[t][2] for _, _, res in rows) for t in tools}
for t in tools:
    print("%-10s %9.1f pages/s wall (%.2f s), %9.1f pages/s CPU (%.2f s)" % (
        t, pages / total[t], total[t], pages / max(cpu[t], 1e-9), cpu[t]))
print("zep speed / pdftotext -raw: %.2f wall, %.2f CPU; zep speed / mutool draw -F txt: %.2f wall, %.2f CPU" % (
    total["pdftotext"] / total["zep"], cpu["pdftotext"] / max(cpu["zep"], 1e-9),
    total["mutool"] / total["zep"], cpu["mutool"] / max(cpu["zep"], 1e-9)))
mem = [(res["zep"][1] / res["pdftotext"][1], name) for name, _, res in rows]
print("peak memory zep / pdftotext: median %.2f, largest %.2f (%s); files above 2: %d" % (
    statistics.median(r for r, _ in mem), max(mem)[0], max(mem)[1], sum(1 for r, _ in mem if r > 2)))
PY
