"""ReportLab renderer: our own line layout, so that the drawing can be
changed without changing the text: fake bold, shadows, hidden layers,
rotated pages and text, superscripts by rise, large initials, tracking,
words without space glyphs, content drawn out of reading order and accents
drawn as separate glyphs."""
import random
import unicodedata

from reportlab.pdfgen import canvas
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont

W, H = 595.0, 842.0
MARGIN = 64.0
SIZE = 10.5
LEAD = 14.0
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
DEJAVU_B = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

_fonts_done = False


def _fonts():
    global _fonts_done
    if not _fonts_done:
        pdfmetrics.registerFont(TTFont("DejaVu", DEJAVU))
        pdfmetrics.registerFont(TTFont("DejaVu-Bold", DEJAVU_B))
        _fonts_done = True


class Line:
    def __init__(self, x, y, words, font, size, gap):
        self.x, self.y, self.words, self.font, self.size, self.gap = x, y, words, font, size, gap


def _words_of_segs(segs):
    """Words as lists of runs (text, kind); markers stick to their word."""
    words = []
    for kind, text in segs:
        if kind == "w":
            glue = not text[:1].isspace() and words
            parts = text.split(" ")
            for i, p in enumerate(parts):
                if not p:
                    continue
                if i == 0 and glue:
                    words[-1].append((p, "n"))
                else:
                    words.append([(p, "n")])
        else:
            if words:
                words[-1].append((text, "sup"))
            else:
                words.append([(text, "sup")])
    return words


def _wwidth(word, font, size, track=0.0):
    w = 0.0
    for text, kind in word:
        s = size * 0.65 if kind == "sup" else size
        w += pdfmetrics.stringWidth(text, font, s) + track * len(text)
    return w


def layout(page, font, bold, x0, width, top, gap_em=None, track=0.0, dropcap=False):
    """Lines of one page in reading order, and the tables' boxes."""
    lines = []
    tables = []
    y = top
    space = gap_em * SIZE if gap_em is not None else pdfmetrics.stringWidth(" ", font, SIZE)
    for b in page["blocks"]:
        if b["t"] == "h":
            y -= 6
            lines.append(Line(x0, y, [[(w, "n")] for w in b["text"].split(" ")], bold, 14,
                              pdfmetrics.stringWidth(" ", bold, 14) if gap_em is None else gap_em * 14))
            y -= LEAD + 8
        elif b["t"] == "p":
            words = _words_of_segs(b["segs"])
            indent_lines = 0
            initial = None
            if dropcap and b.get("dropcap"):
                first = words[0][0][0]
                initial = first[0]
                words[0][0] = (first[1:], "n")
                isz = LEAD * 2 + SIZE * 0.7
                iw = pdfmetrics.stringWidth(initial, bold, isz) + 3
                lines.append(Line(x0, y - LEAD, [[(initial, "n")]], bold, isz, 0))
                lines[-1].initial = True
                indent_lines = 2
            cur = []
            cw = 0.0
            n = 0
            for w in words:
                ww = _wwidth(w, font, SIZE, track)
                avail = width - (iw if n < indent_lines else 0)
                if cur and cw + space + ww > avail:
                    lines.append(Line(x0 + (iw if n < indent_lines else 0), y, cur, font, SIZE, space))
                    y -= LEAD
                    n += 1
                    cur, cw = [], 0.0
                cw += (space if cur else 0) + ww
                cur.append(w)
            if cur:
                lines.append(Line(x0 + (iw if n < indent_lines else 0), y, cur, font, SIZE, space))
                y -= LEAD
            y -= 6
        elif b["t"] == "list":
            for it in b["items"]:
                ind = x0 + 18 * it["level"]
                lines.append(Line(ind, y, [[(it["marker"], "n")]] + [[(w, "n")] for w in it["text"].split(" ")],
                                  font, SIZE, space))
                y -= LEAD
            y -= 6
        elif b["t"] == "table":
            lines.append(Line(x0, y, [[(w, "n")] for w in b["label"].split(" ")], font, SIZE, space))
            y -= LEAD + 4
            rows = b["rows"]
            ncol = len(rows[0])
            colw = [0.0] * ncol
            for row in rows:
                for c, cell in enumerate(row):
                    if cell and cell["cs"] == 1:
                        colw[c] = max(colw[c], pdfmetrics.stringWidth(cell["text"], font, SIZE) + 16)
            for c in range(ncol):
                colw[c] = max(colw[c], 40)
            xs = [x0]
            for c in range(ncol):
                xs.append(xs[-1] + colw[c])
            cells = []
            for r, row in enumerate(rows):
                for c, cell in enumerate(row):
                    if cell is None:
                        continue
                    cy = y - r * (LEAD + 6)
                    cells.append((r, c, Line(xs[c] + 6, cy - 4 - (cell["rs"] - 1) * (LEAD + 6) / 2,
                                             [[(w, "n")] for w in cell["text"].split(" ")], font, SIZE, space),
                                  xs[c], xs[c + cell["cs"]], cy + LEAD - 6, cy + LEAD - 6 - cell["rs"] * (LEAD + 6)))
            tables.append({"cells": cells, "start": len(lines)})
            y -= len(rows) * (LEAD + 6) + 10
    if page["footnotes"]:
        fy = MARGIN + LEAD * len(page["footnotes"])
        for fn in page["footnotes"]:
            lines.append(Line(x0, fy, [[(fn["mark"], "n")]] + [[(w, "n")] for w in fn["text"].split(" ")],
                              font, 8.5, space * 0.8))
            fy -= LEAD * 0.9
    return lines, tables


def _esc(s):
    return s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


class Drawer:
    def __init__(self, c, variant, r):
        self.c, self.v, self.r = c, variant, r
        self.track = 0.0
        self.markers = 0

    def line(self, ln, dx=0.0, dy=0.0):
        """One line, in the way the variant draws words."""
        c = self.c
        if getattr(ln, "initial", False):
            t = c.beginText(ln.x + dx, ln.y + dy)
            t.setFont(ln.font, ln.size)
            t.textOut(ln.words[0][0][0])
            c.drawText(t)
            return
        if self.v.get("accents"):
            return self.accent_line(ln, dx, dy)
        if self.v.get("tj"):
            # one TJ per line: words as strings, the gap as a number
            t = c.beginText(ln.x + dx, ln.y + dy)
            t.setFont(ln.font, ln.size)
            gap = -1000.0 * ln.gap / ln.size
            arr = (" %.0f " % gap).join("(%s)" % _esc("".join(x for x, _ in w)) for w in ln.words)
            t._code.append("[%s] TJ" % arr)
            c.drawText(t)
            return
        if self.v.get("marks_after"):
            return self.marks_after_line(ln, dx, dy)
        x = ln.x + dx
        t = c.beginText(x, ln.y + dy)
        t.setFont(ln.font, ln.size)
        if self.track:
            t.setCharSpace(self.track)
        nospace = self.v.get("nospace")
        for i, w in enumerate(ln.words):
            if i:
                if nospace:
                    x += ln.gap
                    t.setTextOrigin(x, ln.y + dy)
                else:
                    t.textOut(" ")
            for text, kind in w:
                if kind == "sup":
                    # with "sub", every other marker is lowered instead
                    self.markers += 1
                    t.setFont(ln.font, ln.size * 0.65)
                    t.setRise(self.rise(ln))
                    t.textOut(text)
                    t.setRise(0)
                    t.setFont(ln.font, ln.size)
                else:
                    t.textOut(text)
            if nospace:
                x += _wwidth(w, ln.font, ln.size, self.track)
        c.drawText(t)

    def rise(self, ln):
        """The rise of the marker just counted: from the variant's list of
        rises (in ems of the line, negative lowered), else raised, with
        "sub" every other one lowered."""
        rises = self.v.get("rises")
        if rises:
            return rises[(self.markers - 1) % len(rises)] * ln.size
        low = self.v.get("sub") and self.markers % 2 == 0
        return -ln.size * 0.25 if low else ln.size * 0.4

    def marks_after_line(self, ln, dx, dy):
        """The line's text first, its markers left blank; then the markers,
        drawn in their places after the whole line."""
        c = self.c
        x, y = ln.x + dx, ln.y + dy
        t = c.beginText(x, y)
        t.setFont(ln.font, ln.size)
        sw = pdfmetrics.stringWidth(" ", ln.font, ln.size)
        after = []
        for i, w in enumerate(ln.words):
            if i:
                t.textOut(" ")
                x += sw
            for text, kind in w:
                if kind == "sup":
                    self.markers += 1
                    after.append((x, text, self.rise(ln)))
                    x += pdfmetrics.stringWidth(text, ln.font, ln.size * 0.65)
                    t.setTextOrigin(x, y)
                else:
                    t.textOut(text)
                    x += pdfmetrics.stringWidth(text, ln.font, ln.size)
        c.drawText(t)
        for mx, text, rise in after:
            c.setFont(ln.font, ln.size * 0.65)
            c.drawString(mx, y + rise, text)

    def accent_line(self, ln, dx, dy):
        c = self.c
        x = ln.x + dx
        y = ln.y + dy
        for i, w in enumerate(ln.words):
            word = "".join(t for t, _ in w)
            if i:
                x += ln.gap
            for ch in word:
                d = unicodedata.normalize("NFD", ch)
                base = d[0]
                bw = pdfmetrics.stringWidth(base, ln.font, ln.size)
                c.setFont(ln.font, ln.size)
                c.drawString(x, y, base)
                for mark in d[1:]:
                    acc = ACCENTS.get(mark)
                    if acc:
                        aw = pdfmetrics.stringWidth(acc, ln.font, ln.size)
                        c.drawString(x + (bw - aw) / 2, y + (ln.size * 0.05 if base.isupper() else 0), acc)
                x += bw


# spacing accents that the standard fonts have
ACCENTS = {"\u0301": "\u00b4", "\u0300": "`", "\u0302": "\u02c6", "\u0303": "\u02dc",
           "\u0308": "\u00a8", "\u0327": "\u00b8", "\u030a": "\u00b0"}


def render(model, path, variant):
    """variant: dict of drawing switches (see VARIANTS)."""
    _fonts()
    r = random.Random(model["seed"])
    embed = variant.get("embed", r.random() < 0.5)
    font, bold = ("DejaVu", "DejaVu-Bold") if embed else ("Helvetica", "Helvetica-Bold")
    if variant.get("accents"):
        font, bold = "Helvetica", "Helvetica-Bold"
    c = canvas.Canvas(path, pagesize=(W, H), pageCompression=1, invariant=1)
    d = Drawer(c, variant, r)
    d.track = variant.get("track", 0.0)
    for pno, page in enumerate(model["pages"]):
        angle = variant.get("angles", [0])[pno % len(variant.get("angles", [0]))]
        x0, width, top = MARGIN, W - 2 * MARGIN, H - MARGIN
        if angle in (90, 270, -90):
            width = H - 2 * MARGIN
            top = W - MARGIN
        elif angle:
            x0, width, top = W / 2 - 165, 330, H / 2 + 200
        rot = variant.get("rotate_page", [0])[pno % len(variant.get("rotate_page", [0]))]
        if rot in (90, 270):
            # the page is set landscape and turned back by /Rotate
            width = H - 2 * MARGIN
            top = W - MARGIN
        cols = variant.get("columns", 1)
        if cols == 2:
            width = (W - 2 * MARGIN - 24) / 2
        lines, tables = layout(page, font, bold, x0, width, top, variant.get("gap_em"),
                               d.track, dropcap=True)
        if cols == 2:
            lines = _two_columns(lines, x0, width, top)
        if variant.get("rotate_page"):
            c.setPageRotation(variant["rotate_page"][pno % len(variant["rotate_page"])])
        c.saveState()
        if angle:
            if angle == 90:
                c.translate(W, 0)
            elif angle in (270, -90):
                c.translate(0, H)
            else:
                c.translate(W / 2, H / 2)
            c.rotate(angle)
            if angle not in (90, 270, -90):
                c.translate(-W / 2, -H / 2)
        order = list(range(len(lines)))
        if variant.get("bottomup"):
            order.reverse()
        if cols == 2 and variant.get("interleave"):
            order = _interleave(lines)
        if variant.get("hidden"):
            _hidden_layer(c, lines, r, font)
        tstart = {t["start"]: t for t in tables}
        for i in order:
            if i in tstart:
                _table(d, tstart[i], variant)
            ln = lines[i]
            if variant.get("shadow"):
                c.setFillGray(0.6)
                d.line(ln, 0.8, -0.8)
                c.setFillGray(0)
            if variant.get("stroke"):
                c.setLineWidth(0.3)
                c._code.append("2 Tr")
            d.line(ln)
            for k in range(variant.get("overdraw", 0)):
                d.line(ln, 0.25 * (k + 1), 0)
        for t in tables:
            if t["start"] >= len(lines):
                _table(d, t, variant)
        c.restoreState()
        c.showPage()
    c.save()
    if variant.get("hidden"):
        _hide_layer(path)


def _two_columns(lines, x0, width, top):
    """Re-flows laid-out lines into two columns, the second beside the first."""
    half = (len(lines) + 1) // 2
    out = []
    for i, ln in enumerate(lines):
        if i < half:
            ln.y = top - i * LEAD
            ln.col = 0
        else:
            ln.x += width + 24
            ln.y = top - (i - half) * LEAD
            ln.col = 1
        out.append(ln)
    return out


def _interleave(lines):
    left = [i for i, ln in enumerate(lines) if ln.col == 0]
    right = [i for i, ln in enumerate(lines) if ln.col == 1]
    order = []
    for k in range(max(len(left), len(right))):
        if k < len(left):
            order.append(left[k])
        if k < len(right):
            order.append(right[k])
    return order


def _table(d, t, variant):
    c = d.c
    cells = t["cells"]
    if variant.get("column_major"):
        cells = sorted(cells, key=lambda e: (e[1], e[0]))
    c.setLineWidth(0.5)
    for r, col, ln, xa, xb, ya, yb in cells:
        c.rect(xa, yb, xb - xa, ya - yb, stroke=1, fill=0)
        d.line(ln)


def _hidden_layer(c, lines, r, font):
    """Words in a layer that is switched off, drawn over the page's text."""
    c._code.append("/OC /zq1 BDC")
    c.setFillColorRGB(0.8, 0, 0)
    for ln in lines[1::3]:
        c.setFont(font, SIZE)
        c.drawString(ln.x + 20, ln.y - 3, "hidden layer note %d" % r.randint(1, 999))
    c.setFillGray(0)
    c._code.append("EMC")


def _hide_layer(path):
    import pikepdf
    with pikepdf.open(path, allow_overwriting_input=True) as pdf:
        ocg = pdf.make_indirect(pikepdf.Dictionary(Type=pikepdf.Name.OCG, Name="Notes"))
        pdf.Root.OCProperties = pikepdf.Dictionary(
            OCGs=[ocg], D=pikepdf.Dictionary(OFF=[ocg], Order=[ocg]))
        for page in pdf.pages:
            res = page.obj.Resources
            res.Properties = pikepdf.Dictionary(zq1=ocg)
        pdf.save(path)


VARIANTS = {
    "plain": [{}],
    "tables-ruled": [{}],
    "superscripts": [{}, {"sub": True}],
    "dropcaps": [{}],
    "rotated-pages": [{"rotate_page": [90, 180]}, {"rotate_page": [270, 90]}],
    "rotated-text": [{"angles": [90, 30]}, {"angles": [270, -20]}],
    "fakebold": [{"overdraw": 2}, {"stroke": True}],
    "shadows": [{"shadow": True}],
    "invisible": [{"hidden": True}],
    "tracked": [{"track": 2.0}, {"track": 1.2}],
    "nospace": [{"nospace": True, "gap_em": 0.18}, {"tj": True, "gap_em": 0.18},
                {"nospace": True, "gap_em": 0.25}],
    "order-columns": [{"columns": 2, "interleave": True}],
    "order-bottomup": [{"bottomup": True}],
    "order-table": [{"column_major": True}],
    "accents": [{"accents": True}],
}
