"""pdflatex and xelatex renderer: one page of the model per output page,
without floats, running heads or page numbers."""
import os
import shutil
import subprocess
import tempfile
import unicodedata

from model import nest

TEX_ACCENT = {"\u0301": "'", "\u0300": "`", "\u0302": "^", "\u0303": "~", "\u0308": '"',
              "\u0327": "c", "\u030a": "r", "\u0304": "="}


def esc(text, xe=False):
    out = []
    for ch in text:
        if ch in "&%$#_{}":
            out.append("\\" + ch)
        elif ch == "~":
            out.append("\\textasciitilde{}")
        elif ch == "\\":
            out.append("\\textbackslash{}")
        elif ord(ch) > 127 and not xe:
            d = unicodedata.normalize("NFD", ch)
            base = d[0]
            if base in "ij" and len(d) > 1:
                base = "\\" + base + " "
            for m in d[1:]:
                base = "\\%s{%s}" % (TEX_ACCENT[m], base)
            out.append(base)
        else:
            out.append(ch)
    return "".join(out)


def segs_tex(segs, xe, dropcap=False, shifts=None, count=None):
    """shifts: markers raised or lowered by these points in turn, set in
    script size (count: a one-element list counting the markers)."""
    out = []
    first = True
    for kind, text in segs:
        if kind == "w":
            t = text
            if dropcap and first:
                w, _, rest = t.partition(" ")
                out.append("\\lettrine{%s}{%s} " % (esc(w[0], xe), esc(w[1:], xe)) + esc(rest, xe))
            else:
                out.append(esc(t, xe))
            first = False
        elif kind == "fn":
            out.append("\\footnote{%s}" % esc(text, xe))
        elif shifts:
            count[0] += 1
            out.append("\\raisebox{%.2fpt}{\\scriptsize %s}" % (shifts[(count[0] - 1) % len(shifts)], esc(text, xe)))
        else:
            out.append("\\textsuperscript{%s}" % esc(text, xe))
    return "".join(out)


HIDDEN = ("\\makebox[0pt][l]{\\begin{ocg}{Notes}{zqnotes}{0}\\color{red}hidden layer note %d"
          "\\end{ocg}}")


def page_body(page, variant, xe):
    b_out = []
    fns = list(page["footnotes"])
    count = [0]
    for b in page["blocks"]:
        if b["t"] == "h":
            b_out.append("\\section*{%s}" % esc(b["text"], xe))
        elif b["t"] == "p":
            segs = []
            for kind, text in b["segs"]:
                if kind == "fn":
                    fn = fns.pop(0)
                    segs.append(["fn", fn["text"]])
                else:
                    segs.append([kind, text])
            pre = ""
            if variant.get("hidden"):
                # words in a layer that is off, drawn over the paragraph's start
                pre = "\\noindent" + HIDDEN % (len(b_out) + 1)
            b_out.append(pre + segs_tex(segs, xe, b.get("dropcap") and variant.get("dropcap", True),
                                          variant.get("shifts"), count) + "\n")
        elif b["t"] == "list":
            b_out.append("\n".join(nest(
                b["items"], "\\begin{itemize}", "\\end{itemize}",
                lambda it: "\\item[%s] %s" % (esc(it["marker"], xe), esc(it["text"], xe)))))
        elif b["t"] == "table":
            b_out.append(table_tex(b, xe))
    body = "\n\n".join(b_out)
    if variant.get("columns"):
        body = "\\begin{multicols}{%d}\n%s\n\\end{multicols}" % (variant["columns"], body)
    return body


def table_tex(b, xe):
    rows = b["rows"]
    ncol = len(rows[0])
    rule = b["ruled"]
    colspec = ("|" + "|".join("l" * ncol) + "|") if rule else " ".join("l" * ncol)
    lines = ["\\noindent %s\n" % esc(b["label"], xe), "\\begin{center}", "\\begin{tabular}{%s}" % colspec]
    if rule:
        lines.append("\\hline")
    for r, row in enumerate(rows):
        cells = []
        for c, cell in enumerate(row):
            if cell is None:
                # under a row span, or taken by a column span
                if r > 0 and rows[r - 1][c] is not None and rows[r - 1][c]["rs"] > 1:
                    cells.append("")
                continue
            t = esc(cell["text"], xe)
            if cell["rs"] > 1:
                t = "\\multirow{%d}{*}{%s}" % (cell["rs"], t)
            if cell["cs"] > 1:
                t = "\\multicolumn{%d}{%s}{%s}" % (cell["cs"], "|l|" if rule else "l", t)
            cells.append(t)
        end = "\\\\"
        if rule:
            spans = [c for c, cell in enumerate(row) if cell is not None and cell["rs"] > 1]
            if spans:
                end += " \\cline{%d-%d}" % (spans[-1] + 2, ncol)
            else:
                end += " \\hline"
        lines.append(" & ".join(cells) + " " + end)
    lines += ["\\end{tabular}", "\\end{center}"]
    return "\n".join(lines)


PREAMBLE_PDF = r"""\documentclass[10pt]{article}
\usepackage[a4paper,margin=2.2cm]{geometry}
\usepackage{multicol,multirow,lettrine,pdflscape,graphicx}
\pagestyle{empty}
\setlength{\parindent}{1.2em}
"""

FONTS_XE = {
    "ar": r"""\usepackage{polyglossia}
\setmainlanguage{arabic}
\setotherlanguage{english}
\newfontfamily\arabicfont[Script=Arabic]{%s}
""",
    "he": r"""\usepackage{polyglossia}
\setmainlanguage{hebrew}
\setotherlanguage{english}
\newfontfamily\hebrewfont[Script=Hebrew]{%s}
""",
    "ja": r"""\usepackage{xeCJK}
\setCJKmainfont{Noto Serif CJK JP}
""",
    "zh": r"""\usepackage{xeCJK}
\setCJKmainfont{Noto Serif CJK SC}
""",
}


def placed_page(page, variant):
    """The page laid out by our own line layout (Helvetica metrics) and each
    line put at its place, in the order the variant asks for: pdfTeX's
    drawing of out-of-order content."""
    import render_reportlab as rl
    rl._fonts()
    cols = variant.get("columns", 1)
    width = rl.W - 2 * rl.MARGIN
    if cols == 2:
        width = (width - 24) / 2
    lines, tables = rl.layout(page, "Helvetica", "Helvetica-Bold", rl.MARGIN, width, rl.H - rl.MARGIN)
    if cols == 2:
        lines = rl._two_columns(lines, rl.MARGIN, width, rl.H - rl.MARGIN)
    order = list(range(len(lines)))
    if variant.get("bottomup"):
        order.reverse()
    if cols == 2 and variant.get("interleave"):
        order = rl._interleave(lines)

    def put(ln):
        text = " ".join("".join(t for t, _ in w) for w in ln.words)
        font = "\\bfseries" if ln.font.endswith("Bold") else ""
        return "\\put(%.2f,%.2f){\\makebox(0,0)[bl]{\\fontsize{%.1f}{%.1f}%s\\selectfont %s}}" % (
            ln.x, ln.y, ln.size, ln.size * 1.2, font, esc(text))
    out = []

    def table(t):
        cells = t["cells"]
        if variant.get("column_major"):
            cells = sorted(cells, key=lambda e: (e[1], e[0]))
        for r, c, ln, xa, xb, ya, yb in cells:
            out.append("\\put(%.2f,%.2f){\\framebox(%.2f,%.2f){}}" % (xa, yb, xb - xa, ya - yb))
            out.append(put(ln))
    tstart = {t["start"]: t for t in tables}
    for i in order:
        if i in tstart:
            table(tstart[i])
        out.append(put(lines[i]))
    for t in tables:
        if t["start"] >= len(lines):
            table(t)
    return ("\\null\\AddToShipoutPictureFG*{\\setlength{\\unitlength}{1bp}%%\n" + "%%\n".join(out)
            + "}")


def document(model, variant):
    xe = variant["producer"] == "xelatex"
    pre = PREAMBLE_PDF
    if xe:
        pre = pre.replace("\\usepackage{multicol", "\\usepackage{fontspec}\n\\usepackage{multicol")
        font = FONTS_XE[model["lang"]]
        if model["lang"] in ("ar", "he"):
            font = font % model["font"]
        pre += font
    if variant.get("hidden"):
        pre += "\\usepackage{xcolor,ocgx2}\n"
    if variant.get("tight"):
        # justified lines whose word gap is about 0.18 em
        gap = variant.get("gap_em", 0.18)
        if variant.get("ragged"):
            # every word gap the same
            pre += "\\spaceskip=%.3fem\n\\xspaceskip=%.3fem\n\\AtBeginDocument{\\raggedright}\n" % (gap, gap)
        else:
            pre += "\\spaceskip=%.3fem plus 0.04em minus 0.02em\n\\xspaceskip=%.3fem plus 0.04em\n" % (gap, gap + 0.02)
    if variant.get("placed"):
        pre += "\\usepackage{eso-pic}\n\\usepackage[scaled=1]{helvet}\n\\renewcommand{\\familydefault}{\\sfdefault}\n"
    pages = []
    for i, page in enumerate(model["pages"]):
        if variant.get("placed"):
            pages.append(placed_page(page, variant))
            continue
        body = page_body(page, variant, xe)
        if variant.get("landscape") and i % 2 == 0:
            body = "\\begin{landscape}\n%s\n\\end{landscape}" % body
        if variant.get("rotatebox"):
            body = "\\noindent\\rotatebox{%d}{\\parbox{%s}{%s}}" % (
                variant["rotatebox"][i % len(variant["rotatebox"])], "20cm", body.replace("\\section*", "\\textbf").replace("\n\n", "\\par "))
        if variant.get("stroke"):
            body = "\\pdfliteral direct{2 Tr 0.35 w}\n%s\n\\pdfliteral direct{0 Tr}" % body
        pages.append(body)
    return pre + "\\begin{document}\n" + "\n\\clearpage\n".join(pages) + "\n\\end{document}\n"


def render(model, path, variant):
    tex = document(model, variant)
    d = tempfile.mkdtemp(prefix="zepqtex")
    try:
        with open(os.path.join(d, "doc.tex"), "w", encoding="utf-8") as f:
            f.write(tex)
        env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000", FORCE_SOURCE_DATE="1")
        # layers get their page resources from the second run
        for _ in range(2 if variant.get("hidden") else 1):
            r = subprocess.run([variant["producer"], "-interaction=batchmode", "-halt-on-error", "doc.tex"],
                               cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, env=env)
        if r.returncode != 0 or not os.path.exists(os.path.join(d, "doc.pdf")):
            logf = os.path.join(d, "doc.log")
            log = open(logf, encoding="utf-8", errors="replace").read() if os.path.exists(logf) else ""
            raise RuntimeError("%s failed: %s" % (variant["producer"], log[-1500:]))
        shutil.copy(os.path.join(d, "doc.pdf"), path)
    finally:
        shutil.rmtree(d, ignore_errors=True)


# renders in parallel (gen.py)
JOBS = 3


VARIANTS = {
    "columns": [{"columns": 2}, {"columns": 3}],
    "hyphenation": [{"columns": 2}, {"columns": 3}],
    "rotated-pages": [{"landscape": True}],
    "rotated-text": [{"rotatebox": [90, 270]}],
    "fakebold": [{"stroke": True}],
    "invisible": [{"hidden": True}],
    "order-columns": [{"placed": True, "columns": 2, "interleave": True}],
    "order-bottomup": [{"placed": True, "bottomup": True}],
    "order-table": [{"placed": True, "column_major": True}],
    "nospace": [{"tight": True}, {"tight": True, "columns": 2}],
}
