#!/bin/sh
# Differential check of the content parser against qpdf's tokenizer
# (python3-pikepdf): for every content stream file below DIR (made by
# tools/content_corpus.py make), the known operators with their operand
# counts, and inline images with their keys and data length, in order.
# Prints the streams that differ and a count. Not part of the test run.
# Usage: tools/content_diff.sh DIR [BUILD_DIR]
set -eu
dir="${1:?usage: tools/content_diff.sh DIR [BUILD_DIR]}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${2:-$root/build-check}"
cmake --build "$build" --target zep_content_ops >/dev/null
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
find "$dir" -type f -name '*.bin' | sort >"$tmp/files"
xargs "$build/tests/zep_content_ops" <"$tmp/files" >"$tmp/ours"
xargs /usr/bin/python3 "$root/tools/content_corpus.py" ops <"$tmp/files" >"$tmp/qpdf"
/usr/bin/python3 "$root/tools/content_corpus.py" compare "$tmp/ours" "$tmp/qpdf"
