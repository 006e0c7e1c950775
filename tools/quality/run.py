"""Extracts every harness PDF with ZEP and its peers, scores each page
against the truth and prints the per-class table.

    run.py DIR [--zep PATH] [--tools a,b] [--json OUT] [--report MD]
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import score

PARA_SEP = "\u2029"
FF = "\x0c"


def tool_commands(zep):
    """name -> function (pdf, out) -> argv. The ZEP page road asks for LF
    between lines and U+2029 between paragraphs."""
    t = {
        "zep-glyph": lambda p, o: [zep, "-q", "-g", "glyph", p, o],
        "zep-page": lambda p, o: [zep, "-q", "-g", "page", "--doc-options",
                                  "lineseparator=U+000A paraseparator=U+2029", p, o],
        # the page road without zone combining, to compare in one run
        "zep-page-merge1": lambda p, o: [zep, "-q", "-g", "page", "--doc-options",
                                         "lineseparator=U+000A paraseparator=U+2029", "--page-options",
                                         "contentanalysis={merge=1}", p, o],
        # the page road without the table analysis, to compare in one run
        "zep-page-notables": lambda p, o: [zep, "-q", "-g", "page", "--doc-options",
                                           "lineseparator=U+000A paraseparator=U+2029", "--page-options",
                                           "layoutanalysis={tabledetect=0}", p, o],
        "pdftotext": lambda p, o: ["pdftotext", "-q", p, o],
        "pdftotext-raw": lambda p, o: ["pdftotext", "-q", "-raw", p, o],
        "pdftotext-layout": lambda p, o: ["pdftotext", "-q", "-layout", p, o],
        "mutool": lambda p, o: ["mutool", "draw", "-q", "-F", "txt", "-o", o, p],
        "pdf2txt": lambda p, o: ["pdf2txt", "-o", o, p],
    }
    return t


ZEP_TOOLS = ("zep-page", "zep-page-merge1", "zep-page-notables", "zep-glyph")


def split_pages(text, npages):
    text = text.replace(PARA_SEP, "\n\n")
    pages = text.split(FF)
    # a form feed ends every page; what follows the last one is empty
    if len(pages) > npages and not "".join(pages[npages:]).strip():
        pages = pages[:npages]
    while len(pages) < npages:
        pages.append("")
    if len(pages) > npages:
        pages = pages[:npages - 1] + [FF.join(pages[npages - 1:])]
    return pages


def extract(job):
    """Runs one tool on one file: (tool, name, seconds, pages text, error)."""
    tool, argv_of, pdf, npages, tmp = job
    out = os.path.join(tmp, "%s.%s.txt" % (os.path.basename(pdf), tool))
    t0 = time.perf_counter()
    try:
        r = subprocess.run(argv_of(pdf, out), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=300)
        secs = time.perf_counter() - t0
        err = None if r.returncode == 0 else "exit %d: %s" % (r.returncode, r.stderr.decode(errors="replace")[:200])
    except subprocess.TimeoutExpired:
        return tool, pdf, 300.0, [""] * npages, "timeout"
    except OSError as e:
        return tool, pdf, 0.0, [""] * npages, str(e)
    try:
        with open(out, encoding="utf-8", errors="replace") as f:
            text = f.read()
        os.unlink(out)
    except OSError:
        text = ""
    return tool, pdf, secs, split_pages(text, npages), err


def bench(files, tools, cmds, repeats):
    """Speed, one process at a time: per tool and file the median wall and
    CPU time of REPEATS runs; returns tool -> (pages, wall s, cpu s)."""
    import resource
    import statistics
    tmp = tempfile.mkdtemp(prefix="zepqb")
    out = os.path.join(tmp, "out.txt")
    res = {}
    for t in tools:
        wall = cpu = 0.0
        pages = 0
        for pdf, tr in files:
            ws, cs = [], []
            for _ in range(repeats):
                r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
                t0 = time.perf_counter()
                subprocess.run(cmds[t](pdf, out), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                ws.append(time.perf_counter() - t0)
                r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
                cs.append(r1.ru_utime - r0.ru_utime + r1.ru_stime - r0.ru_stime)
            wall += statistics.median(ws)
            cpu += statistics.median(cs)
            pages += len(tr["pages"])
        res[t] = (pages, wall, cpu)
    shutil.rmtree(tmp, ignore_errors=True)
    return res


def load_corpus(d):
    files = []
    for name in sorted(os.listdir(d)):
        if name.endswith(".truth.json") and os.path.exists(os.path.join(d, name[:-11] + ".pdf")):
            with open(os.path.join(d, name), encoding="utf-8") as f:
                truth = json.load(f)
            files.append((os.path.join(d, name[:-11] + ".pdf"), truth))
    return files


def run(d, tools, zep, jobs=3):
    cmds = tool_commands(zep)
    files = load_corpus(d)
    tmp = tempfile.mkdtemp(prefix="zepq")
    work = [(t, cmds[t], pdf, len(tr["pages"]), tmp) for pdf, tr in files for t in tools]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        for tool, pdf, secs, pages, err in ex.map(extract, work):
            results[(tool, pdf)] = (secs, pages, err)
    shutil.rmtree(tmp, ignore_errors=True)
    rows = []
    for pdf, tr in files:
        for tool in tools:
            secs, pages, err = results[(tool, pdf)]
            for i, (text, tp) in enumerate(zip(pages, tr["pages"])):
                got = score.tokenize(text)
                f1 = score.word_f1(got, tp["tokens"])
                order = score.order_similarity(got, tp["tokens"])
                row = {"file": os.path.basename(pdf), "class": tr["class"], "producer": tr["producer"],
                       "tool": tool, "page": i + 1, "f1": f1, "order": order, "error": err,
                       "secs": secs if i == 0 else 0.0, "text": text}
                if "paragraphs" in tp:
                    row["paras"] = score.para_breaks(text, tp["paragraphs"])
                if tr["class"] == "hyphenation":
                    row["joins"] = score.hyphen_joins(text, tp["tokens"])
                rows.append(row)
    return files, rows, results


def summarize(rows, tools):
    """Per-file means; generator faults (best F1 over all tools below 0.9);
    per-class means without them."""
    per_file = {}
    for r in rows:
        per_file.setdefault((r["file"], r["tool"]), []).append(r)
    files = sorted({r["file"] for r in rows})
    faults = []
    for f in files:
        best = max(sum(x["f1"] for x in per_file[(f, t)]) / len(per_file[(f, t)])
                   for t in tools if (f, t) in per_file)
        if best < 0.9:
            faults.append((f, best))
    bad = {f for f, _ in faults}
    classes = {}
    for r in rows:
        if r["file"] in bad:
            continue
        c = classes.setdefault(r["class"], {}).setdefault(r["tool"], {"f1": [], "order": []})
        c["f1"].append(r["f1"])
        c["order"].append(r["order"])
    means = {c: {t: (sum(v["f1"]) / len(v["f1"]), sum(v["order"]) / len(v["order"]), len(v["f1"]))
                 for t, v in tv.items()} for c, tv in classes.items()}
    return means, faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--zep", default="build-rel/zep_extract")
    ap.add_argument("--tools", default=",".join(tool_commands("").keys()))
    ap.add_argument("--json")
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--bench", type=int, default=3, help="timed runs per file and tool (0: none)")
    a = ap.parse_args()
    tools = a.tools.split(",")
    # a copy of zep_extract beside its library runs with that library
    os.environ["LD_LIBRARY_PATH"] = ":".join(
        x for x in (os.path.dirname(os.path.abspath(a.zep)), os.environ.get("LD_LIBRARY_PATH")) if x)
    cmds = tool_commands(os.path.abspath(a.zep))
    for t in list(tools):
        if t not in cmds:
            raise SystemExit("unknown tool %s; tools: %s" % (t, ",".join(cmds)))
        if not shutil.which(cmds[t]("in.pdf", "out.txt")[0]):
            print("%s: %s not found; left out" % (t, cmds[t]("in.pdf", "out.txt")[0]))
            tools.remove(t)
    files, rows, results = run(a.dir, tools, os.path.abspath(a.zep), a.jobs)
    # the page road is left out while the library cannot give page text
    for t in ZEP_TOOLS:
        if t in tools and all(results[(t, pdf)][2] for pdf, _ in files):
            print("%s: every file failed (%s); left out" % (t, next(iter(results[(t, pdf)][2] for pdf, _ in files))[:120]))
            tools.remove(t)
            rows = [r for r in rows if r["tool"] != t]
    means, faults = summarize(rows, tools)
    speed = bench(files, tools, tool_commands(os.path.abspath(a.zep)), a.bench) if a.bench else None
    import report
    print(report.table(means, tools, faults, rows, files, speed))
    if a.json:
        with open(a.json, "w", encoding="utf-8") as f:
            json.dump({"tools": tools, "rows": rows, "faults": faults,
                       "means": means, "speed": speed}, f, ensure_ascii=False)


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    main()
