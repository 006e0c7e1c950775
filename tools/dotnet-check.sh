#!/bin/sh
# The library as the .NET binding sees it: compiles tests/dotnet/*.cs with
# Mono's mcs and runs the program against the built library over each file
# given (else generated fixtures). The program's own checks must hold, and
# its JSON lines must equal zep_extract's at glyph granularity, field by
# field after parsing (numbers to the four decimals zep_extract prints).
# Not part of the test command; mcs and mono come from
# tools/install-corpus-deps.sh. Use a build without sanitizers (Mono cannot
# load an ASan library).
#
# Usage: tools/dotnet-check.sh BUILD_DIR [file.pdf | directory ...]
# ZEP_JSON_CMD: the command that prints a file's JSON lines, the file name
# appended (default: BUILD_DIR/zep_extract -g glyph --format jsonl).
set -eu
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [file.pdf | directory ...]" >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
src=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v mcs >/dev/null 2>&1 || ! command -v mono >/dev/null 2>&1; then
  echo "dotnet-check: mcs or mono missing (tools/install-corpus-deps.sh installs mono-devel)"
  exit 77
fi
[ -f "$build/libZEP_dotnet_native.so" ] || { echo "dotnet-check: no library in $build" >&2; exit 2; }
if [ -z "${ZEP_JSON_CMD:-}" ]; then
  [ -x "$build/zep_extract" ] || { echo "dotnet-check: no zep_extract in $build" >&2; exit 2; }
  ZEP_JSON_CMD="$build/zep_extract -g glyph --format jsonl"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mcs -nologo -out:"$work/zepcheck.exe" "$src"/tests/dotnet/*.cs

if [ $# -eq 0 ]; then
  # two pages of text in a standard font, a page without content, a file
  # that is no PDF
  python3 - "$work" "$src/tests/cli" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from pdfgen import build as pdf, stream  # noqa: E402
font = b"<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"
page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources %s /Contents %d 0 R >>"
open(sys.argv[1] + "/text.pdf", "wb").write(pdf([
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
    page % (font, 6), page % (font, 7),
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] >>",
    stream(b"BT /F1 12 Tf 10 150 Td (Hello, world.) Tj 0 -20 Td 2 Tr (caf\xe9 \\(x\\)) Tj ET"),
    stream(b"BT /F1 9 Tf 0.7 0.7 Td 30 Tz 1 0 0.3 1 20 40 Tm (Slanted) Tj ET")]))
open(sys.argv[1] + "/broken.pdf", "wb").write(b"%PDF-1.4\nnothing else\n")
PY
  set -- "$work/text.pdf" "$work/broken.pdf"
fi

# the files: arguments, and the PDF files of directory arguments
: >"$work/files"
for a in "$@"; do
  if [ -d "$a" ]; then
    find "$a" -maxdepth 1 -name '*.pdf' -type f | sort >>"$work/files"
  else
    printf '%s\n' "$a" >>"$work/files"
  fi
done

status=0
files=0
pages=0
records=0
while IFS= read -r f; do
  files=$((files + 1))
  LD_LIBRARY_PATH="$build${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" mono "$work/zepcheck.exe" "$f" </dev/null \
    >"$work/cs.jsonl" 2>"$work/cs.err" || { echo "dotnet-check: $f: the binding's checks failed"; cat "$work/cs.err"; status=1; }
  # zep_extract's exit status tells of failed pages; the lines tell which
  $ZEP_JSON_CMD "$f" </dev/null >"$work/c.jsonl" 2>/dev/null || true
  if ! python3 - "$work/cs.jsonl" "$work/c.jsonl" "$f" >"$work/cmp" <<'PY'
import json, sys
def load(name):
    with open(name, encoding="utf-8", errors="replace") as f:
        return [json.loads(line) for line in f if line.strip()]
cs, c = load(sys.argv[1]), load(sys.argv[2])
# the extractor's own lines: fonts, and the page's size on its page line
c = [{"page": r["page"]} if "width" in r and "uv" not in r else r for r in c if "font" not in r]
def same(a, b):
    if isinstance(a, float) or isinstance(b, float):
        # the extractor writes four decimals
        return abs(float(a) - float(b)) <= 0.00005 + 1e-9
    return a == b
bad = []
if len(cs) != len(c):
    bad.append("%d lines, zep_extract %d" % (len(cs), len(c)))
for i, (x, y) in enumerate(zip(cs, c)):
    # "char" is the extractor's own field, not a record's
    if list(x) != [k for k in y if k != "char"] or not all(same(x[k], y[k]) for k in x):
        bad.append("line %d: %s\n  zep_extract: %s" % (i + 1, json.dumps(x), json.dumps(y)))
        if len(bad) > 5:
            break
pages = sum(1 for r in c if set(r) == {"page"})
chars = sum(1 for r in c if "uv" in r)
print(pages, chars)
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
PY
  then
    echo "dotnet-check: $f differs:"
    tail -n +2 "$work/cmp"
    status=1
  fi
  read -r np nc <"$work/cmp"
  pages=$((pages + np))
  records=$((records + nc))
done <"$work/files"
echo "dotnet-check: $files files, $pages pages, $records character records compared"
[ $status -eq 0 ] && echo "dotnet-check: ok"
exit $status
