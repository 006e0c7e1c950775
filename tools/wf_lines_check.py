#!/usr/bin/python3
"""Word-finder lines against known truth: makes pages with reportlab
(python3-reportlab) whose lines are known, dumps them with zep_wf_dump and
checks that every known line is one dumped line with the known cells.
    tools/wf_lines_check.py WF_DUMP [--keep DIR]
Pages: two columns, fake bold, an invisible layer over visible text,
accents drawn as glyphs of their own, superscripts, Hebrew and Arabic drawn
right to left, a dot leader, and a /Rotate 90 page with upright text.
Exit 77 when reportlab is missing."""
import json
import sys

from wf_known_pages import DEJAVU, TTFont, dumped_pages, pdfmetrics, width


def page_columns(c):
    """Two columns on the same baselines: one line, two cells."""
    truth = []
    for i in range(5):
        y = 700 - 14 * i
        left, right = "Left column line %d" % i, "Right column line %d" % i
        c.setFont("Helvetica", 10)
        c.drawString(72, y, left)
        c.drawString(320, y, right)
        truth.append([left, right])
    return truth


def page_fake_bold(c):
    """Each glyph drawn twice, 0.3 apart."""
    c.setFont("Helvetica", 12)
    x = 72
    for ch in "Bold":
        for dx in (0, 0.3):
            c.drawString(x + dx, 700, ch)
        x += width("Helvetica", 12, ch)
    c.drawString(72, 680, "Plain")
    return [["Bold"], ["Plain"]]


def page_invisible_layer(c):
    """Each glyph drawn, then again invisibly at the same place."""
    x = 72
    for ch in "Visible":
        c.setFont("Helvetica", 12)
        c.drawString(x, 700, ch)
        t = c.beginText(x, 700)
        t.setTextRenderMode(3)
        t.setFont("Helvetica", 12)
        t.textOut(ch)
        c.drawText(t)
        x += width("Helvetica", 12, ch)
    return [["Visible"]]


def page_accents(c):
    """e and an acute accent drawn over it, accent after and before."""
    c.setFont("Helvetica", 12)
    c.drawString(72, 700, "caf")
    x = 72 + width("Helvetica", 12, "caf")
    c.drawString(x, 700, "e")
    c.drawString(x + 0.5, 700, "\u00b4")
    c.drawString(72, 680, "\u00b4")
    c.drawString(72, 680, "e")
    c.drawString(72 + width("Helvetica", 12, "e"), 680, "t\u00e9")
    return [["caf\u00e9"], ["\u00e9t\u00e9"]]


def page_superscripts(c):
    c.setFont("Helvetica", 12)
    c.drawString(72, 700, "E = mc")
    c.setFont("Helvetica", 7)
    c.drawString(72 + width("Helvetica", 12, "E = mc"), 705, "2")
    return [["E = mc2"]]


def page_rtl(c):
    """Hebrew and Arabic letters, each drawn on its own from right to left."""
    pdfmetrics.registerFont(TTFont("DejaVu", DEJAVU))
    truth = []
    for y, word in ((700, "\u05e9\u05dc\u05d5\u05dd"), (680, "\u0645\u0631\u062d\u0628\u0627")):
        c.setFont("DejaVu", 14)
        x = 300
        for ch in word:
            x -= width("DejaVu", 14, ch)
            c.drawString(x, y, ch)
        truth.append([word[::-1]])
    return truth


def page_leader(c):
    c.setFont("Helvetica", 10)
    head = "Chapter one" + "." * 12
    c.drawString(72, 700, head)
    c.drawString(72 + width("Helvetica", 10, head) + 8, 700, "5")
    return [[head, "5"]]


def page_rotated(c):
    """/Rotate 90, the text turned so that it reads upright."""
    c.setPageRotation(90)
    c.saveState()
    c.translate(300, 100)
    c.rotate(90)
    c.setFont("Helvetica", 12)
    c.drawString(0, 0, "Upright on a turned page")
    c.drawString(0, -16, "Second line")
    c.restoreState()
    return [["Upright on a turned page"], ["Second line"]]


PAGES = [page_columns, page_fake_bold, page_invisible_layer, page_accents, page_superscripts, page_rtl,
         page_leader, page_rotated]


def cells_of(line):
    """The texts of a dumped line's cells."""
    glyphs = line["glyphs"]
    return ["".join(g["t"] for g in glyphs[first:first + count]) for first, count, _ in line["cells"]]


def main():
    made = dumped_pages(PAGES, "wf_lines", "--glyphs")
    if isinstance(made, int):
        return made
    _, truths, _, result = made
    bad = 0
    for (name, truth), page in zip(truths, result["pages"]):
        got = [cells_of(line) for line in page.get("lines", [])]
        if sorted(got) != sorted(truth):
            print("%s: lines %s, known %s" % (name, json.dumps(got, ensure_ascii=False),
                                               json.dumps(truth, ensure_ascii=False)))
            bad += 1
    print("%d pages, %d known lines, %d pages differ" % (len(truths), sum(len(t) for _, t in truths), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
