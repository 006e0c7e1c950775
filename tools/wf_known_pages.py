"""What the word finder's known-truth checks share: reportlab pages made one
after the other into one file, each maker returning its page's truth, and
the file dumped by zep_wf_dump."""
import json
import os
import subprocess
import sys
import tempfile

try:
    from reportlab.pdfgen import canvas
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.ttfonts import TTFont
except ImportError:
    canvas = pdfmetrics = TTFont = None

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def width(font, size, text):
    return pdfmetrics.stringWidth(text, font, size)


def dumped_pages(pages, name, dump_flag):
    """Makes the pages into NAME.pdf (in the --keep folder, else a new one),
    dumps it with zep_wf_dump (argument 1) and DUMP_FLAG, and returns
    (folder, [(maker name, truth)], dump, the dump's JSON); an exit code in
    place of the tuple when reportlab or the font is missing (77) or the dump
    fails (1)."""
    if canvas is None or not os.path.exists(DEJAVU):
        print("reportlab or the DejaVu font is missing")
        return 77
    dump = sys.argv[1]
    keep = sys.argv[sys.argv.index("--keep") + 1] if "--keep" in sys.argv else None
    folder = keep or tempfile.mkdtemp()
    path = os.path.join(folder, name + ".pdf")
    c = canvas.Canvas(path, pagesize=(612, 792))
    truths = []
    for make in pages:
        truths.append((make.__name__, make(c)))
        c.showPage()
    c.save()
    out = subprocess.run([dump, dump_flag, path], capture_output=True, text=True, check=False)
    if out.returncode != 0:
        print(out.stdout, out.stderr)
        return 1
    return folder, truths, dump, json.loads(out.stdout)
