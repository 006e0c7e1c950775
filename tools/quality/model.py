"""Seeded document models: pages of blocks (headings, paragraphs, nested
lists, tables with or without rules and spans, captions, footnotes), with
words taken from Debian's dictionaries. Every renderer draws the same model;
the truth is written from the model alone."""
import glob
import hashlib
import os
import random
import unicodedata

import score

DICT_EN = "/usr/share/dict/american-english"
DICT_AR = "/usr/share/hunspell/ar.dic"
DICT_HE = "/usr/share/hunspell/he_IL.dic"
IPADIC = "/usr/share/mecab/dic/ipadic"

# Slurs and profanity left out of the English word list, kept as hashes so
# that the list itself holds none of them.
BLOCKED = {
    "0033728f0fbc", "01593d28fa8b", "0165cd7d7e98", "01b3c1269215", "0508a634445d",
    "08a841e99678", "095080134d6c", "0bba9b5822d1", "0be9b885f4a3", "0f28c4960d96",
    "114e0ddfe3b6", "118418653f4d", "120f6e5b4ea3", "12e6274e4309", "130229cd3625",
    "158869a97379", "1600725e92dc", "16ea09fc78ca", "1b8304489575", "1c6bacc444d7",
    "1d0864b81a8a", "1d975ddabeb6", "1de4ec031fde", "2189c0ed714f", "22f3ae292795",
    "22fc75e65a0e", "25390976ce87", "267463e5e36c", "2a6060b5e21a", "2a6937d721b1",
    "2b3240970c71", "2c32c156cf1a", "2f34b7a451c6", "2f5f6ce5ae30", "3152c94df866",
    "333f76180929", "34a4c62cb164", "38136d6e3438", "38339e35934e", "3b1e0d7c5dd4",
    "3d373af663e0", "4140197ec795", "42b034273ab7", "45d866ee3730", "46505206c396",
    "469c0fdb6020", "470dd2458785", "4778ddd6f10b", "47eeb86c2b74", "4b05ab7893e8",
    "4bb60e47e119", "4c499dc1f10e", "4c8027b3a281", "529b7ecf563b", "53091192e2e2",
    "566f532d486c", "57a2f7f49923", "59cc3cb8a429", "5cb6ba4a9d88", "5ebdc7b074ec",
    "6122fdf4ae14", "619bc82e0d20", "64cdcb254480", "6537f8ab8eb5", "6556c1a58444",
    "6ac3c336e409", "6adc452d6b74", "6dbe0f85a074", "6ef9d9fd4a04", "701d6943ae04",
    "70aafb426695", "74305616b2bc", "74fad891ce4d", "796e43a5a8cd", "7991d51fe699",
    "7bc671151cbf", "7f5a9ba14cb8", "8171c4ecae07", "83270a9a9cbf", "85fc17f7069a",
    "860836fad900", "8649d6f8c29e", "886d51e97ad7", "89133bc00e9b", "8c5c04391361",
    "8f5083e3e5c7", "8fec6062ec5b", "9531ff458aaf", "95794119066d", "958ce5c321d2",
    "986c99004163", "98b52c4b6b7d", "98d44e13f455", "9915ba2d8222", "9ae315a94e42",
    "9d57436661e1", "a2d3fcd68f5f", "a322b4dd3bd0", "a36860651495", "a40ccba874d2",
    "a467a313e8c3", "a4a50c9cee8b", "a58de6354eb6", "a6aadb3df49b", "a76d588d0047",
    "ab0c0f27af36", "ab26f6966ee3", "acc96930e3a6", "acf45488978d", "ad412adb493d",
    "ad505b0be8a4", "ad64e56f214e", "ad6cacf3af98", "ade74a96ae48", "ae96f4abbc3e",
    "affc87570066", "b04a8a400635", "b64608345c88", "b81d6dc25832", "ba6fb01a93ed",
    "baa9c1530791", "bb61ef40814c", "bb87adf8aa78", "bdb1cc258d69", "be00f1af522e",
    "c1b4ed05397d", "c20363e68688", "c2c3b68b4883", "c3de533e9b7f", "c6c486312287",
    "c8bd849e3a5a", "c91d7a2081dc", "c94b2acca79c", "cbbd0f71af28", "cbc2d9ac11a1",
    "cc02032349c8", "cf3baf3e0481", "d11f3961726f", "d2ce238bf470", "d31f9b0cc1fd",
    "d75a838dc758", "d84f691fc498", "da8843926277", "db10a7906121", "dd32831e9d5f",
    "dd3d4a3f76c1", "dd92623b0a4b", "dfb0ce07edf9", "e14a747f150b", "e2de05b07b77",
    "e30c2ea7a76f", "e407ac0bd9d7", "e512a0558344", "e683679358a5", "e7b98c6aa5b9",
    "e83998ab50d0", "e84dde508a60", "e883b5ad970b", "e9143a29033d", "e96d8eb373c4",
    "e99d55248f67", "ebc98c1efce2", "ebec03d80c0d", "eef3bd091670", "eff26b18165e",
    "f40bd55e714f", "f50c51ed2315", "f59e28f8bb64", "f6952d6eef55", "f7052dd321cb",
    "f9d0d9b18ae9", "fcb7d8ae19ab", "fd70ad909b94", "fff126e306a3",
}


def _blocked(w):
    """The word or its stem without a plural, past or -ing ending."""
    w = w.lower()
    forms = {w}
    for end in ("s", "es", "ed", "d", "ing", "er", "ers", "est", "ly"):
        if w.endswith(end) and len(w) > len(end) + 2:
            forms.add(w[:-len(end)])
    return any(hashlib.sha256(f.encode()).hexdigest()[:12] in BLOCKED for f in forms)


_cache = {}


def _hunspell_words(path, lo, hi):
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        next(f, None)  # word count
        for line in f:
            w = line.split("/", 1)[0].strip()
            if 2 <= len(w) <= 9 and all(lo <= ord(c) <= hi for c in w):
                out.append(w)
    return sorted(set(out))


def words(lang):
    """The word list of a language, sorted so that a seed picks the same
    words on every machine with the same package versions."""
    if lang in _cache:
        return _cache[lang]
    if lang in ("en", "accents", "long"):
        with open(DICT_EN, encoding="utf-8") as f:
            raw = [w.strip() for w in f if not _blocked(w.strip())]
        if lang == "en":
            ws = [w for w in raw if w.isascii() and w.isalpha() and w.islower() and 2 <= len(w) <= 10]
        elif lang == "long":
            ws = [w for w in raw if w.isascii() and w.isalpha() and w.islower() and 11 <= len(w) <= 16]
        else:
            ws = [w for w in raw if w.isalpha() and not w.isascii() and w.islower()
                  and all(c.isascii() or unicodedata.decomposition(c) for c in w)]
    elif lang == "ar":
        ws = _hunspell_words(DICT_AR, 0x0621, 0x064A)
    elif lang == "he":
        ws = _hunspell_words(DICT_HE, 0x05D0, 0x05EA)
    elif lang == "ja":
        ws = set()
        for path in sorted(glob.glob(os.path.join(IPADIC, "Noun*.csv"))):
            with open(path, encoding="euc-jp", errors="replace") as f:
                for line in f:
                    w = line.split(",", 1)[0]
                    if 2 <= len(w) <= 5 and all(score.is_cjk(c) for c in w):
                        ws.add(w)
        ws = sorted(ws)
    elif lang == "zh":
        # seeded ideographs of the unified block; words of one to three
        ws = [chr(c) for c in range(0x4E00, 0x9FA6)]
    else:
        raise ValueError(lang)
    if not ws:
        raise RuntimeError("no words for %s: run tools/install-corpus-deps.sh" % lang)
    _cache[lang] = ws
    return ws


CJK = ("ja", "zh")
# comma and full stop of each language
PUNCT = {"en": (",", "."), "ar": ("\u060c", "."), "he": (",", "."),
         "ja": ("\u3001", "\u3002"), "zh": ("\uff0c", "\u3002")}


class Gen:
    def __init__(self, seed, lang="en", word_lang=None):
        self.r = random.Random(seed)
        self.lang = lang
        self.wl = words(word_lang or lang)

    points = 0.0

    def word(self):
        if self.points and self.r.random() < self.points:
            # Hebrew points after each letter, a dagesh now and then
            w = self.r.choice(self.wl)
            out = []
            for ch in w:
                out.append(ch)
                if self.r.random() < 0.25 and ch not in "\u05d4\u05d5\u05d9\u05e2\u05d0":
                    out.append("\u05bc")
                if ch not in "\u05da\u05dd\u05df\u05e3\u05e5":
                    out.append(self.r.choice("\u05b0\u05b4\u05b6\u05b7\u05b8"))
            return "".join(out)
        if self.lang == "zh":
            return "".join(self.r.choice(self.wl) for _ in range(self.r.randint(1, 3)))
        return self.r.choice(self.wl)

    def words(self, n, cap=False):
        ws = [self.word() for _ in range(n)]
        if cap and self.lang == "en":
            ws[0] = ws[0][:1].upper() + ws[0][1:]
        sep = "" if self.lang in CJK else " "
        return sep.join(ws)

    def sentence(self, lo=6, hi=16, compounds=0.0):
        n = self.r.randint(lo, hi)
        out = []
        for i in range(n):
            w = self.word()
            if i == 0 and self.lang == "en":
                w = w[:1].upper() + w[1:]
            if out and self.r.random() < compounds:
                out[-1] = out[-1] + "-" + w  # a hard hyphen, kept in the truth
                continue
            out.append(w)
            if 0 < i < n - 1 and self.r.random() < 0.08:
                out[-1] += PUNCT[self.lang][0]
        sep = "" if self.lang in CJK else " "
        return sep.join(out) + PUNCT[self.lang][-1]

    def paragraph(self, lo=2, hi=4, **kw):
        sep = "" if self.lang in CJK else " "
        return sep.join(self.sentence(**kw) for _ in range(self.r.randint(lo, hi)))


def seg_text(segs):
    """Paragraph segments [kind, text] as plain text (markers set apart)."""
    out = []
    for kind, text in segs:
        out.append(text if kind == "w" else " " + text + " ")
    return "".join(out).replace("  ", " ").strip()


def seg_tokens(segs):
    toks = []
    for kind, text in segs:
        toks += score.tokenize(text)
    return toks


# Which blocks a class puts on its pages.
PROFILES = {
    "plain": dict(heading=True, paras=(3, 4)),
    "columns": dict(heading=True, paras=(4, 5)),
    "tables-ruled": dict(paras=(1, 1), tables=1, ruled=True),
    "tables-unruled": dict(paras=(1, 1), tables=1, ruled=False),
    "lists": dict(heading=True, paras=(1, 1), lists=1),
    "footnotes": dict(heading=True, paras=(2, 3), footnotes=2),
    "hyphenation": dict(paras=(3, 4), word_lang="long", compounds=0.08),
    "superscripts": dict(paras=(3, 4), sups=4),
    "dropcaps": dict(paras=(3, 3), dropcap=True),
    "rotated-pages": dict(heading=True, paras=(2, 3)),
    "rotated-text": dict(paras=(2, 3)),
    "fakebold": dict(heading=True, paras=(2, 3)),
    "shadows": dict(heading=True, paras=(2, 3)),
    "invisible": dict(heading=True, paras=(2, 3)),
    "tracked": dict(heading=True, paras=(2, 3)),
    "nospace": dict(heading=True, paras=(3, 4)),
    "order-columns": dict(paras=(4, 5)),
    "order-bottomup": dict(heading=True, paras=(2, 3)),
    "order-table": dict(paras=(1, 1), tables=1, ruled=True),
    "accents": dict(heading=True, paras=(3, 4), accents=0.25),
    "arabic": dict(lang="ar", heading=True, paras=(3, 4)),
    "hebrew": dict(lang="he", heading=True, paras=(3, 4)),
    "cjk": dict(lang="ja", heading=True, paras=(3, 4)),
    "cjk-vertical": dict(lang="ja", paras=(2, 3)),
}


def make_model(cls, seed, pages=2):
    prof = PROFILES[cls]
    lang = prof.get("lang", "en")
    if lang == "ja" and seed % 2:
        lang = "zh"
    g = Gen(seed, lang)
    long_g = Gen(seed + 1, "en", prof.get("word_lang", "en")) if prof.get("word_lang") else None
    acc_g = Gen(seed + 2, "en", "accents") if prof.get("accents") else None
    model = {"class": cls, "seed": seed, "lang": lang, "pages": []}
    if lang in ("ar", "he"):
        # odd seeds: a font whose lam-alef is one ligature glyph, and
        # Hebrew with points, so that glyphs of more than one character show
        model["font"] = "DejaVu Sans" if seed % 2 else {"ar": "Amiri", "he": "David CLM"}[lang]
        if lang == "he" and seed % 2:
            g.points = 0.3
    fn_no = 0
    for _ in range(pages):
        blocks = []
        footnotes = []
        if prof.get("heading"):
            blocks.append({"t": "h", "text": g.words(g.r.randint(2, 5), cap=True)})
        lo, hi = prof["paras"]
        npara = g.r.randint(lo, hi)
        fn_left = prof.get("footnotes", 0)
        sup_left = prof.get("sups", 0)
        for pi in range(npara):
            if long_g:
                # long words for the hyphenation class
                sents = []
                for _ in range(g.r.randint(2, 3)):
                    n = g.r.randint(6, 12)
                    ws = [long_g.word() if g.r.random() < 0.5 else g.word() for _ in range(n)]
                    for i in range(1, len(ws)):
                        if g.r.random() < prof.get("compounds", 0):
                            ws[i] = g.word() + "-" + g.word()
                    ws[0] = ws[0][:1].upper() + ws[0][1:]
                    sents.append(" ".join(ws) + ".")
                text = " ".join(sents)
            elif acc_g:
                sents = []
                for _ in range(g.r.randint(2, 3)):
                    n = g.r.randint(6, 12)
                    ws = [acc_g.word() if g.r.random() < prof["accents"] else g.word() for _ in range(n)]
                    ws[0] = ws[0][:1].upper() + ws[0][1:]
                    sents.append(" ".join(ws) + ".")
                text = " ".join(sents)
            elif lang in CJK:
                text = "".join(g.sentence(lo=4, hi=9) for _ in range(g.r.randint(2, 3)))
            else:
                text = g.paragraph(lo=2, hi=3, compounds=prof.get("compounds", 0))
            segs = [["w", text]]
            if fn_left or sup_left:
                # markers go right after words, never at the paragraph start
                parts = text.split(" ")
                k = (fn_left and 1) or min(sup_left, 2)
                spots = sorted(g.r.sample(range(1, len(parts)), min(k, len(parts) - 1)))
                markers = []
                for _ in spots:
                    if fn_left:
                        fn_no += 1
                        fn_left -= 1
                        markers.append(["fn", str(fn_no)])
                        footnotes.append({"mark": str(fn_no), "text": g.sentence(4, 9)})
                    else:
                        sup_left -= 1
                        markers.append(["sup", str(g.r.randint(1, 99)) if g.r.random() < 0.6 else "*"])
                segs = _split_at(text, spots, markers)
            blocks.append({"t": "p", "segs": segs, "dropcap": bool(prof.get("dropcap") and pi == 0)})
        if prof.get("lists"):
            blocks.append(make_list(g))
            if lang not in CJK:
                blocks.append({"t": "p", "segs": [["w", g.paragraph(1, 2)]], "dropcap": False})
        for _ in range(prof.get("tables", 0)):
            blocks.append(make_table(g, prof["ruled"]))
        model["pages"].append({"blocks": blocks, "footnotes": footnotes})
    return model


def _split_at(text, spots, marked):
    """Paragraph segments: the text cut after the words at the given spots,
    each cut holding the marker taken from the draft segments."""
    parts = text.split(" ")
    markers = marked
    segs = []
    last = 0
    for s, m in zip(spots, markers):
        chunk = " ".join(parts[last:s])
        trail = ""
        while chunk and chunk[-1] in ",.;:":
            trail = chunk[-1] + trail
            chunk = chunk[:-1]
        segs.append(["w", (" " if last else "") + chunk])
        segs.append(m)
        if trail:
            segs.append(["w", trail])
        last = s
    segs.append(["w", " " + " ".join(parts[last:])])
    return segs


def nest(items, opening, closing, item, base=0):
    """A list's markup: the opening and closing of each nested level around
    the items, from the level `base` the producer starts at."""
    out = []
    level = base
    for it in items:
        while level < it["level"]:
            out.append(opening)
            level += 1
        while level > it["level"]:
            out.append(closing)
            level -= 1
        out.append(item(it))
    return out + [closing] * (level - base)


ROMAN = ["i", "ii", "iii", "iv", "v", "vi", "vii", "viii"]


def make_list(g):
    items = []
    counters = [0, 0, 0]
    level = 1
    for i in range(g.r.randint(5, 8)):
        if i > 0:
            level = max(1, min(3, level + g.r.choice((-1, 0, 0, 1))))
        counters[level - 1] += 1
        for k in range(level, 3):
            counters[k] = 0
        n = counters[level - 1]
        marker = ("%d." % n, "%s)" % "abcdefgh"[n - 1], "%s." % ROMAN[n - 1])[level - 1]
        items.append({"level": level, "marker": marker, "text": g.words(g.r.randint(3, 10), cap=True)})
    # a nested level never starts without its parent
    fixed = []
    prev = 0
    for it in items:
        it["level"] = min(it["level"], prev + 1)
        prev = it["level"]
        fixed.append(it)
    # markers renumbered after the fix
    counters = [0, 0, 0]
    for it in fixed:
        lv = it["level"]
        counters[lv - 1] += 1
        for k in range(lv, 3):
            counters[k] = 0
        n = counters[lv - 1]
        it["marker"] = ("%d." % n, "%s)" % "abcdefgh"[(n - 1) % 8], "%s." % ROMAN[(n - 1) % 8])[lv - 1]
    return {"t": "list", "items": fixed}


def make_table(g, ruled):
    rows = g.r.randint(3, 5)
    cols = g.r.randint(2, 4)
    grid = []
    for r in range(rows):
        row = []
        for c in range(cols):
            if r > 0 and c > 0 and g.r.random() < 0.35:
                text = "%d.%02d" % (g.r.randint(0, 999), g.r.randint(0, 99))
            else:
                text = g.words(g.r.randint(1, 2), cap=(r == 0))
            row.append({"text": text, "rs": 1, "cs": 1})
        grid.append(row)
    # one span: a header cell over two columns, or a first-column cell over two rows
    if cols >= 3 and g.r.random() < 0.5:
        grid[0][0]["cs"] = 2
        grid[0][1] = None
    elif rows >= 4 and g.r.random() < 0.6:
        grid[1][0]["rs"] = 2
        grid[2][0] = None
    caption = g.words(g.r.randint(3, 6), cap=True)
    return {"t": "table", "rows": grid, "ruled": ruled, "caption": caption}


def truth(model):
    """Per page: tokens in reading order, paragraphs, list items with their
    levels and table cells. The caption of a table comes before it."""
    pages = []
    for page in model["pages"]:
        toks = []
        paras = []
        items = []
        cells = []
        for ti, b in enumerate(page["blocks"]):
            if b["t"] == "h":
                paras.append(b["text"])
                toks += score.tokenize(b["text"])
            elif b["t"] == "p":
                paras.append(seg_text(b["segs"]))
                toks += seg_tokens(b["segs"])
            elif b["t"] == "list":
                for it in b["items"]:
                    items.append({"level": it["level"], "text": it["marker"] + " " + it["text"]})
                    paras.append(it["marker"] + " " + it["text"])
                    toks += score.tokenize(it["marker"]) + score.tokenize(it["text"])
            elif b["t"] == "table":
                cap = "Table %d: %s" % (ti + 1, b["caption"])
                b["label"] = cap
                paras.append(cap)
                toks += score.tokenize(cap)
                for r, row in enumerate(b["rows"]):
                    for c, cell in enumerate(row):
                        if cell is None:
                            continue
                        cells.append({"table": ti, "row": r, "col": c, "rowspan": cell["rs"],
                                      "colspan": cell["cs"], "text": cell["text"]})
                        paras.append(cell["text"])
                        toks += score.tokenize(cell["text"])
        for fn in page["footnotes"]:
            paras.append(fn["mark"] + " " + fn["text"])
            toks += score.tokenize(fn["mark"]) + score.tokenize(fn["text"])
        pages.append({"tokens": toks, "paragraphs": paras, "list_items": items, "table_cells": cells})
    return pages
