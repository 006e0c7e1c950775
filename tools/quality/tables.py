"""Table cells of the harness's table pages, per producer and for ruled and
unruled tables, for ZEP and a baseline in the same run:

- cell precision and recall: a detected cell matches a truth cell when its
  token sequence equals the truth cell's;
- adjacency precision and recall (ICDAR 2013): the pairs of neighbouring
  non-empty cells, to the right and downwards, compared by their texts;
- the line mixing rate: the share of ZEP's line chunks (include/zep.h at
  granularity line) that hold tokens of two truth cells;
- whole tables: truth tables that one ZEPML Table gives exactly, row by
  row and cell by cell (a wrapped cell's lines in one Cell).

ZEP's cells are the Cell elements of its ZEPML (Table, Row, Cell); the
baseline takes every block of `pdftotext -bbox-layout` as one cell, its
neighbours being the nearest block to the right that shares its height and
the nearest block below that shares its width.

    tables.py DIR [--zepml PATH] [--zep PATH] [--page-options LIST] [--json OUT]

--page-options adds page options to both ZEP runs (for example
"vectoranalysis={structures=tables}").

DIR holds the harness files (CLASS--PRODUCER--SEED.pdf and .truth.json);
only the table classes are read (tables-ruled, tables-unruled,
tables-wrapped).
"""
import argparse
import collections
import concurrent.futures
import glob
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402

CLASSES = ("tables-ruled", "tables-unruled", "tables-wrapped")


def toks(text):
    return tuple(score.tokenize(text))


def truth_tables(page):
    """{table: [cells]} with each cell (row, col, rowspan, colspan, tokens)."""
    out = collections.defaultdict(list)
    for c in page.get("table_cells", []):
        out[c["table"]].append((c["row"], c["col"], c.get("rowspan", 1), c.get("colspan", 1), toks(c["text"])))
    return out


def grid_relations(cells):
    """Adjacency of a grid: (a, b, 'h'|'v') for the nearest non-empty cell to
    the right in the same row and below in the same column."""
    rel = set()
    full = [c for c in cells if c[4]]
    for r, c, rs, cs, t in full:
        right = [x for x in full if x[0] <= r < x[0] + x[2] and x[1] >= c + cs]
        if right:
            nb = min(right, key=lambda x: x[1])
            rel.add((t, nb[4], "h"))
        down = [x for x in full if x[1] <= c < x[1] + x[3] and x[0] >= r + rs]
        if down:
            nb = min(down, key=lambda x: x[0])
            rel.add((t, nb[4], "v"))
    return rel


def zepml_pages(path, zepml, extra=""):
    """Per page: list of tables, each a list of cells (row, col, 1, span, tokens)."""
    try:
        x = subprocess.run([zepml, "-o", ("granularity=word " + extra).strip(), path], capture_output=True,
                           timeout=300).stdout
    except subprocess.TimeoutExpired:
        return []
    text = x.decode("utf-8", "replace")
    pages = []
    for page in re.findall(r"<Page\b[\s\S]*?</Page>", text):
        tables = []
        # tables do not nest in this output: each Table ends at its own close
        for tab in re.findall(r"<Table\b[\s\S]*?</Table>", page):
            cells = []
            for r, row in enumerate(re.findall(r"<Row\b[\s\S]*?</Row>", tab)):
                col = 0
                for m in re.finditer(r"<Cell\b([^>]*)>([\s\S]*?)</Cell>|<Cell\b([^>]*)/>", row):
                    attrs = m.group(1) or m.group(3) or ""
                    body = m.group(2) or ""
                    span = re.search(r'colSpan="(\d+)"', attrs)
                    span = int(span.group(1)) if span else 1
                    words = re.findall(r"<Text>([^<]*)</Text>", body) or re.findall(r"<Word\b[^>]*>([^<]*)</Word>", body)
                    # a word per line: a hyphen that ended a line joins its halves
                    t = toks("\n".join(unescape(w) for w in words))
                    cells.append((r, col, 1, span, t))
                    col += span
            tables.append(cells)
        pages.append(tables)
    return pages


def unescape(s):
    return s.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&apos;", "'").replace("&amp;", "&")


def bbox_pages(path):
    """Per page: the blocks of pdftotext -bbox-layout as (box, tokens)."""
    try:
        x = subprocess.run(["pdftotext", "-q", "-bbox-layout", path, "-"], capture_output=True, timeout=300).stdout
    except (subprocess.TimeoutExpired, FileNotFoundError):
        return []
    x = re.sub(rb"<!DOCTYPE[^>]*>", b"", x)
    root = ET.fromstring(x)
    ns = {"h": "http://www.w3.org/1999/xhtml"}
    pages = []
    for page in root.iter("{http://www.w3.org/1999/xhtml}page"):
        blocks = []
        for b in page.iter("{http://www.w3.org/1999/xhtml}block"):
            words = [w.text or "" for w in b.iter("{http://www.w3.org/1999/xhtml}word")]
            box = tuple(float(b.get(k)) for k in ("xMin", "yMin", "xMax", "yMax"))
            blocks.append((box, toks(" ".join(words))))
        pages.append(blocks)
    del ns
    return pages


def block_relations(blocks):
    rel = set()
    full = [b for b in blocks if b[1]]
    for (x1, y1, x2, y2), t in full:
        right = [b for b in full if b[0][0] >= x2 and min(b[0][3], y2) > max(b[0][1], y1)]
        if right:
            rel.add((t, min(right, key=lambda b: b[0][0])[1], "h"))
        down = [b for b in full if b[0][1] >= y2 and min(b[0][2], x2) > max(b[0][0], x1)]
        if down:
            rel.add((t, min(down, key=lambda b: b[0][1])[1], "v"))
    return rel


def line_chunks(path, zep, extra=""):
    """Per page: ZEP's line chunks (granularity line, one chunk a line)."""
    cmd = [zep, "-q", "-g", "line"] + (["--page-options", extra] if extra else []) + [path, "-"]
    try:
        x = subprocess.run(cmd, capture_output=True, timeout=300).stdout
    except subprocess.TimeoutExpired:
        return []
    return [[l for l in p.split("\n") if l.strip()] for p in x.decode("utf-8", "replace").split("\f")]


def mixing(chunks, truth_cells):
    """(chunks holding tokens of two truth cells, chunks holding any)."""
    owner = {}
    seen = collections.Counter()
    for cells in truth_cells.values():
        for i, c in enumerate(cells):
            for t in set(c[4]):
                seen[t] += 1
                owner[t] = (id(cells), i)
    mixed = touched = 0
    for ch in chunks:
        cells = {owner[t] for t in toks(ch) if t in owner and seen[t] == 1}
        if cells:
            touched += 1
            mixed += len(cells) > 1
    return mixed, touched


def grid_rows(cells):
    """A table as its rows of cell tokens, in order (empty cells left out)."""
    rows = collections.defaultdict(list)
    for r, c, rs, cs, t in sorted(cells, key=lambda x: (x[0], x[1])):
        if t:
            rows[r].append(t)
    return [rows[r] for r in sorted(rows) if rows[r]]


def one_file(args):
    pdf, zepml, zep, extra = args
    truth = json.load(open(pdf[:-4] + ".truth.json"))
    zpages = zepml_pages(pdf, zepml, extra)
    bpages = bbox_pages(pdf)
    lpages = line_chunks(pdf, zep, extra)
    acc = collections.Counter()
    for i, page in enumerate(truth["pages"]):
        tt = truth_tables(page)
        if not tt:
            continue
        want = collections.Counter(c[4] for cells in tt.values() for c in cells if c[4])
        wrel = set().union(*(grid_relations(cells) for cells in tt.values()))
        acc["truth_cells"] += sum(want.values())
        acc["truth_rel"] += len(wrel)
        # ZEP
        zt = zpages[i] if i < len(zpages) else []
        got = collections.Counter(c[4] for cells in zt for c in cells if c[4])
        acc["zep_cells"] += sum(got.values())
        acc["zep_match"] += sum((got & want).values())
        zrel = set().union(*(grid_relations(cells) for cells in zt)) if zt else set()
        acc["zep_rel"] += len(zrel)
        acc["zep_relmatch"] += len(zrel & wrel)
        acc["zep_tables"] += len(zt)
        acc["truth_tables"] += len(tt)
        zgrids = [grid_rows(cells) for cells in zt]
        acc["zep_whole"] += sum(1 for cells in tt.values() if grid_rows(cells) in zgrids)
        # baseline
        bt = bpages[i] if i < len(bpages) else []
        bgot = collections.Counter(b[1] for b in bt if b[1])
        acc["base_cells"] += sum(bgot.values())
        acc["base_match"] += sum((bgot & want).values())
        brel = block_relations(bt)
        acc["base_rel"] += len(brel)
        acc["base_relmatch"] += len(brel & wrel)
        # line mixing
        m, t = mixing(lpages[i] if i < len(lpages) else [], tt)
        acc["mix"] += m
        acc["mix_chunks"] += t
    return truth["class"], truth["producer"], acc


def ratio(a, b):
    return "n/a" if not b else "%.3f" % (a / b)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--zepml", default="build-rel/tests/zep_zepml_dump")
    ap.add_argument("--zep", default="build-rel/zep_extract")
    ap.add_argument("--page-options", default="")
    ap.add_argument("--json")
    ap.add_argument("--jobs", type=int, default=3)
    a = ap.parse_args()
    # a copy of the programs beside their library runs with that library
    os.environ["LD_LIBRARY_PATH"] = ":".join(
        x for x in (os.path.dirname(os.path.abspath(a.zepml)), os.environ.get("LD_LIBRARY_PATH")) if x)
    files = sorted(f for c in CLASSES for f in glob.glob(os.path.join(a.dir, c + "--*.pdf")))
    groups = collections.defaultdict(collections.Counter)
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as ex:
        for cls, prod, acc in ex.map(one_file, [(f, a.zepml, a.zep, a.page_options) for f in files]):
            for key in ((cls, prod), (cls, "all"), ("all", prod), ("all", "all")):
                groups[key].update(acc)
    print("| class | producer | truth cells | truth tables | ZEP tables | ZEP whole tables | ZEP cell P / R |"
          " baseline cell P / R | ZEP adjacency P / R | baseline adjacency P / R | ZEP line mixing |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    rows = {}
    for (cls, prod), g in sorted(groups.items()):
        rows["%s/%s" % (cls, prod)] = dict(g)
        print("| %s | %s | %d | %d | %d | %d | %s / %s | %s / %s | %s / %s | %s / %s | %s (%d of %d) |" % (
            cls, prod, g["truth_cells"], g["truth_tables"], g["zep_tables"], g["zep_whole"],
            ratio(g["zep_match"], g["zep_cells"]), ratio(g["zep_match"], g["truth_cells"]),
            ratio(g["base_match"], g["base_cells"]), ratio(g["base_match"], g["truth_cells"]),
            ratio(g["zep_relmatch"], g["zep_rel"]), ratio(g["zep_relmatch"], g["truth_rel"]),
            ratio(g["base_relmatch"], g["base_rel"]), ratio(g["base_relmatch"], g["truth_rel"]),
            ratio(g["mix"], g["mix_chunks"]), g["mix"], g["mix_chunks"]))
    if a.json:
        json.dump(rows, open(a.json, "w"), indent=1)


if __name__ == "__main__":
    main()
