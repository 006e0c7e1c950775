"""The white-space classes (colkinds.py) set by pdflatex, Chromium and
groff: one page per file, the producer's own flow. A recipe is drawn from
the seed first; each producer writes it its own way, and the number of
paragraphs is cut until the page holds them (or, for a short last column,
to a share of what the page holds)."""
import html
import os
import random
import shutil
import subprocess
import tempfile

import colkinds
import model
import render_latex

# ---------------------------------------------------------------- recipes


def column_spec(cls, seed, producer):
    r = random.Random(seed * 7919 + 5)
    g = model.Gen(seed)
    size = r.choice([9.0, 10.0, 10.0, 11.0])
    s = {
        "cls": cls, "size": size, "ncols": r.choice([2, 2, 3]),
        "justify": r.random() < 0.6,
        "heading": g.words(r.randint(3, 6), cap=True) if r.random() < 0.4 else None,
        "paras": [" ".join(colkinds.sentence_words(g, r.randint(12, 60))) for _ in range(60)],
    }
    # the text after an overflowing line, in the same paragraph
    s["tails"] = [" ".join(colkinds.sentence_words(g, r.randint(8, 30))) for _ in range(14)]
    if cls == "cols-narrow":
        s["gutter_em"] = round(r.uniform(0.5, 1.2), 2)
        s["gutter"] = round(s["gutter_em"] * size, 2)
    elif cls == "cols-overflow":
        s["gutter"] = round(r.uniform(9, 18), 1)
    else:
        s["gutter"] = round(r.uniform(12, 26), 1)
    # blank lines between paragraphs: all, some or none of them
    mode = r.choice(["all", "some", "some", "none"]) if cls == "cols-short" else r.choice(["all", "none"])
    s["gap_mode"] = mode
    s["gaps"] = [mode == "all" or (mode == "some" and r.random() < 0.5) for _ in s["paras"]]
    s["short"] = round(r.uniform(0.15, 0.7), 2) if cls == "cols-short" else None
    # overflowing lines: paragraph index -> (pt past the edge, words, run)
    s["over"] = {}
    if cls == "cols-overflow":
        for _ in range(r.randint(1, 3)):
            i = r.randrange(1, 14)
            s["over"][i] = (round(r.uniform(0.0, 7.0), 1), [g.word() for _ in range(r.randint(2, 4))],
                            colkinds.long_token(g, r))
    return s


def fit(build, hi, lo=1):
    """The largest n in [lo, hi] for which build(n) gives one page (build
    returns True then); None when even lo does not fit."""
    if not build(lo):
        return None
    best = lo
    a, b = lo + 1, hi
    while a <= b:
        m = (a + b) // 2
        if build(m):
            best, a = m, m + 1
        else:
            b = m - 1
    return best


def fit_columns(recipe, build):
    """Renders the recipe with as many paragraphs as fit (cols-short: a share
    of them, so that the last column ends high); returns n."""
    n = fit(build, 40)
    if n is None:
        raise RuntimeError("no page fits")
    if recipe["short"] is not None:
        k = recipe["ncols"]
        want = max(2, int(round(n * (k - 1 + recipe["short"]) / k)))
        if want < n:
            if not build(want):
                raise RuntimeError("no page fits")
            return want
    build(n)
    return n


def column_truth_texts(recipe, n):
    return ([recipe["heading"]] if recipe["heading"] else []) + [overflow_text(recipe, i) for i in range(n)]


def column_truth(recipe, n):
    return [colkinds.truth_page(column_truth_texts(recipe, n))]


def overflow_text(recipe, i):
    t = recipe["paras"][i]
    if i in recipe["over"]:
        d, ws, tok = recipe["over"][i]
        t = t + " " + " ".join(ws + [tok]) + " " + recipe["tails"][i]
    return t


def size_overflow(recipe, textw, mono_em, prop_em=0.5):
    """Cuts each overflowing line's words and run so that its natural width
    (words at about prop_em a character, the run in a monospaced face of
    mono_em) stays under the column: the set width then stretches its
    spaces out to D pt past the edge."""
    colw = (textw - (recipe["ncols"] - 1) * recipe["gutter"]) / recipe["ncols"]
    for i, (d, ws, tok) in list(recipe["over"].items()):
        ws = list(ws)
        while len(ws) > 1 and sum(len(w) + 1 for w in ws) * recipe["size"] * prop_em > colw * 0.4:
            ws.pop()
        room = colw * 0.96 - sum(len(w) + 1 for w in ws) * recipe["size"] * prop_em
        tok = tok[:max(6, int(room / (recipe["size"] * mono_em)))]
        recipe["over"][i] = (d, ws, tok)


def public(recipe):
    return {k: v for k, v in recipe.items() if k not in ("paras", "gaps", "over", "tails")} | {
        "over": sorted(v[0] for v in recipe["over"].values())}


# ---------------------------------------------------------------- pdflatex


def run_latex(doc, path):
    """True when doc makes one page (then copied to path)."""
    d = tempfile.mkdtemp(prefix="zepqck")
    try:
        with open(os.path.join(d, "doc.tex"), "w") as f:
            f.write(doc)
        env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000", FORCE_SOURCE_DATE="1")
        r = subprocess.run(["pdflatex", "-interaction=batchmode", "-halt-on-error", "doc.tex"], cwd=d,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300, env=env)
        if r.returncode != 0:
            raise RuntimeError("pdflatex failed: " + open(os.path.join(d, "doc.log"), errors="replace").read()[-800:])
        from colpages import _pages
        if _pages(os.path.join(d, "doc.pdf")) != 1:
            return False
        shutil.copy(os.path.join(d, "doc.pdf"), path)
        return True
    finally:
        shutil.rmtree(d, ignore_errors=True)


esc = render_latex.esc

LATEX_PRE = ["\\usepackage[T1]{fontenc}", "\\usepackage{lmodern}", "\\usepackage{multicol}",
             "\\usepackage{array}", "\\usepackage{color}", "\\definecolor{bar}{gray}{0.8}", "\\usepackage{calc}",
             "\\usepackage[margin=2cm]{geometry}", "\\pagestyle{empty}", "\\hbadness=10000", "\\hfuzz=20pt"]


def latex_columns(recipe, n):
    k = recipe["ncols"]
    pre = ["\\documentclass[%dpt%s]{article}" % (int(recipe["size"]), ",twocolumn" if k == 2 else "")] + LATEX_PRE
    pre += ["\\setlength{\\columnsep}{%.2fpt}" % recipe["gutter"], "\\setlength{\\parskip}{0pt}",
            "\\setlength{\\parindent}{1.5em}", "\\raggedbottom"]
    if recipe["short"] is not None and k > 2:
        pre.append("\\raggedcolumns")
    body = []
    for i in range(n):
        t = esc(recipe["paras"][i])
        if i in recipe["over"]:
            d, ws, tok = recipe["over"][i]
            # a line of its own, D pt wider than the column, then the text goes on
            t += ("\\newline\\hbox to \\dimexpr\\linewidth+%.1fpt\\relax{%s\\texttt{%s}}\\newline %s"
                  % (d, "".join(esc(w) + " " for w in ws), esc(tok),
                     esc(recipe["tails"][i])))
        if i and recipe["gaps"][i]:
            body.append("\\par\\vspace{\\baselineskip}\\noindent " + t)
        else:
            body.append("\\par " + ("\\noindent " if i == 0 else "") + t)
    text = ("" if recipe["justify"] else "\\raggedright\\setlength{\\parindent}{1.5em}\n") + "\n".join(body)
    head = "{\\Large\\bfseries %s\\par}\\vspace{8pt}" % esc(recipe["heading"]) if recipe["heading"] else ""
    if k == 2:
        return "%s\n\\begin{document}\n%s%s\n\\end{document}\n" % (
            "\n".join(pre), "\\twocolumn[%s]\n" % head if head else "", text)
    env = "multicols*" if recipe["short"] is not None else "multicols"
    return "%s\n\\begin{document}\n%s\n\\begin{%s}{%d}\n%s\n\\end{%s}\n\\end{document}\n" % (
        "\n".join(pre), head, env, k, text, env)


def latex_cols(cls, seed, path):
    recipe = column_spec(cls, seed, "pdflatex")
    # the long run: a tt character is 0.525 em; keep the hbox's natural width under its set width
    size_overflow(recipe, 595 - 2 * 56.7, 0.525)
    n = fit_columns(recipe, lambda m: run_latex(latex_columns(recipe, m), path))
    return column_truth(recipe, n), public(recipe)


def latex_table_doc(t, n_after):
    pre = ["\\documentclass[%dpt%s]{article}" % (int(t["size"]), ",twocolumn" if t["band"] else "")] + LATEX_PRE
    pre += ["\\setlength{\\tabcolsep}{%.1fpt}" % t["pad"], "\\renewcommand{\\arraystretch}{%.2f}" % t["stretch"],
            "\\setlength{\\parindent}{0pt}", "\\setlength{\\parskip}{6pt}"]
    ncols = len(t["rows"][0])
    bar = "|" if t["ruled"] == "grid" else ""
    tw = "\\linewidth-%d\\tabcolsep-%d\\arrayrulewidth" % (2 * ncols, ncols + 1 if bar else 0)
    col = ">{\\raggedright\\arraybackslash}p{%.4f\\dimexpr %s\\relax}" if t["ragged"] else "p{%.4f\\dimexpr %s\\relax}"
    if t["foot"]:
        col = col.replace("}p{", "}b{") if t["ragged"] else col.replace("p{", "b{")
    recipe = bar + bar.join(col % (w, tw) for w in t["weights"]) + bar
    def tabular(trows, breaks):
        lines = ["\\noindent\\begin{tabular}{%s}" % recipe]
        if t["ruled"] != "none":
            lines.append("\\hline")
        for ri, row in enumerate(trows):
            head = "\\centering\\arraybackslash\\textbf{%s}" if t["centred"] else "\\textbf{%s}"
            cells = [(head % esc(c)) if t["header"] and ri == 0 else esc(c) for c in row]
            if ri in breaks:
                cells[0] = " \\newline ".join(esc(x) for x in breaks[ri])
            lines.append(" & ".join(cells) + " \\\\")
            if t["ruled"] == "grid" or (t["ruled"] == "rows" and t["header"] and ri == 0):
                lines.append("\\hline")
        if t["ruled"] == "rows":
            lines.append("\\hline")
        lines.append("\\end{tabular}\\par")
        return "\n".join(lines)

    body = [esc(t["before"]), tabular(t["rows"], t["breaks"])]
    if "twin" in t:
        body += [esc(t["twin"]["mid"]), tabular(t["twin"]["rows"], t["twin"]["breaks"])]
    body += [esc(p) for p in t["after"][:n_after]]
    return "%s\n\\begin{document}\n%s\n\\end{document}\n" % ("\n".join(pre), "\n\n".join(body))


def table_spec(seed, producer):
    """A wrapped table in words: the cells' word counts sized to 1 to 5
    lines of their column (by an average glyph width), paragraphs around."""
    r = random.Random(seed * 7919 + 11)
    g = model.Gen(seed)
    band = r.random() < 0.3 and producer != "groff"
    ncols = r.randint(3, 4) if band else r.randint(3, 6)
    nrows = colkinds.body_rows(r)
    size = r.choice([9.0, 10.0, 10.0, 11.0])
    total = (595 - 2 * 57) / (2 if band else 1) - (9 if band else 0)
    weights = [r.uniform(0.7, 1.6) for _ in range(ncols)]
    s = sum(weights)
    weights = [w / s for w in weights]
    header = r.random() < 0.75
    rows = []
    # characters per line of a column at about 0.5 em a character
    cpl = [max(6, int(total * w / (size * 0.5)) - 2) for w in weights]
    centred = colkinds.centred_header()
    if centred:
        # two to four lines a cell, each centred (a form's worksheet header)
        header = True
        rows.append([g.words(max(2, int(cpl[c] * r.choice([1.5, 2.5, 3.5]) / 7)), cap=True) for c in range(ncols)])
    elif header:
        rows.append([g.words(r.randint(1, 3), cap=True) for _ in range(ncols)])
    foot = colkinds.foot_rows()
    breaks = {}  # worksheet rows: the first cell's lines, broken by hand

    def body_rows(rows, breaks, nrows):
        for _ in range(nrows):
            if foot:
                per = max(1, int(cpl[0] * 0.8 / 7))
                lines = [g.words(per, cap=k == 0) for k in range(r.choice([1, 2, 2]))]
                breaks[len(rows)] = lines
                row = [" ".join(lines)]
                for c in range(1, ncols):
                    if r.random() < 0.5:
                        row.append("%d,%03d.%02d" % (r.randint(1, 99), r.randint(0, 999), r.randint(0, 99)))
                    else:
                        row.append(g.words(1 if cpl[c] < 14 else r.randint(1, 2), cap=True))
                rows.append(row)
                continue
            tall = r.randint(2, 5)
            row = []
            for c in range(ncols):
                k = r.random()
                if c == 0 and k < 0.4:
                    row.append(g.words(r.randint(1, 3), cap=True))
                elif k < 0.15:
                    row.append("%d.%02d" % (r.randint(0, 9999), r.randint(0, 99)))
                else:
                    lines = r.randint(2, tall)
                    nchar = int(cpl[c] * (lines - 0.5))
                    ws = []
                    while sum(len(w) + 1 for w in ws) < nchar:
                        ws.append(g.word())
                    ws[0] = ws[0][:1].upper() + ws[0][1:]
                    row.append(" ".join(ws))
            rows.append(row)

    body_rows(rows, breaks, nrows)
    table = {"band": band, "size": size, "weights": weights, "header": header, "centred": centred, "rows": rows,
            "foot": foot, "breaks": breaks,
            "ruled": r.choice(["grid", "rows", "none"]), "pad": round(r.uniform(2.5, 7.0), 1),
            "stretch": round(r.uniform(1.0, 1.3), 2), "ragged": r.random() < 0.5,
            "before": " ".join(colkinds.sentence_words(g, r.randint(14, 40))),
            "after": [" ".join(colkinds.sentence_words(g, r.randint(20, 60))) for _ in range(12 if band else 2)]}
    if colkinds.twin_table():
        # the same columns and header, two more body rows, after a paragraph
        trows, tbreaks = rows[:1] if header else [], {}
        body_rows(trows, tbreaks, nrows + 2)
        table["twin"] = {"rows": trows, "breaks": tbreaks,
                        "mid": " ".join(colkinds.sentence_words(g, r.randint(8, 20)))}
    return table


def table_truth(t, n_after):
    paras = [t["before"]]
    cells = []
    for ri, row in enumerate(t["rows"]):
        for c, x in enumerate(row):
            cells.append((0, ri, c, x))
            paras.append(x)
    if "twin" in t:
        paras.append(t["twin"]["mid"])
        for ri, row in enumerate(t["twin"]["rows"]):
            for c, x in enumerate(row):
                cells.append((1, ri, c, x))
                paras.append(x)
    paras += t["after"][:n_after]
    return [colkinds.truth_page(paras, cells)]


def public_table(t):
    v = {"band": t["band"], "size": t["size"], "ncols": len(t["rows"][0]), "nrows": len(t["rows"]),
         "header": t["header"], "ruled": t["ruled"], "pad": t["pad"], "ragged": t["ragged"]}
    if t["centred"]:
        v["centred"] = True
    if t["foot"]:
        v["foot"] = True
    if "twin" in t:
        v["twin"] = len(t["twin"]["rows"])
    return v


def fit_table(t, build):
    n = fit(build, len(t["after"]), 0 if not t["band"] else 1)
    if n is None:
        raise RuntimeError("no page fits")
    build(n)
    return table_truth(t, n), public_table(t)


def latex_table(seed, path):
    t = table_spec(seed, "pdflatex")
    return fit_table(t, lambda n: run_latex(latex_table_doc(t, n), path))


def latex_band_doc(b):
    pre = ["\\documentclass[%dpt]{article}" % int(b["size"])] + LATEX_PRE + [
        "\\setlength{\\parindent}{0pt}", "\\setlength{\\fboxsep}{5pt}"]
    out = []
    for sec in b["sections"]:
        kind = sec["kind"]
        if kind == "blocks":
            n = len(sec["cols"])
            w = "\\dimexpr(\\linewidth-%d\\dimexpr %.1fpt\\relax)/%d\\relax" % (n - 1, sec["gutter"], n)
            parts = []
            for col in sec["cols"]:
                inner = ["\\colorbox{bar}{\\parbox{\\linewidth-2\\fboxsep}{\\raggedright\\large\\textbf{%s}}}" % esc(col["lines"][0]),
                         "{\\hspace*{\\fboxsep}\\normalsize\\textbf{%s}}" % esc(col["lines"][1])]
                for part in col["parts"]:
                    if part[0] == "heading":
                        inner.append("\\smallskip{\\hspace*{\\fboxsep}\\textbf{%s}}" % esc(part[1]))
                    elif part[0] == "lines":
                        inner += ["\\hspace*{4pt}%s" % esc(t) for t in part[1]]
                    else:
                        k = len(part[1])
                        cw = "p{\\dimexpr(\\linewidth-4pt)/%d-2\\tabcolsep\\relax}" % k
                        tab = ["\\begin{tabular}{@{\\hspace{4pt}}%s@{}}" % (cw * k),
                               " & ".join("\\textbf{%s}" % esc(h) for h in part[1]) + "\\\\"]
                        for cells, note in part[2]:
                            tab.append(" & ".join(esc(c) for c in cells) + "\\\\")
                            if note:
                                tab.append("\\multicolumn{%d}{@{\\hspace{14pt}}p{\\dimexpr\\linewidth-14pt\\relax}@{}}{\\small %s}\\\\"
                                           % (k, esc(note)))
                        tab.append("\\end{tabular}")
                        inner.append("\n".join(tab))
                parts.append("\\begin{minipage}[t]{%s}\\raggedright\n%s\n\\end{minipage}" % (w, "\\par\n".join(inner)))
            out.append("\\noindent " + ("\\hspace{%.1fpt}" % sec["gutter"]).join(parts) + "\\par\\vspace{10pt}")
            continue
        if kind in ("tops", "above"):
            n = len(sec["cols"])
            w = "\\dimexpr(\\linewidth-%d\\dimexpr %.1fpt\\relax)/%d\\relax" % (n - 1, sec["gutter"], n)
            parts = []
            for col in sec["cols"]:
                inner = []
                for li, ln in enumerate(col["lines"]):
                    if kind == "tops" and li == 0:
                        inner.append("\\colorbox{bar}{\\parbox{\\linewidth-2\\fboxsep}{\\raggedright\\textbf{%s}}}" % esc(ln))
                    elif li == 0 or (kind == "tops" and li == 1):
                        inner.append("\\textbf{%s}" % esc(ln))
                    else:
                        inner.append(esc(ln))
                if col.get("head"):
                    k = len(col["head"])
                    tab = ["\\begin{tabular}{@{}%s@{}}" % (("p{\\dimexpr\\linewidth/%d-2\\tabcolsep\\relax}" % k) * k),
                           " & ".join("\\textbf{%s}" % esc(h) for h in col["head"]) + "\\\\"]
                    tab += [" & ".join(esc(c) for c in row) + "\\\\" for row in col["rows"]]
                    tab.append("\\end{tabular}")
                    inner.append("\n".join(tab))
                if col.get("body"):
                    inner.append(esc(col["body"]))
                parts.append("\\begin{minipage}[t]{%s}\\raggedright\n%s\n\\end{minipage}" % (w, "\\par\n".join(inner)))
            out.append("\\noindent " + ("\\hspace{%.1fpt}" % sec["gutter"]).join(parts) + "\\par\\vspace{6pt}")
            if kind == "above":
                out.append("\\noindent\\fbox{\\parbox{\\linewidth-2\\fboxsep-2\\fboxrule}{%s}}\\par\\vspace{10pt}" % esc(sec["box"]))
        else:
            bw = "%.3f\\linewidth" % sec["boxw"]
            box = "\\begin{minipage}[t]{%s}\\vspace{0pt}\\fbox{\\parbox{\\linewidth-2\\fboxsep-2\\fboxrule}{%s}}\\end{minipage}" % (bw, esc(sec["box"]))
            w = "\\dimexpr(\\linewidth-%s-%.1fpt-%.1fpt)/2\\relax" % (bw, sec["gutter"], sec["gutter2"])
            cols = ["\\begin{minipage}[t]{%s}\\vspace{0pt}%s\\end{minipage}" % (
                w, "\\par\n".join(("\\textbf{%s}" if i == 0 else "%s") % esc(ln) for i, ln in enumerate(col["lines"])))
                for col in sec["cols"]]
            band = ("\\hspace{%.1fpt}" % sec["gutter2"]).join(cols)
            row = (box + "\\hspace{%.1fpt}" % sec["gutter"] + band) if sec["left"] else (band + "\\hspace{%.1fpt}" % sec["gutter"] + box)
            out.append("\\noindent " + row + "\\par\\vspace{10pt}")
    return "%s\n\\begin{document}\n%s\n\\end{document}\n" % ("\n".join(pre), "\n".join(out))


def short_word(g, cap=False):
    w = g.word()
    while len(w) > 7:
        w = g.word()
    return w[:1].upper() + w[1:] if cap else w


def band_spec(seed):
    r = random.Random(seed * 7919 + 23)
    g = model.Gen(seed)
    secs = []
    for _ in range(r.randint(3, 6)):
        kind = r.choice(["tops", "above", "above", "beside"])
        if colkinds.band_blocks():
            kind = "blocks"
        sec = {"kind": kind, "gutter": round(r.uniform(10, 22), 1)}
        if kind == "blocks":
            sec["gutter"] = round(r.uniform(10, 30), 1)
            nbody = r.randint(3, 7)
            sec["cols"] = [colkinds.blocks_column(g, r, nbody) for _ in range(r.choice([2, 2, 3]))]
        elif kind == "tops":
            n = r.choice([2, 2, 3])
            nbody = r.randint(2, 6)
            cols = []
            for _ in range(n):
                col = {"lines": [g.words(r.randint(2, 3), cap=True), g.words(r.randint(2, 4), cap=True)]}
                if r.random() < 0.6:
                    k = r.randint(2, 3)
                    col["head"] = [short_word(g, cap=True) for _ in range(k)]
                    col["rows"] = [[short_word(g) if i == 0 else "%d.%02d" % (r.randint(0, 999), r.randint(0, 99))
                                    for i in range(k)] for _ in range(nbody)]
                else:
                    col["body"] = " ".join(colkinds.sentence_words(g, r.randint(nbody * 6, nbody * 10)))
                cols.append(col)
            sec["cols"] = cols
        elif kind == "above":
            n = r.randint(2, 4)
            nl = r.randint(2, 4)
            sec["cols"] = [{"lines": [g.words(r.randint(1, 3 if n == 4 else 4), cap=True) for _ in range(nl)]}
                           for _ in range(n)]
            sec["box"] = " ".join(colkinds.sentence_words(g, r.randint(15, 45)))
        else:
            nl = r.randint(2, 4)
            sec["left"] = r.random() < 0.6
            sec["boxw"] = round(r.uniform(0.35, 0.5), 3)
            sec["gutter2"] = round(r.uniform(10, 18), 1)
            sec["cols"] = [{"lines": [g.words(r.randint(1, 3), cap=True) for _ in range(nl)]} for _ in range(2)]
            sec["box"] = " ".join(colkinds.sentence_words(g, r.randint(12, 30)))
        secs.append(sec)
    return {"size": r.choice([9.0, 10.0, 11.0]), "sections": secs}


def band_truth(b, nsec):
    paras = []
    for sec in b["sections"][:nsec]:
        colt = []
        for col in sec["cols"]:
            if sec["kind"] == "blocks":
                colt += colkinds.blocks_paras(col)
                continue
            colt += col["lines"]
            if col.get("head"):
                colt += col["head"]
                for row in col["rows"]:
                    colt += row
            if col.get("body"):
                colt.append(col["body"])
        if sec["kind"] == "beside":
            paras += ([sec["box"]] + colt) if sec["left"] else (colt + [sec["box"]])
        else:
            paras += colt
            if sec["kind"] == "above":
                paras.append(sec["box"])
    return [colkinds.truth_page(paras)]


def fit_band(b, build):
    secs = list(b["sections"])
    for n in range(len(secs), 0, -1):
        b2 = dict(b, sections=secs[:n])
        if build(b2):
            return band_truth(b, n), {"size": b["size"], "sections": [s["kind"] for s in secs[:n]]}
    raise RuntimeError("no page fits")


def latex_band(seed, path):
    return fit_band(band_spec(seed), lambda b: run_latex(latex_band_doc(b), path))


# ---------------------------------------------------------------- Chromium


def run_chromium(doc, path):
    import render_chromium as rc
    from colpages import _pages
    d = tempfile.mkdtemp(prefix="zepqckc")
    try:
        src = os.path.join(d, "doc.html")
        with open(src, "w", encoding="utf-8") as f:
            f.write(doc)
        out = os.path.join(d, "doc.pdf")
        r = subprocess.run(["chromium"] + rc.FLAGS + ["--user-data-dir=" + os.path.join(d, "profile"),
                                                      "--print-to-pdf=" + out, "file://" + src],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        if r.returncode != 0 or not os.path.exists(out):
            raise RuntimeError("chromium failed: %s" % r.stderr.decode(errors="replace")[-400:])
        if _pages(out) != 1:
            return False
        shutil.copy(out, path)
        return True
    finally:
        shutil.rmtree(d, ignore_errors=True)


def e(t):
    return html.escape(t, quote=False)


HTML = ('<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><style>%s</style></head>'
        '<body>%s</body></html>\n')


def chromium_columns(recipe, n):
    font = "'DejaVu Serif', serif" if recipe["size"] != 11.0 else "'DejaVu Sans', sans-serif"
    css = ["@page { size: A4; margin: 1.8cm; }",
           "body { font-family: %s; font-size: %.1fpt; line-height: 1.3; margin: 0; }" % (font, recipe["size"]),
           "h1 { font-size: 15pt; margin: 0 0 10pt 0; }",
           "p { margin: 0; text-indent: 1.5em; text-align: %s; }" % ("justify" if recipe["justify"] else "left"),
           "p.gap { margin-top: 1.3em; text-indent: 0; } p.first { text-indent: 0; }",
           ".body { column-count: %d; column-gap: %.2fpt; column-fill: %s; }" % (
               recipe["ncols"], recipe["gutter"], "auto" if recipe["short"] is not None else "balance"),
           ".ov { display: inline-block; text-indent: 0; text-align: justify; text-align-last: justify; }",
           ".ov code { font-family: 'DejaVu Sans Mono', monospace; }"]
    if recipe["short"] is not None:
        # a fixed height fills the columns in turn; what does not fit is cut
        # (short 1.0: the page's share of a run with every paragraph)
        css.append(".body { height: %.1fcm; overflow: hidden; }" % (24.5 - (1.5 if recipe["heading"] else 0)))
    parts = []
    for i in range(n):
        cls = "first" if i == 0 else ("gap" if recipe["gaps"][i] else "")
        t = e(recipe["paras"][i])
        if i in recipe["over"]:
            d, ws, tok = recipe["over"][i]
            t += ' <span class="ov" style="width: calc(100%% + %.1fpt)">%s<code>%s</code></span> %s' % (
                d, "".join(e(w) + " " for w in ws), e(tok), e(recipe["tails"][i]))
        parts.append('<p class="%s">%s</p>' % (cls, t))
    head = "<h1>%s</h1>" % e(recipe["heading"]) if recipe["heading"] else ""
    return HTML % ("\n".join(css), head + '<div class="body">%s</div>' % "\n".join(parts))


def chromium_cols(cls, seed, path):
    recipe = column_spec(cls, seed, "chromium")
    size_overflow(recipe, 595 - 2 * 51, 0.602, prop_em=0.6)
    # one run with every paragraph in columns of a fixed height: the words
    # Chromium shows tell how many paragraphs the page holds
    tall = dict(recipe, short=recipe["short"] if recipe["short"] is not None else 1.0)
    if not run_chromium(chromium_columns(tall, 40), path):
        raise RuntimeError("no page fits")
    r = subprocess.run(["pdftotext", "-q", path, "-"], stdout=subprocess.PIPE)
    shown = len(r.stdout.decode(errors="replace").split())
    n = 0
    while n < 40 and sum(len(t.split()) for t in column_truth_texts(recipe, n + 1)) <= shown:
        n += 1
    if recipe["short"] is not None:
        k = recipe["ncols"]
        n = max(2, int(round(n * (k - 1 + recipe["short"]) / k)))
    while n > 1 and not (run_chromium(chromium_columns(recipe, n), path) and fits_columns(path, recipe, n)):
        n -= 1
    return column_truth(recipe, n), public(recipe)


def fits_columns(path, recipe, n):
    """Every word of the n paragraphs on the page: a column past the fixed
    height is cut off, and Chromium leaves its text out."""
    r = subprocess.run(["pdftotext", "-q", path, "-"], stdout=subprocess.PIPE)
    want = sum(len(t.split()) for t in column_truth_texts(recipe, n))
    return len(r.stdout.decode(errors="replace").split()) >= want


def chromium_table_doc(t, n_after):
    css = ["@page { size: A4; margin: 2cm; }",
           "body { font-family: 'DejaVu Serif', serif; font-size: %.1fpt; line-height: %.2f; margin: 0; }" % (
               t["size"], t["stretch"] + 0.1),
           "p { margin: 0 0 8pt 0; text-align: justify; }",
           "table { border-collapse: collapse; width: 100%; margin: 4pt 0 10pt 0; table-layout: fixed; }",
           "td, th { padding: %.1fpt %.1fpt; vertical-align: top; text-align: left; }" % (t["pad"] / 2, t["pad"]),
           "th { font-weight: bold; text-align: %s; }" % ("center" if t["centred"] else "left")]
    if t["ruled"] == "grid":
        css.append("td, th { border: 0.6pt solid black; }")
    elif t["ruled"] == "rows":
        css.append("table { border-top: 1pt solid black; border-bottom: 1pt solid black; } th { border-bottom: 0.6pt solid black; }")
    if t["band"]:
        css.append(".band { display: grid; grid-template-columns: 1fr 1fr; column-gap: 16pt; }")
    cols = "".join('<col style="width: %.1f%%">' % (w * 100) for w in t["weights"])
    if t["foot"]:
        css.append("td { vertical-align: bottom; }")

    def html_table(trows, breaks):
        rows = []
        for ri, row in enumerate(trows):
            tag = "th" if t["header"] and ri == 0 else "td"
            cells = [e(c) for c in row]
            if ri in breaks:
                cells[0] = "<br>".join(e(x) for x in breaks[ri])
            rows.append("<tr>" + "".join("<%s>%s</%s>" % (tag, c, tag) for c in cells) + "</tr>")
        return "<table><colgroup>%s</colgroup>%s</table>" % (cols, "\n".join(rows))

    table = html_table(t["rows"], t["breaks"])
    if "twin" in t:
        table += "<p>%s</p>%s" % (e(t["twin"]["mid"]), html_table(t["twin"]["rows"], t["twin"]["breaks"]))
    after = "".join("<p>%s</p>" % e(p) for p in t["after"][:n_after])
    if t["band"]:
        k = 1
        body = '<div class="band"><div><p>%s</p>%s%s</div><div>%s</div></div>' % (
            e(t["before"]), table, "".join("<p>%s</p>" % e(p) for p in t["after"][:k]),
            "".join("<p>%s</p>" % e(p) for p in t["after"][k:n_after]))
    else:
        body = "<p>%s</p>%s%s" % (e(t["before"]), table, after)
    return HTML % ("\n".join(css), body)


def chromium_table(seed, path):
    t = table_spec(seed, "chromium")
    return fit_table(t, lambda n: run_chromium(chromium_table_doc(t, n), path))


def chromium_band_doc(b):
    css = ["@page { size: A4; margin: 2cm; }",
           "body { font-family: 'DejaVu Sans', sans-serif; font-size: %.1fpt; line-height: 1.3; margin: 0; }" % b["size"],
           ".row { display: flex; margin-bottom: 8pt; align-items: flex-start; } .row > div { flex: 1 1 0; }",
           ".bar { background: #ccc; font-weight: bold; padding: 1pt 2pt; } .b { font-weight: bold; }",
           ".box { border: 0.8pt solid black; padding: 4pt 6pt; margin-bottom: 12pt; }",
           "table { border-collapse: collapse; width: 100%; } th { text-align: left; } td, th { padding: 0 2pt 0 0; }",
           "p { margin: 0; }"]
    out = []
    for sec in b["sections"]:
        kind = sec["kind"]
        if kind == "blocks":
            cols = []
            for col in sec["cols"]:
                inner = ['<div class="bar" style="font-size: 1.3em">%s</div>' % e(col["lines"][0]),
                         '<div class="b" style="font-size: 1.1em; padding-left: 2pt">%s</div>' % e(col["lines"][1])]
                for part in col["parts"]:
                    if part[0] == "heading":
                        inner.append('<div class="b" style="font-size: 1.1em; padding-left: 2pt; margin-top: 4pt">%s</div>'
                                     % e(part[1]))
                    elif part[0] == "lines":
                        inner += ['<div style="padding-left: 4pt">%s</div>' % e(t) for t in part[1]]
                    else:
                        k = len(part[1])
                        rows = ""
                        for cells, note in part[2]:
                            rows += "<tr>%s</tr>" % "".join("<td>%s</td>" % e(c) for c in cells)
                            if note:
                                rows += ('<tr><td colspan="%d" style="padding-left: 14pt; font-size: 0.9em">%s</td></tr>'
                                         % (k, e(note)))
                        inner.append('<table style="margin-left: 4pt; width: calc(100%% - 4pt)"><tr>%s</tr>%s</table>' % (
                            "".join("<th>%s</th>" % e(h) for h in part[1]), rows))
                cols.append("<div>%s</div>" % "".join(inner))
            out.append('<div class="row" style="column-gap: %.1fpt">%s</div>' % (sec["gutter"], "".join(cols)))
            continue
        if kind in ("tops", "above"):
            cols = []
            for col in sec["cols"]:
                inner = []
                for li, ln in enumerate(col["lines"]):
                    c = "bar" if kind == "tops" and li == 0 else ("b" if li == 0 or (kind == "tops" and li == 1) else "")
                    inner.append('<div class="%s">%s</div>' % (c, e(ln)))
                if col.get("head"):
                    inner.append("<table><tr>%s</tr>%s</table>" % (
                        "".join("<th>%s</th>" % e(h) for h in col["head"]),
                        "".join("<tr>%s</tr>" % "".join("<td>%s</td>" % e(c) for c in row) for row in col["rows"])))
                if col.get("body"):
                    inner.append("<p>%s</p>" % e(col["body"]))
                cols.append("<div>%s</div>" % "".join(inner))
            out.append('<div class="row" style="column-gap: %.1fpt">%s</div>' % (sec["gutter"], "".join(cols)))
            if kind == "above":
                out.append('<div class="box">%s</div>' % e(sec["box"]))
        else:
            box = '<div style="flex: 0 0 %.1f%%"><div class="box">%s</div></div>' % (sec["boxw"] * 100, e(sec["box"]))
            band = '<div class="row" style="column-gap: %.1fpt; flex: 1 1 0">%s</div>' % (
                sec["gutter2"], "".join("<div>%s</div>" % "".join(
                    '<div class="%s">%s</div>' % ("b" if i == 0 else "", e(ln)) for i, ln in enumerate(col["lines"]))
                    for col in sec["cols"]))
            out.append('<div class="row" style="column-gap: %.1fpt">%s</div>' % (
                sec["gutter"], box + band if sec["left"] else band + box))
    return HTML % ("\n".join(css), "\n".join(out))


def chromium_band(seed, path):
    return fit_band(band_spec(seed), lambda b: run_chromium(chromium_band_doc(b), path))


# ---------------------------------------------------------------- groff


def run_groff(src, path):
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
    r = subprocess.run(["groff", "-ms", "-t", "-Tpdf", "-dpaper=a4", "-P-pa4"], input=src.encode(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=120)
    if r.returncode != 0:
        raise RuntimeError("groff failed: %s" % r.stderr.decode(errors="replace")[-800:])
    d = tempfile.mkdtemp(prefix="zepqckg")
    try:
        tmp = os.path.join(d, "doc.pdf")
        with open(tmp, "wb") as f:
            f.write(r.stdout)
        from colpages import _pages
        if _pages(tmp) != 1:
            return False
        shutil.copy(tmp, path)
        return True
    finally:
        shutil.rmtree(d, ignore_errors=True)


def roff(t):
    t = t.replace("\\", "\\e")
    return "\\&" + t if t[:1] in ".'" else t


GROFF_PRE = [".ds CH", ".ds CF", ".ds LH", ".ds RH", ".ds LF", ".ds RF", ".nr PO 0.8i", ".nr LL 6.67i",
             ".nr HM 0.8i", ".nr FM 0.8i"]


def groff_columns(recipe, n):
    size = int(recipe["size"])
    out = GROFF_PRE + [".nr PS %d" % size, ".nr VS %d" % (size + 2), ".nr PI 1.5m", ".nr PD 0"]
    if not recipe["justify"]:
        out.append(".nr HY 0")
    if recipe["heading"]:
        out += [".LP", "\\s+4\\fB%s\\fP\\s-4" % roff(recipe["heading"]), ".sp 0.5v"]
    k = recipe["ncols"]
    ll = 6.67 * 72
    colw = (ll - (k - 1) * recipe["gutter"]) / k
    out.append(".MC %.2fp %.2fp" % (colw, recipe["gutter"]))
    for i in range(n):
        if i and recipe["gaps"][i]:
            out += [".sp 1v", ".LP"]
        else:
            out.append(".LP" if i == 0 else ".PP")
        if not recipe["justify"]:
            out.append(".na")
        out.append(roff(recipe["paras"][i]))
        if i in recipe["over"]:
            d, ws, tok = recipe["over"][i]
            # \\p breaks and spreads the line to the longer length
            out += [".br", ".ll +%.1fp" % d, ".ad b", " ".join(roff(w) for w in ws) + (" " if ws else "")
                    + "\\f(CR%s\\fP\\p" % roff(tok), ".ll -%.1fp" % d]
            if not recipe["justify"]:
                out.append(".na")
            out.append(roff(recipe["tails"][i]))
    return "\n".join(out) + "\n"


def groff_cols(cls, seed, path):
    recipe = column_spec(cls, seed, "groff")
    size_overflow(recipe, 6.67 * 72, 0.6)
    n = fit_columns(recipe, lambda m: run_groff(groff_columns(recipe, m), path))
    return column_truth(recipe, n), public(recipe)


def groff_table_doc(t, n_after):
    size = int(t["size"])
    out = GROFF_PRE + [".nr PS %d" % size, ".nr VS %d" % (size + 2), ".nr PD 0.5v"]
    ncols = len(t["rows"][0])
    ll = 6.67
    opts = {"grid": "allbox", "rows": "box", "none": ""}[t["ruled"]]
    widths = [max(0.5, (ll - 0.3 * ncols) * w) for w in t["weights"]]
    fmt_body = " ".join("lw(%.2fi)" % w for w in widths)
    fmt_head = " ".join("%sbw(%.2fi)" % ("c" if t["centred"] else "l", w) for w in widths)
    fmts = ([fmt_head] if t["header"] else []) + [fmt_body + "."]

    def tbl(trows, breaks):
        out = [".TS", ("%s tab(@);" % opts).strip()] + fmts
        for ri, row in enumerate(trows):
            block = "T{\n.ad c\n%s\nT}" if t["centred"] and t["header"] and ri == 0 else "T{\n%s\nT}"
            if ri in breaks:
                # the entries at the foot of a label of two lines
                down = len(breaks[ri]) - 1
                first = "\n.br\n".join(roff(x) for x in breaks[ri])
                out.append("@".join([block % first] + [block % ((".sp\n" * down) + roff(c)) for c in row[1:]]))
                continue
            out.append("@".join(block % roff(c) for c in row))
            if t["header"] and ri == 0 and t["ruled"] == "rows":
                out.append("_")
        out.append(".TE")
        return out

    out += [".LP", roff(t["before"])] + tbl(t["rows"], t["breaks"])
    if "twin" in t:
        out += [".LP", roff(t["twin"]["mid"])] + tbl(t["twin"]["rows"], t["twin"]["breaks"])
    for p in t["after"][:n_after]:
        out += [".LP", roff(p)]
    return "\n".join(out) + "\n"


def groff_table(seed, path):
    t = table_spec(seed, "groff")
    return fit_table(t, lambda n: run_groff(groff_table_doc(t, n), path))


# ---------------------------------------------------------------- dispatch


def render(cls, producer, seed, path):
    if cls == "tables-wrapped":
        return {"pdflatex": latex_table, "chromium": chromium_table, "groff": groff_table}[producer](seed, path)
    if cls == "cols-band":
        return {"pdflatex": latex_band, "chromium": chromium_band}[producer](seed, path)
    return {"pdflatex": latex_cols, "chromium": chromium_cols, "groff": groff_cols}[producer](cls, seed, path)
