#!/bin/sh
# Every page of the PDFs below the given folders opens and closes at word
# granularity: zep_extract (of a sanitizer build) runs each file with -g word
# and with -g glyph; a sanitizer report, a crash or a page whose open fails
# at word granularity but not at glyph granularity is a finding.
#   sh tools/wf_corpus_check.sh build-check/zep_extract DIR...
set -u
extract=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
files=0
bad=0
pages=0
find "$@" -type f -iname '*.pdf' | sort > "$tmp/list"
while IFS= read -r f; do
    files=$((files + 1))
    ASAN_OPTIONS=detect_leaks=1 timeout 300 "$extract" -g word "$f" > "$tmp/text" 2> "$tmp/word"
    rc=$?
    if [ $rc -gt 3 ] || grep -qE "Sanitizer|runtime error" "$tmp/word"; then
        echo "FAIL ($rc) $f"; head -5 "$tmp/word"; bad=$((bad + 1)); continue
    fi
    # page failures at word granularity (number and error)
    grep -E "page [0-9]+: \[[0-9]+\]" "$tmp/word" | sed 's/^.*page \([0-9]*\): \[\([0-9]*\)\].*/\1 \2/' | sort -u > "$tmp/w"
    # every page tried ends with a form feed; those that failed were not read
    tried=$(tr -cd '\f' < "$tmp/text" | wc -c)
    failed=$(cut -d' ' -f1 "$tmp/w" | sort -u | wc -l)
    pages=$((pages + tried - failed))
    ASAN_OPTIONS=detect_leaks=0 timeout 300 "$extract" -g glyph "$f" > /dev/null 2> "$tmp/glyph"
    grep -E "page [0-9]+: \[[0-9]+\]" "$tmp/glyph" | sed 's/^.*page \([0-9]*\): \[\([0-9]*\)\].*/\1 \2/' | sort -u > "$tmp/g"
    if [ -n "$(comm -23 "$tmp/w" "$tmp/g")" ]; then
        echo "DIFF $f"; comm -23 "$tmp/w" "$tmp/g" | head -3; bad=$((bad + 1))
    fi
done < "$tmp/list"
echo "$files files, $pages pages read by the word finder, $bad findings"
[ $bad -eq 0 ]
