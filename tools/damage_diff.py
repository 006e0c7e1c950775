#!/usr/bin/env python3
"""Damage differential of the cross-reference rebuild; not part of the test
run.

    tools/damage_diff.py [--keep DIR] CORPUS_DIR...

Every PDF below the directories that qpdf --check passes without a warning
and that the reader opens in repair mode "none" (tools/imx_dump.cpp, BUILD
names the build directory, default build-check) is a reference. A rebuild
cannot know which objects were deleted: a reference to an object the table
lists as free counts as equal to the null the normal reading gives. Damaged copies are made of it:

  startxref   the number behind the last "startxref" points 7 bytes off
  inserted    bytes inserted between two objects (every later offset moves)
  noxref      the classic table removed (the trailer stays), or the data of
              the cross-reference stream (its dictionary stays)
  prev        the newest /Prev points 5 bytes off (files with /Prev only)
  tail        the last tenth of the file cut off

Each copy is opened in repair mode "auto" (1): except for the cut tail,
every object of the reference must come back with an equal value. Cut tails
must open or fail with a numbered error (never crash); their page count is
compared with qpdf --show-npages of the same copy. A forced rebuild (mode 0)
of the reference must give every object the value of the normal reading.
Prints the failures and the figures; the exit status is 1 when a figure
misses its mark (100%, or 90% for the tails' page counts).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BUILD", os.path.join(ROOT, "build-check"))
DUMP = os.path.join(BUILD, "tests", "zep_imx_dump")


def dump(path, mode):
    """(status, json or None): status 'ok', 'error' (numbered) or 'crash'."""
    try:
        r = subprocess.run([DUMP, "--repair=%d" % mode, path], capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return "crash", None
    try:
        data = json.loads(r.stdout.decode("utf-8", "replace"))
    except ValueError:
        return "crash", None
    # status 1 with the objects: some objects could not be read
    if r.returncode in (0, 1) and "qpdf" in data:
        return "ok", data
    if r.returncode == 1 and isinstance(data.get("errnum"), int) and data["errnum"] > 0:
        return "error", data
    return "crash", None


def objects(data):
    """Objects read without error: key -> value."""
    return {k: v for k, v in data["qpdf"][1].items() if k.startswith("obj:") and "error" not in v}


REF = re.compile(r"^(\d+) (\d+) R$")


def same(a, b, in_use):
    """Equal values, where the damaged reading b may hold a reference to an
    object that the reference's table lists as free (a rebuild cannot know
    that it was deleted; the normal reading gives null or drops the entry)."""
    if a == b:
        return True
    if a is None and isinstance(b, str):
        m = REF.match(b)
        return bool(m) and "obj:%s %s R" % (m.group(1), m.group(2)) not in in_use
    if isinstance(a, dict) and isinstance(b, dict):
        return all(same(a.get(k), b.get(k), in_use) for k in set(a) | set(b))
    if isinstance(a, list) and isinstance(b, list) and len(a) == len(b):
        return all(same(x, y, in_use) for x, y in zip(a, b))
    return False


def is_xref_stream(v):
    return v.get("stream", {}).get("dict", {}).get("/Type") == "/XRef"


def clean(path):
    """qpdf --check passes without a warning."""
    try:
        r = subprocess.run(["qpdf", "--check", path], capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return False
    return r.returncode == 0 and b"WARNING" not in r.stdout + r.stderr


def damage(data):
    """The damaged copies of one file: name -> bytes (None: not applicable)."""
    out = {}
    sx = data.rfind(b"startxref")
    m = re.compile(rb"startxref\s+(\d+)").match(data, sx) if sx >= 0 else None
    out["startxref"] = (data[:m.start(1)] + b"%d" % (int(m.group(1)) + 7) + data[m.end(1):]) if m else None
    ends = [e.end() for e in re.finditer(rb"endobj\r?\n", data)]
    out["inserted"] = (data[:ends[len(ends) // 2]] + b"% inserted junk 1 0 R\n" + data[ends[len(ends) // 2]:]) if ends else None
    noxref = None
    if m:
        at = int(m.group(1))
        if data.startswith(b"xref", at):
            tr = data.find(b"trailer", at)
            if tr > 0:
                noxref = data[:at] + b" " * (tr - at) + data[tr:]
        else:
            sm = re.compile(rb"\d+\s+\d+\s+obj.*?stream\r?\n", re.S).match(data, at)
            es = data.find(b"endstream", sm.end()) if sm else -1
            if sm and es > 0:
                noxref = data[:sm.end()] + data[es:]
    out["noxref"] = noxref
    prevs = list(re.finditer(rb"/Prev\s+(\d+)(?!\d)(?!\s+\d+\s+R)", data))
    if prevs:
        p = prevs[-1]
        out["prev"] = data[:p.start(1)] + b"%d" % (int(p.group(1)) + 5) + data[p.end(1):]
    else:
        out["prev"] = None
    out["tail"] = data[:len(data) * 9 // 10]
    return out


def qpdf_pages(path):
    try:
        r = subprocess.run(["qpdf", "--show-npages", path], capture_output=True, timeout=120)
        return int(r.stdout.split()[0]) if r.stdout.strip() else None
    except (ValueError, subprocess.TimeoutExpired, IndexError):
        return None


def main():
    args = sys.argv[1:]
    keep = None
    if args[:1] == ["--keep"]:
        keep, args = args[1], args[2:]
    if not args:
        print(__doc__)
        return 2
    subprocess.run(["cmake", "--build", BUILD, "--target", "zep_imx_dump"], check=True, stdout=subprocess.DEVNULL)
    files = []
    for d in args:
        for base, _, names in os.walk(d):
            files += [os.path.join(base, n) for n in sorted(names) if n.lower().endswith(".pdf")]
    kinds = ["startxref", "inserted", "noxref", "prev"]
    stats = {k: [0, 0] for k in kinds + ["force", "tail_nocrash", "tail_pages"]}
    skipped = 0
    failures = []
    tmp = keep or tempfile.mkdtemp()
    for path in files:
        status, ref = dump(path, 2)
        if status != "ok" or not clean(path):
            skipped += 1
            continue
        want = objects(ref)
        # a forced rebuild reads what the table says
        st, forced = dump(path, 0)
        stats["force"][1] += 1
        got = objects(forced) if st == "ok" else {}
        bad = [k for k in want if not same(want[k], got.get(k), want)]
        if bad:
            failures.append("%s force: %s" % (path, bad[:5] if st == "ok" else st))
        else:
            stats["force"][0] += 1
        with open(path, "rb") as f:
            data = f.read()
        for kind, copy in damage(data).items():
            if copy is None:
                continue
            name = os.path.join(tmp, os.path.basename(path) + "." + kind + ".pdf")
            with open(name, "wb") as f:
                f.write(copy)
            st, d = dump(name, 1)
            if kind == "tail":
                stats["tail_nocrash"][1] += 1
                if st == "crash":
                    failures.append("%s tail: crash" % path)
                    continue
                stats["tail_nocrash"][0] += 1
                q = qpdf_pages(name)
                if q is None:
                    continue
                stats["tail_pages"][1] += 1
                mine = d.get("pages") if st == "ok" else 0
                if mine == q:
                    stats["tail_pages"][0] += 1
                else:
                    failures.append("%s tail: pages %s, qpdf %d" % (path, mine, q))
                continue
            stats[kind][1] += 1
            got = objects(d) if st == "ok" else {}
            # the damage itself changed the cross-reference streams
            bad = [k for k in want if not same(want[k], got.get(k), want) and not is_xref_stream(want[k])]
            if bad:
                failures.append("%s %s: %s" % (path, kind, bad[:5] if st == "ok" else st + " " + str(d and d.get("error"))))
            else:
                stats[kind][0] += 1
            if not keep:
                os.remove(name)
    if not keep:
        shutil.rmtree(tmp, ignore_errors=True)
    for line in failures:
        print(line)
    print("files: %d, references (clean, open in mode 2): %d, skipped: %d" % (len(files), len(files) - skipped, skipped))
    ok = True
    for k, (good, total) in stats.items():
        pct = 100.0 * good / total if total else 100.0
        mark = 90.0 if k == "tail_pages" else 100.0
        ok = ok and pct >= mark
        print("%-13s %5d / %5d  %6.2f%%" % (k, good, total, pct))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
