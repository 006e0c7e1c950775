"""List items of the harness's list pages: how many truth items begin a
paragraph with their label as its first token (recall), how many of the
paragraph starts inside list text are item starts (precision), for ZEP and
the peers in the same run; a blank line in a peer's output counts as a
paragraph break. With --dump the word finder's own list structure (items,
their nesting level and the kind of their label) is read from zep_wf_dump
and compared with the truth's levels. With --zepml the same is read from the
ZEPML of each page (the List depth around each Label), the whole chain from
the word finder's nodes to the XML.

    lists.py DIR --zep PATH [--dump PATH] [--zepml PATH] [--tools a,b] [--json OUT]

DIR holds the harness files (CLASS--PRODUCER--SEED.pdf and .truth.json); only
the lists class is read.
"""
import argparse
import concurrent.futures
import glob
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402
import score  # noqa: E402

LEAD = 3  # tokens that identify an item's start: its label and two words


def paragraphs(page_text):
    return [p for p in re.split(r"\n[ \t]*\n", page_text) if p.strip()]


def item_scores(page_text, items):
    """(true item starts, truth items, paragraph starts inside list text)."""
    starts = [tuple(score.tokenize(it["text"])[:LEAD]) for it in items]
    bodies = [score.tokenize(it["text"]) for it in items]
    heads = [tuple(score.tokenize(p)[:LEAD]) for p in paragraphs(page_text)]
    found = 0
    pool = list(heads)
    for s in starts:
        if s in pool:
            pool.remove(s)
            found += 1
    inside = 0
    for h in heads:
        if not h:
            continue
        if h in starts:
            inside += 1
            continue
        for b in bodies:
            if any(tuple(b[k:k + len(h)]) == h for k in range(1, max(1, len(b) - len(h) + 1))):
                inside += 1
                break
    return found, len(starts), inside


def label_kind(text):
    if re.fullmatch(r"\d+[.)]?", text):
        return "decimal"
    if re.fullmatch(r"[ivx]+[.)]", text):
        return "roman"
    if re.fullmatch(r"[a-h][.)]", text):
        return "letter"
    return "other"


def truth_kind(marker, level):
    # the truth's markers: 1. at level 1, a) at level 2, i. at level 3
    return ("decimal", "letter", "roman")[level - 1] if 1 <= level <= 3 else label_kind(marker)


def dump_items(dump, pdf, npages):
    """Per page the dump's items: (label text, level)."""
    r = subprocess.run([dump, "--order", "--options", "granularity=word", pdf], capture_output=True, timeout=300)
    pages = [[] for _ in range(npages)]
    try:
        data = json.loads(r.stdout.decode("utf-8", errors="replace"))
    except ValueError:
        return pages
    for pg in data.get("pages", []):
        n = pg.get("page", 0) - 1
        if not 0 <= n < npages:
            continue
        depth = 0
        for w in pg.get("words", []):
            st = w.get("struct", 0)
            if st & 0x400:
                depth += 1
            if st & 0x100 and w.get("text"):
                pages[n].append((w["text"], depth))
            depth = max(0, depth - w.get("listclose", 0))
    return pages


def zepml_items(zepml_dump, pdf, npages):
    """Per page the ZEPML's items: (label text, number of open Lists)."""
    r = subprocess.run([zepml_dump, "-o", "granularity=word", pdf], capture_output=True, timeout=300)
    pages = [[] for _ in range(npages)]
    xml = r.stdout.decode("utf-8", errors="replace")
    for n, body in enumerate(re.findall(r"<Page [^>]*>(.*?)</Page>", xml, re.S)):
        if n >= npages:
            break
        depth = 0
        for m in re.finditer(r"<(/?)(List|Label)>|<Text[^>]*>([^<]*)</Text>", body):
            if m.group(2) == "List":
                depth += -1 if m.group(1) else 1
            elif m.group(2) == "Label" and not m.group(1):
                t = re.match(r"\s*(?:<Word>\s*)?<Text[^>]*>([^<]*)</Text>", body[m.end():])
                if t:
                    pages[n].append((t.group(1), depth))
    return pages


def nesting(dumped, items):
    """(items found with their level, items with the kind of their label)."""
    lv = kd = 0
    k = 0
    for it in items:
        marker = it["text"].split(" ", 1)[0]
        # the next dumped item with this label
        j = k
        while j < len(dumped) and dumped[j][0].rstrip() != marker:
            j += 1
        if j == len(dumped):
            continue
        k = j + 1
        lv += dumped[j][1] == it["level"]
        kd += label_kind(dumped[j][0]) == truth_kind(marker, it["level"])
    return lv, kd


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--zep", required=True)
    ap.add_argument("--dump")
    ap.add_argument("--zepml")
    ap.add_argument("--tools", default="zep-page,zep-page-nolists,pdftotext,pdftotext-raw,mutool")
    ap.add_argument("--json")
    ap.add_argument("--jobs", type=int, default=3)
    a = ap.parse_args()
    cmds = run.tool_commands(a.zep)
    zep = a.zep
    cmds["zep-page-nolists"] = lambda p, o: [zep, "-q", "-g", "page", "--doc-options",
                                            "lineseparator=U+000A paraseparator=U+2029",
                                            "--page-options", "structureanalysis={list=false}", p, o]
    tools = [t for t in a.tools.split(",") if t in cmds]
    files = sorted(glob.glob(os.path.join(a.dir, "lists--*.pdf")))
    truth = {}
    for f in files:
        with open(f[:-4] + ".truth.json", encoding="utf-8") as fh:
            t = json.load(fh)
        truth[f] = t["pages"] if isinstance(t, dict) else t
    rows = {t: dict(found=0, items=0, inside=0, f1=[], order=[]) for t in tools}
    with tempfile.TemporaryDirectory() as tmp:
        jobs = [(t, cmds[t], f, len(truth[f]), tmp) for t in tools for f in files]
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
            for tool, pdf, _secs, pages, err in ex.map(run.extract, jobs):
                r = rows[tool]
                for n, tp in enumerate(truth[pdf]):
                    text = pages[n] if n < len(pages) else ""
                    found, items, inside = item_scores(text, tp["list_items"])
                    r["found"] += found
                    r["items"] += items
                    r["inside"] += inside
                    f1, order = score.score(text, tp["tokens"])
                    r["f1"].append(f1)
                    r["order"].append(order)
    print("| tool | item recall | item precision | word F1 | order |")
    print("|---|---|---|---|---|")
    out = {}
    for t in tools:
        r = rows[t]
        rec = r["found"] / r["items"] if r["items"] else 0
        prec = r["found"] / r["inside"] if r["inside"] else 0
        f1 = statistics.mean(r["f1"]) if r["f1"] else 0
        order = statistics.mean(r["order"]) if r["order"] else 0
        out[t] = dict(recall=rec, precision=prec, f1=f1, order=order, items=r["items"])
        print("| %s | %.3f | %.3f | %.4f | %.4f |" % (t, rec, prec, f1, order))
    if a.dump:
        lv = kd = total = 0
        for f in files:
            dumped = dump_items(a.dump, f, len(truth[f]))
            for n, tp in enumerate(truth[f]):
                x, y = nesting(dumped[n], tp["list_items"])
                lv += x
                kd += y
                total += len(tp["list_items"])
        print("\nnesting from the dump: %d of %d truth items found at their level, %d with their label kind"
              % (lv, total, kd))
        out["nesting"] = dict(level=lv, kind=kd, items=total)
    if a.zepml:
        lv = kd = total = 0
        for f in files:
            got = zepml_items(a.zepml, f, len(truth[f]))
            for n, tp in enumerate(truth[f]):
                x, y = nesting(got[n], tp["list_items"])
                lv += x
                kd += y
                total += len(tp["list_items"])
        print("\nnesting from ZEPML: %d of %d truth items found at their level, %d with their label kind"
              % (lv, total, kd))
        out["nesting_zepml"] = dict(level=lv, kind=kd, items=total)
    if a.json:
        with open(a.json, "w", encoding="utf-8") as fh:
            json.dump(out, fh, indent=1)


if __name__ == "__main__":
    main()
