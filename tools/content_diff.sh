#!/bin/sh
# Differential check of the content parser against qpdf's tokenizer
# (python3-pikepdf): for every content stream file below DIR (made by
# tools/content_corpus.py make), the known operators with their operand
# counts, and inline images with their keys and data length, in order.
# Prints the streams that differ and a count. Not part of the test run.
# With --pages, the PDFs below DIR (*.qdf) are read page by page through the
# import object and the page parser's levels, forms entered where drawn.
# Usage: tools/content_diff.sh [--pages] DIR [BUILD_DIR]
set -eu
pages=""
if [ "${1:-}" = "--pages" ]; then pages=1; shift; fi
dir="${1:?usage: tools/content_diff.sh [--pages] DIR [BUILD_DIR]}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${2:-$root/build-check}"
if [ -n "$pages" ]; then
  cmake --build "$build" --target zep_content_pages >/dev/null
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  find "$dir" -type f -name '*.qdf' | sort >"$tmp/files"
  xargs "$build/tests/zep_content_pages" <"$tmp/files" >"$tmp/ours"
  xargs /usr/bin/python3 "$root/tools/content_corpus.py" pages <"$tmp/files" >"$tmp/qpdf"
  exec /usr/bin/python3 "$root/tools/content_corpus.py" pagecompare "$tmp/ours" "$tmp/qpdf"
fi
cmake --build "$build" --target zep_content_ops >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
find "$dir" -type f -name '*.bin' | sort >"$tmp/files"
xargs "$build/tests/zep_content_ops" <"$tmp/files" >"$tmp/ours"
xargs /usr/bin/python3 "$root/tools/content_corpus.py" ops <"$tmp/files" >"$tmp/qpdf"
/usr/bin/python3 "$root/tools/content_corpus.py" compare "$tmp/ours" "$tmp/qpdf"
