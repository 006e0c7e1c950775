#!/usr/bin/python3
"""Word-finder reading order against known truth: makes pages with reportlab
(python3-reportlab) whose word order is known, dumps their words in reading
order with zep_wf_dump --order and compares the word sequence of each page.
    tools/wf_order_check.py WF_DUMP [--keep DIR]
Pages: two and three columns, a heading over two columns, a word hyphenated
across a column break, Hebrew and Arabic lines drawn glyph by glyph from
right to left, and a superscript; with pdflatex also a two-column and a
three-column article under a title spanning the columns, whose words are
compared after joining the words hyphenated at line ends, both at the
default options; with Chromium a two-column page and a justified
three-column page under a heading. A wide space of a justified line stays
inside its column. Exit 77 when reportlab is missing."""
import json
import os
import subprocess
import sys

from wf_known_pages import DEJAVU, TTFont, dumped_pages, pdfmetrics, width

HYPHENATED = 0x200


def column(c, x, y, lines, size=10, leading=12):
    c.setFont("Helvetica", size)
    for i, line in enumerate(lines):
        c.drawString(x, y - leading * i, line)
    return " ".join(lines).split()


LEFT = ["Reading order is where", "extractors lose most of", "their points on pages"]
MIDDLE = ["set in columns that", "a reader takes one", "after the other"]
RIGHT = ["from the top left", "down and then over", "to the next column"]


def page_two_columns(c):
    return column(c, 72, 700, LEFT) + column(c, 320, 700, RIGHT)


def page_three_columns(c):
    return column(c, 72, 700, LEFT) + column(c, 240, 700, MIDDLE) + column(c, 410, 700, RIGHT)


def page_heading(c):
    c.setFont("Helvetica-Bold", 18)
    c.drawString(72, 730, "A heading across both columns of the page")
    truth = "A heading across both columns of the page".split()
    return truth + column(c, 72, 700, LEFT) + column(c, 320, 700, RIGHT)


def page_hyphen(c):
    left = column(c, 72, 700, ["The first column ends", "with a word that is hyph-"])
    right = column(c, 320, 700, ["enated across the break", "and goes on here"])
    return left + right


def rtl_line(c, y, words, size=14):
    """Words of a right-to-left script, each glyph drawn on its own from the
    right; the truth is the words in logical order."""
    x = 400
    for n, word in enumerate(words):
        if n:
            x -= width("DejaVu", size, " ")
        for ch in word:
            x -= width("DejaVu", size, ch)
            c.setFont("DejaVu", size)
            c.drawString(x, y, ch)
    return list(words)


def page_hebrew(c):
    pdfmetrics.registerFont(TTFont("DejaVu", DEJAVU))
    return rtl_line(c, 700, ["\u05e9\u05dc\u05d5\u05dd", "\u05e2\u05d5\u05dc\u05dd"])


def page_arabic(c):
    pdfmetrics.registerFont(TTFont("DejaVu", DEJAVU))
    return rtl_line(c, 700, ["\u0645\u0631\u062d\u0628\u0627", "\u0628\u0643\u0645"])


def page_superscript(c):
    c.setFont("Helvetica", 12)
    c.drawString(72, 700, "Energy is mc")
    c.setFont("Helvetica", 7)
    c.drawString(72 + width("Helvetica", 12, "Energy is mc"), 706, "2")
    c.setFont("Helvetica", 12)
    c.drawString(72, 685, "and so on")
    return ["Energy", "is", "mc", "2", "and", "so", "on"]


# Words without the letters LaTeX sets as ligatures (f) and without
# punctuation, so that the text's words are the truth.
LATEX_WORDS = ("reading order is where many extractors lose most of their points when a page is set in "
               "columns which a human reader takes one after the other while some programs read straight "
               "across the whole width mixing the lines and producing unreadable text that nobody can use "
               "internationalization characterization responsibilities understandably overwhelmingly "
               "representative administration institutionalized").split()


def latex_page(folder, columns):
    """A pdflatex article page: a spanning title, then body text in columns."""
    title = "Columns under a spanning title".split()
    body = (LATEX_WORDS * 4)
    tex = r"""\documentclass[10pt]{article}
\usepackage[T1]{fontenc}
\usepackage{multicol}
\pagestyle{empty}
\begin{document}
\section*{%s}
\begin{multicols}{%d}
%s
\end{multicols}
\end{document}
""" % (" ".join(title), columns, " ".join(body))
    name = "latex%d" % columns
    with open(os.path.join(folder, name + ".tex"), "w") as f:
        f.write(tex)
    run = subprocess.run(["pdflatex", "-interaction=batchmode", "-halt-on-error", name + ".tex"], cwd=folder,
                         capture_output=True, text=True, check=False)
    if run.returncode != 0:
        return None, None
    return os.path.join(folder, name + ".pdf"), title + body


def chromium_page(folder, columns, align):
    """A page printed by headless Chromium (throwaway profile): a heading
    over body text in CSS columns, left-aligned or justified."""
    title = "Columns under a spanning heading".split()
    body = LATEX_WORDS * 3
    page = ("<!DOCTYPE html><html><head><meta charset='utf-8'><style>"
            "@page { size: 612pt 792pt; margin: 72pt }"
            "body { font: 10pt 'DejaVu Serif', serif; margin: 0 }"
            "h1 { font-size: 16pt; margin: 0 0 12pt 0 }"
            "div { column-count: %d; column-gap: 18pt; text-align: %s; hyphens: manual }"
            "</style></head><body><h1>%s</h1><div>%s</div></body></html>") % (
                columns, align, " ".join(title), " ".join(body))
    name = "chromium%d%s" % (columns, align)
    src = os.path.join(folder, name + ".html")
    with open(src, "w", encoding="utf-8") as f:
        f.write(page)
    pdf = os.path.join(folder, name + ".pdf")
    run = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                          "--disable-background-networking", "--disable-component-update", "--disable-sync",
                          "--no-pdf-header-footer", "--user-data-dir=" + os.path.join(folder, "profile"),
                          "--print-to-pdf=" + pdf, "file://" + src], capture_output=True, text=True,
                         check=False, timeout=120)
    if run.returncode != 0 or not os.path.exists(pdf):
        return None, None
    return pdf, title + body


def joined(words):
    """The dumped words with the ones hyphenated at a line end joined to the next."""
    out = []
    carry = ""
    for w in words:
        t = carry + w["text"]
        if w["flags"] & HYPHENATED and t.endswith("-"):
            carry = t[:-1]
            continue
        carry = ""
        out.append(t)
    if carry:
        out.append(carry + "-")
    return out


PAGES = [page_two_columns, page_three_columns, page_heading, page_hyphen, page_hebrew, page_arabic,
         page_superscript]


def main():
    made = dumped_pages(PAGES, "wf_order", "--order")
    if isinstance(made, int):
        return made
    folder, truths, dump, result = made
    bad = 0
    for (name, truth), page in zip(truths, result["pages"]):
        words = [w for w in page.get("words", []) if w["text"]]
        got = [w["text"] for w in words]
        if got != truth:
            print("%s: order %s, known %s" % (name, json.dumps(got, ensure_ascii=False),
                                               json.dumps(truth, ensure_ascii=False)))
            bad += 1
        if name == "page_hyphen":
            hy = [w for w in words if w["text"] == "hyph-"]
            if not hy or not hy[0]["flags"] & HYPHENATED:
                print("%s: the hyphen across the columns is not joined" % name)
                bad += 1
    known = sum(len(t) for _, t in truths)
    pages = len(truths)
    if subprocess.run(["sh", "-c", "command -v pdflatex"], capture_output=True).returncode == 0:
        for columns, options in ((2, ""), (3, "")):
            pdf, truth = latex_page(folder, columns)
            if pdf is None:
                print("pdflatex failed on the %d-column page" % columns)
                bad += 1
                continue
            out = subprocess.run([dump, "--order", "--options", options, pdf, "1"], capture_output=True, text=True,
                                 check=False)
            page = json.loads(out.stdout)["pages"][0]
            got = joined([w for w in page.get("words", []) if w["text"]])
            pages += 1
            known += len(truth)
            if got != truth:
                first = next((i for i, (a, b) in enumerate(zip(got, truth)) if a != b), min(len(got), len(truth)))
                print("latex %d columns: differs at word %d: %s, known %s" % (
                    columns, first, json.dumps(got[first:first + 6]), json.dumps(truth[first:first + 6])))
                bad += 1
    if subprocess.run(["sh", "-c", "command -v chromium"], capture_output=True).returncode == 0:
        for columns, align in ((2, "left"), (3, "justify")):
            pdf, truth = chromium_page(folder, columns, align)
            if pdf is None:
                print("chromium failed on the %d-column page" % columns)
                bad += 1
                continue
            out = subprocess.run([dump, "--order", pdf, "1"], capture_output=True, text=True, check=False)
            page = json.loads(out.stdout)["pages"][0]
            got = [w["text"] for w in page.get("words", []) if w["text"]]
            pages += 1
            known += len(truth)
            if got != truth:
                first = next((i for i, (a, b) in enumerate(zip(got, truth)) if a != b), min(len(got), len(truth)))
                print("chromium %d columns %s: differs at word %d: %s, known %s" % (
                    columns, align, first, json.dumps(got[first:first + 6]), json.dumps(truth[first:first + 6])))
                bad += 1
    print("%d pages, %d known words, %d pages differ" % (pages, known, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
