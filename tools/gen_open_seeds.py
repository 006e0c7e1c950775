#!/usr/bin/env python3
"""Writes the seeds of fuzz_open (the opening in the three repair modes):
small PDF files with classic tables and cross-reference streams, damaged
variants of them, and qpdf's object-stream, linearized and QDF forms.

    tools/gen_open_seeds.py OUTDIR

qpdf (Debian package qpdf) is used when installed; its forms are skipped
otherwise.
"""
import os
import shutil
import subprocess
import sys
import tempfile

CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"
PAGES = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
PAGE = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"
CONTENT = b"BT /F1 12 Tf 72 712 Td (Hello) Tj ET"


def objects():
    return [CATALOG, PAGES, PAGE,
            b"<< /Length %d >>\nstream\n" % len(CONTENT) + CONTENT + b"\nendstream"]


def body(objs, first=1, head=b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n"):
    out = bytearray(head)
    offsets = {}
    for i, o in enumerate(objs):
        offsets[first + i] = len(out)
        out += b"%d 0 obj\n" % (first + i) + o + b"\nendobj\n"
    return out, offsets


def classic(objs, trailer=b"/Root 1 0 R", shift=0):
    out, offs = body(objs)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f\r\n" % (len(objs) + 1)
    for i in range(1, len(objs) + 1):
        out += b"%010d 00000 n\r\n" % (offs[i] + shift)
    out += b"trailer\n<< /Size %d %s >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, trailer, xref)
    return bytes(out), xref


def xref_stream(objs, widths=(1, 2, 1), index=None, extra=b"", entry_type=1):
    """Objects and a cross-reference stream (uncompressed) as the last object."""
    out, offs = body(objs)
    n = len(objs) + 2
    xref = len(out)
    offs[n - 1] = xref
    rows = bytearray()
    for i in range(n):
        t, f2, f3 = (0, 0, 255) if i == 0 else (entry_type, offs[i], 0)
        for w, v in zip(widths, (t, f2, f3)):
            if w > 0:
                rows += v.to_bytes(w, "big", signed=False) if v < (1 << (8 * w)) else b"\xff" * w
    w = b"/W [%d %d %d]" % widths
    idx = b" /Index [%s]" % index if index else b""
    out += b"%d 0 obj\n<< /Type /XRef /Size %d %s%s /Root 1 0 R /Length %d %s>>\nstream\n" % (
        n - 1, n, w, idx, len(rows), extra)
    out += rows + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def update(base, xref):
    """An incremental update of object 3 with a /Prev chain."""
    out = bytearray(base)
    o3 = len(out)
    out += b"3 0 obj\n" + PAGE.replace(b"612", b"600") + b"\nendobj\n"
    x2 = len(out)
    out += b"xref\n0 1\n0000000000 65535 f\r\n3 1\n%010d 00000 n\r\n" % o3
    out += b"trailer\n<< /Size 5 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (xref, x2)
    return bytes(out)


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    seeds = {}
    plain, xref = classic(objects())
    seeds["plain"] = plain
    seeds["wrong_offsets"] = classic(objects(), shift=3)[0]
    seeds["junk_before_header"] = b"x" * 50 + b"\n" + plain
    seeds["no_startxref"] = plain[:plain.rindex(b"startxref")]
    seeds["startxref_off"] = plain.replace(b"startxref\n%d" % xref, b"startxref\n%d" % (xref - 9))
    seeds["no_table"] = plain[:xref] + plain[plain.index(b"trailer"):]
    seeds["tail_cut"] = plain[:len(plain) * 2 // 3]
    seeds["update"] = update(plain, xref)
    seeds["prev_circular"] = update(plain, xref).replace(b"/Prev %d" % xref, b"/Prev %d" % (len(plain) + 0))
    seeds["bogus_number"] = plain.replace(b"4 0 obj", b"33554429 0 obj")
    seeds["xrefstm"] = xref_stream(objects())
    seeds["xrefstm_w021"] = xref_stream(objects(), widths=(0, 2, 1))
    seeds["xrefstm_w129"] = xref_stream(objects(), widths=(1, 2, 9))
    seeds["xrefstm_type5"] = xref_stream(objects(), entry_type=5)
    seeds["xrefstm_index"] = xref_stream(objects(), index=b"0 3 3 3")
    seeds["xrefstm_huge_index"] = xref_stream(objects(), index=b"0 2000000000")
    # a classic update whose /Prev leads to a cross-reference stream
    xs = xref_stream(objects())
    xs_at = int(xs[xs.rindex(b"startxref") + 9:].split()[0])
    seeds["update_over_xrefstm"] = update(xs, xs_at).replace(b"/Size 5", b"/Size 6")
    if shutil.which("qpdf"):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "in.pdf")
            with open(src, "wb") as f:
                f.write(plain)
            for name, args in (("gen_qpdf_objstm", ["--object-streams=generate"]),
                               ("gen_qpdf_linearized", ["--linearize"]),
                               ("gen_qpdf_qdf", ["--qdf"]),
                               ("gen_qpdf_linearized_objstm", ["--linearize", "--object-streams=generate"])):
                dst = os.path.join(tmp, name + ".pdf")
                subprocess.run(["qpdf", "--static-id"] + args + [src, dst], check=True)
                with open(dst, "rb") as f:
                    seeds[name] = f.read()
            # an encrypted file (empty user password) whose update leaves
            # /Encrypt and /ID out of its trailer, behind a damaged
            # startxref: the rebuild takes them from the older trailer
            dst = os.path.join(tmp, "rc4.pdf")
            subprocess.run(["qpdf", "--static-id", "--allow-weak-crypto", "--object-streams=generate", "--encrypt",
                            "", "o", "128", "--use-aes=n", "--", src, dst], check=True)
            with open(dst, "rb") as f:
                enc = f.read()
            prev = int(enc[enc.rindex(b"startxref") + 9:].split()[0])
            root = enc[enc.rindex(b"/Root"):]
            root = root[:root.index(b" R") + 2]
            at = len(enc)
            enc += b"90 0 obj\n<< >>\nendobj\nxref\n0 1\n0000000000 65535 f \n90 1\n%010d 00000 n \n" % at
            enc += b"trailer\n<< /Size 91 %s /Prev %d >>\nstartxref\n17\n%%%%EOF\n" % (root, prev)
            seeds["gen_qpdf_rc4_update_without_encrypt"] = enc
    for name, data in seeds.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
