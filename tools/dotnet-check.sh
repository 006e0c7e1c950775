#!/bin/sh
# The library as the .NET binding sees it: compiles tests/dotnet/*.cs with
# Mono's mcs and runs the program against the built library over the files
# given (else a generated two-page fixture). The program's own checks must
# hold, and each file's page count must equal the example program's answer.
# Not part of the test command; mcs and mono come from
# tools/install-corpus-deps.sh. Use a build without sanitizers (Mono cannot
# load an ASan library).
#
# Usage: tools/dotnet-check.sh BUILD_DIR [file.pdf ...]
set -eu
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [file.pdf ...]" >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
src=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v mcs >/dev/null 2>&1 || ! command -v mono >/dev/null 2>&1; then
  echo "dotnet-check: mcs or mono missing (tools/install-corpus-deps.sh installs mono-devel)"
  exit 77
fi
[ -f "$build/libZEP_dotnet_native.so" ] || { echo "dotnet-check: no library in $build" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mcs -nologo -out:"$work/zepcheck.exe" "$src"/tests/dotnet/*.cs

if [ $# -eq 0 ]; then
  python3 - "$work/fixture.pdf" <<'PY'
import sys
objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
        b"<< /Length 20 >>\nstream\nBT 10 10 Td (hi) Tj ET\nendstream"]
out = b"%PDF-1.4\n"
offs = []
for i, o in enumerate(objs, 1):
    offs.append(len(out))
    out += b"%d 0 obj\n%s\nendobj\n" % (i, o)
x = len(out)
out += b"xref\n0 %d\n0000000000 65535 f\r\n" % (len(objs) + 1)
out += b"".join(b"%010d 00000 n\r\n" % o for o in offs)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
open(sys.argv[1], "wb").write(out)
PY
  set -- "$work/fixture.pdf"
fi

status=0
LD_LIBRARY_PATH="$build${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" mono "$work/zepcheck.exe" "$@" >"$work/out.jsonl" || status=1
cat "$work/out.jsonl"

# the page count of every file against the example program's object path
for f in "$@"; do
  want=$(LD_LIBRARY_PATH="$build" "$build/zep_extract" -q --format jsonl "$f" 2>/dev/null | grep -c '^{"page":' || true)
  got=$(python3 -c '
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r.get("file") == sys.argv[2] and "pages" in r:
        print(r["pages"])
        break
' "$work/out.jsonl" "$f")
  if [ "$want" != "$got" ]; then
    echo "dotnet-check: $f: pages $got, the example program says $want"
    status=1
  fi
done
[ $status -eq 0 ] && echo "dotnet-check: ok"
exit $status
