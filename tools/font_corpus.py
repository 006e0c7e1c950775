#!/usr/bin/python3
"""PDFs for tools/font_widths_check.py that the content corpus lacks:

    tools/font_corpus.py make OUTDIR

ReportLab: a standard-14 font without /Widths, CID fonts with UniJIS-UCS2-H,
UniJIS-UCS2-V and 90ms-RKSJ-H; pdflatex with \\pdfgentounicode=0 (no
ToUnicode maps, so the encodings alone give the code values). The packages
come from tools/install-corpus-deps.sh."""
import os
import shutil
import subprocess
import sys
import tempfile


def reportlab_pdfs(out):
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.cidfonts import CIDFont, UnicodeCIDFont
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(os.path.join(out, "reportlab-std14.pdf"))
    for i, name in enumerate(["Helvetica", "Times-Bold", "Courier", "Symbol", "ZapfDingbats"]):
        c.setFont(name, 12)
        c.drawString(72, 700 - 20 * i, "Hello abc")
    c.save()
    fonts = [UnicodeCIDFont("HeiseiMin-W3"), UnicodeCIDFont("HeiseiMin-W3", isVertical=True),
             CIDFont("HeiseiMin-W3", "90ms-RKSJ-H")]
    c = canvas.Canvas(os.path.join(out, "reportlab-cid.pdf"))
    for i, f in enumerate(fonts):
        pdfmetrics.registerFont(f)
        c.setFont(f.fontName, 12)
        # reportlab passes 90ms-RKSJ text through as Latin-1: ASCII only
        text = "abc 123" if "RKSJ" in f.fontName else "\u65e5\u672c\u8a9e abc"
        c.drawString(72, 700 - 30 * i, text)
    c.save()


def pdflatex_pdf(out):
    src = r"""\pdfgentounicode=0
\documentclass{article}
\usepackage[T1]{fontenc}
\begin{document}
Width test: fi ffl ``quotes'' --- caf\'e \textbf{bold} \textit{italic} $\alpha+\beta=\gamma$
\end{document}
"""
    work = tempfile.mkdtemp()
    try:
        with open(os.path.join(work, "t.tex"), "w") as f:
            f.write(src)
        subprocess.run(["pdflatex", "-interaction=batchmode", "t.tex"], cwd=work, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        if os.path.exists(os.path.join(work, "t.pdf")):
            # a qpdf edit: classic cross-reference table, no object streams
            subprocess.run(["qpdf", "--object-streams=disable", os.path.join(work, "t.pdf"),
                            os.path.join(out, "pdflatex-notounicode.pdf")], check=False)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    if len(argv) != 3 or argv[1] != "make":
        print(__doc__)
        return 2
    os.makedirs(argv[2], exist_ok=True)
    reportlab_pdfs(argv[2])
    pdflatex_pdf(argv[2])
    print("\n".join(sorted(os.listdir(argv[2]))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
