#!/bin/sh
# One generated page of 1k, 10k, 100k and 1M glyphs in four shapes, whole
# processes timed: zep_extract -g word and -g glyph (release build),
# pdftotext, pdftotext -raw and mutool draw -F txt, output discarded. The
# five commands run in turn, five rounds; per command the median CPU time
# (user + system) and the largest peak RSS (GNU time), then the
# growth of the CPU time per 10x step. Not part of the test command.
# pdftotext keeps at most about 50,000 characters of a page and drops the
# rest, so its figures above that are not the same work; mutool keeps all.
#
# Shapes (Helvetica 2 pt, the page as tall as its lines need):
#   prose   words of 1 to 9 letters and a space, lines of about 100 glyphs;
#   dense   lines of 500 letters without a space;
#   spaced  lines of 100 letters, each followed by a gap of a quarter em and
#           no space glyph (a dummy space after every glyph);
#   table   rows of ten numeric cells 60 points apart, each placed by Td.
#
# Usage: bench/scaling-vs-peers.sh [BUILD_DIR] [SHAPE...]   (default build-rel, all)
exec /usr/bin/python3 - "$(dirname "$0")" "$@" <<'PY'
import os
import random
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, sys.argv[1])
from peer_cpu import zep_and_files

args = sys.argv[2:]
zep, shapes = zep_and_files("bench/scaling-vs-peers.sh", args + ["-"])
shapes = [s for s in shapes if s != "-"] or ["prose", "dense", "spaced", "table"]
SIZES = (1000, 10000, 100000, 1000000)
RUNS = 5
FS, LEAD = 2.0, 2.4


def lines_of(shape, n, rnd):
    """Content-stream lines drawing n glyphs in the shape, and the line count."""
    out, drawn, rows = [], 0, 0
    while drawn < n:
        rows += 1
        if shape == "prose":
            words, k = [], 0
            while k < min(100, n - drawn):
                w = "".join(chr(97 + rnd.randrange(26)) for _ in range(rnd.randint(1, 9)))
                words.append(w)
                k += len(w) + 1
            s = " ".join(words)[: n - drawn]
            out.append("(%s) Tj T*" % s)
            drawn += len(s)
        elif shape == "dense":
            k = min(500, n - drawn)
            out.append("(%s) Tj T*" % "".join(chr(97 + (rows + i) % 26) for i in range(k)))
            drawn += k
        elif shape == "spaced":
            k = min(100, n - drawn)
            out.append("[%s] TJ T*" % " -250 ".join("(%s)" % chr(97 + (rows + i) % 26) for i in range(k)))
            drawn += k
        else:
            cells, k = [], 0
            for _ in range(10):
                if drawn + k >= n:
                    break
                c = str(rnd.randrange(1, 10 ** 6))[: n - drawn - k]
                cells.append("(%s) Tj" % c)
                k += len(c)
            out.append(" 60 0 Td ".join(cells))
            drawn += k
    return out, rows


def page_pdf(path, shape, n):
    rnd = random.Random(n)
    lines, rows = lines_of(shape, n, rnd)
    height = 40 + rows * LEAD
    width = 700 if shape in ("table", "dense") else 300
    if shape == "table":
        # each row its own text object, its cells 60 points apart
        body = "\n".join("BT /F1 %g Tf 20 %.1f Td %s ET" % (FS, height - 20 - i * LEAD, l)
                         for i, l in enumerate(lines))
    else:
        body = "BT /F1 %g Tf %g TL 20 %.1f Td\n%s\nET" % (FS, LEAD, height - 20, "\n".join(lines))
    content = body.encode()
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %.1f] /Resources << /Font << /F1 5 0 R >> >> "
         "/Contents 4 0 R >>" % (width, height)).encode(),
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ]
    out, offs = bytearray(b"%PDF-1.4\n"), []
    for i, o in enumerate(objs, 1):
        offs.append(len(out))
        out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
    x = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offs)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
    with open(path, "wb") as f:
        f.write(out)


def run(cmd):
    """CPU seconds and peak RSS in MB of one run (GNU time, so that the peak
    is the command's own and not this interpreter's), or None when it fails."""
    r = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "--"] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    if r.returncode:
        return None
    u, s, m = r.stderr.decode().strip().splitlines()[-1].split()
    return float(u) + float(s), int(m) / 1024


tools = {
    "zep -g word": lambda f: [zep, "-q", "-g", "word", f, "-"],
    "zep -g glyph": lambda f: [zep, "-q", "-g", "glyph", f, "-"],
    "pdftotext": lambda f: ["pdftotext", "-q", f, "-"],
    "pdftotext -raw": lambda f: ["pdftotext", "-q", "-raw", f, "-"],
    "mutool": lambda f: ["mutool", "draw", "-q", "-F", "txt", "-o", "-", f],
}
work = tempfile.mkdtemp()
print("%-7s %8s | %-14s %9s %9s %8s" % ("shape", "glyphs", "tool", "CPU s", "growth", "RSS MB"))
for shape in shapes:
    prev = {}
    for n in SIZES:
        f = os.path.join(work, "%s-%d.pdf" % (shape, n))
        page_pdf(f, shape, n)
        res = {t: [] for t in tools}
        for _ in range(RUNS):
            for t, cmd in tools.items():
                res[t].append(run(cmd(f)))
        for t in tools:
            if any(r is None for r in res[t]):
                print("%-7s %8d | %-14s failed" % (shape, n, t))
                continue
            cpu = statistics.median(r[0] for r in res[t])
            rss = max(r[1] for r in res[t])
            growth = "%9.1f" % (cpu / prev[t]) if t in prev and prev[t] > 0 else "%9s" % "-"
            print("%-7s %8d | %-14s %9.3f %s %8.1f" % (shape, n, t, cpu, growth, rss))
            prev[t] = cpu
        sys.stdout.flush()
        os.unlink(f)
os.rmdir(work)
PY
