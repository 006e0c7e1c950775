"""The frozen regression set: ZEP alone, scored per class against the
stored baseline.

    regress.py check ZEP_EXTRACT SETDIR       fails when a class mean (word F1
                                              or order, and at page mode the
                                              precision and recall of the
                                              paragraph breaks) is more than
                                              0.002 below its baseline
    regress.py baseline ZEP_EXTRACT SETDIR    writes SETDIR/baseline.json
    regress.py freeze CORPUS SETDIR           copies a subset (every class at
                                              least twice, at most 3 MB)

Needs Debian's python3 only."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import score  # noqa: E402

TOLERANCE = 0.002
MAX_BYTES = 3 * 1024 * 1024


def zep_argv(zep, mode, pdf, out):
    if mode == "page":
        return [zep, "-q", "-g", "page", "--doc-options",
                "lineseparator=U+000A paraseparator=U+2029", pdf, out]
    return [zep, "-q", "-g", "glyph", pdf, out]


def class_means(zep, setdir, mode):
    files = sorted(n[:-11] for n in os.listdir(os.path.join(setdir, "corpus")) if n.endswith(".truth.json"))
    per = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name in files:
            pdf = os.path.join(setdir, "corpus", name + ".pdf")
            with open(os.path.join(setdir, "corpus", name + ".truth.json"), encoding="utf-8") as f:
                truth = json.load(f)
            out = os.path.join(tmp, "out.txt")
            try:
                subprocess.run(zep_argv(zep, mode, pdf, out), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=300)
            except subprocess.TimeoutExpired:
                print("%s: no text within 300 s" % name)
            text = open(out, encoding="utf-8", errors="replace").read() if os.path.exists(out) else ""
            if os.path.exists(out):
                os.unlink(out)
            pages = text.replace("\u2029", "\n\n").split("\x0c")
            for i, tp in enumerate(truth["pages"]):
                got = score.tokenize(pages[i] if i < len(pages) else "")
                c = per.setdefault(truth["class"], [[], [], [0, 0, 0]])
                c[0].append(score.word_f1(got, tp["tokens"]))
                c[1].append(score.order_similarity(got, tp["tokens"]))
                if mode == "page" and "paragraphs" in tp:
                    b = score.para_breaks(pages[i] if i < len(pages) else "", tp["paragraphs"])
                    c[2] = [x + y for x, y in zip(c[2], b)]
    out = {}
    for c, v in sorted(per.items()):
        out[c] = {"f1": round(sum(v[0]) / len(v[0]), 4), "order": round(sum(v[1]) / len(v[1]), 4),
                  "pages": len(v[0])}
        if mode == "page":
            right, found, wanted = v[2]
            out[c]["para_precision"] = round(right / found, 4) if found else 1.0
            out[c]["para_recall"] = round(right / wanted, 4) if wanted else 1.0
    return out


def check(zep, setdir):
    with open(os.path.join(setdir, "baseline.json"), encoding="utf-8") as f:
        base = json.load(f)
    now = class_means(zep, setdir, base["mode"])
    bad = checked = 0
    for cls, b in sorted(base["classes"].items()):
        n = now.get(cls)
        for key in ("f1", "order", "para_precision", "para_recall"):
            if key not in b:
                continue
            checked += 1
            got = n.get(key, 0.0) if n else 0.0
            flag = ""
            if got < b[key] - TOLERANCE:
                flag = "  <-- below the baseline"
                bad += 1
            print("%-16s %-14s %.4f (baseline %.4f)%s" % (cls, key, got, b[key], flag))
    print("%d passed, %d failed" % (checked - bad, bad))
    return 1 if bad else 0


def write_baseline(zep, setdir, mode):
    means = class_means(zep, setdir, mode)
    with open(os.path.join(setdir, "baseline.json"), "w", encoding="utf-8") as f:
        json.dump({"mode": mode, "classes": means}, f, indent=1, sort_keys=True)
        f.write("\n")
    for c, m in means.items():
        print("%-16s F1 %.4f order %.4f%s" % (c, m["f1"], m["order"], " paragraph breaks %.4f / %.4f" % (
            m["para_precision"], m["para_recall"]) if "para_precision" in m else ""))


def freeze(corpus, setdir, per_class=2):
    """Per class, the smallest files of different producers first; files
    that the last run of the harness found to be generator faults are left
    out."""
    faults = set()
    if os.path.exists(os.path.join(corpus, "scores.json")):
        with open(os.path.join(corpus, "scores.json"), encoding="utf-8") as f:
            faults = {n[:-4] for n, _ in json.load(f)["faults"]}
    names = sorted(n[:-11] for n in os.listdir(corpus) if n.endswith(".truth.json")
                   and os.path.exists(os.path.join(corpus, n[:-11] + ".pdf")) and n[:-11] not in faults)
    by_class = {}
    for n in names:
        with open(os.path.join(corpus, n + ".truth.json"), encoding="utf-8") as f:
            t = json.load(f)
        size = os.path.getsize(os.path.join(corpus, n + ".pdf"))
        by_class.setdefault(t["class"], []).append((size, t["producer"], n))
    chosen = []
    for cls, items in sorted(by_class.items()):
        items.sort()
        picked, seen = [], set()
        for size, prod, n in items:
            if prod not in seen and len(picked) < per_class:
                picked.append((size, n))
                seen.add(prod)
        for size, prod, n in items:
            if len(picked) < per_class and (size, n) not in picked:
                picked.append((size, n))
        chosen += picked
    total = sum(s for s, _ in chosen)
    if total > MAX_BYTES:
        raise SystemExit("subset is %d bytes, more than %d" % (total, MAX_BYTES))
    dst = os.path.join(setdir, "corpus")
    shutil.rmtree(dst, ignore_errors=True)
    os.makedirs(dst)
    for _, n in chosen:
        shutil.copy(os.path.join(corpus, n + ".pdf"), dst)
        shutil.copy(os.path.join(corpus, n + ".truth.json"), dst)
    print("%d files, %d bytes" % (len(chosen), total))


def versions():
    out = {}
    for name, argv in (("groff", ["groff", "--version"]), ("pdflatex", ["pdflatex", "--version"]),
                       ("xelatex", ["xelatex", "--version"]), ("chromium", ["chromium", "--version"]),
                       ("soffice", ["soffice", "--version"]), ("pdftotext", ["pdftotext", "-v"]),
                       ("mutool", ["mutool", "-v"]),
                       ("pdfminer", ["/usr/bin/python3", "-c", "import pdfminer; print('pdfminer', pdfminer.__version__)"])):
        try:
            r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
            lines = [ln.strip() for ln in r.stdout.decode(errors="replace").splitlines()
                     if any(ch.isdigit() for ch in ln) and ": " not in ln[:40]]
            out[name] = lines[0] if lines else None
        except (OSError, subprocess.TimeoutExpired, IndexError):
            out[name] = None
    try:
        import reportlab
        out["reportlab"] = reportlab.Version
    except ImportError:
        out["reportlab"] = None
    for pkg in ("wamerican", "hunspell-ar", "hunspell-he", "mecab-ipadic", "fonts-noto-cjk",
                "fonts-hosny-amiri", "culmus", "fonts-dejavu-core"):
        r = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
        out[pkg] = r.stdout.decode() or None
    return out


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    cmd = argv[0]
    if cmd == "check":
        return check(argv[1], argv[2])
    if cmd == "baseline":
        write_baseline(argv[1], argv[2], argv[3] if len(argv) > 3 else "glyph")
        return 0
    if cmd == "freeze":
        freeze(argv[1], argv[2])
        with open(os.path.join(argv[2], "manifest.json"), "w", encoding="utf-8") as f:
            names = sorted(os.listdir(os.path.join(argv[2], "corpus")))
            seeds = {}
            for n in names:
                if n.endswith(".truth.json"):
                    t = json.load(open(os.path.join(argv[2], "corpus", n), encoding="utf-8"))
                    seeds[n[:-11]] = {"class": t["class"], "producer": t["producer"], "seed": t["seed"],
                                      "variant": t["variant"]}
            json.dump({"generator": "tools/quality/gen.py", "files": seeds, "versions": versions()},
                      f, indent=1, sort_keys=True, ensure_ascii=False)
            f.write("\n")
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
