#!/usr/bin/python3
"""Open rate of zep_extract against pdftotext on the PDFs below folders.

    tools/open_rate_text.py ZEP_EXTRACT DIR... [--list OUT]

A file counts as opened by zep_extract when it exits with 0 or 3 (some
pages failed) and by pdftotext when it exits with 0. Each run is limited to
60 s. Prints the counts and the files that one side opens and the other not.
"""
import os
import subprocess
import sys


def pdfs(dirs):
    for d in dirs:
        for root, _, files in os.walk(d):
            for f in sorted(files):
                if f.lower().endswith(".pdf"):
                    yield os.path.join(root, f)


def status(cmd):
    try:
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    except subprocess.TimeoutExpired:
        return None, "timeout"
    err = r.stderr.decode("utf-8", "replace").strip().splitlines()
    return r.returncode, err[0] if err else ""


def main():
    args = sys.argv[1:]
    out = None
    if "--list" in args:
        i = args.index("--list")
        out = args[i + 1]
        del args[i:i + 2]
    if len(args) < 2:
        sys.exit(__doc__)
    zep, dirs = args[0], args[1:]
    n = zo = po = 0
    lines = []
    for f in pdfs(dirs):
        n += 1
        zs, zerr = status([zep, "-q", "-g", "glyph", f, "/dev/null"])
        z_ok = zs in (0, 3)
        if not z_ok:
            zs, zerr = status([zep, "-g", "glyph", f, "/dev/null"])
        ps, perr = status(["pdftotext", "-q", f, "/dev/null"])
        p_ok = ps == 0
        zo += z_ok
        po += p_ok
        lines.append("%s\tzep=%s\tpdftotext=%s\t%s" % (f, "open" if z_ok else "FAIL", "open" if p_ok else "FAIL",
                                                    "" if z_ok else zerr[:200]))
    if out:
        with open(out, "w") as fh:
            fh.write("\n".join(lines) + "\n")
    print("files %d: zep_extract opens %d (%.1f %%), pdftotext opens %d (%.1f %%)" %
          (n, zo, 100.0 * zo / max(n, 1), po, 100.0 * po / max(n, 1)))
    for l in lines:
        if ("zep=FAIL" in l) != ("pdftotext=FAIL" in l):
            print(l)


if __name__ == "__main__":
    main()
