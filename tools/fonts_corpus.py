#!/usr/bin/python3
"""Loads every font of every PDF below the folders through the library's
font loader (build/tests/zep_font_load) and compares name, type, embedded,
subset and ToUnicode with poppler-utils' pdffonts, joined on the object
number:

    tools/fonts_corpus.sh BUILD FOLDER...

With --pages (tools/fonts_corpus.sh --pages BUILD FOLDER...) the library's
side is the public interface instead (BUILD/tests/zep_fonts_dump): per page,
pages[N]/fonts[i] with name, fullname, type and embedded, joined on the
object number with `pdffonts -f N -l N` (first 50 pages of a file). pdffonts
lists every font of the page's resources, used or not; the library lists the
fonts that the page's content selects, so a font only in pdffonts is counted
apart and a font only in the library is a difference.

Prints the agreement per field and the first differences."""
import os
import re
import subprocess
import sys
import tempfile

# the loader's font types as pdffonts names them; OpenType programs are
# "(OT)" of either flavour there
TYPES = {1: {"Type 1"}, 2: {"Type 1"}, 3: {"TrueType"}, 4: {"CID TrueType"}, 5: {"Type 1C"},
         6: {"CID Type 0"}, 7: {"CID Type 0C"}, 8: {"Type 1C (OT)", "TrueType (OT)"},
         9: {"CID Type 0C (OT)", "CID TrueType (OT)"}, 10: {"Type 3"}}


def pdffonts(path, page=0):
    try:
        out = subprocess.run(["pdffonts"] + (["-f", str(page), "-l", str(page)] if page else []) + [path], capture_output=True, text=True, errors="replace",
                             timeout=60).stdout
    except subprocess.TimeoutExpired:
        return {}
    fonts = {}
    lines = out.splitlines()
    if len(lines) < 2:
        return fonts
    # from the right: object number and generation, uni, sub, emb, the
    # encoding (one word); the type between it and the name may hold spaces
    for line in lines[2:]:
        t = line.split()
        if len(t) < 8 or not t[-2].isdigit():
            continue
        fonts[int(t[-2])] = {"name": t[0], "type": " ".join(t[1:-6]), "emb": t[-5] == "yes", "sub": t[-4] == "yes",
                             "uni": t[-3] == "yes"}
    return fonts


def cmap_resources():
    fd, upr = tempfile.mkstemp(suffix=".upr")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen_cmap_resources.sh")
    with os.fdopen(fd, "w") as out:
        subprocess.run(["sh", script], stdout=out, check=False)
    return upr


def zep_fonts(loader, upr, path):
    try:
        out = subprocess.run([loader, "--upr", upr, path], capture_output=True, text=True, errors="replace",
                             timeout=120).stdout
    except subprocess.TimeoutExpired:
        return {}, 1
    fonts, failed = {}, 0
    for line in out.splitlines():
        p = line.split(" ", 7)
        if p[0] == "X":
            failed += 1
        elif p[0] == "F" and len(p) == 8:
            fonts[int(p[2])] = {"type": int(p[3]), "emb": p[4] == "1", "sub": p[5] == "1", "uni": p[6] == "1",
                                "name": p[7]}
    return fonts, failed


# the public interface's type descriptions as pdffonts names them
DESCS = {"Type 1": {"Type 1"}, "Multiple Master": {"Type 1"}, "TrueType": {"TrueType"},
         "TrueType (CID)": {"CID TrueType"}, "Type 1 CFF": {"Type 1C"}, "Type 1 (CID)": {"CID Type 0"},
         "Type 1 CFF (CID)": {"CID Type 0C"}, "Type 3": {"Type 3"},
         "OpenType": {"Type 1C (OT)", "TrueType (OT)", "CID Type 0C (OT)", "CID TrueType (OT)"}}


def strip_subset(name):
    return name[7:] if len(name) > 7 and name[6] == "+" and name[:6].isupper() and name[:6].isalpha() else name


def api_pages(dump, upr, path):
    import json
    try:
        out = subprocess.run([dump, "--upr", upr, path], capture_output=True, text=True, errors="replace",
                             timeout=120).stdout
        ours = json.loads(out)
    except (subprocess.TimeoutExpired, ValueError):
        return None, -1
    return ours.get("pages", []), ours.get("errnum", 0)


def main_pages(build, folders):
    dump = os.path.join(build, "tests", "zep_fonts_dump")
    files = []
    for folder in folders:
        for root, _, names in os.walk(folder):
            files += [os.path.join(root, n) for n in names if n.lower().endswith(".pdf")]
    upr = cmap_resources()
    fields = ["name", "fullname", "type", "emb"]
    agree = {f: 0 for f in fields}
    compared = only_poppler = only_zep = failed = doc_errors = 0
    shown = []
    for path in sorted(files):
        pages, err = api_pages(dump, upr, path)
        if pages is None or err:
            doc_errors += 1
            continue
        for n, fonts in enumerate(pages[:50], 1):
            theirs = pdffonts(path, n)
            ours = {}
            for obj, name, full, typ, emb in fonts:
                if obj < 0:
                    failed += 1
                    if len(shown) < 60:
                        shown.append("%s page %d: font query error %d" % (os.path.basename(path), n, -obj))
                    continue
                ours.setdefault(int(obj), {"name": name, "fullname": full, "type": typ, "emb": bool(emb)})
            for obj, o in ours.items():
                t = theirs.get(obj)
                if t is None:
                    only_zep += 1
                    if len(shown) < 60:
                        shown.append("%s page %d obj %d: not in pdffonts" % (os.path.basename(path), n, obj))
                    continue
                compared += 1
                same = {"name": o["name"] == strip_subset(t["name"]) or t["name"] == "[none]" and not o["name"],
                        "fullname": o["fullname"] == t["name"] or t["name"] == "[none]" and not o["fullname"],
                        "type": t["type"] in DESCS.get(o["type"], set()), "emb": o["emb"] == t["emb"]}
                for f in fields:
                    agree[f] += same[f]
                    if not same[f] and len(shown) < 60:
                        shown.append("%s page %d obj %d %s: ours %r, pdffonts %r"
                                     % (os.path.basename(path), n, obj, f, o[f], t["name" if f == "fullname" else f]))
            only_poppler += len(set(theirs) - set(ours))
    os.unlink(upr)
    print("files %d (not opened %d), fonts compared %d, only in pdffonts (unused resources) %d, "
          "only in the library %d, font query errors %d" % (len(files), doc_errors, compared, only_poppler, only_zep,
                                                            failed))
    for f in fields:
        print("%-8s %d/%d agree (%.1f%%)" % (f, agree[f], compared, 100.0 * agree[f] / compared if compared else 0))
    for s in shown:
        print("  " + s)


def main():
    if len(sys.argv) > 3 and sys.argv[1] == "--pages":
        return main_pages(sys.argv[2], sys.argv[3:])
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    loader = os.path.join(sys.argv[1], "tests", "zep_font_load")
    files = []
    for folder in sys.argv[2:]:
        for root, _, names in os.walk(folder):
            files += [os.path.join(root, n) for n in names if n.lower().endswith(".pdf")]
    upr = cmap_resources()
    fields = ["name", "type", "emb", "sub", "uni"]
    agree = {f: 0 for f in fields}
    compared = only_poppler = only_zep = failed = 0
    shown = []
    for path in sorted(files):
        theirs = pdffonts(path)
        ours, fails = zep_fonts(loader, upr, path)
        failed += fails
        for obj, t in theirs.items():
            o = ours.get(obj)
            if o is None:
                only_poppler += 1
                continue
            compared += 1
            same = {"name": o["name"] == t["name"], "type": t["type"] in TYPES.get(o["type"], set()),
                    "emb": o["emb"] == t["emb"], "sub": o["sub"] == t["sub"], "uni": o["uni"] == t["uni"]}
            for f in fields:
                agree[f] += same[f]
                if not same[f] and len(shown) < 40:
                    shown.append("%s obj %d %s: ours %r, pdffonts %r" % (os.path.basename(path), obj, f, o[f], t[f]))
        only_zep += len(set(ours) - set(theirs))
    os.unlink(upr)
    print("files %d, fonts compared %d, only in pdffonts %d, loaded but not listed by pdffonts %d, load errors %d"
          % (len(files), compared, only_poppler, only_zep, failed))
    for f in fields:
        print("%-5s %d/%d agree (%.1f%%)" % (f, agree[f], compared, 100.0 * agree[f] / compared if compared else 0))
    for s in shown:
        print("  " + s)


if __name__ == "__main__":
    main()
