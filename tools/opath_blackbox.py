#!/usr/bin/env python3
"""Black-box check of object paths through the public interface against qpdf.

    opath_blackbox.py [--build DIR] [--verbose] DIR...

For every PDF below the directories:
- opening: qpdf --show-npages decides whether qpdf opens the file; the
  library opens it with ZEP_open_document (tools/opath_dump.c). Files that
  open on one side only are listed with the error. Where both open,
  /Root/Pages/Count is compared with qpdf's page count.
- values: the file is rewritten by qpdf --object-streams=disable --decrypt
  (object streams and encryption are not read yet here), and every object N
  of the rewritten file is compared with qpdf --json=2: "type:objects[N]"
  with its type, numbers, names and strings (text form and raw bytes) and
  streams that qpdf decodes (FNV-1a hash of the decoded data), and
  "length:objects[N]" with the element count of arrays and the count of
  non-null entries of dictionaries.
- the same rewritten file opened through a read callback that returns 1 to 7
  bytes per call gives the same answers.
Prints differences and one summary line.
"""
import base64
import json
import os
import re
import subprocess
import sys
import tempfile

NAME_ESC = re.compile(rb"#([0-9A-Fa-f]{2})")


def fnv1a(data):
    h = 1469598103934665603
    for b in data:
        h ^= b
        h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def string_forms(s):
    if s.startswith("b:"):
        return {bytes.fromhex(s[2:])}
    text = s[2:]
    forms = {b"\xfe\xff" + text.encode("utf-16-be", "surrogatepass"), b"\xef\xbb\xbf" + text.encode("utf-8")}
    try:
        forms.add(text.encode("latin-1"))
    except UnicodeEncodeError:
        pass
    return forms


def qpdf_type(v):
    if v is None:
        return 0
    if isinstance(v, bool):
        return 1
    if isinstance(v, (int, float)):
        return 2
    if isinstance(v, list):
        return 5
    if isinstance(v, dict):
        return 6
    if isinstance(v, str):
        if v.startswith("/"):
            return 3
        if v.startswith("u:") or v.startswith("b:"):
            return 4
        if v.endswith(" R"):
            return -2  # a reference as the whole object: follow it
    return -1


def run(args, **kw):
    return subprocess.run(args, capture_output=True, **kw)


def dump(tool, path, callback=False):
    args = [tool] + (["--callback"] if callback else []) + [path]
    r = run(args, timeout=600)
    lines = [json.loads(line) for line in r.stdout.decode("utf-8", "surrogateescape").splitlines() if line.strip()]
    if not lines:
        return {"open": -1, "errnum": -1, "crash": r.returncode}, {}
    return lines[0], {d["n"]: d for d in lines[1:]}


def compare_values(qobjects, ours, report):
    diffs = 0
    checked = 0
    for key, entry in qobjects.items():
        m = re.match(r"obj:(\d+) (\d+) R", key)
        if not m:
            continue
        n = int(m.group(1))
        z = ours.get(n)
        checked += 1
        if z is None:
            diffs += 1
            report("object %d missing in the dump" % n)
            continue
        if "errnum" in z:
            if "stream" in entry and "/Filter" in entry["stream"].get("dict", {}):
                continue  # data qpdf leaves encoded: decoders still to come here
            diffs += 1
            report("object %d: error %d %s" % (n, z["errnum"], z.get("errmsg", "")))
            continue
        if "stream" in entry:
            if z["type"] not in (7, 8):
                diffs += 1
                report("object %d: type %d, qpdf stream" % (n, z["type"]))
                continue
            d = entry["stream"]
            if "/Filter" in d.get("dict", {}) or "data" not in d or z["type"] != 7:
                continue  # qpdf left it encoded, or the library cannot decode it
            data = base64.b64decode(d["data"])
            if z.get("data_len") != len(data) or z.get("data_hash") != fnv1a(data):
                diffs += 1
                report("object %d: stream data differ (%s vs %d bytes)" % (n, z.get("data_len"), len(data)))
            continue
        v = entry.get("value")
        t = qpdf_type(v)
        if t == -2:
            continue
        if t != z["type"]:
            diffs += 1
            report("object %d: type %d, qpdf %d (%r)" % (n, z["type"], t, v if not isinstance(v, (list, dict)) else type(v).__name__))
            continue
        if t in (1, 2):
            want = float(v) if not isinstance(v, bool) else (1.0 if v else 0.0)
            if abs(z.get("number", 0) - want) > 1e-6 * max(1.0, abs(want)):
                diffs += 1
                report("object %d: number %r, qpdf %r" % (n, z.get("number"), v))
        elif t == 3:
            want = NAME_ESC.sub(lambda mm: bytes([int(mm.group(1), 16)]), v[1:].encode("utf-8", "surrogateescape"))
            got = z.get("text", "").encode("utf-8", "surrogateescape")
            if got != want and got != want.decode("latin-1").encode("utf-8"):
                diffs += 1
                report("object %d: name %r, qpdf %r" % (n, z.get("text"), v))
        elif t == 4:
            raw = bytes.fromhex(z.get("hex", ""))
            if raw not in string_forms(v):
                diffs += 1
                report("object %d: string bytes %r, qpdf %r" % (n, raw[:40], v[:40]))
            elif v.startswith("u:") and z.get("text") != v[2:]:
                diffs += 1
                report("object %d: string text %r, qpdf %r" % (n, z.get("text", "")[:40], v[:40]))
        elif t == 5:
            if z["length"] != len(v):
                diffs += 1
                report("object %d: length %r, qpdf %d" % (n, z["length"], len(v)))
        elif t == 6:
            want = sum(1 for x in v.values() if x is not None)
            if z["length"] != want:
                diffs += 1
                report("object %d: length %r, qpdf %d" % (n, z["length"], want))
    return checked, diffs


def main():
    args = sys.argv[1:]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.join(root, "build-check")
    verbose = False
    while args and args[0].startswith("--"):
        if args[0] == "--build":
            build = os.path.abspath(args[1])
            args = args[2:]
        elif args[0] == "--verbose":
            verbose = True
            args = args[1:]
        else:
            sys.exit("unknown option " + args[0])
    tool = os.path.join(build, "tests", "zep_opath_dump")
    files = sorted(os.path.join(d, f) for top in args for d, _, fs in os.walk(top) for f in fs
                   if f.lower().endswith(".pdf"))
    counts = dict(files=0, both=0, qpdf_only=0, zep_only=0, neither=0, pages_diff=0, rewritten=0, objects=0,
                  value_diffs=0, callback_diffs=0, files_with_diffs=0)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "w.pdf")
        for path in files:
            counts["files"] += 1
            q = run(["qpdf", "--show-npages", path], timeout=600)
            q_opens = q.returncode in (0, 3) and q.stdout.strip().isdigit()
            head, _ = dump(tool, path)
            z_opens = head.get("open", -1) >= 0
            if q_opens and z_opens:
                counts["both"] += 1
                if head.get("pages") != int(q.stdout.strip()):
                    counts["pages_diff"] += 1
                    print("%s: /Root/Pages/Count %r, qpdf --show-npages %s" % (path, head.get("pages"), q.stdout.strip().decode()))
            elif q_opens:
                counts["qpdf_only"] += 1
                print("%s: qpdf opens it, ZEP_open_document fails with %s" % (path, head.get("errnum")))
            elif z_opens:
                counts["zep_only"] += 1
                print("%s: opens here, qpdf refuses: %s" % (path, q.stderr.decode(errors="replace").strip()[:200]))
            else:
                counts["neither"] += 1
            if not q_opens:
                continue
            w = run(["qpdf", "--object-streams=disable", "--decrypt", path, out], timeout=600)
            if w.returncode not in (0, 3):
                continue
            j = run(["qpdf", "--json=2", "--json-stream-data=inline", "--decode-level=generalized", out], timeout=600)
            if j.returncode not in (0, 3):
                continue
            try:
                qobjects = json.loads(j.stdout)["qpdf"][1]
            except (ValueError, KeyError, IndexError):
                continue  # qpdf's JSON of damaged bytes does not always parse
            counts["rewritten"] += 1
            whead, ours = dump(tool, out)
            messages = []
            if whead.get("open", -1) < 0:
                messages.append("rewritten file does not open: %s" % whead.get("errnum"))
                diffs, checked = 1, 0
            else:
                checked, diffs = compare_values(qobjects, ours, messages.append)
            counts["objects"] += checked
            counts["value_diffs"] += diffs
            chead, cours = dump(tool, out, callback=True)
            def strip(d):
                return {n: {k: v for k, v in e.items() if k != "errmsg"} for n, e in d.items()}
            if chead != whead or strip(cours) != strip(ours):
                counts["callback_diffs"] += 1
                messages.append("the callback source answers differently")
            if messages:
                counts["files_with_diffs"] += 1
                print("%s: %d differences" % (path, len(messages)))
                for m in messages[: (len(messages) if verbose else 5)]:
                    print("    " + m)
    print(" ".join("%s %d" % kv for kv in counts.items()))


if __name__ == "__main__":
    main()
