#!/bin/sh
# Whole-document extraction against the peers, whole processes timed:
# zep_extract -g GRANULARITY --format text (release build; glyph by
# default; at any other granularity zep_extract -g glyph and pdftotext's
# default mode run beside it too), pdftotext -raw and mutool draw -F txt,
# output discarded. Per file the median wall time of five
# runs, pages per second and peak RSS (GNU time's %M); then the aggregate
# ratios, by wall time and by CPU time (user + system, also the median of
# five), which a busy machine disturbs less. Not part of the test command; the peers come from
# tools/install-corpus-deps.sh.
#
# Files: the PDFs below the given directories (default ../shared/corpus/pypdf),
# the texlive-latex-base-doc PDFs and groff manual pages (-Tpdf and through
# ps2pdf) as tools/make-doc-pdfs.sh writes them, and a 2,000-page
# ReportLab text document, generated in a temporary directory
# (ZEP_BENCH_MADE=0 leaves these out). Rows are printed as each file is
# measured; ZEP_BENCH_RAW=FILE also writes every file's figures there (tool,
# file, pages, wall s, CPU s, peak KB, tab-separated), so that runs over
# parts of a corpus can be added up.
#
# Usage: bench/extract-vs-peers.sh [-g GRANULARITY] [BUILD_DIR [DIR...]]
# (default build-rel)
set -eu
granularity=glyph
if [ "${1:-}" = "-g" ]; then
  granularity=$2
  shift 2
fi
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
mkdir -p "$made"
if [ "${ZEP_BENCH_MADE:-1}" != 0 ]; then
  sh "$root/tools/make-doc-pdfs.sh" "$made"
  /usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); from reportlab_pages import lines_doc; lines_doc(sys.argv[2])' \
    "$root/bench" "$made/reportlab-2000.pdf"
fi

find ${1+"$@"} "$made" -type f -iname '*.pdf' | sort > "$work/list"
/usr/bin/python3 - "$build/zep_extract" "$work/list" "$granularity" "$made" <<'PY'
import os
import re
import statistics
import subprocess
import sys
import time

zep, listing, granularity, made = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
tools = {"zep": lambda f: [zep, "-q", "-g", granularity, "--format", "text", f, "-"]}
if granularity != "glyph":
    tools["zep-glyph"] = lambda f: [zep, "-q", "-g", "glyph", "--format", "text", f, "-"]
    tools["pdftotext"] = lambda f: ["pdftotext", "-q", f, "-"]
tools["pdftotext-raw"] = lambda f: ["pdftotext", "-q", "-raw", f, "-"]
tools["mutool"] = lambda f: ["mutool", "draw", "-q", "-F", "txt", "-o", "-", f]
RUNS = 5


def measure(cmd):
    """Median wall seconds, the largest peak RSS in KB and median CPU seconds
    of five runs; None on failure."""
    walls, peaks, cpus = [], [], []
    for _ in range(RUNS):
        t0 = time.perf_counter()
        try:
            r = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "--"] + cmd, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=600)
        except subprocess.TimeoutExpired:
            return None
        walls.append(time.perf_counter() - t0)
        if r.returncode != 0:
            return None
        m, u, s = r.stderr.decode().strip().splitlines()[-1].split()
        peaks.append(int(m))
        cpus.append(float(u) + float(s))
    return statistics.median(walls), max(peaks), statistics.median(cpus)


def pages_of(f):
    # a file pdfinfo hangs on is left out, not the end of the run
    try:
        r = subprocess.run(["pdfinfo", f], capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return 0
    m = re.search(rb"^Pages:\s+(\d+)", r.stdout, re.M)
    return int(m.group(1)) if m else 0


names = list(tools)
print("%-50s %5s | %s | %s" % ("file", "pages", " ".join("%10s" % (t[:10] + " p/s") for t in names),
                                " ".join("%8s" % (t[:8]) for t in names[1:])), flush=True)
raw = open(os.environ["ZEP_BENCH_RAW"], "a") if os.environ.get("ZEP_BENCH_RAW") else None
rows, skipped = [], []
for f in open(listing).read().splitlines():
    n = pages_of(f)
    res = {t: measure(cmd(f)) for t, cmd in tools.items()} if n else {}
    if not n or any(v is None for v in res.values()):
        skipped.append((os.path.basename(f), n, [t for t, v in res.items() if v is None]))
        continue
    rows.append((os.path.basename(f), n, res, f.startswith(made + "/")))
    z = res["zep"][0]
    print("%-50s %5d | %s | %s" % (os.path.basename(f)[:50], n, " ".join("%14.1f" % (n / res[t][0]) for t in names),
                                    " ".join("%8.2f" % (res[t][0] / z) for t in names[1:])), flush=True)
    if raw:
        for t in names:
            raw.write("%s\t%s\t%d\t%.4f\t%.3f\t%d\n" % (t, f, n, res[t][0], res[t][2], res[t][1]))
        raw.flush()
pages = sum(n for _, n, _, _ in rows)
total = {t: sum(res[t][0] for _, _, res, _ in rows) for t in tools}
print()
print("zep at granularity %s; files %d, pages %d; skipped (a tool failed): %s" % (
    granularity, len(rows), pages,
    ", ".join("%s %s" % (s[0], s[2] or "no pages") for s in skipped) or "none"))
cpu = {t: sum(res[t][2] for _, _, res, _ in rows) for t in tools}
for t in tools:
    print("%-14s %9.1f pages/s wall (%.2f s), %9.1f pages/s CPU (%.2f s)" % (
        t, pages / total[t], total[t], pages / max(cpu[t], 1e-9), cpu[t]))
for t in names[1:]:
    ratios = [res[t][0] / res["zep"][0] for _, _, res, _ in rows]
    # CPU times come in hundredths of a second: per file only the wall ratio
    print("zep speed / %s: %.2f wall, %.2f CPU (totals); per-file median %.2f (wall)" % (
        t, total[t] / total["zep"], cpu[t] / max(cpu["zep"], 1e-9), statistics.median(ratios) if ratios else 0))
# the documents made here (texlive, groff, ReportLab) apart from the given folders
for label, part in (("documents made here", True), ("given folders", False)):
    sub = [r for r in rows if r[3] == part]
    if not sub:
        continue
    zc = sum(res["zep"][2] for _, _, res, _ in sub)
    print("%s (%d files, %d pages): zep speed by CPU totals: %s" % (
        label, len(sub), sum(n for _, n, _, _ in sub),
        ", ".join("%.2f against %s" % (sum(res[t][2] for _, _, res, _ in sub) / max(zc, 1e-9), t)
                  for t in names[1:])))
peer = "pdftotext" if "pdftotext" in tools else "pdftotext-raw"
mem = [(res["zep"][1] / res[peer][1], name) for name, _, res, _ in rows]
if mem:
    print("peak memory zep / %s: median %.2f, largest %.2f (%s); files above 2: %d" % (
        peer, statistics.median(r for r, _ in mem), max(mem)[0], max(mem)[1], sum(1 for r, _ in mem if r > 2)))
PY
