#!/usr/bin/env python3
"""Open rate of a corpus against qpdf and pdfinfo; not part of the test run.

    tools/open_rate.py ZEP_EXTRACT DIR [--jobs N] [--tsv OUT]

A file counts as opened by qpdf when `qpdf --check` ends with status 0 or 3
(warnings), by pdfinfo when it ends with 0, and by ZEP when zep_extract
(first page only, repair mode auto) does not end with 1 ("document not
opened"). Prints the counts and every file that a peer opens and ZEP
refuses, with ZEP's message.
"""
import concurrent.futures
import os
import subprocess
import sys


def run(cmd, timeout=120):
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "timeout"
    return p.returncode, (p.stderr or p.stdout).decode("latin-1").strip()


def check(zep, path):
    qrc, _ = run(["qpdf", "--check", path])
    prc, _ = run(["pdfinfo", path])
    zrc, zmsg = run([zep, "-p", "1", "--timeout", "60", path, os.devnull])
    return {
        "file": os.path.basename(path),
        "qpdf": qrc in (0, 3),
        "pdfinfo": prc == 0,
        "zep": zrc is not None and zrc != 1,
        "msg": zmsg.splitlines()[-1] if zmsg else "",
    }


def main():
    args = sys.argv[1:]
    jobs, tsv = 3, None
    if "--jobs" in args:
        i = args.index("--jobs")
        jobs = int(args[i + 1])
        del args[i:i + 2]
    if "--tsv" in args:
        i = args.index("--tsv")
        tsv = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        sys.exit(__doc__)
    zep, folder = args
    files = sorted(os.path.join(r, f) for r, _, fs in os.walk(folder) for f in fs if f.lower().endswith(".pdf"))
    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        rows = list(ex.map(lambda f: check(zep, f), files))
    n = len(rows)
    count = lambda key: sum(1 for r in rows if r[key])
    print(f"files {n}: qpdf opens {count('qpdf')}, pdfinfo opens {count('pdfinfo')}, zep opens {count('zep')}")
    peer = [r for r in rows if (r["qpdf"] or r["pdfinfo"]) and not r["zep"]]
    print(f"a peer opens, zep refuses: {len(peer)}")
    for r in peer:
        who = "+".join(k for k in ("qpdf", "pdfinfo") if r[k])
        print(f"  {r['file']}\t[{who}]\t{r['msg']}")
    only = [r for r in rows if r["zep"] and not r["qpdf"] and not r["pdfinfo"]]
    print(f"zep opens, both peers refuse: {len(only)}")
    for r in only:
        print(f"  {r['file']}")
    if tsv:
        with open(tsv, "w") as out:
            for r in rows:
                out.write(f"{r['file']}\t{int(r['qpdf'])}\t{int(r['pdfinfo'])}\t{int(r['zep'])}\t{r['msg']}\n")


if __name__ == "__main__":
    main()
