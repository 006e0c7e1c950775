#!/usr/bin/env python3
"""Compares the reader's dump (tools/imx_dump.cpp) of one PDF file with
qpdf's JSON version 2 of it: the trailer and every object value, and the
page count with pdfinfo's.

    corpus_values.py QPDF.json ZEP.json PAGES

A reference that does not resolve counts as null on both sides; entries of
dictionaries whose value is null are left out (qpdf does so). Strings
compare by their bytes where one side wrote "b:" and the other "u:".
Prints one line per difference and a last line "objects N diff D". PAGES
"?" (pdfinfo gave no count) compares no page count.
"""
import json
import math
import re
import sys

NAME_ESC = re.compile(r"#([0-9A-Fa-f]{2})")


NAME_ESC_B = re.compile(rb"#([0-9A-Fa-f]{2})")


def name_bytes(s):
    """A name as its bytes: qpdf writes them raw (as UTF-8 where they are),
    the dump escapes bytes beyond ASCII as #xx."""
    if s.startswith("n:"):
        s = s[2:]
    raw = s.encode("utf-8", "surrogateescape")
    return NAME_ESC_B.sub(lambda m: bytes([int(m.group(1), 16)]), raw)


def string_forms(s):
    """The byte strings a JSON string value may stand for."""
    if s.startswith("b:"):
        return {bytes.fromhex(s[2:])}
    text = s[2:]
    forms = {b"\xfe\xff" + text.encode("utf-16-be", "surrogatepass"), b"\xef\xbb\xbf" + text.encode("utf-8")}
    try:
        forms.add(text.encode("latin-1"))
    except UnicodeEncodeError:
        pass
    return forms


class Side:
    def __init__(self, objects):
        self.objects = objects

    def resolves(self, ref):
        entry = self.objects.get("obj:" + ref)
        if entry is None:
            return False
        if "value" in entry:
            return entry["value"] is not None
        return "stream" in entry

    def norm(self, v):
        if isinstance(v, dict):
            out = {}
            for k, x in v.items():
                x = self.norm(x)
                if x is not None:
                    out[name_bytes(k)] = x
            return out
        if isinstance(v, list):
            return [self.norm(x) for x in v]
        if isinstance(v, str):
            if re.fullmatch(r"\d+ \d+ R", v):
                return ("ref", v) if self.resolves(v) else None
            if v.startswith("/") or v.startswith("n:/"):
                return ("name", name_bytes(v))
            if v.startswith("u:") or v.startswith("b:"):
                return ("str", v)
            return ("other", v)
        if isinstance(v, bool) or v is None:
            return v
        return float(v)


def same(a, b):
    if isinstance(a, tuple) and isinstance(b, tuple):
        if a[0] == "str" and b[0] == "str":
            return a[1] == b[1] or bool(string_forms(a[1]) & string_forms(b[1]))
        return a == b
    if isinstance(a, float) and isinstance(b, float):
        return a == b or math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return type(a) == type(b) and a == b


def first_diff(a, b, path=""):
    """The path of the first difference and the two values there."""
    if isinstance(a, dict) and isinstance(b, dict):
        for k in sorted(set(a) | set(b)):
            if k not in a or k not in b:
                return f"{path}{k}", a.get(k, "<absent>"), b.get(k, "<absent>")
            if not same(a[k], b[k]):
                return first_diff(a[k], b[k], f"{path}{k}")
    if isinstance(a, list) and isinstance(b, list) and len(a) == len(b):
        for i, (x, y) in enumerate(zip(a, b)):
            if not same(x, y):
                return first_diff(x, y, f"{path}[{i}]")
    return path, a, b


def entry_value(side, entry):
    if entry is None:
        return None
    if "error" in entry:
        return ("error", entry["error"])
    if "stream" in entry:
        return ("stream", side.norm(entry["stream"].get("dict", {})))
    return side.norm(entry.get("value"))


def main():
    qpdf_file, zep_file, pages = sys.argv[1], sys.argv[2], sys.argv[3]
    name = zep_file
    try:
        with open(qpdf_file, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
        # qpdf writes reals such as "0." as they were read, which JSON lacks
        text = re.sub(r'^(\s*(?:"[^"]*": )?-?\d+)\.(,?)$', r"\g<1>.0\2", text, flags=re.M)
        q = json.loads(text)
    except ValueError as e:
        print(f"{name}: qpdf's JSON is no JSON: {e}")
        print("objects 0 diff 1")
        return 1
    try:
        with open(zep_file, encoding="utf-8", errors="surrogateescape") as f:
            z = json.load(f)
    except ValueError as e:
        print(f"{name}: the dump is no JSON: {e}")
        print("objects 0 diff 1")
        return 1
    if "error" in z:
        print(f"{name}: not opened: {z['error']}")
        print("objects 0 diff 1")
        return 1
    qo = q["qpdf"][1]
    zo = z["qpdf"][1]
    qs, zs = Side(qo), Side(zo)
    keys = sorted(set(qo) | set(zo))
    diff = 0
    for k in keys:
        a, b = entry_value(qs, qo.get(k)), entry_value(zs, zo.get(k))
        if a is None and b is None:
            continue
        if isinstance(a, tuple) and isinstance(b, tuple) and a[0] == "stream" and b[0] == "stream":
            ok = same(a[1], b[1])
        else:
            ok = same(a, b)
        if not ok:
            diff += 1
            where, x, y = first_diff(a, b)
            print(f"{name}: {k}{where}: qpdf {str(x)[:120]} zep {str(y)[:120]}")
    # pdfinfo gives no count for some damaged files: nothing to compare
    if pages != "?" and str(z.get("pages")) != pages:
        diff += 1
        print(f"{name}: /Root/Pages/Count {z.get('pages')} pdfinfo {pages}")
    print(f"objects {len(keys)} diff {diff}")
    return 1 if diff else 0


if __name__ == "__main__":
    sys.exit(main())
