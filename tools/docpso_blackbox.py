#!/usr/bin/python3
"""Black-box check of the document pseudo objects against qpdf --json=2,
pdfinfo and pypdf over the PDF files of the folders given:
    tools/docpso_blackbox.py BUILD_DIR FOLDER...
Compares, per file that both sides open: the page count (qpdf), the width,
height and rotation of the first 200 pages (pdfinfo), the page labels
(pypdf), the outline items' level,
destination page and title (qpdf "outlines") and whether the file is
encrypted (qpdf "encrypt"), the terminal form fields by full name (type,
flags, value and parent of qpdf "acroform") and the named destinations
with their pages (pdfinfo -dests). Prints one line per mismatch and the
totals.

With --restricted (tools/docpso_blackbox.py --restricted BUILD_DIR FOLDER...)
every file that opens and is not encrypted is copied twice through
`qpdf --encrypt user owner 256` (once with --extract=n, once with
extraction allowed), and a fixed set of paths is asked on each copy opened
with "requiredmode=restricted password=user" and on the original: per path
and copy a row counts the answers equal to the original's, the answers that
differ, and each error number (4522 a refused string, 4524 a refused
stream). Pseudo values, numbers and names answer; strings other than /Info
and /Root/Lang are refused, those two and the released collections
(bookmark titles, fields) only without extraction permission; streams
other than the document's metadata are refused."""
import json
import os
import re
import subprocess
import sys
import tempfile


def run(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, timeout=60).stdout
    except subprocess.TimeoutExpired:
        return b""


def flatten(items, level, out):
    for o in items:
        out.append([level, o.get("destpageposfrom1") or -1, o.get("title")])
        flatten(o.get("kids", []), level + 1, out)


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


# Paths asked on the encrypted copies, and what the restricted mode should do
# with them: "same" answers as in full mode; "noext" is refused (4522 or
# 4524) only without extraction permission; "refused" always.
PROBES = [("length:pages", "same"), ("pages[0]/width", "same"), ("pages[0]/label", "same"),
          ("pages[0]/Rotate", "same"), ("pages[0]/MediaBox[2]", "same"), ("/Root/Pages/Count", "same"),
          ("/Root/Type", "same"), ("tagged", "same"), ("pdfa", "same"),
          ("length:bookmarks", "same"), ("bookmarks[0]/level", "same"), ("bookmarks[0]/destpage", "same"),
          ("bookmarks[0]/Title", "noext"), ("length:fields", "same"), ("fields[0]/fullname", "same"),
          ("fields[0]/type", "same"), ("fields[0]/T", "noext"), ("fields[0]/V", "noext"),
          ("length:names/Dests", "same"), ("names/Dests[0]/destpage", "same"), ("names/Dests[0].key", "refused"),
          ("length:fonts", "same"), ("fonts[0]/name", "same"), ("fonts[0]/type", "same"),
          ("length:images", "same"), ("images[0]/Width", "same"), ("/Info/Title", "noext"),
          ("/Info/Producer", "noext"), ("/Root/Lang", "noext"), ("pages[0]/annots[0]/Subtype", "same"),
          ("pages[0]/annots[0]/Contents", "noext"), ("stream:/Root/Metadata", "noext"),
          ("stream:pages[0]/Contents", "refused")]


def probe(dump, options, path):
    try:
        return json.loads(run([dump, "--probe", options, path] + [p for p, _ in PROBES]) or b"{}")
    except ValueError:
        return {}


def restricted_rows(build, folders):
    dump = os.path.join(build, "tests", "zep_docpso_dump")
    rows = {}  # (path, copy) -> {"same": n, "differs": n, "error N": n}
    faults = []
    tmp = tempfile.mkdtemp(prefix="docpso_restricted_")
    files = 0
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in sorted(names):
                if not name.lower().endswith(".pdf"):
                    continue
                path = os.path.join(root, name)
                full = probe(dump, "", path)
                if full.get("errnum") != 0 or full.get("opathmode") != 2:
                    continue
                if "No encryption" not in run([dump, path]).decode("utf-8", "replace"):
                    continue
                base = dict((p, (t, v, e)) for p, t, v, e in full["probe"])
                copies = {}
                for copy, extract in (("noext", ["--extract=n"]), ("ext", [])):
                    out = os.path.join(tmp, copy + ".pdf")
                    r = subprocess.run(["qpdf", "--encrypt", "user", "owner", "256"] + extract + ["--", path, out],
                                       capture_output=True, timeout=60)
                    if r.returncode not in (0, 3):
                        break
                    copies[copy] = probe(dump, "requiredmode=restricted password=user", out)
                if len(copies) != 2:
                    continue
                files += 1
                for copy, res in copies.items():
                    if res.get("opathmode") != 1:
                        faults.append("%s (%s): opened in mode %s, error %s" % (path, copy, res.get("opathmode"),
                                                                                 res.get("errnum")))
                        continue
                    for (p, t, v, e), (_, rule) in zip(res["probe"], PROBES):
                        bt, bv, be = base[p]
                        if be or bt <= 0:
                            continue  # nothing to compare: the original has no value here
                        if e:
                            kind = "error %d" % e
                        else:
                            kind = "same" if (t, v) == (bt, bv) else "differs"
                        rows.setdefault((p, copy), {}).setdefault(kind, 0)
                        rows[(p, copy)][kind] += 1
                        want = "same" if rule == "same" or rule == "noext" and copy == "ext" else "refused"
                        ok = kind == "same" if want == "same" else kind in ("error 4522", "error 4524")
                        if not ok and len(faults) < 60:
                            faults.append("%s (%s) %s: %s (%r), original %r" % (os.path.basename(path), copy, p, kind,
                                                                              v, bv))
    for f in os.listdir(tmp):
        os.unlink(os.path.join(tmp, f))
    os.rmdir(tmp)
    print("files %d (unencrypted originals that open, both copies made)" % files)
    print("%-32s %-6s %s" % ("path", "copy", "outcomes"))
    for (p, copy), kinds in sorted(rows.items(), key=lambda x: ([q for q, _ in PROBES].index(x[0][0]), x[0][1])):
        print("%-32s %-6s %s" % (p, copy, ", ".join("%s %d" % kv for kv in sorted(kinds.items()))))
    print("unexpected outcomes:")
    for f in faults:
        print("  " + f)


def main():
    if sys.argv[1:2] == ["--restricted"]:
        return restricted_rows(sys.argv[2], sys.argv[3:])
    build, folders = sys.argv[1], sys.argv[2:]
    dump = os.path.join(build, "tests", "zep_docpso_dump")
    totals = {k: [0, 0] for k in ("files", "pages", "sizes", "labels", "bookmarks", "encrypt", "fields",
                                  "dests")}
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


if __name__ == "__main__":
    main()
