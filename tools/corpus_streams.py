#!/usr/bin/env python3
"""Compares the stream data of one PDF (classic cross-reference table) as
the reader's dump program gives it with qpdf's JSON version 2 written with
--json-stream-data=inline --decode-level=specialized: where qpdf decoded a
stream (its dictionary no longer has /Filter) the decoded bytes must agree,
elsewhere the raw bytes. Not part of the test run.
    corpus_streams.py QPDF.json FILE.pdf DUMP [PASSWORD]
Prints the differing streams and a last line "streams N diff D".
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile


def read_streams(dump_args, pdf, wanted):
    """Runs the dump once for every listed (object number, mode): a map to
    (data, None) or (None, error text), and the open's own error (None when
    the document opened)."""
    got = {}
    with tempfile.TemporaryDirectory() as tmp:
        listing = "".join("%s %s\n" % w for w in wanted).encode()
        try:
            r = subprocess.run(dump_args + ["--streams-to=" + tmp, pdf], input=listing, capture_output=True,
                               timeout=120 + 10 * len(wanted))
        except (subprocess.TimeoutExpired, OSError):
            return got, None
        if r.returncode != 0:
            # the document could not be opened: the error text, not stream data
            lines = (r.stderr or r.stdout).decode("latin-1").strip().splitlines()
            return got, lines[-1][:160] if lines else "exit %d" % r.returncode
        for num, mode in wanted:
            path = os.path.join(tmp, "%s.%s" % (num, mode))
            if os.path.exists(path + ".err"):
                with open(path + ".err", "rb") as f:
                    got[(num, mode)] = (None, f.read().decode("latin-1").strip()[:160] or "failed")
            elif os.path.exists(path):
                with open(path, "rb") as f:
                    got[(num, mode)] = (f.read(), None)
    return got, None


def main():
    qjson, pdf, dump = sys.argv[1:4]
    password = sys.argv[4] if len(sys.argv) > 4 else None
    dump_args = [dump] + (["--password=" + password] if password is not None else [])
    # qpdf copies bytes of broken names and PDF number forms such as "0."
    # and "-.5" into its JSON as they are
    with open(qjson, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    text = re.sub(r"(?<=[\s\[,:])(-?\d+)\.(?=[\s,\]}])", r"\1.0", text)
    text = re.sub(r"(?<=[\s\[,:])(-?)\.(?=\d)", r"\g<1>0.", text)
    doc = json.loads(text)
    objects = {}
    for part in doc.get("qpdf", []):
        if isinstance(part, dict):
            objects.update(part)
    streams = diff = 0
    # mutool decrypts the metadata that /EncryptMetadata false leaves plain:
    # no second opinion on encrypted files
    mutool = shutil.which("mutool") if password is None else None
    wanted = []
    for key, obj in sorted(objects.items()):
        if not key.startswith("obj:") or not isinstance(obj, dict) or "stream" not in obj:
            continue
        st = obj["stream"]
        if "data" not in st:
            continue
        num = key[4:].split()[0]
        decoded = "/Filter" not in st.get("dict", {})
        wanted.append((key, st, num, decoded, "filtered" if decoded else "raw"))
    ours_of, opened = read_streams(dump_args, pdf, [(num, mode) for _, _, num, _, mode in wanted])
    for key, st, num, decoded, mode in wanted:
        ours, failure = ours_of.get((num, mode), (None, opened))
        theirs = base64.b64decode(st["data"])
        streams += 1
        other = None
        if decoded and mutool and ours == theirs:
            try:
                other = subprocess.run([mutool, "show", "-b", pdf, num], capture_output=True, timeout=120).stdout
            except (subprocess.TimeoutExpired, OSError):
                other = b""
        if other is not None and other != ours:
            diff += 1
            print("%s: %s decoded: mutool %d bytes, reader %d" % (pdf, key, len(other), len(ours)))
        elif ours != theirs:
            diff += 1
            got = ("failed: " + failure) if failure else "no result" if ours is None else "%d bytes" % len(ours)
            print("%s: %s %s: qpdf %d bytes, reader %s" % (pdf, key, "decoded" if decoded else "raw", len(theirs), got))
    print("streams %d diff %d" % (streams, diff))


if __name__ == "__main__":
    main()
