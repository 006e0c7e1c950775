#!/usr/bin/env python3
"""The ZEPML Document and Page attributes, DocInfo and Metadata of every PDF
in a folder against pdfinfo (poppler-utils) on the same file: page count,
file size, PDF version, Optimized (linearized), Tagged, Encrypted, the six
standard DocInfo texts and the two dates (-isodates), the metadata packet
(the text ZEP writes must stand in what -meta prints), and the size of the
first pages (-box); against qpdf --json the encryption (encrypted, key
length) and the first pages' labels computed from its page label ranges.
Prints the agreement per field and the first disagreements; a differential
run, not a test.

usage: zepml_blackbox.py FOLDER [ZEPML_DUMP] [PAGES]
       (default build-rel/tests/zep_zepml_dump, 3 pages)
"""
import collections
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

NS = "{http://zepml.invalid/ns/5.2}"


def pdfinfo(path, pages):
    out = subprocess.run(["pdfinfo", "-isodates", "-f", "1", "-l", str(pages), path],
                         capture_output=True, timeout=60)
    if out.returncode != 0:
        return None
    info = {}
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        key, sep, value = line.partition(":")
        if sep:
            info[key.strip()] = value.strip()
    meta = subprocess.run(["pdfinfo", "-meta", path], capture_output=True, timeout=60)
    info["-meta"] = meta.returncode == 0 and b"<" in meta.stdout
    return info


def zepml(dump, path, pages):
    out = subprocess.run([dump, "-n", str(pages), path], capture_output=True, timeout=120)
    if out.returncode != 0:
        return None, None
    return ET.fromstring(out.stdout), out.stdout


def qpdf_json(path):
    out = subprocess.run(["qpdf", "--json=2", "--json-key=pagelabels", "--json-key=encrypt", path],
                         capture_output=True, timeout=60)
    if out.returncode not in (0, 3):
        return None
    try:
        return json.loads(out.stdout)
    except ValueError:
        return None


def roman(n):
    out = ""
    for value, digits in ((1000, "m"), (900, "cm"), (500, "d"), (400, "cd"), (100, "c"), (90, "xc"),
                          (50, "l"), (40, "xl"), (10, "x"), (9, "ix"), (5, "v"), (4, "iv"), (1, "i")):
        while n >= value:
            out += digits
            n -= value
    return out


def label_of(ranges, index):
    """The label of page index (from 0) by the page label ranges, None without."""
    current = None
    for r in ranges:
        if r["index"] <= index:
            current = r
    if current is None:
        return None
    lab = current["label"]
    n = int(lab.get("/St", 1)) + index - current["index"]
    style = lab.get("/S")
    prefix = lab.get("/P", "")
    if prefix.startswith("u:"):
        prefix = prefix[2:]
    if style == "/D":
        part = str(n)
    elif style in ("/R", "/r"):
        part = roman(n).upper() if style == "/R" else roman(n)
    elif style in ("/A", "/a"):
        letter = chr(ord("a") + (n - 1) % 26) * ((n - 1) // 26 + 1) if n > 0 else ""
        part = letter.upper() if style == "/A" else letter
    else:
        part = ""
    return prefix + part


def iso(text):
    """A date in one form for both sides: a whole-hour zone as "+02", UTC as
    "+00" (pdfinfo writes "Z" where the file did)."""
    if not text:
        return text
    text = re.sub(r"Z$", "+00", text)
    return re.sub(r"([+-]\d\d):00$", r"\1", text)


def main():
    folder = sys.argv[1]
    dump = sys.argv[2] if len(sys.argv) > 2 else "build-rel/tests/zep_zepml_dump"
    pages = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    agree = collections.Counter()
    total = collections.Counter()
    examples = collections.defaultdict(list)

    def check(field, ours, theirs, path):
        total[field] += 1
        if ours == theirs:
            agree[field] += 1
        elif len(examples[field]) < 3:
            examples[field].append("%s: zep %r, pdfinfo %r" % (os.path.basename(path), ours, theirs))

    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs if f.lower().endswith(".pdf"))
    compared = 0
    for path in files:
        try:
            info = pdfinfo(path, pages)
            root, raw = zepml(dump, path, pages) if info is not None else (None, None)
            qj = qpdf_json(path) if root is not None else None
        except (subprocess.TimeoutExpired, ET.ParseError):
            continue
        if info is None or root is None:
            continue
        doc = root.find(NS + "Document")
        if doc is None or doc.find(NS + "Exception") is not None and doc.get("pdfVersion") is None:
            continue
        compared += 1
        check("pages", doc.get("pageCount"), info.get("Pages"), path)
        check("file size", doc.get("filesize"), (info.get("File size") or "").split(" ")[0], path)
        check("PDF version", doc.get("pdfVersion"), info.get("PDF version"), path)
        check("linearized", doc.get("linearized") == "true", info.get("Optimized") == "yes", path)
        check("tagged", doc.get("tagged") == "true", (info.get("Tagged") or "no") == "yes", path)
        check("encrypted", doc.find(NS + "Encryption") is not None, (info.get("Encrypted") or "no").startswith("yes"), path)
        docinfo = doc.find(NS + "DocInfo")
        for key in ("Title", "Author", "Subject", "Keywords", "Creator", "Producer"):
            el = docinfo.find(NS + key) if docinfo is not None else None
            ours = " ".join((el.text or "").split()) if el is not None else None
            # a NUL that ends a text string is not part of the text for ZEP
            theirs = " ".join(info[key].rstrip("\x00").split()) if info.get(key) else None
            check(key, ours or None, theirs or None, path)
        for key in ("CreationDate", "ModDate"):
            el = docinfo.find(NS + key) if docinfo is not None else None
            check(key, iso(el.text) if el is not None else None, iso(info.get(key)), path)
        check("metadata", doc.find(NS + "Metadata") is not None, info["-meta"], path)
        m = re.search(rb"<Metadata>\n(.*?)\n *</Metadata>", raw, re.S)
        if m and b"<InvalidMetadata>" not in m.group(1):
            meta = subprocess.run(["pdfinfo", "-meta", path], capture_output=True, timeout=60).stdout
            check("metadata text", True, m.group(1).strip() in meta, path)
        if qj is not None and "encrypt" in qj:
            enc = doc.find(NS + "Encryption")
            check("qpdf encrypted", enc is not None, bool(qj["encrypt"]["encrypted"]), path)
            if enc is not None and qj["encrypt"]["encrypted"]:
                check("qpdf key bits", int(enc.get("keylength")), int(qj["encrypt"]["parameters"]["bits"]), path)
        ranges = (qj or {}).get("pagelabels") or []
        pagelist = doc.find(NS + "Pages")
        for page in (pagelist.findall(NS + "Page") if pagelist is not None else []):
            n = page.get("number")
            if qj is not None and page.get("width") != "0.0":
                want = label_of(ranges, int(n) - 1)
                if want is not None and want == n:
                    want = None  # a label that repeats the number is not written
                check("page label", page.get("label"), want, path)
            size = info.get("Page %4s size" % n)
            if not size or page.get("width") == "0.0":
                continue
            m = re.match(r"([\d.]+) x ([\d.]+)", size)
            if not m:
                continue
            w, h = float(m.group(1)), float(m.group(2))
            # pdfinfo gives the box before the page's rotation, ZEP as shown
            if (info.get("Page %4s rot" % n) or "0") in ("90", "270"):
                w, h = h, w
            same = abs(float(page.get("width")) - w) < 0.01 and abs(float(page.get("height")) - h) < 0.01
            check("page size", True, same, path)
    print("files %d, compared %d (both opened)" % (len(files), compared))
    for field in total:
        print("%-13s %5d / %5d agree" % (field, agree[field], total[field]))
        for e in examples[field]:
            print("    " + e)


main()
