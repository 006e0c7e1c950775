#!/usr/bin/python3
"""The files the README's programs run on, written by hand (no package
needed): report.pdf (two pages: a title, a paragraph, a ruled table, two
bookmarks and document information) and images.pdf (an RGB image with a
soft mask, and an 8 by 8 image under the default size filter).
    fixtures.py DIR"""
import os
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
import pdfgen  # noqa: E402

HELV = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"


def text(x, y, size, s):
    return b"BT /F1 %d Tf %g %g Td (%s) Tj ET\n" % (size, x, y, s.encode("latin-1"))


def table_page():
    # "(+6%)": words split by their characters alone, joined again; "R&D": an entity
    rows = [["Region", "Q1", "Q2"], ["North", "120", "135"], ["South", "98", "110"], ["West", "143", "151 (+6%)"],
            ["R&D", "7", "9"]]
    left, top, widths, height = 72, 640, [90, 60, 60], 20
    c = text(72, 740, 18, "Quarterly report")
    c += text(72, 700, 11, "Sales grew in every region. The table gives the figures of each quarter.")
    c += b"0.5 w\n"
    for r, row in enumerate(rows):
        x = left
        for k, cell in enumerate(row):
            y = top - (r + 1) * height
            c += b"%g %g %g %g re S\n" % (x, y, widths[k], height)
            c += text(x + 4, y + 6, 10, cell)
            x += widths[k]
    return c


def report():
    page1, page2 = table_page(), text(72, 740, 14, "Outlook") + text(72, 710, 11, "Next year looks brighter.")
    objs = [b"<< /Type /Catalog /Pages 2 0 R /Outlines 8 0 R >>",
            b"<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>",
            HELV,
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
            b"/Contents 6 0 R >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
            b"/Contents 7 0 R >>",
            pdfgen.stream(page1), pdfgen.stream(page2),
            b"<< /Type /Outlines /First 9 0 R /Last 10 0 R /Count 2 >>",
            b"<< /Title (Results) /Parent 8 0 R /Next 10 0 R /Dest [4 0 R /Fit] >>",
            b"<< /Title (Outlook) /Parent 8 0 R /Prev 9 0 R /Dest [5 0 R /Fit] >>",
            b"<< /Title (Quarterly report) /Author (Ada Lovelace) /Subject (Sales) >>"]
    out = pdfgen.build(objs)
    # the information dictionary joins the trailer
    return out.replace(b"/Root 1 0 R >>", b"/Root 1 0 R /Info 11 0 R >>")


def image(w, h, cs, data, extra=b""):
    z = zlib.compress(data)
    return (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s /BitsPerComponent 8 "
            b"/Filter /FlateDecode /Length %d %s>>\nstream\n%s\nendstream" % (w, h, cs, len(z), extra, z))


def images():
    rgb = b"".join(bytes((x * 4 % 256, y * 5 % 256, 128)) for y in range(48) for x in range(64))
    alpha = bytes(255 if (x - 32) ** 2 + (y - 24) ** 2 < 400 else 0 for y in range(48) for x in range(64))
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
            b"/Resources << /XObject << /Im1 5 0 R /Im2 7 0 R >> >> /Contents 4 0 R >>",
            pdfgen.stream(b"q 192 0 0 144 72 600 cm /Im1 Do Q q 8 0 0 8 300 600 cm /Im2 Do Q"),
            image(64, 48, b"/DeviceRGB", rgb, b"/SMask 6 0 R "),
            image(64, 48, b"/DeviceGray", alpha),
            image(8, 8, b"/DeviceRGB", bytes(8 * 8 * 3))]
    return pdfgen.build(objs)


def main():
    out = sys.argv[1]
    files = {"report.pdf": report(), "images.pdf": images(),
             "sample.pdf": pdfgen.document([pdfgen.text_page("Hello from ZEP"), pdfgen.text_page("Page two")])}
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
