#!/bin/sh
# Writes a resource file that names every CMap file of Debian's poppler-data
# (the predefined CMaps and the Adobe-*-UCS2 CMaps the library loads by
# name): one "name=path" line per file in category CMap.
# Usage: gen_cmap_resources.sh [CMAPDIR] > cmaps.upr
# Source: poppler-data 0.4.12 (/usr/share/poppler/cMap); the CMaps are
# Adobe's, under the BSD-style licence in each file's header.
set -e
dir="${1:-/usr/share/poppler/cMap}"
[ -d "$dir" ] || { echo "no CMap directory $dir (install poppler-data)" >&2; exit 1; }
printf '.\nCMap\n'
find "$dir" -type f | LC_ALL=C sort | while IFS= read -r f; do
  printf '%s=%s\n' "$(basename "$f")" "$f"
done
printf '.\n'
