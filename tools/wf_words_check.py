#!/usr/bin/python3
"""Word boundaries against known truth: makes pages whose words are known
(reportlab pages of several kinds, and pdflatex and groff pages from their
sources), takes the words of zep_wf_dump --words and of pdftotext -bbox, and
scores both in the same run.
    tools/wf_words_check.py WF_DUMP [--keep DIR] [--report]
Kinds: glyph by glyph without space glyphs, tracked text, font changes
inside words, numbers with separators, CJK runs, Hebrew drawn right to left
glyph by glyph, hyphenated line ends, pdflatex, groff. Score per kind: token F1 (a token counts when its span is
a truth word's), splits (boundaries inside truth words) and merges (truth
boundaries missed). Fails when ZEP scores below pdftotext on a kind.
Exit 77 when reportlab or pdftotext is missing; a kind whose tool or font
is missing is skipped."""
import difflib
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata

try:
    from reportlab.pdfgen import canvas
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.ttfonts import TTFont
except ImportError:
    canvas = None

CJK_FONT = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"
HEBREW_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

PROSE = [
    "The quick brown fox jumps over the lazy dog while",
    "seven wizards quietly judge boxing matches at night",
    "and every careful reader counts the words on the page",
]


def sw(font, size, text):
    return pdfmetrics.stringWidth(text, font, size)


def glyphs(c, x, y, text, font, size, gap=None):
    """Draws text glyph by glyph; a space is a gap, no glyph."""
    gap = sw(font, size, " ") if gap is None else gap
    for ch in text:
        if ch == " ":
            x += gap
            continue
        c.setFont(font, size)
        c.drawString(x, y, ch)
        x += sw(font, size, ch)
    return x


def kind_glyphs(c):
    truth = []
    for i, line in enumerate(PROSE):
        glyphs(c, 72, 700 - 16 * i, line, "Helvetica", 11)
        truth += line.split()
    # justified: word gaps from 0.9 to 2.3 space widths (TeX shrinks a
    # space to 8/9 at most), letters kerned by up to 0.4 points either way
    # (a fixed pseudo-random walk)
    seed = 7
    for i, line in enumerate(PROSE + PROSE):
        y, x = 600 - 14 * i, 72
        space = sw("Times-Roman", 11, " ")
        for word in line.split():
            for ch in word:
                c.setFont("Times-Roman", 11)
                c.drawString(x, y, ch)
                seed = (seed * 1103515245 + 12345) % 2147483648
                x += sw("Times-Roman", 11, ch) + (seed % 9 - 4) / 10.0
            seed = (seed * 1103515245 + 12345) % 2147483648
            x += space * (0.9 + (seed % 15) / 10.0)
        truth += line.split()
    return truth


def kind_tracked(c):
    truth = []
    for i, line in enumerate(PROSE):
        t = c.beginText(72, 700 - 18 * i)
        t.setFont("Helvetica", 10)
        t.setCharSpace(2.5)
        t.textOut(line)
        c.drawText(t)
        truth += line.split()
    # tracked glyph by glyph, words apart by a wider gap
    t = c.beginText(72, 600)
    t.setFont("Helvetica", 10)
    t.setCharSpace(2)
    x = 72
    line = "LETTER SPACED HEADING"
    for ch in line:
        if ch == " ":
            x += 8
            continue
        c.setFont("Helvetica", 10)
        t2 = c.beginText(x, 600)
        t2.setFont("Helvetica", 10)
        t2.setCharSpace(2)
        t2.textOut(ch)
        c.drawText(t2)
        x += sw("Helvetica", 10, ch) + 2
    truth += line.split()
    return truth


def kind_fonts(c):
    """Words whose letters change font in the middle; no space glyphs."""
    fonts = ["Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Times-Roman"]
    lines = [["Super", "man"], ["in", "ternational"], ["foot", "ball"]]
    truth = []
    for i, parts in enumerate(lines):
        y = 700 - 16 * i
        x = 72
        for k, word in enumerate(["Alpha", "".join(parts), "omega", "".join(parts) + "s"]):
            pieces = parts if word.startswith(parts[0]) else [word]
            if word.endswith("s") and word[:-1] == "".join(parts):
                pieces = parts + ["s"]
            for j, piece in enumerate(pieces):
                f = fonts[(k + j) % len(fonts)]
                c.setFont(f, 11)
                c.drawString(x, y, piece)
                x += sw(f, 11, piece)
            x += sw("Helvetica", 11, " ")
            truth.append(word)
    return truth


def kind_numbers(c):
    lines = ["Total 1,234.56 paid on 2024-01-15 at 10:30",
             "Rates rose 12.5% to 7,890,123 units or 3.14 each",
             "Version 5.4.2 shipped 99.9% of 1,000,000 parts"]
    truth = []
    for i, line in enumerate(lines):
        glyphs(c, 72, 700 - 16 * i, line, "Helvetica", 11)
        truth += line.split()
    return truth


def kind_cjk(c):
    if not os.path.exists(CJK_FONT):
        return None
    pdfmetrics.registerFont(TTFont("CJK", CJK_FONT))
    lines = ["\u6f22\u5b57\u6587\u5b57\u3002\u65e5\u672c\u8a9e\u3001\u4e2d\u6587",
             "\u4eca\u65e5\u306f\u6674\u308c\u3002\u660e\u65e5\u3082\u6674\u308c"]
    truth = []
    for i, line in enumerate(lines):
        glyphs(c, 72, 700 - 18 * i, line, "CJK", 12)
        # a run of ideographs is a word; an ideographic comma or stop is one
        truth += [t for t in re.split("([\u3001\u3002])", line) if t]
    # CJK beside Latin
    glyphs(c, 72, 650, "ZEP\u6f22\u5b57", "CJK", 12)
    truth += ["ZEP", "\u6f22\u5b57"]
    return truth


def kind_hebrew(c):
    """Right to left, glyph by glyph, words apart by a space's width; the
    words read left to right as drawn (visual order)."""
    if not os.path.exists(HEBREW_FONT):
        return None
    pdfmetrics.registerFont(TTFont("HEB", HEBREW_FONT))
    lines = [["\u05e9\u05dc\u05d5\u05dd", "\u05e2\u05d5\u05dc\u05dd", "\u05d8\u05d5\u05d1"],
             ["\u05d1\u05d5\u05e7\u05e8", "\u05d8\u05d5\u05d1", "\u05dc\u05db\u05d5\u05dc\u05dd"]]
    truth = []
    for i, words in enumerate(lines):
        x, y = 400, 700 - 18 * i
        for w in words:
            for ch in w:
                x -= sw("HEB", 12, ch)
                c.setFont("HEB", 12)
                c.drawString(x, y, ch)
            x -= sw("HEB", 12, " ")
        truth += [w[::-1] for w in reversed(words)]
    return truth


def kind_hyphens(c):
    lines = ["A long line ends in a hyphen- ", "ated word and a com-", "pound then Mid-", "Atlantic words"]
    truth = []
    for i, line in enumerate(lines):
        glyphs(c, 72, 700 - 16 * i, line.rstrip(), "Helvetica", 11)
        truth += line.split()
    return truth


LATEX = r"""\documentclass{article}
\usepackage[T1]{fontenc}
\hyphenpenalty=10000 \exhyphenpenalty=10000 \sloppy
\pagestyle{empty}
\begin{document}
%s
\end{document}
"""

TEXT = ("Word boundaries are where extractors differ most because many producers write no space glyphs "
        "and leave the reader to find the gaps between the letters on every line of the page. "
        "Justified paragraphs stretch those gaps while kerning pulls some letters closer together "
        "so a fixed threshold will not do and the space width of each font has to be measured.")


def kind_latex(folder):
    if not shutil.which("pdflatex"):
        return None, None
    tex = os.path.join(folder, "latex.tex")
    with open(tex, "w") as f:
        f.write(LATEX % TEXT)
    r = subprocess.run(["pdflatex", "-interaction=batchmode", "-output-directory", folder, tex],
                       capture_output=True, check=False)
    pdf = os.path.join(folder, "latex.pdf")
    if r.returncode != 0 or not os.path.exists(pdf):
        return None, None
    return pdf, TEXT.split()


def kind_groff(folder):
    if not shutil.which("groff") or not shutil.which("ps2pdf"):
        return None, None
    src = os.path.join(folder, "groff.ms")
    with open(src, "w") as f:
        f.write(".nh\n.LP\n" + TEXT + "\n")
    ps = os.path.join(folder, "groff.ps")
    with open(ps, "wb") as out:
        r = subprocess.run(["groff", "-ms", "-Tps", src], stdout=out, check=False)
    pdf = os.path.join(folder, "groff.pdf")
    if r.returncode != 0 or subprocess.run(["ps2pdf", ps, pdf], check=False).returncode != 0:
        return None, None
    return pdf, TEXT.split()


def norm(t):
    return "".join(ch for ch in unicodedata.normalize("NFKC", t) if not ch.isspace())


def spans(tokens):
    out, pos = [], 0
    for t in tokens:
        n = len(norm(t))
        if n:
            out.append((pos, pos + n))
            pos += n
    return out


def score(truth, got):
    """Token F1, splits and merges. The got characters are aligned with the
    truth's (a glyph mapped to other characters, such as a ligature, shifts
    nothing after it); a got token counts when its span maps onto a truth
    word's span."""
    t, g = spans(truth), spans(got)
    T, G = "".join(map(norm, truth)), "".join(map(norm, got))
    m = difflib.SequenceMatcher(None, T, G, autojunk=False)
    # position in G -> position in T (boundaries only)
    where = {}
    for op, a0, a1, b0, b1 in m.get_opcodes():
        for k in range(b0, b1 + 1):
            if op == "equal":
                where[k] = a0 + (k - b0)
            elif k in (b0, b1):
                where.setdefault(k, a0 if k == b0 else a1)
    mapped = [(where.get(a, -1), where.get(b, -2)) for a, b in g]
    tp = len(set(t) & set(mapped))
    f1 = 2 * tp / (len(t) + len(g)) if t or g else 1.0
    tb = {e for _, e in t[:-1]}
    gb = {e for _, e in mapped[:-1]}
    return f1, len(gb - tb), len(tb - gb)


# Truth words keep their punctuation, so ZEP runs without punctuation breaks
# (a comma or full stop of its own word is what punctuationbreaks asks for).
ZEP_OPTIONS = "contentanalysis={punctuationbreaks=false}"


def zep_words(dump, pdf):
    out = subprocess.run([dump, "--words", "--options", ZEP_OPTIONS, pdf], capture_output=True, text=True,
                         check=False)
    data = json.loads(out.stdout)
    words = []
    for page in data["pages"]:
        words += [w["text"] for w in page.get("words", [])]
    return words


def pdftotext_words(pdf):
    out = subprocess.run(["pdftotext", "-bbox", pdf, "-"], capture_output=True, text=True, check=False)
    return [html.unescape(m) for m in re.findall(r"<word [^>]*>(.*?)</word>", out.stdout)]


def main():
    if canvas is None or not shutil.which("pdftotext"):
        print("reportlab or pdftotext missing")
        return 77
    dump = sys.argv[1]
    keep = sys.argv[sys.argv.index("--keep") + 1] if "--keep" in sys.argv else None
    folder = keep or tempfile.mkdtemp()
    kinds = []
    for name, make in [("glyph by glyph", kind_glyphs), ("tracked", kind_tracked), ("font changes", kind_fonts),
                       ("numbers", kind_numbers), ("CJK", kind_cjk), ("Hebrew", kind_hebrew), ("hyphens", kind_hyphens)]:
        path = os.path.join(folder, name.replace(" ", "_") + ".pdf")
        c = canvas.Canvas(path)
        truth = make(c)
        if truth is None:
            print("%-15s skipped" % name)
            continue
        c.save()
        kinds.append((name, path, truth))
    for name, make in [("pdflatex", kind_latex), ("groff", kind_groff)]:
        path, truth = make(folder)
        if path is None:
            print("%-15s skipped" % name)
            continue
        kinds.append((name, path, truth))
    worse = []
    rows = []
    for name, path, truth in kinds:
        z = score(truth, zep_words(dump, path))
        p = score(truth, pdftotext_words(path))
        rows.append({"kind": name, "words": len(truth), "zep": z, "pdftotext": p})
        fmt = lambda s: "F1 %.3f splits %d merges %d" % s
        print("%-15s %3d words  ZEP %s  |  pdftotext %s" % (name, len(truth), fmt(z), fmt(p)))
        if z[0] + 1e-9 < p[0]:
            worse.append(name)
    if "--report" in sys.argv:
        print(json.dumps(rows))
    if not keep:
        shutil.rmtree(folder, ignore_errors=True)
    if worse:
        print("ZEP below pdftotext on: " + ", ".join(worse))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
