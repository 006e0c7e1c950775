#!/usr/bin/env python3
"""The extractor command at its default options beside pdftotext and
mutool draw -F txt, judged as a user reads the text.

Usage: user_check.py ZEP_EXTRACT [--list] DIR...

Every PDF below the directories goes through zep_extract (text, then
--format jsonl), pdftotext (reading order) and mutool draw -F txt, each with
a time limit. Counted per file: opened or not by each tool, crashes,
sanitizer reports and hangs of ours. Per page, on the characters that are
not white space (NFKC, bidi controls left out):
  short    ours fewer than half of both peers' (each peer 20 or more)
  long     ours more than 1.5 times the larger peer's, 10 or more over
           (doubled text)
  garbled  U+FFFD, private-use and control characters: ours 3 or more, and
           more than twice the peers' most plus 2
  order    the same characters as the nearer peer (within 10 %) but words
           in another order: ours against both peers below 0.6 of
           difflib's ratio where the peers agree with each other above 0.8
  jsonl    the records' characters differ from the text's (more than 2 %),
           or fewer than 70 % of the record origins lie within 2 points of
           the origin of the same character in mutool's stext (top-down
           there), on pages where mutool's characters match ours
Prints one line per finding (with --list also the pages' first
differences), then the table. JOBS (default 2) files run at once; LIMIT
(default 60) seconds each command."""
import collections
import concurrent.futures
import difflib
import html
import json
import os
import re
import subprocess
import sys
import unicodedata

BIDI = set(map(chr, [0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E,
                     0x2066, 0x2067, 0x2068, 0x2069]))
TATWEEL = "\u0640"
LIMIT = int(os.environ.get("LIMIT", "60"))


def bad(c):
    o = ord(c)
    return (c == "\ufffd" or 0xE000 <= o <= 0xF8FF or o >= 0xF0000 or
            (o < 0x20 and c not in "\t\n\r\f") or 0x7F <= o <= 0x9F)


def chars(text):
    """(multiset of the characters that are not white space, count of bad ones)"""
    text = unicodedata.normalize("NFKC", text)
    bag = collections.Counter(c for c in text if not c.isspace() and c not in BIDI)
    return bag, sum(n for c, n in bag.items() if bad(c))


def distance(a, b):
    return max(sum((a - b).values()), sum((b - a).values()))


def run(cmd):
    """(exit status or None for a hang, stdout, stderr)"""
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=2 * LIMIT,
                           env=dict(os.environ, ASAN_OPTIONS="detect_leaks=1"))
    except subprocess.TimeoutExpired:
        return None, b"", b""
    return r.returncode, r.stdout, r.stderr


def pages_of(out):
    pages = out.decode("utf-8", "replace").split("\f")
    if pages and not pages[-1].strip():
        pages.pop()
    return pages


def unsafe(rc, err):
    if rc is None:
        return "hang"
    if b"Sanitizer" in err or b"runtime error" in err:
        return "sanitizer: " + err.decode("utf-8", "replace")[-400:].strip().replace("\n", " | ")
    if rc not in (0, 1, 3):
        return "exit %d: %s" % (rc, err.decode("utf-8", "replace")[-300:].strip().replace("\n", " | "))
    return None


def jsonl_pages(out):
    """Per page: (width, height, records as (char, x, y) with y from the top, text)."""
    pages = []
    for line in out.decode("utf-8", "replace").splitlines():
        try:
            o = json.loads(line)
        except ValueError:
            continue
        if "page" in o and "width" in o:
            pages.append((o["width"], o["height"], [], []))
        elif "uv" in o and pages and o.get("type") != 12:
            # the text writes U+FFFD for glyphs without a value
            c = o["char"] if isinstance(o.get("char"), str) and not o.get("unknown") else "\ufffd"
            w, h, recs, text = pages[-1]
            text.append(c)
            if o.get("type") in (0, 1) and not c.isspace():
                recs.append((c, o["x"], h - o["y"]))
    return [(w, h, recs, "".join(t)) for w, h, recs, t in pages]


def stext_pages(path):
    """mutool's character origins per page, keyed by grid cell."""
    rc, out, _ = run(["mutool", "draw", "-q", "-F", "stext", "-o", "-", path])
    pages = []
    if rc is None:
        return pages
    # patterns, not an XML parser: mutool writes control codes as
    # character references XML 1.0 forbids
    for tag in re.finditer(rb'<page\b|<char\b[^>]*?\bx="([^"]*)" y="([^"]*)"[^>]*?\bc="([^"]*)"', out):
        if tag.group(1) is None:
            pages.append(collections.defaultdict(list))
        elif pages:
            c = html.unescape(tag.group(3).decode("utf-8", "replace"))
            x, y = float(tag.group(1)), float(tag.group(2))
            pages[-1][(c, round(x / 4), round(y / 4))].append((x, y))
    return pages


def placed(recs, grid):
    """Share of the records with the same character within 2 points in grid."""
    hit = 0
    for c, x, y in recs:
        gx, gy = round(x / 4), round(y / 4)
        found = False
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                for px, py in grid.get((c, gx + dx, gy + dy), ()):
                    if abs(px - x) <= 2 and abs(py - y) <= 2:
                        found = True
                        break
                if found:
                    break
            if found:
                break
        hit += found
    return hit / len(recs) if recs else 1.0


def words(text):
    """Words split at white space; ideographic text, written without spaces,
    character by character."""
    out = []
    for w in unicodedata.normalize("NFKC", text).split():
        if any(ord(c) >= 0x2E80 for c in w):
            out.extend(w)
        else:
            out.append(w)
    return out


def ratio(a, b):
    if not a and not b:
        return 1.0
    return difflib.SequenceMatcher(None, a, b, autojunk=False).ratio()


def shown(counter, most=8):
    return " ".join("%s x%d (U+%04X)" % (c if c.isprintable() else "?", n, ord(c))
                    for c, n in counter.most_common(most))


def check_file(zep, path):
    f = {"path": path, "findings": []}
    rc, out, err = run([zep, "--timeout", str(LIMIT), path, "-"])
    f["unsafe"] = unsafe(rc, err)
    f["zep_open"] = rc in (0, 3) and f["unsafe"] is None
    ours = pages_of(out) if f["zep_open"] else []
    jrc, jout, jerr = run([zep, "--timeout", str(LIMIT), "--format", "jsonl", path])
    if f["unsafe"] is None:
        f["unsafe"] = unsafe(jrc, jerr)
    prc, pout, _ = run(["pdftotext", "-enc", "UTF-8", path, "-"])
    f["pdftotext_open"] = prc == 0 or (prc is not None and bool(pout.strip()))
    mrc, mout, _ = run(["mutool", "draw", "-q", "-F", "txt", "-o", "-", path])
    f["mutool_open"] = mrc == 0 or (mrc is not None and bool(mout.strip()))
    if not f["zep_open"]:
        return f
    pt = pages_of(pout) if f["pdftotext_open"] else []
    mu = pages_of(mout) if f["mutool_open"] else []
    jpages = jsonl_pages(jout) if f["unsafe"] is None else []
    grids = None
    f["pages"] = len(ours)
    for i, text in enumerate(ours):
        mine, mine_bad = chars(text)
        n = sum(mine.values())
        peers = []
        for name, pages in (("pdftotext", pt), ("mutool", mu)):
            if i < len(pages):
                bag, nbad = chars(pages[i])
                peers.append((name, bag, nbad, sum(bag.values()), pages[i]))
        where = "%s #%d" % (path, i + 1)
        if len(peers) == 2:
            least = min(p[3] for p in peers)
            if least >= 20 and n < 0.5 * least:
                near = min(peers, key=lambda p: distance(mine, p[1]))
                f["findings"].append(("short", where, "%d characters, pdftotext %d, mutool %d; %s only: %s" %
                                      (n, peers[0][3], peers[1][3], near[0], shown(near[1] - mine))))
        if peers:
            most = max(p[3] for p in peers)
            if n > 1.5 * most and n - most >= 10:
                near = min(peers, key=lambda p: distance(mine, p[1]))
                f["findings"].append(("long", where, "%d characters, peers at most %d; ours only: %s" %
                                      (n, most, shown(mine - near[1]))))
            peer_bad = max(p[2] for p in peers)
            if mine_bad >= 3 and mine_bad > 2 * peer_bad + 2 and most >= 10:
                garbage = collections.Counter({c: k for c, k in mine.items() if bad(c)})
                f["findings"].append(("garbled", where, "%d of %d characters, peers at most %d: %s" %
                                      (mine_bad, n, peer_bad, shown(garbage))))
        if len(peers) == 2 and n >= 20:
            near = min(peers, key=lambda p: distance(mine, p[1]))
            if distance(mine, near[1]) <= 0.1 * n:
                w = words(text)
                if len(w) <= 4000:
                    ours_best = max(ratio(w, words(p[4])) for p in peers)
                    between = ratio(words(peers[0][4]), words(peers[1][4]))
                    if ours_best < 0.6 and between > 0.8:
                        f["findings"].append(("order", where, "word sequence against the nearer peer %.2f, "
                                              "peers with each other %.2f" % (ours_best, between)))
        if i < len(jpages):
            _, _, recs, jtext = jpages[i]
            jbag, _ = chars(jtext)
            # the text's default folding drops tatweel; the records keep it
            jbag.pop(TATWEEL, None)
            d = distance(jbag, mine)
            if d > max(2, 0.02 * n):
                f["findings"].append(("jsonl", where, "records differ from the text by %d characters: "
                                      "records only %s; text only %s" % (d, shown(jbag - mine), shown(mine - jbag))))
            if len(recs) >= 20 and f["mutool_open"]:
                if grids is None:
                    grids = stext_pages(path)
                if i < len(grids):
                    theirs = collections.Counter()
                    for (c, _, _), pts in grids[i].items():
                        theirs[c] += len(pts)
                    ours_recs = collections.Counter(c for c, _, _ in recs)
                    if distance(ours_recs, theirs) <= 0.05 * len(recs):
                        share = placed(recs, grids[i])
                        if share < 0.7:
                            f["findings"].append(("jsonl", where, "%.0f %% of %d record origins within 2 points "
                                                  "of mutool's" % (100 * share, len(recs))))
    return f


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    zep, dirs = args[0], args[1:]
    listing = dirs[:1] == ["--list"]
    if listing:
        dirs = dirs[1:]
    files = sorted(os.path.join(d, f) for top in dirs for d, _, fs in os.walk(top) for f in fs
                   if f.lower().endswith(".pdf"))
    jobs = int(os.environ.get("JOBS", "2"))
    opened = collections.Counter()
    kinds = collections.Counter()
    unsafe_files = []
    only_peers = []
    pages = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for f in pool.map(lambda p: check_file(zep, p), files):
            for tool in ("zep", "pdftotext", "mutool"):
                opened[tool] += f[tool + "_open"]
            if f["unsafe"]:
                unsafe_files.append(f["path"])
                print("UNSAFE %s: %s" % (f["path"], f["unsafe"]))
            if not f["zep_open"] and f["pdftotext_open"] and f["mutool_open"] and not f["unsafe"]:
                only_peers.append(f["path"])
                print("NOT OPENED %s (both peers open it)" % f["path"])
            pages += f.get("pages", 0)
            for kind, where, what in f["findings"]:
                kinds[kind] += 1
                print("%s %s: %s" % (kind, where, what if listing else what[:160]))
    print()
    print("| files | opened by zep_extract | pdftotext | mutool | not opened by us, by both peers | "
          "crashes, reports, hangs |")
    print("|---|---|---|---|---|---|")
    print("| %d | %d | %d | %d | %d | %d |" % (len(files), opened["zep"], opened["pdftotext"], opened["mutool"],
                                            len(only_peers), len(unsafe_files)))
    print()
    print("| pages | short | long | garbled | order | jsonl |")
    print("|---|---|---|---|---|---|")
    print("| %d | %d | %d | %d | %d | %d |" % (pages, kinds["short"], kinds["long"], kinds["garbled"], kinds["order"],
                                           kinds["jsonl"]))


if __name__ == "__main__":
    main()
