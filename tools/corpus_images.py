#!/usr/bin/env python3
"""Compares the samples of the DCT, CCITT and JPX images of PDF files, as
the reader decodes them through its stream chain (the dump program's
--decoded-stream-data), with poppler's pdfimages output (PNM). Each file is
first rewritten by qpdf --object-streams=disable --decrypt; files that qpdf
cannot rewrite are left out. Counted: gray and RGB DCT images, CCITT images
(either bit polarity, padding bits masked) and 8-bit JPX images without
palette; others are counted as skipped, inline images left out. Not part of the test run.
    corpus_images.py DUMP DIR-OR-FILE...
Prints the differing images and a summary per kind.
"""
import glob
import os
import subprocess
import sys
import tempfile


def pnm_samples(data):
    """The samples of a binary PNM and its magic ("P4", "P5", "P6")."""
    fields = 3 if data[:2] == b"P4" else 4
    i = 0
    f = 0
    while f < fields and i < len(data):
        while i < len(data) and data[i:i + 1] in b" \t\r\n":
            i += 1
        if data[i:i + 1] == b"#":
            while i < len(data) and data[i:i + 1] != b"\n":
                i += 1
            continue
        while i < len(data) and data[i:i + 1] not in b" \t\r\n":
            i += 1
        f += 1
    return data[:2], data[i + 1:]


def run(cmd, timeout=120):
    try:
        return subprocess.run(cmd, capture_output=True, timeout=timeout)
    except (subprocess.TimeoutExpired, OSError):
        return None


def listed_images(pdf):
    """pdfimages -list rows: (num, type, width, color, comp, bpc, enc, object)."""
    r = run(["pdfimages", "-list", pdf])
    rows = []
    if r is None:
        return rows
    for line in r.stdout.decode("latin-1").splitlines()[2:]:
        p = line.split()
        if len(p) < 12 or not p[10].isdigit():  # inline images have no object
            continue
        rows.append({"num": int(p[1]), "type": p[2], "width": int(p[3]), "color": p[5], "comp": int(p[6]),
                     "bpc": int(p[7]), "enc": p[8], "obj": int(p[10])})
    return rows


def kind_of(row):
    if row["enc"] == "jpeg" and row["comp"] in (1, 3) and row["color"] in ("gray", "rgb", "icc"):
        return "dct"
    if row["enc"] == "ccitt":
        return "ccitt"
    if row["enc"] == "jpx" and row["bpc"] == 8 and row["color"] != "index":
        return "jpx"
    return None


def same_bits(ours, want, width):
    rb = (width + 7) // 8
    if len(ours) != len(want) or rb == 0:
        return False
    pad = (0xFF << (rb * 8 - width)) & 0xFF
    def masked(b):
        out = bytearray(b)
        for i in range(rb - 1, len(out), rb):
            out[i] &= pad
        return bytes(out)
    inv = bytes(~c & 0xFF for c in ours)
    return masked(ours) == masked(want) or masked(inv) == masked(want)


def main():
    dump = sys.argv[1]
    files = []
    for a in sys.argv[2:]:
        if os.path.isdir(a):
            for root, _, names in os.walk(a):
                files += [os.path.join(root, n) for n in names if n.lower().endswith(".pdf")]
        else:
            files.append(a)
    totals = {}
    skipped = 0
    with tempfile.TemporaryDirectory() as work:
        pdf = os.path.join(work, "in.pdf")
        for f in sorted(files):
            r = run(["qpdf", "--object-streams=disable", "--decrypt", f, pdf])
            if r is None or r.returncode not in (0, 3):
                continue
            rows = listed_images(pdf)
            if not any(row["enc"] in ("jpeg", "ccitt", "jpx") for row in rows):
                continue
            for old in glob.glob(os.path.join(work, "pi-*")):
                os.remove(old)
            run(["pdfimages", pdf, os.path.join(work, "pi")])
            seen = set()
            for row in rows:
                if row["enc"] not in ("jpeg", "ccitt", "jpx") or row["obj"] in seen:
                    continue
                seen.add(row["obj"])
                kind = kind_of(row)
                if kind is None:
                    skipped += 1
                    continue
                out = glob.glob(os.path.join(work, "pi-%03d.*" % row["num"]))
                t = totals.setdefault(kind, [0, 0])
                t[0] += 1
                if not out:
                    print("%s: object %d (%s): no pdfimages output" % (f, row["obj"], kind))
                    continue
                with open(out[0], "rb") as fh:
                    magic, want = pnm_samples(fh.read())
                r = run([dump, "--show-object=%d" % row["obj"], "--decoded-stream-data", pdf])
                ours = r.stdout if r is not None else b""
                if kind == "ccitt":
                    ok = same_bits(ours, want, row["width"])
                else:
                    if magic == b"P6" and len(want) == 3 * len(ours):  # gray written as PPM
                        want = want[::3]
                    ok = ours == want
                if ok:
                    t[1] += 1
                else:
                    err = r.stderr.decode("latin-1").strip() if r is not None else "no result"
                    print("%s: object %d (%s %s): poppler %d bytes, reader %d %s" %
                          (f, row["obj"], kind, row["color"], len(want), len(ours), err[:100]))
    for kind in sorted(totals):
        print("%s: images %d equal %d" % (kind, totals[kind][0], totals[kind][1]))
    print("other DCT/CCITT/JPX images (CMYK, palette, not 8-bit JPX) not compared: %d" % skipped)


if __name__ == "__main__":
    main()
