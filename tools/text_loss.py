#!/usr/bin/env python3
"""No loss and no duplication across granularities, through the extractor's
JSON lines (zep_extract --format jsonl).

Usage: text_loss.py [--sequence] ZEP_EXAMPLE DIR...

Per page: the non-space characters of the records (type 12, the separators,
left out), NFKD-decomposed, at granularity glyph against word. A character
that glyph has more of is explained when the word side marks the copy it
kept as a shadow (attribute 0x08), when it is a hyphen the word side
dehyphenated (a hyphen dropped at a line end), or a space or control;
spacing accents count as their combining marks, as combining makes them,
and a lost glyph that accent combining turns into a mark or letter the word
side has more of counts as combined (a comma below, a dotless i);
anything else, and any character that word has more of, is unexplained.
Then the records of word, line, zone and page granularity must form the
same multiset. Every record at word granularity that is not sup, sub or
dropcap and whose character occurs once on the page at both granularities
must sit at its glyph-granularity position within 0.01 (combining marks
left out: they stand where their combined letter stands). With --sequence,
the records of word, line, zone and page granularity read with
forcelayoutanalysis 2 and bidi visual must also come in the same sequence
(character and place); each page where they do not is printed.
Prints the counts of each kind and the pages with unexplained differences;
a crash, sanitizer report or hang (120 s) counts as unsafe. JOBS (default
2) files run at once."""
import collections
import concurrent.futures
import json
import os
import subprocess
import sys
import unicodedata

HYPHENS = set("-\u00ad\u2010\u2011")
# spacing accents without a decomposition, as the combining marks the word
# finder's accent combining turns them into
SPACING_ACCENTS = {0x5E: "\u0302", 0x60: "\u0300", 0x7E: "\u0303", 0x2C6: "\u0302", 0x2C7: "\u030C",
                   0x2C9: "\u0304", 0x2CA: "\u0301", 0x2CB: "\u0300"}
# glyphs that accent combining turns into something else: punctuation used as
# an accent becomes a combining mark (comma below, dot below, macron, slash),
# and a dotless i or j under an accent the plain letter
COMBINED = {",": "\u0326\u0313\u0327", ".": "\u0323\u0307", "-": "\u0304\u0331", "/": "\u0338",
            "\u0131": "i", "\u0237": "j"}
SHADOW, SUB, SUP, DROPCAP = 0x08, 0x01, 0x02, 0x04


def records(example, path, granularity, options=None):
    """[page] -> list of (char, attributes, x, y); None on a crash or hang."""
    extra = ["--page-options", options] if options else []
    try:
        r = subprocess.run([example, "-q", "-g", granularity, "--timeout", "60", "--format", "jsonl"] + extra + [path],
                           capture_output=True, timeout=120, env=dict(os.environ, ASAN_OPTIONS="detect_leaks=1"))
    except subprocess.TimeoutExpired:
        return None, "hang"
    if r.returncode not in (0, 1, 3) or b"Sanitizer" in r.stderr or b"runtime error" in r.stderr:
        return None, "crash %d: %s" % (r.returncode, r.stderr.decode("utf-8", "replace")[-300:])
    pages, cur = [], None
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        try:
            o = json.loads(line)
        except ValueError:
            continue
        if "page" in o and "width" in o:
            cur = []
            pages.append(cur)
        elif "uv" in o and cur is not None and o.get("type") != 12:
            for c in unicodedata.normalize("NFKD", SPACING_ACCENTS.get(o["uv"], chr(o["uv"]))):
                cur.append((c, o.get("attributes", 0), o.get("x", 0.0), o.get("y", 0.0)))
    return pages, None


def ordinary(c):
    return not (c.isspace() or unicodedata.category(c) in ("Cc", "Cf"))


def check(example, path):
    got = {}
    for g in ("glyph", "word", "line", "zone", "page"):
        pages, err = records(example, path, g)
        if pages is None:
            return path, err, None
        got[g] = pages
    counts = collections.Counter()
    bad = []
    n = min(len(p) for p in got.values())
    counts["pages"] = n
    for i in range(n):
        glyph = collections.Counter(c for c, *_ in got["glyph"][i] if ordinary(c))
        word = collections.Counter(c for c, *_ in got["word"][i] if ordinary(c))
        shadowed = collections.Counter(c for c, a, *_ in got["word"][i] if a & SHADOW)
        lost, extra = glyph - word, word - glyph
        for c, marks in COMBINED.items():
            for m in marks:
                k = min(lost[c], extra[m])
                if k:
                    lost[c] -= k
                    extra[m] -= k
                    counts["combined accents"] += k
        lost, extra = +lost, +extra
        for c, k in lost.items():
            s = min(k, shadowed[c])
            counts["shadow copies"] += s
            k -= s
            if c in HYPHENS:
                counts["dehyphenated hyphens"] += k
            elif k:
                counts["lost"] += k
                bad.append("page %d lost %r x%d" % (i + 1, c, k))
        for c, k in extra.items():
            counts["duplicated"] += k
            bad.append("page %d duplicated %r x%d" % (i + 1, c, k))
        for g in ("line", "zone", "page"):
            other = collections.Counter(c for c, *_ in got[g][i] if ordinary(c))
            if other != word:
                counts["%s differs from word" % g] += 1
                bad.append("page %d: %s differs from word: %r / %r" % (i + 1, g, dict(other - word), dict(word - other)))
        # positions of characters that occur once on both sides
        gpos = collections.defaultdict(list)
        for c, a, x, y in got["glyph"][i]:
            gpos[c].append((x, y))
        wpos = collections.defaultdict(list)
        for c, a, x, y in got["word"][i]:
            if not a & (SUB | SUP | DROPCAP):
                wpos[c].append((x, y))
        for c, w in wpos.items():
            # a combining mark stands where its combined letter stands
            if len(w) == 1 and len(gpos.get(c, ())) == 1 and ordinary(c) and not unicodedata.combining(c):
                counts["positions compared"] += 1
                (x, y), (gx, gy) = w[0], gpos[c][0]
                if abs(x - gx) > 0.01 or abs(y - gy) > 0.01:
                    counts["moved"] += 1
                    bad.append("page %d: %r at %.2f %.2f, glyph %.2f %.2f" % (i + 1, c, x, y, gx, gy))
    if SEQUENCE:
        sequence_check(example, path, counts, bad)
    return path, counts, bad


# With --sequence: forced analysis and visual order make every granularity
# hand out the records in one sequence.
SEQUENCE = False
SEQUENCE_OPTIONS = "contentanalysis={forcelayoutanalysis=2 bidi=visual}"


def sequence_check(example, path, counts, bad):
    seq = {}
    for g in ("word", "line", "zone", "page"):
        pages, err = records(example, path, g, SEQUENCE_OPTIONS)
        if pages is None:
            bad.append("sequence run at %s: %s" % (g, err))
            counts["sequence runs failed"] += 1
            return
        seq[g] = [[(c, round(x, 2), round(y, 2)) for c, a, x, y in p if ordinary(c)] for p in pages]
    for i in range(min(len(p) for p in seq.values())):
        for g in ("line", "zone", "page"):
            a, b = seq["word"][i], seq[g][i]
            if a == b:
                continue
            counts["%s sequence differs from word" % g] += 1
            k = next((j for j, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
            bad.append("page %d: %s sequence differs from word at %d of %d/%d: %r / %r" % (
                i + 1, g, k, len(a), len(b), "".join(c for c, *_ in a[max(0, k - 8):k + 8]),
                "".join(c for c, *_ in b[max(0, k - 8):k + 8])))


def main():
    global SEQUENCE
    if len(sys.argv) > 1 and sys.argv[1] == "--sequence":
        SEQUENCE = True
        del sys.argv[1]
    example, dirs = sys.argv[1], sys.argv[2:]
    files = sorted(os.path.join(d, f) for top in dirs for d, _, fs in os.walk(top) for f in fs
                   if f.lower().endswith(".pdf"))
    total = collections.Counter()
    unsafe = 0
    jobs = int(os.environ.get("JOBS", "2"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, counts, bad in pool.map(lambda f: check(example, f), files):
            if bad is None:
                unsafe += 1
                print("UNSAFE %s: %s" % (path, counts))
                continue
            total.update(counts)
            for b in bad[:10]:
                print("%s: %s" % (path, b))
    print("files %d, unsafe %d" % (len(files), unsafe))
    for k in sorted(total):
        print("%s: %d" % (k, total[k]))


if __name__ == "__main__":
    main()
