#!/usr/bin/python3
"""Optional content against poppler: makes PDF files with hidden layers and
membership dictionaries with pikepdf (python3-pikepdf), one marked-content
section per /Properties entry whose text is "w" + the entry's name, and
checks that the library reports an entry visible exactly when pdftotext
keeps its word.
    tools/oc_pdftotext_check.py OC_DUMP [FOLDER...]
Without folders the generated files are checked; with folders, their PDF
files too (by the same naming rule). Exit 77 when pikepdf or pdftotext is
missing."""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import pikepdf
    from pikepdf import Array, Dictionary, Name, String
except ImportError:
    pikepdf = None


def make(path, groups, d, props):
    """groups: names; d: the /D dictionary builder; props: name -> builder of
    the property list (given the groups by name)."""
    pdf = pikepdf.new()
    ocg = {g: pdf.make_indirect(Dictionary(Type=Name.OCG, Name=String(g))) for g in groups}
    pdf.Root.OCProperties = Dictionary(OCGs=Array(list(ocg.values())), D=d(ocg))
    font = pdf.make_indirect(Dictionary(Type=Name.Font, Subtype=Name.Type1, BaseFont=Name.Helvetica))
    properties, content, y = Dictionary(), b"BT /F1 12 Tf 20 780 Td (wbase) Tj ET\n", 760
    for name, build in props.items():
        properties[Name("/" + name)] = pdf.make_indirect(build(ocg))
        content += b"/OC /%s BDC BT /F1 12 Tf 20 %d Td (w%s) Tj ET EMC\n" % (name.encode(), y, name.encode())
        y -= 20
    page = pdf.add_blank_page(page_size=(612, 792))
    page.Resources = Dictionary(Font=Dictionary(F1=font), Properties=properties)
    page.Contents = pdf.make_stream(content)
    pdf.save(path)


def ocmd(groups, policy=None):
    def build(ocg):
        d = Dictionary(Type=Name.OCMD)
        d.OCGs = ocg[groups] if isinstance(groups, str) else Array([ocg[g] for g in groups])
        if policy:
            d.P = Name("/" + policy)
        return d
    return build


def group(g):
    return lambda ocg: ocg[g]


# Left out where poppler departs from the configuration rules the library
# follows: a group in both /ON and /OFF (poppler: hidden; here /ON wins), and
# a membership dictionary whose /OCGs is one group (poppler ignores /P).
def fixtures(folder):
    make(os.path.join(folder, "policies.pdf"), ["L1", "L2"],
         lambda o: Dictionary(OFF=Array([o["L2"]])),
         {"G1": group("L1"), "G2": group("L2"), "AnyOn": ocmd(["L1", "L2"]),
          "AllOn": ocmd(["L1", "L2"], "AllOn"), "AnyOff": ocmd(["L1", "L2"], "AnyOff"),
          "AllOff": ocmd(["L1", "L2"], "AllOff"), "OneOff": ocmd("L2", "AnyOn")})
    make(os.path.join(folder, "basestate.pdf"), ["L1", "L2", "L3"],
         lambda o: Dictionary(BaseState=Name.OFF, ON=Array([o["L1"], o["L3"]])),
         {"B1": group("L1"), "B2": group("L2"), "B3": group("L3"), "AnyB": ocmd(["L2", "L3"]),
          "AllB": ocmd(["L1", "L3"], "AllOn")})
    make(os.path.join(folder, "onoff.pdf"), ["L1", "L2"],
         lambda o: Dictionary(BaseState=Name.Unchanged, OFF=Array([o["L1"]])),
         {"U1": group("L1"), "U2": group("L2"), "Both": ocmd(["L1", "L2"], "AllOn")})


def check(dump, files):
    answers, bad, compared = {}, 0, 0
    out = subprocess.run([dump] + files, capture_output=True, text=True).stdout
    current = None
    for line in out.splitlines():
        f = line.split()
        if f[0] == "F":
            current = f[1]
        elif f[0] == "P":
            answers.setdefault(current, {})[(int(f[1]), f[2])] = int(f[3])
        elif f[0] == "E":
            print("error:", line)
            bad += 1
    for path in files:
        pages = {}
        for (page, name), vis in answers.get(path, {}).items():
            pages.setdefault(page, {})[name] = vis
        for page, entries in pages.items():
            text = subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), path, "-"], capture_output=True,
                                  text=True).stdout.split()
            for name, vis in sorted(entries.items()):
                compared += 1
                kept = ("w" + name) in text
                if kept != bool(vis):
                    bad += 1
                    print("%s page %d %s: library %s, pdftotext %s" % (path, page, name,
                                                                      "visible" if vis else "hidden",
                                                                      "keeps it" if kept else "drops it"))
    print("%d passed, %d failed" % (compared - bad, bad))
    return 1 if bad or not compared else 0


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if pikepdf is None or not shutil.which("pdftotext"):
        print("pikepdf or pdftotext missing")
        return 77
    tmp = tempfile.mkdtemp()
    try:
        fixtures(tmp)
        files = sorted(os.path.join(tmp, x) for x in os.listdir(tmp))
        for folder in sys.argv[2:]:
            for root, _dirs, names in os.walk(folder):
                files += [os.path.join(root, x) for x in sorted(names) if x.lower().endswith(".pdf")]
        return check(sys.argv[1], files)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
