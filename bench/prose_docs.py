#!/usr/bin/python3
"""Text-only prose documents from two producers, for the plain-prose
benchmark: groff -ms (gropdf, its own Type 1 fonts embedded) and ReportLab
(platypus paragraphs in the standard Helvetica and Times), each of 14 to 100
pages of headings and justified paragraphs of made-up words.

Usage: bench/prose_docs.py OUTDIR [COUNT]   (COUNT documents, default 20,
half from each producer; a producer that is missing is left out with a note)
       bench/prose_docs.py --uniform PAGES OUT.pdf   (one document written
here, no producer needed: PAGES pages of 50 lines of 75 characters of
made-up words, Helvetica 10 pt, one compressed content stream a page)
"""
import os
import random
import shutil
import subprocess
import sys
import zlib

from huge_page import write_pdf

SYLLABLES = ["ex", "tra", "ction", "pa", "ge", "glyph", "the", "of", "do", "cu", "ment", "te", "xt", "and",
             "ben", "ch", "mark", "con", "tent", "stre", "am", "font", "li", "ne", "to", "is", "wi", "th",
             "rea", "der", "ta", "ble", "num", "ber", "or", "in", "on", "at", "for", "by"]


def word(rnd):
    return "".join(rnd.choice(SYLLABLES) for _ in range(rnd.choice((1, 1, 2, 2, 3, 4))))


def sentence(rnd):
    s = " ".join(word(rnd) for _ in range(rnd.randint(6, 22)))
    return s[0].upper() + s[1:] + rnd.choice((".", ".", ".", ";", "?"))


def paragraph(rnd):
    return " ".join(sentence(rnd) for _ in range(rnd.randint(3, 9)))


def sections(rnd, pages):
    """About 7 paragraphs a page, a heading every 5 to 12 paragraphs."""
    out, left = [], pages * 7
    while left > 0:
        k = min(left, rnd.randint(5, 12))
        out.append((sentence(rnd).rstrip(".;?"), [paragraph(rnd) for _ in range(k)]))
        left -= k
    return out


def groff_doc(path, rnd, pages):
    src = [".TL", sentence(rnd).rstrip(".;?"), ".AU", "A. Writer", ".AB", paragraph(rnd), ".AE"]
    for i, (head, paras) in enumerate(sections(rnd, pages), 1):
        src += [".NH", head]
        for p in paras:
            src += [".PP", p]
    data = ("\n".join(src) + "\n").encode()
    with open(path, "wb") as f:
        subprocess.run(["groff", "-ms", "-Tpdf"], input=data, stdout=f, check=True)


def reportlab_doc(path, rnd, pages):
    from reportlab.lib.pagesizes import A4
    from reportlab.lib.styles import getSampleStyleSheet
    from reportlab.platypus import Paragraph, SimpleDocTemplate
    styles = getSampleStyleSheet()
    body = styles["BodyText"] if rnd.random() < 0.5 else styles["Normal"]
    body.alignment = 4  # justified
    story = [Paragraph(sentence(rnd).rstrip(".;?"), styles["Title"])]
    for head, paras in sections(rnd, pages):
        story.append(Paragraph(head, styles["Heading2"]))
        story += [Paragraph(p, body) for p in paras]
    SimpleDocTemplate(path, pagesize=A4).build(story)


def uniform_doc(path, pages, lines=50, chars=75):
    """pages pages of lines lines of exactly chars characters each."""
    rnd = random.Random(pages)
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
            3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}
    kids = []
    for i in range(pages):
        rows = []
        for _ in range(lines):
            s = ""
            while len(s) < chars:
                s += word(rnd) + " "
            rows.append("(%s) Tj T*" % s[:chars])
        data = zlib.compress(("BT /F1 10 Tf 12 TL 56 770 Td\n%s\nET" % "\n".join(rows)).encode())
        page, content = 4 + 2 * i, 5 + 2 * i
        kids.append("%d 0 R" % page)
        objs[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                      b"/Contents %d 0 R >>" % content)
        objs[content] = b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream"
    objs[2] = ("<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), pages)).encode()
    write_pdf(path, [objs[n] for n in range(1, len(objs) + 1)])


def producers():
    have = []
    if shutil.which("groff"):
        have.append(("groff", groff_doc))
    try:
        import reportlab  # noqa: F401
        have.append(("reportlab", reportlab_doc))
    except ImportError:
        print("note: reportlab is missing (tools/install-corpus-deps.sh); groff only", file=sys.stderr)
    return have


def make(outdir, count=20):
    """The documents' paths, made once (kept when they exist)."""
    os.makedirs(outdir, exist_ok=True)
    have = producers()
    if not have:
        sys.exit("no producer: install groff or reportlab")
    paths = []
    for i in range(count):
        name, fn = have[i % len(have)]
        rnd = random.Random(1000 + i)
        pages = rnd.randint(14, 100)
        path = os.path.join(outdir, "%s-%02d.pdf" % (name, i))
        if not os.path.exists(path):
            fn(path, rnd, pages)
        paths.append(path)
    return paths


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--uniform":
        uniform_doc(sys.argv[3], int(sys.argv[2]))
        sys.exit(0)
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    for p in make(sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else 20):
        print(p)
