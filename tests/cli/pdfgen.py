#!/usr/bin/python3
"""Small PDF files for the extractor command's tests, written with correct
cross-reference offsets. As a program it writes a two-page sample:
    pdfgen.py OUT.pdf"""
import sys
import zlib

FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"


def stream(data, compress=False):
    if compress:
        data = zlib.compress(data)
        return b"<< /Length %d /Filter /FlateDecode >>\nstream\n%s\nendstream" % (len(data), data)
    return b"<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data)


def build(objects):
    """objects: bodies of objects 1..n; object 1 is the catalog."""
    out = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f\r\n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n\r\n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def document(contents, page_dicts=None, compress=False):
    """One page per content stream (bytes), Helvetica as /F1. page_dicts maps
    a page index (from 0) to a page object body that replaces the normal one."""
    page_dicts = page_dicts or {}
    n = len(contents)
    first_page = 4
    first_content = first_page + n
    kids = b" ".join(b"%d 0 R" % (first_page + i) for i in range(n))
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, n),
               FONT]
    for i in range(n):
        objects.append(page_dicts.get(i, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                          b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>"
                                          % (first_content + i)))
    for c in contents:
        objects.append(stream(c, compress))
    return build(objects)


def text_page(text, size=12, x=72, y=720):
    return b"BT /F1 %d Tf %d %d Td (%s) Tj ET" % (size, x, y, text.encode("latin-1"))


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(document([text_page("Hello from ZEP"), text_page("Page two")]))
