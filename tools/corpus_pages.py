#!/usr/bin/env python3
"""Black-box check of the page tree over a corpus; not part of the test run.

    tools/corpus_pages.py DUMP FILE...

DUMP is the reader's dump program (tools/imx_dump.cpp, run with --pages).
For every file that the reader opens, every page is compared with:
  - pdfinfo: the page count, the rotation ("rot") and, with -box, the
    MediaBox, CropBox, BleedBox, TrimBox and ArtBox (to 0.01);
  - mutool pages: the MediaBox and, where it prints one, the CropBox;
  - qpdf --json=2: the object number of page n ("pages" list), which the
    reader's oid2num must map back to n.
Bleed, Trim and Art boxes that lie outside the MediaBox or are under 3 units
(the reader turns them into a 3 x 3 box) are listed apart, not counted as
mismatches. Prints the files that do not open, the mismatches and a summary.
"""
import json
import re
import subprocess
import sys

TOL = 0.01


def run(cmd, timeout=120):
    try:
        p = subprocess.run(cmd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, ""
    return p.returncode, p.stdout.decode("latin-1")


def reader_pages(dump, path):
    # repair mode "auto": damaged files are read through the rebuild
    rc, out = run([dump, "--repair=1", "--pages", path])
    if rc is None:
        return None, "timeout"
    pages = []
    for line in out.splitlines():
        w = line.split()
        if not w or w[0] != "page":
            return None, line.strip()
        if w[2] in ("error", "missing"):
            pages.append({"error": " ".join(w[2:])})
            continue
        rec = {"obj": int(w[3]), "rot": int(w[5]), "w": float(w[7]), "h": float(w[9]), "oid2num": int(w[11])}
        i = 12
        while i + 5 < len(w) and w[i] != "oid2num-error":
            rec[w[i]] = (int(w[i + 1]), [float(x) for x in w[i + 2:i + 6]])
            i += 6
        if i < len(w) and w[i] == "oid2num-error":
            rec["oid2num_error"] = " ".join(w[i + 1:])
        pages.append(rec)
    return pages, None


BOXLINE = re.compile(r"^Page\s+(\d+)\s+(MediaBox|CropBox|BleedBox|TrimBox|ArtBox):\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)")
ROTLINE = re.compile(r"^Page\s+(\d+)\s+rot:\s+(-?\d+)")


def pdfinfo(path, count_hint):
    rc, out = run(["pdfinfo", path])
    m = re.search(r"^Pages:\s+(\d+)", out or "", re.M)
    if not m:
        return None
    n = int(m.group(1))
    info = {"count": n, "pages": {}}
    if n == 0:
        return info
    rc, out = run(["pdfinfo", "-box", "-f", "1", "-l", str(n), path], timeout=600)
    for line in (out or "").splitlines():
        b = BOXLINE.match(line)
        if b:
            info["pages"].setdefault(int(b.group(1)), {})[b.group(2)] = [float(b.group(k)) for k in range(3, 7)]
            continue
        r = ROTLINE.match(line)
        if r:
            info["pages"].setdefault(int(r.group(1)), {})["rot"] = int(r.group(2)) % 360
    return info


MUPAGE = re.compile(r'<page pagenum="(\d+)">')
MUBOX = re.compile(r'<(MediaBox|CropBox) l="([^"]+)" b="([^"]+)" r="([^"]+)" t="([^"]+)"')


def mutool(path):
    rc, out = run(["mutool", "pages", path], timeout=600)
    pages = {}
    cur = None
    for line in (out or "").splitlines():
        m = MUPAGE.search(line)
        if m:
            cur = pages.setdefault(int(m.group(1)), {})
            continue
        b = MUBOX.search(line)
        if b and cur is not None:
            cur[b.group(1)] = [float(b.group(k)) for k in range(2, 6)]
    return pages


def qpdf_objects(path):
    rc, out = run(["qpdf", "--json=2", "--json-key=pages", path], timeout=600)
    try:
        j = json.loads(out)
    except (ValueError, TypeError):
        return None
    return [int(p["object"].split()[0]) for p in j.get("pages", [])]


def same(a, b):
    return all(abs(x - y) <= TOL + 1e-9 for x, y in zip(a, b))


def small_or_outside(box, media):
    # 3 x 3 boxes are the reader's substitute for boxes outside the media box
    w, h = box[2] - box[0], box[3] - box[1]
    return w <= 3.0001 or h <= 3.0001 or box[0] >= media[2] or box[1] >= media[3] or box[2] <= media[0] or \
        box[3] <= media[1]


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    dump = sys.argv[1]
    files = sys.argv[2:]
    opened = failed_open = 0
    pages_total = pages_ok = 0
    mismatches = []
    excused = []
    not_open = []
    for path in files:
        ours, err = reader_pages(dump, path)
        if ours is None:
            failed_open += 1
            not_open.append((path, err))
            continue
        opened += 1
        info = pdfinfo(path, len(ours))
        mu = mutool(path)
        objs = qpdf_objects(path)
        if info is None:
            # pdfinfo refuses documents without pages
            if ours:
                mismatches.append((path, 0, "pdfinfo gives no page count"))
            continue
        if info["count"] != len(ours):
            mismatches.append((path, 0, "page count %d, pdfinfo %d" % (len(ours), info["count"])))
        for n, p in enumerate(ours, 1):
            pages_total += 1
            bad = []
            if "error" in p:
                mismatches.append((path, n, p["error"]))
                continue
            pi = info["pages"].get(n, {})
            if pi.get("rot") is not None and pi["rot"] != p["rot"]:
                bad.append("rot %d, pdfinfo %d" % (p["rot"], pi["rot"]))
            media = p["media"][1]
            for ours_key, pi_key in (("media", "MediaBox"), ("crop", "CropBox")):
                if pi_key in pi and not same(p[ours_key][1], pi[pi_key]):
                    bad.append("%s %s, pdfinfo %s" % (pi_key, p[ours_key][1], pi[pi_key]))
            m = mu.get(n, {})
            if "MediaBox" in m and not same(media, m["MediaBox"]):
                bad.append("MediaBox %s, mutool %s" % (media, m["MediaBox"]))
            if "CropBox" in m and not same(p["crop"][1], m["CropBox"]):
                if p["crop"][0] and small_or_outside(p["crop"][1], media):
                    excused.append((path, n, "CropBox %s, mutool %s" % (p["crop"][1], m["CropBox"])))
                else:
                    bad.append("CropBox %s, mutool %s" % (p["crop"][1], m["CropBox"]))
            for ours_key, pi_key in (("bleed", "BleedBox"), ("trim", "TrimBox"), ("art", "ArtBox")):
                if pi_key in pi and not same(p[ours_key][1], pi[pi_key]):
                    text = "%s %s, pdfinfo %s" % (pi_key, p[ours_key][1], pi[pi_key])
                    if p[ours_key][0] and small_or_outside(p[ours_key][1], media):
                        excused.append((path, n, text))
                    else:
                        bad.append(text)
            if objs is not None:
                if n > len(objs) or objs[n - 1] != p["obj"]:
                    bad.append("object %d, qpdf %s" % (p["obj"], objs[n - 1] if n <= len(objs) else "none"))
            if p["oid2num"] != n:
                bad.append("oid2num %d %s" % (p["oid2num"], p.get("oid2num_error", "")))
            if bad:
                mismatches.append((path, n, "; ".join(bad)))
            else:
                pages_ok += 1
    for path, err in not_open:
        print("NOT OPENED %s: %s" % (path, err[:120]))
    for path, n, text in excused:
        print("EXCUSED %s page %d: %s" % (path, n, text))
    for path, n, text in mismatches:
        print("MISMATCH %s page %d: %s" % (path, n, text))
    print("files: %d, opened %d, not opened %d; pages: %d, equal %d; mismatches %d, excused boxes %d" %
          (len(files), opened, failed_open, pages_total, pages_ok, len(mismatches), len(excused)))
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
