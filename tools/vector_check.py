#!/usr/bin/python3
"""Vector geometry of the graphics-state tracker against MuPDF; not part of
the test run.

    tools/vector_check.py make OUTDIR      make the ReportLab table pages
    tools/vector_check.py TRACE DIR...     compare every PDF below the DIRs

TRACE is tools/glyph_trace.cpp built (zep_glyph_trace in the tests' build
folder), run with --vector. For every page, the filled and stroked objects
the tracker keeps are compared in content order with the fill_path and
stroke_path elements of `mutool trace`: each path's points (curves by their
exact extremes) through the element's transform, flipped back into page
space, give a box that must equal the tracker's within 0.01. An object both
filled and stroked (B, b) stands for two elements with the same path. Clip
paths are left out: MuPDF reports clips by their own rules. The shape flags
are counted per kind. Packages: python3-reportlab, mupdf-tools.
"""
import os
import re
import subprocess
import sys

TOL = 0.01
FILL, STROKE, CLIP = 2, 4, 1
SHAPES = [(16, "point"), (32, "horizontal"), (64, "vertical"), (128, "rectangle"), (256, "rectgrid"),
          (512, "bbox")]


def make(out):
    from reportlab.lib import colors
    from reportlab.lib.pagesizes import A4
    from reportlab.platypus import SimpleDocTemplate, Table, TableStyle
    from reportlab.pdfgen import canvas

    os.makedirs(out, exist_ok=True)
    data = [["Item", "Qty", "Price", "Total"]]
    data += [[f"Row {i}", str(i), f"{i * 1.5:.2f}", f"{i * i * 1.5:.2f}"] for i in range(1, 30)]
    table = Table(data, colWidths=[120, 60, 80, 80])
    table.setStyle(TableStyle([
        ("GRID", (0, 0), (-1, -1), 0.5, colors.grey),
        ("BACKGROUND", (0, 0), (-1, 0), colors.lightblue),
        ("LINEBELOW", (0, 0), (-1, 0), 1.5, colors.black),
        ("BOX", (0, 0), (-1, -1), 2, colors.black),
        ("ROWBACKGROUNDS", (0, 1), (-1, -1), [colors.white, colors.whitesmoke]),
    ]))
    SimpleDocTemplate(os.path.join(out, "reportlab-table.pdf"), pagesize=A4).build([table])

    # rotated and scaled rulings, a rounded box (curves) and a fill-and-stroke
    c = canvas.Canvas(os.path.join(out, "reportlab-shapes.pdf"), pagesize=A4)
    c.saveState()
    c.translate(300, 400)
    c.rotate(20)
    c.scale(1.2, 0.7)
    for i in range(6):
        c.line(0, i * 15, 200, i * 15)
        c.line(i * 40, 0, i * 40, 75)
    c.restoreState()
    c.setFillColor(colors.yellow)
    c.roundRect(50, 600, 200, 80, 12, stroke=1, fill=1)
    c.circle(400, 650, 40, stroke=1, fill=0)
    c.rect(60, 100, 300, 40, stroke=1, fill=1)
    c.showPage()
    c.save()


def bezier_extremes(p0, p1, p2, p3):
    """Points at the ends and at the extremes of a cubic, per coordinate."""
    pts = [p0, p3]
    for k in (0, 1):
        a = -p0[k] + 3 * p1[k] - 3 * p2[k] + p3[k]
        b = 2 * (p0[k] - 2 * p1[k] + p2[k])
        c = p1[k] - p0[k]
        roots = []
        if abs(a) < 1e-12:
            if abs(b) > 1e-12:
                roots.append(-c / b)
        else:
            d = b * b - 4 * a * c
            if d >= 0:
                roots += [(-b + d ** 0.5) / (2 * a), (-b - d ** 0.5) / (2 * a)]
        for t in roots:
            if 0 < t < 1:
                u = 1 - t
                pts.append(tuple(u ** 3 * p0[j] + 3 * u * u * t * p1[j] + 3 * u * t * t * p2[j] + t ** 3 * p3[j]
                                 for j in (0, 1)))
    return pts


def mupdf_paths(path):
    """Per page: (kind, box in device space) of every fill_path and stroke_path."""
    p = subprocess.run(["mutool", "trace", path], capture_output=True, timeout=300)
    pages, page, cur = {}, 0, None
    num = r'="([^"]+)"'
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        m = re.search(r'<page number="(\d+)"', line)
        if m:
            page = int(m.group(1))
            pages[page] = []
            continue
        m = re.search(r'<(fill_path|stroke_path|clip_path|clip_stroke_path)\b.*?transform' + num, line)
        if m:
            t = [float(v) for v in m.group(2).split()]
            cur = {"kind": m.group(1), "m": t, "pts": [], "last": (0, 0)}
            if line.rstrip().endswith("/>"):
                cur = None
            continue
        if cur is None:
            continue
        if re.match(r'\s*</(fill_path|stroke_path|clip_path|clip_stroke_path)>', line):
            if cur["kind"] in ("fill_path", "stroke_path") and cur["pts"]:
                a, b, c, d, e, f = cur["m"]
                xs = [a * x + c * y + e for x, y in cur["pts"]]
                ys = [b * x + d * y + f for x, y in cur["pts"]]
                pages[page].append((cur["kind"], (min(xs), min(ys), max(xs), max(ys))))
            cur = None
            continue
        m = re.search(r'<(moveto|lineto) x' + num + ' y' + num, line)
        if m:
            pt = (float(m.group(2)), float(m.group(3)))
            cur["pts"].append(pt)
            cur["last"] = pt
            continue
        m = re.search(r'<curveto x1' + num + ' y1' + num + ' x2' + num + ' y2' + num + ' x3' + num + ' y3' + num,
                      line)
        if m:
            v = [float(g) for g in m.groups()]
            p3 = (v[4], v[5])
            cur["pts"] += bezier_extremes(cur["last"], (v[0], v[1]), (v[2], v[3]), p3)
            cur["last"] = p3
    return pages


def ours(trace, path):
    p = subprocess.run([trace, "--vector", path], capture_output=True, timeout=300)
    size, objs = {}, {}
    for line in p.stdout.decode("latin-1").splitlines():
        w = line.split()
        if w[0] == "P":
            size[int(w[1])] = (float(w[2]), float(w[3]))
            objs[int(w[1])] = []
        elif w[0] == "V":
            objs[int(w[1])].append((int(w[2]), tuple(float(v) for v in w[3:7])))
    return size, objs


def check(trace, files):
    compared = bad = 0
    worst = 0.0
    shapes = {}
    for path in files:
        size, our = ours(trace, path)
        theirs = mupdf_paths(path)
        for pn, objs in our.items():
            height = size[pn][1]
            mine = []
            for flags, box in objs:
                if not flags & (FILL | STROKE):
                    continue
                for name in [n for f, n in SHAPES if flags & f]:
                    shapes[name] = shapes.get(name, 0) + 1
                if flags & FILL:
                    mine.append(("fill_path", box))
                if flags & STROKE:
                    mine.append(("stroke_path", box))
            mu = [(k, (b[0], height - b[3], b[2], height - b[1])) for k, b in theirs.get(pn, [])]
            if len(mu) != len(mine):
                print(f"{path} page {pn}: {len(mine)} painted paths, MuPDF {len(mu)}")
                bad += 1
            for (k, box), (mk, mbox) in zip(mine, mu):
                compared += 1
                dev = max(abs(u - v) for u, v in zip(box, mbox))
                worst = max(worst, dev)
                if k != mk or dev > TOL:
                    bad += 1
                    if bad <= 40:
                        print(f"{path} page {pn}: {k} {box} MuPDF {mk} {tuple(round(v, 4) for v in mbox)}")
    print(f"paths compared {compared}, mismatches {bad}, largest deviation {worst:.4f}; shapes "
          + ", ".join(f"{n} {c}" for n, c in sorted(shapes.items())))
    return 1 if bad else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
        return 0
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    files = []
    for d in sys.argv[2:]:
        for root, _, names in os.walk(d):
            files += [os.path.join(root, n) for n in names if n.lower().endswith(".pdf")]
    return check(sys.argv[1], sorted(files))


if __name__ == "__main__":
    sys.exit(main())
