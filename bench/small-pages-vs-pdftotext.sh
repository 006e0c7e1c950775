#!/bin/sh
# Many small pages against pdftotext, whole processes measured: two
# 2,000-page ReportLab documents generated in a temporary directory, one of
# 60 short text lines a page and one of a heading, three short paragraphs
# and a small table a page. Per document: zep_extract -g word and -g glyph
# (release build) beside pdftotext (reading order) and pdftotext -raw,
# output discarded; the median CPU time (user + system) of five rounds, or
# with INSTR=1 the instructions of the first PAGES pages (default 100)
# under callgrind, which a loaded machine does not disturb; then the ratios
# of each zep command to both peers. Not part of the test command; the
# peers come from tools/install-corpus-deps.sh.
#
# Usage: bench/small-pages-vs-pdftotext.sh [BUILD_DIR]   (default build-rel)
exec /usr/bin/python3 - "$(dirname "$0")" "$@" <<'PY'
import os
import statistics
import sys
import tempfile

sys.path.insert(0, sys.argv[1])
from peer_cpu import cpu_of, instr_of, zep_and_files
from reportlab_pages import lines_doc, mixed_doc

INSTR = os.environ.get("INSTR") == "1"
PAGES = int(os.environ.get("PAGES", "100"))
RUNS = 1 if INSTR else 5
zep, _ = zep_and_files("bench/small-pages-vs-pdftotext.sh", sys.argv[2:] + ["-"])
work = tempfile.mkdtemp()
docs = {"lines": os.path.join(work, "lines-2000.pdf"), "mixed": os.path.join(work, "mixed-2000.pdf")}
lines_doc(docs["lines"])
mixed_doc(docs["mixed"])

last = ["-l", str(PAGES)] if INSTR else []
tools = {
    "zep-word": lambda f: [zep, "-q", "-g", "word", "--format", "text"] + last + [f, "/dev/null"],
    "zep-glyph": lambda f: [zep, "-q", "-g", "glyph", "--format", "text"] + last + [f, "/dev/null"],
    "pdftotext": lambda f: ["pdftotext", "-q"] + last + [f, "/dev/null"],
    "pdftotext-raw": lambda f: ["pdftotext", "-q", "-raw"] + last + [f, "/dev/null"],
}
measure = instr_of if INSTR else cpu_of
unit = "M ins" if INSTR else "s CPU"
print("%-6s | %s | %s" % ("doc", " ".join("%14s" % t for t in tools),
                          " ".join("%12s" % s for s in ("word/ptt", "word/raw", "glyph/ptt", "glyph/raw"))))
for name, f in docs.items():
    got = {t: [] for t in tools}
    for _ in range(RUNS):
        for t, cmd in tools.items():
            got[t].append(measure(cmd(f)))
    if any(v is None for vs in got.values() for v in vs):
        print("%-6s | a command failed" % name)
        continue
    m = {t: statistics.median(vs) for t, vs in got.items()}
    print("%-6s | %s | %s" % (name, " ".join("%14.2f" % m[t] for t in tools),
                              " ".join("%12.2f" % (m[z] / m[p]) for z in ("zep-word", "zep-glyph")
                                       for p in ("pdftotext", "pdftotext-raw"))))
print("(%s%s)" % (unit, ", first %d pages" % PAGES if INSTR else ", median of %d" % RUNS))
for f in docs.values():
    os.remove(f)
os.rmdir(work)
PY
