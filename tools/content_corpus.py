#!/usr/bin/python3
"""Content streams of a small PDF corpus, for the content parser's benchmark
and its differential check against qpdf's tokenizer (python3-pikepdf).

    tools/content_corpus.py make OUTDIR
        builds PDFs with groff (gropdf, and PostScript through ghostscript's
        ps2pdf) from installed manual pages, takes a few PDFs of
        texlive-latex-base-doc and one made with pdflatex (Type 1 fonts,
        kerned TJ, an included page as a Form XObject), decompresses them with qpdf --qdf, and writes
        every page's and every Form XObject's content stream as
        OUTDIR/streams/NNNN.bin, all of them joined as OUTDIR/pages.bin;
        tools/corpus-check.sh --make DIR calls it with OUTDIR = DIR/content
    tools/content_corpus.py ops FILE...
        prints, per file, the known operators qpdf's tokenizer finds with
        their operand counts, one "operator count" line each (an inline
        image as "BI", its keys without Length and its data length)
    tools/content_corpus.py compare OURS QPDF
        compares two such listings file by file
    tools/content_corpus.py pages PDF...
        the same listing per page ("# PDF pN") and per Form XObject reached
        from a page's resources ("# PDF fOBJ"), for the page parser's
        driver (tests' zep_content_pages)
    tools/content_corpus.py pagecompare OURS QPDF
        compares the sections the driver printed; forms it did not enter
        (never drawn) are only counted

The packages come from tools/install-corpus-deps.sh.
"""

import glob
import re
import gzip
import os
import subprocess
import sys

MAN_PAGES = ["bash", "groff", "gs", "qpdf", "find", "tar"]
TEX_DOCS = ["classes", "clsguide", "fntguide", "usrguide", "lppl", "source2e"]


def make(out):
    work = os.path.join(out, "pdf")
    os.makedirs(work, exist_ok=True)
    streams = os.path.join(out, "streams")
    os.makedirs(streams, exist_ok=True)
    # a run that finds fewer streams must not leave an earlier run's behind
    for old in glob.glob(os.path.join(streams, "*.bin")):
        os.remove(old)
    pdfs = []
    for name in MAN_PAGES:
        src = glob.glob("/usr/share/man/man1/%s.1.gz" % name)
        if not src:
            continue
        text = gzip.open(src[0]).read()
        target = os.path.join(work, "%s-gropdf.pdf" % name)
        with open(target, "wb") as f:
            subprocess.run(["groff", "-man", "-Tpdf"], input=text, stdout=f, check=True,
                           stderr=subprocess.DEVNULL)
        pdfs.append(target)
        ps = subprocess.run(["groff", "-man", "-Tps"], input=text, stdout=subprocess.PIPE, check=True,
                            stderr=subprocess.DEVNULL).stdout
        target = os.path.join(work, "%s-ps2pdf.pdf" % name)
        subprocess.run(["ps2pdf", "-", target], input=ps, check=True)
        pdfs.append(target)
    target = os.path.join(work, "reportlab.pdf")
    reportlab_pdf(target)
    pdfs.append(target)
    # Form XObjects: reportlab's nested forms, and qpdf's overlay, which
    # turns the pages of one file into forms drawn on the pages of another
    target = os.path.join(work, "reportlab-forms.pdf")
    reportlab_forms_pdf(target)
    pdfs.append(target)
    base = os.path.join(work, "tar-gropdf.pdf")
    if os.path.exists(base):
        target = os.path.join(work, "overlay-qpdf.pdf")
        subprocess.run(["qpdf", base, "--overlay", os.path.join(work, "reportlab.pdf"), "--repeat=1-z", "--",
                        target], check=True)
        pdfs.append(target)
    # cairo: Identity-H fonts from DejaVu and Noto CJK
    for font in ("DejaVu Sans 11", "Noto Sans CJK JP 11"):
        target = os.path.join(work, "pango-%s.pdf" % "".join(font.split()[:-1]).lower())
        subprocess.run(["pango-view", "--no-display", "--font", font, "--output", target, "--text",
                        "Grüße, ünïcödé — テキスト 中文 한국어 " * 40], check=True, stderr=subprocess.DEVNULL)
        pdfs.append(target)
    # a Type 3 font of a small PostScript program, through ps2pdf
    target = os.path.join(work, "type3-ps2pdf.pdf")
    subprocess.run(["ps2pdf", "-", target], input=TYPE3_PS.encode(), check=True)
    pdfs.append(target)
    # pdflatex: embedded Type 1 subsets, kerned TJ arrays, and a groff page
    # included as a Form XObject
    if os.path.exists(os.path.join(work, "tar-gropdf.pdf")):
        target = latex_pdf(work, os.path.join(work, "tar-gropdf.pdf"))
        if target:
            pdfs.append(target)
    for name in TEX_DOCS:
        for p in glob.glob("/usr/share/doc/texlive-doc/latex/base/%s.pdf" % name):
            pdfs.append(p)
    import pikepdf
    n = 0
    with open(os.path.join(out, "pages.bin"), "wb") as joined:
        for p in pdfs:
            qdf = os.path.join(work, os.path.basename(p) + ".qdf")
            subprocess.run(["qpdf", "--qdf", "--object-streams=disable", p, qdf], check=False)
            with pikepdf.open(qdf) as pdf:
                for data in content_streams(pdf):
                    with open(os.path.join(streams, "%04d.bin" % n), "wb") as f:
                        f.write(data)
                    joined.write(data + b"\n")
                    n += 1
    print("%d content streams in %s" % (n, streams))



LATEX_SRC = r"""\documentclass{article}
\usepackage{graphicx}
\begin{document}
AVAST Wave Toyota -- ``kerned'' text, fi ff ffl, $\sum_{i=1}^n x_i^2 \le \int_0^1 f$.
\par\includegraphics[width=8cm,page=1]{included.pdf}
\end{document}
"""


def latex_pdf(work, included):
    tex = os.path.join(work, "latex")
    os.makedirs(tex, exist_ok=True)
    subprocess.run(["cp", included, os.path.join(tex, "included.pdf")], check=True)
    with open(os.path.join(tex, "doc.tex"), "w") as f:
        f.write(LATEX_SRC)
    r = subprocess.run(["pdflatex", "-interaction=nonstopmode", "-halt-on-error", "doc.tex"], cwd=tex,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        return None
    target = os.path.join(work, "pdflatex.pdf")
    os.replace(os.path.join(tex, "doc.pdf"), target)
    return target

TYPE3_PS = """%!PS
8 dict begin
/FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def
/Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for
Encoding 65 /box put Encoding 66 /tri put
/CharProcs 3 dict def
CharProcs begin
/.notdef {} def
/box { 0 0 moveto 0 800 lineto 800 800 lineto 800 0 lineto closepath fill } def
/tri { 0 0 moveto 400 800 lineto 800 0 lineto closepath stroke } def
end
/BuildGlyph { 1000 0 0 0 1000 1000 setcachedevice exch /CharProcs get exch 2 copy known not
  { pop /.notdef } if get exec } bind def
/BuildChar { 1 index /Encoding get exch get 1 index /BuildGlyph get exec } bind def
currentdict end /Boxes exch definefont pop
/Boxes findfont 24 scalefont setfont
72 720 moveto (ABBA AB BA) show 72 680 moveto (BABA) show
showpage
"""


def reportlab_pdf(target):
    """Text of the standard fonts with spacing, scaling and rise, paths, and
    inline images of each colour model."""
    from PIL import Image
    from reportlab.pdfgen import canvas
    c = canvas.Canvas(target, pageCompression=0)
    for page in range(3):
        y = 800
        for font in ("Helvetica", "Times-Roman", "Courier", "Symbol"):
            t = c.beginText(40, y)
            t.setFont(font, 11)
            t.setCharSpace(page * 0.3)
            t.setWordSpace(page)
            t.setHorizScale(90 + page * 10)
            t.setRise(page - 1)
            t.textLine("The quick brown fox (jumps) over \\ the lazy dog %d" % page)
            c.drawText(t)
            y -= 20
        for i, mode in enumerate(("L", "RGB", "CMYK", "1")):
            img = Image.new(mode, (5 + i, 3 + page))
            for x in range(img.size[0]):
                img.putpixel((x, x % img.size[1]), 1 if mode == "1" else 200 if mode == "L" else (10, 200, 30, 0)[:len(mode)])
            c.drawInlineImage(img, 40 + 60 * i, 500, 50, 30)
        c.setLineWidth(0.5 + page)
        c.bezier(40, 400, 80, 450, 120, 350, 160, 400)
        c.rect(200, 380, 50, 40, fill=1)
        c.showPage()
    c.save()


def reportlab_forms_pdf(target):
    """Forms drawn from pages and from other forms, some more than once,
    one of them holding an inline image."""
    from PIL import Image
    from reportlab.pdfgen import canvas
    c = canvas.Canvas(target, pageCompression=0)
    c.beginForm("leaf")
    c.setFont("Helvetica", 9)
    c.drawString(0, 0, "leaf form (text) \\ [1]")
    c.rect(0, 10, 20, 5, fill=1)
    img = Image.new("L", (4, 3))
    c.drawInlineImage(img, 30, 0, 8, 6)
    c.endForm()
    c.beginForm("branch")
    c.doForm("leaf")
    c.translate(0, 20)
    c.doForm("leaf")
    c.bezier(0, 0, 10, 20, 30, 40, 50, 0)
    c.endForm()
    for page in range(3):
        c.drawString(40, 800, "page %d" % page)
        for i in range(page + 2):
            c.saveState()
            c.translate(40 + 80 * i, 600)
            c.doForm("branch" if i % 2 else "leaf")
            c.restoreState()
        c.showPage()
    c.save()


def content_streams(pdf):
    import pikepdf
    seen = set()
    for page in pdf.pages:
        contents = page.obj.get("/Contents")
        if contents is None:
            continue
        if isinstance(contents, pikepdf.Array):
            yield b"\n".join(c.read_bytes() for c in contents)
        else:
            yield contents.read_bytes()
        res = page.obj.get("/Resources", {})
        for _, x in res.get("/XObject", {}).items():
            if x.get("/Subtype") == "/Form" and x.objgen not in seen:
                seen.add(x.objgen)
                yield x.read_bytes()
        # glyph procedures of Type 3 fonts
        for _, font in res.get("/Font", {}).items():
            if font.get("/Subtype") == "/Type3" and font.objgen not in seen:
                seen.add(font.objgen)
                for _, proc in font.get("/CharProcs", {}).items():
                    yield proc.read_bytes()


def operator_words():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    words = set()
    with open(os.path.join(root, "generated", "pageparser", "zx_optab.inc"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r'^\{"((?:[^"\\]|\\.)*)",', line)
            if m:
                words.add(m.group(1).replace('\\"', '"').replace("\\\\", "\\"))
    # qpdf reads these as operands
    return words - {"true", "false", "null"}


def ops(files):
    import pikepdf
    words = operator_words()
    for name in files:
        with open(name, "rb") as f:
            data = f.read()
        pdf = pikepdf.new()
        print("# %s" % name)
        for inst in pikepdf.parse_content_stream(pikepdf.Stream(pdf, data)):
            op = str(inst.operator)
            if op == "INLINE IMAGE":
                img = inst.operands[0]
                keys = sorted(str(k)[1:] for k in img.obj.keys() if str(k) != "/Length")
                raw = img._data._inline_image_raw_bytes().rstrip(b"\0\t\n\f\r ")
                print("BI %s %d" % (" ".join("/" + k for k in keys), len(raw)))
            elif op in words:
                print("%s %d" % (op, len(inst.operands)))


def print_ops(data, words):
    import pikepdf
    pdf = pikepdf.new()
    for inst in pikepdf.parse_content_stream(pikepdf.Stream(pdf, data)):
        op = str(inst.operator)
        if op == "INLINE IMAGE":
            img = inst.operands[0]
            keys = sorted(str(k)[1:] for k in img.obj.keys() if str(k) != "/Length")
            raw = img._data._inline_image_raw_bytes().rstrip(b"\0\t\n\f\r ")
            print("BI %s %d" % (" ".join("/" + k for k in keys), len(raw)))
        elif op in words:
            print("%s %d" % (op, len(inst.operands)))


def page_ops(files):
    import pikepdf
    words = operator_words()
    for name in files:
        with pikepdf.open(name) as pdf:
            seen = set()

            def forms(res):
                xobjects = res.get("/XObject") if res is not None else None
                if not isinstance(xobjects, pikepdf.Dictionary):
                    return
                for _, x in xobjects.items():
                    if not isinstance(x, pikepdf.Stream) or x.get("/Subtype") != "/Form" or x.objgen in seen:
                        continue
                    seen.add(x.objgen)
                    print("# %s f%d" % (name, x.objgen[0]))
                    print_ops(x.read_bytes(), words)
                    forms(x.get("/Resources", res))

            for n, page in enumerate(pdf.pages, 1):
                contents = page.obj.get("/Contents")
                if contents is None:
                    continue
                if isinstance(contents, pikepdf.Array):
                    data = b"\n".join(c.read_bytes() for c in contents)
                else:
                    data = contents.read_bytes()
                print("# %s p%d" % (name, n))
                print_ops(data, words)
                forms(page.obj.get("/Resources") or page.resources)


def page_compare(ours, qpdf):
    a, b = sections(ours), sections(qpdf)
    bad = 0
    for name in sorted(a):
        x, y = a[name], b.get(name)
        if y is None or x != y:
            bad += 1
            y = y or []
            i = next((k for k in range(min(len(x), len(y))) if x[k] != y[k]), min(len(x), len(y)))
            print("differs: %s at instruction %d: ours %r, qpdf %r" % (name, i, x[i:i + 2], y[i:i + 2]))
    print("%d streams read through the pages, %d differ; %d forms never drawn" %
          (len(a), bad, len(set(b) - set(a))))
    return bad == 0


def sections(path):
    out, name = {}, None
    with open(path, encoding="latin-1") as f:
        for line in f:
            if line.startswith("# "):
                name = line[2:].rstrip("\n")
                out[name] = []
            elif name is not None:
                out[name].append(line.rstrip("\n"))
    return out


def compare(ours, qpdf):
    a, b = sections(ours), sections(qpdf)
    bad = 0
    for name in sorted(set(a) | set(b)):
        x, y = a.get(name, []), b.get(name, [])
        if x != y:
            bad += 1
            i = next((k for k in range(min(len(x), len(y))) if x[k] != y[k]), min(len(x), len(y)))
            print("differs: %s at instruction %d: ours %r, qpdf %r" % (name, i, x[i:i + 2], y[i:i + 2]))
    print("%d streams, %d differ" % (len(set(a) | set(b)), bad))
    return bad == 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "ops":
        ops(sys.argv[2:])
    elif len(sys.argv) >= 3 and sys.argv[1] == "pages":
        page_ops(sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "pagecompare":
        sys.exit(0 if page_compare(sys.argv[2], sys.argv[3]) else 1)
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        sys.exit(0 if compare(sys.argv[2], sys.argv[3]) else 1)
    else:
        sys.exit(__doc__)
