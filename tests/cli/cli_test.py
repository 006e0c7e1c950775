#!/usr/bin/python3
"""The extractor command against small PDFs made here, one table of cases.
Usage: cli_test.py ZEP_EXTRACT CLI_RECORDS SOURCE_DIR"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pdfgen  # noqa: E402

EXTRACT, RECORDS, SRC = sys.argv[1:4]
HERE = os.path.join(SRC, "tests", "cli")
PASSWORD = "p} w\\"

LAYOUT = b"""BT /F1 12 Tf 72 700 Td (Hello) Tj ( world) Tj ET
BT /F1 12 Tf 72 680 Td (two) Tj 30 0 Td (gaps) Tj 30 0 Td ( space) Tj ET
BT /F1 12 Tf 72 660 Td [(Ke) 120 (rn) -300 (ing)] TJ ET
BT /F1 12 Tf 72 640 Td (x) Tj 5 Ts (2) Tj 0 Ts ( + y) Tj /F1 8 Tf -4 Ts (i) Tj ET
BT /F1 12 Tf 72 620 Td (left) Tj 200 0 Td (right) Tj -150 0 Td (back) Tj ET
BT /F1 12 Tf 0 1 -1 0 300 400 Tm (Up) Tj ( the) Tj ( side) Tj ET
BT /F1 12 Tf 72 600 Td (up) Tj ET BT /F1 12 Tf 90 593 Td (down) Tj ET
"""

# A to a lone surrogate, B to U+1F600, C to "fi"
TOUNICODE = b"""/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CMapName /T def 1 begincodespacerange <00> <FF> endcodespacerange
3 beginbfchar <41> <D800> <42> <D83DDE00> <43> <00660069> endbfchar
endcmap CMapName currentdict /CMap defineresource pop end end"""


def tounicode_document(content, tounicode):
    """One page showing content in Helvetica (/F2) with the ToUnicode map."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 600] "
               b"/Resources << /Font << /F2 3 0 R >> >> /Contents 5 0 R >>",
               pdfgen.stream(content), pdfgen.stream(tounicode)]
    return pdfgen.build(objects)


def mapped_font_document():
    # the last glyph runs downwards: negative numbers in the records
    return tounicode_document(b"BT /F2 10 Tf 50 500 Td (ABC) Tj 1 0 0 rg 0 -20 Td (AB) Tj ET "
                              b"BT /F2 9.5 Tf 0 -1 1 0 20 300 Tm (B) Tj ET", TOUNICODE)


# A to BEL, B to TAB, C to form feed, D to CR LF, E to "x"
CONTROLS = b"""/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CMapName /C def 1 begincodespacerange <00> <FF> endcodespacerange
5 beginbfchar <41> <0007> <42> <0009> <43> <000C> <44> <000D000A> <45> <0078> endbfchar
endcmap CMapName currentdict /CMap defineresource pop end end"""


def controls_document():
    return tounicode_document(b"BT /F2 10 Tf 50 500 Td (EAEBECEDE) Tj ET", CONTROLS)


CMAP_ROOT = "/usr/share/poppler/cMap"


def cjk_document():
    """Japanese over 90ms-RKSJ-H and Chinese over GBK-EUC-H, fonts without
    programs: the text needs poppler-data's CMap files."""
    def font(name, cmap, ordering, descendant):
        return (b"<< /Type /Font /Subtype /Type0 /BaseFont /%s /Encoding /%s /DescendantFonts [%d 0 R] >>" %
                (name, cmap, descendant),
                b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /%s /CIDSystemInfo << /Registry (Adobe) "
                b"/Ordering (%s) /Supplement 2 >> /DW 1000 >>" % (name, ordering))
    ja, ja_d = font(b"HeiseiMin-W3", b"90ms-RKSJ-H", b"Japan1", 7)
    zh, zh_d = font(b"STSong-Light", b"GBK-EUC-H", b"GB1", 8)
    content = b"BT /J 12 Tf 50 500 Td <93fa967b8cea> Tj ET BT /Z 12 Tf 50 480 Td <d6d0cec4> Tj ET"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 600] "
               b"/Resources << /Font << /J 5 0 R /Z 6 0 R >> >> /Contents 4 0 R >>",
               pdfgen.stream(content), ja, zh, ja_d, zh_d]
    return pdfgen.build(objects)


def make_fixtures(d):
    def put(name, data):
        path = os.path.join(d, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    pages = [pdfgen.text_page("Page %d" % i) for i in range(1, 6)]
    f = {"five": put("five.pdf", pdfgen.document(pages)),
         "layout": put("layout.pdf", pdfgen.document([LAYOUT])),
         "mapped": put("mapped.pdf", mapped_font_document()),
         "many": put("many.pdf", pdfgen.document([pdfgen.text_page("P%d" % i) for i in range(1, 26)]))}
    # text shown twice without a font: a library warning, logged twice
    f["nofont"] = put("nofont.pdf", pdfgen.document([b"BT 72 720 Td (lost) Tj (lost) Tj ET", pages[1]]))
    # page 2 cannot be opened: its /Rotate is no number
    f["broken"] = put("broken.pdf", pdfgen.document(pages[:3], {1: (
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate /x "
        b"/Resources << /Font << /F1 3 0 R >> >> /Contents 6 0 R >>")}))
    # 200 million glyphs (outside the page, so they cost little each) shown
    # by the page itself (glyphs inside forms have a budget per page): many
    # seconds even in an optimized build
    glyphs = b"BT /F1 1 Tf 0 0 Td (" + b"x" * 100000 + b") Tj ET\n"
    f["slow"] = put("slow.pdf", pdfgen.build([
        b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>", pdfgen.FONT,
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        b"/Contents 6 0 R >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
        b"/Contents 7 0 R >>",
        pdfgen.stream(glyphs * 2000, compress=True), pdfgen.stream(pdfgen.text_page("after"))]))
    # page 2: a crop box inside the media box, turned by a quarter
    f["turned"] = put("turned.pdf", pdfgen.document(pages[:2], {1: (
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 600] /CropBox [10 20 210 520] /Rotate 90 "
        b"/Resources << /Font << /F1 3 0 R >> >> /Contents 7 0 R >>")}))
    f["controls"] = put("controls.pdf", controls_document())
    f["two_fonts"] = put("two_fonts.pdf", pdfgen.build([
        b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>", pdfgen.FONT,
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F2 8 0 R >> >> "
        b"/Contents 6 0 R >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F2 8 0 R >> >> "
        b"/Contents 7 0 R >>",
        pdfgen.stream(b"BT /F1 12 Tf 72 700 Td (one) Tj /F2 12 Tf (two) Tj ET"),
        pdfgen.stream(b"BT /F2 12 Tf 72 700 Td (three) Tj /F1 12 Tf (four) Tj ET"),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >>"]))
    f["cjk"] = put("cjk.pdf", cjk_document())
    f["encrypted"] = os.path.join(d, "encrypted.pdf")
    subprocess.run(["qpdf", "--encrypt", PASSWORD, "owner", "256", "--", f["five"], f["encrypted"]], check=True)
    return f


def run(args, stdin=b"", env=None, pin=True):
    # glyph granularity unless the case names one: the table's texts are
    # the glyph joiner's
    if pin and "-g" not in args and "-raw" not in args:
        args = ["-g", "glyph"] + args
    r = subprocess.run([EXTRACT] + args, input=stdin, capture_output=True, timeout=300,
                       env=dict(os.environ, **env) if env else None)
    return r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8")


def jsonl(out):
    return [json.loads(line) for line in out.splitlines()]


PAGE_LINE = ["page", "width", "height", "rotate"]
FONT_LINE = ["font", "name", "type", "embedded"]


def page_numbers(out):
    return [o["page"] for o in jsonl(out) if list(o) == PAGE_LINE]


def without_font_lines(lines):
    """The lines as the bare records give them: no font lines, page lines
    with the number alone."""
    return [{"page": o["page"]} if list(o) == PAGE_LINE else o for o in lines if list(o) != FONT_LINE]


def font_lines(out):
    """The font lines, checked to come once each before the first record of
    their font; a message when they do not."""
    seen = {}
    for i, o in enumerate(jsonl(out)):
        if list(o) == FONT_LINE:
            if o["font"] in seen:
                return "line %d: font %d again" % (i + 1, o["font"])
            if not (isinstance(o["name"], str) and isinstance(o["type"], str) and
                    isinstance(o["embedded"], bool)):
                return "line %d: field types %r" % (i + 1, o)
            seen[o["font"]] = o
        elif "fontid" in o and o["fontid"] not in seen:
            return "line %d: font %d before its font line" % (i + 1, o["fontid"])
    return list(seen.values())


def records_of(path, pageopts):
    """Pages, chunks and records as the public interface gives them."""
    r = subprocess.run([RECORDS, path, pageopts], capture_output=True, check=True, timeout=300)
    want = []
    for line in r.stdout.decode().splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "P":
            want.append({"page": int(rest)})
        elif kind == "C":
            want.append({"chunk": bytes.fromhex(rest).decode("utf-8")})
        elif kind == "R":
            v = rest.split()
            names = ["uv", "type", "unknown", "attributes", "x", "y", "width", "height", "alpha", "beta",
                     "fontid", "fontsize", "colorid", "textrendering"]
            rec = {n: (float(x) if "." in x or "e" in x else int(x)) for n, x in zip(names, v)}
            uv = rec["uv"]
            rec["char"] = chr(uv) if 0 <= uv <= 0x10FFFF and not 0xD800 <= uv <= 0xDFFF else None
            rec.update(colorspaceid=-1, patternid=-1, components=[])
            want.append(rec)
        elif kind == "K":
            v = rest.split()
            want[-1].update(colorspaceid=int(v[0]), patternid=int(v[1]), components=[float(x) for x in v[2:]])
    return want


def same_records(got, want):
    if len(got) != len(want):
        return "%d lines, want %d" % (len(got), len(want))
    for i, (g, w) in enumerate(zip(got, want)):
        if list(g) != list(w):
            return "line %d: fields %s, want %s" % (i + 1, list(g), list(w))
        for k in w:
            a, b = g[k], w[k]
            if isinstance(b, float) or (isinstance(b, list) and b and isinstance(b[0], float)):
                a, b = (a, b) if isinstance(b, list) else ([a], [b])
                if len(a) != len(b) or any(abs(x - y) > 0.00005 + 1e-9 for x, y in zip(a, b)):
                    return "line %d: %s %s, want %s" % (i + 1, k, g[k], w[k])
            elif a != b:
                return "line %d: %s %r, want %r" % (i + 1, k, a, b)
    return None


def under_terminal(args):
    """stderr of the command when it runs on a pseudo-terminal."""
    cmd = " ".join(shlex.quote(a) for a in [EXTRACT] + args)
    r = subprocess.run(["script", "-qec", cmd, "/dev/null"], stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=300)
    return r.returncode, r.stdout.decode("utf-8", "replace")


def output_cases(f, work, five_bytes, five_text):
    """OUT that is the document itself, and output that cannot be written;
    the number of failures."""
    failures = 0
    victim = os.path.join(work, "victim.pdf")
    soft, hard = os.path.join(work, "soft.pdf"), os.path.join(work, "hard.pdf")

    def fresh():
        for path in (victim, soft, hard):
            if os.path.lexists(path):
                os.remove(path)
        with open(victim, "wb") as v:
            v.write(five_bytes)
        os.symlink(victim, soft)
        os.link(victim, hard)

    def command(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, close_stdout=False):
        # closing descriptor 1 after the redirections: the child starts without it
        r = subprocess.run([EXTRACT] + args, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, timeout=300,
                           preexec_fn=(lambda: os.close(1)) if close_stdout else None)
        return r.returncode, (r.stdout or b"").decode("utf-8"), r.stderr.decode("utf-8")

    def run_with_stdout(args, path, mode):
        with open(path, mode) as o:
            return command(args, stdout=o)

    def run_with_stdin(args, path):
        with open(path, "rb") as i:
            return command(args, stdin=i)

    # the input must survive: before, OUT was truncated under the mapped
    # document and the run died of SIGBUS
    same = [
        ("OUT is FILE", lambda: command([victim, victim])),
        ("OUT a symbolic link to FILE", lambda: command([victim, soft])),
        ("OUT a hard link to FILE", lambda: command([soft, hard])),
        ("OUT is the file on standard input", lambda: run_with_stdin(["-", hard], victim)),
        ("standard output appends to FILE", lambda: run_with_stdout([victim], soft, "ab")),
    ]
    for name, go in same:
        fresh()
        rc, out, err = go()
        with open(victim, "rb") as v:
            kept = v.read() == five_bytes
        if rc != 2 or not kept or "is the input file" not in err or "--help" not in err:
            failures += 1
            print("FAIL %s: status %d, input kept %s, %r" % (name, rc, kept, err))
        else:
            print("ok   %s" % name)

    # text that cannot be written is a failure, also when standard output
    # is closed (a file opened later took its number and the text)
    out_file = os.path.join(work, "closed_out.txt")
    unwritten = [
        ("closed standard output", lambda: command([f["nofont"]], close_stdout=True), 2),
        ("closed standard output, --help", lambda: command(["--help"], close_stdout=True), 2),
        ("full device", lambda: run_with_stdout([f["five"]], "/dev/full", "wb"), 2),
        ("closed standard output, OUT named", lambda: command([f["five"], out_file], close_stdout=True), 0),
    ]
    for name, go, status in unwritten:
        rc, out, err = go()
        good = ("write error" in err) if status else (err == "" and open(out_file, encoding="utf-8").read() == five_text)
        if rc != status or not good:
            failures += 1
            print("FAIL %s: status %d, want %d; %r" % (name, rc, status, err))
        else:
            print("ok   %s" % name)
    return failures


def main():
    with tempfile.TemporaryDirectory(prefix="zep_cli_") as work:
        return run_table(work)


def run_table(work):
    f = make_fixtures(work)
    out_file = os.path.join(work, "out.txt")
    with open(os.path.join(HERE, "layout.txt"), encoding="utf-8") as e:
        layout_text = e.read()
    wrong = "zep_extract: %s: [8104] ZEP_open_document: Wrong or missing password for document '%s'\n" % (
        f["encrypted"], f["encrypted"])

    def pages_are(want):
        return lambda out, err: (page_numbers(out) == want and err == "") or (page_numbers(out), err)

    def text_is(want):
        return lambda out, err: out == want or repr(out)

    def broken_text(out, err):
        return (out == "Page 1\n\f\fPage 3\n\f" and len(err.splitlines()) == 1 and
                err.startswith("zep_extract: %s: page 2: [4339] ZEP_open_page: " % f["broken"])) or (out, err)

    def broken_jsonl(out, err):
        lines = jsonl(out)
        errors = [o for o in lines if "error" in o]
        return (page_numbers(out) == [1, 3] and len(errors) == 1 and errors[0]["page"] == 2 and
                errors[0]["error"] == 4339) or out

    # the limit may strike in any call that reads the page's text; it bounds
    # the whole run, so that the pages after it are not tried
    def timeout(out, err):
        struck = re.search(r"page 1: \[1087\] ZEP_get_\w+: Processing of document", err)
        return (out.endswith("\f") and "after" not in out and struck is not None
                and "interrupted on page 1 due to timeout of 2 seconds" in err
                and "time limit of 2 seconds reached; pages from 2 on not extracted" in err) or (out[-40:], err)

    def records_equal(path, pageopts):
        return lambda out, err: same_records(without_font_lines(jsonl(out)), records_of(path, pageopts)) or True

    def fonts_are(want):
        return lambda out, err: font_lines(out) == want or font_lines(out)

    def page_lines_are(want):
        return lambda out, err: [o for o in jsonl(out) if "page" in o] == want or out

    def mapped_chars(out, err):
        chars = [o["char"] for o in jsonl(out) if "uv" in o]
        chunks = [o["chunk"] for o in jsonl(out) if "chunk" in o]
        # the lone surrogate is unmapped: the font's private-use value
        pua = chars[0] if chars and chars[0] and ord(chars[0]) >= 0xF0000 else "?"
        return (chars == [pua, "\U0001F600", "f", "i", pua, "\U0001F600", "\U0001F600"] and
                chunks == [pua, "\U0001F600", "fi", pua, "\U0001F600", "\U0001F600"]) or (chars, chunks)

    # C0 controls from a ToUnicode map are spaces in plain text: one form
    # feed, ending the page, and line ends of the command's own
    def no_controls(out, err):
        return (out == "x x x x x\n\f" and err == "") or repr(out)

    def usage(word):
        return lambda out, err: (out == "" and word in err and "--help" in err) or err

    five_text = "".join("Page %d\n\f" % i for i in range(1, 6))
    with open(f["five"], "rb") as pdf:
        five_bytes = pdf.read()
    # OUT stays as it was when the document or the page range fails
    kept, absent = os.path.join(work, "kept.txt"), os.path.join(work, "absent.txt")
    with open(kept, "w", encoding="utf-8") as k:
        k.write("keep\n")

    def out_untouched(out, err):
        with open(kept, encoding="utf-8") as k:
            return (k.read() == "keep\n" and not os.path.exists(absent) and out == "") or err

    pw_file = os.path.join(work, "pw.txt")
    with open(pw_file, "wb") as pw:
        pw.write(PASSWORD.encode() + b"\nnot this line\n")

    def nearest(word):
        return lambda out, err: (out == "" and "unknown option" in err and "nearest is '%s'" % word in err) or err
    table = [
        # page selection (JSON page lines tell which pages were read)
        ("pages: all", ["--format", "jsonl", f["five"]], 0, pages_are([1, 2, 3, 4, 5])),
        ("pages: -f and -l", ["--format", "jsonl", "-f", "2", "-l", "3", f["five"]], 0, pages_are([2, 3])),
        ("pages: overlapping list", ["--format", "jsonl", "-p", "2-4,3,1-2", f["five"]], 0, pages_are([1, 2, 3, 4])),
        ("pages: past the end", ["--format", "jsonl", "-p", "4-,9,7-8", f["five"]], 0, pages_are([4, 5])),
        ("pages: -l past the end", ["--format", "jsonl", "-f", "4", "-l", "99", f["five"]], 0, pages_are([4, 5])),
        ("pages: list within -f", ["--format", "jsonl", "-p", "1-4", "-f", "3", f["five"]], 0, pages_are([3, 4])),
        ("pages: none selected", ["-p", "8-", f["five"]], 2, usage("page list '8-' selects no page (the last page is 5)")),
        ("pages: single page past the end", ["-p", "9", f["five"]], 2, usage("selects no page")),
        ("pages: list outside -f/-l", ["-p", "1-2", "-f", "3", f["five"]], 2, usage("selects no page within -f/-l")),
        ("pages: reversed range", ["-p", "3-2", f["five"]], 2, usage("reversed")),
        ("pages: reversed -f/-l", ["-f", "3", "-l", "2", f["five"]], 2, usage("first page after last")),
        ("pages: page 0", ["-p", "0", f["five"]], 2, usage("bad page list")),
        ("pages: empty item", ["-p", "1,,2", f["five"]], 2, usage("bad page list")),
        # granularities
        ("granularity glyph", ["-g", "glyph", f["five"]], 0, text_is(five_text)),
        ("granularity word", ["-g", "word", f["five"]], 0,
         text_is("".join("Page\n%d\n\f" % i for i in range(1, 6)))),
        ("granularity line", ["-g", "line", f["five"]], 0, text_is(five_text)),
        ("granularity zone", ["-g", "zone", f["five"]], 0, text_is("".join("Page %d\n\n\f" % i for i in range(1, 6)))),
        ("granularity page", ["-g", "page", f["five"]], 0, text_is(five_text)),
        ("granularity unknown", ["-g", "char", f["five"]], 2, usage("granularity")),
        # output forms
        ("jsonl equals the char records", ["--format", "jsonl", "--color", f["layout"]], 0,
         records_equal(f["layout"], "granularity=glyph")),
        ("jsonl equals the records topdown", ["--format=jsonl", "--color", "--page-options",
                                              "topdown={output}", f["mapped"]], 0,
         records_equal(f["mapped"], "granularity=glyph topdown={output}")),
        ("jsonl char of surrogate, emoji, ligature", ["--format", "jsonl", f["mapped"]], 0, mapped_chars),
        ("jsonl page lines: visible size and rotation", ["--format", "jsonl", f["turned"]], 0,
         page_lines_are([{"page": 1, "width": 612, "height": 792, "rotate": 0},
                         {"page": 2, "width": 500, "height": 200, "rotate": 90}])),
        ("jsonl font line once, before the first record", ["--format", "jsonl", f["layout"]], 0,
         fonts_are([{"font": 0, "name": "Helvetica", "type": "Type 1", "embedded": False}])),
        ("jsonl font lines of two fonts", ["--format", "jsonl", f["two_fonts"]], 0,
         fonts_are([{"font": 0, "name": "Helvetica", "type": "Type 1", "embedded": False},
                    {"font": 1, "name": "Courier-Bold", "type": "Type 1", "embedded": False}])),
        ("text equals the reviewed file", [f["layout"]], 0, text_is(layout_text)),
        ("text to OUT", [f["five"], out_file], 0,
         lambda out, err: (out == "" and open(out_file, encoding="utf-8").read() == five_text) or out),
        ("text to '-'", [f["five"], "-"], 0, text_is(five_text)),
        ("text without C0 controls", [f["controls"]], 0, no_controls),
        # passwords
        ("password with brace, blank, backslash", ["--password", PASSWORD, f["encrypted"]], 0, text_is(five_text)),
        ("password file from stdin", ["--password-file", "-", f["encrypted"]], 0, text_is(five_text),
         (PASSWORD + "\r\n").encode()),
        ("password file, first line", ["--password-file", pw_file, f["encrypted"]], 0, text_is(five_text)),
        # a NUL would cut the password short: refused, not tried as "p}"
        ("password file with a NUL", ["--password-file", "-", f["encrypted"]], 2, usage("holds a NUL"),
         b"p}\0 w\\\n"),
        ("wrong password", ["--password", "p}", f["encrypted"]], 1,
         lambda out, err: (out == "" and err == wrong) or err),
        ("no password", [f["encrypted"]], 1, lambda out, err: err == wrong or err),
        ("wrong password, jsonl", ["--format", "jsonl", f["encrypted"]], 1,
         lambda out, err: (jsonl(out) == [{"error": 8104, "message": wrong.split(": ", 4)[-1].rstrip("\n")}]
                           and err == wrong) or out),
        ("wrong password, quiet", ["-q", f["encrypted"]], 1, lambda out, err: err == "" or err),
        # failures on the way
        ("broken page", [f["broken"]], 3, broken_text),
        # the library's warnings: each once, after the text, not an error
        # the command reports (the broken page's)
        ("library warning", [f["nofont"]], 0, lambda out, err: (out == "\fPage 2\n\f" and err == (
            "zep_extract: %s: page 1: warning [8210]: Page contains text, but no font has been set (2 times)\n"
            % f["nofont"])) or err),
        ("library warning, quiet", ["-q", f["nofont"]], 0, lambda out, err: err == "" or err),
        ("broken page, jsonl", ["--format", "jsonl", f["broken"]], 3, broken_jsonl),
        ("timeout ends the run", ["--timeout", "2", f["slow"]], 3, timeout),
        # command line
        ("no file", [], 2, usage("no input file")),
        ("unknown option", ["--fast", f["five"]], 2, usage("unknown option")),
        # the library's option lists are checked there: a bad one is a
        # usage error all the same
        ("bad --doc-options", ["--doc-options", "bogus=1", f["five"]], 2, usage("Unknown option 'bogus'")),
        ("bad --page-options", ["--page-options", "bogus=1", f["five"]], 2,
         lambda out, err: (err.count("Unknown option 'bogus'") == 1 and "--help" in err) or err),
        ("missing value", [f["five"], "-p"], 2, usage("needs a value")),
        ("--color without jsonl", ["--color", f["five"]], 2, usage("jsonl")),
        # Debian's poppler-data (installed by the set-up) serves the
        # predefined CMaps without a resource file
        ("Japanese and Chinese through poppler-data", [f["cjk"]], 0,
         text_is("\u65e5\u672c\u8a9e\n\u4e2d\u6587\n\f") if os.path.isdir(CMAP_ROOT)
         else lambda out, err: True),
        ("help", ["--help"], 0, lambda out, err: out.startswith("usage: zep_extract") or out),
        # input from a pipe; OUT only once the document has opened
        ("stdin from a pipe", ["-", "-"], 0, text_is(five_text), five_bytes),
        ("stdin, jsonl", ["--format", "jsonl", "-f", "5", "-"], 0, pages_are([5]), five_bytes),
        ("stdin not a PDF", ["-"], 1, lambda out, err: err.startswith("zep_extract: standard input: [") or err,
         b"not a PDF\n"),
        ("stdin for document and password", ["--password-file", "-", "-"], 2, usage("both")),
        ("OUT untouched: wrong password", ["--password", "x", f["encrypted"], kept], 1, out_untouched),
        ("OUT not created: wrong password, jsonl", ["--format", "jsonl", f["encrypted"], absent], 1,
         out_untouched),
        ("OUT untouched: -f past the end", ["-f", "6", f["five"], kept], 2,
         lambda out, err: (out_untouched(out, err) is True and "first page 6 after the last page 5" in err) or err),
        # pdftotext's spellings
        ("-v", ["-v"], 0, lambda out, err: re.match(r"zep_extract \d+\.\d+\.\d+ \(library \d+\.\d+\)\n$", out)
         is not None or out),
        ("-h", ["-h"], 0, lambda out, err: out.startswith("usage: zep_extract") or out),
        ("-q", ["-q", "-p", "2", f["broken"]], 3, lambda out, err: err == "" or err),
        ("-nopgbrk", ["-nopgbrk", "-f", "2", "-l", "3", f["five"]], 0, text_is("Page 2\nPage 3\n")),
        ("-enc UTF-8", ["-enc", "UTF-8", "-f", "5", f["five"]], 0, text_is("Page 5\n\f")),
        ("-enc Latin1", ["-enc", "Latin1", f["five"]], 2, usage("output is UTF-8")),
        ("-opw", ["-opw", PASSWORD, f["encrypted"]], 0, text_is(five_text)),
        ("-upw", ["-upw", PASSWORD, f["encrypted"]], 0, text_is(five_text)),
        ("-raw", ["-raw", f["layout"]], 0, text_is(layout_text)),
        ("-layout refused, no nearest", ["-layout", f["five"]], 2,
         lambda out, err: (out == "" and "unknown option '-layout': no output keeps" in err and "nearest" not in err)
         or err),
        ("-bbox refused", ["-bbox", f["five"]], 2, nearest("--format jsonl")),
        ("typo refused", ["--pasword", "x", f["five"]], 2, nearest("--password")),
        ("unrelated option, no nearest", ["--zzzzzzzz", f["five"]], 2,
         lambda out, err: (out == "" and "unknown option '--zzzzzzzz'\n" in err) or err),
        ("progress not through a pipe", [f["many"], out_file], 0, lambda out, err: err == "" or err),
    ]

    failures = 0
    # the default is page granularity: the reading order's lines
    rc, out, err = run([f["layout"]], pin=False)
    rc2, out2, _ = run(["-g", "page", f["layout"]])
    if rc != 0 or out != out2 or err:
        failures += 1
        print("FAIL default granularity: %r, want %r" % (out, out2))
    else:
        print("ok   default granularity")
    for row in table:
        name, args, status, check = row[:4]
        stdin = row[4] if len(row) > 4 else b""
        rc, out, err = run(args, stdin)
        verdict = check(out, err) if rc == status else "status %d, want %d; stderr %r" % (rc, status, err[-300:])
        if verdict is not True:
            failures += 1
            print("FAIL %s: %s" % (name, verdict))
        else:
            print("ok   %s" % name)

    # on a terminal: "page N/M" rewritten in place and erased at the end;
    # the text itself unchanged in OUT; nothing for 20 pages, with -q, or
    # when the text goes to the terminal too
    rc, tty = under_terminal([f["many"], out_file])
    many_text = "".join("P%d\n\f" % i for i in range(1, 26))
    if rc != 0 or "\rpage 1/25" not in tty or not tty.endswith(" \r") or \
            open(out_file, encoding="utf-8").read() != many_text:
        failures += 1
        print("FAIL progress on a terminal: %d %r" % (rc, tty))
    else:
        print("ok   progress on a terminal")
    for args in (["-q", f["many"], out_file], [f["five"], out_file], [f["many"], "-"]):
        rc, tty = under_terminal(args)
        if rc != 0 or (tty != "" if args[-1] != "-" else tty.replace("\r\n", "\n") != many_text):
            failures += 1
            print("FAIL no progress %s: %r" % (args[:-1], tty))
        else:
            print("ok   no progress %s" % " ".join(os.path.basename(a) for a in args))

    failures += output_cases(f, work, five_bytes, five_text)

    # the host locale changes neither numbers nor the UTF-8 output
    for args in (["--format", "jsonl", "--color", f["layout"]], [f["mapped"]]):
        base = run(args)
        for loc in ("de_DE.UTF-8", "tr_TR.UTF-8", "C"):
            got = run(args, env={"LC_ALL": loc})
            if got != base or base[0] != 0:
                failures += 1
                print("FAIL locale %s %s: %r" % (loc, args[0], got[1][:200]))
    print("ok   locales" if failures == 0 else "")

    print("%d failed" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
