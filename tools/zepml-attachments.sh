#!/bin/sh
# Attachments in ZEPML against poppler over a folder of PDFs: for every file
# that pdfdetach lists attachments of, the names of the Attachment elements
# of the top document must be pdfdetach's names, and every embedded PDF the
# output renders must have the pageCount that pdfinfo gives for the file
# pdfdetach extracts. Differences are printed; a summary line ends the run.
#
# Usage: tools/zepml-attachments.sh FOLDER [BUILD_DIR]
set -u
dir=${1:?usage: zepml-attachments.sh FOLDER [BUILD_DIR]}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build-check}
dump="$build/tests/zep_zepml_dump"
[ -x "$dump" ] || { echo "build $dump first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=0 withatt=0 namesame=0 namediff=0 docs=0 pagesame=0 pagediff=0
find "$dir" -type f -iname '*.pdf' | sort > "$work/list"
while IFS= read -r f; do
  files=$((files + 1))
  timeout 60 pdfdetach -list "$f" 2>/dev/null | sed -n 's/^[0-9]*: //p' | sort > "$work/theirs"
  [ -s "$work/theirs" ] || continue
  withatt=$((withatt + 1))
  timeout 120 "$dump" -n 1 "$f" > "$work/xml" 2>/dev/null
  # the top document's attachments: those not inside an embedded Document
  python3 - "$work/xml" > "$work/ours" 2> "$work/docs" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
depth = 0
names = []
for m in re.finditer(r'<(/?)(Attachment|Document)\b([^>]*)>', text):
    close, tag, attrs = m.group(1), m.group(2), m.group(3)
    if tag == "Attachment":
        if close:
            depth -= 1
            continue
        if depth == 0:
            n = re.search(r' name="([^"]*)"', attrs)
            names.append(n.group(1).replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&apos;", "'"))
        depth += 1
    elif not close and depth == 1:
        fn = re.search(r' filename="([^"]*)" pageCount="([0-9]+)"', attrs)
        if fn: print(fn.group(1) + "\t" + fn.group(2), file=sys.stderr)
for n in sorted(names): print(n)
PY
  sort -o "$work/ours" "$work/ours"
  if cmp -s "$work/ours" "$work/theirs"; then
    namesame=$((namesame + 1))
  else
    namediff=$((namediff + 1)); echo "NAMES DIFFER: $f"; diff "$work/ours" "$work/theirs" | head -6
  fi
  rm -rf "$work/out"; mkdir "$work/out"
  timeout 60 pdfdetach -saveall -o "$work/out" "$f" >/dev/null 2>&1
  while IFS="$(printf '\t')" read -r name count; do
    [ -f "$work/out/$name" ] || continue
    docs=$((docs + 1))
    theirs=$(timeout 60 pdfinfo "$work/out/$name" 2>/dev/null | sed -n 's/^Pages: *//p')
    if [ "$theirs" = "$count" ]; then pagesame=$((pagesame + 1)); else
      pagediff=$((pagediff + 1)); echo "PAGES DIFFER: $f: $name: ours $count, pdfinfo ${theirs:-none}"; fi
  done < "$work/docs"
done < "$work/list"
echo "files $files, with attachments $withatt: names equal $namesame, differ $namediff;" \
     "embedded documents $docs: pageCount equal $pagesame, differ $pagediff"
