#!/usr/bin/env python3
"""Compares a PDF with its copy in qpdf's JSON version 2 (raw stream data
inline): starting from the trailers' /Root and /Info, every object reached
in the source must equal the object reached at the same place in the copy,
references paired as they are met (the copy renumbers). A reference in the
source whose object is a plain integer may appear as that integer; null
dictionary entries count as absent; /Length of streams is not compared
(the data is). Prints one line per difference and exits 1 when there are any.
    copy_compare.py SOURCE.json COPY.json
"""
import json
import re
import sys

REF = re.compile(r"^(\d+) (\d+) R$")


def load(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    # qpdf writes PDF reals as they stand ("0.", "-.5"), which JSON lacks
    text = re.sub(r'(?<=[\s\[,:])(-?)(\d*)\.(\d*)(?=\s*[,\]\}])',
                  lambda m: m.group(1) + (m.group(2) or "0") + "." + (m.group(3) or "0"), text)
    doc = json.loads(text)
    objs = {}
    trailer = None
    for key, val in doc["qpdf"][1].items():
        if key == "trailer":
            trailer = val["value"]
            continue
        m = re.match(r"^obj:(\d+) (\d+) R$", key)
        if m:
            objs[int(m.group(1))] = val
    return trailer, objs


def main():
    src_trailer, src = load(sys.argv[1])
    out_trailer, out = load(sys.argv[2])
    pairs = {}
    todo = []
    diffs = []

    def body(objs, n):
        o = objs.get(n)
        if o is None:
            return None, None
        if "stream" in o:
            return o["stream"]["dict"], o["stream"].get("data")
        return o.get("value"), None

    def deref_int(n):
        v, data = body(src, n)
        return v if isinstance(v, int) and data is None else None

    def same(a, b, where):
        if isinstance(a, str) and REF.match(a):
            n = int(REF.match(a).group(1))
            if isinstance(b, str) and REF.match(b):
                m = int(REF.match(b).group(1))
                if n in pairs:
                    if pairs[n] != m:
                        diffs.append(f"{where}: {a} paired with {pairs[n]} and {m}")
                else:
                    pairs[n] = m
                    todo.append(n)
                return
            iv = deref_int(n)
            if iv is not None and iv == b:
                return
            if body(src, n)[0] is None and b is None:
                return
            diffs.append(f"{where}: {a} became {b!r}")
            return
        if isinstance(a, dict) and isinstance(b, dict):
            ka = {k for k, v in a.items() if v is not None}
            kb = {k for k, v in b.items() if v is not None}
            if ka != kb:
                diffs.append(f"{where}: keys {sorted(ka ^ kb)} differ")
            for k in ka & kb:
                same(a[k], b[k], f"{where}{k}")
            return
        if isinstance(a, list) and isinstance(b, list):
            if len(a) != len(b):
                diffs.append(f"{where}: array length {len(a)} vs {len(b)}")
            for i, (x, y) in enumerate(zip(a, b)):
                same(x, y, f"{where}[{i}]")
            return
        if isinstance(a, float) or isinstance(b, float):
            if abs(float(a) - float(b)) > 1e-9:
                diffs.append(f"{where}: {a!r} vs {b!r}")
            return
        if a != b:
            diffs.append(f"{where}: {a!r} vs {b!r}")

    for key in ("/Root", "/Info"):
        if key in src_trailer:
            same(src_trailer[key], out_trailer.get(key), f"trailer{key}")
    while todo and len(diffs) < 50:
        n = todo.pop()
        m = pairs[n]
        a, adata = body(src, n)
        b, bdata = body(out, m)
        if adata is not None or bdata is not None:
            a = {k: v for k, v in (a or {}).items() if k != "/Length"}
            b = {k: v for k, v in (b or {}).items() if k != "/Length"}
            if adata != bdata:
                diffs.append(f"obj {n}->{m}: stream data differs")
        same(a, b, f"obj {n}->{m} ")
    for d in diffs[:20]:
        print(d)
    print(f"objects compared: {len(pairs)}")
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main())
