#!/usr/bin/python3
"""Glyph positions of the graphics-state tracker against MuPDF; not part of
the test run.

    tools/glyph_check.py make OUTDIR        make the corpus below
    tools/glyph_check.py TRACE DIR...       compare every PDF below the DIRs
    tools/glyph_check.py api PROGRAM DIR... the same through the public API
    tools/glyph_check.py api --peer pdfminer PROGRAM DIR...
                                            ... against pdfminer

TRACE is tools/glyph_trace.cpp built (zep_glyph_trace in the tests' build
folder). For every page, each glyph origin the tracker's driver places is
compared with MuPDF's: the g element of `mutool trace`, mapped by its
fill_text transform and flipped back into page space (y = page height - Y).
Fonts with /Widths are compared glyph by glyph within 0.01; standard fonts
without /Widths only at the first glyph of each string (MuPDF uses its own
metrics); fonts with non-integer /Widths are listed apart (MuPDF rounds
them to integers, the font record keeps them), as are Type 3 fonts whose FontMatrix scale is no
multiple of 1/10000 (the record rounds it). Fonts are loaded by the tracker through the font
loader. Prints mismatches, the largest deviation and a summary.

With api, PROGRAM is zep_extract (run as `PROGRAM -q --format jsonl
--page-options OPTIONS FILE`); the page
options are "granularity=glyph clippingarea=unlimited", and the resource
file of the CMaps reaches the library through ZEPRESOURCEFILE. Each character
record that starts a glyph (type 0 or 1) is one glyph; its (x, y) is
compared with MuPDF's origin in the same visible-box space, and the
glyph's text with MuPDF's; MuPDF's scaling by /UserUnit is undone.
Pages whose glyph counts differ are listed with the first difference in
text.

MuPDF keeps widths as integers (1027.8 gives 1028), ZEP as given, so a
font with fractional widths drifts apart along its lines. The MuPDF
summary therefore splits the glyphs by their font: fonts whose /Widths,
/W, /DW and /MissingWidth are all integers, where both must agree, and
fonts with a fractional width (matched by /BaseFont without the subset
prefix, as zep_extract's font lines name them). With --peer pdfminer
the origins come from python3-pdfminer, which keeps fractional widths:
each glyph's rendering matrix (text matrix times CTM, moved by the text
rise) in the crop box turned by /Rotate, bottom-up as ZEP's; vertical
fonts are compared at pdfminer's position vector as they stand.

The corpus (make): ReportLab pages with an embedded TrueType font (integer
/Widths) under Tc, Tw, Tz, Ts, cm and rotation, a standard font without
/Widths, forms with /Matrix, CID fonts written horizontally and vertically
(UniJIS-UCS2-H/-V); pdflatex pages with kerned TJ arrays; cairo pages
(Identity-H TrueType subsets with /W) under rotation and scaling; a Type 3
font written here (FontMatrix 0.001 and a scaled one, inside a form with
/Matrix); word spacing in a symbolic simple font and a composite font
with one-byte codes. Packages: python3-reportlab, python3-cairo, texlive-latex-base,
fonts-dejavu-core, mupdf-tools.
"""
import os
import re
import subprocess
import sys
import tempfile

TOL = 0.01


def make(out):
    from reportlab.pdfbase import pdfmetrics
    from reportlab.pdfbase.cidfonts import UnicodeCIDFont
    from reportlab.pdfbase.ttfonts import TTFont
    from reportlab.pdfgen import canvas

    os.makedirs(out, exist_ok=True)
    pdfmetrics.registerFont(TTFont("DejaVu", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
    c = canvas.Canvas(os.path.join(out, "reportlab-spacing.pdf"))
    y = 780
    for cs, ws, hs, rise in [(0, 0, 100, 0), (1.5, 0, 100, 0), (0, 4, 100, 0), (0, 0, 60, 0), (0.5, 2, 130, 3),
                             (-0.3, 0, 100, -2)]:
        t = c.beginText(40, y)
        t.setFont("DejaVu", 11)
        t.setCharSpace(cs)
        t.setWordSpace(ws)
        t.setHorizScale(hs)
        t.setRise(rise)
        t.textLine("Word spacing, character spacing and scaling: AVA Tj")
        t.textLine("second line after T* with the same state")
        c.drawText(t)
        y -= 40
    c.saveState()
    c.translate(300, 300)
    c.rotate(30)
    c.scale(1.5, 0.8)
    c.setFont("DejaVu", 14)
    c.drawString(0, 0, "rotated and scaled by cm")
    c.restoreState()
    c.setFont("Helvetica", 12)
    c.drawString(40, 200, "Standard font without widths")
    c.drawString(40, 180, "A second string")
    c.showPage()
    c.beginForm("f")
    c.setFont("DejaVu", 10)
    c.drawString(0, 0, "inside a form")
    c.endForm()
    for i in range(3):
        c.saveState()
        c.translate(50 + 100 * i, 400 + 30 * i)
        c.doForm("f")
        c.restoreState()
    c.showPage()
    c.save()

    c = canvas.Canvas(os.path.join(out, "reportlab-cid.pdf"))
    vertical = UnicodeCIDFont("HeiseiMin-W3", isVertical=True)
    # registered under its own name, else the horizontal font takes its place
    vertical.name = vertical.fontName = "HeiseiMin-W3-V"
    for i, font in enumerate([UnicodeCIDFont("HeiseiMin-W3"), vertical]):
        pdfmetrics.registerFont(font)
        c.setFont(font.fontName, 14)
        c.drawString(72 + 200 * i, 700, "\u65e5\u672c\u8a9e ABC")
    c.save()

    make_cairo(os.path.join(out, "cairo-identity-h.pdf"))
    make_type3(os.path.join(out, "type3.pdf"))
    make_wordspacing(os.path.join(out, "wordspacing.pdf"))

    tex = r"""\documentclass{article}\begin{document}
AVAW Type kerning: WAVE, To, Ta, Yo. \textit{Italic AV} and \textbf{bold To}.
\[ \int_0^1 x^2\,dx = \frac{1}{3} \]
\end{document}"""
    # Times (integer widths from its metrics) and Computer Modern
    for name, doc in [("pdflatex-kerning", tex),
                      ("pdflatex-times", tex.replace(r"\begin{document}", r"\usepackage{times}\begin{document}"))]:
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "k.tex"), "w") as f:
                f.write(doc)
            subprocess.run(["pdflatex", "-interaction=batchmode", "k.tex"], cwd=d, capture_output=True)
            if os.path.exists(os.path.join(d, "k.pdf")):
                os.replace(os.path.join(d, "k.pdf"), os.path.join(out, name + ".pdf"))


def make_cairo(path):
    import cairo
    surface = cairo.PDFSurface(path, 595, 842)
    ctx = cairo.Context(surface)
    ctx.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(12)
    y = 60
    for text in ["Identity-H from cairo: AVA To Wa", "Kerning-free ligatures fi fl and digits 0123456789",
                 "\u00c5ngstr\u00f6m \u00e9t\u00e9 \u0393\u03b5\u03b9\u03ac"]:
        ctx.move_to(40, y)
        ctx.show_text(text)
        y += 30
    ctx.save()
    ctx.translate(300, 400)
    ctx.rotate(-0.5)
    ctx.scale(1.4, 0.9)
    ctx.move_to(0, 0)
    ctx.show_text("rotated and scaled")
    ctx.restore()
    ctx.set_font_size(7.5)
    ctx.move_to(40, 700)
    ctx.show_text("small type, a second font size")
    surface.show_page()
    surface.finish()


def make_type3(path):
    """Two Type 3 fonts (FontMatrix 0.001 and 0.00048828, integer /Widths),
    shown on the page with Tc, Tw, Tz and in a form with /Matrix."""
    def proc(w):
        return f"{w} 0 0 0 {w} 700 d1 0 0 m {w} 0 l {w} 700 l f".encode()

    objs = {}
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objs[2] = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    content = (b"BT /T1 20 Tf 40 700 Td (ab ba) Tj 0 -30 Td 2 Tc 5 Tw (ab ab) Tj 0 -30 Td 0 Tc 0 Tw 150 Tz "
               b"[(ab) -300 (b a)] TJ ET BT /T2 16 Tf 40 550 Td (abba b) Tj ET "
               b"q 1 0 0 1 100 300 cm /Fm Do Q")
    objs[4] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
    nextobj = 10
    fonts = {}
    for name, matrix, scale in [("T1", "0.001", 1), ("T2", "0.00048828", 2)]:
        procs = {}
        for g, w in [("space", 250), ("a", 500), ("b", 600)]:
            data = proc(w * scale)
            objs[nextobj] = b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
            procs[g] = nextobj
            nextobj += 1
        widths = [250 * scale] + [0] * 64 + [500 * scale, 600 * scale]
        cp = " ".join(f"/{g} {n} 0 R" for g, n in procs.items())
        objs[nextobj] = (f"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 {1000 * scale} {1000 * scale}] "
                         f"/FontMatrix [{matrix} 0 0 {matrix} 0 0] /FirstChar 32 /LastChar 98 "
                         f"/Widths [{' '.join(str(w) for w in widths)}] "
                         f"/Encoding << /Type /Encoding /Differences [32 /space 97 /a /b] >> "
                         f"/CharProcs << {cp} >> /Resources << >> >>").encode()
        fonts[name] = nextobj
        nextobj += 1
    form = b"BT /T1 12 Tf 0 0 Td (ab a) Tj ET"
    objs[5] = (b"<< /Type /XObject /Subtype /Form /BBox [0 0 300 300] /Matrix [0.8 0.3 -0.3 0.8 10 20] "
               b"/Resources << /Font << /T1 %d 0 R >> >> /Length %d >>\nstream\n" % (fonts["T1"], len(form))
               + form + b"\nendstream")
    objs[3] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font "
               b"<< /T1 %d 0 R /T2 %d 0 R >> /XObject << /Fm 5 0 R >> >> >>" % (fonts["T1"], fonts["T2"]))
    write_pdf(path, objs)


def write_pdf(path, objs):
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for n in sorted(objs):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objs[n] + b"\nendobj\n"
    size = max(objs) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    with open(path, "wb") as f:
        f.write(out)


def make_wordspacing(path):
    """Tw on the single byte 32: a symbolic simple font (built-in encoding)
    and a composite font whose embedded CMap reads one-byte codes."""
    cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /OneByte def "
            b"1 begincodespacerange <00> <FF> endcodespacerange 1 begincidrange <00> <FF> 0 endcidrange "
            b"endcmap CMapName currentdict /CMap defineresource pop end end")
    content = (b"BT /S 12 Tf 40 700 Td 6 Tw (AB A B) Tj 0 -30 Td [(A B) -200 ( A)] TJ ET "
               b"BT /C 12 Tf 40 600 Td 6 Tw (AB A B) Tj 0 -30 Td 1 Tc [(A B) -200 ( A)] TJ ET")
    sysinfo = b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           b"/Resources << /Font << /S 5 0 R /C 6 0 R >> >> >>",
        4: b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /FirstChar 32 /LastChar 66 /Widths [250 "
           + b"0 " * 32 + b"722 667] >>",
        6: b"<< /Type /Font /Subtype /Type0 /BaseFont /OneByte /Encoding 7 0 R /DescendantFonts [8 0 R] >>",
        7: b"<< /Type /CMap /CMapName /OneByte " + sysinfo + b" /Length %d >>\nstream\n" % len(cmap) + cmap
           + b"\nendstream",
        8: b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /OneByte " + sysinfo
           + b" /FontDescriptor 9 0 R /DW 1000 /W [32 [300] 65 [600 650]] >>",
        9: b"<< /Type /FontDescriptor /FontName /OneByte /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
           b"/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>",
    }
    write_pdf(path, objs)


def mupdf_trace(path, timeout):
    """mutool trace's text events in order: ("page", number, mediabox),
    ("transform", matrix) of a text object, ("span", font, vertical, trm),
    ("glyph", line) for each glyph line."""
    p = subprocess.run(["mutool", "trace", path], capture_output=True, timeout=timeout)
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        m = re.search(r'<page number="(\d+)"(?: mediabox="([^"]+)")?', line)
        if m:
            yield "page", int(m.group(1)), [float(v) for v in (m.group(2) or "").split()]
            continue
        m = re.search(r'<(fill|stroke|clip|clip_stroke|ignore)_text.*?transform="([^"]+)"', line)
        if m:
            yield "transform", tuple(float(v) for v in m.group(2).split())
            continue
        m = re.search(r'<span font="([^"]*)" wmode="(\d)".*?trm="([^"]+)"', line)
        if m:
            yield "span", m.group(1), m.group(2) == "1", tuple(float(v) for v in m.group(3).split())
            continue
        if "<g " in line:
            yield "glyph", line


def mupdf_glyphs(path):
    """Per page: list of (x, y, font) in MuPDF's device space."""
    pages = {}
    page = 0
    transform = (1, 0, 0, 1, 0, 0)
    trm = (1, 0, 0, 1)
    vertical = False
    font = ""
    for ev in mupdf_trace(path, 300):
        if ev[0] == "page":
            page = ev[1]
            pages[page] = []
        elif ev[0] == "transform":
            transform = ev[1]
        elif ev[0] == "span":
            font, vertical, trm = ev[1], ev[2], ev[3]
        else:
            m = re.search(r'<g [^>]*x="([^"]+)" y="([^"]+)"', ev[1])
            if m and page:
                x, y = float(m.group(1)), float(m.group(2))
                # vertical: MuPDF moves the origin by the position vector
                # (w0 / 2, vy); w0 comes from the tracker's side, vy is DW2's
                # default 880 (the corpus writes no /W2)
                pages[page].append((x, y, font, transform, trm if vertical else None))
    return pages


def ours(trace, path, upr):
    p = subprocess.run([trace] + (["--resources", upr] if upr else []) + [path], capture_output=True, timeout=300)
    size, glyphs, fonts = {}, {}, set()
    for line in p.stdout.decode("latin-1").splitlines():
        w = line.split()
        if w[0] == "P":
            size[int(w[1])] = (float(w[2]), float(w[3]))
            glyphs[int(w[1])] = []
        elif w[0] == "G":
            glyphs[int(w[1])].append((int(w[3]), float(w[4]), float(w[5]), w[6],
                                      float(w[7]) if len(w) > 7 else None))
        elif w[0] == "F":
            fonts.add(" ".join(w[2:]))
    return size, glyphs, fonts


def cmap_resources():
    """A resource file naming poppler-data's CMaps, for the predefined ones."""
    here = os.path.dirname(os.path.abspath(__file__))
    fd, upr = tempfile.mkstemp(suffix=".upr")
    with os.fdopen(fd, "wb") as f:
        if subprocess.run(["sh", os.path.join(here, "gen_cmap_resources.sh")], stdout=f).returncode != 0:
            return None
    return upr


def check(trace, files):
    upr = cmap_resources()
    total = compared = skipped = unloaded = bad = real = t3 = 0
    worst = worst_real = worst_t3 = 0.0
    for path in files:
        size, our, fonts = ours(trace, path, upr)
        theirs = mupdf_glyphs(path)
        print(f"{path}: fonts {', '.join(sorted(fonts))}")
        for pn, mine in our.items():
            mu = theirs.get(pn, [])
            if len(mu) != len(mine):
                print(f"{path} page {pn}: {len(mine)} glyphs, MuPDF {len(mu)}")
                bad += 1
                continue
            height = size[pn][1]
            for (gi, x, y, kind, w0), (ux, uy, _, tr, vtrm) in zip(mine, mu):
                total += 1
                if vtrm is not None:
                    vx, vy = (w0 or 1000) / 2000, 0.88
                    ux += vx * vtrm[0] + vy * vtrm[2]
                    uy += vx * vtrm[1] + vy * vtrm[3]
                a, b, c, d, e, f = tr
                mx, my = a * ux + c * uy + e, b * ux + d * uy + f
                if kind == "-":
                    unloaded += 1
                    continue
                if kind == "s" and gi != 0:
                    skipped += 1
                    continue
                dev = max(abs(x - mx), abs(y - (height - my)))
                if kind == "t":
                    # a Type 3 scale the font record keeps in 1/10000 units
                    t3 += 1
                    worst_t3 = max(worst_t3, dev)
                    continue
                if kind == "r":
                    # non-integer widths: MuPDF rounds them
                    real += 1
                    worst_real = max(worst_real, dev)
                    continue
                compared += 1
                worst = max(worst, dev)
                if dev > TOL:
                    bad += 1
                    if bad <= 40:
                        print(f"{path} page {pn}: ({x:.3f}, {y:.3f}) MuPDF ({mx:.3f}, {height - my:.3f})")
    print(f"glyphs {total}, compared {compared}, first-glyph-only skipped {skipped}, "
          f"without a font {unloaded}, mismatches {bad}, largest deviation {worst:.4f}; "
          f"non-integer widths {real} (largest deviation {worst_real:.4f}); "
          f"Type 3 scales rounded to 1/10000 {t3} (largest deviation {worst_t3:.4f})")
    if upr:
        os.unlink(upr)
    return 1 if bad else 0


API_OPTIONS = "granularity=glyph clippingarea=unlimited"


def api_glyphs(program, path, env):
    """Per page: list of (x, y, text) of the glyphs the public API reports,
    and the pages that failed."""
    import json
    # -q: failures come as error lines, and warnings are no failure here
    cmd = [program, "-q", "--format", "jsonl", "--page-options", API_OPTIONS, path]
    p = subprocess.run(cmd, capture_output=True, timeout=600, env=env)
    pages, failed = {}, {}
    page = 0
    fonts = {}
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        try:
            rec = json.loads(line)
        except ValueError:
            continue
        if "font" in rec and "name" in rec:
            fonts[rec["font"]] = rec["name"]
            continue
        if "error" in rec:
            failed[rec.get("page", 0)] = (rec["error"], rec.get("message", ""))
            continue
        if "page" in rec:
            page = rec["page"]
            pages[page] = []
        elif "uv" in rec and page:
            if rec["type"] in (0, 1):
                pages[page].append([rec["x"], rec["y"], chr(rec["uv"]) if 0 < rec["uv"] < 0x110000 else "?",
                                    rec["width"], rec["alpha"], base_name(fonts.get(rec["fontid"], ""))])
            elif rec["type"] == 10 and pages[page]:
                pages[page][-1][2] += chr(rec["uv"]) if 0 < rec["uv"] < 0x110000 else "?"
    if p.returncode not in (0, 1) or p.stderr:
        failed[0] = (p.returncode, p.stderr.decode("utf-8", "replace")[-2000:])
    return pages, failed


def mupdf_api_glyphs(path):
    """Per page: the mapped origins (x, y, text) in the page's visible-box
    space, and the page heights."""
    import html
    pages, heights = {}, {}
    page = 0
    transform = (1, 0, 0, 1, 0, 0)
    trm = (1, 0, 0, 1)
    vertical = False
    for ev in mupdf_trace(path, 600):
        if ev[0] == "page":
            page, box = ev[1], ev[2]
            pages[page] = []
            if len(box) == 4:
                heights[page] = box[3] - box[1]
            continue
        if ev[0] == "transform":
            transform = ev[1]
            continue
        if ev[0] == "span":
            vertical, trm = ev[2], ev[3]
            continue
        m = re.search(r'<g unicode="([^"]*)" glyph="([^"]*)" x="([^"]+)" y="([^"]+)"(?: adv="([^"]+)")?', ev[1])
        if m and page:
            text = html.unescape(m.group(1))
            x, y = float(m.group(3)), float(m.group(4))
            if m.group(2) in ("-1", "") and pages[page]:
                # a further character of the glyph before
                pages[page][-1][2] += text
                continue
            if vertical:
                # MuPDF's vertical origin sits (w0 / 2, vy) in text space from
                # the glyph's; vy here (DW2's default 880), w0 / 2 later from
                # our record's width
                x += 0.88 * trm[2]
                y += 0.88 * trm[3]
            a, b, c, d, e, f = transform
            pages[page].append([a * x + c * y + e, b * x + d * y + f, text, vertical])
    return pages, heights


def pdfminer_dump(path):
    """Prints one JSON line per page: its number and its glyphs as
    [x, y, text, vertical] in ZEP's space (crop box, rotation applied,
    bottom-up)."""
    import json
    from pdfminer.pdfdevice import PDFTextDevice
    from pdfminer.pdfinterp import PDFPageInterpreter, PDFResourceManager
    from pdfminer.pdfpage import PDFPage

    class Device(PDFTextDevice):
        glyphs = []

        def render_char(self, matrix, font, fontsize, scaling, rise, cid, ncs, graphicstate):
            try:
                text = font.to_unichr(cid)
            except Exception:
                text = "?"
            a, b, c, d, e, f = matrix
            self.glyphs.append([e + rise * c, f + rise * d, text or "?", font.is_vertical()])
            # the advance as pdfminer's own layout device gives it
            return font.char_width(cid) * fontsize * scaling

    rsrc = PDFResourceManager()
    device = Device(rsrc)
    interp = PDFPageInterpreter(rsrc, device)
    with open(path, "rb") as fp:
        for pn, page in enumerate(PDFPage.get_pages(fp), 1):
            if page.cropbox and len(page.cropbox) == 4:
                page.mediabox = page.cropbox
            device.glyphs = []
            try:
                interp.process_page(page)
            except Exception as exc:
                print(json.dumps({"page": pn, "error": str(exc)[:200]}))
                continue
            print(json.dumps({"page": pn, "glyphs": device.glyphs}))
    return 0


def pdfminer_api_glyphs(path):
    """Per page: pdfminer's origins, in a child process (bounded in time)."""
    import json
    pages = {}
    try:
        p = subprocess.run(["/usr/bin/python3", os.path.abspath(__file__), "_pdfminer", path],
                           capture_output=True, timeout=600)
    except subprocess.TimeoutExpired:
        return pages
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        rec = json.loads(line)
        if "glyphs" in rec:
            pages[rec["page"]] = rec["glyphs"]
    return pages


def base_name(name):
    """A font name without its subset prefix ("ABCDEF+")."""
    return name[7:] if len(name) > 7 and name[6] == "+" and name[:6].isupper() else name


def fractional_width_fonts(path):
    """Names (without subset prefix) of the fonts of any page that have a
    fractional width, read with pdfminer's parser."""
    from pdfminer.pdfpage import PDFPage
    from pdfminer.pdftypes import resolve1

    def frac(v):
        v = resolve1(v)
        if isinstance(v, list):
            return any(frac(x) for x in v)
        return isinstance(v, float) and v != int(v)

    names = set()

    def font_frac(font, depth=0):
        font = resolve1(font)
        if not isinstance(font, dict) or depth > 2:
            return False
        desc = resolve1(font.get("FontDescriptor"))
        if frac(font.get("Widths")) or frac(font.get("W")) or frac(font.get("DW")):
            return True
        if isinstance(desc, dict) and frac(desc.get("MissingWidth")):
            return True
        return any(font_frac(d, depth + 1) for d in (resolve1(font.get("DescendantFonts")) or []))

    def res_frac(res, depth=0):
        res = resolve1(res)
        if not isinstance(res, dict) or depth > 8:
            return False
        fonts = resolve1(res.get("Font")) or {}
        if isinstance(fonts, dict):
            for f in fonts.values():
                if font_frac(f):
                    name = resolve1(resolve1(f).get("BaseFont"))
                    names.add(base_name(getattr(name, "name", str(name))))
        xobjs = resolve1(res.get("XObject")) or {}
        if isinstance(xobjs, dict):
            for x in xobjs.values():
                attrs = getattr(resolve1(x), "attrs", None)
                if attrs:
                    res_frac(attrs.get("Resources"), depth + 1)

    try:
        with open(path, "rb") as fp:
            for page in PDFPage.get_pages(fp):
                res_frac(page.resources)
    except Exception:
        pass
    return names


def user_units(path):
    """Per page: /UserUnit where MuPDF scales by it (our positions are in
    default user space units)."""
    p = subprocess.run(["mutool", "pages", path], capture_output=True, timeout=600)
    units, page = {}, 0
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        m = re.search(r'<page pagenum="(\d+)"', line)
        if m:
            page = int(m.group(1))
        m = re.search(r'<UserUnit v="([^"]+)"', line)
        if m and page:
            units[page] = float(m.group(1))
    return units


def check_api(program, files, peer="mupdf"):
    upr = cmap_resources()
    env = dict(os.environ)
    if upr:
        # the predefined CMaps, as a client would name them
        env["ZEPRESOURCEFILE"] = upr
    total = matched = bad_pages = failed_pages = 0
    # glyphs on pages whose fonts have only integer widths: total, within
    whole = [0, 0]
    worst = 0.0
    hist = {"0.001": 0, "0.01": 0, "0.1": 0, "1": 0, "more": 0}
    for path in files:
        ours_, failed = api_glyphs(program, path, env)
        if peer == "pdfminer":
            theirs, heights, units = pdfminer_api_glyphs(path), {}, {}
            fractional = set()
        else:
            theirs, heights = mupdf_api_glyphs(path)
            units = user_units(path)
            fractional = fractional_width_fonts(path)
        for pn, (num, msg) in sorted(failed.items()):
            print(f"{path} page {pn}: error {num}: {msg.strip()}")
            failed_pages += 1
        file_bad, file_worst = 0, 0.0
        for pn, mine in sorted(ours_.items()):
            mu = theirs.get(pn, [])
            if len(mu) != len(mine):
                bad_pages += 1
                at = next((i for i, (g, h) in enumerate(zip(mine, mu)) if g[2] != h[2]), min(len(mine), len(mu)))
                print(f"{path} page {pn}: {len(mine)} glyphs, {peer} {len(mu)}; first difference at {at}: "
                      f"{''.join(g[2] for g in mine[at:at + 12])!r} / {''.join(g[2] for g in mu[at:at + 12])!r}")
                continue
            u = units.get(pn, 1.0) or 1.0
            h = heights.get(pn, 0) / u
            for (x, y, _, width, alpha, font), (mx, my, _, vertical) in zip(mine, mu):
                total += 1
                if peer == "mupdf":
                    mx, my = mx / u, h - my / u
                if vertical and peer == "mupdf":
                    import math
                    mx += width / 2 * math.cos(math.radians(alpha))
                    my += width / 2 * math.sin(math.radians(alpha))
                dev = max(abs(x - mx), abs(y - my))
                worst = max(worst, dev)
                file_worst = max(file_worst, dev)
                file_bad += dev > TOL
                for k, lim in (("0.001", 0.001), ("0.01", 0.01), ("0.1", 0.1), ("1", 1.0)):
                    if dev <= lim:
                        hist[k] += 1
                        break
                else:
                    hist["more"] += 1
                if font not in fractional:
                    whole[0] += 1
                    whole[1] += dev <= TOL
                if dev <= TOL:
                    matched += 1
                elif total - matched <= 20:
                    print(f"{path} page {pn}: ({x:.3f}, {y:.3f}) {peer} ({mx:.3f}, {my:.3f})")
        if file_bad:
            print(f"{path}: {file_bad} glyphs beyond {TOL}, largest deviation {file_worst:.4f}")
    print(f"peer {peer}: files {len(files)}, glyphs compared {total}, within {TOL} pt {matched}; by deviation "
          + ", ".join(f"<={k} {v}" if k != "more" else f">1 {v}" for k, v in hist.items())
          + f"; largest {worst:.4f}; pages with other glyph counts {bad_pages}, pages failed {failed_pages}")
    if peer == "mupdf":
        print(f"fonts with integer widths: {whole[0]} glyphs, within {TOL} pt {whole[1]}; "
              f"fonts with a fractional width: {total - whole[0]} glyphs, within {TOL} pt {matched - whole[1]}")
    if upr:
        os.unlink(upr)
    return 1 if matched != total or bad_pages or failed_pages else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "_pdfminer":
        return pdfminer_dump(sys.argv[2])
    if len(sys.argv) >= 4 and sys.argv[1] == "api":
        args = sys.argv[2:]
        peer = "mupdf"
        if args[0] == "--peer" and len(args) >= 3 and args[1] in ("mupdf", "pdfminer"):
            peer, args = args[1], args[2:]
        files = []
        for d in args[1:]:
            if os.path.isfile(d):
                files.append(d)
                continue
            for root, _, names in os.walk(d):
                files += [os.path.join(root, n) for n in names if n.lower().endswith(".pdf")]
        return check_api(args[0], sorted(files), peer)
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
        return 0
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    files = []
    for d in sys.argv[2:]:
        for root, _, names in os.walk(d):
            files += [os.path.join(root, n) for n in names if n.lower().endswith(".pdf")]
    return check(sys.argv[1], sorted(files))


if __name__ == "__main__":
    sys.exit(main())
