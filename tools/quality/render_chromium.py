"""Chromium renderer: HTML printed to PDF by headless Chromium with a
throwaway profile; one model page per printed page."""
import html
import os
import shutil
import subprocess
import tempfile

from model import nest

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--no-pdf-header-footer", "--print-to-pdf-no-header"]

FONT = {"en": "'DejaVu Serif', serif", "ar": "'Amiri'", "he": "'David CLM', 'Frank Ruehl CLM'",
        "ja": "'Noto Serif CJK JP'", "zh": "'Noto Serif CJK SC'"}


def e(t):
    return html.escape(t, quote=False)


def segs_html(segs, sub=False, shifts=None, after=False):
    """Markers raised, or with `sub` every other one lowered; with `shifts`
    moved by these ems in turn (negative lowered); `after` paints them
    after the paragraph's text (a stacking context of their own)."""
    out = []
    n = 0
    for kind, text in segs:
        if kind == "w":
            out.append(e(text))
        elif shifts:
            n += 1
            out.append('<span class="mk" style="vertical-align: %.2fem">%s</span>' % (shifts[(n - 1) % len(shifts)], e(text)))
        else:
            n += 1
            tag = "sub" if sub and n % 2 == 0 else "sup"
            out.append("<%s%s>%s</%s>" % (tag, ' class="late"' if after else "", e(text), tag))
    return "".join(out)


def table_html(b):
    rows = b["rows"]
    out = ["<p>%s</p>" % e(b["label"]), '<table class="%s">' % ("ruled" if b["ruled"] else "bare")]
    for row in rows:
        out.append("<tr>" + "".join(
            "<td%s%s>%s</td>" % (' rowspan="%d"' % c["rs"] if c["rs"] > 1 else "",
                                 ' colspan="%d"' % c["cs"] if c["cs"] > 1 else "", e(c["text"]))
            for c in row if c is not None) + "</tr>")
    out.append("</table>")
    return "\n".join(out)


def document(model, variant):
    lang = model["lang"]
    rtl = lang in ("ar", "he")
    css = ["@page { size: A4; margin: 2cm; }",
           "body { font-family: %s; font-size: 10.5pt; line-height: 1.35; margin: 0; }" % ("'%s'" % model["font"] if model.get("font") else FONT[lang]),
           ".page { break-after: page; }", ".page:last-child { break-after: auto; }",
           "h2 { font-size: 14pt; margin: 0 0 8pt 0; }", "p { margin: 0 0 6pt 0; text-align: justify; }",
           "table { border-collapse: collapse; margin: 4pt 0 8pt 0; }", "td { padding: 2pt 6pt; vertical-align: top; }",
           "table.ruled td { border: 0.6pt solid black; }",
           "ul { list-style: none; margin: 0; padding-inline-start: 18pt; }", "li .m { margin-inline-end: 6pt; }"]
    if variant.get("columns"):
        css.append(".body { column-count: %d; column-gap: 18pt; }" % variant["columns"])
    if variant.get("dropcap", True):
        css.append("p.drop::first-letter { float: left; font-size: 3.3em; line-height: 0.85; margin: 2pt 4pt 0 0; }")
    if variant.get("shadow"):
        css.append("body { text-shadow: %.1fpt %.1fpt 0 #888; }" % (variant["shadow"], variant["shadow"]))
    if variant.get("track"):
        css.append("p, h2 { letter-spacing: %.2fem; }" % variant["track"])
    if variant.get("shifts"):
        css.append(".mk { font-size: 65%; }")
    if variant.get("marks_after"):
        css.append("sup.late { position: relative; z-index: 1; }")
    if variant.get("vertical"):
        css.append(".page { writing-mode: vertical-rl; height: %s; }" % variant.get("vheight", "25cm"))
    pages = []
    for page in model["pages"]:
        parts = []
        for b in page["blocks"]:
            if b["t"] == "h":
                parts.append("<h2>%s</h2>" % e(b["text"]))
            elif b["t"] == "p":
                parts.append('<p%s>%s</p>' % (' class="drop"' if b.get("dropcap") else "", segs_html(b["segs"], variant.get("sub"), variant.get("shifts"), variant.get("marks_after"))))
            elif b["t"] == "list":
                parts += nest(b["items"], "<ul>", "</ul>", lambda it: '<li><span class="m">%s</span>%s</li>'
                                    % (e(it["marker"]), e(it["text"])))
            elif b["t"] == "table":
                parts.append(table_html(b))
        pages.append('<div class="page"><div class="body">%s</div></div>' % "\n".join(parts))
    return ('<!DOCTYPE html>\n<html lang="%s"%s><head><meta charset="utf-8"><style>%s</style></head>'
            "<body>%s</body></html>\n" % (lang, ' dir="rtl"' if rtl else "", "\n".join(css), "\n".join(pages)))


def render(model, path, variant):
    d = tempfile.mkdtemp(prefix="zepqchr")
    try:
        src = os.path.join(d, "doc.html")
        with open(src, "w", encoding="utf-8") as f:
            f.write(document(model, variant))
        out = os.path.abspath(path)
        r = subprocess.run(["chromium"] + FLAGS + ["--user-data-dir=" + os.path.join(d, "profile"),
                                                   "--print-to-pdf=" + out, "file://" + src],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        if r.returncode != 0 or not os.path.exists(out):
            raise RuntimeError("chromium failed: %s" % r.stderr.decode(errors="replace")[-800:])
    finally:
        shutil.rmtree(d, ignore_errors=True)


# renders in parallel (gen.py)
JOBS = 3


VARIANTS = {
    "columns": [{"columns": 2}, {"columns": 3}],
    "superscripts": [{}, {"sub": True}],
    "shadows": [{"shadow": 0.5}, {"shadow": 1.2}],
    "tracked": [{"track": 0.15}, {"track": 0.3}],
    "cjk-vertical": [{"vertical": True}],
}
