#!/usr/bin/env python3
"""Glyph origins of ZEPML against mutool's structured text.

For each PDF given (first PAGES pages), every Glyph of zep_zepml_dump at
granularity glyph (geometry) is looked up among the characters of
"mutool draw -F stext" of the same page (origins flipped to PDF space by the
page height): a glyph counts as matched when a character with the same text
lies within TOL points in x and in y. Prints per file the glyphs, the
matched share and the largest distance to the nearest same character.

usage: zepml_vs_mutool.py [-b BUILD_DIR] [-n PAGES] [-t TOL] PDF...
"""
import argparse
import collections
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

NS = "{http://zepml.invalid/ns/5.2}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-b", default="build-rel")
    ap.add_argument("-n", type=int, default=3)
    ap.add_argument("-t", type=float, default=0.02)
    ap.add_argument("pdfs", nargs="+")
    a = ap.parse_args()
    dump = os.path.join(a.b, "tests", "zep_zepml_dump")
    total = matched = 0
    for pdf in a.pdfs:
        z = subprocess.run([dump, "-n", str(a.n), "-o", "granularity=glyph zepml={glyphdetails={geometry}}", pdf],
                           capture_output=True, timeout=300)
        m = subprocess.run(["mutool", "draw", "-q", "-F", "stext", "-o", "-", pdf, "1-%d" % a.n], capture_output=True,
                           timeout=300)
        if z.returncode != 0 or m.returncode != 0:
            print("%s: skipped" % os.path.basename(pdf))
            continue
        zroot = ET.fromstring(z.stdout)
        mroot = ET.fromstring(m.stdout)
        mpages = mroot.findall("page")
        n = ok = 0
        worst = 0.0
        for page in zroot.iter(NS + "Page"):
            k = int(page.get("number")) - 1
            if k >= len(mpages):
                continue
            mp = mpages[k]
            h = float(mp.get("height"))
            chars = collections.defaultdict(list)
            for c in mp.iter("char"):
                chars[c.get("c")].append((float(c.get("x")), h - float(c.get("y"))))
            for g in page.iter(NS + "Glyph"):
                t = g.text or ""
                if not t.strip():
                    continue
                x, y = float(g.get("x")), float(g.get("y"))
                cands = chars.get(t[0], [])
                n += 1
                d = min((max(abs(cx - x), abs(cy - y)) for cx, cy in cands), default=float("inf"))
                if d <= a.t:
                    ok += 1
                elif d != float("inf"):
                    worst = max(worst, d)
        total += n
        matched += ok
        print("%s: %d glyphs, %.2f %% within %.2f pt, largest other distance %.3f" % (
            os.path.basename(pdf), n, 100.0 * ok / n if n else 100.0, a.t, worst))
    print("all: %d glyphs, %.2f %% within %.2f pt" % (total, 100.0 * matched / total if total else 100.0, a.t))
    return 0


if __name__ == "__main__":
    sys.exit(main())
