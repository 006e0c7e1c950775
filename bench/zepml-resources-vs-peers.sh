#!/bin/sh
# The trailer's Resources and Graphics of ZEPML on a generated document with
# 2,000 fonts, 5,000 images and 500 Separation colour spaces with tint
# transforms (sampled and exponential), spread over 100 pages, against
# pdffonts plus pdfimages -list on the same file (the tools that enumerate
# the same resources). The ZEP side writes every page (the pages collect
# the images the trailer lists) and the trailer. Whole processes timed,
# output discarded, five rounds; the report gives the medians of wall and
# CPU time (user + system) and their ratio ZEP / peers. Not part of the test
# command; the peers come from tools/install-corpus-deps.sh (poppler-utils).
#
# Usage: bench/zepml-resources-vs-peers.sh [BUILD_DIR]   (default build-rel)
set -eu
. "$(dirname "$0")/zepml-setup.sh"
/usr/bin/python3 - "$build/tests/zep_zepml_dump" "$work/res.pdf" "$root/tools" <<'PY'
import os
import resource
import statistics
import subprocess
import sys
import time

dump, path = sys.argv[1], sys.argv[2]
sys.path.insert(0, sys.argv[3])
from glyph_check import write_pdf  # noqa: E402

PAGES, FONTS, IMAGES, SPACES = 100, 2000, 5000, 500
objs = {}
def put(n, body):
    objs[n] = body if isinstance(body, bytes) else body.encode("latin-1")
def stream(n, dict_text, data):
    put(n, dict_text.encode() + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream")

FONT0, IMG0, CS0, FN0, PAGE0, CONT0 = 10, 3000, 9000, 10000, 11000, 12000
for i in range(FONTS):
    put(FONT0 + i, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
for i in range(IMAGES):
    # above the page's small-image filter (20 pixels)
    stream(IMG0 + i, "<< /Type /XObject /Subtype /Image /Width 24 /Height 24 /ColorSpace /DeviceGray /BitsPerComponent 1",
           bytes((i * 7 + k) & 255 for k in range(72)))
for i in range(SPACES):
    if i % 2:
        put(FN0 + i, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [%.2f 0.5 0 0] /N 1 >>" % ((i % 100) / 100))
    else:
        stream(FN0 + i, "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [2] /BitsPerSample 8",
               bytes([0, 0, 0, 0, i & 255, 128, 64, 0]))
    put(CS0 + i, "[/Separation /Spot%d /DeviceCMYK %d 0 R]" % (i, FN0 + i))
fpp, ipp, cpp = FONTS // PAGES, IMAGES // PAGES, SPACES // PAGES
kids = []
for p in range(PAGES):
    fonts = " ".join("/F%d %d 0 R" % (k, FONT0 + p * fpp + k) for k in range(fpp))
    imgs = " ".join("/I%d %d 0 R" % (k, IMG0 + p * ipp + k) for k in range(ipp))
    spaces = " ".join("/CS%d %d 0 R" % (k, CS0 + p * cpp + k) for k in range(cpp))
    c = []
    for k in range(fpp):
        c.append("BT /F%d 10 Tf 20 %d Td (Font %d) Tj ET" % (k, 780 - 12 * k, p * fpp + k))
    for k in range(ipp):
        c.append("q 8 0 0 8 %d %d cm /I%d Do Q" % (200 + (k % 10) * 12, 500 - (k // 10) * 12, k))
    for k in range(cpp):
        c.append("/CS%d cs 0.5 sc %d 100 10 10 re f" % (k, 200 + 12 * k))
    stream(CONT0 + p, "<<", "\n".join(c).encode())
    put(PAGE0 + p, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R /Resources << /Font << %s >> "
                   "/XObject << %s >> /ColorSpace << %s >> >> >>" % (CONT0 + p, fonts, imgs, spaces))
    kids.append("%d 0 R" % (PAGE0 + p))
put(1, "<< /Type /Catalog /Pages 2 0 R >>")
put(2, "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), PAGES))
write_pdf(path, objs)
size_bytes = os.path.getsize(path)

null = subprocess.DEVNULL
def run(cmd):
    return subprocess.run(cmd, stdout=null, stderr=null, timeout=600).returncode

# what each side finds, once
xml = subprocess.run([dump, path], capture_output=True, timeout=600).stdout.decode("utf-8", "replace")
fonts_out = subprocess.run(["pdffonts", path], capture_output=True).stdout.decode()
images_out = subprocess.run(["pdfimages", "-list", path], capture_output=True).stdout.decode()
print("file: %d bytes; ZEP trailer: %d Font, %d Image, %d ColorSpace, %d Function elements" % (
    size_bytes, xml.count("<Font "), xml.count("<Image "), xml.count("<ColorSpace "), xml.count("<Function ")))
print("peers: pdffonts %d rows, pdfimages -list %d rows" % (
    len(fonts_out.splitlines()) - 2, len(images_out.splitlines()) - 2))
sides = {"zep": [[dump, path]], "peers": [["pdffonts", path], ["pdfimages", "-list", path]]}
wall = {k: [] for k in sides}
cpu = {k: [] for k in sides}
for _ in range(5):
    for name, cmds in sides.items():
        r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.perf_counter()
        for cmd in cmds:
            run(cmd)
        t1 = time.perf_counter()
        r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        wall[name].append(t1 - t0)
        cpu[name].append((r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime))
for name in sides:
    print("%-6s wall median %.3f s  cpu median %.3f s" % (name, statistics.median(wall[name]), statistics.median(cpu[name])))
print("ratio zep/peers: wall %.2f  cpu %.2f" % (
    statistics.median(wall["zep"]) / statistics.median(wall["peers"]),
    statistics.median(cpu["zep"]) / statistics.median(cpu["peers"])))
PY
