#!/usr/bin/env python3
"""Generates the CCITT fax decoder's state tables and the test references.

Source: the T.4/T.6 code lists (mode codes, white and black run codes) in
gen.go of Debian's golang-golang-x-image-dev, package golang.org/x/image/ccitt,
Copyright 2019 The Go Authors, BSD-3-Clause licence (see
/usr/share/doc/golang-golang-x-image-dev/copyright).

Writes:
  generated/pdfsupport/kq_fax3tab.cpp  the three lookup tables
  tests/data/fax/*.ccitt_group*  the package's test streams (copied as is)
  tests/data/fax/bw-gopher.pbm   the package's reference PNG as a raw PBM
                                  (P4, 1 = black), decoded here with zlib
  tests/data/fax/bw-gopher-2d.ccitt_k1  that image as two-dimensional
                                  Group 3 data (K > 0), encoded by netpbm's
                                  pamtotiff (Debian package netpbm)

Usage: tools/gen_fax_tables.py [repository root]
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

GO_DIR = "/usr/share/gocode/src/golang.org/x/image/ccitt"

# Decoder states (the order is part of the table format)
S_INVALID, S_PASS, S_HORIZ, S_V0, S_VR, S_VL, S_EXT, S_TERMW, S_TERMB, \
    S_MAKEUPW, S_MAKEUPB, S_MAKEUP, S_EOL = range(13)

MODE_STATES = {
    "modePass": (S_PASS, 0), "modeH": (S_HORIZ, 0), "modeV0": (S_V0, 0),
    "modeVR1": (S_VR, 1), "modeVR2": (S_VR, 2), "modeVR3": (S_VR, 3),
    "modeVL1": (S_VL, 1), "modeVL2": (S_VL, 2), "modeVL3": (S_VL, 3),
    "modeExt": (S_EXT, 0),
}


def read_code_lists(path):
    text = open(path, encoding="utf-8").read()
    lists = {}
    for name in ("modeCodes", "whiteCodes", "blackCodes"):
        m = re.search(r"var %s = \[\]code\{(.*?)\n\}" % name, text, re.S)
        if not m:
            sys.exit("gen_fax_tables: %s not found in %s" % (name, path))
        lists[name] = re.findall(r"\{(\w+), \"([01]+)\"\}", m.group(1))
    return lists


def build(width, codes):
    """codes: (bits, state, param); index bit 0 is the first received bit."""
    table = [(S_INVALID, 0, 0)] * (1 << width)
    for bits, state, param in codes:
        n = len(bits)
        assert n <= width
        prefix = 0
        for i, b in enumerate(bits):
            prefix |= int(b) << i
        for rest in range(1 << (width - n)):
            idx = prefix | (rest << n)
            if table[idx][0] != S_INVALID:
                sys.exit("gen_fax_tables: overlapping codes at %s" % bits)
            table[idx] = (state, n, param)
    return table


def run_codes(pairs, term, makeup):
    out = []
    for val, bits in pairs:
        v = int(val, 16)
        if v < 64:
            state = term
        elif v <= 1728:
            state = makeup
        else:
            state = S_MAKEUP
        out.append((bits, state, v))
    # an end of line is recognised from its 11 zero bits
    out.append(("0" * 11, S_EOL, 0))
    return out


def emit(name, table, out):
    out.append("const bas_fax_tabent %s[%d] = {" % (name, len(table)))
    for i in range(0, len(table), 6):
        row = ", ".join("{%d, %d, %d}" % e for e in table[i:i + 6])
        out.append("    " + row + ",")
    out.append("};")
    out.append("")


def decode_png_gray8(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, hdr = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            hdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    w, h, depth, ctype, _, _, interlace = hdr
    assert depth == 8 and ctype == 0 and interlace == 0, "only 8-bit gray"
    raw = zlib.decompress(idat)
    rows, prev = [], bytearray(w)
    for y in range(h):
        f = raw[y * (w + 1)]
        line = bytearray(raw[y * (w + 1) + 1:(y + 1) * (w + 1)])
        for x in range(w):
            a = line[x - 1] if x else 0
            b = prev[x]
            c = prev[x - 1] if x else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pr) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, rows


def tiff_strip(data):
    """The single strip of a little- or big-endian TIFF file."""
    bo = "<" if data[:2] == b"II" else ">"
    off = struct.unpack(bo + "I", data[4:8])[0]
    n = struct.unpack(bo + "H", data[off:off + 2])[0]
    tags = {}
    for i in range(n):
        t, ty, cnt, val = struct.unpack(bo + "HHII", data[off + 2 + 12 * i:off + 14 + 12 * i])
        if ty == 3 and cnt == 1 and bo == ">":
            val >>= 16
        elif ty == 3 and cnt == 1:
            val &= 0xFFFF
        tags[t] = (cnt, val)
    assert tags[273][0] == 1 and tags[279][0] == 1, "one strip expected"
    assert tags[259][1] == 3 and tags[292][1] & 1, "two-dimensional Group 3 expected"
    return data[tags[273][1]:tags[273][1] + tags[279][1]]


def bsd3_text():
    """The BSD-3-clause text of the package's Debian copyright file."""
    lines = open("/usr/share/doc/golang-golang-x-image-dev/copyright", encoding="utf-8").read().split("\n")
    # the stand-alone licence paragraph: the one followed by indented text
    start = next(i for i, l in enumerate(lines[:-1])
                 if l == "License: BSD-3-clause" and lines[i + 1].startswith(" "))
    out = []
    for line in lines[start + 1:]:
        if not line.startswith(" "):
            break
        out.append("" if line.strip() == "." else line[1:])
    return "\n".join(out) + "\n"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else \
        os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    lists = read_code_lists(os.path.join(GO_DIR, "gen.go"))

    mode = [(bits, *MODE_STATES[val]) for val, bits in lists["modeCodes"]]
    mode.append(("0" * 7, S_EOL, 0))
    main_tab = build(7, mode)
    white_tab = build(12, run_codes(lists["whiteCodes"], S_TERMW, S_MAKEUPW))
    black_tab = build(13, run_codes(lists["blackCodes"], S_TERMB, S_MAKEUPB))

    out = [
        "// Generated by tools/gen_fax_tables.py; do not edit.",
        "// Code lists: golang.org/x/image/ccitt gen.go (Debian package",
        "// golang-golang-x-image-dev), Copyright 2019 The Go Authors, BSD-3-Clause.",
        "// Index bit 0 is the first received bit; entries: state, code width, run",
        "// length or vertical offset.",
        '#include "pdfsupport/bas_fax3.h"',
        "",
    ]
    emit("zep_pdf_TIFFFaxMainTable", main_tab, out)
    emit("zep_pdf_TIFFFaxWhiteTable", white_tab, out)
    emit("zep_pdf_TIFFFaxBlackTable", black_tab, out)
    with open(os.path.join(root, "generated", "pdfsupport", "kq_fax3tab.cpp"), "w") as f:
        f.write("\n".join(out))

    data_dir = os.path.join(root, "tests", "data", "fax")
    os.makedirs(data_dir, exist_ok=True)
    for name in sorted(os.listdir(os.path.join(GO_DIR, "testdata"))):
        if ".ccitt_group" in name:
            shutil.copyfile(os.path.join(GO_DIR, "testdata", name), os.path.join(data_dir, name))
    w, h, rows = decode_png_gray8(os.path.join(GO_DIR, "testdata", "bw-gopher.png"))
    pbm = bytearray(b"P4\n%d %d\n" % (w, h))
    for line in rows:
        for x0 in range(0, w, 8):
            byte = 0
            for x in range(x0, min(x0 + 8, w)):
                if line[x] < 0x80:  # dark pixel: black, a 1 bit in PBM
                    byte |= 0x80 >> (x - x0)
            pbm.append(byte)
    with open(os.path.join(data_dir, "bw-gopher.pbm"), "wb") as f:
        f.write(pbm)
    tif = subprocess.run(["pamtotiff", "-g3", "-2d", "-msb2lsb", "-rowsperstrip=100000",
                          os.path.join(data_dir, "bw-gopher.pbm")],
                         check=True, capture_output=True).stdout
    with open(os.path.join(data_dir, "bw-gopher-2d.ccitt_k1"), "wb") as f:
        f.write(tiff_strip(tif))
    with open(os.path.join(data_dir, "README"), "w") as f:
        f.write("Test streams and reference image of golang.org/x/image/ccitt (Debian\n"
                "package golang-golang-x-image-dev), Copyright 2019 The Go Authors,\n"
                "BSD-3-Clause licence. The PNG reference is stored as a raw PBM (1 = black).\n"
                "bw-gopher-2d.ccitt_k1: the same image encoded as K > 0 Group 3 data by\n"
                "netpbm's pamtotiff (strip bytes of its TIFF output).\n"
                "Made by tools/gen_fax_tables.py.\n\n"
                "Copyright 2009-2017 The Go Authors. All rights reserved.\n\n" + bsd3_text())


if __name__ == "__main__":
    main()
