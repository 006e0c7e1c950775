#!/usr/bin/python3
"""Times the image table against poppler in the same run, whole processes
on both sides:
    /usr/bin/python3 tools/images_bench.py BUILD_DIR [FOLDER...]
- listing: BUILD_DIR/tests/zep_images_dump --list (every page opened,
  Width, Height, bpc and colour space of every image through include/zep.h)
  against `pdfimages -list`, on the files of the folders that have images
  and on a generated document of 5,000 images (50 pages of 100);
- copy-out: zep_images_dump --info FILE OUTDIR (JPEG 2000 images written as
  stored) against `pdfimages -jp2` on a generated document of 300 JPEG 2000
  images.
Each file is run REPEAT times per side, alternating, and its best time kept;
prints the median of the per-file ratios (ours / poppler's) and the ratio of
the summed times. Use a release build."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

REPEAT = 3


def timed(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    return time.perf_counter() - t


def has_images(path):
    try:
        out = subprocess.run(["pdfimages", "-list", path], capture_output=True, timeout=60).stdout
    except subprocess.TimeoutExpired:
        return False
    return len(out.splitlines()) > 2


def pdf_of_objects(objects):
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def stream(dict_, data):
    return b"<< " + dict_ + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def images_doc(pages, per_page, image):
    """pages x per_page image XObjects, image(n) giving (dictionary, data)."""
    objects = [b"", b""]
    kids = []
    for p in range(pages):
        xobj, content = b"", b""
        for i in range(per_page):
            d, data = image(p * per_page + i)
            objects.append(stream(b"/Type /XObject /Subtype /Image " + d, data))
            xobj += b"/I%d %d 0 R " % (i, len(objects))
            content += b"q 10 0 0 10 %d %d cm /I%d Do Q\n" % (i % 10 * 12, i // 10 * 12, i)
        objects.append(stream(b"", content))
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                       b"/Resources << /XObject << " % len(objects) + xobj + b">> >> >>")
        kids.append(b"%d 0 R" % len(objects))
    objects[0] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % pages
    return pdf_of_objects(objects)


def generated(tmp):
    def flate(n):
        w, h = 10 + n % 90, 20 + n % 70
        return (b"/Width %d /Height %d /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode" % (w, h),
                zlib.compress(bytes(w * h * 3)))
    many = os.path.join(tmp, "images5000.pdf")
    open(many, "wb").write(images_doc(50, 100, flate))
    ppm = os.path.join(tmp, "c.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6\n64 48\n255\n" + bytes((x * 7 + y) & 255 for y in range(48) for x in range(64 * 3)))
    jp2 = os.path.join(tmp, "c.jp2")
    subprocess.run(["opj_compress", "-n", "3", "-i", ppm, "-o", jp2], capture_output=True, check=True)
    data = open(jp2, "rb").read()
    jpx = os.path.join(tmp, "jpx300.pdf")
    open(jpx, "wb").write(images_doc(3, 100, lambda n: (b"/Width 64 /Height 48 /Filter /JPXDecode", data)))
    return many, jpx


def race(ours, theirs):
    a, b = [], []
    for _ in range(REPEAT):
        a.append(timed(ours))
        b.append(timed(theirs))
    return min(a), min(b)


def report(title, rows):
    if not rows:
        print("%s: no files" % title)
        return
    ratios = [a / b for _, a, b in rows if b > 0]
    ta, tb = sum(r[1] for r in rows), sum(r[2] for r in rows)
    print("%s: %d files; median ratio %.2f (ours / poppler), summed %.2f s / %.2f s = %.2f" %
          (title, len(rows), statistics.median(ratios), ta, tb, ta / tb))
    slow = sorted(rows, key=lambda r: r[1] / r[2] if r[2] else 0, reverse=True)[:3]
    for path, a, b in slow:
        print("    slowest: %s %.3f s vs %.3f s (%.2f)" % (path, a, b, a / b if b else 0))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    dump = os.path.join(sys.argv[1], "tests", "zep_images_dump")
    files = []
    for folder in sys.argv[2:]:
        for root, _dirs, names in os.walk(folder):
            files += [os.path.join(root, x) for x in sorted(names) if x.lower().endswith(".pdf")]
    files = [f for f in sorted(files) if has_images(f)]
    tmp = tempfile.mkdtemp(prefix="zep_images_bench_")
    try:
        many, jpx = generated(tmp)
        rows = [(f, *race([dump, "--list", f], ["pdfimages", "-list", f])) for f in files]
        report("listing, corpus files with images", rows)
        report("listing, 5,000 images", [(many, *race([dump, "--list", many], ["pdfimages", "-list", many]))])
        out = os.path.join(tmp, "out")
        os.makedirs(out)
        report("copy-out, 300 JPEG 2000 images",
               [(jpx, *race([dump, "--info", jpx, out], ["pdfimages", "-jp2", jpx, os.path.join(out, "p")]))])
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
