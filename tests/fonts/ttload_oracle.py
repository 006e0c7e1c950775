#!/usr/bin/python3
"""fontTools as the oracle of the sfnt loading tests (Debian's python3-fonttools).

  map FONT            one line per glyph: "gid cmapvalue aglhex name", where
                      cmapvalue is the reversal of the subtable the reader
                      chooses with its tie rules (0: none), aglhex the UTF-16
                      of the glyph name's AGL value ("-" none) and name the
                      post table's name ("-" without post format 2)
  woff FONT OUT       the font saved with flavor woff
  tables FONT         "tag length crc32" of every table
  glyphs A B           "N differ": glyphs of A and B that compile differently
  build DIR           small fixtures: a (3,0) symbol font, a (1,0) format 6
                      font, a CFF2 font
"""
import sys
import zlib

from fontTools import agl
from fontTools.ttLib import TTFont


def chosen(font):
    cmap = font["cmap"]
    order = [lambda t: t.format == 12 and ((t.platformID, t.platEncID) == (3, 10) or
                                           (t.platformID == 0 and t.platEncID in (3, 4))),
             lambda t: (t.platformID, t.platEncID, t.format) == (3, 1, 4),
             lambda t: (t.platformID, t.platEncID, t.format) == (3, 0, 4),
             lambda t: t.platformID == 0 and 1 <= t.platEncID <= 4 and t.format == 4]
    for test in order:
        for t in cmap.tables:
            if test(t):
                return t
    return None


def is_cjk(u):
    return 0x4E00 <= u <= 0x9FFC


def is_control(u):
    return u < 0x20 or 0x7F <= u <= 0x9F


def reversal(font, sub, glyphs):
    order = font.getGlyphOrder()
    gid_of = {n: i for i, n in enumerate(order)}
    value = {}
    for code in sorted(sub.cmap):
        if code == 0 or (sub.format == 4 and code >= 0xFFFF):
            continue
        g = gid_of.get(sub.cmap[code])
        if not g or g >= glyphs:
            continue
        v = value.get(g, 0)
        if v == 0:
            value[g] = code
        elif is_cjk(code) or (is_control(v) and not (0xE000 <= code <= 0xF8FF) and code < 0xF0000):
            value[g] = code
    return value


def utf16hex(text):
    b = text.encode("utf-16-be")
    return "".join("%04x" % int.from_bytes(b[i:i + 2], "big") for i in range(0, len(b), 2))


def do_map(path):
    font = TTFont(path, lazy=False)
    glyphs = font["maxp"].numGlyphs
    sub = chosen(font)
    value = reversal(font, sub, glyphs) if sub else {}
    post2 = "post" in font and font["post"].formatType == 2
    order = font.getGlyphOrder()
    for g in range(glyphs):
        name = order[g] if post2 else None
        a = agl.toUnicode(name) if name else ""
        print(g, value.get(g, 0), utf16hex(a) if a else "-", name if name else "-")


def do_tables(path):
    font = TTFont(path, lazy=True)
    for tag in sorted(font.reader.tables):
        data = font.reader[tag]
        print(tag, len(data), zlib.crc32(data))


def do_glyphs(a_path, b_path):
    a, b = TTFont(a_path), TTFont(b_path)
    ga, gb = a["glyf"], b["glyf"]
    order = a.getGlyphOrder()
    differ = 0 if order == b.getGlyphOrder() else len(order)
    if not differ:
        for n in order:
            differ += ga[n].compile(ga) != gb[n].compile(gb)
    print(differ, "differ")


def do_woff(path, out):
    font = TTFont(path, lazy=True, recalcBBoxes=False, recalcTimestamp=False)
    font.flavor = "woff"
    font.save(out, reorderTables=False)


def build(out):
    from fontTools.fontBuilder import FontBuilder
    from fontTools.pens.ttGlyphPen import TTGlyphPen
    from fontTools.pens.t2CharStringPen import T2CharStringPen
    from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

    def glyph():
        pen = TTGlyphPen(None)
        pen.moveTo((0, 0))
        pen.lineTo((0, 500))
        pen.lineTo((400, 0))
        pen.closePath()
        return pen.glyph()

    names = [".notdef", "A", "B", "bullet", "uni2022.alt"]

    def tt_font(subtables, first_char, family="ZepMap", style="Regular"):
        fb = FontBuilder(1000, isTTF=True)
        fb.setupGlyphOrder(names)
        fb.setupCharacterMap({})
        fb.setupGlyf({n: glyph() for n in names})
        fb.setupHorizontalMetrics({n: (500 + 10 * i, 0) for i, n in enumerate(names)})
        fb.setupHorizontalHeader(ascent=800, descent=-200)
        fb.setupNameTable({"familyName": family, "styleName": style})
        fb.setupOS2(usFirstCharIndex=first_char)
        fb.setupPost()
        tables = []
        for (pid, eid, fmt, mapping) in subtables:
            t = CmapSubtable.newSubtable(fmt)
            t.platformID, t.platEncID, t.language = pid, eid, 0
            t.cmap = mapping
            tables.append(t)
        fb.font["cmap"].tables = tables
        return fb.font

    # symbol font: U+F041 A, U+F042 B, U+F0B7 bullet
    sym = tt_font([(3, 0, 4, {0xF041: "A", 0xF042: "B", 0xF0B7: "bullet"})], 0xF020)
    sym["OS/2"].usFirstCharIndex = 0xF020
    sym.save(out + "/sym30.ttf")
    # Macintosh format 6: codes 0x41, 0x42, 0xA5 (MacRoman bullet)
    mac = tt_font([(1, 0, 6, {0x41: "A", 0x42: "B", 0xA5: "bullet"})], 0x41)
    mac.save(out + "/mac6.ttf")
    # a collection of both, with their own family names
    from fontTools.ttLib.ttCollection import TTCollection
    tc = TTCollection()
    tc.fonts = [tt_font([(3, 0, 4, {0xF041: "A"})], 0xF020, "ZepSym"),
                tt_font([(1, 0, 6, {0x41: "A"})], 0x41, "ZepMac")]
    tc.save(out + "/pair.ttc")
    # only a subtable the reader does not use
    tt_font([(3, 1, 6, {0x41: "A"})], 0x41).save(out + "/unsupported.ttf")
    f = tt_font([(3, 0, 4, {0xF041: "A"})], 0xF020)
    del f["OS/2"]
    f.save(out + "/sym_noos2.ttf")
    f = tt_font([(3, 1, 4, {0x41: "A"})], 0x41)
    del f["glyf"]
    del f["loca"]
    f.save(out + "/noglyf.ttf")
    for i, style in enumerate(["Bold", "Bold Italic", "Bold Italic Narrow"]):
        tt_font([(3, 1, 4, {0x41: "A"})], 0x41, "ZepNames", style).save(out + "/names%d.ttf" % (i + 1))
    # CFF2 outlines
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder([".notdef", "A"])
    fb.setupCharacterMap({0x41: "A"})
    pen = T2CharStringPen(None, None, CFF2=True)
    pen.moveTo((0, 0))
    pen.lineTo((0, 500))
    pen.closePath()
    cs = pen.getCharString()
    fb.setupCFF2({".notdef": cs, "A": cs})
    fb.setupHorizontalMetrics({".notdef": (500, 0), "A": (500, 0)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "ZepCFF2", "styleName": "Bold Italic"})
    fb.setupOS2()
    fb.setupPost()
    fb.save(out + "/cff2.otf")


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "map":
        do_map(sys.argv[2])
    elif cmd == "tables":
        do_tables(sys.argv[2])
    elif cmd == "glyphs":
        do_glyphs(sys.argv[2], sys.argv[3])
    elif cmd == "woff":
        do_woff(sys.argv[2], sys.argv[3])
    elif cmd == "build":
        build(sys.argv[2])
    else:
        sys.exit(2)
