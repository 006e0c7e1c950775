"""The per-class table, the worst pages with token diffs, join counts of the
hyphenation class and the speed of every tool."""
import os

import score

PEERS = ("pdftotext", "pdftotext-raw", "pdftotext-layout", "mutool", "pdf2txt")


def zep_tool(tools):
    return "zep-page" if "zep-page" in tools else "zep-glyph"


def table(means, tools, faults, rows, files, bench=None):
    z = zep_tool(tools)
    peers = [t for t in tools if t in PEERS]
    out = []
    head = ["class", "pages"] + ["%s F1/order" % t for t in tools] + ["best peer", "%s - best F1/order" % z]
    out.append("| " + " | ".join(head) + " |")
    out.append("|" + "---|" * len(head))
    for cls in sorted(means):
        m = means[cls]
        cells = [cls, str(max(v[2] for v in m.values()))]
        for t in tools:
            cells.append("%.3f / %.3f" % m[t][:2] if t in m else "-")
        best = max((t for t in peers if t in m), key=lambda t: (m[t][0], m[t][1]), default=None)
        if best and z in m:
            cells.append(best)
            cells.append("%+.3f / %+.3f" % (m[z][0] - m[best][0], m[z][1] - m[best][1]))
        else:
            cells += ["-", "-"]
        out.append("| " + " | ".join(cells) + " |")
    out.append("")
    if faults:
        out.append("Generator faults (best F1 over all tools below 0.9; left out of the means):")
        for f, best in faults:
            out.append("- %s: best %.3f" % (f, best))
        out.append("")
    out.append(paragraphs(rows, tools, faults))
    out.append(by_producer(rows, tools, faults))
    out.append(worst_pages([r for r in rows if r["file"] not in {f for f, _ in faults}], z, files))
    out.append(joins(rows, tools))
    out.append(speed(rows, tools, files, bench))
    return "\n".join(out)


def by_producer(rows, tools, faults):
    """Class and producer: ZEP beside the best peer of that pair."""
    z = zep_tool(tools)
    bad = {f for f, _ in faults}
    acc = {}
    for r in rows:
        if r["file"] in bad:
            continue
        a = acc.setdefault((r["class"], r["producer"]), {}).setdefault(r["tool"], [0.0, 0.0, 0])
        a[0] += r["f1"]
        a[1] += r["order"]
        a[2] += 1
    out = ["By class and producer (%s against the best peer of the pair):" % z, "",
           "| class | producer | pages | %s F1/order | best peer | its F1/order |" % z, "|---|---|---|---|---|---|"]
    for (cls, prod), tv in sorted(acc.items()):
        m = {t: (v[0] / v[2], v[1] / v[2], v[2]) for t, v in tv.items()}
        best = max((t for t in m if t in PEERS), key=lambda t: (m[t][0], m[t][1]), default=None)
        if z not in m or not best:
            continue
        out.append("| %s | %s | %d | %.3f / %.3f | %s | %.3f / %.3f |" % (
            cls, prod, m[z][2], m[z][0], m[z][1], best, m[best][0], m[best][1]))
    return "\n".join(out) + "\n"


def worst_pages(rows, z, files, n=10):
    truth = {os.path.basename(p): t for p, t in files}
    zr = sorted((r for r in rows if r["tool"] == z), key=lambda r: (r["f1"] + r["order"], r["file"]))
    out = ["Ten worst %s pages (F1 + order), with a token diff (-truth +output):" % z]
    for r in zr[:n]:
        out.append("- %s p%d (%s): F1 %.3f order %.3f" % (r["file"], r["page"], r["class"], r["f1"], r["order"]))
        if "text" in r:
            got = score.tokenize(r["text"])
            out.append("  " + score.token_diff(got, truth[r["file"]]["pages"][r["page"] - 1]["tokens"], 6))
    return "\n".join(out) + "\n"


def joins(rows, tools):
    out = []
    for t in tools:
        js = [r["joins"] for r in rows if r["tool"] == t and "joins" in r]
        if js:
            out.append("| %s | %d | %d | %d |" % (t, sum(j[0] for j in js), sum(j[1] for j in js),
                                                sum(j[2] for j in js)))
    if not out:
        return ""
    return "\n".join(["Hyphenation class, line-end joins:", "", "| tool | correct | false | missed |",
                      "|---|---|---|---|"] + out) + "\n"


def speed(rows, tools, files, bench=None):
    z = zep_tool(tools)
    if bench:
        out = ["Speed, one process at a time, median of the timed runs per file:", "",
               "| tool | pages/s (wall) | pages/s (CPU) | ZEP's speed against it (wall, CPU) |",
               "|---|---|---|---|"]
        for t in tools:
            pages, wall, cpu = bench[t]
            zw, zc = bench[z][1], bench[z][2]
            out.append("| %s | %.1f | %.1f | %s |" % (
                t, pages / wall if wall else 0, pages / cpu if cpu else 0,
                "" if t == z else "%.2f, %.2f" % (wall / zw if zw else 0, cpu / zc if zc else 0)))
        return "\n".join(out) + "\n"
    pages = sum(len(t["pages"]) for _, t in files)
    secs = {t: sum(r["secs"] for r in rows if r["tool"] == t) for t in tools}
    out = ["Speed over %d files, %d pages (wall time of each process):" % (len(files), pages), "",
           "| tool | pages/s | ZEP's speed against it |", "|---|---|---|"]
    for t in tools:
        rate = pages / secs[t] if secs[t] else 0.0
        ratio = (secs[t] / secs[z]) if secs.get(z) else 0.0
        out.append("| %s | %.1f | %s |" % (t, rate, "" if t == z else "%.2f" % ratio))
    return "\n".join(out) + "\n"


def para_scores(rows, tools, faults):
    """class -> tool -> (precision, recall, breaks found, breaks wanted) of
    the paragraph breaks, summed over the pages of the class."""
    bad = {f for f, _ in faults}
    acc = {}
    for r in rows:
        if r["file"] in bad or "paras" not in r:
            continue
        a = acc.setdefault(r["class"], {}).setdefault(r["tool"], [0, 0, 0])
        for i in range(3):
            a[i] += r["paras"][i]
    out = {}
    for cls, tv in acc.items():
        for t, (c, g, w) in tv.items():
            out.setdefault(cls, {})[t] = (c / g if g else 1.0, c / w if w else 1.0, g, w)
    return out


def paragraphs(rows, tools, faults):
    """Paragraph-break precision and recall per class; a blank line in a
    peer's output counts as a break."""
    s = para_scores(rows, tools, faults)
    if not s:
        return ""
    z = zep_tool(tools)
    peers = [t for t in tools if t in PEERS]

    def f1(v):
        return 2 * v[0] * v[1] / (v[0] + v[1]) if v[0] + v[1] else 0.0
    out = ["Paragraph breaks, precision / recall (a blank line or the paragraph separator is a break),"
           " and the F1 of the two against the best peer's:", "",
           "| class | breaks | " + " | ".join(tools) + " | %s F1 - best peer F1 |" % z,
           "|---|---|" + "---|" * (len(tools) + 1)]
    for cls in sorted(s):
        m = s[cls]
        wanted = max(v[3] for v in m.values())
        cells = [cls, str(wanted)] + ["%.3f / %.3f" % m[t][:2] if t in m else "-" for t in tools]
        best = max((f1(m[t]) for t in peers if t in m), default=None)
        cells.append("%+.3f" % (f1(m[z]) - best) if z in m and best is not None else "-")
        out.append("| " + " | ".join(cells) + " |")
    out.append("")
    return "\n".join(out)
