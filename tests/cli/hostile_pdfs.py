#!/usr/bin/python3
"""Small PDF files whose stated counts are hostile: a claimed page count, a
save depth, a nesting, a length or a size far beyond what the file holds or
what any real document needs. Every builder takes the count n and returns the
file; the hostile table (hostile_test.py) and the count sweep
(tools/count_sweep.py) use them. As a program it writes every case:
    hostile_pdfs.py OUTDIR"""
import os
import struct
import sys
import zlib

FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
TXT = b"BT /F1 12 Tf 72 700 Td (Hello hostile) Tj ET\n"
DESCR = (b"<< /Type /FontDescriptor /FontName /X /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
         b"/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 %s>>")


def write_pdf(objs, size=None, root=1):
    """objs: object number -> body; numbers may leave gaps."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offs = {}
    for n in sorted(objs):
        offs[n] = len(out)
        out += b"%d 0 obj\n" % n + objs[n] + b"\nendobj\n"
    mx = max(objs) + 1
    xo = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % mx
    for n in range(1, mx):
        out += (b"%010d 00000 n \n" % offs[n]) if n in offs else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %s /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        b"%d" % mx if size is None else size, root, xo)
    return bytes(out)


def stream(data, extra=b"", compress=False):
    if compress:
        data = zlib.compress(data)
        extra += b" /Filter /FlateDecode"
    return b"<< /Length %d %s>>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def simple(content=TXT, pages_extra=b"", page_extra=b"", res_extra=b"", font=FONT, extra=None, compress=False,
           catalog_extra=b"", size=None, count=1, mediabox=b"[0 0 612 792]"):
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R %s>>" % catalog_extra,
            2: b"<< /Type /Pages /Kids [3 0 R] /Count %d %s>>" % (count, pages_extra),
            3: b"<< /Type /Page /Parent 2 0 R /MediaBox %s /Resources << /Font << /F1 5 0 R >> %s>> "
               b"/Contents 4 0 R %s>>" % (mediabox, res_extra, page_extra),
            4: stream(content, compress=compress),
            5: font}
    objs.update(extra or {})
    return write_pdf(objs, size=size)


# ---- the page tree ---------------------------------------------------------

def count_claim(n):
    """/Count n over one real page."""
    return simple(count=n)


def count_broken_kid(n):
    """/Count n and a single kid that is no object of the file."""
    return write_pdf({1: b"<< /Type /Catalog /Pages 2 0 R >>",
                      2: b"<< /Type /Pages /Kids [3 0 R] /Count %d >>" % n,
                      4: stream(b"")})


def pages_flat(n):
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 4: stream(TXT), 5: FONT}
    kids = b" ".join(b"%d 0 R" % (10 + i) for i in range(n))
    objs[2] = (b"<< /Type /Pages /Kids [%s] /Count %d /Resources << /Font << /F1 5 0 R >> >> "
               b"/MediaBox [0 0 612 792] >>" % (kids, n))
    for i in range(n):
        objs[10 + i] = b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>"
    return write_pdf(objs)


def pages_deep(n):
    """A chain of n page-tree nodes above the one page."""
    objs = {1: b"<< /Type /Catalog /Pages 10 0 R >>", 4: stream(TXT), 5: FONT}
    for i in range(n):
        objs[10 + i] = b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % (11 + i)
    objs[10 + n] = (b"<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
                    b"/Contents 4 0 R >>")
    return write_pdf(objs)


def pages_cycle(n=0):
    return write_pdf({1: b"<< /Type /Catalog /Pages 2 0 R >>",
                      2: b"<< /Type /Pages /Kids [6 0 R 3 0 R] /Count 2 >>",
                      6: b"<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 6 0 R] /Count 1 >>",
                      3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                         b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
                      4: stream(TXT), 5: FONT})


def mediabox_ref_cycle(n):
    """The MediaBox through a cycle of n references."""
    objs = {}
    for i in range(n):
        objs[10 + i] = b"%d 0 R" % (11 + i)
    objs[10 + n] = b"10 0 R"
    return simple(extra=objs, mediabox=b"10 0 R")


# ---- objects and streams ---------------------------------------------------

def nested_arrays(n):
    return simple(page_extra=b"/Foo " + b"[" * n + b"]" * n)


def nested_dicts(n):
    return simple(page_extra=b"/Foo " + b"<</A " * n + b">>" * n)


def long_array(n):
    return simple(page_extra=b"/Foo [" + b"0 " * n + b"]")


def long_dict(n):
    return simple(page_extra=b"/Foo <<" + b"".join(b"/K%d %d " % (i, i) for i in range(n)) + b">>")


def xref_size(n):
    return simple(size=b"%d" % n)


def length_claim(n):
    return simple(extra={4: b"<< /Length %d >>\nstream\n" % n + TXT + b"\nendstream"})


def objstm(n, first=None):
    """An object stream holding the page tree, with /N n (and /First)."""
    inner = [b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
             b"/Contents 4 0 R >>"]
    hdr = body = b""
    for i, o in zip((2, 3), inner):
        hdr += b"%d %d " % (i, len(body))
        body += o + b" "
    f = len(hdr) if first is None else first
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offs = {}

    def add(num, b):
        offs[num] = len(out)
        out.extend(b"%d 0 obj\n" % num + b + b"\nendobj\n")
    add(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    add(4, stream(TXT))
    add(5, FONT)
    add(6, stream(zlib.compress(hdr + body), b"/Type /ObjStm /N %d /First %d /Filter /FlateDecode" % (n, f)))

    def row(t, a, b):
        return bytes([t]) + a.to_bytes(4, "big") + b.to_bytes(2, "big")
    xo = len(out)
    rows = [row(0, 0, 65535), row(1, offs[1], 0), row(2, 6, 0), row(2, 6, 1), row(1, offs[4], 0),
            row(1, offs[5], 0), row(1, offs[6], 0), row(1, xo, 0)]
    out.extend(b"7 0 obj\n" + stream(b"".join(rows), b"/Type /XRef /Size 8 /W [1 4 2] /Root 1 0 R") +
               b"\nendobj\nstartxref\n%d\n%%%%EOF\n" % xo)
    return bytes(out)


def flate_bomb(mb, byte=b"\0"):
    co = zlib.compressobj(9)
    chunk = byte * (1 << 20)
    return b"".join([co.compress(chunk) for _ in range(mb)] + [co.flush()])


def content_bomb(mb):
    return simple(extra={4: stream(flate_bomb(mb), b"/Filter /FlateDecode")})


def font_bomb(mb):
    """An embedded TrueType program that inflates to mb megabytes."""
    return simple(font=b"<< /Type /Font /Subtype /TrueType /BaseFont /X /FirstChar 32 /LastChar 126 /Widths [] "
                       b"/FontDescriptor 7 0 R >>",
                  extra={7: DESCR % b"/FontFile2 8 0 R ", 8: stream(flate_bomb(mb), b"/Filter /FlateDecode")})


# ---- fonts -----------------------------------------------------------------

def tt_numglyphs(n=0xFFFF):
    """A TrueType program whose maxp and hhea claim n glyphs and metrics."""
    n = min(n, 0xFFFF)
    t = {b"head": struct.pack(">IIIIHHqqhhhhHHhhh", 0x10000, 0x10000, 0, 0x5F0F3CF5, 0, 1000, 0, 0, 0, 0, 1000,
                              1000, 0, 8, 2, 1, 0),
         b"maxp": struct.pack(">IH", 0x5000, n),
         b"hhea": struct.pack(">IhhhHhhhhhhhhhhhH", 0x10000, 800, -200, 0, 1000, 0, 0, 1000, 1, 0, 0, 0, 0, 0, 0, 0,
                              n),
         b"hmtx": b"\0" * 8, b"loca": b"\0" * 8, b"glyf": b"", b"cmap": struct.pack(">HH", 0, 0)}
    out = struct.pack(">IHHHH", 0x10000, len(t), 16, 0, 0)
    off = 12 + 16 * len(t)
    body = dirs = b""
    for tag in sorted(t):
        d = t[tag]
        dirs += struct.pack(">4sIII", tag, 0, off + len(body), len(d))
        body += d + b"\0" * ((4 - len(d) % 4) % 4)
    prog = out + dirs + body
    return simple(font=b"<< /Type /Font /Subtype /TrueType /BaseFont /X /FirstChar 32 /LastChar 126 "
                       b"/FontDescriptor 7 0 R >>", extra={7: DESCR % b"/FontFile2 8 0 R ", 8: stream(prog)})


def cff_charstrings(n):
    """A CFF program whose CharStrings INDEX claims n glyphs, data cut short."""
    n = min(n, 0xFFFF)
    hdr = bytes([1, 0, 4, 1])

    def index(items):
        if not items:
            return b"\0\0"
        offs = [1]
        for it in items:
            offs.append(offs[-1] + len(it))
        return struct.pack(">HB", len(items), 1) + bytes(offs) + b"".join(items)

    def top(cs_off):
        return b"\x1d" + struct.pack(">i", cs_off) + b"\x11" + b"\x1d" + struct.pack(">i", 0) * 2 + b"\x12"
    name = index([b"X"])
    cs_off = len(hdr) + len(name) + len(index([top(0)])) + 4
    prog = hdr + name + index([top(cs_off)]) + b"\0\0" * 2 + struct.pack(">HBII", n, 4, 1, 1 << 30)
    return simple(font=b"<< /Type /Font /Subtype /Type1 /BaseFont /X /FirstChar 32 /LastChar 126 "
                       b"/FontDescriptor 7 0 R >>",
                  extra={7: DESCR % b"/FontFile3 8 0 R ", 8: stream(prog, b"/Subtype /Type1C")})


def cid_widths(n):
    """CID /W ranges covering n CIDs, and /W pairs listing n/100 widths."""
    return simple(b"BT /F1 12 Tf 72 700 Td <00410042> Tj ET",
                  font=b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                       b"/DescendantFonts [9 0 R] >>",
                  extra={9: b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << /Registry (Adobe) "
                            b"/Ordering (Identity) /Supplement 0 >> /W [0 %d 500 0 [%s]] /DW 1000 "
                            b"/FontDescriptor 7 0 R >>" % (n, b"600 " * max(1, n // 100)),
                         7: DESCR % b""})


def simple_widths(n):
    """/FirstChar 0 /LastChar n with a short /Widths, Type 3 and TrueType."""
    return simple(font=b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] "
                       b"/CharProcs << >> /Encoding << /Differences [0 /a] >> /FirstChar 0 /LastChar %d "
                       b"/Widths [%s] >>" % (n, b"500 " * max(1, n // 100)))


def type3_glyphs(n):
    """A Type 3 font with n glyph procedures in /CharProcs and /Differences."""
    procs = b" ".join(b"/g%d 6 0 R" % i for i in range(n))
    diffs = b" ".join(b"/g%d" % i for i in range(n))
    return simple(b"BT /F1 12 Tf 72 700 Td (ABCDEFGH) Tj ET",
                  font=b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] "
                       b"/CharProcs << %s >> /Encoding << /Differences [0 %s] >> /FirstChar 0 /LastChar 255 "
                       b"/Widths [%s] >>" % (procs, diffs, b"500 " * 256),
                  extra={6: stream(b"500 0 d0 0 0 100 100 re f")})


def tounicode_ranges(n):
    """A ToUnicode CMap with n bfrange and n bfchar entries (the counts as stated)."""
    rng = b"".join(b"<%04X> <%04X> <%04X>\n" % (i, i, 0x41 + i % 26) for i in range(n))
    chars = b"".join(b"<%04X> <%04X>\n" % (i, 0x61 + i % 26) for i in range(n))
    cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
            b"1 begincodespacerange <0000> <FFFF> endcodespacerange\n%d beginbfrange\n%sendbfrange\n"
            b"%d beginbfchar\n%sendbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end"
            % (n, rng, n, chars))
    return simple(b"BT /F1 12 Tf 72 700 Td <00010002000300040005> Tj ET",
                  font=b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                       b"/DescendantFonts [9 0 R] /ToUnicode 6 0 R >>",
                  extra={9: b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << /Registry (Adobe) "
                            b"/Ordering (Identity) /Supplement 0 >> /DW 500 /FontDescriptor 7 0 R >>",
                         7: DESCR % b"", 6: stream(cmap, compress=True)})


# ---- content ---------------------------------------------------------------

def q_saves(n):
    return simple(b"q " * n + TXT, compress=True)


def marked_content(n):
    """n nested marked-content sequences never closed, then n closed pairs."""
    return simple(b"/P <</MCID 0>> BDC " * n + b"/Span BMC EMC " * n + TXT, compress=True)


def text_glyphs(n):
    """One string of n glyphs."""
    return simple(b"BT /F1 1 Tf 0 0 Td (" + b"x" * n + b") Tj ET " + TXT, compress=True)


def form_chain(n):
    """n forms, each drawing the next."""
    objs = {}
    for i in range(n):
        body = b"/Fm Do" if i < n - 1 else TXT
        nxt = b"/XObject << /Fm %d 0 R >>" % (21 + i) if i < n - 1 else b""
        objs[20 + i] = stream(body, b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                    b"/Resources << /Font << /F1 5 0 R >> %s >>" % nxt)
    return simple(b"/Fm Do", res_extra=b"/XObject << /Fm 20 0 R >>", extra=objs)


def form_fanout(levels, fan=10):
    """levels forms, each drawing the next fan times: fan^levels draws."""
    objs = {}
    for i in range(levels):
        last = i == levels - 1
        nxt = b"" if last else b"/XObject << /Fm %d 0 R >>" % (21 + i)
        objs[20 + i] = stream(TXT if last else b"/Fm Do " * fan,
                              b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                              b"/Resources << /Font << /F1 5 0 R >> %s >>" % nxt)
    return simple(b"/Fm Do", res_extra=b"/XObject << /Fm 20 0 R >>", extra=objs)


def form_self(n=0):
    """A form that draws itself twice before its text."""
    return simple(b"/Fm Do " + TXT, res_extra=b"/XObject << /Fm 6 0 R >>",
                  extra={6: stream(b"/Fm Do /Fm Do " + TXT,
                                   b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] "
                                   b"/Resources << /Font << /F1 5 0 R >> /XObject << /Fm 6 0 R >> >>")})


def forms_mutual(n=0):
    """Two forms that draw each other, each with its own text."""
    res = b"/Resources << /Font << /F1 5 0 R >> /XObject << /A 6 0 R /B 7 0 R >> >>"
    return simple(b"/A Do", res_extra=b"/XObject << /A 6 0 R >>",
                  extra={6: stream(b"BT /F1 12 Tf 72 700 Td (form A) Tj ET /B Do",
                                   b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + res),
                         7: stream(b"BT /F1 12 Tf 72 680 Td (form B) Tj ET /A Do",
                                   b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + res)})


def pattern_chain(n):
    """n tiling patterns, each painting with the next; text filled with the first."""
    objs = {}
    for i in range(n):
        last = i == n - 1
        body = b"0 0 10 10 re f" if last else b"/Pattern cs /P scn 0 0 10 10 re f"
        res = b"" if last else b"/Pattern << /P %d 0 R >>" % (21 + i)
        objs[20 + i] = stream(body, b"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] "
                                    b"/XStep 10 /YStep 10 /Resources << %s >>" % res)
    return simple(b"/Pattern cs /P scn " + TXT, res_extra=b"/Pattern << /P 20 0 R >>", extra=objs)


def sampled_function(n):
    """Text in a Separation colour whose tint transform claims n samples."""
    return simple(b"/CS0 cs 0.5 scn " + TXT, res_extra=b"/ColorSpace << /CS0 [/Separation /Spot /DeviceRGB 6 0 R] >>",
                  extra={6: stream(b"\x80" * 16, b"/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [%d] "
                                                b"/BitsPerSample 8" % n)})


def image_dims(n):
    """An image n by n pixels with 100 bytes of data."""
    return simple(b"q 612 0 0 792 0 0 cm /Im1 Do Q\n" + TXT, res_extra=b"/XObject << /Im1 6 0 R >>",
                  extra={6: stream(b"\0" * 100, b"/Type /XObject /Subtype /Image /Width %d /Height %d "
                                                b"/ColorSpace /DeviceRGB /BitsPerComponent 8" % (n, n))})


def dct_dims(n):
    n = min(n, 65535)
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 17, 8, n, n, 3) + b"\x01\x11\x00\x02\x11\x00\x03\x11\x00"
    dqt = b"\xff\xdb" + struct.pack(">H", 67) + b"\x00" + bytes([1] * 64)
    jpeg = b"\xff\xd8" + dqt + sof + b"\xff\xd9"
    return simple(b"q 612 0 0 792 0 0 cm /Im1 Do Q\n" + TXT, res_extra=b"/XObject << /Im1 6 0 R >>",
                  extra={6: stream(jpeg, b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                                         b"/BitsPerComponent 8 /Filter /DCTDecode" % (n, n))})


# ---- document level ---------------------------------------------------------

def annotations(n):
    annots = b" ".join(b"6 0 R" for _ in range(n))
    return simple(page_extra=b"/Annots [%s]" % annots,
                  extra={6: b"<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S /URI /URI (x) >> >>"})


def fields(n):
    """An AcroForm of n text fields (one object each), also the page's widgets."""
    extra = {}
    refs = b" ".join(b"%d 0 R" % (100 + i) for i in range(n))
    for i in range(n):
        extra[100 + i] = (b"<< /FT /Tx /T (f%d) /V (v%d) /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /P 3 0 R >>"
                          % (i, i))
    return simple(page_extra=b"/Annots [%s]" % refs, catalog_extra=b"/AcroForm << /Fields [%s] >>" % refs,
                  extra=extra)


def outlines(n):
    """n outline items in one list, whose /Count claims ten times as many."""
    extra = {6: b"<< /Type /Outlines /First 100 0 R /Last %d 0 R /Count %d >>" % (99 + n, 10 * n)}
    for i in range(n):
        prev = b"/Prev %d 0 R " % (99 + i) if i else b""
        nxt = b"/Next %d 0 R " % (101 + i) if i < n - 1 else b""
        extra[100 + i] = b"<< /Title (o%d) /Parent 6 0 R %s%s/Dest [3 0 R /Fit] >>" % (i, prev, nxt)
    return simple(catalog_extra=b"/Outlines 6 0 R", extra=extra)


# Every case of the generator the issue came with, at its stated size.
CASES = {
    "one_page": simple,
    "deep_array_obj": lambda: nested_arrays(10 ** 6),
    "deep_dict_obj": lambda: nested_dicts(10 ** 6),
    "deep_array_content": lambda: simple(b"[" * 10 ** 6 + b"]" * 10 ** 6 + b" pop\n" + TXT),
    "pagetree_cycle": pages_cycle,
    "count_2p31": lambda: count_claim(2 ** 31),
    "count_2p31m1": lambda: count_claim(2 ** 31 - 1),
    "count_1e8": lambda: count_claim(10 ** 8),
    "count_1e6": lambda: count_claim(10 ** 6),
    "count_broken_kid": lambda: count_broken_kid(213804087),
    "q_1e6": lambda: q_saves(10 ** 6),
    "xref_size_2p31": lambda: xref_size(2 ** 31),
    "font_bomb": lambda: font_bomb(2048),
    "content_bomb": lambda: content_bomb(2048),
    "font_numglyphs_ffff": tt_numglyphs,
    "cff_charstrings_huge": lambda: cff_charstrings(0xFFFF),
    "cid_w_range_2p30": lambda: cid_widths(2 ** 30),
    "type3_lastchar_2p30": lambda: simple_widths(2 ** 30),
    "dct_65535": lambda: dct_dims(65535),
    "raw_image_65535_short": lambda: image_dims(65535),
    "objstm_N_2p31": lambda: objstm(2 ** 31 - 1),
    "objstm_N_1e8": lambda: objstm(10 ** 8),
    "objstm_N_neg": lambda: objstm(-5),
    "objstm_first_past_end": lambda: objstm(2, first=1 << 30),
    "pagetree_depth_50k": lambda: pages_deep(50000),
    "form_self_recursion": form_self,
    "forms_mutual_recursion": forms_mutual,
    "form_fanout_1e7": lambda: form_fanout(8),
    "form_chain_60": lambda: form_chain(60),
    "length_huge": lambda: length_claim(2 ** 31 - 1),
    "mediabox_ref_cycle_1e5": lambda: mediabox_ref_cycle(100000),
}

if __name__ == "__main__":
    for name, make in CASES.items():
        with open(os.path.join(sys.argv[1], name + ".pdf"), "wb") as f:
            f.write(make())
