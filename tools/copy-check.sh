#!/bin/sh
# Copies every PDF of the given folders whole with the object copier (mode
# 2, from the catalog and /Info; tools/imx_copy.cpp) and checks the copy:
# `qpdf --check` without errors, and every object equal to its source in
# `qpdf --json=2` under the renumbering (tools/copy_compare.py). Files that
# the reader or qpdf refuse to open are counted apart.
#     tools/copy-check.sh [--build DIR] FOLDER...
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-check"
if [ "${1:-}" = "--build" ]; then build=$2; shift 2; fi
cmake --build "$build" --target zep_imx_copy >/dev/null || exit 1
copy="$build/tests/zep_imx_copy"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
total=0 encrypted=0 source_bad=0 ok=0 refused=0 check_fail=0 diff_fail=0 copy_fail=0 qpdf_refused=0
for dir in "$@"; do
  for f in "$dir"/*.pdf; do
    [ -f "$f" ] || continue
    total=$((total + 1))
    if ! qpdf --json=2 --json-key=qpdf --json-stream-data=inline --decode-level=none "$f" >"$tmp/src.json" 2>/dev/null; then
      [ -s "$tmp/src.json" ] || { qpdf_refused=$((qpdf_refused + 1)); continue; }
    fi
    # an encrypted source is copied with its raw stream data: only an
    # output with the same encryption could read it
    if qpdf --is-encrypted "$f" >/dev/null 2>&1; then encrypted=$((encrypted + 1)); continue; fi
    timeout 60 "$copy" "$f" "$tmp/out.pdf" 2>"$tmp/err"
    rc=$?
    if [ $rc = 2 ]; then refused=$((refused + 1)); echo "REFUSED $f: $(head -c 200 "$tmp/err")"; continue; fi
    if [ $rc != 0 ]; then copy_fail=$((copy_fail + 1)); echo "COPY $f: $(head -c 300 "$tmp/err")"; continue; fi
    # a source that fails the check itself passes its faults on
    if ! qpdf --check "$tmp/out.pdf" >"$tmp/check" 2>&1; then
      if qpdf --check "$f" >/dev/null 2>&1; then
        check_fail=$((check_fail + 1)); echo "CHECK $f: $(grep -v '^checking\|^PDF Version\|^File is' "$tmp/check" | head -3)"; continue
      fi
      source_bad=$((source_bad + 1))
    fi
    qpdf --json=2 --json-key=qpdf --json-stream-data=inline --decode-level=none "$tmp/out.pdf" >"$tmp/out.json" 2>/dev/null
    if ! python3 "$root/tools/copy_compare.py" "$tmp/src.json" "$tmp/out.json" >"$tmp/diff" 2>&1; then
      diff_fail=$((diff_fail + 1)); echo "DIFF $f: $(head -3 "$tmp/diff" | tr '\n' ';')"; continue
    fi
    ok=$((ok + 1))
  done
done
echo "files $total: copied and equal $ok, encrypted (skipped) $encrypted, reader refused $refused, qpdf refused source $qpdf_refused," \
  "copier error $copy_fail, copy of a source failing qpdf --check itself $source_bad, qpdf --check failed $check_fail, objects differ $diff_fail"
[ $((check_fail + diff_fail)) = 0 ]
