"""The characters of every page at word, line, zone and page granularity,
compared: the README promises the same characters (white space and the
separators aside) at each. Prints the pages where they differ.
    python3 tools/quality/granularity.py ZEP_EXTRACT FILE.pdf..."""
import collections
import subprocess
import sys


def pages(zep, path, g):
    r = subprocess.run([zep, "-q", "-g", g, path, "-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300)
    return [collections.Counter(c for c in p if not c.isspace())
            for p in r.stdout.decode("utf-8", "replace").split("\f")]


def main():
    zep, files = sys.argv[1], sys.argv[2:]
    bad = 0
    for f in files:
        by = {g: pages(zep, f, g) for g in ("word", "line", "zone", "page")}
        for i, ref in enumerate(by["page"]):
            for g in ("word", "line", "zone"):
                other = by[g][i] if i < len(by[g]) else collections.Counter()
                if other != ref:
                    bad += 1
                    print("%s p%d: %s differs from page: -%s +%s" % (
                        f, i + 1, g, "".join(sorted((ref - other).elements()))[:40],
                        "".join(sorted((other - ref).elements()))[:40]))
    print("%d files, %d differences" % (len(files), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
