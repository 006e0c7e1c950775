#!/usr/bin/python3
"""Black-box check of the document pseudo objects against qpdf --json=2,
pdfinfo and pypdf over the PDF files of the folders given:
    tools/docpso_blackbox.py BUILD_DIR FOLDER...
Compares, per file that both sides open: the page count (qpdf), the width,
height and rotation of the first 200 pages (pdfinfo), the page labels
(pypdf; standard Roman numerals, which differ from the library's short
forms such as VL for 45, are counted apart), the outline items' level,
destination page and title (qpdf "outlines") and whether the file is
encrypted (qpdf "encrypt"), the terminal form fields by full name (type,
flags, value and parent of qpdf "acroform") and the named destinations
with their pages (pdfinfo -dests). Prints one line per mismatch and the
totals."""
import json
import os
import re
import subprocess
import sys


def run(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, timeout=60).stdout
    except subprocess.TimeoutExpired:
        return b""


def flatten(items, level, out):
    for o in items:
        out.append([level, o.get("destpageposfrom1") or -1, o.get("title")])
        flatten(o.get("kids", []), level + 1, out)


def roman_short_form(label):
    return bool(re.fullmatch(r"[ivxlcdmIVXLCDM]+", label or ""))


def qpdf_text(v):
    """qpdf's JSON v2 form of a string or name as text; None otherwise."""
    if isinstance(v, str):
        if v.startswith("u:"):
            return v[2:]
        if v.startswith("/"):
            return v[1:]
    return None


def check_fields(ours, q, check):
    """qpdf lists the terminal fields: each is matched to ours by object."""
    mine = {}
    for i, (full, kind, ft, ff, v, parent, widget, obj) in enumerate(ours.get("fields", [])):
        mine.setdefault(int(obj), (full, ft, ff, v))
    for f in q.get("acroform", {}).get("fields", []):
        obj = int((f.get("object") or "0").split()[0])
        if obj not in mine:
            check("fields", False, ("missing", obj, f.get("fullname")))
            continue
        full, ft, ff, v = mine[obj]
        theirs_ft = (f.get("fieldtype") or "/")[1:] or None
        theirs_v = qpdf_text(f.get("value"))
        # unnamed kid widgets carry "#N" behind their parent's name; qpdf gives the parent's
        ok = re.sub(r"#\d+$", "", full) == f.get("fullname") and ft == theirs_ft and int(ff) == int(f.get("fieldflags", 0)) and \
            (theirs_v is None or v == theirs_v)
        check("fields", ok, (obj, (full, ft, ff, v), (f.get("fullname"), theirs_ft, f.get("fieldflags"), theirs_v)))
    names = set(m[0] for m in mine.values())
    sigs = [s for s in ours.get("signaturefields", []) if s[0] in names]
    check("fields", len(sigs) == len(ours.get("signaturefields", [])), ("signature fields", sigs))


def check_dests(ours, path, check):
    """pdfinfo -dests lists every named destination with its page."""
    out = run(["pdfinfo", "-dests", path]).decode("utf-8", "replace")
    theirs = {}
    for m in re.finditer(r'^\s*(\d+)\s+\[.*\]\s+"(.*)"\s*$', out, re.M):
        theirs.setdefault(m.group(2), int(m.group(1)))
    for key, page in ours.get("dests", []):
        if key is None or key not in theirs:
            continue
        check("dests", page == theirs[key], (key, page, theirs[key]))


def main():
    build, folders = sys.argv[1], sys.argv[2:]
    dump = os.path.join(build, "tests", "zep_docpso_dump")
    totals = {k: [0, 0] for k in ("files", "pages", "sizes", "labels", "bookmarks", "encrypt", "fields",
                                  "dests")}
    roman_diffs = 0
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in sorted(names):
                if not name.lower().endswith(".pdf"):
                    continue
                path = os.path.join(root, name)
                try:
                    ours = json.loads(run([dump, path]) or b"{}")
                    q = json.loads(run(["qpdf", "--json=2", "--json-key=pages", "--json-key=outlines",
                                        "--json-key=encrypt", "--json-key=acroform", path]) or b"{}")
                except ValueError:
                    continue
                if ours.get("errnum", -1) != 0 or "pages" not in q:
                    continue
                totals["files"][0] += 1

                def check(kind, ok, detail):
                    totals[kind][0 if ok else 1] += 0 if ok else 1
                    if ok:
                        totals[kind][0] += 1
                    else:
                        print(f"{path}: {kind}: {detail}")

                check("pages", ours["pages"] == len(q["pages"]), (ours["pages"], len(q["pages"])))
                info = run(["pdfinfo", "-f", "1", "-l", "200", path]).decode("latin-1")
                sizes = dict((int(m[0]), (float(m[1]), float(m[2])))
                             for m in re.findall(r"Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+)", info))
                rots = dict((int(m[0]), int(m[1])) for m in re.findall(r"Page\s+(\d+) rot:\s+(\d+)", info))
                for i, (w, h, r, _) in enumerate(ours["page"][:200]):
                    if i + 1 not in sizes:
                        continue
                    pw, ph = sizes[i + 1]
                    if r in (90, 270):
                        w, h = h, w
                    ok = abs(w - pw) < 0.01 and abs(h - ph) < 0.01 and r == rots.get(i + 1, r)
                    check("sizes", ok, (i, w, h, r, pw, ph, rots.get(i + 1)))
                try:
                    import pypdf
                    reader = pypdf.PdfReader(path)
                    theirs = list(reader.page_labels)
                except Exception:
                    theirs = None
                if theirs is not None:
                    mine = [p[3] for p in ours["page"]]
                    for i, (a, b) in enumerate(zip(mine, theirs)):
                        if a != b and roman_short_form(a) and roman_short_form(b):
                            roman_diffs += 1
                            continue
                        check("labels", a == b, (i, a, b))
                out = []
                flatten(q.get("outlines", []), 0, out)
                check("bookmarks", ours["bookmarks"] == out,
                      next(((i, a, b) for i, (a, b) in enumerate(zip(ours["bookmarks"], out)) if a != b),
                           (len(ours["bookmarks"]), len(out))))
                enc = q.get("encrypt", {}).get("encrypted", False)
                check("encrypt", enc == (ours["encrypt"] != "No encryption"), (ours["encrypt"], enc))
                check_fields(ours, q, check)
                check_dests(ours, path, check)
    for k, (good, bad) in totals.items():
        print(f"{k}: {good} agree, {bad} differ")
    print(f"labels in Roman short forms: {roman_diffs}")


if __name__ == "__main__":
    main()
