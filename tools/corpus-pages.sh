#!/bin/sh
# Black-box check of the page tree over the PDFs below the given folders
# (tools/corpus_pages.py): page count, boxes and rotation against pdfinfo
# and mutool pages, page objects against qpdf --json=2. Not part of the test
# run. BUILD names the build directory (default build-check).
#     tools/corpus-pages.sh DIR...
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build-check}"
[ "$#" -gt 0 ] || { echo "usage: tools/corpus-pages.sh DIR..." >&2; exit 2; }
sh "$root/tools/install-corpus-deps.sh"
[ -d "$build" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" --target zep_imx_dump >/dev/null
list="$(mktemp)"
trap 'rm -f "$list"' EXIT
for d in "$@"; do find "$d" -type f -iname '*.pdf'; done | sort > "$list"
tr '\n' '\0' < "$list" | xargs -0 /usr/bin/python3 "$root/tools/corpus_pages.py" "$build/tests/zep_imx_dump"
