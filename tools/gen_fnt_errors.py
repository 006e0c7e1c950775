#!/usr/bin/env python3
"""Extracts the font error rows from a text that lists them as table rows.

Reads every Markdown table row of the form

    | 7000 | 1 | "Illegal fontstyle '$1' in font name" |

(number, parameter count, message in double quotes) between the first line
that contains MARK and the next level-one heading, checks that the numbers
ascend, that every $n lies within the row's parameter count and that the row
count is the expected one, then writes the rows as FNT_ERR initialisers and
names them with gen_errnames.py:

    tools/gen_fnt_errors.py TEXT.md MARK fonts/ft_errors.def [count]

MARK is words of the level-one heading above the table (for the font table:
"Font record, per-font arrays and font error table").
"""

import os
import re
import subprocess
import sys
import tempfile

ROW = re.compile(r'^\|\s*(\d{4})\s*\|\s*(\d)\s*\|\s*(".*")\s*\|\s*$')


def extract(path, mark):
    rows = []
    inside = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not inside:
                inside = line.startswith("# ") and mark in line
                continue
            if line.startswith("# "):
                break
            m = ROW.match(line.rstrip("\n"))
            if m:
                rows.append((int(m.group(1)), int(m.group(2)), m.group(3)))
    return rows


def check(rows, expected):
    if expected is not None and len(rows) != expected:
        sys.exit("expected %d rows, found %d" % (expected, len(rows)))
    last = -1
    for num, nparms, lit in rows:
        if num <= last:
            sys.exit("numbers do not ascend at %d" % num)
        last = num
        for p in re.findall(r"\$(\d)", lit):
            if int(p) > nparms:
                sys.exit("row %d uses $%s beyond its %d parameters" % (num, p, nparms))


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    text, mark, target = sys.argv[1], sys.argv[2], sys.argv[3]
    expected = int(sys.argv[4]) if len(sys.argv) == 5 else None
    rows = extract(text, mark)
    check(rows, expected)
    with tempfile.NamedTemporaryFile("w", suffix=".def", delete=False, encoding="utf-8") as tmp:
        for num, nparms, lit in rows:
            tmp.write("    {%d, %d, %s},\n" % (nparms, num, lit))
    try:
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run([sys.executable, os.path.join(here, "gen_errnames.py"), "FNT_ERR", target,
                        tmp.name], check=True)
    finally:
        os.unlink(tmp.name)


if __name__ == "__main__":
    main()
