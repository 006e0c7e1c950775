#!/bin/sh
# ZEPML's Document element and trailer (zep_zepml_dump -d) on files whose
# XMP metadata, ICC profile (of a colour space and of an output intent),
# JavaScript (in /Names and in /OpenAction) or embedded file (document
# level and FileAttachment annotation) is a Flate bomb of about 2 GB in a
# file of about 2 MB, beside a peer that decodes the same stream (qpdf
# --show-object=N --filtered-stream-data, output discarded). Three rounds
# (ROUNDS) per file and side; the report gives per file the median wall time, CPU
# time (user + system) and peak resident set of each side, and the ratio
# ZEP / qpdf of the medians. Every ZEP run must stay within 10 s and 500 MB.
# Not part of the test command.
#
# Usage: bench/zepml-bombs-vs-peers.sh [BUILD_DIR [MIB]]   (default build-rel,
#        2000 MiB inflated per bomb)
# ZEPML_DUMP=PROGRAM runs another build's zep_zepml instead (nothing is
# built then), ROUNDS=N another number of rounds.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-rel}
mib=${2:-2000}
dump=${ZEPML_DUMP:-}
if [ -z "$dump" ]; then
  [ -d "$build" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target zep_zepml_dump >/dev/null
  dump=$build/tests/zep_zepml_dump
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$dump" "$work" "$mib" "${ROUNDS:-3}" <<'PY'
import os
import statistics
import subprocess
import sys
import zlib

dump, work, mib, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

def bomb(head, size):
    c = zlib.compressobj(9)
    out = [c.compress(head)]
    zeros = bytes(1 << 20)
    left = size - len(head)
    while left > 0:
        n = min(left, len(zeros))
        out.append(c.compress(zeros[:n]))
        left -= n
    out.append(c.flush())
    return b"".join(out)

def pdf(catalog, page, extra):
    """objects 1-4 fixed, extra (a list of (dict, data or None)) from 5 on"""
    objs = [b"<< /Type /Catalog /Pages 2 0 R " + catalog + b" >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R " + page + b" >>",
            (b"<< >>", b"/CS0 cs 1 0 0 sc 0 0 100 100 re f BT /F1 12 Tf 72 700 Td (Hello) Tj ET")]
    objs += extra
    out = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
    offs = []
    for i, o in enumerate(objs, 1):
        offs.append(len(out))
        if isinstance(o, tuple):
            d, data = o
            d = d[:-2] + b" /Length %d >>" % len(data)
            body = d + b"\nstream\n" + data + b"\nendstream"
        else:
            body = o
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f\r\n" % (len(objs) + 1)
    for o in offs:
        out += b"%010d 00000 n\r\n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return out

size = mib << 20
zeros = bomb(b"", size)
fl = b"<< /Filter /FlateDecode >>"
cases = {
    # name: (file, object number of the bomb stream)
    "xmp": (pdf(b"/Metadata 5 0 R", b"", [(b"<< /Type /Metadata /Subtype /XML /Filter /FlateDecode >>", zeros)]), 5),
    "icc-colorspace": (pdf(b"", b"/Resources << /ColorSpace << /CS0 [/ICCBased 5 0 R] >> >>",
                           [(b"<< /N 3 /Filter /FlateDecode >>", zeros)]), 5),
    "icc-outputintent": (pdf(b"/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /DestOutputProfile 5 0 R >>]", b"",
                             [(b"<< /N 3 /Filter /FlateDecode >>", zeros)]), 5),
    "js-names": (pdf(b"/Names << /JavaScript << /Names [(init) 5 0 R] >> >>", b"",
                     [b"<< /S /JavaScript /JS 6 0 R >>", (fl, zeros)]), 6),
    "js-openaction": (pdf(b"/OpenAction 5 0 R", b"", [b"<< /S /JavaScript /JS 6 0 R >>", (fl, zeros)]), 6),
    "embeddedfile": (pdf(b"/Names << /EmbeddedFiles << /Names [(a) 5 0 R] >> >>", b"",
                         [b"<< /Type /Filespec /F (a.pdf) /EF << /F 6 0 R >> >>",
                          (b"<< /Type /EmbeddedFile /Filter /FlateDecode >>", bomb(b"%PDF-1.7\n", size))]), 6),
    "fileattachment": (pdf(b"", b"/Annots [5 0 R]",
                           [b"<< /Type /Annot /Subtype /FileAttachment /Rect [0 0 10 10] /FS 6 0 R >>",
                            b"<< /Type /Filespec /F (b.bin) /EF << /F 7 0 R >> >>",
                            (b"<< /Type /EmbeddedFile /Filter /FlateDecode >>", zeros)]), 7),
}

def measure(cmd):
    """wall s, cpu s, peak MB of one run"""
    r = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M"] + cmd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=600)
    e, u, s, m = r.stderr.decode().strip().splitlines()[-1].split()
    return float(e), float(u) + float(s), int(m) / 1024.0

print("bombs of %d MiB inflated; medians of %d runs: wall s / cpu s / peak MB" % (mib, rounds))
fail = 0
for name, (data, obj) in cases.items():
    path = os.path.join(work, name + ".pdf")
    with open(path, "wb") as f:
        f.write(data)
    sides = {"zep": [dump, "-d", path],
             "qpdf": ["qpdf", "--show-object=%d" % obj, "--filtered-stream-data", path]}
    res = {}
    for side, cmd in sides.items():
        runs = [measure(cmd) for _ in range(rounds)]
        res[side] = [statistics.median(r[i] for r in runs) for i in range(3)]
    z, q = res["zep"], res["qpdf"]
    ok = z[0] <= 10 and z[2] <= 500
    fail += not ok
    print("%-17s %5.1f KB  zep %6.2f / %6.2f / %6.1f   qpdf %6.2f / %6.2f / %6.1f   ratio wall %.3f cpu %.3f peak %.2f%s" % (
        name, len(data) / 1024.0, z[0], z[1], z[2], q[0], q[1], q[2], z[0] / max(q[0], 1e-3), z[1] / max(q[1], 1e-3),
        z[2] / max(q[2], 1e-3), "" if ok else "  OVER 10 s / 500 MB"))
sys.exit(1 if fail else 0)
PY
