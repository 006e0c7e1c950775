#!/usr/bin/env python3
"""Generates generated/core/kq_chartabs_data.inc: the glyph-name, character and
encoding tables of the core, from the Debian packages that ship the
published data. The output is checked in; run this only to regenerate it.

Inputs (Debian bookworm packages, installed or unpacked under --root):
  aglfn            /usr/share/aglfn/glyphlist.txt, aglfn.txt, zapfdingbats.txt
                   (Adobe Glyph List 2.0, AGL for New Fonts, ZapfDingbats list;
                   BSD-3-Clause, Copyright Adobe)
  texlive-base     .../fonts/map/glyphlist/pdfglyphlist.txt (standard Latin
                   names), texglyphlist.txt and .../tex/generic/pdftex/
                   glyphtounicode.tex (glyph names of TeX fonts;
                   lcdf-typetools, GPL-2+ data lists), .../fonts/afm/public/
                   amsfonts/cm/cmex10.afm (glyph names of the TeX math
                   extension font; OFL)
  poppler-data     /usr/share/poppler/nameToUnicode/* (per-script glyph
                   names; Adobe data, BSD-3-Clause/GPL-2)
  python3-fonttools  fontTools/cffLib/__init__.py (CFF standard strings; MIT)
  python3-pdfminer   pdfminer/latin_enc.py (the Latin encodings table of the
                   PDF reference; MIT)
  unicode-data     /usr/share/unicode/UnicodeData.txt, DerivedAge.txt
                   (Unicode licence)
  xfonts-encodings /usr/share/fonts/X11/encodings/adobe-dingbats.enc.gz (the
                   ZapfDingbats codes with names and Unicode values; MIT)
  libgs10-common   /usr/share/ghostscript/10.00.0/Resource/Init/gs_mex_e.ps,
                   gs_sym_e.ps (MacExpert and Symbol encodings; AGPL-3 files,
                   only the glyph-name order is taken), Resource/Decoding/
                   Unicode (glyph names met in fonts beside the Adobe lists)
  texlive-latex-extra  .../tex/latex/pdfx/glyphtounicode-cmr.tex,
                   glyphtounicode-ntx.tex (glyph names of the Computer Modern
                   and newtx fonts; LPPL)
  texlive-lang-czechslovak  .../tex/csplain/fonts/glyphtounicode-cs.tex
                   (glyph names of the CS fonts)
  groff            /usr/share/groff/*/font/devlj4/generate/wingdings.map (the
                   Wingdings codes with Unicode values; GPL-3+ data)
  libc-bin         iconv IBM1047 and IBM037 (glibc charmaps; LGPL-2.1+)
  python3          html.entities (HTML 4 entities; PSF licence)

Command:
  apt-get install aglfn texlive-base python3-fonttools python3-pdfminer \
      unicode-data libgs10-common poppler-data xfonts-encodings groff \
      texlive-latex-extra texlive-lang-czechslovak
  python3 tools/gen_chartabs.py
or, with the packages unpacked by dpkg-deb -x into DIR:
  python3 tools/gen_chartabs.py --root DIR
It writes generated/core/kq_chartabs_data.inc and generated/core/kq_encoding_data.inc.
"""

import argparse
import ast
import glob
import gzip
import html.entities
import os
import re
import subprocess
import sys

ap = argparse.ArgumentParser()
ap.add_argument("--root", default="/")
ap.add_argument("--gsroot", default="/")
ap.add_argument("--out", default="generated/core", help="folder of the two generated files")
args = ap.parse_args()


def path(*parts, root=None):
    return os.path.join(root or args.root, *parts)


def gs_file(name, folder="Init"):
    hits = sorted(glob.glob(path("usr/share/ghostscript/*/Resource", folder, name, root=args.gsroot)))
    if not hits:
        sys.exit("missing ghostscript file " + name)
    return hits[-1]


def data_lines(fname, comment="#"):
    with open(fname, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith(comment):
                yield line


def bytewise(name):
    return name.encode("ascii")


# --- published lists -------------------------------------------------------

AGL = {}  # name -> list of values (AGL 2.0)
for line in data_lines(path("usr/share/aglfn/glyphlist.txt")):
    n, v = line.split(";")
    AGL[n] = [int(x, 16) for x in v.split()]

AGLFN = set()
for line in data_lines(path("usr/share/aglfn/aglfn.txt")):
    AGLFN.add(line.split(";")[1])

ZADB = {}
for line in data_lines(path("usr/share/aglfn/zapfdingbats.txt")):
    n, v = line.split(";")
    ZADB[n] = int(v, 16)

TEXGL = {}
for line in data_lines(path("usr/share/texlive/texmf-dist/fonts/map/glyphlist/texglyphlist.txt")):
    n, v = line.split(";")
    TEXGL[n] = [int(x, 16) for x in v.split(",")[0].split()]

def x11_private_values(name):
    """(Unicode character name, private value) of the codes of an X11 encoding
    file that it maps into the private-use area; the comment names the
    character the code shows."""
    fname = path("usr/share/fonts/X11/encodings", name + ".enc.gz")
    rows, section = [], None
    with gzip.open(fname, "rt", encoding="ascii") as f:
        for line in f:
            body, _, comment = line.partition("#")
            words = body.split()
            if words and words[0] == "STARTMAPPING":
                section = words[1]
            elif section == "unicode" and len(words) == 2 and comment.strip():
                value = int(words[1], 0)
                if 0xE000 <= value <= 0xF8FF:
                    rows.append((comment.strip(), value))
    return rows


STDLATIN = [line.split(";")[0] for line in
            data_lines(path("usr/share/texlive/texmf-dist/fonts/map/glyphlist/pdfglyphlist.txt"))]

src = open(path("usr/lib/python3/dist-packages/fontTools/cffLib/__init__.py"), encoding="utf-8").read()
start = src.index("cffStandardStrings = [")
CFF = ast.literal_eval(src[src.index("[", start):src.index("]", start) + 1])

UDATA = {}  # code -> (category, decomposition)
for line in data_lines(path("usr/share/unicode/UnicodeData.txt")):
    f = line.split(";")
    UDATA[int(f[0], 16)] = (f[2], f[5], f[1])
UNAME = {u[2]: code for code, u in UDATA.items()}

# The core names: the older Adobe list (1.2), which no package ships. AGLFN's
# own history says how it was cut from that list (private-use values, the
# afii names and the commaaccent names were taken out; "ffi" and the like
# left out as not semantically mapped), so the older list is rebuilt as the
# single-valued AGL 2.0 names that are
#   - in AGLFN, or afii names, or commaaccent names;
#   - private-use names of the Adobe corporate use subarea (U+F634-U+F7FF) or
#     of the Symbol font's pieces (U+F8E5-U+F8FF); the later Thai
#     presentation names (U+F884-U+F899) are not among them;
#   - glyph names among the CFF standard strings (the Standard and Expert
#     character sets: superior and inferior figures, the f-ligatures);
#   - the short dot-accent names ("Cdot") beside AGLFN's "Cdotaccent".
# This gives 1050 names and, with the second values of the doubly mapped
# names, 1050 codes.
def is_core(n):
    vals = AGL[n]
    if len(vals) != 1:
        return False
    v = vals[0]
    return (n in AGLFN or n.startswith("afii") or "commaaccent" in n or
            0xF634 <= v <= 0xF7FF or 0xF8E5 <= v <= 0xF8FF or n in CFF_SET or
            (n.endswith("dot") and n[:-3] + "dotaccent" in AGLFN))


CFF_SET = set(CFF)
CORE = {n for n in AGL if is_core(n)}
DIFF = {n: v for n, v in AGL.items() if n not in CORE}

# Second values of the doubly mapped names of the older Adobe list.
DOUBLE = [("Delta", 0x0394), ("Omega", 0x03A9), ("Scedilla", 0xF6C1), ("Tcommaaccent", 0x0162),
          ("fraction", 0x2215), ("hyphen", 0x00AD), ("macron", 0x02C9), ("mu", 0x03BC),
          ("periodcentered", 0x2219), ("scedilla", 0xF6C2), ("space", 0x00A0),
          ("tcommaaccent", 0x0163)]
DOUBLE_OF = dict(DOUBLE)


def agl_value(name):
    if name in AGL:
        return AGL[name][0]
    if name in ZADB:
        return ZADB[name]
    sys.exit("no value for glyph name " + name)


# --- output helpers --------------------------------------------------------

out = []


def emit(s=""):
    out.append(s)


def c_str(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def name_table(cname, rows):
    rows = sorted(rows, key=lambda r: bytewise(r[0]))  # stable: sequence order kept
    emit(f"static const bas_glyphname_row {cname}[] = {{")
    for n, v in rows:
        emit(f"    {{0x{v:04X}, {c_str(n)}}},")
    emit("};")
    emit(f"static const int {cname}_size = {len(rows)};")
    emit()
    return rows


def code_table(cname, rows):
    seen = {}
    for n, v in rows:
        seen.setdefault(v, n)
    emit(f"static const bas_glyphname_row {cname}[] = {{")
    for v in sorted(seen):
        emit(f"    {{0x{v:04X}, {c_str(seen[v])}}},")
    emit("};")
    emit(f"static const int {cname}_size = {len(seen)};")
    emit()


def pair_table(cname, rows):
    rows = sorted(rows, key=lambda r: r[0])  # stable: sequence order kept
    emit(f"static const bas_pair_row {cname}[] = {{")
    for a, b in rows:
        emit(f"    {{0x{a:04X}, 0x{b:04X}}},")
    emit("};")
    emit(f"static const int {cname}_size = {len(rows)};")
    emit()


def multi_rows(code, values):
    return [(code, v) for v in values]


# --- glyph-name tables -----------------------------------------------------

emit("// Generated by tools/gen_chartabs.py; do not edit.")
emit("// Sources: Debian aglfn (Adobe Glyph List 2.0, AGLFN, ZapfDingbats list,")
emit("// BSD-3-Clause), texlive-base glyph lists, python3-fonttools (CFF strings),")
emit("// python3-pdfminer (Latin encodings), unicode-data, ghostscript encodings,")
emit("// glibc iconv IBM1047/IBM037, Python html.entities, poppler-data name lists,")
emit("// xfonts-encodings (Adobe Dingbats codes), TeX cmex10 glyph names,")
emit("// texlive-latex-extra and texlive-lang-czechslovak glyph maps, ghostscript's")
emit("// Unicode decoding, groff's Wingdings map.")
emit()

core_rows = [(n, AGL[n][0]) for n in CORE] + [(".notdef", 0)]
AGL_ROWS = name_table("tab_agl2uni", core_rows)


def preferred(cands):
    fn = sorted((n for n in cands if n in AGLFN), key=bytewise)
    return fn[0] if fn else sorted(cands, key=bytewise)[0]


by_code = {}
for n in CORE:
    by_code.setdefault(AGL[n][0], []).append(n)
uni2agl = {v: preferred(ns) for v, ns in by_code.items()}
# the second values of doubly mapped names get the further list's name
for n, v in DOUBLE:
    if v not in uni2agl:
        cands = [d for d, vals in DIFF.items() if vals == [v]]
        uni2agl[v] = preferred(cands) if cands else n
emit("static const bas_glyphname_row tab_uni2agl[] = {")
for v in sorted(uni2agl):
    emit(f"    {{0x{v:04X}, {c_str(uni2agl[v])}}},")
emit("};")
emit(f"static const int tab_uni2agl_size = {len(uni2agl)};")
emit()

diff_rows = [(n, v) for n, vals in DIFF.items() for v in vals]
DIFF_ROWS = name_table("tab_diffagl2uni", diff_rows)
# The further names name a code only where the core list has no name for it
# other than an afii number (U+0410 is "Acyrillic", not "afii10017").
core_named = {AGL[n][0] for n in CORE if not n.startswith("afii")}
code_table("tab_uni2diffagl", sorted(((n, vals[0]) for n, vals in DIFF.items()
                                      if len(vals) == 1 and vals[0] not in core_named),
                                     key=lambda r: bytewise(r[0])))

zadb_rows = list(ZADB.items()) + [("space", 0x0020)]
ZADB_ROWS = name_table("tab_zadb2uni", zadb_rows)
# The reverse table also takes the private values that the font's older
# Unicode mapping gave (the parenthesis ornaments at U+F8D7-U+F8E4), from
# X11's Adobe Dingbats encoding file.
zadb_by_value = {v: n for n, v in zadb_rows}
zadb_private = [(zadb_by_value[UNAME[cname]], v) for cname, v in x11_private_values("adobe-dingbats")
                if UNAME.get(cname) in zadb_by_value]
code_table("tab_uni2zadb", sorted(zadb_rows + zadb_private, key=lambda r: bytewise(r[0])))

# Names of real fonts outside the published lists. No package ships such a
# list; the closest published data are taken, each name once, first source
# first: names met in fonts that no list has (known rows), the TeX font
# names of lcdf-typetools (texglyphlist.txt and pdfTeX's glyphtounicode.tex),
# poppler's per-script name lists, and the glyph names of the TeX math
# extension font, which get the plane-16 private values U+10FF00 + code
# (tab_ctan_to_cmex maps those to ordinary characters).


def utf16(values):
    out = []
    for v in values:
        if v > 0xFFFF:
            v -= 0x10000
            out += [0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)]
        else:
            out.append(v)
    return out


G2U = {}
text = open(path("usr/share/texlive/texmf-dist/tex/generic/pdftex/glyphtounicode.tex"),
            encoding="ascii").read()
for m in re.finditer(r"\\pdfglyphtounicode\{([^}]*)\}\{([^}]*)\}", text):
    G2U[m.group(1)] = [int(x, 16) for x in m.group(2).split()]

POPPLER = []
for fname in sorted(glob.glob(path("usr/share/poppler/nameToUnicode/*"))):
    for line in data_lines(fname):
        v, n = line.split()[:2]
        POPPLER.append((n, [int(v, 16)]))

# code and glyph name of the first 128 codes of cmex10
CMEX_NAMES = []
for line in open(path("usr/share/texlive/texmf-dist/fonts/afm/public/amsfonts/cm/cmex10.afm"),
                 encoding="ascii"):
    fields = dict(f.strip().split(None, 1) for f in line.split(";") if len(f.split()) >= 2)
    if line.startswith("C ") and "N" in fields and 0 <= int(fields["C"]) < 128:
        CMEX_NAMES.append((int(fields["C"]), fields["N"]))

# the glyph names of further TeX fonts, as pdfTeX reads them (\p is the
# short form some files use)
def tex_glyph_map(fname):
    rows = []
    text = open(fname, encoding="latin-1").read()
    for m in re.finditer(r"\\(?:pdfglyphtounicode|p)\{([^}]*)\}\{([^}]*)\}", text):
        rows.append((m.group(1), [int(x, 16) for x in m.group(2).split()]))
    return rows


TEX_MORE = []
for fname in ("usr/share/texlive/texmf-dist/tex/latex/pdfx/glyphtounicode-cmr.tex",
              "usr/share/texlive/texmf-dist/tex/latex/pdfx/glyphtounicode-ntx.tex",
              "usr/share/texlive/texmf-dist/tex/csplain/fonts/glyphtounicode-cs.tex"):
    TEX_MORE += tex_glyph_map(path(fname))

# ghostscript's Unicode decoding: every name of a line takes its value
GS_NAMES = []
for line in open(gs_file("Unicode", "Decoding"), encoding="latin-1"):
    m = re.match(r"16#([0-9A-Fa-f]+)\s+([^%]*)", line)
    if m:
        GS_NAMES += [(n, [int(m.group(1), 16)]) for n in m.group(2).split()]

misnamed = [(".notavail", [0xFFFD]), (".null", [0x0000]), ("2bar", [0x01BB]),
            ("afii55333", [0x234C])]
misnamed += list(TEXGL.items()) + list(G2U.items()) + POPPLER
misnamed += [(n, [0x10FF00 + code]) for code, n in CMEX_NAMES]
# ligature names ("f_f_i") are the resolver's to split, and only when asked;
# a suffixed name of one font family (J.alt, y.alt) means another glyph in
# another family: such names resolve through their base name
misnamed += [(n, v) for n, v in TEX_MORE + GS_NAMES if "_" not in n and "." not in n[1:]]
known = set(AGL) | set(ZADB)
mis_rows = []
for n, vals in misnamed:
    vals = utf16(vals)
    if n in known or len(vals) > 3:
        continue
    known.add(n)
    mis_rows += [(n, v) for v in vals]
MIS_ROWS = name_table("tab_glyphname2unicode", mis_rows)

DOUBLE_ROWS = name_table("tab_double_mappping", DOUBLE)

# One hash index over the names of the five tables above, so resolving a
# glyph name takes one lookup instead of a binary search per table. A key
# holds the name's last eight bytes as the hash reads them (all of a name
# of up to eight bytes; longer ones compare their front in the pool), its
# single values (a bit in "has" each: 1 tab_agl2uni, 2 tab_double_mappping,
# 4 tab_zadb2uni) and the first row and row count of its lists. Open
# addressing with linear probing, at most half full; glyphname_hash must
# match its C++ twin in core/kq_chartabs.cpp.
M64 = (1 << 64) - 1
HASH_BITS = 14
HASH_MUL = 0xFF51AFD7ED558CCD


def load_le(b, at, n):
    return int.from_bytes(b[at:at + n], "little")


def name_tail(b):
    n = len(b)
    if n >= 8:
        return load_le(b, n - 8, 8)
    if n >= 4:
        return load_le(b, 0, 4) | (load_le(b, n - 4, 4) << 32)
    if n > 0:
        return b[0] | (b[n >> 1] << 8) | (b[n - 1] << 16)
    return 0


def glyphname_hash(name):
    b = bytewise(name)
    n = len(b)
    h = (n * 0x9E3779B97F4A7C15) & M64
    i = 0
    while i + 8 < n:
        h = ((h ^ load_le(b, i, 8)) * HASH_MUL) & M64
        h ^= h >> 32
        i += 8
    return ((h ^ name_tail(b)) * HASH_MUL) & M64


def first_rows(rows):
    first = {}
    for i, (n, v) in enumerate(rows):
        if n in first:
            first[n][1] += 1
        else:
            first[n] = [i, 1, v]
    return first


AGL_AT, DOUBLE_AT, ZADB_AT, DIFF_AT, MIS_AT = (
    first_rows(r) for r in (AGL_ROWS, DOUBLE_ROWS, ZADB_ROWS, DIFF_ROWS, MIS_ROWS))
for single in (AGL_AT, DOUBLE_AT, ZADB_AT):
    if any(c != 1 for _, c, _ in single.values()):
        sys.exit("a name repeats in a table the index keeps one value of")
KEY_NAMES = sorted(set(AGL_AT) | set(DOUBLE_AT) | set(ZADB_AT) | set(DIFF_AT) | set(MIS_AT),
                   key=bytewise)
while len(KEY_NAMES) * 2 > (1 << HASH_BITS):
    HASH_BITS += 1
if len(KEY_NAMES) >= 0xFFFF or max(len(n) for n in KEY_NAMES) > 255:
    sys.exit("the glyph-name index needs more slots or longer names")
slots = [0] * (1 << HASH_BITS)
for k, n in enumerate(KEY_NAMES):
    at = glyphname_hash(n) >> (64 - HASH_BITS)
    while slots[at]:
        at = (at + 1) & ((1 << HASH_BITS) - 1)
    slots[at] = k + 1
emit("static const char tab_glyphname_pool[] =")
pos = 0
offsets = []
for n in KEY_NAMES:
    offsets.append(pos)
    pos += len(n)
    emit(f"    {c_str(n)}")
emit(";")
emit("static const bas_glyphname_key tab_glyphname_keys[] = {")
for n, off in zip(KEY_NAMES, offsets):
    has = sum(bit for bit, t in ((1, AGL_AT), (2, DOUBLE_AT), (4, ZADB_AT)) if n in t)
    agl, dbl, zadb = (t[n][2] if n in t else 0 for t in (AGL_AT, DOUBLE_AT, ZADB_AT))
    diff, mis = (t.get(n, [0, 0]) for t in (DIFF_AT, MIS_AT))
    emit(f"    {{0x{name_tail(bytewise(n)):016X}, {off}, {len(n)}, {has}, 0x{agl:04X}, "
         f"0x{dbl:04X}, 0x{zadb:04X}, {diff[0]}, {diff[1]}, {mis[0]}, {mis[1]}}},")
emit("};")
emit(f"static const unsigned tab_glyphname_hash_bits = {HASH_BITS};")
emit("static const uint16_t tab_glyphname_slots[] = {")
for r in range(0, len(slots), 16):
    emit("    " + " ".join(f"{v}," for v in slots[r:r + 16]))
emit("};")
emit()

emit("static const char *const kq_standard_latin_charset[] = {")
for n in sorted(STDLATIN, key=bytewise):
    emit(f"    {c_str(n)},")
emit("};")
emit(f"static const int kq_standard_latin_charset_size = {len(STDLATIN)};")
emit()

emit("static const char *const kq_cff_standard_glyph_names[] = {")
for n in CFF:
    emit(f"    {c_str(n)},")
emit("};")
emit(f"static const int kq_cff_standard_glyph_names_size = {len(CFF)};")
emit()
name_table("kq_cff_standard_glyph_table", [(n, i) for i, n in enumerate(CFF)])

# Entities of HTML 4 and the names of control and layout characters.
EXTRA_ENTITIES = [("CR", 0x0D), ("CRLF", 0xFFFF), ("FF", 0x0C), ("HT", 0x09), ("HY", 0x2D),
                  ("LF", 0x0A), ("LRE", 0x202A), ("LRM", 0x200E), ("LRO", 0x202D), ("LS", 0x2028),
                  ("NBSP", 0xA0), ("NEL", 0x85), ("NNBSP", 0x202F), ("PDF", 0x202C),
                  ("PS", 0x2029), ("RLE", 0x202B), ("RLM", 0x200F), ("RLO", 0x202E),
                  ("SHY", 0xAD), ("SP", 0x20), ("VT", 0x0B), ("ZWJ", 0x200D), ("ZWNJ", 0x200C),
                  ("formfeed", 0x0C), ("hortab", 0x09), ("hyphen", 0x2D), ("linefeed", 0x0A),
                  ("linesep", 0x2028), ("newline", 0x85), ("nnbsp", 0x202F),
                  ("parasep", 0x2029), ("return", 0x0D), ("space", 0x20), ("verttab", 0x0B)]
name_table("bas_html_charnames", list(html.entities.name2codepoint.items()) + EXTRA_ENTITIES)

# --- Unicode tables --------------------------------------------------------


def decomp(code, tag):
    d = UDATA.get(code, ("", ""))[1]
    if not d.startswith(tag + " "):
        return None
    return [int(x, 16) for x in d[len(tag) + 1:].split()]


vertical = [(code, decomp(code, "<vertical>")[0]) for code in range(0xFE30, 0xFE50)
            if decomp(code, "<vertical>")]
pair_table("bas_cjk_vertical_forms", [(b, a) for a, b in vertical])
forms = [(code, (decomp(code, "<vertical>") or decomp(code, "<small>"))[0])
         for code in range(0xFE30, 0xFE70)
         if decomp(code, "<vertical>") or decomp(code, "<small>")]
pair_table("bas_cjk_unicode_forms", forms)
pair_table("bas_cjk_unicodes_fullwidth",
           [(code, decomp(code, "<wide>")[0]) for code in range(0xFFE0, 0xFFE7)])

lig_codes = [0x203C, 0x2047, 0x2048, 0x2049] + list(range(0xFB00, 0xFB18))
lig_rows = []
for code in lig_codes:
    d = decomp(code, "<compat>")
    if d:
        lig_rows += multi_rows(code, d)
pair_table("tab_ligatures", lig_rows)

# Vendor private-use code points: Thai presentation forms of Windows fonts,
# the Symbol font's bracket and arrow pieces, and the Apple logo.
PUA = [(0xF701, 0x0E34), (0xF702, 0x0E35), (0xF703, 0x0E36), (0xF704, 0x0E37),
       (0xF705, 0x0E48), (0xF706, 0x0E49), (0xF707, 0x0E4A), (0xF708, 0x0E4B),
       (0xF709, 0x0E4C), (0xF70A, 0x0E48), (0xF70B, 0x0E49), (0xF70C, 0x0E4A),
       (0xF70D, 0x0E4B), (0xF70E, 0x0E4C), (0xF710, 0x0E31), (0xF711, 0x0E2C),
       (0xF712, 0x0E47), (0xF713, 0x0E48), (0xF714, 0x0E49), (0xF715, 0x0E4A),
       (0xF716, 0x0E4B), (0xF717, 0x0E4C), (0xF718, 0x0E38), (0xF719, 0x0E39),
       (0xF71A, 0x0E3A), (0xF8E5, 0x23BA), (0xF8E6, 0x23D0), (0xF8E7, 0x23AF),
       (0xF8E8, 0x00AE), (0xF8E9, 0x00A9), (0xF8EA, 0x2122), (0xF8EB, 0x239B),
       (0xF8EC, 0x239C), (0xF8ED, 0x239D), (0xF8EE, 0x23A1), (0xF8EF, 0x23A2),
       (0xF8F0, 0x23A3), (0xF8F1, 0x23A7), (0xF8F2, 0x23A8), (0xF8F3, 0x23A9),
       (0xF8F4, 0x23AA), (0xF8F5, 0x23AE), (0xF8F6, 0x239E), (0xF8F7, 0x239F),
       (0xF8F8, 0x23A0), (0xF8F9, 0x23A4), (0xF8FA, 0x23A5), (0xF8FB, 0x23A6),
       (0xF8FC, 0x23AB), (0xF8FD, 0x23AC), (0xF8FE, 0x23AD)]
PUA += multi_rows(0xF8FF, [0x61, 0x70, 0x70, 0x6C, 0x65])
pair_table("tab_pua", PUA)

alt = [(0xF761 + i, 0x61 + i) for i in range(26)]
alt += [(0xF7E0 + i, 0xE0 + i) for i in range(31) if 0xF7E0 + i != 0xF7F7]
pair_table("tab_alternative_cus", alt)

# Adobe corporate use: the AGL names of U+F634-U+F7FF, their value derived
# from the base name (small capitals, old-style and other figures, superior
# letters), where the base name resolves.
SUFFIXES = ["taboldstyle", "oldstyle", "superior", "inferior", "small", "numerator",
            "denominator", "serif", "fitted", "tab", "lining", "alt", "1"]
# spacing accents and accent pairs: a space with the combining marks
SPACING = {"Hungarumlaut": [0x20, 0x30B], "DieresisGrave": [0x20, 0x308, 0x300],
           "dieresisacute": [0x20, 0x308, 0x301], "dieresisgrave": [0x20, 0x308, 0x300],
           "cyrBreve": [0x20, 0x306], "cyrbreve": [0x20, 0x306], "cyrFlex": [0x20, 0x302],
           "cyrflex": [0x20, 0x302], "dblGrave": [0x20, 0x30F], "dblgrave": [0x20, 0x30F],
           "commaaccent": [0x20, 0x326], "ll": [0x6C, 0x6C]}


def plain_value(name):
    for cand in (name, name[:1].lower() + name[1:], name[:1].upper() + name[1:]):
        vals = AGL.get(cand)
        if vals and len(vals) == 1 and not 0xF600 <= vals[0] <= 0xF8FF:
            return vals
    return None


cus = {}
for n, vals in AGL.items():
    if len(vals) != 1 or not 0xF634 <= vals[0] <= 0xF7FF:
        continue
    code = vals[0]
    target = None
    for suffix in SUFFIXES:
        if n.endswith(suffix) and len(n) > len(suffix):
            target = plain_value(n[:-len(suffix)])
            break
    if target is None and n in TEXGL and all(not 0xF600 <= v <= 0xF8FF for v in TEXGL[n]):
        target = TEXGL[n]
    if target is None:
        target = SPACING.get(n)
    if target is None:  # capital accents ("Acute") show the plain accent
        target = plain_value(n)
    if target:
        cus[code] = target
# known rows, which the names do not give or give otherwise: four sets of
# figures, the ends of the accented lower-case variants, Ydieresissmall
cus.update({0xF634: [0x20, 0x326], 0xF636: [0x3D6], 0xF64E: [0x20AC], 0xF6BF: [0x4C, 0x4C],
            0xF6C1: [0x53, 0x327], 0xF6C2: [0x73, 0x327], 0xF6CC: [0x20, 0x308, 0x301],
            0xF6DD: [0x52, 0x70], 0xF66D: [0x103], 0xF6AC: [0x17C], 0xF7FF: [0xFF]})
for first in (0xF638, 0xF643, 0xF655, 0xF661):
    cus.update({first + d: [0x30 + d] for d in range(10)})
pair_table("tab_adobe_cus", [r for code in sorted(cus) for r in multi_rows(code, cus[code])])

APPROX = """0020>00A0 0027>2019 002D>2010 00A0>0020 00A1>0021 00AD>002D 00B5>03BC 00BF>003F
00DF>0073,0073 0110>00D0 0132>0049,004A 0133>0069,006A 0189>00D0 01C0>007C 01C3>0021 021A>0162
021B>0163 02B9>0027 02BA>0022 02BC>0027 02C4>005E 02C6>005E 02C8>0027 02C9>00AF 02CA>00B4
02CB>0060 02CD>005F 02DA>00B0 02DC>007E 0300>0060 0301>0027 0302>005E 0303>007E 0304>00AF
030A>00B0 030B>0022 030E>0022 0331>005F 0332>005F 037E>003B 0387>00B7 0394>2206 03A9>2126
03B2>00DF 03BC>00B5 0406>0049 04C0>0049 04D5>00E6 0589>003A 05C0>007C 05C3>003A 060C>002C
061B>003B 061F>003F 066A>0025 066D>002A 06D4>002E 1E9E>0053,0053 2000>2002 2001>2003
2002-2006>0020 2007>202F 2008-200A>0020 2010-2013>002D 2018>0027 2019>0027 201A>002C 201C>0022
201D>0022 2022>00B7 202F>00A0 2032>00B4 2033>0022 2035>0060 2039>003C 203A>003E 203C>0021
2044>002F 204E>002A 204F>003B 2052>0025 2070>00B0 20E5>005C 2126>03A9 212A>004B 212B>00C5
2160>0049 2205>00D8 2206>0394 220F>03A0 2211>03A3 2212>002D 2215>2044 2216>005C 2217>002A
2219>00B7 2223>007C 2236>003A 223C>007E 226A>00AB 226B>00BB 22C5>00B7 2300>2205 2303>005E
2329>003C 232A>003E 266F>0023 2731>002A 2758>007C 2762>0021 27E8>003C 27E9>003E 3000>0020
3001>002C 3002>002E 3003>0022 3008>003C 3009>003E 300A>27EA 300B>27EB 301A>27E6 301B>27E7
30FB>00B7 F6C1>015E F6C2>015F FFE8>007C"""
approx = []
for item in APPROX.split():
    src_, dst = item.split(">")
    lo, _, hi = src_.partition("-")
    for code in range(int(lo, 16), int(hi or lo, 16) + 1):
        approx += multi_rows(code, [int(x, 16) for x in dst.split(",")])
pair_table("bas_approximate_unicodes", approx)

# Wingdings: groff's map of the codes (as U+F021-U+F0FE) to Unicode, which
# leaves out the codes whose symbols had no character then; the known rows
# come first (U+F0FC is the heavy check mark).
WINGDINGS = {0xF020: [0x0020], 0xF021: [0x270F], 0xF022: [0x2702], 0xF023: [0x2701],
             0xF024: [0xD83D, 0xDC53], 0xF0FC: [0x2714], 0xF0FD: [0x2612], 0xF0FE: [0x2611]}
wd_map = sorted(glob.glob(path("usr/share/groff/*/font/devlj4/generate/wingdings.map")))
if not wd_map:
    sys.exit("missing groff's wingdings.map")
for line in data_lines(wd_map[-1]):
    f = line.split()
    if len(f) >= 3 and f[2].startswith("u"):
        WINGDINGS.setdefault(int(f[1], 16), utf16([int(f[2][1:], 16)]))
pair_table("bas_wingdings_unicodemap",
           [r for c in sorted(WINGDINGS) for r in multi_rows(c, WINGDINGS[c])])

# The math-extension glyphs: the size variants and pieces of a delimiter or
# operator show its ordinary character, the value of the name without its
# size or piece suffix; known rows come first.
CMEX_GIVEN = {0x10FF00: 0x0028, 0x10FF01: 0x0029, 0x10FF02: 0x005B, 0x10FF04: 0x230A,
              0x10FF0C: 0x2223, 0x10FF50: 0x2211, 0x10FF52: 0x222B, 0x10FF70: 0x221A,
              0x10FFFB: 0x20D7, 0x10FFFC: 0x0338}
CMEX_SUFFIXES = ["display", "text", "widest", "wider", "wide", "Bigg", "bigg", "Big", "big",
                 "tp", "bt", "ex", "mid"]


def ordinary_value(name):
    for suffix in CMEX_SUFFIXES:
        if name.endswith(suffix) and len(name) > len(suffix):
            base = name[:-len(suffix)]
            for table in (AGL, TEXGL, G2U):
                vals = table.get(base)
                if vals and len(vals) == 1 and not 0xE000 <= vals[0] <= 0xF8FF:
                    return vals[0]
            return None
    return None


cmex = dict(CMEX_GIVEN)
for code, n in CMEX_NAMES:
    v = ordinary_value(n)
    if v is not None:
        cmex.setdefault(0x10FF00 + code, v)
CMEX = sorted(cmex.items())
emit("static const bas_wide_pair_row tab_ctan_to_cmex[] = {")
for a, b in CMEX:
    emit(f"    {{0x{a:06X}, 0x{b:04X}}},")
emit("};")
emit(f"static const int tab_ctan_to_cmex_size = {len(CMEX)};")
emit()

# Lower-case letters above U+007A up to U+10FF, the Latin and Armenian
# ligatures, and U+FB41-U+FF5A as one range. The Georgian letters count
# (lower-case since Unicode 11), the micro sign does not; the other letters
# are those of category Ll that Unicode 4.0 already had (DerivedAge), which
# keeps the table at the size of the older data it follows.
AGE = {}
for line in data_lines(path("usr/share/unicode/DerivedAge.txt")):
    rng, ver = [x.strip() for x in line.split("#")[0].split(";")]
    lo, _, hi = rng.partition("..")
    for code in range(int(lo, 16), int(hi or lo, 16) + 1):
        AGE[code] = tuple(int(x) for x in ver.split("."))


def lower(code):
    if code <= 0x7A:
        return 0x61 <= code
    if code < 0x1100:
        u = UDATA.get(code, ("", "", ""))
        if u[0] != "Ll" or code == 0xB5:
            return False
        return 0x10D0 <= code <= 0x10FF or AGE.get(code, (99,)) <= (4, 0)
    return 0xFB00 <= code <= 0xFB06 or 0xFB13 <= code <= 0xFB17 or 0xFB41 <= code <= 0xFF5A


ranges = []
prev = None
for code in list(range(0, 0x1101)) + list(range(0xFB00, 0xFF5C)):
    cls = 13 if lower(code) else 0
    if cls != prev:
        ranges.append((code, cls))
        prev = cls
if ranges[0][0] != 0:
    ranges.insert(0, (0, 0))
emit("static const bas_range_class_row bas_lowercase_table[] = {")
for s, c in ranges:
    emit(f"    {{0x{s:04X}, {c}}},")
emit("};")
emit(f"static const int bas_lowercase_table_size = {len(ranges)};")
emit()

HEADER = out[:7]
with open(os.path.join(args.out, "kq_chartabs_data.inc"), "w", encoding="ascii") as f:
    f.write("\n".join(out).rstrip("\n") + "\n")
out = list(HEADER)

# --- encodings -------------------------------------------------------------

LATIN = []
src = open(path("usr/lib/python3/dist-packages/pdfminer/latin_enc.py"), encoding="utf-8").read()
start = src.index("= [", src.index("ENCODING"))
LATIN = ast.literal_eval(src[start + 2:src.rindex("]") + 1])
# the table lists the soft hyphen of WinAnsiEncoding (0xAD) under "space"
LATIN = [("hyphen", s, m, w, p) if (n, w) == ("space", 173) else (n, s, m, w, p)
         for n, s, m, w, p in LATIN]


def latin_vector(col):
    names = [None] * 256
    for row in LATIN:
        code = row[col]
        if code is not None and names[code] is None:
            names[code] = row[0]
    first = {}
    vec = [0] * 256
    for code in range(256):
        n = names[code]
        if n is None:
            continue
        # a doubly mapped name at a second code takes its second value
        if n in first and n in DOUBLE_OF:
            vec[code] = DOUBLE_OF[n]
        else:
            vec[code] = agl_value(n)
        first.setdefault(n, code)
    return vec


def with_controls(vec, upto=32):
    for c in range(upto):
        if vec[c] == 0:
            vec[c] = c
    return vec


def ps_encoding(fname, encname):
    text = open(fname, encoding="latin-1").read()
    body = text[text.index("/" + encname) + len(encname) + 1:]
    names = []
    for line in body.splitlines():
        line = line.split("%")[0]
        words = line.split()
        # "StandardEncoding 0 32 getinterval": its first codes, all .notdef
        if len(words) >= 4 and words[0] == "StandardEncoding" and words[3] == "getinterval":
            names += [".notdef"] * int(words[2])
            continue
        for t in words:
            if t.startswith("/"):
                names.append(t[1:])
        if len(names) >= 256:
            break
    vec = [0] * 256
    for code, n in enumerate(names[:256]):
        if n != ".notdef":
            vec[code] = agl_value(n)
    return vec


def iconv_vector(charset):
    data = bytes(range(256))
    res = subprocess.run(["iconv", "-f", charset, "-t", "UTF-16BE"], input=data,
                         capture_output=True, check=True).stdout
    return [int.from_bytes(res[2 * i:2 * i + 2], "big") for i in range(256)]


winansi = with_controls(latin_vector(3))
winansi[0x7F] = 0x7F
stdenc = with_controls(latin_vector(1))
macroman = with_controls(latin_vector(2))
pdfdoc = with_controls(latin_vector(4), 0x18)
ebcdic = iconv_vector("IBM1047")
ebcdic[0x15], ebcdic[0x25] = 0x000A, 0x0085  # code page 1047 as the product reads it
ebcdic_37 = iconv_vector("IBM037")
ebcdic_winansi = [winansi[v] if 0x80 <= v <= 0x9F and winansi[v] else v for v in ebcdic_37]
macexpert = ps_encoding(gs_file("gs_mex_e.ps"), "MacExpertEncoding")
adobesymbol = ps_encoding(gs_file("gs_sym_e.ps"), "SymbolEncoding")
adobesymbol[0xA0] = 0x20AC

ENCODINGS = [("winansi", 1, winansi), ("stdenc", 1, stdenc), ("macroman", 1, macroman),
             ("ebcdic", 1, ebcdic), ("ebcdic_37", 1, ebcdic_37),
             ("ebcdic_winansi", 1, ebcdic_winansi), ("macexpert", 0, macexpert),
             ("adobesymbol", 0, adobesymbol), ("pdfdoc", 1, pdfdoc)]
for name, std, vec in ENCODINGS:
    emit(f"static const bas_core_enc bas_core_enc_{name} = {{")
    emit(f"    {c_str(name)}, {std}, {{")
    for r in range(0, 256, 8):
        emit("        " + " ".join(f"0x{v:04X}," for v in vec[r:r + 8]))
    emit("    }};")
    emit()

with open(os.path.join(args.out, "kq_encoding_data.inc"), "w", encoding="ascii") as f:
    f.write("\n".join(out).rstrip("\n") + "\n")
