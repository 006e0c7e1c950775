#!/bin/sh
# Collects the page content streams of the PDFs below the given directories,
# decompressed by qpdf --qdf, into one file for the tokenizer benchmark:
#     tools/bench-content.sh OUT DIR...
#     ZEP_BENCH_CONTENT=OUT build-rel/bench/zep_bench --benchmark_filter=Tokenizer
# Not part of the test run; installs its peers first.
set -eu
out="${1:?usage: tools/bench-content.sh OUT DIR...}"
shift
root="$(cd "$(dirname "$0")/.." && pwd)"
sh "$root/tools/install-corpus-deps.sh"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
: > "$out"
find "$@" -type f -iname '*.pdf' | sort | while IFS= read -r f; do
  qpdf --qdf --object-streams=disable --decode-level=generalized "$f" "$tmp/q.pdf" 2>/dev/null || [ -s "$tmp/q.pdf" ] || continue
  python3 - "$tmp/q.pdf" >> "$out" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
out = sys.stdout.buffer
pos = 0
while True:
    pos = data.find(b"%% Contents for page", pos)
    if pos < 0:
        break
    s = data.find(b"stream\n", pos)
    e = data.find(b"\nendstream", s)
    if s < 0 or e < 0:
        break
    out.write(data[s + 7:e] + b"\n")
    pos = e
PY
  rm -f "$tmp/q.pdf"
done
echo "$(wc -c < "$out") bytes of content in $out"
