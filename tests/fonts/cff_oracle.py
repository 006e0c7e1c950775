#!/usr/bin/python3
"""fontTools as the oracle of the CFF reader tests (Debian's python3-fonttools).

  info FONT INDEX   the CFF table of an OpenType font (member INDEX of a
                    collection): ROS, FontBBox, ItalicAngle, FontMatrix,
                    defaultWidthX, and per glyph "g GID NAME-OR-CID ADVANCE
                    INSUBR DEFAULT WIDTH AGL": the hmtx advance, and 1 when a subroutine call
                    comes before the charstring's first stack-clearing
                    operator (the operand count at that operator, and so
                    the width, depends on the subroutine), the glyph's
                    defaultWidthX, its charstring's width and the UTF-16
                    hex of the name's AGL value ("-" none or CID-keyed)
  bare FONT INDEX OUT   writes the bare CFF table to OUT
  encoding CFF      a bare CFF program: "g GID NAME" per glyph and
                    "e CODE NAME" for each code of a custom Encoding
"""
import io
import struct
import sys

from fontTools import agl
from fontTools.cffLib import CFFFontSet
from fontTools.misc.psCharStrings import T2WidthExtractor
from fontTools.ttLib import TTFont

CLEARING = {"hstem", "vstem", "vmoveto", "endchar", "hstemhm", "hintmask", "cntrmask",
            "rmoveto", "hmoveto", "vstemhm"}


def in_subr(cs):
    cs.decompile()
    for tok in cs.program:
        if tok in ("callsubr", "callgsubr"):
            return True
        if isinstance(tok, str) and tok in CLEARING:
            return False
    return False


def info(path, index):
    font = TTFont(path, fontNumber=index, lazy=True)
    cff = font["CFF "].cff
    top = cff.topDictIndex[0]
    hmtx = font["hmtx"].metrics
    ros = getattr(top, "ROS", None)
    if ros:
        print("ros", ros[0], ros[1], ros[2])
    print("bbox", " ".join(str(int(v)) for v in top.FontBBox))
    print("italic", float(top.ItalicAngle))
    print("matrix", " ".join(repr(float(v)) for v in top.FontMatrix))
    if ros:
        privs = [fd.Private for fd in top.FDArray]
    else:
        privs = [top.Private]
    dflt = next((p.defaultWidthX for p in privs if getattr(p, "defaultWidthX", 0)), 0)
    print("default", int(dflt))
    order = top.charset
    index = top.CharStrings.charStringsIndex
    for gid, name in enumerate(order):
        if ros:
            key = "0" if name == ".notdef" else str(int(name[3:]))
            priv = top.FDArray[top.FDSelect[gid]].Private
        else:
            key = name
            priv = top.Private
        c = index[gid]
        ext = T2WidthExtractor(getattr(priv, "Subrs", []), c.globalSubrs, priv.nominalWidthX, priv.defaultWidthX)
        ext.execute(c)
        a = "" if ros or gid == 0 else agl.toUnicode(name)
        print("g", gid, key, hmtx[name][0], 1 if in_subr(c) else 0, int(priv.defaultWidthX), int(ext.width),
              "".join("%04x" % v for v in struct.unpack(">%dH" % len(a), a.encode("utf-16-be"))) if a else "-")


def bare(path, index, out):
    font = TTFont(path, fontNumber=index, lazy=True)
    data = font.reader["CFF "]
    with open(out, "wb") as f:
        f.write(data)


def encoding(path):
    cff = CFFFontSet()
    with open(path, "rb") as f:
        cff.decompile(io.BytesIO(f.read()), None)
    top = cff.topDictIndex[0]
    for gid, name in enumerate(top.charset):
        print("g", gid, name)
    if not isinstance(top.Encoding, str):
        for code, name in enumerate(top.Encoding):
            if name != ".notdef":
                print("e", code, name)


if __name__ == "__main__":
    if sys.argv[1] == "info":
        info(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "encoding":
        encoding(sys.argv[2])
    elif sys.argv[1] == "bare":
        bare(sys.argv[2], int(sys.argv[3]), sys.argv[4])
