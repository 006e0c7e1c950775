#!/usr/bin/env python3
"""Text of every page through the extractor command's JSON lines, against
pdftotext -raw and mutool draw -F stext.

Usage: text_corpus.py ZEP_EXAMPLE [-g GRANULARITY] DIR...

GRANULARITY is the extractor's (glyph by default: content order).

Per page: the non-whitespace characters after NFKC, bidi controls left out,
U+FFFD and private-use values counted apart. A page passes when its
multiset differs from the nearer tool's by at most max(2, 0.5 %) of its
characters. Per file the same over all its pages, within max(2, 1 %).
Prints failing pages with the differing characters, files that crashed,
reported or hung (120 s), and the figures. JOBS (default 2) files run at
once."""
import collections
import concurrent.futures
import html
import json
import os
import re
import subprocess
import sys
import unicodedata

BIDI = set(map(chr, [0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E,
                     0x2066, 0x2067, 0x2068, 0x2069]))


def is_pua(c):
    o = ord(c)
    return 0xE000 <= o <= 0xF8FF or o >= 0xF0000


def bag(text):
    """(multiset of ordinary characters, U+FFFD count, private-use count)"""
    text = unicodedata.normalize("NFKC", text)
    ordinary, fffd, pua = collections.Counter(), 0, 0
    for c in text:
        if c.isspace() or c in BIDI:
            continue
        if c == "\ufffd":
            fffd += 1
        elif is_pua(c):
            pua += 1
        else:
            ordinary[c] += 1
    return ordinary, fffd, pua


GRANULARITY = "glyph"


def ours(example, path):
    """Page texts from the JSON lines; None for a crash or hang."""
    try:
        r = subprocess.run([example, "-q", "-g", GRANULARITY, "--timeout", "60", "--format", "jsonl", path], capture_output=True, timeout=120,
                           env=dict(os.environ, ASAN_OPTIONS="detect_leaks=1"))
    except subprocess.TimeoutExpired:
        return None, "hang"
    if r.returncode not in (0, 1, 3) or b"Sanitizer" in r.stderr or b"runtime error" in r.stderr:
        return None, "crash %d: %s" % (r.returncode, r.stderr.decode("utf-8", "replace")[-300:])
    pages, cur, errors = [], None, {}
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        try:
            o = json.loads(line)
        except ValueError:
            continue
        if "page" in o and "error" not in o:
            cur = []
            pages.append(cur)
        elif "page" in o:
            errors[o["page"]] = "%d %s" % (o["error"], o.get("message", ""))
            if len(pages) < o["page"]:
                pages.append([])
        elif "uv" in o and cur is not None and o["type"] != 12:
            cur.append(chr(o["uv"]) if 0 <= o["uv"] < 0x110000 and not 0xD800 <= o["uv"] < 0xE000 else "\ufffd")
    return ["".join(p) for p in pages], errors


def poppler(path):
    try:
        r = subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", path, "-"], capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return []
    return r.stdout.decode("utf-8", "replace").split("\f")


def mupdf(path):
    try:
        r = subprocess.run(["mutool", "draw", "-q", "-F", "stext", "-o", "-", path], capture_output=True,
                           timeout=120)
    except subprocess.TimeoutExpired:
        return []
    # read with patterns, not an XML parser: mutool writes control codes as
    # character references XML 1.0 forbids, which would lose the whole file
    out = []
    for tag in re.finditer(rb'<page\b|<char\b[^>]*?\bc="([^"]*)"', r.stdout):
        if tag.group(1) is None:
            out.append([])
        elif out:
            out[-1].append(html.unescape(tag.group(1).decode("utf-8", "replace")))
    return ["".join(p) for p in out]


def distance(a, b):
    return max(sum((a - b).values()), sum((b - a).values()))


def shown(counter, most=12):
    """The characters of a difference, most frequent first: c x n (U+XXXX)."""
    return " ".join("%s x%d (U+%04X)" % (c if c.isprintable() else "?", n, ord(c))
                    for c, n in counter.most_common(most))


def run_file(example, path):
    texts, errors = ours(example, path)
    if texts is None:
        return path, None, errors, [], []
    return path, texts, errors, poppler(path), mupdf(path)


def main():
    global GRANULARITY
    example, dirs = sys.argv[1], sys.argv[2:]
    if dirs[:1] == ["-g"] and len(dirs) > 1:
        GRANULARITY, dirs = dirs[1], dirs[2:]
    files = sorted(os.path.join(d, f) for top in dirs for d, _, fs in os.walk(top) for f in fs
                   if f.lower().endswith(".pdf"))
    npages = passed = unsafe = unknowns = errpages = 0
    nfiles = files_within = 0
    jobs = int(os.environ.get("JOBS", "2"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = pool.map(lambda f: run_file(example, f), files)
        for path, texts, errors, p, m in results:
            if texts is None:
                unsafe += 1
                print("UNSAFE %s: %s" % (path, errors))
                continue
            errpages += len(errors)
            nfiles += 1
            whole = bag("".join(texts))[0]
            total = sum(whole.values())
            nearest = min([distance(whole, bag("".join(other))[0]) for other in (p, m) if other] or [None],
                          key=lambda d: float("inf") if d is None else d)
            if nearest is not None and nearest <= max(2, 0.01 * total):
                files_within += 1
            elif nearest is not None:
                print("file %s: %d characters, distance %d" % (path, total, nearest))
            for i, t in enumerate(texts):
                mine, fffd, pua = bag(t)
                total = sum(mine.values())
                best = None
                paired = None  # distance with unknowns paired, nearer peer
                for name, other in (("pdftotext", p[i] if i < len(p) else None),
                                    ("mutool", m[i] if i < len(m) else None)):
                    if other is None:
                        continue
                    theirs, their_fffd, their_pua = bag(other)
                    d = distance(mine, theirs)
                    # the peer's unknowns (U+FFFD, private use) against our
                    # surplus and ours against its: a hint where the peer
                    # gave no value, not a pass
                    left = max(sum((mine - theirs).values()) - their_fffd - their_pua,
                               sum((theirs - mine).values()) - fffd - pua, 0)
                    paired = left if paired is None else min(paired, left)
                    if best is None or d < best[0]:
                        best = (d, name, mine - theirs, theirs - mine)
                npages += 1
                limit = max(2, 0.005 * total)
                if best is not None and best[0] <= limit:
                    passed += 1
                else:
                    why = errors.get(i + 1, "")
                    print("page %s #%d: %d characters, distance %s, U+FFFD %d, PUA %d %s" %
                          (path, i + 1, total, best[0] if best else None, fffd, pua, why))
                    if best is not None:
                        if paired <= limit:
                            unknowns += 1
                        print("    against %s; ours only: %s" % (best[1], shown(best[2])))
                        print("    %s only: %s%s" % (best[1], shown(best[3]),
                                                  "  [within with unknowns paired]" if paired <= limit else ""))
    share = 100.0 * passed / npages if npages else 0.0
    print("files read %d, within max(2, 1 %%) of the nearer peer %d (%.1f %%)" %
          (nfiles, files_within, 100.0 * files_within / nfiles if nfiles else 0.0))
    print("files %d, pages %d, within limit %d (%.1f %%), unsafe files %d, pages ending with an error %d; over the "
          "limit but within when unknowns pair with the other side's surplus: %d" %
          (len(files), npages, passed, share, unsafe, errpages, unknowns))


if __name__ == "__main__":
    main()
