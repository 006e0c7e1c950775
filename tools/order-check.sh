#!/bin/sh
# Compares two builds of the library byte for byte on what the order of
# reading pages can change: zep_order_dump (tools/order_dump.c) under each
# library, with the first page read being page 1, the middle one and the
# last one, with the text colour engine on and off. Not part of the test
# command.
# Usage: tools/order-check.sh DUMP LIBDIR_A LIBDIR_B FILE_OR_DIR...
set -u
dump="${1:?usage: tools/order-check.sh DUMP LIBDIR_A LIBDIR_B FILE_OR_DIR...}"
liba="${2:?}"
libb="${3:?}"
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=0
diffs=0
find "$@" -type f -iname '*.pdf' | sort > "$work/list"
while IFS= read -r f; do
  pages=$(pdfinfo "$f" 2>/dev/null | sed -n 's/^Pages: *//p')
  [ -n "$pages" ] || pages=1
  files=$((files + 1))
  for first in 1 $((pages / 2 + 1)) "$pages"; do
    for opts in "" "engines={notextcolor novector}"; do
      # large documents dump gigabytes: the digests are compared, the
      # dumps kept only to show a difference
      ra=$( (LD_LIBRARY_PATH="$liba" timeout 600 "$dump" --doc-options "$opts" --first "$first" "$f" 2>/dev/null;
             echo "exit $?") | sha256sum)
      rb=$( (LD_LIBRARY_PATH="$libb" timeout 600 "$dump" --doc-options "$opts" --first "$first" "$f" 2>/dev/null;
             echo "exit $?") | sha256sum)
      if [ "$ra" != "$rb" ]; then
        diffs=$((diffs + 1))
        echo "DIFF $f first=$first options='$opts'"
        LD_LIBRARY_PATH="$liba" timeout 600 "$dump" --doc-options "$opts" --first "$first" "$f" > "$work/a" 2>/dev/null
        LD_LIBRARY_PATH="$libb" timeout 600 "$dump" --doc-options "$opts" --first "$first" "$f" > "$work/b" 2>/dev/null
        diff "$work/a" "$work/b" | head -5
        rm -f "$work/a" "$work/b"
      fi
    done
  done
done < "$work/list"
echo "$files files, $diffs differing runs"
[ "$diffs" -eq 0 ]
