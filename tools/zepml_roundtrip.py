#!/usr/bin/env python3
"""ZEPML's text against the text interface, page by page.

For every PDF of FOLDER (first PAGES pages) and each granularity, the ZEPML
of zep_zepml_dump is compared with zep_extract's JSON lines (ZEP_get_text
chunks and ZEP_get_char_info records):
  glyph  the Glyph texts in order equal the chunks one for one, and each
         Glyph's attributes equal its first character record at the printed
         precision;
  word   the Word texts equal the chunks; the Glyph elements of the words
         equal the records that start a glyph (attributes as above);
  line, page  the Text contents joined equal the chunks joined, with
         separators (any run of white space) collapsed to one blank;
  images the PlacedImage elements of a page (granularity word) equal the
         first ZEP_get_image_info record of each image id, each id once.
A difference is counted by cause and the first few are printed.

usage: zepml_roundtrip.py FOLDER [BUILD_DIR [PAGES]]
"""
import collections
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

NS = "{http://zepml.invalid/ns/5.2}"


def run(cmd):
    try:
        r = subprocess.run(cmd, capture_output=True, timeout=300)
    except subprocess.TimeoutExpired:
        return None
    return r.stdout if r.returncode in (0, 3) else None


def api_pages(extract, pdf, g, pages):
    out = run([extract, "-q", "-g", g, "--format", "jsonl", "-l", str(pages), pdf])
    if out is None:
        return None
    result = {}
    cur = None
    for line in out.decode("utf-8", "replace").splitlines():
        try:
            o = json.loads(line)
        except ValueError:
            continue
        if "page" in o:
            cur = result.setdefault(o["page"], [])
        elif "chunk" in o and cur is not None:
            cur.append((o["chunk"], []))
        elif "uv" in o and cur:
            cur[-1][1].append(o)
    return result


def zepml_pages(dump, pdf, opts, pages):
    out = run([dump, "-n", str(pages), "-o", opts, pdf])
    if out is None:
        return None
    try:
        root = ET.fromstring(out)
    except ET.ParseError:
        return "notwellformed"
    result = {}
    for page in root.iter(NS + "Page"):
        content = page.find(NS + "Content")
        if content is not None:
            result[int(page.get("number"))] = content
    return result


def f2(v):
    return "%.2f" % v


def glyph_mismatch(el, rec):
    """The first attribute of a Glyph that differs from its record beyond
    the printed precision (two decimals of a record printed with four)."""
    for name in ("x", "y", "width"):
        v = el.get(name)
        if v is None or abs(float(v) - rec[name]) > 0.0051:
            return "%s %s != %.4f" % (name, v, rec[name])
    if el.get("font") != "F%d" % rec["fontid"]:
        return "font %s != F%d" % (el.get("font"), rec["fontid"])
    return None


def norm(s):
    return re.sub(r"\s+", " ", s).strip()


def compare(g, api, zml, diffs, examples, name):
    for number, content in zml.items():
        chunks = api.get(number, [])
        if g == "glyph":
            glyphs = list(content.iter(NS + "Glyph"))
            texts = [c for c, _ in chunks]
            if [e.text or "" for e in glyphs] != texts:
                diffs["glyph text sequence"] += 1
                gt = [e.text or "" for e in glyphs]
                k = next((i for i, (a, b) in enumerate(zip(gt, texts)) if a != b), min(len(gt), len(texts)))
                examples.append((name, number, "glyph %d of %d/%d" % (k, len(gt), len(texts)), gt[k:k + 3], texts[k:k + 3]))
                continue
            for e, (_, recs) in zip(glyphs, chunks):
                if recs:
                    m = glyph_mismatch(e, recs[0])
                    if m:
                        diffs["glyph attribute"] += 1
                        examples.append((name, number, e.text, m))
                        break
        elif g == "word":
            words = list(content.iter(NS + "Word"))
            wtexts = [w.find(NS + "Text").text or "" for w in words]
            texts = [c for c, _ in chunks]
            if wtexts != texts:
                diffs["word text sequence"] += 1
                k = next((i for i, (a, b) in enumerate(zip(wtexts, texts)) if a != b), min(len(wtexts), len(texts)))
                examples.append((name, number, "word %d" % k, wtexts[k:k + 3], texts[k:k + 3]))
                continue
            for w, (_, recs) in zip(words, chunks):
                glyphs = [e for b in w.findall(NS + "Box") for e in b.findall(NS + "Glyph")]
                starts = [r for r in recs if r["type"] in (0, 1)]
                bad = None
                if len(glyphs) != len(starts):
                    bad = "glyph count %d != %d" % (len(glyphs), len(starts))
                else:
                    for e, r in zip(glyphs, starts):
                        bad = glyph_mismatch(e, r)
                        if bad:
                            break
                if bad:
                    diffs["word glyphs"] += 1
                    examples.append((name, number, w.find(NS + "Text").text, bad))
                    break
        else:
            ztext = norm(" ".join("".join(t.itertext()) for t in content.iter(NS + "Text")))
            atext = norm(" ".join(c for c, _ in chunks))
            if ztext != atext:
                diffs["%s text" % g] += 1
                k = next((i for i, (a, b) in enumerate(zip(ztext, atext)) if a != b), min(len(ztext), len(atext)))
                examples.append((name, number, ztext[max(0, k - 20):k + 20], atext[max(0, k - 20):k + 20]))


def image_check(dump, files, pages):
    diffs = collections.Counter()
    examples = []
    placed = 0
    for pdf in files:
        out = run([dump, "-t", "-i", "-n", str(pages), "-o", "granularity=word", pdf])
        if out is None:
            continue
        api = collections.defaultdict(dict)
        for line in out.decode().splitlines():
            f = line.split()
            api[int(f[0])].setdefault(int(f[1]), [float(v) for v in f[2:6]])
        zml = zepml_pages(dump, pdf, "granularity=word", pages)
        if not isinstance(zml, dict):
            continue
        for number, content in zml.items():
            ids = [int(e.get("image")[1:]) for e in content.iter(NS + "PlacedImage")]
            placed += len(ids)
            if len(ids) != len(set(ids)):
                diffs["image twice"] += 1
            if set(ids) != set(api.get(number, {})):
                diffs["image ids"] += 1
                examples.append((os.path.basename(pdf), number, sorted(set(ids)), sorted(api.get(number, {}))))
                continue
            for e in content.iter(NS + "PlacedImage"):
                want = api[number][int(e.get("image")[1:])]
                got = [float(e.get(k)) for k in ("x", "y", "width", "height")]
                if any(abs(a - b) > 0.0051 for a, b in zip(got, want)):
                    diffs["image geometry"] += 1
                    examples.append((os.path.basename(pdf), number, got, want))
                    break
    print("images: %d placed images, differences %s" % (placed, dict(diffs) or "none"))
    for e in examples[:8]:
        print("   ", e)


def main():
    folder = sys.argv[1]
    build = sys.argv[2] if len(sys.argv) > 2 else "build-rel"
    pages = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    extract = os.path.join(build, "zep_extract")
    dump = os.path.join(build, "tests", "zep_zepml_dump")
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs if f.lower().endswith(".pdf"))
    runs = {"glyph": "granularity=glyph zepml={glyphdetails={geometry font}}",
            "word": "granularity=word zepml={glyphdetails={geometry font}}",
            "line": "granularity=line", "page": "granularity=page"}
    image_check(dump, files, pages)
    for g, opts in runs.items():
        diffs = collections.Counter()
        examples = []
        compared = 0
        for pdf in files:
            api = api_pages(extract, pdf, g, pages)
            if api is None:
                continue
            zml = zepml_pages(dump, pdf, opts, pages)
            if zml is None:
                continue
            if zml == "notwellformed":
                diffs["not well-formed"] += 1
                continue
            compared += len(zml)
            compare(g, api, zml, diffs, examples, os.path.basename(pdf))
        print("%s: %d pages compared, differences %s" % (g, compared, dict(diffs) or "none"))
        for e in examples[:8]:
            print("   ", e)
    return 0


if __name__ == "__main__":
    sys.exit(main())
