"""Classes of the word finder's text cases: vertical CJK columns, word gaps
without space glyphs, markers raised or lowered by varied amounts, footnote
marks drawn after their line, and hyphenated line ends across interleaved
columns. gen.py merges the tables below into its own; the ReportLab pages
of vertical writing are drawn here, every other page by the producer's own
renderer with the variant's switches."""
import random

# class -> producers
CLASSES = {
    "vertical-columns": ["reportlab", "chromium", "libreoffice"],
    "nospace-gaps": ["reportlab", "pdflatex", "groff"],
    "subsup-shift": ["reportlab", "pdflatex", "chromium"],
    "marks-after": ["reportlab", "chromium"],
    "hyphen-columns": ["reportlab", "pdflatex", "groff"],
}

PROFILES = {
    "vertical-columns": dict(lang="ja", paras=(3, 5)),
    "nospace-gaps": dict(heading=True, paras=(3, 4)),
    "subsup-shift": dict(paras=(3, 4), sups=6),
    "marks-after": dict(paras=(3, 4), sups=6),
    "hyphen-columns": dict(paras=(4, 5), word_lang="long", compounds=0.05),
}

# producer -> class -> variants (drawing switches)
VARIANTS = {
    "reportlab": {
        # columns drawn right to left, left to right and in random order;
        # a font in vertical writing mode, or upright glyphs stacked one by one
        "vertical-columns": [{"vcid": True, "order": "rl"}, {"vcid": True, "order": "lr"},
                             {"vcid": True, "order": "random"}, {"stacked": True, "order": "lr"}],
        "nospace-gaps": [{"nospace": True, "gap_em": g} for g in (0.10, 0.12, 0.15, 0.2, 0.3)]
                        + [{"tj": True, "gap_em": 0.12}],
        # rises in ems of the line: lowered 0.1 to 0.45, raised 0.25 to 0.5
        "subsup-shift": [{"rises": [-0.26, 0.33, -0.35, 0.45]}, {"rises": [-0.4, -0.18, 0.28, -0.45]},
                         {"rises": [0.5, -0.3, 0.25, -0.1]}],
        "marks-after": [{"marks_after": True}, {"marks_after": True, "rises": [0.4, -0.25]},
                        {"marks_after": True, "rises": [0.3]}],
        "hyphen-columns": [{"columns": 2, "interleave": True, "hyphenate": True},
                           {"columns": 2, "hyphenate": True}],
    },
    "pdflatex": {
        "nospace-gaps": [{"tight": True, "ragged": True, "gap_em": 0.12},
                         {"tight": True, "ragged": True, "gap_em": 0.14},
                         {"tight": True, "gap_em": 0.15}, {"tight": True, "gap_em": 0.25, "columns": 2}],
        # shifts in points of 10 pt text: lowered and raised
        "subsup-shift": [{"shifts": [-2.9, 3.5, -1.6, 4.2]}, {"shifts": [-3.8, -2.2, 2.8]}],
        "hyphen-columns": [{"columns": 2}, {"columns": 3}],
    },
    "groff": {
        # word gaps of 1/12, 2/12 and 3/12 em
        "nospace-gaps": [{"ss": 2}, {"ss": 3}, {"ss": 2, "columns": 2}],
        "hyphen-columns": [{"columns": 2}],
    },
    "chromium": {
        "vertical-columns": [{"vertical": True, "vheight": "9cm"}, {"vertical": True, "vheight": "14cm"}],
        "subsup-shift": [{"shifts": [-0.3, 0.45, -0.42, 0.3]}, {"shifts": [-0.2, -0.38, 0.35]}],
        "marks-after": [{"marks_after": True}, {"marks_after": True, "sub": True}],
    },
    "libreoffice": {
        "vertical-columns": [{"vertical": True}],
    },
}


def variants(producer, cls):
    return VARIANTS.get(producer, {}).get(cls)


def render(model, path, variant, base):
    """Draws with base, the producer's renderer, unless this module draws
    the variant itself."""
    if variant.get("vcid") or variant.get("stacked"):
        return render_vertical(model, path, variant)
    if variant.get("hyphenate") and variant["producer"] == "reportlab":
        return render_hyphenated(model, path, variant, base)
    return base.render(model, path, variant)


# --- ReportLab: vertical writing -------------------------------------------

VW, VH = 595.0, 842.0
VSIZE = 11.0
VPITCH = 18.0  # column to column
VTOP = VH - 70.0
VPER = 24  # glyphs a column


def render_vertical(model, path, variant):
    """Each paragraph in columns from the right, top to bottom; a heading
    is a column of its own. The columns are drawn in the variant's order."""
    from reportlab.pdfgen import canvas
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.cidfonts import UnicodeCIDFont
    face = "HeiseiMin-W3" if model["lang"] == "ja" else "STSong-Light"
    vertical = bool(variant.get("vcid"))
    vfont = face + ("-V" if vertical else "-H")
    f = UnicodeCIDFont(face, isVertical=vertical)
    f.name = f.fontName = vfont
    pdfmetrics.registerFont(f)
    r = random.Random(model["seed"] * 7 + 1)
    per = VPER
    c = canvas.Canvas(path, pagesize=(VW, VH), pageCompression=1, invariant=1)
    for page in model["pages"]:
        cols = []
        for b in page["blocks"]:
            text = b["text"] if b["t"] == "h" else "".join(t for _, t in b["segs"])
            text = text.replace(" ", "")
            for k in range(0, len(text), per):
                cols.append(text[k:k + per])
        x = VW - 60.0
        placed = []
        for col in cols:
            placed.append((x, col))
            x -= VPITCH
        if x < 40:
            raise RuntimeError("page overflow: %d columns" % len(cols))
        order = list(range(len(placed)))
        if variant.get("order") == "lr":
            order.reverse()
        elif variant.get("order") == "random":
            r.shuffle(order)
        for i in order:
            cx, col = placed[i]
            if variant.get("vcid"):
                t = c.beginText(cx, VTOP)
                t.setFont(vfont, VSIZE)
                t.textOut(col)
                c.drawText(t)
            else:
                c.setFont(vfont, VSIZE)
                for k, ch in enumerate(col):
                    c.drawString(cx - VSIZE / 2, VTOP - (k + 1) * VSIZE, ch)
        c.showPage()
    c.save()


# --- ReportLab: hyphenated line ends ---------------------------------------

def render_hyphenated(model, path, variant, base):
    """The base renderer's layout with long words cut at a line end by a
    hyphen (the truth holds them whole)."""
    orig = base.layout

    def layout(page, font, bold, x0, width, top, gap_em=None, track=0.0, dropcap=False):
        lines, tables = orig(page, font, bold, x0, width, top, gap_em, track, dropcap)
        _hyphenate(lines, width, x0, font, gap_em)
        return lines, tables

    base.layout = layout
    try:
        return base.render(model, path, variant)
    finally:
        base.layout = orig


def _hyphenate(lines, width, x0, font, gap_em):
    """Moves the first half of the next line's first long word to the end of
    a line with room for it, followed by a hyphen."""
    from reportlab.pdfbase import pdfmetrics
    for a, b in zip(lines, lines[1:]):
        if a.size != b.size or a.font != b.font or not b.words or len(b.words) < 2 or a.y - b.y > 20:
            continue
        w = b.words[0]
        if len(w) != 1 or w[0][1] != "n":
            continue
        word = w[0][0]
        if len(word) < 8 or not word.isalpha() or not word[1:].islower():
            continue
        cut = len(word) // 2
        head = word[:cut] + "-"
        used = sum(pdfmetrics.stringWidth("".join(t for t, _ in ww), a.font, a.size) for ww in a.words)
        used += a.gap * len(a.words)
        if used + pdfmetrics.stringWidth(head, a.font, a.size) > width - (a.x - x0):
            continue
        a.words.append([(head, "n")])
        b.words[0] = [(word[cut:], "n")]
