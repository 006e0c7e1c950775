#!/usr/bin/env python3
"""JPEG and JBIG2 output against poppler, and their speed.

Usage: images_jpeg_jbig2_check.py BUILD [--bench] FOLDER...

For every PDF of the folders whose `pdfimages -list` shows DCT or JBIG2
images, writes them through include/zep.h (tests/zep_images_dump --files),
decodes each file with djpeg or jbig2dec and looks for a picture of the same
size among poppler's (`pdfimages`, PNM): JBIG2 must be equal, JPEG at least
45 dB PSNR. CMYK JPEGs are decoded by libturbojpeg and compared with
`pdfimages -tiff` (read by libtiff); a file with an Adobe segment is read
inverted, as readers of such files do. With --bench, times
our writing (validatejpeg=false, and the default transcoding) against
`pdfimages -j` on the same files, and the transcoding alone (default minus
copy) against `jpegtran -copy all` on the streams pdfimages wrote, best of 3,
and prints median ratios.
Needs poppler-utils, libjpeg-turbo-progs and jbig2dec
(tools/install-corpus-deps.sh).
"""
import ctypes
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def pnm(path):
    """(kind, w, h, maxval, bytes) of a binary PNM file."""
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 2
    need = 2 if data[:2] == b"P4" else 3
    while len(fields) < need:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    pos += 1
    w, h = fields[0], fields[1]
    return data[:2], w, h, fields[2] if need == 3 else 1, data[pos:]


def psnr(a, b):
    if len(a) != len(b) or not a:
        return 0.0
    se = sum((x - y) * (x - y) for x, y in zip(a, b))
    return float("inf") if se == 0 else 10 * math.log10(255 * 255 * len(a) / se)


def components(jpg):
    """The component count of a JPEG file's frame header, 0 when none."""
    with open(jpg, "rb") as f:
        d = f.read()
    i = 2
    while i + 4 <= len(d) and d[i] == 0xFF:
        m, n = d[i + 1], (d[i + 2] << 8) | d[i + 3]
        if m in (0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7, 0xC9, 0xCA, 0xCB, 0xCD, 0xCE, 0xCF):
            return d[i + 9] if i + 9 < len(d) else 0
        i += 2 + n
    return 0


def cmyk_samples(jpg):
    """(w, h, samples) of a four-component JPEG as libturbojpeg decodes it."""
    tj = ctypes.CDLL("libturbojpeg.so.0")
    tj.tjInitDecompress.restype = ctypes.c_void_p
    with open(jpg, "rb") as f:
        data = f.read()
    h_ = ctypes.c_void_p(tj.tjInitDecompress())
    w, h, sub, cs = (ctypes.c_int() for _ in range(4))
    src = (ctypes.c_ubyte * len(data)).from_buffer_copy(data)
    n = ctypes.c_ulong(len(data))
    try:
        if tj.tjDecompressHeader3(h_, src, n, ctypes.byref(w), ctypes.byref(h), ctypes.byref(sub), ctypes.byref(cs)):
            return None
        out = (ctypes.c_ubyte * (w.value * h.value * 4))()
        if tj.tjDecompress2(h_, src, n, out, w.value, 0, h.value, 11, 0):  # TJPF_CMYK
            return None
        samples = bytes(out)
    finally:
        tj.tjDestroy(h_)
    if b"\xff\xee" in data and b"Adobe" in data:
        samples = bytes(255 - v for v in samples)
    return w.value, h.value, samples


def tiff_samples(path):
    """(w, h, components, samples) of an 8-bit contiguous TIFF, by libtiff."""
    lt = ctypes.CDLL("libtiff.so.6")
    lt.TIFFOpen.restype = ctypes.c_void_p
    lt.TIFFScanlineSize.restype = ctypes.c_long
    t = lt.TIFFOpen(path.encode(), b"r")
    if not t:
        return None
    t = ctypes.c_void_p(t)
    w, h, spp = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint16()
    lt.TIFFGetField(t, 256, ctypes.byref(w))
    lt.TIFFGetField(t, 257, ctypes.byref(h))
    lt.TIFFGetField(t, 277, ctypes.byref(spp))
    row = (ctypes.c_ubyte * lt.TIFFScanlineSize(t))()
    out = bytearray()
    for y in range(h.value):
        lt.TIFFReadScanline(t, row, y, 0)
        out += bytes(row)
    lt.TIFFClose(t)
    return w.value, h.value, spp.value, bytes(out)


def check_cmyk(src, pdf, tmp, counts, problems, name):
    ours = cmyk_samples(src)
    if ours is None:
        counts["undecodable"] += 1
        problems.append("%s: %s does not decode" % (pdf, name))
        return
    tdir = os.path.join(tmp, "tiff")
    if not os.path.isdir(tdir):
        os.makedirs(tdir)
        subprocess.run(["pdfimages", "-tiff", pdf, os.path.join(tdir, "t")], capture_output=True, timeout=300)
    same = []
    for x in sorted(os.listdir(tdir)):
        t = tiff_samples(os.path.join(tdir, x))
        if t and t[:3] == (ours[0], ours[1], 4):
            same.append(t[3])
    counts["cmyk"] += 1
    if not same:
        counts["unmatched"] += 1
        return
    ok = max(psnr(ours[2], x) for x in same) >= 45
    counts["equal" if ok else "different"] += 1
    if not ok:
        problems.append("%s: %s (CMYK) differs from poppler's pictures of its size" % (pdf, name))


def listed(pdf):
    try:
        out = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, timeout=60).stdout.decode("latin-1")
    except subprocess.TimeoutExpired:
        return set()
    return {line.split()[8] for line in out.splitlines()[2:] if len(line.split()) > 8}


def check(dump, pdf, tmp, counts, problems):
    ours, theirs = os.path.join(tmp, "o"), os.path.join(tmp, "t")
    for d in (ours, theirs):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    shutil.rmtree(os.path.join(tmp, "tiff"), ignore_errors=True)
    lines = subprocess.run([dump, "--files", pdf, ours], capture_output=True, timeout=300).stdout.decode().split()
    subprocess.run(["pdfimages", pdf, os.path.join(theirs, "t")], capture_output=True, timeout=300)
    pics = {}
    for name in os.listdir(theirs):
        try:
            kind, w, h, _m, data = pnm(os.path.join(theirs, name))
            pics.setdefault((kind, w, h), []).append(data)
        except (ValueError, IndexError):
            pass
    for num, code in zip(lines[0::2], lines[1::2]):
        if code == "-1":
            counts["failed"] += 1
            problems.append("%s: image %s not written" % (pdf, num))
            continue
        ext = ".jpg" if code == "20" else ".jbig2"
        src = os.path.join(ours, num + ext)
        dec = os.path.join(ours, num + ".pnm")
        if code == "20" and components(src) == 4:
            check_cmyk(src, pdf, tmp, counts, problems, num + ext)
            continue
        if code == "20":
            r = subprocess.run(["djpeg", "-pnm", "-outfile", dec, src], capture_output=True)
        else:
            r = subprocess.run(["jbig2dec", "-t", "pbm", "-o", dec, src], capture_output=True)
        if r.returncode != 0 or not os.path.exists(dec):
            counts["undecodable"] += 1
            problems.append("%s: %s does not decode: %s" % (pdf, num + ext, r.stderr.decode()[:200]))
            continue
        try:
            kind, w, h, _m, data = pnm(dec)
        except (ValueError, IndexError):
            counts["cmyk"] += 1  # djpeg writes no PNM for four components
            continue
        counts["decoded"] += 1
        same = pics.get((kind, w, h), [])
        if not same and kind == b"P5":  # poppler writes gray pictures as PPM
            same = pics.get((b"P6", w, h), [])
            data = bytes(v for v in data for _ in range(3))
        if not same:
            counts["unmatched"] += 1
            continue
        if code == "50":
            ok = data in same
        else:
            ok = max(psnr(data, x) for x in same) >= 45
        counts["equal" if ok else "different"] += 1
        if not ok:
            problems.append("%s: %s differs from poppler's pictures of its size" % (pdf, num + ext))


def best(cmd, n=3):
    t = []
    for _ in range(n):
        t0 = time.perf_counter()
        subprocess.run(cmd, capture_output=True, timeout=600)
        t.append(time.perf_counter() - t0)
    return min(t)


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__)
        return 2
    bench = "--bench" in args
    args = [a for a in args if a != "--bench"]
    dump = os.path.join(args[0], "tests", "zep_images_dump")
    files = []
    for folder in args[1:]:
        for root, _dirs, names in os.walk(folder):
            files += [os.path.join(root, x) for x in sorted(names) if x.lower().endswith(".pdf")]
    files = [f for f in sorted(files) if listed(f) & {"jpeg", "jbig2"}]
    tmp = tempfile.mkdtemp(prefix="zep_jpegjbig2_")
    counts = dict.fromkeys(["decoded", "equal", "different", "unmatched", "cmyk", "undecodable", "failed"], 0)
    problems = []
    try:
        for f in files:
            check(dump, f, tmp, counts, problems)
        print("%d files with JPEG or JBIG2 images: %s" % (len(files), counts))
        for p in problems[:40]:
            print("   ", p)
        if bench:
            out = os.path.join(tmp, "b")
            os.makedirs(out, exist_ok=True)
            copy, full, poppler, tran = [], [], [], []
            for f in files:
                copy.append(best([dump, "--files", f, out, "validatejpeg=false"]))
                full.append(best([dump, "--files", f, out, ""]))
                jdir = os.path.join(tmp, "j")
                shutil.rmtree(jdir, ignore_errors=True)
                os.makedirs(jdir)
                poppler.append(best(["pdfimages", "-j", f, os.path.join(jdir, "p")]))
                jpgs = [os.path.join(jdir, x) for x in sorted(os.listdir(jdir)) if x.endswith(".jpg")]
                t = 0.0
                for j in jpgs:
                    t += best(["jpegtran", "-copy", "all", "-outfile", os.path.join(tmp, "x.jpg"), j])
                tran.append(t)
            for title, ours in (("copy (validatejpeg=false)", copy), ("default (transcoding)", full)):
                r = [a / b for a, b in zip(ours, poppler) if b > 0]
                print("%s vs pdfimages -j: %d files, median ratio %.2f (ours / poppler), max %.2f" %
                      (title, len(r), statistics.median(r), max(r)))
            r = [max(a - c, 0) / t for a, c, t in zip(full, copy, tran) if t > 0]
            if r:
                print("transcoding (default minus copy) vs jpegtran -copy all, one process per stream: %d files, "
                      "median ratio %.2f" % (len(r), statistics.median(r)))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
