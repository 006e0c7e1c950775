#!/usr/bin/python3
"""fontTools as the oracle of the sfnt reader tests (Debian's python3-fonttools).

  info FONT INDEX     directory, unitsPerEm, scaled advances, OS/2, post
                      names and the names 1/2/4/6 picked by the reader's rules
  cmap FONT INDEX PID EID FORMAT
                      "code gid" for every code of that subtable
  build DIR           small fonts with chosen cmap subtables
"""
import os
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable


def scale(v, upm):
    x = v * 1000.0 / upm
    return int(x + 0.5) if x >= 0 else -int(-x + 0.5)


def pick_names(font):
    recs = [(r.platformID, r.platEncID, r.langID, r.nameID, r.string if isinstance(r.string, bytes) else r.toBytes())
            for r in font["name"].names]
    picks = []
    for p in range(8):
        nid = (1, 2, 4, 6)[p % 4]
        pick = None
        for r in recs:
            if r[3] != nid or len(r[4]) == 0:
                continue
            if p < 4:
                if r[0] == 3 and r[2] == 0x409:
                    pick = r
                elif r[0] == 1 and r[2] == 0 and pick is None:
                    pick = r
            elif r[0] == 3 and r[1] in (0, 1):
                pick = r
                break
        picks.append(pick)
    out = {}
    for p, r in enumerate(picks):
        nid = (1, 2, 4, 6)[p % 4]
        if r is None or nid in out:
            continue
        text = r[4].decode("utf-16-be").encode("utf-8") if r[0] == 3 else r[4]
        if text == b"00":
            continue
        out[nid] = text
    return out


def info(path, index):
    font = TTFont(path, fontNumber=index, lazy=False)
    upm = font["head"].unitsPerEm
    print("tables", len(font.reader.tables))
    for tag, e in sorted(font.reader.tables.items()):
        print("table", tag.replace(" ", "_"), e.length)
    print("upm", upm)
    print("numglyphs", font["maxp"].numGlyphs)
    order = font.getGlyphOrder()
    for gid, name in enumerate(order):
        print("adv", gid, scale(font["hmtx"][name][0], upm))
    os2 = font["OS/2"]
    print("os2", os2.version, os2.usWeightClass, os2.usWidthClass, os2.sTypoAscender, os2.sTypoDescender,
          os2.sTypoLineGap, getattr(os2, "ulCodePageRange1", 0), getattr(os2, "ulCodePageRange2", 0),
          getattr(os2, "sxHeight", -32767), getattr(os2, "sCapHeight", -32767))
    raw = font.reader["post"]
    version = struct.unpack(">i", raw[:4])[0] / 65536.0
    print("post", version)
    if version == 2.0:
        n = struct.unpack(">H", raw[32:34])[0]
        idx = struct.unpack(">%dH" % n, raw[34:34 + 2 * n])
        for gid, i in enumerate(idx):
            # fontTools renames duplicates ("name#1")
            if (3 <= i <= 97 or 258 <= i < 32768) and "#" not in order[gid]:
                print("glyphname", gid, order[gid])
    for nid, text in sorted(pick_names(font).items()):
        print("name", nid, text.hex())


def cmap(path, index, pid, eid, fmt):
    font = TTFont(path, fontNumber=index)
    for t in font["cmap"].tables:
        if (t.platformID, t.platEncID, t.format) == (pid, eid, fmt):
            for code, name in sorted(t.cmap.items()):
                print(code, font.getGlyphID(name))
            return
    sys.exit("no such subtable")


def subtable(fmt, pid, eid, mapping):
    st = CmapSubtable.newSubtable(fmt)
    st.platformID, st.platEncID, st.language = pid, eid, 0
    st.cmap = dict(mapping)
    return st


def empty12(pid, eid):
    # fontTools compiles no format 12 without groups: write its header alone
    st = subtable(12, pid, eid, {})
    st.compile = lambda ttFont: struct.pack(">HHLLL", 12, 0, 16, 0, 0)
    return st


def build(out):
    names = [".notdef", "A", "B", "C", "D"]
    uni = {0x41: "A", 0x42: "B", 0x43: "C", 0x44: "D"}
    sym = {0xF041: "A", 0xF042: "B"}
    mac = {0x41: "A", 0x42: "B", 0xC4: "C"}
    plans = {
        "win30": [subtable(4, 3, 0, sym)],
        "win30_31": [subtable(4, 3, 0, sym), subtable(4, 3, 1, uni)],
        "win31": [subtable(4, 3, 1, uni)],
        "mac0": [subtable(0, 1, 0, mac)],
        "mac6": [subtable(6, 1, 0, mac)],
        "uni03": [subtable(4, 0, 3, uni)],
        "f12empty_31": [empty12(3, 10), subtable(4, 3, 1, uni)],
        "f4ffff_mac6": [subtable(4, 3, 1, {}), subtable(6, 1, 0, mac)],
    }
    for name, tables in plans.items():
        fb = FontBuilder(1000, isTTF=True)
        fb.setupGlyphOrder(names)
        fb.setupCharacterMap(uni)
        pen = TTGlyphPen(None)
        pen.moveTo((0, 0)), pen.lineTo((0, 500)), pen.lineTo((500, 0)), pen.closePath()
        glyph = pen.glyph()
        fb.setupGlyf({n: glyph for n in names})
        fb.setupHorizontalMetrics({n: (600, 0) for n in names})
        fb.setupHorizontalHeader(ascent=800, descent=-200)
        fb.setupNameTable({"familyName": "Slot", "styleName": name})
        fb.setupOS2()
        fb.setupPost()
        fb.font["cmap"].tables = tables
        fb.save(os.path.join(out, name + ".ttf"))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "info":
        info(sys.argv[2], int(sys.argv[3]))
    elif cmd == "cmap":
        cmap(sys.argv[2], int(sys.argv[3]), *map(int, sys.argv[4:7]))
    elif cmd == "build":
        build(sys.argv[2])
