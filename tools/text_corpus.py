#!/usr/bin/env python3
"""Text of every page through the extractor command's JSON lines, against
pdftotext -raw and mutool draw -F stext.

Usage: text_corpus.py ZEP_EXAMPLE DIR...

Per page: the non-whitespace characters after NFKC, bidi controls left out,
U+FFFD and private-use values counted apart. A page passes when its
multiset differs from the nearer tool's by at most max(2, 0.5 %) of its
characters. Prints failing pages with the differing characters, files that
crashed, reported or hung (120 s), and the figures."""
import collections
import json
import os
import subprocess
import sys
import unicodedata
import xml.etree.ElementTree as ET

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


def ours(example, path):
    """Page texts from the JSON lines; None for a crash or hang."""
    try:
        r = subprocess.run([example, "-q", "--format", "jsonl", path], capture_output=True, timeout=120,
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
    r = subprocess.run(["pdftotext", "-raw", "-enc", "UTF-8", path, "-"], capture_output=True, timeout=120)
    return r.stdout.decode("utf-8", "replace").split("\f")


def mupdf(path):
    r = subprocess.run(["mutool", "draw", "-q", "-F", "stext", "-o", "-", path], capture_output=True,
                       timeout=120)
    try:
        root = ET.fromstring(r.stdout)
    except ET.ParseError:
        return []
    return ["".join(ch.get("c", "") for ch in page.iter("char")) for page in root.iter("page")]


def distance(a, b):
    return max(sum((a - b).values()), sum((b - a).values()))


def main():
    example, dirs = sys.argv[1], sys.argv[2:]
    files = sorted(os.path.join(d, f) for top in dirs for d, _, fs in os.walk(top) for f in fs
                   if f.lower().endswith(".pdf"))
    npages = passed = unsafe = 0
    for path in files:
        texts, errors = ours(example, path)
        if texts is None:
            unsafe += 1
            print("UNSAFE %s: %s" % (path, errors))
            continue
        p, m = poppler(path), mupdf(path)
        for i, t in enumerate(texts):
            mine, fffd, pua = bag(t)
            total = sum(mine.values())
            best = None
            for other in (p[i] if i < len(p) else None, m[i] if i < len(m) else None):
                if other is None:
                    continue
                d = distance(mine, bag(other)[0])
                best = d if best is None else min(best, d)
            npages += 1
            limit = max(2, 0.005 * total)
            if best is not None and best <= limit:
                passed += 1
            else:
                why = errors.get(i + 1, "")
                print("page %s #%d: %d characters, distance %s, U+FFFD %d, PUA %d %s" %
                      (path, i + 1, total, best, fffd, pua, why))
    share = 100.0 * passed / npages if npages else 0.0
    print("files %d, pages %d, within limit %d (%.1f %%), unsafe files %d" % (len(files), npages, passed, share,
                                                                              unsafe))


if __name__ == "__main__":
    main()
