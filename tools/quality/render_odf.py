"""LibreOffice renderer: flat ODF text documents converted by
soffice --headless --convert-to pdf, all files of a run in one call."""
import os
import shutil
import subprocess
import tempfile
from xml.sax.saxutils import escape as x

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls>
 <style:font-face style:name="DejaVu Serif" svg:font-family="'DejaVu Serif'"/>
 <style:font-face style:name="Amiri" svg:font-family="Amiri"/>
 <style:font-face style:name="David CLM" svg:font-family="'David CLM'"/>
 <style:font-face style:name="DejaVu Sans" svg:font-family="'DejaVu Sans'"/>
 <style:font-face style:name="Noto Serif CJK JP" svg:font-family="'Noto Serif CJK JP'"/>
 <style:font-face style:name="Noto Serif CJK SC" svg:font-family="'Noto Serif CJK SC'"/>
</office:font-face-decls>
<office:styles>
 <style:default-style style:family="paragraph">
  <style:paragraph-properties style:writing-mode="%(wm)s"/>
  <style:text-properties style:font-name="DejaVu Serif" fo:font-size="10.5pt" fo:language="en" fo:country="US"
   style:font-name-asian="%(asian)s" style:font-size-asian="10.5pt" style:language-asian="%(alang)s" style:country-asian="%(acountry)s"
   style:font-name-complex="%(complex)s" style:font-size-complex="12pt" style:language-complex="%(clang)s" style:country-complex="%(ccountry)s"
   fo:hyphenate="%(hyph)s" fo:hyphenation-remain-char-count="2" fo:hyphenation-push-char-count="2"/>
 </style:default-style>
</office:styles>
<office:automatic-styles>
 <style:style style:name="P" style:family="paragraph"><style:paragraph-properties fo:text-align="justify" fo:margin-bottom="0.2cm"/></style:style>
 <style:style style:name="Br" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
 <style:style style:name="H" style:family="paragraph"><style:paragraph-properties fo:margin-bottom="0.3cm"/><style:text-properties fo:font-size="14pt" fo:font-weight="bold" style:font-size-asian="14pt" style:font-size-complex="16pt" style:font-weight-complex="bold"/></style:style>
 <style:style style:name="L1" style:family="paragraph"><style:paragraph-properties fo:margin-left="0.6cm" fo:margin-right="0.6cm"/></style:style>
 <style:style style:name="L2" style:family="paragraph"><style:paragraph-properties fo:margin-left="1.2cm" fo:margin-right="1.2cm"/></style:style>
 <style:style style:name="L3" style:family="paragraph"><style:paragraph-properties fo:margin-left="1.8cm" fo:margin-right="1.8cm"/></style:style>
 <style:style style:name="Sect" style:family="section"><style:section-properties><style:columns fo:column-count="%(cols)d" fo:column-gap="0.6cm"/></style:section-properties></style:style>
 <style:style style:name="Sup" style:family="text"><style:text-properties style:text-position="super 58%%"/></style:style>
 <style:style style:name="Tbl" style:family="table"><style:table-properties style:width="16cm" table:align="left" fo:margin-top="0.2cm" fo:margin-bottom="0.3cm"/></style:style>
 <style:style style:name="C1" style:family="table-cell"><style:table-cell-properties fo:border="0.5pt solid #000000" fo:padding="0.08cm"/></style:style>
 <style:style style:name="C0" style:family="table-cell"><style:table-cell-properties fo:border="none" fo:padding="0.08cm"/></style:style>
 <style:page-layout style:name="PL"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2cm" fo:margin-right="2cm" style:writing-mode="%(pwm)s"/></style:page-layout>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="PL"/></office:master-styles>
<office:body><office:text>
"""

TAIL = "</office:text></office:body></office:document>\n"

LANG = {
    "en": dict(wm="lr-tb", asian="Noto Serif CJK JP", alang="ja", acountry="JP", complex="Amiri", clang="ar", ccountry="EG"),
    "ar": dict(wm="rl-tb", asian="Noto Serif CJK JP", alang="ja", acountry="JP", complex="Amiri", clang="ar", ccountry="EG"),
    "he": dict(wm="rl-tb", asian="Noto Serif CJK JP", alang="ja", acountry="JP", complex="David CLM", clang="he", ccountry="IL"),
    "ja": dict(wm="lr-tb", asian="Noto Serif CJK JP", alang="ja", acountry="JP", complex="Amiri", clang="ar", ccountry="EG"),
    "zh": dict(wm="lr-tb", asian="Noto Serif CJK SC", alang="zh", acountry="CN", complex="Amiri", clang="ar", ccountry="EG"),
}


def table_odf(b, ti):
    rows = b["rows"]
    ncol = len(rows[0])
    cs = "C1" if b["ruled"] else "C0"
    out = ['<text:p text:style-name="P">%s</text:p>' % x(b["label"]),
           '<table:table table:name="T%d" table:style-name="Tbl"><table:table-column table:number-columns-repeated="%d"/>'
           % (ti, ncol)]
    for row in rows:
        out.append("<table:table-row>")
        for cell in row:
            if cell is None:
                out.append("<table:covered-table-cell/>")
                continue
            span = ""
            if cell["cs"] > 1:
                span += ' table:number-columns-spanned="%d"' % cell["cs"]
            if cell["rs"] > 1:
                span += ' table:number-rows-spanned="%d"' % cell["rs"]
            out.append('<table:table-cell table:style-name="%s"%s><text:p>%s</text:p></table:table-cell>'
                       % (cs, span, x(cell["text"])))
        out.append("</table:table-row>")
    out.append("</table:table>")
    return "\n".join(out)


def document(model, variant):
    lang = model["lang"]
    params = dict(LANG[lang], cols=variant.get("columns", 1),
                  pwm="tb-rl" if variant.get("vertical") else LANG[lang]["wm"],
                  **({"complex": model["font"]} if model.get("font") else {}),
                  hyph="true" if model["class"] == "hyphenation" else "false")
    body = []
    fn_id = 0
    for pi, page in enumerate(model["pages"]):
        if pi:
            body.append('<text:p text:style-name="Br"/>')
        if variant.get("columns"):
            body.append('<text:section text:style-name="Sect" text:name="S%d">' % pi)
        fns = {f["mark"]: f for f in page["footnotes"]}
        for ti, b in enumerate(page["blocks"]):
            if b["t"] == "h":
                body.append('<text:p text:style-name="H">%s</text:p>' % x(b["text"]))
            elif b["t"] == "p":
                parts = []
                for kind, text in b["segs"]:
                    if kind == "w":
                        parts.append(x(text).replace("  ", " <text:s/>"))
                    elif kind == "fn":
                        fn_id += 1
                        parts.append('<text:note text:id="ftn%d" text:note-class="footnote"><text:note-citation>%s'
                                     '</text:note-citation><text:note-body><text:p>%s</text:p></text:note-body></text:note>'
                                     % (fn_id, x(text), x(fns[text]["text"])))
                    else:
                        parts.append('<text:span text:style-name="Sup">%s</text:span>' % x(text))
                body.append('<text:p text:style-name="P">%s</text:p>' % "".join(parts))
            elif b["t"] == "list":
                for it in b["items"]:
                    body.append('<text:p text:style-name="L%d">%s <text:s/>%s</text:p>'
                                % (it["level"], x(it["marker"]), x(it["text"])))
            elif b["t"] == "table":
                body.append(table_odf(b, pi * 10 + ti))
        if variant.get("columns"):
            body.append("</text:section>")
    return HEAD % params + "\n".join(body) + TAIL


def render_batch(batch):
    failed = []
    d = tempfile.mkdtemp(prefix="zepqodf")
    try:
        srcs = []
        for m, path, variant in batch:
            name = os.path.basename(path)[:-4]
            src = os.path.join(d, name + ".fodt")
            with open(src, "w", encoding="utf-8") as f:
                f.write(document(m, variant))
            srcs.append((src, path))
        outdir = os.path.join(d, "out")
        os.makedirs(outdir)
        for k in range(0, len(srcs), 40):
            chunk = srcs[k:k + 40]
            subprocess.run(["soffice", "--headless", "--norestore",
                            "-env:UserInstallation=file://" + os.path.join(d, "profile"),
                            "--convert-to", "pdf", "--outdir", outdir] + [s for s, _ in chunk],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        for src, path in srcs:
            pdf = os.path.join(outdir, os.path.basename(src)[:-5] + ".pdf")
            if os.path.exists(pdf):
                shutil.move(pdf, path)
            else:
                failed.append((os.path.basename(path), "soffice wrote no PDF"))
    finally:
        shutil.rmtree(d, ignore_errors=True)
    return failed


VARIANTS = {
    "columns": [{"columns": 2}, {"columns": 3}],
    "cjk-vertical": [{"vertical": True}],
}
