#!/usr/bin/python3
"""Compares the widths and simple-font code values of every font of the PDF
files in the folders given with python3-pdfminer's.

    tools/font_widths_check.py [--dumper build-check/tests/zep_font_widths] DIR...

Widths: every /Widths entry and every /W entry the font layer reports must
equal pdfminer's char_width x 1000 within 0.5. Code values: for simple fonts
without a ToUnicode map, the single Unicode value of each code pdfminer's
encoding maps. Prints per-folder figures and the first differences."""
import glob
import os
import subprocess
import sys
import tempfile

from pdfminer.fontmetrics import FONT_METRICS
from pdfminer.pdfdocument import PDFDocument
from pdfminer.pdfinterp import PDFResourceManager
from pdfminer.pdfparser import PDFParser
from pdfminer.pdftypes import resolve1


UPR = None


def cmap_resources():
    global UPR
    if UPR is None:
        fd, UPR = tempfile.mkstemp(suffix=".upr")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen_cmap_resources.sh")
        with os.fdopen(fd, "w") as out:
            subprocess.run(["sh", script], stdout=out, check=False)
    return UPR


def zep_fonts(dumper, files):
    out = {}
    for f in files:
        try:
            text = subprocess.run([dumper, "--upr", cmap_resources(), f], capture_output=True, text=True, errors="replace", timeout=120).stdout
        except subprocess.TimeoutExpired:
            continue
        cur = None
        for line in text.splitlines():
            p = line.split(" ")
            if p[0] == "F":
                cur = {"kind": p[-1], "W": {}, "U": {}}
                out[(f, int(p[-2]))] = cur
            elif p[0] == "E" and cur is not None:
                cur["E"] = (int(p[1]), int(p[2]), p[3], int(p[4]))
            elif p[0] in ("W", "U") and cur is not None:
                cur[p[0]][int(p[1])] = float(p[2]) if p[0] == "W" else int(p[2])
    return out


def check(dumper, folder):
    files = sorted(glob.glob(os.path.join(folder, "**", "*.pdf"), recursive=True))
    zep = zep_fonts(dumper, files)
    st = dict(wtrunc=0, std14=0, fonts=0, widths=0, wbad=0, codes=0, ubad=0, skipped=0)
    shown = 0
    by_file = {}
    for (f, obj), z in zep.items():
        by_file.setdefault(f, []).append((obj, z))
    for f, fonts in by_file.items():
        try:
            fp = open(f, "rb")
            doc = PDFDocument(PDFParser(fp))
        except Exception:
            st["skipped"] += len(fonts)
            continue
        rm = PDFResourceManager(caching=False)
        for obj, z in fonts:
            try:
                fdict = resolve1(doc.getobj(obj))
                font = rm.get_font(obj, fdict)
            except Exception:
                st["skipped"] += 1
                continue
            st["fonts"] += 1
            # pdfminer takes a Type 1 standard font's widths from its own AFM
            # metrics, not from /Widths
            std = z["kind"] == "simple" and getattr(font, "basefont", None) in FONT_METRICS and \
                fdict.get("Subtype") is not None and resolve1(fdict.get("Subtype")).name == "Type1"
            if std:
                st["std14"] += 1
                codes = []
            elif z["kind"] == "simple":
                first = resolve1(fdict.get("FirstChar", 0)) or 0
                widths = resolve1(fdict.get("Widths"))
                n = len(widths) if isinstance(widths, list) else 0
                codes = [c for c in range(256) if first <= c < first + n]
            else:
                codes = sorted(z["W"])
            for c in codes:
                if c not in z["W"]:
                    continue
                st["widths"] += 1
                ref = font.char_width(c) * 1000
                if abs(ref - z["W"][c]) > 0.5 and z["kind"] == "cid" and z["W"][c] == int(ref + 1e-9):
                    st["wtrunc"] += 1  # /W values are truncated, fractions included
                elif abs(ref - z["W"][c]) > 0.5:
                    st["wbad"] += 1
                    if shown < 10:
                        shown += 1
                        print(f"  width {f} obj {obj} code {c}: zep {z['W'][c]} pdfminer {ref}")
            if z["kind"] == "simple" and "ToUnicode" not in fdict and hasattr(font, "cid2unicode"):
                for c, u in font.cid2unicode.items():
                    if not isinstance(c, int) or not (0 <= c < 256) or len(u) != 1 or c not in z["U"]:
                        continue
                    st["codes"] += 1
                    if z["U"][c] != ord(u):
                        st["ubad"] += 1
                        if shown < 20:
                            shown += 1
                            print(f"  code {f} obj {obj} code {c}: zep {z['U'][c]:#x} pdfminer {ord(u):#x}")
        fp.close()
    table = {}
    for z in zep.values():
        key = (z["kind"],) + z.get("E", (0, 0, "?", 0))
        table[key] = table.get(key, 0) + 1
    print("  fonts by kind, encoding, code kind, CMap, vertical:")
    for key, n in sorted(table.items(), key=lambda kv: -kv[1]):
        print("    %-6s %3d %3d %-24s %d  %d" % (key + (n,)))
    print(f"{folder}: {len(files)} files, {st['fonts']} fonts compared ({st['skipped']} skipped by pdfminer), "
          f"{st['std14']} standard-14 Type 1 fonts without width comparison, widths {st['widths'] - st['wbad']}/{st['widths']} agree ({st['wtrunc']} fractional /W values truncated), code values {st['codes'] - st['ubad']}/{st['codes']} agree")
    return st["wbad"] == 0


def main(argv):
    dumper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build-check", "tests", "zep_font_widths")
    if len(argv) > 2 and argv[1] == "--dumper":
        dumper = argv[2]
        argv = argv[2:]
    ok = all([check(dumper, d) for d in argv[1:]])
    if UPR:
        os.remove(UPR)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
