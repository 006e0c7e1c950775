"""groff -ms with tbl (groff -ms -t -Tpdf): one and two columns, tables,
lists, footnotes and hyphenation; one model page per output page."""
import os
import subprocess

from model import nest


def esc(text):
    t = text.replace("\\", "\\e")
    return t


def line(text, raw=False):
    t = text if raw else esc(text)
    return "\\&" + t if t[:1] in ".'" else t


def segs_roff(segs):
    out = []
    for kind, text in segs:
        if kind == "w":
            out.append(esc(text))
        elif kind == "fn":
            out.append("\\**")
        else:
            out.append("\\u\\s-2%s\\s+2\\d" % esc(text))
    return "".join(out)


def table_roff(b):
    rows = b["rows"]
    opts = "center allbox" if b["ruled"] else "center"
    fmts = []
    for r, row in enumerate(rows):
        f = []
        for c, cell in enumerate(row):
            if cell is None:
                f.append("s" if c > 0 and (row[c - 1] or {}).get("cs", 1) > 1 else "^")
            else:
                f.append("l")
        fmts.append(" ".join(f))
    data = []
    for r, row in enumerate(rows):
        cells = []
        for c, cell in enumerate(row):
            if cell is None:
                if fmts[r].split()[c] == "^":
                    cells.append("\\^")
                continue
            cells.append(esc(cell["text"]))
        data.append("@".join(cells))
    return "\n".join([".LP", line(b["label"]), ".TS", "%s tab(@);" % opts] + fmts[:-1] + [fmts[-1] + "."]
                     + data + [".TE"])


def document(model, variant):
    out = [".ds CH", ".ds CF", ".ds LH", ".ds RH", ".ds LF", ".ds RF", ".nr PS 10", ".nr VS 12",
           ".nr PO 1i", ".nr LL 6.2i", ".nr FL 6.2i", ".nr HM 0.8i", ".nr FM 0.8i"]
    if variant.get("ss"):
        # word gaps of ss/12 em, unadjusted: no space glyphs, one gap width
        out += [".ss %d" % variant["ss"], ".na"]
    cols = variant.get("columns", 1)
    for i, page in enumerate(model["pages"]):
        if i:
            out.append(".1C" if cols > 1 else ".bp")
        if cols > 1:
            out.append(".2C")
        for b in page["blocks"]:
            if b["t"] == "h":
                out += [".SH", line(b["text"])]
            elif b["t"] == "p":
                out.append(".PP")
                out.append(line(segs_roff(b["segs"]), raw=True))
                for kind, text in b["segs"]:
                    if kind == "fn":
                        fn = next(f for f in page["footnotes"] if f["mark"] == text)
                        out += [".FS", line(fn["text"]), ".FE"]
            elif b["t"] == "list":
                out += nest(b["items"], ".RS", ".RE",
                                  lambda it: '.IP "%s" 4n\n%s' % (it["marker"], line(it["text"])), base=1)
            elif b["t"] == "table":
                out.append(table_roff(b))
    return "\n".join(out) + "\n"


def render(model, path, variant):
    src = document(model, variant)
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
    r = subprocess.run(["groff", "-ms", "-t", "-Tpdf", "-dpaper=a4", "-P-pa4"], input=src.encode(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=120)
    if r.returncode != 0:
        raise RuntimeError("groff failed: %s" % r.stderr.decode(errors="replace")[-800:])
    with open(path, "wb") as f:
        f.write(r.stdout)


VARIANTS = {
    "columns": [{"columns": 2}],
    "hyphenation": [{"columns": 2}, {}],
    "plain": [{}],
}
