#!/usr/bin/env python3
"""Writes OUTDIR/jbig2.pdf: two 64 x 32 JBIG2 images (a frame and a
diagonal) as MMR generic regions whose data is a G4 strip made by libtiff's
tiffcp, framed by page-information and region segment headers; the second
image has a /JBIG2Globals stream (an extension segment). For
tools/images_jpeg_jbig2_check.py, which compares jbig2dec's decoding of our
output with pdfimages.

Usage: images_jbig2_fixture.py OUTDIR     (needs libtiff-tools)
"""
import os
import struct
import subprocess
import sys
import tempfile

W, H = 64, 32


def g4_strip(tmp):
    rows = []
    for y in range(H):
        r = bytearray(W // 8)
        for x in range(W):
            if x in (0, W - 1) or y in (0, H - 1) or x == 2 * y:
                r[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(r))
    raw = b"".join(rows)
    # an uncompressed little-endian bilevel TIFF, min-is-white, one strip
    entries = [(256, 3, W), (257, 3, H), (258, 3, 1), (259, 3, 1), (262, 3, 0), (273, 4, 8 + 2 + 12 * 9 + 4),
               (277, 3, 1), (278, 3, H), (279, 4, len(raw))]
    ifd = struct.pack("<H", len(entries))
    for tag, typ, v in entries:
        ifd += struct.pack("<HHII", tag, typ, 1, v) if typ == 4 else struct.pack("<HHIHH", tag, typ, 1, v, 0)
    ifd += struct.pack("<I", 0)
    src, dst = os.path.join(tmp, "in.tif"), os.path.join(tmp, "g4.tif")
    with open(src, "wb") as f:
        f.write(b"II*\x00" + struct.pack("<I", 8) + ifd + raw)
    subprocess.run(["tiffcp", "-c", "g4", "-r", str(H), src, dst], check=True)
    d = open(dst, "rb").read()
    off = struct.unpack("<I", d[4:8])[0]
    tags = {}
    for i in range(struct.unpack("<H", d[off:off + 2])[0]):
        tag, typ, _n, v = struct.unpack("<HHII", d[off + 2 + 12 * i:off + 14 + 12 * i])
        tags[tag] = v & 0xFFFF if typ == 3 else v
    return d[tags[273]:tags[273] + tags[279]]


def seg(number, typ, page, data):
    return struct.pack(">IBBBI", number, typ, 0, page, len(data)) + data


def stream(dict_, data):
    return b"<< " + dict_ + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory() as tmp:
        g4 = g4_strip(tmp)
    page = struct.pack(">IIIIBH", W, H, 0, 0, 0, 0)
    region = struct.pack(">IIIIB", W, H, 0, 0, 0) + b"\x01" + g4
    image = b"/Type /XObject /Subtype /Image /Width 64 /Height 32 /BitsPerComponent 1 /ColorSpace /DeviceGray " \
            b"/Filter /JBIG2Decode"
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
            b"/Resources << /XObject << /Im0 5 0 R /Im1 6 0 R >> >> >>",
            stream(b"", b"q 64 0 0 32 0 0 cm /Im0 Do Q q 64 0 0 32 0 100 cm /Im1 Do Q"),
            stream(image, seg(0, 48, 1, page) + seg(1, 38, 1, region)),
            stream(image + b" /DecodeParms << /JBIG2Globals 7 0 R >>", seg(2, 48, 1, page) + seg(3, 38, 1, region)),
            stream(b"", seg(1, 62, 1, b"\x20\x00\x00\x00"))]
    out, at = b"%PDF-1.4\n", []
    for i, o in enumerate(objs):
        at.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % a for a in at)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    os.makedirs(sys.argv[1], exist_ok=True)
    with open(os.path.join(sys.argv[1], "jbig2.pdf"), "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
