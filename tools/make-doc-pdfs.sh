#!/bin/sh
# Writes into DIR the PDFs of texlive-latex-base-doc and a few manual pages
# typeset by groff, once with -Tpdf and once with -Tps through ps2pdf: real
# documents from Debian packages (tools/install-corpus-deps.sh) for the
# corpus checks and the whole-document benchmark.
# Usage: tools/make-doc-pdfs.sh DIR
set -eu
made="${1:?usage: tools/make-doc-pdfs.sh DIR}"
mkdir -p "$made"
cp /usr/share/doc/texlive-doc/latex/base/*.pdf "$made/" 2>/dev/null || true
for page in ls cp tar grep sed find bash groff gzip ssh; do
  src="$(man -w "$page" 2>/dev/null || true)"
  [ -n "$src" ] || continue
  case "$src" in
    *.gz) zcat "$src" > "$made/$page.man" ;;
    *) cp "$src" "$made/$page.man" ;;
  esac
  groff -man -Tpdf "$made/$page.man" > "$made/groff-pdf-$page.pdf" 2>/dev/null || rm -f "$made/groff-pdf-$page.pdf"
  groff -man -Tps "$made/$page.man" 2>/dev/null | ps2pdf - "$made/groff-ps2pdf-$page.pdf" 2>/dev/null ||
    rm -f "$made/groff-ps2pdf-$page.pdf"
  rm -f "$made/$page.man"
done
