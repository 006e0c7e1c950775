#!/usr/bin/python3
"""One generated page of n glyphs in one of several shapes (Helvetica, one
uncompressed content stream), for the scaling and memory benchmarks.

Shapes:
  prose     words of 1 to 9 letters and a space, lines of about 100 glyphs, 2 pt;
  dense     lines of 500 letters without a space, 2 pt;
  spaced    lines of 100 letters, each followed by a gap of a quarter em and
            no space glyph (a dummy space after every glyph), 2 pt;
  table     rows of ten numeric cells 60 points apart, each placed by Td, 2 pt;
  spacechar lines of 1,000 letters each followed by a space glyph, 10 pt
            (n letters, so 2n glyphs with the spaces);
  rotated   the prose shape drawn a quarter turn anticlockwise;

Usage: bench/huge_page.py SHAPE GLYPHS OUT.pdf
"""
import random
import sys

FS, LEAD = 2.0, 2.4
SHAPES = ("prose", "dense", "spaced", "table", "spacechar", "rotated")


def lines_of(shape, n, rnd):
    """Content-stream lines drawing n glyphs in the shape, and the line count."""
    out, drawn, rows = [], 0, 0
    while drawn < n:
        rows += 1
        if shape in ("prose", "rotated"):
            words, k = [], 0
            while k < min(100, n - drawn):
                w = "".join(chr(97 + rnd.randrange(26)) for _ in range(rnd.randint(1, 9)))
                words.append(w)
                k += len(w) + 1
            s = " ".join(words)[: n - drawn]
            out.append("(%s) Tj T*" % s)
            drawn += len(s)
        elif shape == "dense":
            k = min(500, n - drawn)
            out.append("(%s) Tj T*" % "".join(chr(97 + (rows + i) % 26) for i in range(k)))
            drawn += k
        elif shape == "spaced":
            k = min(100, n - drawn)
            out.append("[%s] TJ T*" % " -250 ".join("(%s)" % chr(97 + (rows + i) % 26) for i in range(k)))
            drawn += k
        elif shape == "spacechar":
            k = min(1000, n - drawn)
            out.append("(%s) Tj T*" % "".join(chr(97 + (rows + i) % 26) + " " for i in range(k)))
            drawn += k
        else:
            cells, k = [], 0
            for _ in range(10):
                if drawn + k >= n:
                    break
                c = str(rnd.randrange(1, 10 ** 6))[: n - drawn - k]
                cells.append("(%s) Tj" % c)
                k += len(c)
            out.append(" 60 0 Td ".join(cells))
            drawn += k
    return out, rows


def write_pdf(path, objs):
    """Writes objects 1..n (objs in order, object 1 the catalog) with their xref table."""
    out, offs = bytearray(b"%PDF-1.4\n"), []
    for i, o in enumerate(objs, 1):
        offs.append(len(out))
        out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
    x = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offs)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
    with open(path, "wb") as f:
        f.write(out)


def page_pdf(path, shape, n):
    rnd = random.Random(n)
    fs, lead = FS, LEAD
    if shape == "spacechar":
        fs, lead = 10.0, 12.0
    lines, rows = lines_of(shape, n, rnd)
    extent = 40 + rows * lead
    width = {"table": 700, "dense": 700, "spacechar": 8400}.get(shape, 300)
    height = extent
    if shape == "table":
        # each row its own text object, its cells 60 points apart
        body = "\n".join("BT /F1 %g Tf 20 %.1f Td %s ET" % (fs, extent - 20 - i * lead, l)
                         for i, l in enumerate(lines))
    elif shape == "rotated":
        # lines run upwards, the next one to the right
        width, height = extent, 300
        body = "BT /F1 %g Tf %g TL 0 1 -1 0 20 20 Tm\n%s\nET" % (fs, lead, "\n".join(lines))
    else:
        body = "BT /F1 %g Tf %g TL 20 %.1f Td\n%s\nET" % (fs, lead, extent - 20, "\n".join(lines))
    content = body.encode()
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %.1f] /Resources << /Font << /F1 5 0 R >> >> "
         "/Contents 4 0 R >>" % (width, height)).encode(),
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ]
    write_pdf(path, objs)


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in SHAPES:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    page_pdf(sys.argv[3], sys.argv[1], int(sys.argv[2]))
