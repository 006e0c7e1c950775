#!/usr/bin/env python3
"""Names the rows of an error list.

Reads an error list (X-macro lines `MACRO(NAME, number, nparms, "template")`,
or the `{nparms, number, "template"},` initialisers it was first made from)
and writes the list again with every row named: a few significant words of
the template, upper case, extended word by word until the name is unique,
with the number appended only where the words run out. HAND holds the names
chosen by hand for the rows the code uses most; they win over derived ones.

    tools/gen_errnames.py BAS_ERR core/kq_errtab.def [source]
    tools/gen_errnames.py ZEP_ERR engine/zep_errors.def [source]

Without a source the list is renamed in place.
"""

import re
import sys

HAND = {
    1000: "NOMEM",
    1001: "RECURSIVE",
    1009: "OPEN_FILE_READ_ERRNO_MSG",
    1011: "OPEN_FILE_READ_ERRNO",
    1012: "OPEN_FILE_WRITE",
    1013: "OPEN_FILE_WRITE_ERRNO",
    1015: "OPEN_FILE_WRITE_ERRNO_MSG",
    1055: "WRITE_DATA_ERRNO",
    1056: "READ_DATA",
    1057: "WRITE_DATA_ERRNO_MSG",
    1218: "BAD_RESOURCE_ENTRY",
    1219: "BAD_RESOURCE_ENTRY_VALUE",
    1072: "SEEK_ERRNO",
    1074: "SEEK_ERRNO_MSG",
    1094: "STAT_ERRNO",
    1096: "STAT_ERRNO_MSG",
    1083: "INTR_PAGE_CALLBACK",
    1085: "INTR_CALLBACK",
    1087: "INTR_PAGE_TIMEOUT",
    1089: "INTR_TIMEOUT",
    1101: "FLOAT_PARAM_NEAR_ZERO",
    1107: "FLOAT_PARAM_MIN",
    1108: "FLOAT_PARAM_BAD",
    1109: "FLOAT_PARAM_MAX",
    1111: "FLOAT_PARAM_NAN",
    1113: "NUMBER_PARAM_BAD",
    1117: "STRLEN_BAD",
    1400: "OPT_UNKNOWN",
    1402: "OPT_TOO_FEW_VALUES",
    1404: "OPT_TOO_MANY_VALUES",
    1406: "OPT_NO_VALUE",
    1408: "OPT_BAD_BOOLEAN",
    1410: "OPT_BAD_INTEGER",
    1412: "OPT_BAD_NUMBER",
    1414: "OPT_BAD_KEYWORD",
    1416: "OPT_TOO_SMALL",
    1417: "OPT_PERCENT_TOO_SMALL",
    1418: "OPT_TOO_LARGE",
    1419: "OPT_PERCENT_TOO_LARGE",
    1420: "OPT_BAD_VALUE",
    1422: "OPT_STRING_TOO_SHORT",
    1424: "OPT_STRING_TOO_LONG",
    1426: "OPT_STRING_WHITESPACE",
    1428: "OPT_REQUIRED",
    1432: "OPT_NOT_SUPPORTED_IN",
    1434: "OPT_BAD_HANDLE",
    1436: "OPT_DOMINATED",
    1438: "OPT_NOT_SUPPORTED",
    1442: "OPT_ODD_COUNT",
    1444: "OPT_EVEN_COUNT",
    1456: "OPT_TOO_MANY_PERCENT",
    1457: "OPT_TOO_MANY_RELATIVE",
    1464: "OPT_NAME_SYNTAX",
    1466: "OPT_BAD_LENGTH",
    1468: "OPT_LENGTH_TOO_LONG",
    1470: "OPT_NO_CLOSING_BRACE",
    1472: "OPT_NO_OPENING_BRACE",
    1495: "LOGGING_ENV_SYNTAX",
    1574: "BAD_ESCAPE",
    1576: "UTF16_ESCAPE_RANGE",
    1902: "XSTACK_UNDERFLOW",
    1905: "PRECISION_TOO_LARGE",
    1906: "FLOAT_TOO_LARGE",
    1907: "FLOAT_NAN",
    1908: "PRINTF_FORMAT",
    1909: "PRINTF_OVERFLOW",
    1910: "ALLOC_ZERO",
    1916: "REALLOC_TMP",
    1918: "FREE_TMP",
    1920: "SWITCH",
    1922: "ARRAY_INDEX",
    1924: "INVALID_ARGS",
    1926: "ASSERT",
    1928: "STACK_UNDERFLOW",
    1930: "SAVE_RESTORE",
    1934: "STRING_TOO_LONG",
    1962: "MUTEX_ACQUIRE",
    1963: "MUTEX_RELEASE",
    1967: "TEXT",
    1968: "SHAPING_INIT",
    1942: "PS_STACK_OVERFLOW",
    1943: "PS_STACK_UNDERFLOW",
    1969: "XSTACK_UNBALANCED",
    7001: "FONT_PREFIX",
    7002: "HOST_FONT_NOT_FOUND",
    7004: "FONT_FORMAT_UNSUPPORTED",
    7074: "FONT_NOT_IN_COLLECTION",
    8000: "UNICAPLANG_OPTION",
    8008: "CLONE_UNSUPPORTED",
    8100: "DOC_HANDLE",
    8200: "PAGE_HANDLE",
    8900: "WRAPPER",
}

STOP = set("a an and are as at be by can cannot could do does e for g has have in is it "
           "its may must no not of on or than the this to was will with".split())
SHORT = {"reading": "read", "writing": "write"}

DEF_ROW = re.compile(r'^\s*\w+\(\s*\w+\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(".*")\s*\)\s*$')
INIT_ROW = re.compile(r'^\s*\{\s*(\d+)\s*,\s*(\d+)\s*,\s*(".*")\s*\}\s*,?\s*$')


def read_rows(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = DEF_ROW.match(line)
            if m:
                rows.append((int(m.group(1)), int(m.group(2)), m.group(3)))
                continue
            m = INIT_ROW.match(line)
            if m:
                rows.append((int(m.group(2)), int(m.group(1)), m.group(3)))
    return rows


def words(literal):
    text = re.sub(r"\$\d", " ", literal[1:-1]).lower()
    text = text.replace("can't", "cannot").replace("n't", "")
    return [SHORT.get(w, w) for w in re.findall(r"[a-z0-9]+", text) if w not in STOP]


def derive(rows, reserved):
    names = {}
    pending = {num: words(lit) for num, _, lit in rows if num not in HAND}
    width = 3
    while pending:
        groups = {}
        for num, ws in pending.items():
            groups.setdefault("_".join(ws[:width]).upper() or "E", []).append(num)
        done = []
        for name, nums in groups.items():
            exhausted = all(len(pending[n]) <= width for n in nums)
            if len(nums) == 1 and name not in reserved:
                names[nums[0]] = name
                done += nums
            elif exhausted or width >= 6:
                for n in nums:
                    names[n] = "%s_%d" % (name, n)
                done += nums
        for n in done:
            del pending[n]
        width += 1
    names.update({n: HAND[n] for n, _, _ in rows if n in HAND})
    return names


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    macro, target = sys.argv[1], sys.argv[2]
    rows = read_rows(sys.argv[3] if len(sys.argv) == 4 else target)
    if not rows:
        sys.exit("no rows found")
    reserved = {HAND[n] for n, _, _ in rows if n in HAND}
    names = derive(rows, reserved)
    if len(set(names.values())) != len(rows):
        sys.exit("names are not unique")
    with open(target, "w", encoding="utf-8") as out:
        out.write("// Error rows: %s(name, number, parameter count, template).\n" % macro)
        out.write("// Ascending numbers. Names: tools/gen_errnames.py.\n")
        for num, nparms, lit in rows:
            out.write("%s(%s, %d, %d, %s)\n" % (macro, names[num], num, nparms, lit))


if __name__ == "__main__":
    main()
