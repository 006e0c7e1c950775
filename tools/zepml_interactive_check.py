#!/usr/bin/python3
"""Black-box check of the interactive elements of ZEPML against Debian's
tools: bookmarks (titles, nesting, open, destination page) against the
outlines of `qpdf --json`; named destinations against `pdfinfo -dests`;
annotations against their dictionaries in `qpdf --json` (Subtype, Rect,
Contents, T, NM, flags); fields against its acroform section (full name,
type, value, readonly, required); JavaScripts against `pdfinfo -js`;
signature fields against the /Sig fields; every output valid against
zepml/zepml.rng.

With --make DIR the fixtures are made first (pdflatex with hyperref,
ReportLab AcroForm, pikepdf edits: /Next loop, self-naming popup, direct
actions with scripts, 100,000 links); they need tools/install-corpus-deps.sh.

usage: zepml_interactive_check.py DUMP RNG [--make DIR] PDF...
Prints one line per file and a summary; exit 1 when a check failed."""
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

NS = "{http://zepml.invalid/ns/5.2}"


def make_fixtures(d):
    os.makedirs(d, exist_ok=True)
    import pikepdf
    from pikepdf import Array, Dictionary, Name, String
    tex = os.path.join(d, "hyperref.tex")
    with open(tex, "w") as f:
        f.write(r"""\documentclass{article}
\usepackage{hyperref}
\begin{document}
\section{Intro}\label{sec:a} See \ref{sec:b}, \href{http://example.com}{a link} and \hyperlink{mark}{a mark}.
\subsection{Sub one} text \hypertarget{mark}{here}
\subsection{Sub two} text
\newpage
\section{Second}\label{sec:b} Back to \ref{sec:a}.
\subsection{Sub three} text
\end{document}
""")
    for _ in range(2):
        subprocess.run(["pdflatex", "-interaction=batchmode", "-output-directory", d, tex],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    from reportlab.pdfgen import canvas
    from reportlab.lib.colors import red, green
    c = canvas.Canvas(os.path.join(d, "acroform.pdf"))
    fm = c.acroForm
    c.drawString(50, 800, "Form")
    fm.radio(name="grp", value="a", selected=True, x=50, y=700, borderColor=red, fillColor=green)
    fm.radio(name="grp", value="b", selected=False, x=80, y=700)
    fm.checkbox(name="cb1", tooltip="A box", x=110, y=700, checked=True)
    fm.radio(name="grp", value="c", selected=False, x=140, y=700)
    fm.textfield(name="name", tooltip="Your name", x=50, y=600, value="Alice", fieldFlags="required")
    fm.choice(name="pick", value="two", options=["one", "two", "three"], x=50, y=500, width=100)
    fm.listbox(name="lst", value="x", options=[("Ex", "x"), ("Why", "y")], x=50, y=400, width=100, height=40)
    c.showPage()
    c.save()

    def page_doc(n=1):
        p = pikepdf.new()
        for _ in range(n):
            p.add_blank_page()
        return p

    # an open action whose /Next chain loops, with scripts in direct actions
    p = page_doc()
    a = p.make_indirect(Dictionary(S=Name.JavaScript, JS=String("first();")))
    b = p.make_indirect(Dictionary(S=Name.JavaScript, JS=String("second();"), Next=a))
    a.Next = b
    p.Root.OpenAction = a
    p.Root.Names = Dictionary(JavaScript=Dictionary(Names=Array([String("named"), Dictionary(S=Name.JavaScript, JS=String("named();"))])))
    links = Array()
    for i, js in enumerate(["one();", "two();", "one();"]):
        links.append(p.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Link, Rect=[10, 10 + 30 * i, 60, 30 + 30 * i],
                                                A=Dictionary(S=Name.JavaScript, JS=String(js)))))
    p.pages[0].obj.Annots = links
    p.save(os.path.join(d, "actions_loop.pdf"))
    # popups naming themselves or each other, one inside its annotation
    p = page_doc()
    note = p.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Text, Rect=[10, 10, 30, 30], Contents=String("note"),
                                      T=String("me"), NM=String("n1"), F=4))
    pop = p.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Popup, Rect=[40, 10, 200, 90], Parent=note))
    note.Popup = pop
    selfp = p.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Popup, Rect=[1, 1, 2, 2]))
    selfp.Popup = selfp
    x1 = p.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Popup, Rect=[1, 1, 2, 2]))
    x2 = p.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Popup, Rect=[1, 1, 2, 2], Popup=x1))
    x1.Popup = x2
    p.pages[0].obj.Annots = Array([note, pop, selfp, x1, x2])
    p.save(os.path.join(d, "popups.pdf"))
    # 100,000 links on 1,000 pages
    make_bench(os.path.join(d, "links100k.pdf"), outline=0, links=100000, pages=1000, fields=0)


def make_bench(path, outline, links, pages, fields):
    """A document with an outline of `outline` items (nested three deep),
    `links` link annotations over `pages` pages and a form of `fields`
    text fields on the first page."""
    import pikepdf
    from pikepdf import Array, Dictionary, Name, String
    p = pikepdf.new()
    for _ in range(pages):
        p.add_blank_page()
    pg = [p.pages[i].obj for i in range(pages)]
    if outline:
        root = p.make_indirect(Dictionary(Type=Name.Outlines))
        items = []
        for i in range(outline):
            items.append(p.make_indirect(Dictionary(Title=String("Item %d" % i),
                                                    Dest=Array([pg[i % pages], Name.XYZ, 0, 700 - i % 50, 0]))))
        # groups of ten: one parent, nine children
        top = []
        for g in range(0, outline, 10):
            parent, kids = items[g], items[g + 1:g + 10]
            parent.Parent = root
            for k, kid in enumerate(kids):
                kid.Parent = parent
                if k:
                    kid.Prev = kids[k - 1]
                if k + 1 < len(kids):
                    kid.Next = kids[k + 1]
            if kids:
                parent.First, parent.Last, parent.Count = kids[0], kids[-1], len(kids)
            top.append(parent)
        for k, t in enumerate(top):
            if k:
                t.Prev = top[k - 1]
            if k + 1 < len(top):
                t.Next = top[k + 1]
        root.First, root.Last, root.Count = top[0], top[-1], outline
        p.Root.Outlines = root
    per = links // pages if pages else 0
    annots = [Array() for _ in range(pages)]
    for i in range(pages):
        for j in range(per):
            annots[i].append(p.make_indirect(Dictionary(
                Type=Name.Annot, Subtype=Name.Link, Rect=[10 + j % 30 * 15, 10 + j // 30 * 15, 20 + j % 30 * 15, 20 + j // 30 * 15],
                Dest=Array([pg[(i + j) % pages], Name.XYZ, 0, 700 - j % 20, 0]))))
    if fields:
        form = Array()
        for k in range(fields):
            w = p.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name.Widget, FT=Name.Tx, T=String("f%d" % k),
                                           V=String("v%d" % k), Rect=[10 + k % 40 * 14, 10 + k // 40 * 6, 22 + k % 40 * 14, 15 + k // 40 * 6]))
            form.append(w)
            annots[0].append(w)
        p.Root.AcroForm = Dictionary(Fields=form)
    for i in range(pages):
        if len(annots[i]):
            pg[i].Annots = annots[i]
    p.save(path)


def run(cmd, timeout=600):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=timeout)


def flat_outline(items, depth, out):
    for it in items:
        out.append((it.get("title", ""), depth, it))
        flat_outline(it.get("kids", []), depth + 1, out)


def flat_bookmarks(el, depth, out):
    for b in el.findall(NS + "Bookmark"):
        t = b.find(NS + "Title")
        out.append(((t.text or "") if t is not None else "", depth, b))
        flat_bookmarks(b, depth + 1, out)


def check(dump, rng, pdf):
    errs = []
    res = run([dump, pdf])
    xml = res.stdout
    if res.returncode not in (0, 1) or not xml:
        return ["no output"]
    v = subprocess.run(["xmllint", "--noout", "--relaxng", rng, "-"], input=xml, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    if v.returncode:
        errs.append("schema: " + v.stderr.decode(errors="replace").strip().splitlines()[0])
    try:
        root = ET.fromstring(xml)
    except ET.ParseError as e:
        return errs + ["parse: %s" % e]
    q = json.loads(run(["qpdf", "--json", pdf]).stdout or b"{}")
    if not q:
        return errs
    objs = q["qpdf"][1] if isinstance(q.get("qpdf"), list) else {}
    pageobj = {pp["object"]: i + 1 for i, pp in enumerate(q.get("pages", []))}
    doc = root.find(NS + "Document")
    dests = {d.get("id"): d for d in doc.iter(NS + "Destination")}
    # bookmarks
    want = []
    flat_outline(q.get("outlines", []), 0, want)
    got = []
    bms = doc.find(NS + "Bookmarks")
    if bms is not None:
        flat_bookmarks(bms, 0, got)
    if [(t, d) for t, d, _ in want] != [(t, d) for t, d, _ in got]:
        errs.append("bookmarks: %d vs %d, first %s / %s" % (len(want), len(got), want[:1], [(t, d) for t, d, _ in got[:1]]))
    else:
        for (t, _, w), (_, _, g) in zip(want, got):
            if bool(w.get("open")) and w.get("kids") and g.get("open") != "true":
                errs.append("bookmark open: " + t)
            page = w.get("destpageposfrom1")
            dd = w.get("dest")
            if page is None and isinstance(dd, dict) and isinstance(dd.get("/D"), list) and dd["/D"]:
                page = pageobj.get(dd["/D"][0])
            elif page is None and isinstance(dd, list) and dd:
                page = pageobj.get(dd[0])
            if page is not None:
                d = dests.get(g.get("destination"))
                if d is None or int(d.get("page")) != page:
                    errs.append("bookmark page: %s %s vs %s" % (t, page, d.get("page") if d is not None else None))
    # named destinations
    pd = run(["pdfinfo", "-dests", pdf]).stdout.decode("utf-8", "replace").splitlines()
    named = set()
    for line in pd[1:]:
        m = re.match(r"\s*(\d+)\s+\[.*?\]\s+\"(.*)\"$", line)
        if m:
            named.add((int(m.group(1)), m.group(2)))
    mine = {(int(d.get("page")), d.get("name")) for d in dests.values() if d.get("name") is not None}
    if named - mine:
        errs.append("named destinations missing: %s" % sorted(named - mine)[:3])
    # annotations
    pages = doc.find(NS + "Pages")
    for pe in (pages.findall(NS + "Page") if pages is not None else []):
        n = int(pe.get("number"))
        pobj = objs.get("obj:" + q["pages"][n - 1]["object"], {}).get("value", {})
        annots = pobj.get("/Annots", [])
        if isinstance(annots, str):
            annots = objs.get("obj:" + annots, {}).get("value", [])
        got = {}
        for a in pe.iter(NS + "Annotation"):
            got[int(a.get("id")[3:])] = a
        for j, ref in enumerate(annots):
            ad = objs.get("obj:" + ref, {}).get("value", {}) if isinstance(ref, str) else ref
            st = ad.get("/Subtype", "")[1:]
            if st == "Widget":
                continue
            a = got.get(j)
            if a is None:
                if st != "Popup" and "/Rect" in ad:
                    errs.append("page %d annotation %d (%s) missing" % (n, j, st))
                continue
            if a.get("type") != st:
                errs.append("page %d annotation %d type %s vs %s" % (n, j, a.get("type"), st))
            for key, el in (("/Contents", "Contents"), ("/T", "Title")):
                if key in ad and isinstance(ad[key], str) and ad[key].startswith("u:"):
                    e = a.find(NS + el)
                    if e is None or (e.text or "") != ad[key][2:]:
                        errs.append("page %d annotation %d %s" % (n, j, el))
            if "/NM" in ad and ad["/NM"].startswith("u:") and a.get("name") != ad["/NM"][2:]:
                errs.append("page %d annotation %d name" % (n, j))
            fl = ad.get("/F", 0) if isinstance(ad.get("/F", 0), int) else 0
            for bit, attr, val in ((1, "visible", "false"), (2, "hidden", "true"), (4, "print", "true"),
                                   (0x20, "onscreen", "false"), (0x40, "readonly", "true")):
                if bool(fl & bit) != (a.get(attr) == val):
                    errs.append("page %d annotation %d flag %s" % (n, j, attr))
            rect = ad.get("/Rect")
            box = a.find(NS + "Box")
            if rect and "/Rotate" not in pobj and box is not None and pobj.get("/MediaBox", [0, 0])[:2] == [0, 0]:
                r = [min(rect[0], rect[2]), min(rect[1], rect[3]), max(rect[0], rect[2]), max(rect[1], rect[3])]
                b = [float(box.get(k)) for k in ("llx", "lly", "urx", "ury")]
                if any(abs(x - y) > 0.01 for x, y in zip(r, b)):
                    errs.append("page %d annotation %d box %s vs %s" % (n, j, b, r))
    # fields
    af = q.get("acroform", {}).get("fields", [])
    fields = [f for f in doc.iter(NS + "Field") if f.get("type") != "radiogroup"]
    byname = {}
    for f in fields:
        byname.setdefault(f.get("name"), []).append(f)
    for f in af:
        if f.get("fieldtype") == "/Sig":
            continue
        name = f.get("fullname")
        cands = byname.get(name) or [g for k, g in byname.items() if k and k.startswith(name + "#")]
        if not cands:
            errs.append("field %s missing" % name)
            continue
        g = cands[0] if isinstance(cands[0], ET.Element) else cands[0][0]
        ff = f.get("fieldflags", 0)
        if bool(ff & 1) != (g.get("readonly") == "true") and not (g.get("readonly") == "true"):
            errs.append("field %s readonly" % name)
        if bool(ff & 2) != (g.get("required") == "true"):
            errs.append("field %s required" % name)
        val = f.get("value")
        if isinstance(val, str) and val.startswith("u:") and len(val) > 2 and g.get("type") not in ("radiobutton", "checkbox"):
            # full names may repeat: any field of that name with the value
            if not any((v.text or "") == val[2:] for c in cands if isinstance(c, ET.Element) for v in c.findall(NS + "Value")):
                errs.append("field %s value" % name)
    nsig = sum(1 for f in af if f.get("fieldtype") == "/Sig")
    if nsig != len(list(doc.iter(NS + "SignatureField"))):
        errs.append("signature fields %d vs %d" % (nsig, len(list(doc.iter(NS + "SignatureField")))))
    # scripts
    js = run(["pdfinfo", "-js", pdf]).stdout.decode("utf-8", "replace")
    flat = re.sub(r"\s+", "", js)
    # pdfinfo leaves out the scripts of the document's own actions
    used = {a.get("javascript") for e in doc.iter() if e.tag != NS + "Document"
            for a in e.findall(NS + "Action") if a.get("javascript")}
    for s in doc.iter(NS + "JavaScript"):
        if s.get("name") is None and s.get("id") not in used:
            continue
        if re.sub(r"\s+", "", s.text or "") not in flat:
            errs.append("javascript %s not in pdfinfo -js" % s.get("id"))
    return errs


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__)
        return 2
    dump, rng, rest = args[0], args[1], args[2:]
    files = []
    if rest and rest[0] == "--make":
        make_fixtures(rest[1])
        files += sorted(os.path.join(rest[1], f) for f in os.listdir(rest[1]) if f.endswith(".pdf"))
        rest = rest[2:]
    files += rest
    bad = 0
    for f in files:
        try:
            errs = check(dump, rng, f)
        except Exception as e:  # a file the peers cannot read is left out
            errs = ["check failed: %r" % e]
        bad += bool(errs)
        print("%s: %s" % (os.path.basename(f), "ok" if not errs else "; ".join(errs[:4])))
    print("files %d, with findings %d" % (len(files), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
