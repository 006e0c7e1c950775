#!/usr/bin/env python3
"""Counts of what a reader of ZEPML trips over, per file and in all.

usage: zepml_faults.py FILE.xml...

For each output: well-formed or not, and the counts of
  dangling   references (fill="C3", font="F0", colorspace="CS2" ...) to
             ids no element defines
  fillref    of those, fill and stroke references of glyphs
  emptycol   Colors elements without a Color
  nestpage   Page elements not directly inside Pages
  ffneg      Field elements with a negative id (a made-up radio group)
  expoff     fields with exportvalue="Off"
  parabox    paragraph Box elements with a word wholly or partly outside
  paraboxes  paragraph Box elements checked
  joined     Word elements joined to the word before them
A last line "total" sums every column; exit status 0.
"""
import re
import sys
import xml.etree.ElementTree as ET

REF = re.compile(r"^(fill|stroke|color|interiorcolor|bordercolor|backgroundcolor|font|colorspace|base|alternate|"
                 r"image|maskid|pattern|shading|iccprofile|destination|anchor|field)$")
IDVAL = re.compile(r"^[A-Z]+-?[0-9]+$")
COLS = ["dangling", "fillref", "emptycol", "nestpage", "ffneg", "expoff", "parabox", "paraboxes", "joined"]


def local(tag):
    return tag.rsplit("}", 1)[-1]


def rect(e):
    xs, ys = [], []
    for k, v in e.attrib.items():
        if len(k) == 3 and k[0] in "lu" and k[1] in "lr" and k[2] in "xy":
            (xs if k[2] == "x" else ys).append(float(v))
    if not xs or not ys:
        return None
    return min(xs), min(ys), max(xs), max(ys)


def outside(inner, outer, tol=0.01):
    return (inner[0] < outer[0] - tol or inner[1] < outer[1] - tol or inner[2] > outer[2] + tol
            or inner[3] > outer[3] + tol)


def count(path):
    c = dict.fromkeys(COLS, 0)
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError:
        return None
    parent = {ch: p for p in root.iter() for ch in p}
    ids = set()
    refs = []
    for e in root.iter():
        name = local(e.tag)
        for k, v in e.attrib.items():
            if k == "id":
                ids.add(v)
            elif REF.match(k) and IDVAL.match(v):
                refs.append((name, k, v))
        if name == "Colors" and not any(local(ch.tag) == "Color" for ch in e):
            c["emptycol"] += 1
        if name == "Page" and local(parent[e].tag) != "Pages":
            c["nestpage"] += 1
        if name == "Field" and e.get("id", "").startswith("FF-"):
            c["ffneg"] += 1
        if name == "Field" and e.get("exportvalue") == "Off":
            c["expoff"] += 1
        if name == "Word" and e.get("joined") == "true":
            c["joined"] += 1
        if name == "Box" and local(parent[e].tag) != "Word":
            outer = rect(e)
            if outer is None:
                continue
            c["paraboxes"] += 1
            for w in e.iter():
                if local(w.tag) != "Word":
                    continue
                boxes = [b for b in w if local(b.tag) == "Box"]
                if any(rect(b) and outside(rect(b), outer) for b in boxes):
                    c["parabox"] += 1
                    break
    for name, k, v in refs:
        if v not in ids:
            c["dangling"] += 1
            if name == "Glyph" and k in ("fill", "stroke"):
                c["fillref"] += 1
    return c


def main():
    total = dict.fromkeys(COLS, 0)
    files = wellformed = 0
    for path in sys.argv[1:]:
        files += 1
        c = count(path)
        if c is None:
            print(f"{path}: not well-formed")
            continue
        wellformed += 1
        if any(c[k] for k in COLS if k not in ("paraboxes", "joined")):
            print(path + ": " + " ".join(f"{k} {c[k]}" for k in COLS if c[k]))
        for k in COLS:
            total[k] += c[k]
    print(f"total: files {files} well-formed {wellformed} " + " ".join(f"{k} {total[k]}" for k in COLS))


if __name__ == "__main__":
    main()
