#!/usr/bin/python3
"""Glyph positions of the graphics-state tracker against MuPDF; not part of
the test run.

    tools/glyph_check.py make OUTDIR        make the corpus below
    tools/glyph_check.py TRACE DIR...       compare every PDF below the DIRs

TRACE is tools/glyph_trace.cpp built (zep_glyph_trace in the tests' build
folder). For every page, each glyph origin the tracker's driver places is
compared with MuPDF's: the g element of `mutool trace`, mapped by its
fill_text transform and flipped back into page space (y = page height - Y).
Fonts with /Widths are compared glyph by glyph within 0.01; standard fonts
without /Widths only at the first glyph of each string (MuPDF uses its own
metrics); fonts with non-integer /Widths are listed apart (the font record
keeps integer widths); composite and Type 3 fonts wait for the font loader (their MuPDF
spans are left out and counted). Prints mismatches, the largest deviation
and a summary.

The corpus (make): ReportLab pages with an embedded TrueType font (integer
/Widths) under Tc, Tw, Tz, Ts, cm and rotation, a standard font without
/Widths, forms with /Matrix, CID fonts written horizontally and vertically
(UniJIS-UCS2-H/-V); pdflatex pages with kerned TJ arrays. Packages:
python3-reportlab, texlive-latex-base, fonts-dejavu-core, mupdf-tools.
"""
import os
import re
import subprocess
import sys
import tempfile

TOL = 0.01


def make(out):
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.cidfonts import UnicodeCIDFont
    from reportlab.pdfbase.ttfonts import TTFont
    from reportlab.pdfgen import canvas

    os.makedirs(out, exist_ok=True)
    pdfmetrics.registerFont(TTFont("DejaVu", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
    c = canvas.Canvas(os.path.join(out, "reportlab-spacing.pdf"))
    y = 780
    for cs, ws, hs, rise in [(0, 0, 100, 0), (1.5, 0, 100, 0), (0, 4, 100, 0), (0, 0, 60, 0), (0.5, 2, 130, 3),
                             (-0.3, 0, 100, -2)]:
        t = c.beginText(40, y)
        t.setFont("DejaVu", 11)
        t.setCharSpace(cs)
        t.setWordSpace(ws)
        t.setHorizScale(hs)
        t.setRise(rise)
        t.textLine("Word spacing, character spacing and scaling: AVA Tj")
        t.textLine("second line after T* with the same state")
        c.drawText(t)
        y -= 40
    c.saveState()
    c.translate(300, 300)
    c.rotate(30)
    c.scale(1.5, 0.8)
    c.setFont("DejaVu", 14)
    c.drawString(0, 0, "rotated and scaled by cm")
    c.restoreState()
    c.setFont("Helvetica", 12)
    c.drawString(40, 200, "Standard font without widths")
    c.drawString(40, 180, "A second string")
    c.showPage()
    c.beginForm("f")
    c.setFont("DejaVu", 10)
    c.drawString(0, 0, "inside a form")
    c.endForm()
    for i in range(3):
        c.saveState()
        c.translate(50 + 100 * i, 400 + 30 * i)
        c.doForm("f")
        c.restoreState()
    c.showPage()
    c.save()

    c = canvas.Canvas(os.path.join(out, "reportlab-cid.pdf"))
    for i, font in enumerate([UnicodeCIDFont("HeiseiMin-W3"), UnicodeCIDFont("HeiseiMin-W3", isVertical=True)]):
        pdfmetrics.registerFont(font)
        c.setFont(font.fontName, 14)
        c.drawString(72 + 200 * i, 700, "\u65e5\u672c\u8a9e ABC")
    c.save()

    tex = r"""\documentclass{article}\begin{document}
AVAW Type kerning: WAVE, To, Ta, Yo. \textit{Italic AV} and \textbf{bold To}.
\[ \int_0^1 x^2\,dx = \frac{1}{3} \]
\end{document}"""
    # Times (integer widths from its metrics) and Computer Modern
    for name, doc in [("pdflatex-kerning", tex),
                      ("pdflatex-times", tex.replace(r"\begin{document}", r"\usepackage{times}\begin{document}"))]:
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "k.tex"), "w") as f:
                f.write(doc)
            subprocess.run(["pdflatex", "-interaction=batchmode", "k.tex"], cwd=d, capture_output=True)
            if os.path.exists(os.path.join(d, "k.pdf")):
                os.replace(os.path.join(d, "k.pdf"), os.path.join(out, name + ".pdf"))


def mupdf_glyphs(path):
    """Per page: list of (x, y, font) in MuPDF's device space."""
    p = subprocess.run(["mutool", "trace", path], capture_output=True, timeout=300)
    pages = {}
    page = 0
    transform = (1, 0, 0, 1, 0, 0)
    font = ""
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        m = re.search(r'<page number="(\d+)"', line)
        if m:
            page = int(m.group(1))
            pages[page] = []
            continue
        m = re.search(r'<(fill|stroke|clip|clip_stroke|ignore)_text.*?transform="([^"]+)"', line)
        if m:
            transform = tuple(float(v) for v in m.group(2).split())
            continue
        m = re.search(r'<span font="([^"]*)"', line)
        if m:
            font = m.group(1)
            continue
        m = re.search(r'<g [^>]*x="([^"]+)" y="([^"]+)"', line)
        if m and page:
            x, y = float(m.group(1)), float(m.group(2))
            a, b, c, d, e, f = transform
            pages[page].append((a * x + c * y + e, b * x + d * y + f, font))
    return pages


def ours(trace, path):
    p = subprocess.run([trace, path], capture_output=True, timeout=300)
    size, glyphs, waiting = {}, {}, {}
    for line in p.stdout.decode("latin-1").splitlines():
        w = line.split()
        if w[0] == "P":
            size[int(w[1])] = (float(w[2]), float(w[3]))
            glyphs[int(w[1])] = []
        elif w[0] == "G":
            glyphs[int(w[1])].append((int(w[3]), float(w[4]), float(w[5]), w[6]))
        elif w[0] == "X" and len(w) > 2:
            waiting.setdefault(int(w[1]), set()).add(w[2].split("+")[-1])
    return size, glyphs, waiting


def check(trace, files):
    total = compared = skipped = waiting_glyphs = bad = real = 0
    worst = worst_real = 0.0
    for path in files:
        size, our, waiting = ours(trace, path)
        theirs = mupdf_glyphs(path)
        for pn, mine in our.items():
            mu = [g for g in theirs.get(pn, []) if g[2] not in waiting.get(pn, set())]
            waiting_glyphs += len(theirs.get(pn, [])) - len(mu)
            if len(mu) != len(mine):
                if waiting.get(pn):
                    # a font without a name to match (Type 3) keeps the page waiting
                    print(f"{path} page {pn}: waits for the font loader ({len(mine)} glyphs, MuPDF {len(mu)})")
                    waiting_glyphs += len(mu)
                    continue
                print(f"{path} page {pn}: {len(mine)} glyphs, MuPDF {len(mu)}")
                bad += 1
                continue
            height = size[pn][1]
            for (gi, x, y, kind), (mx, my, _) in zip(mine, mu):
                total += 1
                if kind == "s" and gi != 0:
                    skipped += 1
                    continue
                dev = max(abs(x - mx), abs(y - (height - my)))
                if kind == "r":
                    # non-integer /Widths: the font record keeps integers
                    real += 1
                    worst_real = max(worst_real, dev)
                    continue
                compared += 1
                worst = max(worst, dev)
                if dev > TOL:
                    bad += 1
                    if bad <= 40:
                        print(f"{path} page {pn}: ({x:.3f}, {y:.3f}) MuPDF ({mx:.3f}, {height - my:.3f})")
    print(f"glyphs {total}, compared {compared}, first-glyph-only skipped {skipped}, "
          f"waiting for the font loader {waiting_glyphs}, mismatches {bad}, largest deviation {worst:.4f}; "
          f"non-integer /Widths {real} (largest deviation {worst_real:.4f})")
    return 1 if bad else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
        return 0
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    files = []
    for d in sys.argv[2:]:
        for root, _, names in os.walk(d):
            files += [os.path.join(root, n) for n in names if n.lower().endswith(".pdf")]
    return check(sys.argv[1], sorted(files))


if __name__ == "__main__":
    sys.exit(main())
