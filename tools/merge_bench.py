#!/usr/bin/python3
"""End-to-end image output against poppler in the same run, whole processes
on both sides:
    /usr/bin/python3 tools/merge_bench.py BUILD_DIR FOLDER...
Every image of every page of the PDF files with images in the folders, with
default options (merging and the size filter on), written through
ZEP_write_image_file (BUILD_DIR/tests/zep_merge_dump --all) against
`pdfimages -all` on the same file. Each file runs REPEAT times per side,
alternating, and its best time is kept; prints the median of the per-file
ratios (ours / poppler's), the ratio of the summed times and the files over
1.5. Use a release build."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from images_bench import has_images

REPEAT = 3


def timed(cmd):
    t = time.perf_counter()
    try:
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    except subprocess.TimeoutExpired:
        return 300.0
    return time.perf_counter() - t


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    dump = os.path.join(sys.argv[1], "tests", "zep_merge_dump")
    files = []
    for folder in sys.argv[2:]:
        if os.path.isfile(folder):
            files.append(folder)
            continue
        for path in sorted(os.path.join(d, f) for d, _, names in os.walk(folder) for f in names):
            if path.lower().endswith(".pdf") and has_images(path):
                files.append(path)
    ratios, ours_sum, theirs_sum, slow = [], 0.0, 0.0, []
    with tempfile.TemporaryDirectory() as work:
        for path in files:
            best_ours = best_theirs = float("inf")
            for _ in range(REPEAT):
                for sub in ("z", "p"):
                    shutil.rmtree(os.path.join(work, sub), ignore_errors=True)
                    os.makedirs(os.path.join(work, sub))
                best_ours = min(best_ours, timed([dump, "--all", path, os.path.join(work, "z")]))
                best_theirs = min(best_theirs, timed(["pdfimages", "-all", path, os.path.join(work, "p", "i")]))
            ours_sum += best_ours
            theirs_sum += best_theirs
            r = best_ours / max(best_theirs, 1e-6)
            ratios.append(r)
            if r > 1.5:
                slow.append((r, os.path.basename(path), best_ours, best_theirs))
    print("files: %d" % len(files))
    if ratios:
        print("median ratio ours/pdfimages -all: %.2f" % statistics.median(ratios))
        print("summed: %.2f s / %.2f s = %.2f" % (ours_sum, theirs_sum, ours_sum / max(theirs_sum, 1e-6)))
    for r, name, a, b in sorted(slow, reverse=True)[:15]:
        print("over 1.5: %s %.2f (%.3f s vs %.3f s)" % (name, r, a, b))
    return 0


if __name__ == "__main__":
    sys.exit(main())
