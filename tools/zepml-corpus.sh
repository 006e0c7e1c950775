#!/bin/sh
# ZEPML over a folder of PDFs, with the sanitizer build: every file's output
# taken from memory and written to a file by the library must be
# well-formed (xmllint --noout), valid against zepml/zepml.rng, and the two
# must be the same bytes but for
# the time of the run and the open options (which name the output file).
# Nothing may reach the caller but an error of the document itself; a
# sanitizer report, a crash or a timeout is a finding.
#
# Usage: tools/zepml-corpus.sh FOLDER [BUILD_DIR [MAXPAGES [PAGEOPTS]]]
#        (defaults build-check, 50 pages per file, no page options; e.g.
#        PAGEOPTS "granularity=word zepml={glyphdetails={all}}")
set -u
dir=${1:?usage: zepml-corpus.sh FOLDER [BUILD_DIR [MAXPAGES]]}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build-check}
maxpages=${3:-50}
pageopts=${4:-}
dump="$build/tests/zep_zepml_dump"
[ -x "$dump" ] || { echo "build $dump first" >&2; exit 2; }
command -v xmllint >/dev/null || { echo "xmllint missing (libxml2-utils)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
files=0 opened=0 refused=0 raised=0 wellformed=0 same=0 findings=0
find "$dir" -type f -iname '*.pdf' | sort > "$work/list"
while IFS= read -r f; do
  files=$((files + 1))
  rc=0
  timeout 120 "$dump" -n "$maxpages" -o "$pageopts" "$f" > "$work/mem.xml" 2> "$work/err" || rc=$?
  if grep -q "Sanitizer\|runtime error" "$work/err" || [ "$rc" -gt 2 ]; then
    findings=$((findings + 1)); echo "FINDING (exit $rc): $f"; head -5 "$work/err"; continue
  fi
  [ "$rc" -eq 2 ] && { refused=$((refused + 1)); continue; }
  opened=$((opened + 1))
  [ "$rc" -eq 1 ] && { raised=$((raised + 1)); echo "raised: $f: $(head -1 "$work/err")"; continue; }
  if xmllint --noout --nonet --relaxng "$root/zepml/zepml.rng" "$work/mem.xml" 2> "$work/lint"; then
    wellformed=$((wellformed + 1))
  else
    findings=$((findings + 1)); echo "NOT WELL-FORMED OR NOT VALID: $f"; head -3 "$work/lint"; continue
  fi
  rc=0
  timeout 120 "$dump" -n "$maxpages" -o "$pageopts" -f "$work/file.xml" "$f" > /dev/null 2>&1 || rc=$?
  strip() { sed -e 's/ date="[^"]*"//' -e 's|<Options>[^<]*</Options>|<Options/>|' "$1"; }
  if [ "$rc" -eq 0 ] && [ "$(strip "$work/mem.xml" | md5sum)" = "$(strip "$work/file.xml" | md5sum)" ]; then
    same=$((same + 1))
  else
    findings=$((findings + 1)); echo "MEMORY AND FILE DIFFER (exit $rc): $f"
  fi
done < "$work/list"
echo "files $files, opened $opened (refused $refused), raised $raised, well-formed and valid $wellformed," \
  "memory = file $same, findings $findings"
[ "$findings" -eq 0 ]
