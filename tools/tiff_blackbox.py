#!/usr/bin/python3
"""Black-box check of the TIFF output against poppler, over the PDF files of
the folders given (or single files):
    tools/tiff_blackbox.py BUILD_DIR FOLDER...
The library's side: BUILD_DIR/tests/zep_tiff_dump writes every drawing that
leaves the library as TIFF (no merging, no size filter, no clipping); the
peer's side: `pdfimages -tiff` on the same file, its image and stencil rows
of `pdfimages -list` paired per page in drawing order. Each TIFF written must
pass `tiffinfo -D` without an error or warning line and read the same by
strip and by row; its pixels (libtiff's RGBA reading: photometric, palette,
CMYK and depth applied; BUILD_DIR/tests/zep_tiff_compare) are compared with
poppler's. Colour spaces that poppler converts (ICC-based, Lab, Separation,
DeviceN, Indexed over them) are counted apart. Prints one line per finding
and the totals."""
import collections
import os
import subprocess
import sys
import tempfile

CONVERTED = {"icc", "lab", "sep", "devn"}


def run(cmd, timeout=300):
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=timeout)
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return -1, "", "timeout"


def poppler_rows(path):
    """Per page: [(num, colour, bpc, enc)] of image and stencil rows, in order."""
    _, out, _ = run(["pdfimages", "-list", path])
    pages = collections.defaultdict(list)
    for line in out.splitlines()[2:]:
        f = line.split()
        if len(f) < 9 or f[2] not in ("image", "stencil"):
            continue
        pages[int(f[0])].append((int(f[1]), f[5], f[7], f[8]))
    return pages


def check(build, path, totals, out):
    with tempfile.TemporaryDirectory() as tmp:
        zdir, pdir = os.path.join(tmp, "z"), os.path.join(tmp, "p")
        os.mkdir(zdir)
        os.mkdir(pdir)
        _, dump, _ = run([os.path.join(build, "tests", "zep_tiff_dump"), path, zdir])
        run(["pdfimages", "-tiff", path, os.path.join(pdir, "p")])
        peer = poppler_rows(path)
        ours = collections.defaultdict(list)
        for line in dump.splitlines():
            f = line.split()
            if f and f[0] == "error":
                out.append("%s: %s" % (path, line))
                totals["document errors"] += 1
                continue
            if len(f) >= 5:
                ours[int(f[0])].append((int(f[1]), int(f[3]), int(f[4])))
        for page, drawings in ours.items():
            rows = peer.get(page, [])
            for i, (n, fmt, err) in enumerate(drawings):
                if fmt == -1:
                    totals["failed (error %d)" % err] += 1
                    continue
                if fmt != 10:
                    continue
                totals["written"] += 1
                mine = os.path.join(zdir, "p%d-%d.tif" % (page, n))
                rc, so, se = run(["tiffinfo", "-D", mine])
                noise = [l for l in (so + se).splitlines() if "rror" in l or "arning" in l]
                if rc != 0 or noise:
                    totals["tiffinfo complaints"] += 1
                    out.append("%s p%d #%d: tiffinfo: %s" % (path, page, n, "; ".join(noise)[:200]))
                if i >= len(rows):
                    totals["no peer row"] += 1
                    continue
                num, colour, bpc, enc = rows[i]
                theirs = os.path.join(pdir, "p-%03d.tif" % num)
                if not os.path.exists(theirs):
                    totals["no peer file"] += 1
                    continue
                _, res, _ = run([os.path.join(build, "tests", "zep_tiff_compare"), mine, theirs,
                                 "1" if bpc == "16" else "0"])
                res = res.strip()
                key = "same" if res == "same" else ("converted by poppler (%s)" % colour if colour in CONVERTED
                                                    else "differ")
                totals[key] += 1
                if key == "differ" or res.startswith("rows"):
                    out.append("%s p%d #%d (%s %s bpc %s): %s" % (path, page, n, colour, enc, bpc, res))


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    build = sys.argv[1]
    files = []
    for arg in sys.argv[2:]:
        if os.path.isdir(arg):
            for root, _, names in os.walk(arg):
                files += [os.path.join(root, n) for n in sorted(names) if n.lower().endswith(".pdf")]
        else:
            files.append(arg)
    totals = collections.Counter()
    out = []
    for f in files:
        check(build, f, totals, out)
    for line in out:
        print(line)
    print("files %d" % len(files))
    for k in sorted(totals):
        print("%s: %d" % (k, totals[k]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
