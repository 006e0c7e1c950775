#!/usr/bin/python3
"""Sweep over the counts a PDF states: each count at N and at 10N, the time
and memory of zep_extract on the file (a child process; processor time and
peak resident size from the kernel). Run by hand on a release build:

    tools/count_sweep.py build-rel/zep_extract [NAME...]

A row passes when the 10N run stays within the row's budget (seconds of
processor time, megabytes of peak memory) and grows at most linearly from
the N run: time(10N) <= 10 * time(N) * 1.5 + 0.05 s, and memory above the
one-page baseline likewise. The memory budget of a row is one of
    a number   a fixed budget, where the count is a claim the file does not hold;
    FILE       60 MB + 2 x the file's size, where memory follows the file;
    glyphs(f)  60 MB + 640 bytes a glyph, where memory follows the f(count)
               glyphs the page draws.
The files come from tests/cli/hostile_pdfs.py.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "cli"))
import hostile_pdfs as h  # noqa: E402

FILE = "file"
GLYPH_BYTES = 640
TXT_GLYPHS = 13  # "Hello hostile"
ENTRY_BUDGET = 50000  # forms a page enters, at most


def glyphs(count):
    return ("glyphs", count)


def mem_budget(rule, k, size):
    """Megabytes allowed for the file of count k and size bytes."""
    if rule == FILE:
        return 60 + 2 * size / 2 ** 20
    if isinstance(rule, tuple):
        return 60 + GLYPH_BYTES * rule[1](k) / 2 ** 20
    return rule


# name: (builder, N, format, seconds allowed at 10N, memory budget)
ROWS = {
    "page count claimed": (h.count_claim, 10 ** 7, "text", 0.5, 50),
    "pages in the tree": (h.pages_flat, 5000, "text", 2.0, FILE),
    "page tree depth": (h.pages_deep, 10000, "text", 1.0, FILE),
    "array nesting": (h.nested_arrays, 10 ** 6, "text", 1.0, FILE),
    "dictionary nesting": (h.nested_dicts, 10 ** 6, "text", 1.0, FILE),
    "array length": (h.long_array, 10 ** 6, "text", 1.0, FILE),
    "dictionary length": (h.long_dict, 10 ** 5, "text", 1.0, FILE),
    "xref /Size": (h.xref_size, 10 ** 7, "text", 0.5, 50),
    "stream /Length": (h.length_claim, 10 ** 7, "text", 0.5, 50),
    "object stream /N": (h.objstm, 10 ** 7, "text", 0.5, 50),
    "font program MB": (h.font_bomb, 6, "text", 1.0, 150),
    "content stream MB": (h.content_bomb, 16, "text", 3.0, 60),
    "CID widths range": (h.cid_widths, 10 ** 5, "text", 1.0, 60),
    "simple widths range": (h.simple_widths, 10 ** 5, "text", 1.0, 60),
    "Type 3 glyphs": (h.type3_glyphs, 3000, "text", 1.0, FILE),
    "CFF glyph count": (h.cff_charstrings, 6000, "text", 0.5, 50),
    "TrueType glyph count": (h.tt_numglyphs, 6000, "text", 0.5, 50),
    "ToUnicode ranges": (h.tounicode_ranges, 6000, "text", 1.0, FILE),
    "sampled function size": (h.sampled_function, 10 ** 6, "jsonl", 0.5, 50),
    "image dimensions": (h.image_dims, 6000, "jsonl", 0.5, 50),
    "JPEG dimensions": (h.dct_dims, 6000, "jsonl", 0.5, 50),
    "form nesting": (h.form_chain, 4, "text", 0.5, 50),
    # bounded by the page's budget of form entries, not linear in the levels:
    # time and memory are held to the budget alone
    "form fan-out levels": (h.form_fanout, 3, "text", 2.0,
                            glyphs(lambda k: min(10 ** k, ENTRY_BUDGET) * TXT_GLYPHS), "capped"),
    "pattern nesting": (h.pattern_chain, 4, "jsonl", 0.5, 50),
    "q save depth": (h.q_saves, 10 ** 6, "text", 1.0, 50),
    "marked content": (h.marked_content, 10 ** 5, "text", 1.0, 60),
    "glyphs in a string": (h.text_glyphs, 10 ** 5, "text", 2.0, glyphs(lambda k: k + TXT_GLYPHS)),
    "annotations": (h.annotations, 5000, "jsonl", 1.0, FILE),
    "fields": (h.fields, 5000, "jsonl", 1.0, FILE),
    "outlines": (h.outlines, 10000, "text", 0.5, FILE),
    "MediaBox reference chain": (h.mediabox_ref_cycle, 10 ** 5, "text", 1.0, FILE),
}


def run(extract, path, fmt, limit=60):
    """Processor seconds, peak megabytes and exit status of one run. The
    kernel's figures come through /usr/bin/time: a child forked from this
    process would report this process's peak as its own."""
    with tempfile.NamedTemporaryFile() as rep:
        r = subprocess.run(["/usr/bin/time", "-o", rep.name, "-f", "%U %S %M %x", "timeout", "-s", "KILL", str(limit),
                            extract, "--format", fmt, path, "-"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        fields = open(rep.name).read().split()[-4:]
    user, system, kb, status = float(fields[0]), float(fields[1]), int(fields[2]), int(fields[3])
    return user + system, kb / 1024.0, status if r.returncode == status else r.returncode


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    extract = sys.argv[1]
    names = sys.argv[2:] or list(ROWS)
    failed = 0
    with tempfile.TemporaryDirectory(prefix="zep_sweep_") as work:
        base = os.path.join(work, "base.pdf")
        with open(base, "wb") as f:
            f.write(h.simple())
        _, base_mb, _ = min(run(extract, base, "text") for _ in range(3))
        print("baseline: one page, %.1f MB" % base_mb)
        print("%-26s %10s %8s %8s %8s %8s %6s %7s %-6s %s" % ("count", "N", "s(N)", "s(10N)", "MB(N)", "MB(10N)",
                                                              "s", "MB", "rule", "result"))
        for name in names:
            make, n, fmt, secs, rule = ROWS[name][:5]
            capped = len(ROWS[name]) > 5
            got = []
            for k in (n, 10 * n):
                path = os.path.join(work, "c.pdf")
                data = make(k)
                with open(path, "wb") as f:
                    f.write(data)
                mb = mem_budget(rule, k, len(data))
                # best of three: the machine may be busy
                got.append(min(run(extract, path, fmt) for _ in range(3)))
            (t1, m1, _), (t10, m10, rc) = got
            # the kernel counts processor time in 10 ms steps
            linear_t = capped or t10 <= 10 * max(t1, 0.01) * 1.5 + 0.05
            linear_m = capped or m10 - base_mb <= 10 * max(m1 - base_mb, 0) * 1.5 + 5
            ok = linear_t and linear_m and t10 <= secs and m10 <= mb and rc in (0, 1, 3)
            failed += not ok
            print("%-26s %10d %8.3f %8.3f %8.1f %8.1f %6.1f %7.1f %-6s %s" % (
                name, n, t1, t10, m1, m10, secs, mb, rule if rule == FILE else "glyph" if isinstance(rule, tuple)
                else "fixed",
                "ok" if ok else "OVER" + ("" if linear_t else " time") + ("" if linear_m else " memory") +
                ("" if rc in (0, 1, 3) else " exit %d" % rc)), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
