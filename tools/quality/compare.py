"""Two zep_extract builds, page by page, on harness files whose truth is
known: every page whose word F1 or order fell, the class means of both
and their speed.

    compare.py [--mode page|glyph] [--jobs 3] [--tol 0.002] [--bench N]
               [--save OUT.json] A B DIR [DIR...]
    compare.py --save OUT.json A DIR [DIR...]     scores one build and keeps them

A and B are zep_extract commands or the page scores that --save wrote
(so that a build that is gone can still be compared). DIR holds harness
files (NAME.pdf beside NAME.truth.json), directly or in DIR/corpus (the
regression set). A build's own directory is put first on LD_LIBRARY_PATH,
so a copy of zep_extract beside its libZEP_dotnet_native.so.5 runs with
that library. With --bench N each build runs every file N more times, one
process at a time, the builds taking turns, and the medians give pages
per second (a saved build keeps the speed of its own run, which is only
roughly comparable).

Exit status 1 when a page fell by more than --tol (F1 or order) or a
class mean of the paragraph breaks did."""
import argparse
import concurrent.futures
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402
from regress import zep_argv  # noqa: E402


def corpus(dirs):
    """[(pdf, truth)] of every directory, sorted by name."""
    out = []
    for d in dirs:
        if os.path.isdir(os.path.join(d, "corpus")):
            d = os.path.join(d, "corpus")
        for n in sorted(os.listdir(d)):
            if n.endswith(".truth.json") and os.path.exists(os.path.join(d, n[:-11] + ".pdf")):
                with open(os.path.join(d, n), encoding="utf-8") as f:
                    out.append((os.path.join(d, n[:-11] + ".pdf"), json.load(f)))
    return out


def page_key(pdf, i):
    """'DIR/NAME.pdf|PAGE' with the file's own directory name: the same
    names in two sets (the regression set is cut from a harness run) stay
    apart, and a saved file matches wherever the set lies."""
    return "%s/%s|%d" % (os.path.basename(os.path.dirname(os.path.abspath(pdf))), os.path.basename(pdf), i + 1)


def env_for(zep):
    env = dict(os.environ)
    here = os.path.dirname(os.path.abspath(zep))
    env["LD_LIBRARY_PATH"] = here + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    return env


def run_one(zep, mode, pdf, tmp):
    out = os.path.join(tmp, "%d-%s.txt" % (os.getpid(), os.path.basename(pdf)))
    t0 = time.perf_counter()
    try:
        r = subprocess.run(zep_argv(zep, mode, pdf, out), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           timeout=300, env=env_for(zep))
        err = None if r.returncode == 0 else "exit %d" % r.returncode
    except subprocess.TimeoutExpired:
        err = "timeout"
    secs = time.perf_counter() - t0
    text = ""
    if os.path.exists(out):
        with open(out, encoding="utf-8", errors="replace") as f:
            text = f.read()
        os.unlink(out)
    return text, secs, err


def score_build(zep, files, mode, jobs):
    """key 'FILE|PAGE' -> {class, f1, order, paras, text}."""
    res = {}
    with tempfile.TemporaryDirectory() as tmp:
        with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
            outs = list(ex.map(lambda ft: run_one(zep, mode, ft[0], tmp), files))
    for (pdf, truth), (text, secs, err) in zip(files, outs):
        pages = text.replace("\u2029", "\n\n").split("\x0c")
        for i, tp in enumerate(truth["pages"]):
            t = pages[i] if i < len(pages) else ""
            got = score.tokenize(t)
            row = {"class": truth["class"], "f1": score.word_f1(got, tp["tokens"]),
                   "order": score.order_similarity(got, tp["tokens"]), "text": t}
            if err:
                row["error"] = err
            if mode == "page" and "paragraphs" in tp:
                row["paras"] = list(score.para_breaks(t, tp["paragraphs"]))
            res[page_key(pdf, i)] = row
    return res


def bench(zeps, files, mode, repeats):
    """Per build (pages, wall s, CPU s): per file the median of `repeats`
    runs, the builds taking turns so that a change in the machine's load
    falls on both."""
    wall = [0.0] * len(zeps)
    cpu = [0.0] * len(zeps)
    pages = 0
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.txt")
        for pdf, truth in files:
            ws = [[] for _ in zeps]
            cs = [[] for _ in zeps]
            for _ in range(repeats):
                for i, zep in enumerate(zeps):
                    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
                    t0 = time.perf_counter()
                    subprocess.run(zep_argv(zep, mode, pdf, out), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=env_for(zep))
                    ws[i].append(time.perf_counter() - t0)
                    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
                    cs[i].append(r1.ru_utime - r0.ru_utime + r1.ru_stime - r0.ru_stime)
            for i in range(len(zeps)):
                wall[i] += statistics.median(ws[i])
                cpu[i] += statistics.median(cs[i])
            pages += len(truth["pages"])
    return [(pages, wall[i], cpu[i]) for i in range(len(zeps))]


def load_or_run(build_or_scores, files, a):
    if build_or_scores.endswith(".json"):
        with open(build_or_scores, encoding="utf-8") as f:
            saved = json.load(f)
        if saved["mode"] != a.mode:
            raise SystemExit("%s holds %s-mode scores, not %s" % (build_or_scores, saved["mode"], a.mode))
        return saved
    return {"zep": os.path.abspath(build_or_scores), "mode": a.mode, "pages": score_build(build_or_scores, files, a.mode, a.jobs)}


def class_means(pages, keys):
    out = {}
    for k in keys:
        p = pages[k]
        c = out.setdefault(p["class"], {"f1": 0.0, "order": 0.0, "n": 0, "paras": [0, 0, 0]})
        c["f1"] += p["f1"]
        c["order"] += p["order"]
        c["n"] += 1
        if "paras" in p:
            c["paras"] = [x + y for x, y in zip(c["paras"], p["paras"])]
    for c in out.values():
        c["f1"] /= c["n"]
        c["order"] /= c["n"]
        right, found, wanted = c["paras"]
        c["pp"] = right / found if found else 1.0
        c["pr"] = right / wanted if wanted else 1.0
    return out


def compare(A, B, files, tol):
    truth = {page_key(pdf, i): tp["tokens"] for pdf, t in files for i, tp in enumerate(t["pages"])}
    keys = [k for k in truth if k in A["pages"] and k in B["pages"]]
    missing = [k for k in truth if k not in A["pages"]]
    ma, mb = class_means(A["pages"], keys), class_means(B["pages"], keys)
    fell, rose = {}, {}
    worse = []
    for k in keys:
        a, b = A["pages"][k], B["pages"][k]
        d = min(b["f1"] - a["f1"], b["order"] - a["order"])
        u = max(b["f1"] - a["f1"], b["order"] - a["order"])
        if d < -tol:
            fell[a["class"]] = fell.get(a["class"], 0) + 1
            worse.append((d, k, a, b))
        elif u > tol:
            rose[a["class"]] = rose.get(a["class"], 0) + 1
    print("A: %s\nB: %s\n" % (A.get("zep"), B.get("zep")))
    for name, X in (("A", A), ("B", B)):
        errs = [X["pages"][k].get("error") for k in keys if X["pages"][k].get("error")]
        if errs:
            print("%s failed on %d of %d pages (%s)\n" % (name, len(errs), len(keys), ", ".join(sorted(set(errs)))))
    print("| class | pages | A F1 / order | B F1 / order | B - A F1 / order | A para P / R | B para P / R"
          " | pages fell | pages rose |")
    print("|---|---|---|---|---|---|---|---|---|")
    bad_para = []
    for cls in sorted(ma):
        x, y = ma[cls], mb[cls]
        print("| %s | %d | %.3f / %.3f | %.3f / %.3f | %+.3f / %+.3f | %.3f / %.3f | %.3f / %.3f | %d | %d |" % (
            cls, x["n"], x["f1"], x["order"], y["f1"], y["order"], y["f1"] - x["f1"], y["order"] - x["order"],
            x["pp"], x["pr"], y["pp"], y["pr"], fell.get(cls, 0), rose.get(cls, 0)))
        if y["pp"] < x["pp"] - tol or y["pr"] < x["pr"] - tol:
            bad_para.append(cls)
    n = len(keys)
    print("| all | %d | %.3f / %.3f | %.3f / %.3f | %+.3f / %+.3f | | | %d | %d |" % (
        n, sum(A["pages"][k]["f1"] for k in keys) / n, sum(A["pages"][k]["order"] for k in keys) / n,
        sum(B["pages"][k]["f1"] for k in keys) / n, sum(B["pages"][k]["order"] for k in keys) / n,
        sum(B["pages"][k]["f1"] - A["pages"][k]["f1"] for k in keys) / n,
        sum(B["pages"][k]["order"] - A["pages"][k]["order"] for k in keys) / n,
        sum(fell.values()), sum(rose.values())))
    if missing:
        print("\n%d pages not in A's scores (left out)" % len(missing))
    print("\nPages that fell by more than %.3f (F1 or order), the worst first, with B's diff (-truth +B):" % tol)
    for d, k, a, b in sorted(worse, key=lambda w: (w[0], w[1])):
        f, p = k.rsplit("|", 1)
        print("- %s p%s (%s): F1 %.3f -> %.3f, order %.3f -> %.3f%s" % (
            f, p, a["class"], a["f1"], b["f1"], a["order"], b["order"], " (%s)" % b["error"] if b.get("error") else ""))
        print("  " + score.token_diff(score.tokenize(b["text"]), truth[k], 5))
    if not worse:
        print("(none)")
    if bad_para:
        print("\nParagraph-break precision or recall fell in: %s" % ", ".join(bad_para))
    if A.get("speed") and B.get("speed"):
        print("\nSpeed, one process at a time, median per file:\n")
        print("| build | pages | pages/s (wall) | pages/s (CPU) |")
        print("|---|---|---|---|")
        for name, s in (("A", A["speed"]), ("B", B["speed"])):
            print("| %s | %d | %.1f | %.1f |" % (name, s[0], s[0] / s[1], s[0] / s[2]))
        print("\nB against A: %.3f (wall), %.3f (CPU) of A's pages per second" % (
            A["speed"][1] / B["speed"][1], A["speed"][2] / B["speed"][2]))
    return 1 if worse or bad_para else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("builds_and_dirs", nargs="+")
    ap.add_argument("--mode", default="page", choices=("page", "glyph"))
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("QUALITY_JOBS", 3)))
    ap.add_argument("--tol", type=float, default=0.002)
    ap.add_argument("--bench", type=int, default=0, help="timed runs per file and build (0: none)")
    ap.add_argument("--save", help="write the (last) build's page scores here")
    a = ap.parse_args()
    args = a.builds_and_dirs
    nb = 1 if a.save and (len(args) < 3 or os.path.isdir(args[1])) else 2
    if len(args) < nb + 1:
        ap.error("give A [B] and at least one directory")
    builds, dirs = args[:nb], args[nb:]
    for d in dirs:
        if not os.path.isdir(d):
            ap.error("%s: not a directory" % d)
    files = corpus(dirs)
    if not files:
        raise SystemExit("no harness files in %s" % " ".join(dirs))
    scored = [load_or_run(b, files, a) for b in builds]
    if a.bench:
        run = [i for i, b in enumerate(builds) if not b.endswith(".json")]
        for i, sp in zip(run, bench([builds[i] for i in run], files, a.mode, a.bench)):
            scored[i]["speed"] = sp
    if a.save:
        with open(a.save, "w", encoding="utf-8") as f:
            json.dump(scored[-1], f, ensure_ascii=False)
    if nb == 1:
        m = class_means(scored[0]["pages"], list(scored[0]["pages"]))
        for cls in sorted(m):
            print("%-16s %4d pages  F1 %.3f  order %.3f" % (cls, m[cls]["n"], m[cls]["f1"], m[cls]["order"]))
        return 0
    return compare(scored[0], scored[1], files, a.tol)


if __name__ == "__main__":
    sys.exit(main())
