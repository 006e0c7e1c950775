#!/usr/bin/python3
"""Black-box check of the images of every page against poppler's
`pdfimages -list`, over the PDF files of the folders given:
    tools/images_blackbox.py [--walk | --info] BUILD_DIR FOLDER...
With --info the library's side is ZEP_get_image_info on every page opened
with imageanalysis={merge={disable} sizerange={1 unlimited}} and
clippingarea=unlimited (BUILD_DIR/tests/zep_images_dump --info): every
drawing in order against every row of pdfimages, the masks ("maskid") against
its mask and smask rows; compared: width, height, bits per component, the
colour space's name, pixels per inch within 1, and the format code of
typeonly against the enc column. Each JPEG 2000 image is written and must
equal pdfimages -jp2's file, carry the extension of its signature, decode
with opj_decompress and, with 8-bit samples and no palette, give the samples
of pdfimages -png. Otherwise:
The library's side is BUILD_DIR/tests/zep_images_dump (pages[N]/images in
order of first use, through the public interface), or with --walk
BUILD_DIR/tests/zep_images_walk (the same lists from the resource walk
itself). pdfimages lists every
drawing of an image: per page, rows are kept at the first use of their
object number (inline images, object 0, are all kept). Compared in order:
width, height, bits per component, components, the filter (only where
pdfimages names it: jpeg, jpx, ccitt, jbig2), whether a mask follows the
image, and stencil masks. Prints one line per mismatch and the totals."""
import json
import os
import subprocess
import sys

ENC = {"jpeg": "DCTDecode", "jpx": "JPXDecode", "ccitt": "CCITTFaxDecode", "jbig2": "JBIG2Decode"}


def run(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, timeout=120).stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return ""


def poppler_pages(path):
    """Per page (from 1): rows of [type, w, h, comps, bpc, enc], first use of each object."""
    pages, seen = {}, set()
    for line in run(["pdfimages", "-list", path]).splitlines()[2:]:
        f = line.split()
        if len(f) < 12:
            continue
        page, typ, w, h, comps, bpc, enc = int(f[0]), f[2], int(f[3]), int(f[4]), f[6], f[7], f[8]
        obj = int(f[10]) if f[10].isdigit() else 0  # "[inline]"
        if obj and (page, obj, typ) in seen:
            continue
        seen.add((page, obj, typ))
        pages.setdefault(page, []).append([typ, w, h, int(comps) if comps.isdigit() else -1, int(bpc), enc])
    return pages


def compare(path, dump):
    out = run([dump, path])
    try:
        ours = json.loads(out)
    except ValueError:
        return ["%s: no answer from the dump" % path], 0
    if ours.get("errnum"):
        return ["%s: error %s %s" % (path, ours.get("errnum"), ours.get("message", ""))], 0
    theirs = poppler_pages(path)
    problems, images = [], 0
    for n, page in enumerate(ours["pages"], 1):
        want = theirs.get(n, [])
        if len(page) != len(want):
            problems.append("%s page %d: %d images, pdfimages %d" % (path, n, len(page), len(want)))
            continue
        for i, (a, b) in enumerate(zip(page, want)):
            images += 1
            _id, w, h, bpc, comps, filt, maskid, stencil, _inline = a
            typ, pw, ph, pcomps, pbpc, enc = b
            diffs = []
            if (w, h) != (pw, ph):
                diffs.append("size %gx%g vs %dx%d" % (w, h, pw, ph))
            if bpc != pbpc:
                diffs.append("bpc %g vs %d" % (bpc, pbpc))
            if pcomps >= 0 and comps and comps != pcomps:
                diffs.append("components %d vs %d" % (comps, pcomps))
            if enc in ENC and filt != ENC[enc]:
                diffs.append("filter %s vs %s" % (filt, enc))
            masked = i + 1 < len(want) and want[i + 1][0] in ("smask", "mask")
            if (maskid >= 0) != masked and typ == "image":
                diffs.append("mask %d vs %s" % (maskid, masked))
            if bool(stencil) != (typ in ("stencil", "mask")):
                diffs.append("stencil %g vs %s" % (stencil, typ))
            if diffs:
                problems.append("%s page %d image %d: %s" % (path, n, i, "; ".join(diffs)))
    return problems, images


def poppler_rows(path):
    """Per page (from 1): every row of pdfimages -list, as
    [num, type, w, h, color, bpc, enc, x-ppi, y-ppi]."""
    pages = {}
    for line in run(["pdfimages", "-list", path]).splitlines()[2:]:
        f = line.split()
        if len(f) < 14 or not f[0].isdigit():
            continue
        inline = f[10] == "[inline]"
        xppi, yppi = (f[11], f[12]) if inline else (f[12], f[13])
        pages.setdefault(int(f[0]), []).append([int(f[1]), f[2], int(f[3]), int(f[4]), f[5], int(f[7]), f[8],
                                                float(xppi), float(yppi)])
    return pages


def expected_codes(enc, color):
    """The format codes typeonly may give for an enc column."""
    if enc == "jpeg":
        return {10} if color in ("devn", "lab") else {10, 20} if color in ("sep", "index") else {20}
    if enc == "jpx":
        return {10} if color in ("sep", "devn") else {10, 31, 32, 33}
    if enc == "jbig2":
        return {50}
    return {10}


def signature_ext(data):
    if data[:4] == b"\xff\x4f\xff\x51":
        return ".j2k"
    if data[4:8] == b"jP  " and b"ftyp" in data[:40]:
        brand = data[data.index(b"ftyp") + 4:data.index(b"ftyp") + 8]
        return {b"jp2 ": ".jp2", b"jpx ": ".jpf"}.get(brand, "?")
    return "?"


def pnm_samples(path):
    """Samples of a binary PGM or PPM."""
    data = open(path, "rb").read()
    fields, pos = [], 2
    while len(fields) < 3:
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
    return data[pos + 1:]


def check_jpx(path, ours, num, tmp, problems, where):
    theirs = os.path.join(tmp, "p-%03d.jp2" % num)
    mine = open(ours, "rb").read()
    if not os.path.exists(theirs) or open(theirs, "rb").read() != mine:
        problems.append("%s: JPEG 2000 file differs from pdfimages -jp2" % where)
    if signature_ext(mine) != os.path.splitext(ours)[1]:
        problems.append("%s: extension %s, signature %s" % (where, os.path.splitext(ours)[1], signature_ext(mine)))
    decoded = ours + ".pnm"
    subprocess.run(["opj_decompress", "-i", ours, "-o", decoded], capture_output=True)
    if not os.path.exists(decoded):
        problems.append("%s: opj_decompress cannot decode it" % where)
        return False
    png = os.path.join(tmp, "p-%03d.png" % num)
    if os.path.exists(png):
        try:
            from PIL import Image
            with Image.open(png) as im:
                want = im.tobytes()
            if pnm_samples(decoded) != want:
                problems.append("%s: samples differ from pdfimages -png" % where)
        except ImportError:
            pass
    return True


def compare_info(path, dump, outdir):
    out = run([dump, "--info", path, outdir])
    try:
        ours = json.loads(out)
    except ValueError:
        return ["%s: no answer from the dump" % path], 0
    if ours.get("errnum"):
        return ["%s: error %s %s" % (path, ours.get("errnum"), ours.get("message", ""))], 0
    theirs = poppler_rows(path)
    problems, images = [], 0
    jpx = any(f for page in ours["pages"] for r in page for f in [r[8]] if f)
    tmp = os.path.join(outdir, "poppler")
    if jpx:
        os.makedirs(tmp, exist_ok=True)
        run(["pdfimages", "-jp2", path, os.path.join(tmp, "p")])
        run(["pdfimages", "-png", path, os.path.join(tmp, "p")])
    for n, page in enumerate(ours["pages"], 1):
        rows = []
        for r in page:
            rows.append(("image", r))
            if r[9] >= 0:
                rows.append((r[10], r))
        want = theirs.get(n, [])
        if len(rows) != len(want):
            problems.append("%s page %d: %d rows, pdfimages %d" % (path, n, len(rows), len(want)))
            continue
        for (kind, r), b in zip(rows, want):
            images += 1
            num, typ, pw, ph, pcolor, pbpc, enc, pxppi, pyppi = b
            where = "%s page %d row %d" % (path, n, num)
            diffs = []
            if kind == "image":
                _id, w, h, bpc, color, xppi, yppi, code, jpxfile = r[:9]
                if typ not in ("image", "stencil"):
                    diffs.append("type %s" % typ)
                if color != pcolor:
                    diffs.append("colour %s vs %s" % (color, pcolor))
                if abs(xppi - pxppi) > 1 or abs(yppi - pyppi) > 1:
                    diffs.append("ppi %.1fx%.1f vs %gx%g" % (xppi, yppi, pxppi, pyppi))
                if code not in expected_codes(enc, pcolor):
                    diffs.append("format %d for enc %s" % (code, enc))
                if jpxfile and not check_jpx(path, jpxfile, num, tmp, problems, where):
                    pass
            else:
                w, h, bpc = r[11], r[12], r[13]
                if typ != kind:
                    diffs.append("type %s vs %s" % (kind, typ))
            if (w, h) != (pw, ph):
                diffs.append("size %gx%g vs %dx%d" % (w, h, pw, ph))
            if bpc != pbpc:
                diffs.append("bpc %g vs %d" % (bpc, pbpc))
            if diffs:
                problems.append("%s: %s" % (where, "; ".join(diffs)))
    return problems, images


def main():
    args = sys.argv[1:]
    walk = args[:1] == ["--walk"]
    info = args[:1] == ["--info"]
    if walk or info:
        args = args[1:]
    if len(args) < 2:
        print(__doc__)
        return 2
    dump = os.path.join(args[0], "tests", "zep_images_walk" if walk else "zep_images_dump")
    files = []
    for folder in args[1:]:
        for root, _dirs, names in os.walk(folder):
            files += [os.path.join(root, x) for x in sorted(names) if x.lower().endswith(".pdf")]
    bad_files, total, problems = 0, 0, 0
    if info:
        dump = os.path.join(args[0], "tests", "zep_images_dump")
        import shutil
        import tempfile
    for path in sorted(files):
        if info:
            outdir = tempfile.mkdtemp(prefix="zep_images_")
            try:
                lines, images = compare_info(path, dump, outdir)
            finally:
                shutil.rmtree(outdir, ignore_errors=True)
        else:
            lines, images = compare(path, dump)
        total += images
        if lines:
            bad_files += 1
            problems += len(lines)
            for line in lines:
                print(line)
    print("files %d, with differences %d; images compared %d; mismatches %d" % (len(files), bad_files, total, problems))
    return 0


if __name__ == "__main__":
    sys.exit(main())
