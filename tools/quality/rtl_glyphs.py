"""Right-to-left glyphs that map to more than one character: in which order
do producers write their text? For every Arabic and Hebrew file of a
harness directory, the ToUnicode entries of two or more UTF-16 units whose
first unit is Arabic or Hebrew are classed against the file's truth: logical
(the text is in the truth, its reverse is not), visual (the reverse is in
the truth, the text is not) or either. Reversing such a glyph's text turns
every logical one around.

    rtl_glyphs.py DIR
"""
import json
import os
import re
import sys

import pikepdf

RTL = ((0x0590, 0x05FF), (0x0600, 0x06FF), (0x0750, 0x077F), (0xFB1D, 0xFB4F), (0xFB50, 0xFDFF),
       (0xFE70, 0xFEFF))


def is_rtl(ch):
    return any(lo <= ord(ch) <= hi for lo, hi in RTL)


def utf16(hexs):
    b = bytes.fromhex(hexs)
    return b.decode("utf-16-be", errors="replace")


def tounicode_values(data):
    text = data.decode("latin-1")
    vals = []
    for block in re.findall(r"beginbfchar(.*?)endbfchar", text, re.S):
        for src, dst in re.findall(r"<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]*)>", block):
            vals.append(utf16(dst))
    for block in re.findall(r"beginbfrange(.*?)endbfrange", text, re.S):
        for lo, hi, rest in re.findall(r"<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>\s*(<[0-9A-Fa-f]*>|\[[^\]]*\])", block):
            if rest.startswith("["):
                vals += [utf16(x) for x in re.findall(r"<([0-9A-Fa-f]*)>", rest)]
            else:
                vals.append(utf16(rest[1:-1]))
    return vals


def fonts_of(pdf):
    seen = set()
    for page in pdf.pages:
        res = page.obj.get("/Resources")
        fonts = res.get("/Font") if res is not None else None
        if fonts is None:
            continue
        for _, f in fonts.items():
            key = f.objgen
            if key in seen:
                continue
            seen.add(key)
            yield f


ALEFS = "\u0627\u0623\u0625\u0622"
LAM = "\u0644"


def order_of(v, truth_text, rev_text):
    """logical, visual or either: lam-alef and a letter with its marks are
    decided by their shape, the rest by the truth."""
    import unicodedata
    marks = [unicodedata.category(ch).startswith("M") for ch in v]
    if len(v) == 2 and v[0] == LAM and v[1] in ALEFS:
        return "logical"
    if len(v) == 2 and v[1] == LAM and v[0] in ALEFS:
        return "visual"
    if not marks[0] and all(marks[1:]):
        return "logical"
    if marks[0] and not marks[-1]:
        return "visual"
    fwd = v in truth_text
    back = v in rev_text
    return "either" if fwd == back else ("logical" if fwd else "visual")


def classify(path, truth_text):
    out = {"logical": {}, "visual": {}, "either": {}}
    rev_text = truth_text[::-1]
    with pikepdf.open(path) as pdf:
        for f in fonts_of(pdf):
            tu = f.get("/ToUnicode")
            if tu is None:
                continue
            for v in tounicode_values(tu.read_bytes()):
                if len(v) < 2 or not is_rtl(v[0]):
                    continue
                kind = order_of(v, truth_text, rev_text)
                out[kind][v] = out[kind].get(v, 0) + 1
    return out


def main(d):
    rows = []
    for name in sorted(os.listdir(d)):
        if not name.endswith(".truth.json"):
            continue
        with open(os.path.join(d, name), encoding="utf-8") as f:
            t = json.load(f)
        if t["class"] not in ("arabic", "hebrew"):
            continue
        pdf = os.path.join(d, name[:-11] + ".pdf")
        truth_text = "\n".join(" ".join(p["paragraphs"]) for p in t["pages"])
        c = classify(pdf, truth_text)
        tokens = [tok for p in t["pages"] for tok in p["tokens"]]
        hit = sum(1 for tok in tokens if any(v in tok for v in c["logical"]))
        rows.append((name[:-11], t["producer"], len(c["logical"]), len(c["visual"]), len(c["either"]),
                     hit, len(tokens), sorted(c["logical"])[:6]))
    print("| file | producer | logical | visual | either | truth tokens with a logical one | examples |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %s | %d | %d | %d | %d of %d (%.1f%%) | %s |" % (
            r[0], r[1], r[2], r[3], r[4], r[5], r[6], 100.0 * r[5] / max(r[6], 1),
            " ".join("%s (%s)" % (v, " ".join("U+%04X" % ord(ch) for ch in v)) for v in r[7][:3])))


if __name__ == "__main__":
    main(sys.argv[1])
