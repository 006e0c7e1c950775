#!/usr/bin/python3
"""Runs every program of the README (built from its ```c blocks into
BUILD/readme) and the example programs zep_images and zep_zepml on the files
of fixtures.py, and checks what they print and write. A README program
without a check here fails the test.
    readme_test.py BUILD_DIR SOURCE_DIR"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fixtures  # noqa: E402

REPORT_TEXT = ("Quarterly report\nSales grew in every region. The table gives the figures of each quarter.\n"
               "Region Q1 Q2\nNorth 120 135\nSouth 98 110\nWest 143 151 (+6%)\nR&D 7 9\n\f"
               "Outlook\nNext year looks brighter.\n\f")
# a joined word follows the one before without a space, entities decoded
TABLE = "Region\tQ1\tQ2\nNorth\t120\t135\nSouth\t98\t110\nWest\t143\t151 (+6%)\nR&D\t7\t9\n\n"
INFO = ("pages: 2\n  Title: Quarterly report\n  Author: Ada Lovelace\n"
        "  Subject: Sales\nResults -> page 1\nOutlook -> page 2\n")
WORDS = ("Hello\t72.00 720.00 99.34 732.00\nfrom\t102.67 720.00 126.67 732.00\n"
         "ZEP\t130.01 720.00 153.35 732.00\n")


def run(cmd, stdin=None):
    r = subprocess.run(cmd, capture_output=True, timeout=120, input=stdin)
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def expect(name, got, want):
    if got != want:
        return ["%s: got %r, want %r" % (name, got, want)]
    return []


def check_images(prog, fx, work, with_sizes):
    out = os.path.join(work, os.path.basename(prog))
    os.mkdir(out)
    rc, stdout, err = run([prog, os.path.join(fx, "images.pdf"), out])
    files = sorted(os.listdir(out))
    problems = expect(prog + " exit", (rc, err), (0, ""))
    problems += expect(prog + " files", files, ["p1-0-mask.tif", "p1-0.tif", "p1-2.tif"])
    for f in files:
        with open(os.path.join(out, f), "rb") as t:
            if t.read(4) != b"II*\0":
                problems.append("%s: %s is no TIFF" % (prog, f))
    if with_sizes and "64 x 48 pixels" not in stdout:
        problems.append("%s printed %r" % (prog, stdout))
    return problems


def check_zepml(cmd, xml_path):
    rc, stdout, err = run(cmd)
    problems = expect(" ".join(cmd) + " exit", (rc, err), (0, ""))
    with open(xml_path, encoding="utf-8") as f:
        xml = f.read()
    if not (xml.startswith("<?xml") and xml.endswith("</ZEP>\n") and xml.count("<Page ") == 2 and
            "<Table" in xml and "<Cell" in xml):
        problems.append("%s: not a whole document with its table: %r" % (cmd[0], xml[-200:]))
    # the schema location names the installed schema
    m = re.search(r'xsi:schemaLocation="\S+\s+(\S+)"', xml)
    if not m or not m.group(1).endswith("/zepml.rng"):
        problems.append("%s: schema location %r" % (cmd[0], m and m.group(1)))
    return problems


def main():
    build, src = sys.argv[1], sys.argv[2]
    with open(os.path.join(src, "README.md"), encoding="utf-8") as f:
        names = re.findall(r"^```c\n/\* (\w+)\.c: ", f.read(), re.M)
    problems = []
    with tempfile.TemporaryDirectory() as work:
        fx = os.path.join(work, "fx")
        os.mkdir(fx)
        sys.argv = ["fixtures.py", fx]
        fixtures.main()
        report, sample = os.path.join(fx, "report.pdf"), os.path.join(fx, "sample.pdf")
        prog = lambda n: os.path.join(build, "readme", n)  # noqa: E731
        checks = {
            "text": lambda: expect("text", run([prog("text"), report]), (0, REPORT_TEXT, "")) +
            # a file that does not open: -1, the reason, exit 1
            expect("text missing", run([prog("text"), os.path.join(fx, "missing.pdf")])[0], 1),
            "words": lambda: expect("words", run([prog("words"), sample, "1"]), (0, WORDS, "")),
            "tables": lambda: expect("tables", run([prog("tables"), report]), (0, TABLE, "")),
            "info": lambda: expect("info", run([prog("info"), report]), (0, INFO, "")),
            # the document from standard input, through a memory file; empty input fails
            "memory": lambda: expect("memory", run([prog("memory")], read(report)), (0, REPORT_TEXT.split("\f")[0], "")) +
            expect("memory empty", run([prog("memory")], b"")[0], 1),
        }
        for name in names:
            if name not in checks:
                problems.append("README program %s has no check in %s" % (name, __file__))
            else:
                problems += checks[name]()
        for name in checks:
            if name not in names:
                problems.append("check %s has no program in the README" % name)
        # the examples beside zep_extract
        problems += check_images(os.path.join(build, "zep_images"), fx, work, True)
        problems += check_zepml([os.path.join(build, "zep_zepml"), "-f", os.path.join(work, "e.xml"), report],
                                os.path.join(work, "e.xml"))
    for p in problems:
        print(p)
    print("%d README programs and 2 examples: %s" % (len(names), "ok" if not problems else "%d problems" % len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
