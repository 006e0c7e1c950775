#!/usr/bin/python3
"""Resources of every page against pikepdf and mutool info.

    corpus_resources.py [--build DIR] [--verbose] DIR...

For every PDF below the directories, the library's per-page lists
(tools/hlres_dump.c: pages[N]/colorspaces, extgstates, patterns, shadings,
templates) are compared with what a pikepdf walk finds by following the
operators that name resources: cs, CS, g, G, rg, RG, k, K, scn, SCN, gs
(with a soft mask's Form), sh and Do, through Form XObjects, tiling
patterns and the normal appearance streams of visible annotations.

- Graphics states, patterns, shadings and templates are compared by object
  number (indirect objects); direct ones by their count.
- Colour spaces by family name, each with its base or alternate space one
  level down (CalCMYK reads as DeviceCMYK). The first operator in the
  document that uses a device space on a page whose resources define the
  matching /DefaultGray, /DefaultRGB or /DefaultCMYK makes that space the
  document's device space. A DeviceGray that only the
  library lists is the implicit colour space of content that paints
  without setting a colour; it is counted apart, not as a difference.
- Where the pikepdf walk uses every shading, pattern and Form XObject that
  a page's resource dictionaries hold, the object numbers that
  `mutool info -S -P -X` lists for the page agree too (mutool lists each
  object once, on the first page that holds it; Form XObjects only for
  files where mutool lists forms at all).

Prints differences (with --verbose every page) and one summary line per
kind.
"""
import json
import os
import re
import subprocess
import sys

import pikepdf

KINDS = ["colorspaces", "extgstates", "patterns", "shadings", "templates"]
FAMILY = {"I": "Indexed", "CalCMYK": "DeviceCMYK", "G": "DeviceGray", "RGB": "DeviceRGB", "CMYK": "DeviceCMYK"}
DEVICE = {"/DeviceGray": "DeviceGray", "/DeviceRGB": "DeviceRGB", "/DeviceCMYK": "DeviceCMYK",
          "/G": "DeviceGray", "/RGB": "DeviceRGB", "/CMYK": "DeviceCMYK"}
MAX_DEPTH = 40


class Walk:
    """The resources one page uses: object numbers per kind (-1 for a direct
    object) and colour-space names."""

    def __init__(self, devices):
        self.devices = devices  # the document's device spaces, decided at their first use
        self.ids = {k: [] for k in KINDS[1:]}
        self.names = set()
        self.seen = set()  # forms and patterns already read on this page
        self.direct = set()  # direct objects by where they are named

    def add(self, kind, obj, where=None):
        if not obj.is_indirect:
            if where is not None and where in self.direct:
                return
            self.direct.add(where)
            self.ids[kind].append(-1)
        elif obj.objgen[0] not in self.ids[kind]:
            self.ids[kind].append(obj.objgen[0])


def device(w, name, res):
    """A device space: its first use in the document decides what stands for
    it, the page's /Default space when an operator names it there."""
    if name not in w.devices:
        dflt = lookup(res, "/ColorSpace", pikepdf.Name("/Default" + name[6:])) if res is not None else None
        w.devices[name] = (family(dflt) if dflt is not None else None) or name
    w.names.add(w.devices[name])


def lookup(res, category, name):
    if res is None or not isinstance(name, pikepdf.Name):
        return None
    try:
        d = res.get(category)
        if not isinstance(d, pikepdf.Dictionary):
            return None
        return d.get(str(name))
    except Exception:
        return None


def where(res, category, name, owner):
    """Where a direct resource object is named: one object, one location.
    owner: the page or form whose stream holds a direct /Resources."""
    d = res.get(category)
    return (d.objgen if d.is_indirect else res.objgen if res.is_indirect else owner, category, str(name))


def family(obj):
    """The family name of a colour space object, or None."""
    if isinstance(obj, pikepdf.Name):
        s = str(obj)[1:]
        return FAMILY.get(s, s)
    if isinstance(obj, pikepdf.Array) and len(obj) > 0 and isinstance(obj[0], pikepdf.Name):
        s = str(obj[0])[1:]
        return FAMILY.get(s, s)
    return None


def cs_names(obj, res, w, top=True):
    """The space and, one level down, its base or alternate space."""
    if isinstance(obj, pikepdf.Name):
        n = str(obj)
        if n in DEVICE:
            device(w, DEVICE[n], res if top else None)
            return
        if n == "/Pattern":
            w.names.add("Pattern")
            return
        if top:
            found = lookup(res, "/ColorSpace", obj)
            if found is not None:
                cs_names(found, None, w, top=False)
        return
    f = family(obj)
    if f is None:
        return
    w.names.add(f)
    base = None
    if f == "Indexed" and len(obj) > 1:
        base = obj[1]
    elif f in ("Separation", "DeviceN") and len(obj) > 2:
        base = obj[2]
    elif f == "Pattern" and len(obj) > 1:
        base = obj[1]
    if base is not None:
        if isinstance(base, pikepdf.Name) and str(base) in DEVICE:
            device(w, DEVICE[str(base)], None)
        elif family(base):
            w.names.add(family(base))


def walk_stream(stream, res, w, depth, owner):
    if depth > MAX_DEPTH:
        return
    try:
        instrs = pikepdf.parse_content_stream(stream)
    except Exception:
        return
    for operands, op in instrs:
        op = str(op)
        if op in ("g", "G"):
            device(w, "DeviceGray", res)
        elif op in ("rg", "RG"):
            device(w, "DeviceRGB", res)
        elif op in ("k", "K"):
            device(w, "DeviceCMYK", res)
        elif op in ("cs", "CS") and operands:
            if str(operands[0]) != "/Pattern":
                cs_names(operands[0], res, w)
        elif op in ("scn", "SCN") and operands:
            pat = lookup(res, "/Pattern", operands[-1])
            if not isinstance(pat, (pikepdf.Dictionary, pikepdf.Stream)):
                continue
            w.add("patterns", pat, where(res, "/Pattern", operands[-1], owner))
            key = pat.objgen if pat.is_indirect else id(pat)
            if key in w.seen:
                continue
            w.seen.add(key)
            ptype = pat.get("/PatternType")
            if ptype == 2:
                sh = pat.get("/Shading")
                if isinstance(sh, (pikepdf.Dictionary, pikepdf.Stream)) and "/ColorSpace" in sh:
                    cs_names(sh.ColorSpace, None, w, top=False)
            elif ptype == 1 and isinstance(pat, pikepdf.Stream):
                walk_stream(pat, pat.get("/Resources"), w, depth + 1, pat.objgen)
        elif op == "sh" and operands:
            sh = lookup(res, "/Shading", operands[0])
            if isinstance(sh, (pikepdf.Dictionary, pikepdf.Stream)) and "/ColorSpace" in sh:
                w.add("shadings", sh, where(res, "/Shading", operands[0], owner))
                cs_names(sh.ColorSpace, None, w, top=False)
        elif op == "gs" and operands:
            gs = lookup(res, "/ExtGState", operands[0])
            if not isinstance(gs, pikepdf.Dictionary):
                continue
            w.add("extgstates", gs, where(res, "/ExtGState", operands[0], owner))
            sm = gs.get("/SMask")
            if isinstance(sm, pikepdf.Dictionary):
                g = sm.get("/G")
                if isinstance(g, pikepdf.Stream) and g.get("/Subtype") == "/Form":
                    use_form(g, res, w, depth, owner)
        elif op == "Do" and operands:
            x = lookup(res, "/XObject", operands[0])
            if isinstance(x, pikepdf.Stream) and x.get("/Subtype") == "/Form":
                use_form(x, res, w, depth, owner)


def use_form(x, res, w, depth, owner):
    w.add("templates", x)
    key = x.objgen if x.is_indirect else id(x)
    if key in w.seen:
        return
    w.seen.add(key)
    walk_stream(x, x.get("/Resources", res), w, depth + 1, x.objgen if "/Resources" in x else owner)


def appearance(annot):
    """The normal appearance stream that a visible annotation shows."""
    try:
        if int(annot.get("/F", 0)) & 35:
            return None
        r = [float(v) for v in annot.Rect]
        if abs(r[2] - r[0]) <= 0.001 or abs(r[3] - r[1]) <= 0.001:
            return None
        n = annot.AP.N
        if isinstance(n, pikepdf.Dictionary) and not isinstance(n, pikepdf.Stream):
            n = n.get(str(annot.AS)) if "/AS" in annot else None
        if isinstance(n, pikepdf.Stream) and "/BBox" in n:
            return n
    except Exception:
        return None
    return None


def walk_page(page, devices):
    w = Walk(devices)
    res = page.obj.get("/Resources")
    if "/Contents" in page.obj:
        walk_stream(page, res, w, 0, page.obj.objgen)
    annots = page.obj.get("/Annots")
    if isinstance(annots, pikepdf.Array):
        for a in annots:
            if isinstance(a, pikepdf.Dictionary):
                ap = appearance(a)
                if ap is not None:
                    w.seen = set()
                    walk_stream(ap, ap.get("/Resources"), w, 0, ap.objgen)
    return w


def declared(page):
    """Object numbers of the shadings, patterns and Form XObjects that the
    page's resource dictionaries hold (those of forms below included)."""
    out = {"patterns": set(), "shadings": set(), "templates": set()}
    seen = set()

    def visit(res, depth):
        if not isinstance(res, pikepdf.Dictionary) or depth > MAX_DEPTH:
            return
        for cat, kind in (("/Shading", "shadings"), ("/Pattern", "patterns")):
            d = res.get(cat)
            if isinstance(d, pikepdf.Dictionary):
                for _, v in d.items():
                    if v.is_indirect:
                        out[kind].add(v.objgen[0])
        d = res.get("/XObject")
        if isinstance(d, pikepdf.Dictionary):
            for _, v in d.items():
                if isinstance(v, pikepdf.Stream) and v.get("/Subtype") == "/Form":
                    if v.is_indirect:
                        out["templates"].add(v.objgen[0])
                    if v.objgen not in seen:
                        seen.add(v.objgen)
                        visit(v.get("/Resources"), depth + 1)

    visit(page.obj.get("/Resources"), 0)
    return out


# "\t<page>\t(<page object> 0 R):\t<description> (<resource object> 0 R)"
MUTOOL_LINE = re.compile(r"^\t(\d+)\t\(\d+ 0 R\):.*\((\d+) 0 R\)\s*$")


def mutool_lists(path):
    """Page number (from 1) -> kind -> object numbers of mutool info."""
    try:
        text = subprocess.run(["mutool", "info", "-S", "-P", "-X", path], capture_output=True, text=True,
                              timeout=60).stdout
    except Exception:
        return None
    lists = {}
    kind = None
    for line in text.splitlines():
        low = line.lower()
        if low.startswith("shading"):
            kind = "shadings"
        elif low.startswith("pattern"):
            kind = "patterns"
        elif low.startswith("form xobject") or low.startswith("xobject"):
            kind = "templates"
            lists["forms"] = True
        elif line and not line[0].isspace():
            kind = None
        m = MUTOOL_LINE.match(line)
        if kind and m and int(m.group(2)) > 0:
            lists.setdefault(int(m.group(1)), {}).setdefault(kind, set()).add(int(m.group(2)))
    return lists


def library_lists(dump, path):
    try:
        out = subprocess.run([dump, path], capture_output=True, text=True, timeout=120).stdout
    except subprocess.TimeoutExpired:
        return None, "timeout"
    lines = [json.loads(l) for l in out.splitlines() if l.strip()]
    if not lines or lines[0].get("open", -1) < 0:
        return None, "not opened (%s)" % (lines[0].get("errnum") if lines else "no output")
    head = lines[0]
    pages = {}
    for l in lines[1:]:
        pages.setdefault(l["page"], {})[l["kind"]] = l
    return (head, pages), None


def main(argv):
    build = "build-check"
    verbose = False
    dirs = []
    i = 0
    while i < len(argv):
        if argv[i] == "--build":
            build = argv[i + 1]
            i += 2
            continue
        if argv[i] == "--verbose":
            verbose = True
        else:
            dirs.append(argv[i])
        i += 1
    dump = os.path.join(build, "tests", "zep_hlres_dump")
    if not dirs or not os.path.exists(dump):
        print(__doc__)
        return 2
    files = []
    for d in dirs:
        for root, _, names in os.walk(d):
            files += [os.path.join(root, n) for n in sorted(names) if n.lower().endswith(".pdf")]
    stats = {k: [0, 0] for k in KINDS}  # pages compared, pages agreeing
    mstats = [0, 0]
    implicit_gray = errors = skipped = 0
    for path in sorted(files):
        try:
            pdf = pikepdf.open(path)
        except Exception:
            skipped += 1
            continue
        lib, why = library_lists(dump, path)
        if lib is None:
            print("%s: library: %s" % (path, why))
            skipped += 1
            continue
        head, pages = lib
        mut = None
        devices = {}
        with pdf:
            for n, page in enumerate(pdf.pages):
                if n not in pages:
                    continue
                try:
                    w = walk_page(page, devices)
                except Exception as e:
                    print("%s page %d: pikepdf walk failed: %s" % (path, n, e))
                    continue
                mine = pages[n]
                for kind in KINDS:
                    got = mine.get(kind)
                    if got is None or "errnum" in got:
                        errors += 1
                        print("%s page %d %s: library error %s" % (path, n, kind, got and got.get("errmsg")))
                        continue
                    stats[kind][0] += 1
                    if kind == "colorspaces":
                        a, b = set(got["names"]), w.names
                        if a - b == {"DeviceGray"}:
                            implicit_gray += 1
                            a = a - {"DeviceGray"}
                    else:
                        objs = head["objects"]
                        ids = [int(v) for v in got["ids"]]
                        a = sorted(v for v in ids if v < objs) + ["direct"] * sum(1 for v in ids if v >= objs)
                        b = sorted(v for v in w.ids[kind] if v >= 0) + ["direct"] * w.ids[kind].count(-1)
                        a, b = repr(a), repr(b)
                    if a == b:
                        stats[kind][1] += 1
                        if verbose:
                            print("%s page %d %s: %s" % (path, n, kind, a))
                    else:
                        print("%s page %d %s: library %s, pikepdf %s" % (path, n, kind, a, b))
                # mutool lists what the resource dictionaries hold: compare
                # where the walk used all of it
                decl = declared(page)
                if all(decl[k] == {v for v in w.ids[k] if v >= 0} for k in decl):
                    if mut is None:
                        mut = mutool_lists(path) or {}
                    ml = mut.get(n + 1, {})
                    mstats[0] += 1
                    # mutool lists an object on the first page that holds it;
                    # forms only where it lists forms at all
                    keys = [k for k in decl if k != "templates" or mut.get("forms")]
                    before = {k: set().union(*[mut[q].get(k, set()) for q in mut if isinstance(q, int) and q <= n])
                              for k in keys}
                    same = all(ml.get(k, set()) == decl[k] - before[k] for k in keys)
                    mstats[1] += same
                    if not same:
                        print("%s page %d: mutool %s, pikepdf %s" % (path, n, ml, decl))
    for kind in KINDS:
        print("%-12s pages %6d agree %6d" % (kind, stats[kind][0], stats[kind][1]))
    print("mutool       pages %6d agree %6d" % tuple(mstats))
    print("files %d, skipped %d, library errors %d, implicit DeviceGray %d" %
          (len(files), skipped, errors, implicit_gray))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
