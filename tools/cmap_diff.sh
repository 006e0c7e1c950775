#!/bin/sh
# Runs the CMap differential program (built with the benchmarks when
# libmupdf-dev is installed) over the CMaps the checks name.
# Usage: cmap_diff.sh BUILDDIR
set -e
build="$1" dir=/usr/share/poppler/cMap
upr="$(mktemp)"
trap 'rm -f "$upr"' EXIT
sh "$(dirname "$0")/gen_cmap_resources.sh" "$dir" > "$upr"
"$build/bench/zep_cmap_diff" "$upr" "$dir/Adobe-Japan1/90ms-RKSJ-H" "$dir/Adobe-GB1/GBK-EUC-H" \
  "$dir/Adobe-CNS1/ETen-B5-H" "$dir/Adobe-Korea1/KSCms-UHC-H" "$dir/Adobe-Japan1/UniJIS-UTF16-H"
