#!/usr/bin/env python3
"""Writes the option reference (docs/options.md) and the object-path
reference (docs/objectpaths.md) from the library's own tables.

The option lists are the bas_optdef tables of the sources, read with their
macros; keywords come from the bas_keyword lists the rows name; a default is
given where the code reads the option with one (get_int(ro, "name", 5)).
The object-path reference takes the prefixes, collections and value types
from the path engine's tables.

    tools/gen_reference.py [ROOT]          write docs/options.md and docs/objectpaths.md
    tools/gen_reference.py --check [ROOT]  fail when a file differs from what the tables give
    tools/gen_reference.py --self-test     planted faults must each make --check fail

A table that the map below does not place, a parent option that its table
does not hold, or a row that does not read as eight fields stops the run, so
a new table or option cannot be left out silently.
"""
import os
import re
import sys

# The library's folders: every top folder but these, so that a new module is
# read without being named here.
NOT_LIBRARY = {"bench", "cmake", "docs", "examples", "fuzz", "generated", "include", "tests", "tools"}


def library_dirs(root):
    return sorted(d for d in os.listdir(root)
                  if os.path.isdir(os.path.join(root, d)) and not d.startswith((".", "build"))
                  and d not in NOT_LIBRARY)

# Where each table's options are given: an API function, or a list option of
# another table (parent table, option).
TOP = [
    ("zep_options", "ZEP_set_option"),
    ("zep_open_doc_options", "ZEP_open_document"),
    ("zep_open_doc_callback_options", "ZEP_open_document_callback"),
    ("zep_open_page_options", "ZEP_open_page"),
    ("color_info_options", "ZEP_get_color_info"),
    ("get_image_data_options", "ZEP_get_image_data"),
    ("write_image_file_options", "ZEP_write_image_file"),
    ("opath_getstream_options", "ZEP_opath_get_stream"),
    ("bas_create_memfile_options", "ZEP_create_memfile"),
    ("convert_to_unicode_options", "ZEP_convert_to_unicode"),
    ("get_zepml_options", "ZEP_get_zepml"),
    ("zep_internal_options", "ZEP_set_internal_option"),
]
NESTED = {
    "bas_logg_options": ("zep_options", "logging"),
    "zep_doc_engines_options": ("zep_open_doc_options", "engines"),
    "opath_opathengines_options": ("zep_open_doc_options", "opathengines"),
    "zep_doc_imageanalysis_options": ("zep_open_doc_options", "imageanalysis"),
    "zep_decompose_options": ("zep_open_doc_options", "decompose"),
    "zep_glyphmapping_options": ("zep_open_doc_options", "glyphmapping"),
    "zep_glyphrule_options": ("zep_glyphmapping_options", "glyphrule"),
    "zep_topdown_options": ("zep_open_page_options", "topdown"),
    "wordfinder_content_options": ("zep_open_page_options", "contentanalysis"),
    "wordfinder_spacemodify_options": ("wordfinder_content_options", "modifyspacewidth"),
    "wordfinder_layout_options": ("zep_open_page_options", "layoutanalysis"),
    "wordfinder_layoutrowhint_options": ("wordfinder_layout_options", "layoutrowhint"),
    "wordfinder_splithint_options": ("wordfinder_layout_options", "splithint"),
    "wordfinder_layouthint_options": ("zep_open_page_options", "layouthint"),
    "wordfinder_structure_options": ("zep_open_page_options", "structureanalysis"),
    "wordfinder_bullets_options": ("wordfinder_structure_options", "bullets"),
    "zep_vectorgeometry_options": ("zep_open_page_options", "vectoranalysis"),
    "zep_pg_imageanalysis_options": ("zep_open_page_options", "imageanalysis"),
    "zep_imagemerge_options": ("zep_pg_imageanalysis_options", "merge"),
    "zep_smallimages_options": ("zep_pg_imageanalysis_options", "smallimages"),
    "xml_doc_options": ("zep_open_doc_options", "zepml"),
    "xml_doc_elements_options": ("xml_doc_options", "elements"),
    "xml_page_options": ("zep_open_page_options", "zepml"),
    "xml_page_elements_options": ("xml_page_options", "elements"),
    "xml_glyphdetails_options": ("xml_page_options", "glyphdetails"),
}

TYPES = {"bas_opt_boolean": "boolean", "bas_opt_string": "string", "bas_opt_keyword": "keyword",
         "bas_opt_integer": "integer", "bas_opt_float": "number", "bas_opt_double": "number",
         "bas_opt_scalar": "number or percentage", "bas_opt_unichar": "Unicode character",
         "bas_opt_polyline": "rectangle"}


class Fail(Exception):
    pass


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def balanced(text, start, open_ch, close_ch):
    """The index after the bracket that closes the one at start."""
    depth = 0
    i = start
    in_str = False
    while i < len(text):
        c = text[i]
        if in_str:
            if c == "\\":
                i += 1
            elif c == '"':
                in_str = False
        elif c == '"':
            in_str = True
        elif c == open_ch:
            depth += 1
        elif c == close_ch:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    raise Fail("unbalanced %s at %d" % (open_ch, start))


def split_top(text, sep=","):
    parts, depth, cur, in_str, i = [], 0, [], False, 0
    while i < len(text):
        c = text[i]
        if in_str:
            cur.append(c)
            if c == "\\":
                cur.append(text[i + 1])
                i += 1
            elif c == '"':
                in_str = False
        elif c == '"':
            in_str = True
            cur.append(c)
        elif c in "({[":
            depth += 1
            cur.append(c)
        elif c in ")}]":
            depth -= 1
            cur.append(c)
        elif c == sep and depth == 0:
            parts.append("".join(cur).strip())
            cur = []
        else:
            cur.append(c)
        i += 1
    if "".join(cur).strip():
        parts.append("".join(cur).strip())
    return parts


class Source:
    def __init__(self, root):
        self.files = {}
        for d in library_dirs(root):
            base = os.path.join(root, d)
            for name in sorted(os.listdir(base)):
                if name.endswith((".cpp", ".h", ".c")):
                    with open(os.path.join(base, name), encoding="utf-8") as f:
                        self.files[d + "/" + name] = strip_comments(f.read().replace("\\\n", " "))
        self.macros = {}
        self.consts = {}
        for name, text in self.files.items():
            for m in re.finditer(r"^[ \t]*#define[ \t]+(\w+)(\(([^)]*)\))?[ \t]*(.*)$", text, re.M):
                params = [p.strip() for p in m.group(3).split(",")] if m.group(2) else None
                self.macros.setdefault(m.group(1), (params, m.group(4).strip()))
            consts = {}
            for m in re.finditer(r"constexpr\s+(?:double|int|int32_t|size_t)\s+(\w+)\s*=\s*([^;]+);", text):
                consts[m.group(1)] = m.group(2).strip()
            self.consts[name] = consts

    def expand(self, text, depth=0):
        if depth > 8:
            raise Fail("macros nest too deep")
        out, i = [], 0
        for m in re.finditer(r"\b([A-Z][A-Z0-9_]+)\b", text):
            name = m.group(1)
            if name not in self.macros:
                continue
            params, body = self.macros[name]
            if m.start() < i:
                continue
            if params is None:
                out.append(text[i:m.start()])
                out.append(self.expand(body, depth + 1))
                i = m.end()
            else:
                j = m.end()
                while j < len(text) and text[j].isspace():
                    j += 1
                if j >= len(text) or text[j] != "(":
                    continue
                end = balanced(text, j, "(", ")")
                args = split_top(text[j + 1:end - 1])
                expanded = body
                for p, a in zip(params, args):
                    expanded = re.sub(r"\b%s\b" % re.escape(p), lambda _m, a=a: a, expanded)
                out.append(text[i:m.start()])
                out.append(self.expand(expanded, depth + 1))
                i = end
        out.append(text[i:])
        return "".join(out)

    def arrays(self, ctype):
        found = {}
        for name, text in self.files.items():
            for m in re.finditer(r"const\s+%s\s+(\w+)\[\]\s*=\s*\{" % ctype, text):
                end = balanced(text, m.end() - 1, "{", "}")
                found.setdefault(m.group(1), (name, text[m.end():end - 1]))
        return found


def number(text, consts):
    t = text.strip()
    t = re.sub(r"static_cast<\w+>\((.*)\)", r"\1", t)
    for _ in range(3):
        if t in consts:
            t = consts[t]
    neg = t.startswith("-")
    if neg:
        t = t[1:].strip()
        if t in consts:
            t = consts[t]
    try:
        v = float(int(t, 0)) if re.fullmatch(r"0[xX][0-9a-fA-F]+|\d+", t) else float(t)
    except ValueError:
        return None
    return -v if neg else v


def fmt(v):
    if v is None:
        return "?"
    if v == int(v) and abs(v) < 1e15:
        return str(int(v))
    return "%g" % v


def read_tables(src):
    keylists = {}
    for kname, (fname, body) in src.arrays("bas_keyword").items():
        words = []
        for row in split_top(src.expand(body)):
            fields = split_top(row.strip()[1:-1])
            if len(fields) == 2 and fields[0] != "nullptr":
                words.append((fields[0].strip('"'), number(fields[1], src.consts[fname])))
        keylists[(fname, kname)] = words
    tables = {}
    for tname, (fname, body) in src.arrays("bas_optdef").items():
        rows = []
        consts = src.consts[fname]
        for row in split_top(src.expand(body)):
            row = row.strip()
            if not (row.startswith("{") and row.endswith("}")):
                raise Fail("%s: %s: a row that is not {...}: %s" % (fname, tname, row[:60]))
            f = split_top(row[1:-1])
            if len(f) != 8:
                raise Fail("%s: %s: a row of %d fields: %s" % (fname, tname, len(f), row[:60]))
            if f[0] == "nullptr":
                break
            if f[1] not in TYPES:
                raise Fail("%s: %s: unknown type %s" % (fname, tname, f[1]))
            keys = None
            if f[7] != "nullptr":
                keys = keylists.get((fname, f[7]))
                if keys is None:
                    keys = next((w for (kf, kn), w in keylists.items() if kn == f[7]), None)
                if keys is None:
                    raise Fail("%s: %s: keyword list %s not found" % (fname, tname, f[7]))
            rows.append({"name": f[0].strip('"'), "type": f[1], "flags": f[2],
                         "min": number(f[3], consts), "max": number(f[4], consts),
                         "lo": number(f[5], consts), "hi": number(f[6], consts), "keys": keys})
        tables[tname] = (fname, rows)
    return tables


def function_body(text, func):
    """The body of the first definition of func in text, or ""."""
    m = re.search(r"^[\w:<>*& ]*\b%s\([^;{]*\)\s*\{" % re.escape(func), text, re.M)
    return text[m.end() - 1:balanced(text, m.end() - 1, "{", "}")] if m else ""


# Defaults set outside the reads of the option lists: the function that
# fills a record before the options apply (file, function, record variable),
# each field named as its option.
RECORD_DEFAULTS = [
    ("wordfinder/wf_options.cpp", "set_defaults", "o"),
    ("core/kq_logg.cpp", "create_logg", "lg"),
    ("engine/zep_image.cpp", "zep_init_get_ir_opts", "opts"),
]
# Range options whose default is a pair set in a function before the
# options apply: (file, function, pattern of the pair, tables, options);
# a bound named *UNLIMITED* reads "unlimited".
RANGE_DEFAULTS = [
    ("images/ip_image.cpp", "zep_ip_page_new", r"pg->widthrange = pg->heightrange = (?:\{(\w+), (\w+)\}|(\w+)(?=;))",
     ["zep_pg_imageanalysis_options"], ["sizerange", "widthrange", "heightrange"]),
    ("images/ip_image.cpp", "zep_ip_init_imgfilt_range_doc", r"\*range = \{(\w+), (\w+)\}",
     ["zep_doc_imageanalysis_options"], ["sizerange"]),
]
# Functions that change such defaults afterwards, by preset (file,
# function, variable, what the reference says).
PRESETS = [("wordfinder/wf_options.cpp", "apply_preset", "o", "the docstyle and layouteffort presets may change it")]
# Functions that read options of another file's table into a record field
# (its default from RECORD_DEFAULTS) or a local variable set before the
# read: get(LIST, "name", &target). (file, function, list variable, table)
FOREIGN_READS = [("wordfinder/wf_options.cpp", "zep_wf_parse_optionlists", "pagelist", "zep_open_page_options")]
# Defaults the code sets where no read gives one: (tables, option, file,
# function, pattern, default). The pattern must match in the function's body,
# so that the default cannot outlive the code that sets it; a default of
# None is the zero of a record that the function clears ("*o = T{};") and
# whose field it then leaves alone (field named as the option). A number
# shows as its keyword, ("text", words) as the words.
CODE_DEFAULTS = [
    (["zep_options"], "outputformat", "engine/zep_main.cpp", "zep_new_impl", r"p->textformat = bas_tf_utf8;", "utf8"),
    (["zep_options"], "inputcallbackperiod", "core/kq_core.cpp", "zep_bas_new_core",
     r"core->pollperiod = 100000;", 100),
    (["zep_open_doc_options", "zep_open_doc_callback_options"], "engines", "engine/zep_document.cpp", "open_doc",
     r"int engines = ZEP_ENGINE_ALL;", ("text", "every engine on")),
    (["zep_open_doc_options", "zep_open_doc_callback_options"], "opathengines", "opath/zq_opath.cpp",
     "zep_imx_init_opathctl", r"ctl->engines = 255;", ("text", "every kind on")),
    (["zep_open_doc_options", "zep_open_doc_callback_options"], "encodinghint", "engine/zep_docrules.cpp",
     "zep_fill_pdffont", r'encodinghint \? encodinghint : "winansi"', "winansi"),
    (["zep_open_doc_options", "zep_open_doc_callback_options"], "unknownchar", "engine/zep_icu_options.cpp",
     "zep_parse_icu_options", r"o->replacement = 0xFFFD;", 0xFFFD),
    (["zep_open_doc_options", "zep_open_doc_callback_options"], "normalize", "engine/zep_icu_options.cpp",
     "zep_parse_icu_options", r"o->normalize = zep_norm_none;", "none"),
    (["wordfinder_content_options"], "linespacing", "wordfinder/wf_options.cpp", "set_defaults",
     r"\*o = wf_options\{\};", None),
    (["wordfinder_structure_options"], "overpagelists", "wordfinder/wf_options.cpp", "set_defaults",
     r"\*o = wf_options\{\};", None),
]
# The log's default file name: a format with the product name in the
# function that makes it, the product name from the engine's constant.
LOG_NAME = ("core/kq_logg.cpp", "default_name", "bas_logg_options", "filename")
PRODUCT = ("engine/zep_main.cpp", "PRODNAME")


def defaults(src, tables):
    """Defaults the code gives where it reads an option: get_xxx(list, "name", default)
    or flag("name", bit, default), a number or a named constant; and the
    fields the functions of RECORD_DEFAULTS set, for options of tables in
    the same file. Returns the defaults and the options presets change."""
    enums = {}
    for text in src.files.values():
        for m in re.finditer(r"\b(\w+)\s*=\s*(-?(?:0[xX][0-9a-fA-F]+|\d+))\s*[,}]", text):
            enums.setdefault(m.group(1), m.group(2))
    found = {}
    for fname, text in src.files.items():
        for m in re.finditer(r"\bget_(?:int|double)\(\s*\w+(?:\.get\(\))?,\s*\"(\w+)\",\s*([\w.+-]+)\)", text):
            v = number(enums.get(m.group(2), m.group(2)), src.consts[fname])
            if v is not None:
                found.setdefault((fname, m.group(1)), v)
        for m in re.finditer(r"\bflag\(\s*\"(\w+)\",\s*\w+,\s*(-?\d+)\)", text):
            found.setdefault((fname, m.group(1)), int(m.group(2)))
    for fname, func, var in RECORD_DEFAULTS:
        body = function_body(src.files.get(fname, ""), func)
        if not body:
            raise Fail("defaults: %s has no function %s" % (fname, func))
        for m in re.finditer(r"\b%s->(\w+)\s*=\s*([\w.+-]+);" % var, body):
            v = number(enums.get(m.group(2), m.group(2)), src.consts[fname])
            if v is not None:
                found.setdefault((fname, m.group(1)), v)
        # both entries of a pair set alike: "o->dpi[0] = o->dpi[1] = 72;"
        for m in re.finditer(r"\b%s->(\w+)\[0\]\s*=\s*%s->\1\[1\]\s*=\s*([\w.+-]+);" % (var, var), body):
            v = number(enums.get(m.group(2), m.group(2)), src.consts[fname])
            if v is not None:
                found.setdefault((fname, m.group(1)), v)
        # the log's classes: "classlevels[0][bas_lc_NAME] = LEVEL"
        levels = re.findall(r"classlevels\[0\]\[bas_lc_(\w+)\]\s*=\s*(\d+);", body)
        if levels:
            found.setdefault((fname, "classes"), "{%s}" % " ".join("%s=%s" % lv for lv in levels))
    for fname, func, listvar, tname in FOREIGN_READS:
        body = function_body(src.files.get(fname, ""), func)
        if not body or tname not in tables:
            raise Fail("defaults: %s has no function %s or no table %s" % (fname, func, tname))
        reads = re.findall(r"\bget\(\s*%s,\s*\"(\w+)\",\s*&([\w>-]+)\)" % listvar, body)
        if not reads:
            raise Fail("defaults: %s reads nothing from %s" % (func, listvar))
        for opt, target in reads:
            if target.startswith("o->"):
                v = found.get((fname, target[3:]))
            else:
                m = re.search(r"\b(?:int|double|bool)\s+%s\s*=\s*([\w.+-]+);" % re.escape(target), body)
                v = number(enums.get(m.group(1), m.group(1)), src.consts[fname]) if m else None
            if v is not None:
                found.setdefault((tables[tname][0], opt), v)
    for fname, func, pattern, tnames, opts in RANGE_DEFAULTS:
        body = function_body(src.files.get(fname, ""), func)
        m = re.search(pattern, body)
        if m and m.group(1) is None and m.re.groups >= 3:
            # a named pair: constexpr zep_ip_range NAME = {a, b}; in the file
            m = re.search(r"\b%s\s*=\s*\{(\w+), (\w+)\}" % re.escape(m.group(3)), src.files.get(fname, ""))
        if not m or any(t not in tables for t in tnames):
            raise Fail("defaults: %s %s sets no range %s" % (fname, func, pattern))
        bounds = []
        for b in [g for g in m.groups() if g is not None]:
            if "UNLIMITED" in b:
                bounds.append("unlimited")
            else:
                v = number(b, src.consts[fname])
                if v is None:
                    raise Fail("defaults: %s %s: bound %s" % (fname, func, b))
                bounds.append(fmt(v))
        for t in tnames:
            for opt in opts:
                found.setdefault((t, opt), "{%s}" % " ".join(bounds))
    for tnames, opt, fname, func, pattern, value in CODE_DEFAULTS:
        body = function_body(src.files.get(fname, ""), func)
        if not re.search(pattern, body) or any(t not in tables for t in tnames):
            raise Fail("defaults: %s %s does not set the default of %s (%s)" % (fname, func, opt, pattern))
        if value is None:
            if re.search(r"\b\w+->%s\s*=" % opt, body) or any(
                    re.search(r"\b\w+->%s\s*=" % opt, function_body(src.files.get(f, ""), fn))
                    for f, fn, _, _ in PRESETS):
                raise Fail("defaults: %s %s sets %s" % (fname, func, opt))
            value = 0
        for t in tnames:
            found.setdefault((t, opt), value)
    fname, func, tname, opt = LOG_NAME
    body = function_body(src.files.get(fname, ""), func)
    fmt_m = re.search(r'"(/[^"%]*%s[^"%]*)"', body)
    prod_m = re.search(r'\b%s\s*=\s*"(\w+)"' % PRODUCT[1], src.files.get(PRODUCT[0], ""))
    if not fmt_m or not prod_m or tname not in tables:
        raise Fail("defaults: the log's default name was not found (%s %s, %s)" % (fname, func, PRODUCT[0]))
    # product_name(..., false) gives the name in lower case
    prod = prod_m.group(1).lower() if re.search(r"product_name\([^;]*false\)", body) else prod_m.group(1)
    found.setdefault((tables[tname][0], opt), fmt_m.group(1).replace("%s", prod))
    preset = {}
    for fname, func, var, note in PRESETS:
        body = function_body(src.files.get(fname, ""), func)
        if not body:
            raise Fail("presets: %s has no function %s" % (fname, func))
        for m in re.finditer(r"\b%s->(\w+)\s*=" % var, body):
            preset[(fname, m.group(1))] = note
    return found, preset


def show_default(row, v):
    if v is None:
        return ""
    if isinstance(v, tuple):
        return v[1]
    if isinstance(v, str):
        return "`%s`" % v
    if row["type"] == "bas_opt_boolean":
        return "`%s`" % ("true" if v else "false")
    for word, code in row["keys"] or []:
        if code == v:
            return "`%s`" % word
    if row["type"] == "bas_opt_keyword":
        return ""
    if row["type"] == "bas_opt_unichar":
        return "U+%04X" % int(v)
    return "`%s`" % fmt(v)


def describe(row):
    t = TYPES[row["type"]]
    lo, hi = row["lo"], row["hi"]
    if row["type"] == "bas_opt_string":
        what = "text of at most %s bytes" % fmt(hi) if hi else "text"
        if lo and lo >= 1:
            what = "text of %s to %s bytes" % (fmt(lo), fmt(hi))
    elif row["type"] == "bas_opt_keyword":
        what = "one of " + ", ".join("`%s`" % k for k, _ in row["keys"])
    elif row["type"] == "bas_opt_boolean":
        what = "`true` or `false`"
    elif row["type"] == "bas_opt_polyline":
        what = "llx lly urx ury"
    elif row["type"] == "bas_opt_unichar":
        what = "a character, U+%04X to U+%04X" % (int(lo or 0), int(hi or 0))
    else:
        what = "%s to %s" % (fmt(lo), fmt(hi))
        if "PERCENT" in row["flags"]:
            what += ", or a percentage"
    if row["keys"] and row["type"] != "bas_opt_keyword":
        what += "; or " + ", ".join("`%s`" % k for k, _ in row["keys"])
    n_min, n_max = row["min"], row["max"]
    if n_max is not None and n_max > 1:
        count = "%s value%s" % (fmt(n_max), "s") if n_min == n_max else "%s to %s values" % (fmt(n_min), fmt(n_max))
        t = "list of %s, %s" % (t, count)
    elif n_min == 0:
        t += ", may be empty"
    return t, what


EFFECTS = "docs/option-effects.txt"


def read_entries(root, rel, form):
    """The "KEY1 KEY2: text" lines of rel as {(KEY1, KEY2): text}: a line
    that starts with blanks goes on the one before, "#" lines are comments,
    an entry given twice stops the run. form is the pattern of the two keys."""
    found, key = {}, None
    try:
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError:
        raise Fail("%s missing" % rel)
    for n, line in enumerate(lines, 1):
        if not line.strip() or line.startswith("#"):
            continue
        if line[0].isspace():
            if key is None:
                raise Fail("%s:%d: a continuation without an entry" % (rel, n))
            found[key] = (found[key][0] + " " + line.strip(), found[key][1])
            continue
        m = re.match(r"(%s): (.+)$" % form, line)
        if not m:
            raise Fail("%s:%d: not \"KEY NAME: text\"" % (rel, n))
        key = tuple(m.group(1).split(" ", 1))
        if key in found:
            raise Fail("%s:%d: %s %s given twice" % (rel, n, key[0], key[1]))
        found[key] = (m.group(2).strip(), n)
    return found


def read_effects(root, tables):
    """What each option does, from EFFECTS: "TABLE OPTION: text" lines. An
    entry whose table or option the sources lack stops the run, so that the
    text cannot outlive its option."""
    effects = {}
    for key, (text, n) in read_entries(root, EFFECTS, r"\w+ \w+").items():
        if key[0] not in tables or key[1] not in [r["name"] for r in tables[key[0]][1]]:
            raise Fail("%s:%d: no option %s in table %s" % (EFFECTS, n, key[1], key[0]))
        effects[key] = text
    return effects


# Tables that take another table's options: its effects serve where they
# give none of their own.
EFFECT_ALIASES = {"zep_open_doc_callback_options": "zep_open_doc_options"}


def options_md(tables, dflt, effects=None):
    effects = dict(effects or {})
    for table, source in EFFECT_ALIASES.items():
        for (t, name), text in list(effects.items()):
            if t == source and table in tables and name in [r["name"] for r in tables[table][1]]:
                effects.setdefault((table, name), text)
    dflt, preset = dflt
    placed = {t for t, _ in TOP} | set(NESTED)
    missing = sorted(set(tables) - placed)
    if missing:
        raise Fail("tables without a place in the reference: " + ", ".join(missing))
    gone = sorted(placed - set(tables))
    if gone:
        raise Fail("tables the reference names but the sources lack: " + ", ".join(gone))
    for child, (parent, opt) in NESTED.items():
        if opt not in [r["name"] for r in tables[parent][1]]:
            raise Fail("%s has no option %s for %s" % (parent, opt, child))
    children = {}
    for child, (parent, opt) in sorted(NESTED.items()):
        children.setdefault((parent, opt), []).append(child)

    out = ["# Option reference", "",
           "Generated by `tools/gen_reference.py` from the option tables of the",
           "sources; the test command fails when the two differ. Do not edit.", "",
           "An option list is a string of `name=value` pairs separated by spaces;",
           "a list value goes in braces (`fontsizerange={6 72}`), and an option",
           "that takes an option list of its own takes it in braces too",
           "(`topdown={output=true}`). Names and keywords ignore case. A default",
           "is shown where the code reads the option with one or sets it before",
           "the options apply; the effects come from `%s`." % EFFECTS, "",
           "A value that holds a space or a brace is quoted in one of two ways:",
           "in braces, with a backslash before each brace of the value",
           "(`password={p\\}w d}` is the password `p}w d`; a backslash before",
           "any other character stays, and before a brace `\\\\` gives one",
           "backslash), or with its length in bytes after the name, which takes",
           "the next bytes as they are (`password[5]=p}w d`).", ""]

    def table(tname, level, title):
        fname, rows = tables[tname]
        out.append("#" * level + " " + title)
        out.append("")
        out.append("| Option | Type | Values | Default | Effect |")
        out.append("|---|---|---|---|---|")
        for r in sorted(rows, key=lambda r: r["name"]):
            t, what = describe(r)
            sub = children.get((tname, r["name"]))
            if sub:
                what += "; an option list, below"
            d = show_default(r, dflt.get((tname, r["name"]), dflt.get((fname, r["name"]))))
            if d and (fname, r["name"]) in preset:
                d += "; " + preset[(fname, r["name"])]
            effect = effects.get((tname, r["name"]), "").replace("|", "\\|")
            out.append("| `%s` | %s | %s | %s | %s |" % (r["name"], t, what, d, effect))
        out.append("")
        for r in sorted(rows, key=lambda r: r["name"]):
            for child in children.get((tname, r["name"]), []):
                table(child, min(level + 1, 6), "`%s` of %s" % (r["name"], title.split(" of ")[-1]))

    for tname, api in TOP:
        table(tname, 2, api)
    return "\n".join(out).rstrip() + "\n"


# Pseudo objects: the names a dispatch function compares its path with
# (key of their descriptions, title, form, file, function, names left out).
PSEUDO = [
    ("document", "The document", "NAME", "opath/zq_opathpso.cpp", "zep_opath_pso_document", {"encrypt/", "/Root/destpage"}),
    ("encrypt", "Encryption", "encrypt/NAME", "opath/zq_opathpso.cpp", "encrypt_pso", set()),
    ("pages", "Pages", "pages[N]/NAME", "opath/zq_opathpso.cpp", "zep_opath_pso_pages", set()),
    ("fields", "Form fields", "fields[N]/NAME, signaturefields[N]/NAME", "opath/zq_opathfld.cpp", "get_field", set()),
    ("bookmarks", "Bookmarks", "bookmarks[N]NAME", "opath/zq_opathpso.cpp", "zep_opath_pso_bookmarks", set()),
    ("articles", "Articles", "articles[N]NAME", "opath/zq_opathpso.cpp", "zep_opath_pso_articles", set()),
    ("names", "Name trees", "names/TREE[N]NAME", "opath/zq_opathpso.cpp", "zep_opath_pso_names", set()),
    ("iccprofiles", "ICC profiles", "iccprofiles[N]/NAME", "opath/zq_opathicc.cpp", "zep_opath_pso_iccprofiles", set()),
    ("fonts", "Fonts", "fonts[N]/NAME", "opath/zq_opathfont.cpp", "fn_getter", set()),
    ("colorspaces", "Colour spaces", "colorspaces[N]/NAME", "opath/zq_opathhlres.cpp", "cs_getter_hl", set()),
    ("shadings", "Shadings", "shadings[N]/NAME", "opath/zq_opathhlres.cpp", "sh_getter", set()),
    # the three names below filterinfo are described with it
    ("images", "Images", "images[N]/NAME", "opath/zq_opathimg.cpp", "zep_opath_im_attribute",
     {"name", "supported", "decodeparms"}),
]
# What each name gives: "SECTION NAME: text" lines; SECTION is a key of
# PSEUDO, "collection" or "resource".
DESCRIPTIONS = "docs/objectpath-descriptions.txt"


def read_descriptions(root):
    """The lines of DESCRIPTIONS as {(section, name): text}."""
    return {k: text for k, (text, _) in read_entries(root, DESCRIPTIONS, r"\w+ \S+").items()}


def function_names(src, fname, func):
    text = src.files.get(fname, "")
    m = re.search(r"^[\w:<>* ]*\b%s\([^;{]*\)\s*\{" % re.escape(func), text, re.M)
    if not m:
        raise Fail("object paths: %s has no function %s" % (fname, func))
    body = text[m.end() - 1:balanced(text, m.end() - 1, "{", "}")]
    names = re.findall(r'\bstrn?cmp\(\s*\w+,\s*"([^"]+)"', body)
    names += re.findall(r'\b(?:is_comp|is|zep_opath_check_name)\(\s*\w+,\s*\w+,\s*"([^"]+)"\)', body)
    names += re.findall(r'\{\s*"([a-z]\w*)",', body)  # rows of a local name table
    for arr in re.finditer(r"\w+\[\]\s*=\s*\{([^;]*)\};", body):
        names += re.findall(r'"([a-z]\w*)"', arr.group(1))
    if not names:
        raise Fail("object paths: %s names nothing" % func)
    seen = []
    for n in names:
        if n not in seen:
            seen.append(n)
    return seen


def opath_md(src, desc):
    desc = dict(desc)
    used = set()

    def describe_name(section, name):
        text = desc.get((section, name))
        if text is None:
            raise Fail("%s: no description of %s %s" % (DESCRIPTIONS, section, name))
        used.add((section, name))
        return text.replace("|", "\\|")

    eng = src.files.get("opath/zq_opath_engine.cpp", "")

    def strings(pattern, what):
        m = re.search(pattern, eng, re.S)
        if not m:
            raise Fail("object paths: the %s table was not found" % what)
        return [s for s in re.findall(r'"([^"]*)"', m.group(1))]

    prefixes = strings(r"prefixes\[\]\s*=\s*\{(.*?)\};", "prefix")
    collections = strings(r"collections\[\]\s*=\s*\{(.*?)\};", "collection")
    types = strings(r"type_names\[\]\s*=\s*\{(.*?)\};", "type name")
    resources = strings(r"static const char \*const names\[\]\s*=\s*\{(.*?)\};", "resource collection")
    out = ["# Object-path reference", "",
           "Generated by `tools/gen_reference.py` from the tables of the object-path",
           "engine; the test command fails when the two differ. Do not edit.", "",
           "A path starts at the document (`/Root/Pages/Count`, `/Info/Title`) or",
           "at a pseudo object, and goes on through dictionary keys (`/Key`) and",
           "array or collection entries (`[N]`, counted from 0). Page numbers",
           "count from 0 in paths (`pages[0]` is the first page), from 1 in",
           "`ZEP_open_page`.", "",
           "## Prefixes", "",
           "| Prefix | Gives |", "|---|---|"]
    gives = {"length:": "the number of entries of an array, dictionary or collection",
             "objectid:": "the object number the path arrives at",
             "opathid:": "an identifier of the object the path arrives at",
             "type:": "the type of the value, a number (see below)"}
    for p in prefixes:
        out.append("| `%s` | %s |" % (p, gives.get(p, "")))
    out += ["", "## Value types (`type:`)", "", "| Number | Type |", "|---|---|"]
    for i, t in enumerate(types):
        out.append("| %d | %s |" % (i, t))
    out += ["", "## Collections", "",
            "Pseudo objects that list document parts; `length:NAME` counts them",
            "and `NAME[N]` is entry N.", "",
            "| Collection | Holds |", "|---|---|"]
    out += ["| `%s` | %s |" % (c, describe_name("collection", c)) for c in collections]
    out += ["", "## Resource collections", "",
            "The resources of the whole document by id, or of one page",
            "(`pages[N]/NAME`) in the order of first use; an id is the index in",
            "the document's collection. `length:NAME` of the document's collection",
            "processes every page once.", "",
            "| Collection | Holds |", "|---|---|"]
    out += ["| `%s` | %s |" % (c, describe_name("resource", c)) for c in resources]
    out += ["", "## Pseudo objects", "",
            "The names each pseudo object answers to, where NAME stands in the path",
            "shown. Any other name is read as a key of the PDF object itself.", ""]
    for key, title, form, fname, func, skip in PSEUDO:
        names = [n for n in function_names(src, fname, func) if n not in skip]
        out += ["### %s: `%s`" % (title, form), "", "| Name | Gives |", "|---|---|"]
        for n in sorted(names, key=str.lower):
            out.append("| `%s` | %s |" % (n, describe_name(key, n)))
        out.append("")
    stale = sorted(set(desc) - used)
    if stale:
        raise Fail("%s: descriptions of names the tables lack: %s" % (
            DESCRIPTIONS, ", ".join("%s %s" % k for k in stale)))
    return "\n".join(out).rstrip() + "\n"


def self_test():
    """A planted option row, table or changed default must each make --check fail."""
    import shutil
    import tempfile
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    plants = [("engine/zep_page.cpp", '{"keeppath", ', '{"plantedoption", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},\n    {"keeppath", '),
              ("engine/zep_page.cpp", "const bas_optdef zep_topdown_options[]",
               "const bas_optdef planted_options[] = {{nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};\n"
               "const bas_optdef zep_topdown_options[]"),
              ("opath/zq_opathicc.cpp", '"profilename"', '"plantedname"'),
              ("engine/zep_icu_options.cpp", "o->normalize = zep_norm_none;", "o->normalize = zep_norm_nfc;"),
              ("wordfinder/wf_options.cpp", "    o->multilinecells = 1;", "    o->multilinecells = 1;\n    o->linespacing = 2;"),
              (EFFECTS, "\nzep_open_page_options granularity:", "\nzep_open_page_options plantedoption:"),
              (DESCRIPTIONS, "\nfonts weight:", "\nfonts plantedname:"),
              (DESCRIPTIONS, "\nshadings colorspaceid:", "\n# shadings colorspaceid:")]
    with tempfile.TemporaryDirectory() as tmp:
        for d in library_dirs(root) + ["docs"]:
            shutil.copytree(os.path.join(root, d), os.path.join(tmp, d))
        if main(["--check", tmp]) != 0:
            print("gen_reference self-test: the clean copy fails", file=sys.stderr)
            return 1
        for rel, old, new in plants:
            path = os.path.join(tmp, rel)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            if old not in text:
                print("gen_reference self-test: %s lacks %s" % (rel, old), file=sys.stderr)
                return 1
            with open(path, "w", encoding="utf-8") as f:
                f.write(text.replace(old, new, 1))
            failed = main(["--check", tmp]) != 0
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            if not failed:
                print("gen_reference self-test: planted %s in %s went unnoticed" % (new[:30], rel), file=sys.stderr)
                return 1
    print("gen_reference self-test ok")
    return 0


def main(argv):
    if "--self-test" in argv:
        return self_test()
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    try:
        src = Source(root)
        tables = read_tables(src)
        files = {"docs/options.md": options_md(tables, defaults(src, tables), read_effects(root, tables)),
                 "docs/objectpaths.md": opath_md(src, read_descriptions(root))}
    except Fail as e:
        print("gen_reference: %s" % e, file=sys.stderr)
        return 1
    bad = 0
    for rel, text in files.items():
        path = os.path.join(root, rel)
        if check:
            try:
                with open(path, encoding="utf-8") as f:
                    have = f.read()
            except OSError:
                have = None
            if have != text:
                print("gen_reference: %s is not what the tables give; run tools/gen_reference.py" % rel,
                      file=sys.stderr)
                bad = 1
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
