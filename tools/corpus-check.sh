#!/bin/sh
# Differential run of the PDF reader over a corpus; not part of the test run.
#     tools/corpus-check.sh [--make DIR] DIR...
# --make DIR first builds the whole generated corpus in DIR from Debian
# packages: the PDFs of texlive-latex-base-doc, and manual pages through
# groff -Tpdf and through groff -Tps with ps2pdf; then, in DIR/content, the
# content parser's corpus (tools/content_corpus.py make: reportlab,
# pango-view and Type 3 PDFs, and the content streams of all its PDFs for
# tools/content_diff.sh and the content benchmark). Then, for every PDF
# below the directories, qpdf --show-xref lists the objects in the file; at
# each listed offset the tokenizer must read N, G, "obj" and a token that
# can start a value.
# Prints the mismatches and a summary. BUILD names the build directory
# (default build-check).
#     tools/corpus-check.sh --values [--make DIR] DIR...
# instead rewrites every PDF with qpdf --object-streams=disable --decrypt
# (files qpdf cannot rewrite are counted and left out) and compares the
# reader's dump of the trailer and every object (tools/imx_dump.cpp) with
# qpdf --json=2, and /Root/Pages/Count with pdfinfo's page count
# (tools/corpus_values.py).
#     tools/corpus-check.sh --streams [--make DIR] DIR...
# rewrites the same way and compares every stream's data: decoded where
# qpdf --json=2 --json-stream-data=inline --decode-level=specialized decodes
# it, raw elsewhere (tools/corpus_streams.py).
#     tools/corpus-check.sh --images DIR...
# compares the samples of DCT, CCITT and JPX images decoded through the
# stream chain with pdfimages' (tools/corpus_images.py).
#     tools/corpus-check.sh --direct --values|--streams [--make DIR] DIR...
# compares the files as they are (cross-reference streams, object streams)
# instead of qpdf's rewrite: only the unencrypted files that qpdf --check
# passes without warnings; the others are counted as left out.
#     tools/corpus-check.sh --text [-g GRANULARITY] DIR...
# runs the example program's JSON lines (zep_extract --format jsonl, at
# GRANULARITY, glyph by default) over every PDF
# and compares each page's characters with the nearer of pdftotext -raw and
# mutool draw -F stext (tools/text_corpus.py); also every file through the
# build with a time limit (crash, sanitizer report or hang counted).
#     tools/corpus-check.sh --user [--list] DIR...
# reads every PDF as a user would: zep_extract at its default options, text
# and JSON lines, beside pdftotext and mutool draw -F txt; counts the files
# each opens, crashes, sanitizer reports and hangs, and pages with much
# less text than both peers, doubled text, garbled characters, another
# word order, or records that stand elsewhere than mutool's characters
# (tools/user_check.py).
#     tools/corpus-check.sh --text-loss [--sequence] DIR...
# compares the character records of every page at granularity word with
# those at glyph (no loss, no duplication beyond shadow copies and removed
# hyphens, the same places) and word, line, zone and page with each other
# (tools/text_loss.py); with --sequence, read with forcelayoutanalysis 2 and
# bidi visual, the four also come in the same sequence.
set -eu
# Builds target $1 in $BUILD (default build-check, configured when missing);
# sets root and build for the caller.
tool_build() {
  root="$(cd "$(dirname "$0")/.." && pwd)"
  build="${BUILD:-$root/build-check}"
  [ -d "$build" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$build" --target "$1" >/dev/null
}
values=0
direct=0
if [ "${1:-}" = "--images" ]; then
  shift
  tool_build zep_imx_dump
  exec python3 "$root/tools/corpus_images.py" "$build/tests/zep_imx_dump" "$@"
fi
if [ "${1:-}" = "--user" ]; then
  shift
  tool_build zep_extract
  exec python3 "$root/tools/user_check.py" "$build/zep_extract" "$@"
fi
if [ "${1:-}" = "--text-loss" ]; then
  shift
  tool_build zep_extract
  seq=""
  if [ "${1:-}" = "--sequence" ]; then
    seq="--sequence"
    shift
  fi
  exec python3 "$root/tools/text_loss.py" $seq "$build/zep_extract" "$@"
fi
if [ "${1:-}" = "--text" ]; then
  shift
  tool_build zep_extract
  exec python3 "$root/tools/text_corpus.py" "$build/zep_extract" "$@"
fi
if [ "${1:-}" = "--direct" ]; then
  direct=1
  shift
fi
if [ "${1:-}" = "--values" ]; then
  values=1
  shift
elif [ "${1:-}" = "--streams" ]; then
  values=2
  shift
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
# The file as it is, when qpdf finds it clean and unencrypted; 1 otherwise.
rewrite_direct() {
  timeout 120 qpdf --check "$1" >/dev/null 2>&1 || return 1
  if timeout 60 qpdf --is-encrypted "$1" >/dev/null 2>&1; then return 1; fi
  cp "$1" "$2"
}
build="${BUILD:-$root/build-check}"
sh "$root/tools/install-corpus-deps.sh"
if [ "${1:-}" = "--make" ]; then
  made="${2:?--make needs a directory}"
  shift 2
  sh "$root/tools/make-doc-pdfs.sh" "$made"
  # the Debian python, which has the packages of install-corpus-deps.sh
  /usr/bin/python3 "$root/tools/content_corpus.py" make "$made/content"
  set -- "$@" "$made"
fi
[ "$#" -gt 0 ] || { echo "usage: tools/corpus-check.sh [--make DIR] DIR..." >&2; exit 2; }
[ -d "$build" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
if [ "$values" = 2 ]; then
  cmake --build "$build" --target zep_imx_dump >/dev/null
  dump="$build/tests/zep_imx_dump"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  files=0 rewritten=0 same=0 differ=0 streams=0 bad=0
  find "$@" -type f -iname '*.pdf' | sort > "$work/list"
  while IFS= read -r f; do
    files=$((files + 1))
    rc=0
    if [ "$direct" = 1 ]; then
      rewrite_direct "$f" "$work/in.pdf" || rc=$?
    else
      timeout 120 qpdf --object-streams=disable --decrypt "$f" "$work/in.pdf" >/dev/null 2>&1 || rc=$?
    fi
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 3 ]; then continue; fi
    rc=0
    timeout 300 qpdf --json=2 --json-key=qpdf --json-stream-data=inline --decode-level=specialized "$work/in.pdf" \
      > "$work/q.json" 2>/dev/null || rc=$?
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 3 ]; then continue; fi
    rewritten=$((rewritten + 1))
    out="$(python3 "$root/tools/corpus_streams.py" "$work/q.json" "$work/in.pdf" "$dump" 2>&1 || true)"
    last="$(printf '%s\n' "$out" | tail -n 1)"
    n="$(printf '%s' "$last" | sed -n 's/^streams \([0-9]*\) diff \([0-9]*\)$/\1/p')"
    d="$(printf '%s' "$last" | sed -n 's/^streams \([0-9]*\) diff \([0-9]*\)$/\2/p')"
    streams=$((streams + ${n:-0}))
    bad=$((bad + ${d:-0}))
    if [ "${d:-1}" = 0 ]; then
      same=$((same + 1))
    else
      differ=$((differ + 1))
      printf '%s\n' "$out" | sed '$d' | sed "s#$work/in.pdf#$f#" | head -n 5
    fi
  done < "$work/list"
  echo "files $files, rewritten by qpdf $rewritten, equal $same, different $differ, streams $streams, differing $bad"
  exit 0
fi
if [ "$values" = 1 ]; then
  cmake --build "$build" --target zep_imx_dump >/dev/null
  dump="$build/tests/zep_imx_dump"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  files=0 rewritten=0 same=0 differ=0 objects=0
  find "$@" -type f -iname '*.pdf' | sort > "$work/list"
  while IFS= read -r f; do
    files=$((files + 1))
    rc=0
    if [ "$direct" = 1 ]; then
      rewrite_direct "$f" "$work/in.pdf" || rc=$?
    else
      timeout 120 qpdf --object-streams=disable --decrypt "$f" "$work/in.pdf" >/dev/null 2>&1 || rc=$?
    fi
    # 3: written with warnings
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 3 ]; then continue; fi
    rc=0
    timeout 120 qpdf --json=2 --json-key=qpdf "$work/in.pdf" > "$work/q.json" 2>/dev/null || rc=$?
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 3 ]; then continue; fi
    rewritten=$((rewritten + 1))
    pages="$(timeout 60 pdfinfo "$work/in.pdf" 2>/dev/null | sed -n 's/^Pages: *//p')"
    timeout 120 "$dump" "$work/in.pdf" > "$work/z.json" 2>/dev/null || true
    out="$(python3 "$root/tools/corpus_values.py" "$work/q.json" "$work/z.json" "${pages:-?}" 2>&1 || true)"
    last="$(printf '%s\n' "$out" | tail -n 1)"
    n="$(printf '%s' "$last" | sed -n 's/^objects \([0-9]*\) diff \([0-9]*\)$/\1/p')"
    d="$(printf '%s' "$last" | sed -n 's/^objects \([0-9]*\) diff \([0-9]*\)$/\2/p')"
    objects=$((objects + ${n:-0}))
    if [ "${d:-1}" = 0 ]; then
      same=$((same + 1))
    else
      differ=$((differ + 1))
      printf '%s\n' "$out" | sed '$d' | sed "s#$work/z.json#$f#" | head -n 5
    fi
  done < "$work/list"
  echo "files $files, rewritten by qpdf $rewritten, equal $same, different $differ, objects compared $objects"
  exit 0
fi
cmake --build "$build" --target zep_corpus_tokens >/dev/null
tool="$build/tests/zep_corpus_tokens"
files=0 listed=0 offsets=0 bad=0 badfiles=0 refused=0
tmp="$(mktemp)"
list="$(mktemp)"
trap 'rm -f "$tmp" "$list"' EXIT
find "$@" -type f -iname '*.pdf' | sort > "$list"
while IFS= read -r f; do
  files=$((files + 1))
  qpdf --show-xref "$f" 2>/dev/null |
    sed -n 's#^\([0-9]*\)/\([0-9]*\): uncompressed; offset = \([0-9]*\)$#\1 \2 \3#p' > "$tmp" || true
  if [ ! -s "$tmp" ]; then
    refused=$((refused + 1))
    continue
  fi
  listed=$((listed + 1))
  out="$("$tool" "$f" < "$tmp" || true)"
  summary="$(printf '%s\n' "$out" | tail -n 1)"
  printf '%s\n' "$out" | sed '$d'
  c="$(printf '%s' "$summary" | sed -n 's/.* checked \([0-9]*\) bad \([0-9]*\)$/\1/p')"
  b="$(printf '%s' "$summary" | sed -n 's/.* checked \([0-9]*\) bad \([0-9]*\)$/\2/p')"
  offsets=$((offsets + ${c:-0}))
  bad=$((bad + ${b:-0}))
  [ "${b:-0}" -eq 0 ] || badfiles=$((badfiles + 1))
done < "$list"
echo "files $files, with qpdf offsets $listed (no offsets listed: $refused), offsets checked $offsets, mismatches $bad in $badfiles files"
