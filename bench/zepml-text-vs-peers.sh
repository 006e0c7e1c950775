#!/bin/sh
# The text structure of ZEPML against the peers that write comparable XML,
# whole processes over the same files, output discarded:
#   word  granularity word with glyph details geometry, font and text colour
#         against mutool draw -F stext (characters with quads, fonts and
#         colours: the comparable output);
#   line  granularity line without details against pdftohtml -xml -i (one
#         element per line fragment: comparable, lighter).
# The writer's own share is the ZEPML run minus retrieving the same text and
# character records through ZEP_get_text and ZEP_get_char_info
# (zep_zepml_dump -t). Files: the given folders (the corpus) and text-heavy
# documents generated with ReportLab. Three rounds; per side the medians of
# CPU time (user + system), input MB/s and output MB/s; ratios ZEP / peer.
# Files a peer cannot read are left out of both sides. Not part of the test
# command; the peers come from tools/install-corpus-deps.sh (mupdf-tools,
# poppler-utils, python3-reportlab).
#
# Usage: bench/zepml-text-vs-peers.sh [BUILD_DIR [DIR...]]   (default
#        build-rel, ../shared/corpus)
set -eu
. "$(dirname "$0")/zepml-setup.sh"
mkdir "$work/gen"
/usr/bin/python3 - "$work/gen" <<'PY'
import random
import sys
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import getSampleStyleSheet
from reportlab.platypus import Paragraph, SimpleDocTemplate, Table

random.seed(7)
words = ("layout text word line glyph paragraph column table reader order extract page font colour size "
         "hyphenation structure analysis document content stream matrix").split()
styles = getSampleStyleSheet()
for n in range(4):
    story = []
    for _ in range(400):
        story.append(Paragraph(" ".join(random.choice(words) for _ in range(random.randint(40, 120))), styles["BodyText"]))
        if random.random() < 0.1:
            story.append(Table([[random.choice(words) for _ in range(5)] for _ in range(6)]))
    SimpleDocTemplate("%s/text%d.pdf" % (sys.argv[1], n), pagesize=A4).build(story)
PY
find "$@" "$work/gen" -type f -iname '*.pdf' | sort > "$work/list"
/usr/bin/python3 - "$build/tests/zep_zepml_dump" "$work/list" <<'PY'
import os
import resource
import statistics
import subprocess
import sys

dump, listfile = sys.argv[1], sys.argv[2]
files = [l.rstrip("\n") for l in open(listfile, encoding="utf-8", errors="surrogateescape")]

def cmd(side, f):
    return {
        "zep-word": [dump, "-o", "granularity=word zepml={glyphdetails={geometry font textcolor}}", f],
        "mutool": ["mutool", "draw", "-q", "-F", "stext", "-o", "-", f],
        "get-word": [dump, "-t", "-o", "granularity=word", f],
        "zep-line": [dump, "-o", "granularity=line", f],
        "pdftohtml": ["pdftohtml", "-xml", "-i", "-q", "-stdout", f],
        "get-line": [dump, "-t", "-o", "granularity=line", f],
    }[side]

def run(c, count=False):
    try:
        r = subprocess.run(c, stdout=subprocess.PIPE if count else subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=120)
    except subprocess.TimeoutExpired:
        return -1, 0
    return r.returncode, len(r.stdout) if count else 0

# files every side reads, and the output size of each side once
ok, outbytes = [], {}
sides = ["zep-word", "mutool", "get-word", "zep-line", "pdftohtml", "get-line"]
for f in files:
    sizes = {}
    for s in sides:
        rc, n = run(cmd(s, f), count=s not in ("get-word", "get-line"))
        if rc != 0:
            break
        sizes[s] = n
    else:
        ok.append(f)
        for s in sides:
            outbytes[s] = outbytes.get(s, 0) + sizes[s]
inbytes = sum(os.path.getsize(f) for f in ok)
cpu = {s: [] for s in sides}
for _ in range(3):
    for s in sides:
        r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        for f in ok:
            run(cmd(s, f))
        r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu[s].append((r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime))
med = {s: statistics.median(cpu[s]) for s in sides}
print("files: %d of %d (those every side reads), input %.1f MB" % (len(ok), len(files), inbytes / 1e6))
for s in sides:
    out = "" if s.startswith("get-") else "  output %7.1f MB  %6.2f MB/s" % (outbytes[s] / 1e6, outbytes[s] / 1e6 / med[s])
    print("%-10s cpu median %7.2f s  input %6.2f MB/s%s" % (s, med[s], inbytes / 1e6 / med[s], out))
print("ratio zep-word / mutool    %.2f" % (med["zep-word"] / med["mutool"]))
print("ratio zep-line / pdftohtml %.2f" % (med["zep-line"] / med["pdftohtml"]))
print("writer share: word %.2f s (%.0f %% of the ZEPML run), line %.2f s (%.0f %%)" % (
    med["zep-word"] - med["get-word"], 100 * (med["zep-word"] - med["get-word"]) / med["zep-word"],
    med["zep-line"] - med["get-line"], 100 * (med["zep-line"] - med["get-line"]) / med["zep-line"]))
PY
