#!/usr/bin/python3
"""Tables of ZEPML on ReportLab pages: two tables made by ReportLab's Table
flowable, one with compact rows and one (on a page of its own) with the
default padding and a grid, each after a paragraph, come out as one Table
each with a Row per table row and a Cell per cell, the cell texts in row
order, and the paragraphs stay outside them.

usage: zepml_table_check.py ZEPML_DUMP
  Exit 77 when ReportLab is missing.
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

DATA = [["Fruit", "Amount", "Date"],
        ["apples", "12.50", "2024-01-03"],
        ["pears", "7.25", "2024-02-11"],
        ["plums", "19.00", "2024-03-09"]]


def make_table(path):
    from reportlab.lib.pagesizes import A4
    from reportlab.lib.styles import getSampleStyleSheet
    from reportlab.lib import colors
    from reportlab.platypus import PageBreak, Paragraph, SimpleDocTemplate, Table, TableStyle
    doc = SimpleDocTemplate(path, pagesize=A4, invariant=1)
    compact = Table(DATA)
    # rows set at the text leading
    compact.setStyle(TableStyle([("TOPPADDING", (0, 0), (-1, -1), 0), ("BOTTOMPADDING", (0, 0), (-1, -1), 0)]))
    # rows set further apart than the text leading, by the padding
    padded = Table(DATA)
    padded.setStyle(TableStyle([("GRID", (0, 0), (-1, -1), 0.5, colors.black)]))
    st = getSampleStyleSheet()
    doc.build([Paragraph("Text before the tables.", st["Normal"]), compact,
               PageBreak(), Paragraph("Text before the second table.", st["Normal"]), padded])


def local(tag):
    return tag.rsplit("}", 1)[-1]


def texts(el):
    return [t.text or "" for t in el.iter() if local(t.tag) == "Text"]


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    try:
        import reportlab  # noqa: F401
    except ImportError:
        print("ReportLab missing")
        return 77
    with tempfile.TemporaryDirectory() as work:
        pdf = os.path.join(work, "table.pdf")
        make_table(pdf)
        xml = subprocess.run([argv[1], "-o", "granularity=word", pdf], capture_output=True, check=True).stdout
    root = ET.fromstring(xml)
    problems = []
    tables = [e for e in root.iter() if local(e.tag) == "Table"]
    if len(tables) != 2:
        problems.append("%d tables, expected 2" % len(tables))
    for table in tables:
        rows = [e for e in table if local(e.tag) == "Row"]
        got = [[" ".join(texts(c)) for c in r if local(c.tag) == "Cell"] for r in rows]
        if got != DATA:
            problems.append("cells %r, expected %r" % (got, DATA))
        inside = " ".join(texts(table))
        if "before" in inside:
            problems.append("a paragraph inside a table")
    words = " ".join(texts(root))
    if words.count("before") != 2:
        problems.append("a paragraph missing")
    for p in problems:
        print(p)
    print("table check: %s" % ("ok" if not problems else "%d problems" % len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
