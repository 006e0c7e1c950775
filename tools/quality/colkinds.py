"""Pages where white space alone tells columns and cells apart:

- tables-wrapped: tables whose cells wrap onto two to five lines, 3 to 6
  columns, ruled (grid or rows) or not, with or without a header row,
  between two paragraphs or inside one column of a two-column band;
- cols-short: a last column that ends high, blank-line paragraph gaps on
  one to three columns, sentences running on across columns;
- cols-band: bands of 2 to 4 lines in columns (heading bar, sub-heading,
  a table's header row) at the top of tall columns, above a full-width
  ruled box or beside one;
- cols-narrow: gutters of 0.5 to 1.2 em, justified or ragged;
- cols-overflow: lines running 0 to 7 pt past their column's right edge
  (an unbreakable URL or number run).

ReportLab draws our own layout, in reading order, row by row across the
page or block by block in a random order, and for tables also Platypus'
Table, Frames and BalancedColumns; pdflatex, Chromium and groff set their
own flow. The flowing producers make one page per file and drop text from
the end until it fits. Truth: columns one after another; table cells row
by row, each cell one paragraph, between the paragraphs around the table.
"""
import html
import random

import colpages
import model
import score

CLASSES = {
    "tables-wrapped": ["reportlab", "pdflatex", "chromium", "groff"],
    "cols-short": ["reportlab", "pdflatex", "chromium", "groff"],
    "cols-band": ["reportlab", "pdflatex", "chromium"],
    "cols-narrow": ["reportlab", "pdflatex", "chromium", "groff"],
    "cols-overflow": ["reportlab", "pdflatex", "chromium", "groff"],
}

W, H = 595.0, 842.0
MARGIN = 54.0


def centred_header():
    """QUALITY_TABLE_HEADER=centred: every wrapped table gets a header row
    of cells of two to four lines, each line centred in its cell (a form's
    worksheet header); unset, the tables are as before, seed for seed."""
    import os
    return os.environ.get("QUALITY_TABLE_HEADER") == "centred"


def band_blocks():
    """QUALITY_BAND=blocks: every cols-band section is a band of headings
    over side-by-side blocks (a heading bar and a sub-heading larger than
    the text, a table's header row, then per column a table whose rows
    carry notes of their own or a column of short lines, and a second
    heading and table lower down), so that the blocks' lines keep
    baselines of their own below the band; unset, the sections are as
    before, seed for seed."""
    import os
    return os.environ.get("QUALITY_BAND") == "blocks"


def blocks_column(g, r, nbody):
    """One column of a blocks section: {"lines": [bar, sub], "parts": [...]},
    parts a list of ("table", head, rows) with rows [(cells, note)] and
    ("lines", [texts]) and ("heading", text)."""
    col = {"lines": [g.words(r.randint(1, 3), cap=True), g.words(r.randint(1, 2), cap=True)], "parts": []}
    for part in range(r.choice([1, 1, 2])):
        if part:
            col["parts"].append(("heading", g.words(r.randint(1, 2), cap=True)))
        if r.random() < 0.75:
            k = r.randint(2, 3)
            head = [g.words(1, cap=True) for _ in range(k)]
            rows = []
            for _ in range(r.randint(max(2, nbody - 3), nbody + 3)):
                cells = [g.word() + ("(" if r.random() < 0.3 else "") if i == 0 else
                         (g.word() if r.random() < 0.6 else "%d.%d" % (r.randint(0, 99), r.randint(0, 9)))
                         for i in range(k)]
                note = " ".join(sentence_words(g, r.randint(4, 14))) if r.random() < 0.3 else None
                rows.append((cells, note))
            col["parts"].append(("table", head, rows))
        else:
            col["parts"].append(("lines", [g.words(r.randint(2, 5)) for _ in range(r.randint(3, nbody + 2))]))
    return col


def blocks_paras(col):
    """The column's reading order: headings, then each table row by row."""
    out = list(col["lines"])
    for part in col["parts"]:
        if part[0] == "heading":
            out.append(part[1])
        elif part[0] == "lines":
            out += part[1]
        else:
            out += part[1]
            for cells, note in part[2]:
                out += cells
                if note:
                    out.append(note)
    return out


def foot_rows():
    """QUALITY_TABLE_BODY=foot: the wrapped tables' body rows are a
    worksheet's: a label of one or two lines in the first column, short
    entries (a figure, a word or two) in the others, every cell set at the
    row's foot; unset, the tables are as before, seed for seed."""
    import os
    return os.environ.get("QUALITY_TABLE_BODY") == "foot"


def body_rows(r):
    """QUALITY_TABLE_ROWS=LO-HI: the wrapped tables' body rows, LO to HI
    (a worksheet section of two or three rows); unset, 3 to 5, seed for
    seed as before."""
    import os
    lo, hi = 3, 5
    v = os.environ.get("QUALITY_TABLE_ROWS")
    if v:
        a, _, b = v.partition("-")
        lo, hi = int(a), int(b or a)
    return r.randint(lo, hi)


def twin_table():
    """QUALITY_TABLE_TWIN=1: below the wrapped table, after a paragraph, a
    second table of the same columns and header with two more body rows
    (a worksheet's sections); unset, one table."""
    import os
    return os.environ.get("QUALITY_TABLE_TWIN") == "1"


def foot_entry(g, width, font, size):
    """A worksheet's entry: a figure or a word or two on one line."""
    if g.r.random() < 0.5:
        return ["%d,%03d.%02d" % (g.r.randint(1, 99), g.r.randint(0, 999), g.r.randint(0, 99))]
    return words_for_lines(g, 1, width, font, size)[:2]


def truth_page(paras, cells=()):
    """paras: reading order; cells: (table, row, col, text), also in
    paras at their place."""
    toks = []
    for t in paras:
        toks += score.tokenize(t)
    tc = [{"table": t, "row": r, "col": c, "rowspan": 1, "colspan": 1, "text": x} for t, r, c, x in cells]
    return {"tokens": toks, "paragraphs": list(paras), "list_items": [], "table_cells": tc}


def sentence_words(g, n):
    """n words of running text: capitals after full stops, a comma now and
    then, a full stop at the end."""
    out = []
    start = True
    for i in range(n):
        w = g.word()
        if start:
            w = w[:1].upper() + w[1:]
            start = False
        if i < n - 1 and g.r.random() < 0.07:
            w += ","
        elif i < n - 1 and i > 3 and g.r.random() < 0.08:
            w += "."
            start = True
        out.append(w)
    out[-1] = out[-1].rstrip(",.") + "."
    return out


# ---------------------------------------------------------------- ReportLab drawing

def _fonts():
    colpages._rl_fonts()


def width(text, font, size):
    from reportlab.pdfbase import pdfmetrics
    return pdfmetrics.stringWidth(text, font, size)


def flow(ws, w, font, size):
    return colpages._flow(ws, w, font, size, width(" ", font, size))


def place(ws, x0, w, font, size):
    return colpages._place(ws, x0, w, font, size)


def words_for_lines(g, nlines, w, font, size, cap=True):
    """Words that fill about nlines lines of width w (the last one partly)."""
    ws = []
    while True:
        nw = g.word()
        while width(nw, font, size) > w:
            nw = g.word()[:max(2, int(w / size))]
        if not ws and cap:
            nw = nw[:1].upper() + nw[1:]
        lines = flow(ws + [nw], w, font, size)
        if len(lines) > nlines:
            break
        ws.append(nw)
        if len(lines) == nlines and g.r.random() < 0.35:
            break
    return ws or [g.word()]


class Canvas:
    """Items to draw: text lines (group, x, y, [(word, x)], font, size,
    gray), filled or stroked boxes and rules; drawn in an order chosen at
    the end."""

    def __init__(self):
        self.items = []

    def text(self, group, x, y, placed, font, size, gray=0.0):
        self.items.append(("t", group, (x, y, placed, font, size, gray)))

    def lines(self, group, lines, x0, y, lead, w, font, size, justify=False, indent=0.0, gray=0.0, centre=False):
        """Flowed lines from y down; returns the y below the last one."""
        for k, ws in enumerate(lines):
            last = k == len(lines) - 1
            xi = x0 + (indent if k == 0 else 0.0)
            if centre:
                xi = x0 + max(0.0, (w - width(" ".join(ws), font, size)) / 2)
            self.text(group, xi, y, place(ws, xi, (w - (indent if k == 0 else 0.0)) if justify and not last else None,
                                          font, size), font, size, gray)
            y -= lead
        return y

    def box(self, x, y, w, h, stroke=True, fill=None, lw=0.6):
        self.items.append(("b", None, (x, y, w, h, stroke, fill, lw)))

    def rule(self, x1, y1, x2, y2, lw=0.6):
        self.items.append(("r", None, (x1, y1, x2, y2, lw)))

    def ordered(self, order, r):
        boxes = [it for it in self.items if it[0] == "b"]
        rules = [it for it in self.items if it[0] == "r"]
        texts = [it for it in self.items if it[0] == "t"]
        if order == "line":
            texts.sort(key=lambda it: (-round(it[2][1], 1), it[2][0]))
        elif order == "blocks":
            groups = {}
            for it in texts:
                groups.setdefault(it[1], []).append(it)
            keys = list(groups)
            r.shuffle(keys)
            texts = [it for k in keys for it in groups[k]]
        elif order == "cell-rows":
            # a table row drawn line by line across its cells
            idx = {id(it): i for i, it in enumerate(texts)}
            rows = {}
            for it in texts:
                g = it[1]
                if isinstance(g, tuple) and g[0] == "cell":
                    rows.setdefault(g[1], []).append(it)
            out = []
            done = set()
            for it in texts:
                g = it[1]
                if isinstance(g, tuple) and g[0] == "cell":
                    if g[1] in done:
                        continue
                    done.add(g[1])
                    out += sorted(rows[g[1]], key=lambda t: (-round(t[2][1], 1), t[2][0], idx[id(t)]))
                else:
                    out.append(it)
            texts = out
        # fills first (they would hide text), rules before or after the text
        return boxes + (rules + texts if r.random() < 0.5 else texts + rules)


def rl_draw(pages, path):
    """pages: [(Canvas, order, random)]."""
    from reportlab.pdfgen import canvas
    _fonts()
    c = canvas.Canvas(path, pagesize=(W, H), pageCompression=1, invariant=1)
    for cv, order, r in pages:
        for kind, _, d in cv.ordered(order, r):
            if kind == "b":
                x, y, w, h, stroke, fill, lw = d
                c.setLineWidth(lw)
                if fill is not None:
                    c.setFillGray(fill)
                c.rect(x, y, w, h, stroke=1 if stroke else 0, fill=1 if fill is not None else 0)
                c.setFillGray(0)
            elif kind == "r":
                x1, y1, x2, y2, lw = d
                c.setLineWidth(lw)
                c.line(x1, y1, x2, y2)
            else:
                x, y, ws, font, size, gray = d
                c.setFillGray(gray)
                t = c.beginText(x, y)
                t.setFont(font, size)
                for k, (w, wx) in enumerate(ws):
                    if k:
                        t.setTextOrigin(wx, y)
                    t.textOut(w + (" " if k < len(ws) - 1 else ""))
                c.drawText(t)
                c.setFillGray(0)
        c.showPage()
    c.save()


def rl_fonts(r):
    if r.random() < 0.5:
        return "DejaVu", "DejaVu-Bold"
    return "Helvetica", "Helvetica-Bold"


# ---------------------------------------------------------------- tables-wrapped

def table_model(g, ncols, nrows, header, widths, font, bold, size, centred=False):
    """Cells as lists of words, sized to wrap onto one to five lines in
    their columns (widths: text widths in pt); centred: header cells of two
    to four lines, set narrower than their columns."""
    rows = []
    if header and centred:
        rows.append([words_for_lines(g, g.r.choice([2, 3, 3, 4]), 0.75 * widths[c], bold, size)
                     for c in range(ncols)])
    elif header:
        rows.append([words_for_lines(g, g.r.choice([1, 1, 2]), widths[c], bold, size)[:4]
                     for c in range(ncols)])
    for _ in range(nrows):
        row = []
        if foot_rows():
            row.append(words_for_lines(g, g.r.choice([1, 2, 2]), widths[0], font, size))
            row += [foot_entry(g, widths[c], font, size) for c in range(1, ncols)]
            rows.append(row)
            continue
        tall = g.r.randint(2, 5)
        for c in range(ncols):
            kind = g.r.random()
            if c == 0 and kind < 0.4:
                row.append(words_for_lines(g, 1, widths[c], font, size)[:3])
            elif kind < 0.15:
                row.append(["%d.%02d" % (g.r.randint(0, 9999), g.r.randint(0, 99))])
            else:
                row.append(words_for_lines(g, g.r.randint(2, tall), widths[c], font, size))
        rows.append(row)
    return rows


def column_widths(r, total, ncols, pad):
    ws = [r.uniform(0.7, 1.6) for _ in range(ncols)]
    s = sum(ws)
    return [total * w / s for w in ws]


def rl_table_page(seed, variant):
    """One page: a paragraph, a wrapped table, a paragraph; or a two-column
    band whose left column holds the table."""
    r = random.Random(seed)
    g = model.Gen(seed)
    font, bold = rl_fonts(r)
    size = r.choice([8.0, 8.5, 9.0, 9.5, 10.0])
    lead = size * r.uniform(1.15, 1.3)
    band = variant.get("band", False)
    ncols = r.randint(3, 4) if band else r.randint(3, 6)
    nrows = body_rows(r)
    header = r.random() < 0.75
    ruled = r.choice(["grid", "rows", "none"])
    pad = r.uniform(2.0, 6.0)
    centred = centred_header()
    header = header or centred
    foot = foot_rows()
    cv = Canvas()
    top = H - MARGIN
    if band:
        gut = r.uniform(14, 24)
        colw = (W - 2 * MARGIN - gut) / 2
        x0, tw = MARGIN, colw
    else:
        x0, tw = MARGIN, W - 2 * MARGIN
    paras = []
    cells_truth = []
    before = sentence_words(g, r.randint(14, 40))
    y = cv.lines("before", flow(before, tw, font, size), x0, top - size, lead, tw, font, size,
                 justify=r.random() < 0.5)
    paras.append(" ".join(before))
    y -= lead * r.uniform(0.4, 1.2)
    cw = column_widths(r, tw, ncols, pad)
    rows = table_model(g, ncols, nrows, header, [w - 2 * pad for w in cw], font, bold, size, centred)
    xs = [x0]
    for w in cw:
        xs.append(xs[-1] + w)
    ytop = y + size
    row_tops = []
    for ri, row in enumerate(rows):
        f = bold if header and ri == 0 else font
        row_tops.append(y + size)
        flowed = [flow(ws, cw[c] - 2 * pad, f, size) for c, ws in enumerate(row)]
        nl = max(len(fl) for fl in flowed)
        for c, fl in enumerate(flowed):
            # worksheet rows stand at their foot
            down = (nl - len(fl)) * lead if foot and not (header and ri == 0) else 0.0
            cv.lines(("cell", ri, c), fl, xs[c] + pad, y - pad - down, lead, cw[c] - 2 * pad, f, size,
                     centre=centred and ri == 0)
            cells_truth.append((0, ri, c, " ".join(row[c])))
            paras.append(" ".join(row[c]))
        y -= nl * lead + 2 * pad
    ybot = y + size - lead * 0.2
    if ruled == "grid":
        for yy in row_tops + [ybot]:
            cv.rule(x0, yy, x0 + tw, yy)
        for xx in xs:
            cv.rule(xx, ytop, xx, ybot)
    elif ruled == "rows":
        cv.rule(x0, ytop, x0 + tw, ytop, 1.0)
        if header:
            cv.rule(x0, row_tops[1], x0 + tw, row_tops[1])
        cv.rule(x0, ybot, x0 + tw, ybot, 1.0)
    y = ybot - lead * r.uniform(0.8, 1.6) - size * 0.2
    after = sentence_words(g, r.randint(20, 60))
    cv.lines("after", flow(after, tw, font, size), x0, y, lead, tw, font, size, justify=r.random() < 0.5)
    paras.append(" ".join(after))
    if band:
        # the right column: paragraphs of its own down to about the table's foot
        xr = x0 + colw + gut
        yr = top - size
        k = 0
        while yr > y - 4 * lead and k < 8:
            ws = sentence_words(g, r.randint(20, 50))
            lines = flow(ws, colw, font, size)
            yr = cv.lines(("right", k), lines, xr, yr, lead, colw, font, size, justify=True)
            paras.append(" ".join(ws))
            yr -= lead * 0.5
            k += 1
    order = variant.get("order") or r.choice(["reading", "cell-rows", "line", "blocks"])
    v = dict(ncols=ncols, nrows=nrows, header=header, ruled=ruled, band=band, order=order, pad=round(pad, 1), size=size)
    if centred:
        v["centred"] = True
    if foot:
        v["foot"] = True
    return (cv, order, r), truth_page(paras, cells_truth), v


def rl_platypus_table(seed, path):
    """Platypus: Paragraph cells in a Table (wrapped by ReportLab), between
    two paragraphs; on odd seeds in the left frame of two."""
    from reportlab.lib import colors
    from reportlab.lib.enums import TA_CENTER, TA_JUSTIFY, TA_LEFT
    from reportlab.lib.styles import ParagraphStyle
    from reportlab.platypus import BaseDocTemplate, Frame, PageTemplate, Paragraph, Table, TableStyle
    _fonts()
    r = random.Random(seed)
    g = model.Gen(seed)
    font, bold = rl_fonts(r)
    size = r.choice([8.0, 9.0, 10.0])
    lead = size * 1.2
    band = seed % 2 == 1
    ncols = r.randint(3, 4) if band else r.randint(3, 6)
    nrows = body_rows(r)
    header = r.random() < 0.75
    ruled = r.choice(["grid", "rows", "none"])
    pad = r.choice([3.0, 6.0])
    centred = centred_header()
    header = header or centred
    gut = 18.0
    fw = (W - 2 * MARGIN - gut) / 2 if band else W - 2 * MARGIN
    body = ParagraphStyle("b", fontName=font, fontSize=size, leading=lead,
                          alignment=TA_JUSTIFY if r.random() < 0.5 else TA_LEFT)
    cell = ParagraphStyle("c", fontName=font, fontSize=size, leading=lead)
    head = ParagraphStyle("h", fontName=bold, fontSize=size, leading=lead,
                          alignment=TA_CENTER if centred else TA_LEFT)
    cw = column_widths(r, fw, ncols, pad)
    rows = table_model(g, ncols, nrows, header, [w - 2 * pad for w in cw], font, bold, size, centred)
    paras, cells = [], []
    before = " ".join(sentence_words(g, r.randint(14, 40)))
    after = " ".join(sentence_words(g, r.randint(20, 60)))
    data = []
    for ri, row in enumerate(rows):
        st = head if header and ri == 0 else cell
        data.append([Paragraph(html.escape(" ".join(ws)), st) for ws in row])
    t = Table(data, colWidths=cw)
    style = [("VALIGN", (0, 0), (-1, -1), "TOP"), ("LEFTPADDING", (0, 0), (-1, -1), pad),
             ("RIGHTPADDING", (0, 0), (-1, -1), pad)]
    if foot_rows():
        style.append(("VALIGN", (0, 1 if header else 0), (-1, -1), "BOTTOM"))
    if ruled == "grid":
        style.append(("GRID", (0, 0), (-1, -1), 0.5, colors.black))
    elif ruled == "rows":
        style += [("LINEABOVE", (0, 0), (-1, 0), 1, colors.black), ("LINEBELOW", (0, -1), (-1, -1), 1, colors.black)]
        if header:
            style.append(("LINEBELOW", (0, 0), (-1, 0), 0.5, colors.black))
    t.setStyle(TableStyle(style))
    story = [Paragraph(html.escape(before), body), t, Paragraph(html.escape(after), body)]
    paras.append(before)
    for ri, row in enumerate(rows):
        for c, ws in enumerate(row):
            cells.append((0, ri, c, " ".join(ws)))
            paras.append(" ".join(ws))
    paras.append(after)
    if band:
        # more than the left frame holds: the rest runs on in the right one
        for _ in range(r.randint(12, 16)):
            ws = " ".join(sentence_words(g, r.randint(30, 60)))
            story.append(Paragraph(html.escape(ws), body))
            paras.append(ws)
        frames = [Frame(MARGIN, MARGIN, fw, H - 2 * MARGIN, id="l", showBoundary=0),
                  Frame(MARGIN + fw + gut, MARGIN, fw, H - 2 * MARGIN, id="r", showBoundary=0)]
    else:
        frames = [Frame(MARGIN, MARGIN, fw, H - 2 * MARGIN, id="f")]
    # the right frame's paragraphs start after the table's; text that runs
    # past the first page is dropped until the story fits
    for n in range(len(story), 2, -1):
        doc = BaseDocTemplate(path, pagesize=(W, H), invariant=1,
                              pageTemplates=[PageTemplate(frames=frames)])
        doc.build(list(story[:n]))
        if colpages._pages(path) == 1:
            kept = paras[:len(paras) - (len(story) - n)]
            v = dict(platypus=True, ncols=ncols, nrows=nrows, header=header, ruled=ruled, band=band, pad=pad,
                     size=size)
            if centred:
                v["centred"] = True
            if foot_rows():
                v["foot"] = True
            return [truth_page(kept, cells)], v
    raise RuntimeError("no page fits")


def rl_tables(seed, path):
    if seed % 3 == 2:
        return rl_platypus_table(seed, path)
    pages, truths, variants = [], [], []
    for k in range(2):
        s = seed * 2 + k
        pg, tr, v = rl_table_page(s, {"band": random.Random(s).random() < 0.3})
        pages.append(pg)
        truths.append(tr)
        variants.append(v)
    rl_draw(pages, path)
    return truths, {"pages": variants}


# ---------------------------------------------------------------- columns (ReportLab)

def rl_columns(cls, seed):
    """One page of running text in columns. Per class: cols-short ends the
    last column high and puts blank lines between paragraphs in some
    columns; cols-narrow sets gutters of 0.5 to 1.2 em; cols-overflow runs
    a few lines past their column's edge."""
    r = random.Random(seed)
    g = model.Gen(seed)
    font, bold = rl_fonts(r)
    size = r.choice([8.5, 9.0, 9.5, 10.0, 10.5])
    lead = size * r.uniform(1.15, 1.3)
    ncols = r.choice([2, 2, 3]) if cls != "cols-short" else r.choice([2, 2, 3, 3])
    justify = r.random() < 0.6
    if cls == "cols-narrow":
        gem = round(r.uniform(0.5, 1.2), 2)
        gut = gem * size
        justify = r.random() < 0.6
    else:
        gem = None
        gut = r.uniform(9, 18) if cls == "cols-overflow" else r.uniform(12, 26)
    colw = (W - 2 * MARGIN - (ncols - 1) * gut) / ncols
    top = H - MARGIN - size
    cv = Canvas()
    paras = []
    if r.random() < 0.4:
        hs = 15.0
        head = g.words(r.randint(3, 6), cap=True)
        cv.text("head", MARGIN, top - hs + size, place(head.split(), MARGIN, None, bold, hs), bold, hs)
        paras.append(head)
        top -= hs + 1.5 * lead
    bottom = MARGIN
    # per column: blank lines between paragraphs or first-line indents
    gaps = [r.random() < 0.4 for _ in range(ncols)]
    if cls == "cols-short":
        k = r.randint(1, min(3, ncols))
        gaps = [False] * ncols
        for c in r.sample(range(ncols), k):
            gaps[c] = True
        if not any(gaps[:-1]):
            gaps[0] = True
    short = r.uniform(0.15, 0.7) if cls == "cols-short" else (r.uniform(0.5, 1.0) if r.random() < 0.5 else 1.0)
    overflow = []
    if cls == "cols-overflow":
        n = r.randint(1, 3)
        for _ in range(n):
            overflow.append((r.randrange(0, max(1, ncols - 1)) if r.random() < 0.85 else ncols - 1,
                             r.uniform(0.1, 0.9), round(r.uniform(0.0, 7.0), 1)))
    cur = None  # the paragraph being set: list of words left
    cur_text = None
    texts = []
    for c in range(ncols):
        x0 = MARGIN + c * (colw + gut)
        y = top
        lim = bottom if c < ncols - 1 else top - (top - bottom) * short
        col_over = sorted([o for o in overflow if o[0] == c], key=lambda o: o[1])
        while y > lim:
            if cur is None:
                cur = sentence_words(g, r.randint(25, 70))
                cur_text = []
                texts.append(cur_text)
                first = True
            else:
                first = False
            indent = 1.5 * size if (first and not gaps[c]) else 0.0
            # lines of this piece; an overflowing line when its height is due
            room = int((y - lim) / lead) + 1
            if room <= 0:
                break
            lines = []
            ws = cur
            while ws and len(lines) < room:
                yy = y - len(lines) * lead
                if col_over and (top - yy) / (top - bottom) >= col_over[0][1]:
                    d = col_over.pop(0)[2]
                    ln, ws = overflow_line(g, ws, colw + d, font, size)
                    lines.append(("over", ln, d))
                    continue
                w_here = colw - (indent if not lines else 0.0)
                fl = flow(ws, w_here, font, size)
                lines.append(("n", fl[0], 0.0))
                ws = ws[len(fl[0]):]
            for k, (kind, ln, d) in enumerate(lines):
                last = not ws and k == len(lines) - 1
                xi = x0 + (indent if k == 0 else 0.0)
                if kind == "over":
                    pl = place(ln, xi, colw + d - (xi - x0), font, size) if len(ln) > 1 else place(ln, xi, None, font, size)
                else:
                    pl = place(ln, xi, (colw - (xi - x0)) if justify and not last else None, font, size)
                cv.text(("col", c, len(texts)), xi, y, pl, font, size)
                cur_text += ln
                y -= lead
            cur = ws if ws else None
            if cur is None:
                y -= lead if gaps[c] else 0.0
        if c == ncols - 1 and cur:
            cur = None
    for t in texts:
        if t:
            paras.append(" ".join(t))
    variant = dict(ncols=ncols, size=size, gutter=round(gut, 1), justify=justify, gaps=gaps,
                   short=round(short, 2), overflow=[o[2] for o in overflow])
    if gem is not None:
        variant["gutter_em"] = gem
    order = r.choice(["column", "column", "line", "blocks"])
    variant["order"] = order
    return (cv, "reading" if order == "column" else order, r), truth_page(paras), variant


def long_token(g, r):
    """An unbreakable run of 60 characters or more (cut to size later)."""
    if r.random() < 0.5:
        t = "https://www.%s.org" % g.word()
        while len(t) < 60:
            t += "/" + g.word()
        return t + "-%d" % r.randint(10, 99999)
    return "".join(str(r.randint(0, 9)) for _ in range(r.randint(60, 80)))


def overflow_line(g, ws, target, font, size):
    """A line of running words that ends in an unbreakable run and is, set
    justified, exactly `target` wide; returns (line, words left)."""
    r = g.r
    tok = long_token(g, r)
    while width(tok, font, size) > target * 0.9:
        tok = tok[:-1]
    line = []
    rest = list(ws)
    sp = width(" ", font, size)
    while rest and width(" ".join(line + [rest[0]]), font, size) + sp + width(tok, font, size) <= target - 2 * sp:
        line.append(rest.pop(0))
    # the run is text of its own (a sentence goes on after it)
    if not line:
        # a run alone: pad it out to the width with digits
        while width(tok + "0", font, size) <= target:
            tok += str(r.randint(0, 9))
        return [tok], rest
    return line + [tok], rest


def rl_columns_file(cls, seed, path):
    pages, truths, variants = [], [], []
    for k in range(2):
        pg, tr, v = rl_columns(cls, seed * 2 + k)
        pages.append(pg)
        truths.append(tr)
        variants.append(v)
    rl_draw(pages, path)
    return truths, {"pages": variants}


def rl_balanced(seed, path):
    """cols-narrow by Platypus' BalancedColumns: its default gutter (the frame's
    6 pt padding) or one of 0.5 to 1.2 em, justified or ragged."""
    from reportlab.lib.enums import TA_JUSTIFY, TA_LEFT
    from reportlab.lib.styles import ParagraphStyle
    from reportlab.platypus import BalancedColumns, Paragraph, SimpleDocTemplate
    _fonts()
    r = random.Random(seed)
    g = model.Gen(seed)
    font, bold = rl_fonts(r)
    size = r.choice([9.0, 10.0, 11.0])
    justify = r.random() < 0.6
    st = ParagraphStyle("b", fontName=font, fontSize=size, leading=size * 1.2,
                        alignment=TA_JUSTIFY if justify else TA_LEFT, spaceAfter=size * 0.5)
    ncols = r.choice([2, 2, 3])
    gut = None if r.random() < 0.5 else round(r.uniform(0.5, 1.2) * size, 1)
    texts = [" ".join(sentence_words(g, r.randint(30, 80))) for _ in range(14)]
    head = g.words(r.randint(3, 6), cap=True)
    hs = ParagraphStyle("h", fontName=bold, fontSize=14, leading=18, spaceAfter=8)
    for n in range(len(texts), 1, -1):
        kw = {"nCols": ncols}
        if gut is not None:
            kw["innerPadding"] = gut
        story = [Paragraph(html.escape(head), hs),
                 BalancedColumns([Paragraph(html.escape(t), st) for t in texts[:n]], **kw)]
        SimpleDocTemplate(path, pagesize=(W, H), invariant=1, leftMargin=MARGIN, rightMargin=MARGIN,
                          topMargin=MARGIN, bottomMargin=MARGIN).build(story)
        if colpages._pages(path) == 1:
            return [truth_page([head] + texts[:n])], dict(balanced=True, ncols=ncols, size=size, justify=justify,
                                                          gutter=gut if gut is not None else "default")
    raise RuntimeError("no page fits")


# ---------------------------------------------------------------- cols-band (ReportLab)

def fit_words(t, font, size, w):
    """t without its last words until it fits in w."""
    while width(t, font, size) > w and " " in t:
        t = t.rsplit(" ", 1)[0]
    return t


def band_section(cv, g, r, y, font, bold, size, lead, kind, sec):
    """One section from y down: 'tops' (heading bar, sub-heading and a
    table header row over each of 2 or 3 columns, then the columns' text),
    'above' (a band of 2 to 4 columns, 2 to 4 lines tall, over a full-width
    ruled box with a paragraph inside), 'beside' (a ruled box with text on
    one side, a band of two columns beside it). Returns (y, paragraphs)."""
    paras = []
    x0, tw = MARGIN, W - 2 * MARGIN
    if kind == "blocks":
        n = r.choice([2, 2, 3])
        gut = r.uniform(10, 30)
        colw = (tw - (n - 1) * gut) / n
        nbody = r.randint(3, 8)
        hsize, ssize = size * r.uniform(1.15, 1.45), size * r.uniform(1.05, 1.2)
        dark = r.random() < 0.5
        ys = []
        for c in range(n):
            col = blocks_column(g, r, nbody)
            x = x0 + c * (colw + gut)
            yy = y
            bar = fit_words(col["lines"][0], bold, hsize, colw - 4)
            sub = fit_words(col["lines"][1], bold, ssize, colw)
            col["lines"] = [bar, sub]
            cv.box(x, yy - hsize * 0.35, colw, hsize * 1.3, stroke=False, fill=0.25 if dark else 0.8)
            cv.text(("sec", sec, c, 0), x + 2, yy, place(bar.split(), x + 2, None, bold, hsize), bold, hsize,
                    gray=1.0 if dark else 0.0)
            yy -= hsize * 1.6
            cv.text(("sec", sec, c, 1), x + 2, yy, place(sub.split(), x + 2, None, bold, ssize), bold, ssize)
            yy -= ssize * 1.5
            pad = r.uniform(4, 7)
            # what fits above the bottom margin
            room = lambda yy: yy - 2 * lead > MARGIN
            parts = []
            for pi, part in enumerate(col["parts"]):
                if not room(yy - 2 * lead):
                    break
                if part[0] == "heading":
                    yy -= lead * 0.6
                    t = fit_words(part[1], bold, ssize, colw)
                    parts.append(("heading", t))
                    cv.text(("sec", sec, c, 2, pi), x + 2, yy, place(t.split(), x + 2, None, bold, ssize), bold, ssize)
                    yy -= ssize * 1.5
                elif part[0] == "lines":
                    fitted = []
                    for t in part[1]:
                        if not room(yy):
                            break
                        t = fit_words(t, font, size, colw - pad)
                        fitted.append(t)
                        cv.text(("sec", sec, c, 3, pi), x + pad, yy, place(t.split(), x + pad, None, font, size),
                                font, size)
                        yy -= lead
                    parts.append(("lines", fitted))
                else:
                    head, rows = part[1], part[2]
                    k = len(head)
                    cx = [x + pad + (colw - pad) * i / k for i in range(k)]
                    cw = (colw - pad) / k - 4
                    head = [fit_words(t, bold, size, cw) for t in head]
                    for i, t in enumerate(head):
                        cv.text(("sec", sec, c, 2, pi), cx[i], yy, [(t, cx[i])], bold, size, gray=0.35)
                    yy -= lead
                    fitted = []
                    for cells, note in rows:
                        if not room(yy):
                            break
                        cells = [fit_words(t, font, size, cw) for t in cells]
                        for i, t in enumerate(cells):
                            cv.text(("sec", sec, c, 3, pi), cx[i], yy, [(t, cx[i])], font, size)
                        yy -= lead
                        if note:
                            ind = r.choice([pad + 8, cx[1] - x + 6])
                            nl = flow(note.split(), colw - ind, font, size - 0.5)[:2]
                            yy = cv.lines(("sec", sec, c, 4, pi), nl, x + ind, yy + lead * 0.1, lead * 0.95,
                                          colw - ind, font, size - 0.5) - lead * 0.1
                            note = " ".join(w for ln in nl for w in ln)
                        fitted.append((cells, note))
                    parts.append(("table", head, fitted))
            col["parts"] = parts
            ys.append(yy)
            paras += blocks_paras(col)
        return min(ys) - lead * 1.2, paras
    if kind == "tops":
        n = r.choice([2, 2, 3])
        gut = r.uniform(10, 22)
        colw = (tw - (n - 1) * gut) / n
        nbody = r.randint(3, 10)
        # a light bar with black text or a dark one with white; the
        # sub-heading plain or on a lighter bar of its own
        dark = r.random() < 0.5
        subbar = r.random() < 0.5
        ys = []
        for c in range(n):
            x = x0 + c * (colw + gut)
            yy = y
            bar = fit_words(g.words(r.randint(2, 4), cap=True), bold, size, colw - 4)
            cv.box(x, yy - lead * 0.3, colw, lead * 1.2, stroke=False, fill=0.25 if dark else 0.8)
            cv.text(("sec", sec, c, 0), x + 2, yy, place(bar.split(), x + 2, None, bold, size), bold, size,
                    gray=1.0 if dark else 0.0)
            yy -= lead * 1.4
            sub = fit_words(g.words(r.randint(2, 6), cap=True), bold, size - 0.5, colw - 4)
            if subbar:
                cv.box(x, yy - lead * 0.3, colw, lead * 1.1, stroke=False, fill=0.88)
            cv.text(("sec", sec, c, 1), x + (2 if subbar else 0), yy,
                    place(sub.split(), x + (2 if subbar else 0), None, bold, size - 0.5), bold, size - 0.5)
            yy -= lead * (1.2 if subbar else 1.0)
            col_paras = [bar, sub]
            if r.random() < 0.7:
                # a table's header row: cells apart, then one-line rows
                k = r.randint(2, 3)
                cells = [g.words(1, cap=True) for _ in range(k)]
                cx = [x + colw * i / k for i in range(k)]
                for i, t in enumerate(cells):
                    cv.text(("sec", sec, c, 2), cx[i], yy, [(t, cx[i])], font, size - 1, gray=0.45)
                col_paras += cells
                yy -= lead
                for _ in range(nbody):
                    row = [g.words(1) if i == 0 else "%d.%02d" % (r.randint(0, 999), r.randint(0, 99))
                           for i in range(k)]
                    for i, t in enumerate(row):
                        cv.text(("sec", sec, c, 3), cx[i], yy, [(t, cx[i])], font, size)
                    col_paras += row
                    yy -= lead
            else:
                ws = sentence_words(g, r.randint(nbody * 5, nbody * 8))
                yy = cv.lines(("sec", sec, c, 3), flow(ws, colw, font, size), x, yy, lead, colw, font, size,
                              justify=r.random() < 0.5)
                col_paras.append(" ".join(ws))
            ys.append(yy)
            paras += col_paras
        return min(ys) - lead * 0.8, paras
    if kind == "above":
        n = r.randint(2, 4)
        gut = r.uniform(10, 20)
        colw = (tw - (n - 1) * gut) / n
        nl = r.randint(2, 4)
        for c in range(n):
            x = x0 + c * (colw + gut)
            yy = y
            for li in range(nl):
                f = bold if li == 0 else font
                t = fit_words(g.words(r.randint(1, 4), cap=True), f, size, colw)
                cv.text(("sec", sec, c), x, yy, place(t.split(), x, None, f, size), f, size)
                paras.append(t)
                yy -= lead
        y -= nl * lead
        bh_lines = flow(sentence_words(g, r.randint(15, 45)), tw - 12, font, size)
        bh = len(bh_lines) * lead + 8
        cv.box(x0, y - bh + size, tw, bh, stroke=True, fill=None, lw=r.choice([0.5, 1.0]))
        cv.lines(("sec", sec, "box"), bh_lines, x0 + 6, y - 4, lead, tw - 12, font, size)
        paras.append(" ".join(w for ln in bh_lines for w in ln))
        return y - bh - lead * 0.8, paras
    # beside
    left = r.random() < 0.6
    bw = tw * r.uniform(0.35, 0.5)
    gut = r.uniform(12, 20)
    bx = x0 if left else x0 + tw - bw
    ox = x0 + bw + gut if left else x0
    ow = tw - bw - gut
    n = 2
    g2 = r.uniform(10, 18)
    colw = (ow - g2) / n
    nl = r.randint(2, 4)
    box_lines = flow(sentence_words(g, r.randint(12, 30)), bw - 12, font, size)
    bh = max(len(box_lines), nl) * lead + 8
    cv.box(bx, y - bh + size, bw, bh, stroke=True, fill=None)
    cv.lines(("sec", sec, "box"), box_lines, bx + 6, y - 4, lead, bw - 12, font, size)
    box_text = " ".join(w for ln in box_lines for w in ln)
    band = []
    for c in range(n):
        x = ox + c * (colw + g2)
        yy = y - 4
        for li in range(nl):
            f = bold if li == 0 else font
            t = fit_words(g.words(r.randint(1, 4), cap=True), f, size, colw)
            cv.text(("sec", sec, c), x, yy, place(t.split(), x, None, f, size), f, size)
            band.append(t)
            yy -= lead
    paras += ([box_text] + band) if left else (band + [box_text])
    return y - bh - lead * 0.8, paras


def rl_band_page(seed):
    r = random.Random(seed)
    g = model.Gen(seed)
    font, bold = rl_fonts(r)
    size = r.choice([8.0, 8.5, 9.0, 9.5, 10.0])
    lead = size * r.uniform(1.2, 1.35)
    cv = Canvas()
    y = H - MARGIN - size
    paras = []
    kinds = []
    sec = 0
    while y > MARGIN + 220 and sec < 4:
        kind = r.choice(["tops", "above", "above", "beside"])
        if band_blocks():
            kind = "blocks"
        y, ps = band_section(cv, g, r, y, font, bold, size, lead, kind, sec)
        paras += ps
        kinds.append(kind)
        sec += 1
    order = r.choice(["reading", "line", "line", "blocks"])
    return (cv, order, r), truth_page(paras), dict(sections=kinds, size=size, order=order)


def rl_band_file(seed, path):
    pages, truths, variants = [], [], []
    for k in range(2):
        pg, tr, v = rl_band_page(seed * 2 + k)
        pages.append(pg)
        truths.append(tr)
        variants.append(v)
    rl_draw(pages, path)
    return truths, {"pages": variants}


# ---------------------------------------------------------------- dispatch

def render(cls, producer, seed, path):
    """Writes path and returns (truth pages, parameters)."""
    if producer == "reportlab":
        _fonts()
        if cls == "tables-wrapped":
            return rl_tables(seed, path)
        if cls == "cols-band":
            return rl_band_file(seed, path)
        if cls == "cols-narrow" and seed % 3 == 2:
            return rl_balanced(seed, path)
        return rl_columns_file(cls, seed, path)
    import colkinds_flow
    return colkinds_flow.render(cls, producer, seed, path)
