"""Pages of columns: two to four columns, gutters of 8 to 30 pt, ragged or
justified, with a page-wide heading, a figure at a column head, rules
drawn as rows of characters, footers and invisible furniture, drawn in
reading order, line by line across the columns or block by block in a
random order. ReportLab draws our own layout (so the drawing order can
change while the text stays); pdflatex and Chromium set their own flow,
and the truth is the flow: columns one after another, furniture last.

Each class is rendered one model page per file page. The flowing
producers get one page per file; text is dropped from the end until it
fits."""
import html
import os
import random
import shutil
import subprocess
import tempfile

import model
import score

# class -> producers
CLASSES = {
    "cols-lines": ["reportlab", "pdflatex"],
    "cols-flow": ["reportlab", "pdflatex", "chromium"],
    "cols-blocks": ["reportlab"],
    "cols-rules": ["reportlab", "chromium"],
    "cols-figure": ["reportlab", "pdflatex", "chromium"],
    "cols-furniture": ["reportlab", "pdflatex", "chromium"],
}

RULE_CHARS = "*-=_"


def params(cls, seed):
    """The page's parameters; every choice from the seed."""
    r = random.Random(seed * 7919 + 17)
    p = {
        "ncols": r.choice([2, 2, 3, 3, 4]),
        "gutter": round(r.uniform(8, 30), 1),
        "justify": r.random() < 0.5,
        "size": r.choice([9.0, 9.5, 10.0]),
        "heading": r.random() < 0.5,
        "order": "column",
        "rules": cls == "cols-rules",
        "figure": cls == "cols-figure",
        "footer": cls == "cols-furniture",
        "figcol": 0,
    }
    if cls == "cols-lines":
        p["order"] = "line"
    elif cls == "cols-blocks":
        p["order"] = "blocks"
        p["rules"] = r.random() < 0.5
        p["figure"] = r.random() < 0.5
        p["footer"] = r.random() < 0.5
    elif cls == "cols-flow":
        p["heading"] = r.random() < 0.7
    elif cls == "cols-figure":
        p["figcol"] = r.choice([0, 0, 1])
        p["order"] = r.choice(["column", "line"])
    elif cls == "cols-furniture":
        p["order"] = r.choice(["column", "line", "blocks"])
        p["invisible"] = r.choice(["tiny", "tr3", "none"])
        p["furniture_first"] = r.random() < 0.5
    elif cls == "cols-rules":
        p["order"] = r.choice(["column", "line"])
    if p["ncols"] == 4:
        p["size"] = 8.5
    return p


def text_model(seed, n_paras=40):
    g = model.Gen(seed)
    return {
        "heading": g.words(g.r.randint(3, 6), cap=True),
        "paras": [g.paragraph(2, 4) for _ in range(n_paras)],
        "caption": "Figure 1: " + g.words(g.r.randint(4, 9), cap=True) + ".",
        "footer": g.words(g.r.randint(2, 4), cap=True) + " " + str(g.r.randint(2000, 2030)),
        "pageno": str(g.r.randint(2, 400)),
        "note": g.words(g.r.randint(3, 6), cap=True),
        "rules": [c * 1 for c in RULE_CHARS],
    }


def truth_page(paras, tail=()):
    """paras: texts in reading order (rules and captions among them);
    tail: the furniture after the body."""
    toks = []
    out = []
    for t in list(paras) + list(tail):
        out.append(t)
        toks += score.tokenize(t)
    return {"tokens": toks, "paragraphs": out, "list_items": [], "table_cells": []}


# ---------------------------------------------------------------- ReportLab

W, H = 595.0, 842.0
MARGIN = 54.0


def _rl_fonts():
    import render_reportlab
    render_reportlab._fonts()


def rl_layout(p, tm, r, embed=None):
    """Blocks of the page: (kind, column, lines) with lines as
    (x, y, [(word, x)], font, size); the truth in reading order."""
    from reportlab.pdfbase import pdfmetrics
    if embed is None:
        embed = r.random() < 0.5
    font, bold = ("DejaVu", "DejaVu-Bold") if embed else ("Helvetica", "Helvetica-Bold")
    n, gut, size = p["ncols"], p["gutter"], p["size"]
    lead = size * 1.3
    colw = (W - 2 * MARGIN - (n - 1) * gut) / n
    top = H - MARGIN
    blocks = []
    truth = []
    if p["heading"]:
        hs = 15.0
        blocks.append(("heading", -1, [(MARGIN, top - hs, _place(tm["heading"].split(), MARGIN, None, bold, hs),
                                        bold, hs)]))
        truth.append(tm["heading"])
        top -= hs + 2 * lead
    bottom = MARGIN + (3 * lead if p["footer"] else 0)
    space = pdfmetrics.stringWidth(" ", font, size)
    words = []  # (word, para index)
    for pi, t in enumerate(tm["paras"]):
        for w in t.split():
            words.append((w, pi))
    wi = 0
    para_text = {}
    order_items = []  # truth items: ("p", pi) or ("x", text)
    rule_i = 0
    for c in range(n):
        x0 = MARGIN + c * (colw + gut)
        y = top
        if p["figure"] and c == p["figcol"]:
            fh = r.uniform(70, 130)
            blocks.append(("figure", c, (x0 + 4, y - fh, colw - 8, fh)))
            y -= fh + lead
            cs = size - 1
            cap_lines = _flow(tm["caption"].split(), colw, font, cs, space * cs / size)
            cl = []
            for ws in cap_lines:
                cl.append((x0, y, _place(ws, x0, None, font, cs), font, cs))
                y -= cs * 1.25
            blocks.append(("caption", c, cl))
            order_items.append(("x", tm["caption"]))
            y -= lead * 0.6
        cur = []
        while wi < len(words) and y > bottom + lead:
            pi = words[wi][1]
            # one paragraph's piece in this column
            pw = []
            while wi < len(words) and words[wi][1] == pi:
                pw.append(words[wi][0])
                wi += 1
            lines = _flow(pw, colw, font, size, space)
            room = int((y - bottom) // lead)
            if len(lines) > room:
                # the rest goes on in the next column
                used = sum(len(l) for l in lines[:room])
                wi -= len(pw) - used
                lines = lines[:room]
                cont = True
            else:
                cont = False
            bl = []
            for k, ws in enumerate(lines):
                last = k == len(lines) - 1 and not cont
                bl.append((x0, y, _place(ws, x0, colw if p["justify"] and not last else None, font, size),
                           font, size))
                y -= lead
            if bl:
                blocks.append(("para", c, bl))
                para_text.setdefault(pi, []).extend(lines)
                if not order_items or order_items[-1] != ("p", pi):
                    order_items.append(("p", pi))
            if cont:
                break
            y -= lead * 0.4
            if p["rules"] and r.random() < 0.45 and y > bottom + 3 * lead:
                ch = RULE_CHARS[rule_i % len(RULE_CHARS)]
                rule_i += 1
                spaced = ch in "*" and r.random() < 0.6
                unit = ch + " " if spaced else ch
                cw = pdfmetrics.stringWidth(unit, font, size)
                k = max(3, int(colw / cw))
                txt = (unit * k).strip()
                blocks.append(("rule", c, [(x0, y, [(txt, x0)], font, size)]))
                order_items.append(("x", txt))
                y -= lead * 1.4
    tail = []
    if p["footer"]:
        fs = 7.5
        fy = MARGIN
        blocks.append(("footer", -1, [(MARGIN, fy, _place(tm["footer"].split(), MARGIN, None, font, fs), font, fs)]))
        pw_ = pdfmetrics.stringWidth(tm["pageno"], font, fs)
        blocks.append(("footer", -1, [(W - MARGIN - pw_, fy, [(tm["pageno"], W - MARGIN - pw_)], font, fs)]))
        tail += [tm["footer"], tm["pageno"]]
        inv = p.get("invisible", "none")
        if inv != "none":
            ns = 1.0 if inv == "tiny" else 6.0
            blocks.append(("invisible" if inv == "tr3" else "tiny", -1,
                           [(18.0, 12.0, _place(tm["note"].split(), 18.0, None, font, ns), font, ns)]))
            tail.append(tm["note"])
    # a paragraph piece of each column: the truth joins the pieces
    for kind, v in order_items:
        if kind == "p":
            truth.append(" ".join(" ".join(ws) for ws in para_text[v]))
        else:
            truth.append(v)
    return blocks, truth, tail, lead


def _flow(ws, width, font, size, space):
    from reportlab.pdfbase import pdfmetrics
    lines, cur, cw = [], [], 0.0
    for w in ws:
        ww = pdfmetrics.stringWidth(w, font, size)
        if cur and cw + space + ww > width:
            lines.append(cur)
            cur, cw = [], 0.0
        cw += (space if cur else 0) + ww
        cur.append(w)
    if cur:
        lines.append(cur)
    return lines


def _place(ws, x0, width, font, size):
    """Words with their x; justified to width when given."""
    from reportlab.pdfbase import pdfmetrics
    space = pdfmetrics.stringWidth(" ", font, size)
    wd = [pdfmetrics.stringWidth(w, font, size) for w in ws]
    gap = space
    if width and len(ws) > 1:
        gap = (width - sum(wd)) / (len(ws) - 1)
    out, x = [], x0
    for w, d in zip(ws, wd):
        out.append((w, x))
        x += d + gap
    return out


def rl_render(pages, path):
    from reportlab.pdfgen import canvas
    _rl_fonts()
    c = canvas.Canvas(path, pagesize=(W, H), pageCompression=1, invariant=1)
    for p, blocks, r in pages:
        items = []  # (sort key, drawer)
        for bi, (kind, col, body) in enumerate(blocks):
            if kind == "figure":
                items.append(((bi, 0), ("fig", body)))
                continue
            for li, ln in enumerate(body):
                items.append(((bi, li), (kind, ln)))
        order = p["order"]
        if order == "line":
            # row by row across the columns: lines of equal height together
            items.sort(key=lambda it: (-_top(it[1]), _left(it[1])))
        elif order == "blocks":
            groups = {}
            for it in items:
                groups.setdefault(it[0][0], []).append(it)
            keys = list(groups)
            r.shuffle(keys)
            items = [it for k in keys for it in groups[k]]
        if p.get("furniture_first"):
            furn = [it for it in items if it[1][0] in ("footer", "tiny", "invisible")]
            items = furn + [it for it in items if it not in furn]
        for _, (kind, ln) in items:
            if kind == "fig":
                x, y, w, h = ln
                c.setFillGray(0.75)
                c.rect(x, y, w, h, stroke=1, fill=1)
                c.setFillGray(0)
                continue
            x, y, ws, font, size = ln
            t = c.beginText(x, y)
            t.setFont(font, size)
            if kind == "invisible":
                t.setTextRenderMode(3)
            for k, (w, wx) in enumerate(ws):
                if k:
                    t.setTextOrigin(wx, y)
                t.textOut(w + (" " if k < len(ws) - 1 else ""))
            c.drawText(t)
        c.showPage()
    c.save()


def _top(d):
    kind, ln = d
    if kind == "fig":
        return ln[1] + ln[3]
    return ln[1]


def _left(d):
    return d[1][0]


def rl_pages(cls, seed, embed=None):
    """The two pages of a file: (parameters, blocks, random) and truths."""
    _rl_fonts()
    pages = []
    truths = []
    for k in range(2):
        p = params(cls, seed * 2 + k)
        tm = text_model(seed * 2 + k)
        r = random.Random(seed * 31 + k)
        blocks, body, tail, _ = rl_layout(p, tm, r, embed)
        pages.append((p, blocks, r))
        truths.append(truth_page(body, tail))
    return pages, truths


def render_reportlab(cls, seed, path):
    pages, truths = rl_pages(cls, seed)
    rl_render(pages, path)
    return truths, params(cls, seed * 2)


# ---------------------------------------------------------------- flowing producers

def _fit(render_one, n_paras):
    """Renders with fewer paragraphs until the file has one page."""
    for n in (n_paras, n_paras * 3 // 4, n_paras // 2, n_paras // 3, n_paras // 4, 3):
        ok = render_one(max(n, 2))
        if ok:
            return True
    return False


def _pages(path):
    import gen
    return gen.pdf_pages(path)


def latex_doc(p, tm, n):
    import render_latex as rlx
    esc = rlx.esc
    ncols = p["ncols"]
    pre = ["\\documentclass[10pt%s]{article}" % (",twocolumn" if ncols == 2 else ""),
           "\\usepackage[T1]{fontenc}", "\\usepackage{lmodern}", "\\usepackage{multicol}",
           "\\usepackage[margin=2cm]{geometry}",
           "\\setlength{\\columnsep}{%.1fpt}" % p["gutter"],
           "\\setlength{\\parindent}{0pt}", "\\setlength{\\parskip}{4pt}"]
    if p["footer"]:
        pre += ["\\makeatletter",
                "\\def\\ps@colfoot{\\def\\@oddhead{}\\def\\@oddfoot{\\footnotesize %s\\hfil\\thepage}}" % esc(tm["footer"]),
                "\\makeatother", "\\pagestyle{colfoot}", "\\setcounter{page}{%s}" % tm["pageno"]]
    else:
        pre.append("\\pagestyle{empty}")
    body = []
    truth = []
    if p["heading"]:
        head = "{\\Large\\bfseries %s\\par}\\vspace{8pt}" % esc(tm["heading"])
        truth.append(tm["heading"])
    else:
        head = ""
    if p["figure"]:
        body.append("\\begin{figure}[t]\\centering\\rule{0.9\\linewidth}{%dpt}\\par\\vspace{4pt}{\\small %s\\par}\\end{figure}"
                    % (70 + (n * 7) % 60, esc(tm["caption"])))
        truth.append(tm["caption"])
    rag = "" if p["justify"] else "\\raggedright\n"
    paras = tm["paras"][:n]
    body.append(rag + "\n\n".join(esc(t) for t in paras))
    truth += paras
    text = "\n".join(body)
    if ncols == 2:
        doc = "%s\n\\begin{document}\n%s%s\n\\end{document}\n" % (
            "\n".join(pre), "\\twocolumn[%s]\n" % head if head else "", text)
    else:
        # multicol floats span the page: the figure stays inline at the head
        text = text.replace("\\begin{figure}[t]\\centering", "\\begin{center}").replace(
            "\\end{figure}", "\\end{center}")
        doc = "%s\n\\begin{document}\n%s\\begin{multicols}{%d}\n%s\n\\end{multicols}\n\\end{document}\n" % (
            "\n".join(pre), head + "\n" if head else "", ncols, text)
    tail = [tm["footer"], tm["pageno"]] if p["footer"] else []
    return doc, truth, tail


def render_pdflatex(cls, seed, path):
    p = params(cls, seed)
    if cls == "cols-figure":
        p["ncols"] = 2
    if cls == "cols-lines":
        return None  # pdfTeX places lines with the placed variant below
    tm = text_model(seed)
    res = {}

    def one(n):
        doc, truth, tail = latex_doc(p, tm, n)
        d = tempfile.mkdtemp(prefix="zepqcol")
        try:
            with open(os.path.join(d, "doc.tex"), "w") as f:
                f.write(doc)
            env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000", FORCE_SOURCE_DATE="1")
            rr = subprocess.run(["pdflatex", "-interaction=batchmode", "-halt-on-error", "doc.tex"], cwd=d,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, env=env)
            if rr.returncode != 0:
                raise RuntimeError("pdflatex failed: " + open(os.path.join(d, "doc.log"), errors="replace").read()[-800:])
            if _pages(os.path.join(d, "doc.pdf")) != 1:
                return False
            shutil.copy(os.path.join(d, "doc.pdf"), path)
            res["t"] = [truth_page(truth, tail)]
            return True
        finally:
            shutil.rmtree(d, ignore_errors=True)
    if not _fit(one, 24 // p["ncols"] + 6):
        raise RuntimeError("no page fits")
    return res["t"], p


def render_pdflatex_placed(cls, seed, path):
    """pdfTeX with each line put at its place, row by row across the
    columns: the ReportLab layout drawn by \\put."""
    import render_latex as rlx
    pages_tex = []
    # Helvetica metrics: the placed text is set in helvet
    pages, truths = rl_pages(cls, seed, embed=False)
    for p, blocks, r in pages:
        lines = []
        for kind, col, bl in blocks:
            if kind == "figure":
                continue
            lines += [(kind, ln) for ln in bl]
        lines.sort(key=lambda it: (-it[1][1], it[1][0]))
        out = []
        for kind, (x, y, ws, font, size) in lines:
            for w, wx in ws:
                f = "\\bfseries" if font.endswith("Bold") else ""
                out.append("\\put(%.2f,%.2f){\\makebox(0,0)[bl]{\\fontsize{%.1f}{%.1f}%s\\selectfont %s}}"
                           % (wx, y, size, size * 1.2, f, rlx.esc(w)))
        pages_tex.append("\\null\\AddToShipoutPictureFG*{\\setlength{\\unitlength}{1bp}%%\n" + "%%\n".join(out) + "}")
    doc = ("\\documentclass{article}\n\\usepackage[T1]{fontenc}\n\\usepackage{eso-pic}\n"
           "\\usepackage[scaled=1]{helvet}\n\\renewcommand{\\familydefault}{\\sfdefault}\n"
           "\\usepackage[paperwidth=595bp,paperheight=842bp]{geometry}\n\\pagestyle{empty}\n"
           "\\begin{document}\n" + "\n\\clearpage\n".join(pages_tex) + "\n\\end{document}\n")
    d = tempfile.mkdtemp(prefix="zepqcol")
    try:
        with open(os.path.join(d, "doc.tex"), "w") as f:
            f.write(doc)
        rr = subprocess.run(["pdflatex", "-interaction=batchmode", "-halt-on-error", "doc.tex"], cwd=d,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        if rr.returncode != 0:
            raise RuntimeError("pdflatex failed")
        shutil.copy(os.path.join(d, "doc.pdf"), path)
    finally:
        shutil.rmtree(d, ignore_errors=True)
    return truths, params(cls, seed * 2)


def chromium_doc(p, tm, n):
    e = lambda t: html.escape(t, quote=False)
    css = ["@page { size: A4; margin: 1.8cm; }",
           "body { font-family: 'DejaVu Serif', serif; font-size: %.1fpt; line-height: 1.3; margin: 0; }" % p["size"],
           "h1 { font-size: 15pt; margin: 0 0 10pt 0; }",
           "p { margin: 0 0 5pt 0; text-align: %s; }" % ("justify" if p["justify"] else "left"),
           ".body { column-count: %d; column-gap: %.1fpt; }" % (p["ncols"], p["gutter"]),
           "p.rule { text-align: justify; text-align-last: justify; white-space: nowrap; overflow: hidden; }",
           "figure { margin: 0 0 6pt 0; break-inside: avoid; } .fig { height: 90pt; background: #bbb; }",
           "figcaption { font-size: 85%; }",
           ".foot { position: fixed; bottom: 0; left: 0; right: 0; font-size: 7.5pt; }",
           ".foot .n { float: right; }"]
    parts = []
    truth = []
    head = ""
    if p["heading"]:
        head = "<h1>%s</h1>" % e(tm["heading"])
        truth.append(tm["heading"])
    if p["figure"]:
        parts.append("<figure><div class=\"fig\"></div><figcaption>%s</figcaption></figure>" % e(tm["caption"]))
        truth.append(tm["caption"])
    r = random.Random(n * 13 + len(tm["heading"]))
    # about the column width in characters of the rule
    colw = (595 - 2 * 51 - (p["ncols"] - 1) * p["gutter"]) / p["ncols"]
    for i, t in enumerate(tm["paras"][:n]):
        parts.append("<p>%s</p>" % e(t))
        truth.append(t)
        if p["rules"] and i % 2 == 1:
            ch = RULE_CHARS[(i // 2) % len(RULE_CHARS)]
            spaced = ch == "*" or (ch == "-" and r.random() < 0.5)
            cw = p["size"] * (0.5 if ch in "*-" else 0.8)
            k = int(colw / (cw * (1.6 if spaced else 1.0)) * 0.9)
            txt = (" " if spaced else "").join([ch] * max(3, k))
            parts.append('<p class="rule">%s</p>' % e(txt))
            truth.append(txt)
    tail = []
    foot = ""
    if p["footer"]:
        foot = '<div class="foot">%s<span class="n">%s</span></div>' % (e(tm["footer"]), e(tm["pageno"]))
        tail = [tm["footer"], tm["pageno"]]
    doc = ('<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><style>%s</style></head>'
           '<body>%s<div class="body">%s</div>%s</body></html>\n' % ("\n".join(css), head, "\n".join(parts), foot))
    return doc, truth, tail


def render_chromium(cls, seed, path):
    import render_chromium as rc
    p = params(cls, seed)
    tm = text_model(seed)
    res = {}

    def one(n):
        doc, truth, tail = chromium_doc(p, tm, n)
        d = tempfile.mkdtemp(prefix="zepqcolc")
        try:
            src = os.path.join(d, "doc.html")
            with open(src, "w", encoding="utf-8") as f:
                f.write(doc)
            out = os.path.join(d, "doc.pdf")
            rr = subprocess.run(["chromium"] + rc.FLAGS + ["--user-data-dir=" + os.path.join(d, "profile"),
                                                           "--print-to-pdf=" + out, "file://" + src],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
            if rr.returncode != 0 or not os.path.exists(out):
                raise RuntimeError("chromium failed")
            if _pages(out) != 1:
                return False
            shutil.copy(out, path)
            res["t"] = [truth_page(truth, tail)]
            return True
        finally:
            shutil.rmtree(d, ignore_errors=True)
    if not _fit(one, 30 // p["ncols"] + 8):
        raise RuntimeError("no page fits")
    return res["t"], p


def render(cls, producer, seed, path):
    """Writes path and returns (truth pages, parameters)."""
    if producer == "reportlab":
        return render_reportlab(cls, seed, path)
    if producer == "pdflatex":
        if cls == "cols-lines":
            return render_pdflatex_placed(cls, seed, path)
        return render_pdflatex(cls, seed, path)
    if producer == "chromium":
        return render_chromium(cls, seed, path)
    raise ValueError(producer)
