#!/usr/bin/python3
"""Black-box check of the images of every page against poppler's
`pdfimages -list`, over the PDF files of the folders given:
    tools/images_blackbox.py [--walk] BUILD_DIR FOLDER...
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


def main():
    args = sys.argv[1:]
    walk = args[:1] == ["--walk"]
    if walk:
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
    for path in sorted(files):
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
