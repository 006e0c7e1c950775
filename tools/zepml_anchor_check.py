#!/usr/bin/python3
"""Anchors of ZEPML at granularity word: every anchor that an Annotation,
Field or Destination names (anchor="A%d") has its A elements in the text,
a start and a stop or one rect, and no A element names an anchor that no
element names; the output is valid against zepml/zepml.rng.

usage: zepml_anchor_check.py ZEPML_DUMP [DIR...]
  Without DIR: fixtures made here with pdflatex (hyperref: sections,
  references, URLs, footnotes, an outline) and ReportLab (an AcroForm with
  text fields, check boxes, radio buttons and a choice), each with a known
  number of anchors. Exit 77 when pdflatex or ReportLab is missing.
  With DIR: every PDF below the folders (the first 5 pages of each);
  counts are printed, problems listed.
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCHEMA = os.path.join(ROOT, "zepml", "zepml.rng")

LATEX = r"""\documentclass{article}
\usepackage{hyperref}
\begin{document}
\section{Introduction}\label{sec:intro}
See Section~\ref{sec:method} and the site \url{https://example.org/} for
more\footnote{A footnote with text.}. The method of
Section~\ref{sec:method} follows.
\section{Method}\label{sec:method}
Back to Section~\ref{sec:intro}, and \href{https://example.org/x}{a named link}.
\newpage
\section{Results}
Results refer to Section~\ref{sec:intro} again.
\end{document}
"""


def make_latex(work):
    tex = os.path.join(work, "links.tex")
    with open(tex, "w") as f:
        f.write(LATEX)
    for _ in range(2):
        subprocess.run(["pdflatex", "-interaction=batchmode", "-halt-on-error", "links.tex"], cwd=work,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return os.path.join(work, "links.pdf")


def make_form(work):
    from reportlab.pdfgen import canvas
    from reportlab.lib.pagesizes import letter
    path = os.path.join(work, "form.pdf")
    c = canvas.Canvas(path, pagesize=letter)
    c.setFont("Helvetica", 12)
    c.drawString(72, 720, "Name:")
    c.acroForm.textfield(name="name", x=130, y=712, width=200, height=20)
    c.drawString(72, 680, "Agree:")
    c.acroForm.checkbox(name="agree", x=130, y=675, size=16)
    c.drawString(72, 640, "Colour:")
    for i, v in enumerate(["red", "green", "blue"]):
        c.acroForm.radio(name="colour", value=v, x=130 + 40 * i, y=635, size=16, selected=(i == 0))
    c.drawString(72, 600, "Size:")
    c.acroForm.choice(name="size", options=["small", "large"], value="small", x=130, y=592, width=100, height=20)
    c.showPage()
    c.save()
    return path


def check(dump, pdf, pages=None):
    """(named anchors, problems) of one document."""
    cmd = [dump, "-o", "granularity=word"]
    if pages:
        cmd += ["-n", str(pages)]
    r = subprocess.run(cmd + [pdf], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300)
    out = r.stdout.decode("utf-8", "replace")
    problems = []
    if r.returncode == 2:
        return 0, []
    if r.returncode != 0:
        problems.append("exit %d" % r.returncode)
    named = set(re.findall(r' anchor="(A\d+)"', out))
    written = {}
    for a, t in re.findall(r'<A id="(A\d+)" type="([a-z]+)"/>', out):
        written.setdefault(a, []).append(t)
    for a in sorted(named):
        types = written.get(a)
        if types not in (["start", "stop"], ["rect"]):
            problems.append("%s named, in the text as %s" % (a, types))
    for a in sorted(set(written) - named):
        problems.append("%s in the text, named by no element" % a)
    v = subprocess.run(["xmllint", "--noout", "--relaxng", SCHEMA, "-"], input=r.stdout,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if v.returncode != 0:
        problems.append("schema: " + v.stderr.decode("utf-8", "replace").strip().splitlines()[0])
    return len(named), problems


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    dump = sys.argv[1]
    if len(sys.argv) > 2:
        files = anchors = bad = 0
        for d in sys.argv[2:]:
            for base, _, names in os.walk(d):
                for n in sorted(names):
                    if not n.lower().endswith(".pdf"):
                        continue
                    path = os.path.join(base, n)
                    try:
                        k, problems = check(dump, path, 5)
                    except subprocess.TimeoutExpired:
                        k, problems = 0, ["timeout"]
                    files += 1
                    anchors += k
                    if problems:
                        bad += 1
                        print("%s: %s" % (path, "; ".join(problems[:3])))
        print("%d files, %d anchors named, %d files with problems" % (files, anchors, bad))
        return 1 if bad else 0
    try:
        import reportlab  # noqa: F401
    except ImportError:
        print("skipped: ReportLab missing")
        return 77
    if subprocess.run(["sh", "-c", "command -v pdflatex"], stdout=subprocess.DEVNULL).returncode != 0:
        print("skipped: pdflatex missing")
        return 77
    failed = False
    with tempfile.TemporaryDirectory() as work:
        # links: 4 internal references, 2 URLs and a footnote mark on the
        # first page, 1 reference on the second; the destinations of the
        # sections, the footnote and the pages come on top
        for name, pdf, least in (("pdflatex", make_latex(work), 8), ("reportlab", make_form(work), 6)):
            k, problems = check(dump, pdf)
            print("%s: %d anchors named%s" % (name, k, "; " + "; ".join(problems) if problems else ""))
            if problems or k < least:
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
