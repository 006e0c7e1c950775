#!/usr/bin/python3
"""Content streams of a small PDF corpus, for the content parser's benchmark
and its differential check against qpdf's tokenizer (python3-pikepdf).

    tools/content_corpus.py make OUTDIR
        builds PDFs with groff (gropdf, and PostScript through ghostscript's
        ps2pdf) from installed manual pages, takes a few PDFs of
        texlive-latex-base-doc, decompresses them with qpdf --qdf, and writes
        every page's and every Form XObject's content stream as
        OUTDIR/streams/NNNN.bin, all of them joined as OUTDIR/pages.bin
    tools/content_corpus.py ops FILE...
        prints, per file, the operators qpdf's tokenizer finds with their
        operand counts, one "operator count" line each (an inline image as
        "BI" with its dictionary's entry count and data length)

The packages come from tools/install-corpus-deps.sh.
"""

import glob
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
        xobjs = page.obj.get("/Resources", {}).get("/XObject", {})
        for _, x in xobjs.items():
            if x.get("/Subtype") == "/Form" and x.objgen not in seen:
                seen.add(x.objgen)
                yield x.read_bytes()


def ops(files):
    import pikepdf
    for name in files:
        with open(name, "rb") as f:
            data = f.read()
        pdf = pikepdf.new()
        stream = pikepdf.Stream(pdf, data)
        print("# %s" % name)
        for operands, op in pikepdf.parse_content_stream(stream):
            if isinstance(operands, pikepdf.PdfInlineImage) or str(op) == "INLINE IMAGE":
                img = operands[0] if not isinstance(operands, pikepdf.PdfInlineImage) else operands
                print("BI %d %d" % (len(img.obj.keys()), len(img.unparse()) if False else len(img._data._inline_image_raw_bytes() if hasattr(img._data, '_inline_image_raw_bytes') else b'')))
                continue
            print("%s %d" % (op, len(operands)))


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "ops":
        ops(sys.argv[2:])
    else:
        sys.exit(__doc__)
