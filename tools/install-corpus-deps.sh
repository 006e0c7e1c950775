#!/bin/sh
# Installs the peers and document sources that the corpus checks and the
# benchmarks use; the test command does not need them.
set -e
pkgs="qpdf libqpdf-dev poppler-utils mupdf-tools libmupdf-dev python3-pikepdf python3-pypdf python3-fonttools
fonts-dejavu-core fonts-noto-cjk libfreetype-dev texlive-latex-base-doc groff ghostscript
libjpeg-turbo-progs libopenjp2-tools libtiff-tools jbig2dec img2pdf python3-reportlab python3-pil pango1.0-tools python3-pdfminer
texlive-latex-base mono-devel python3-cairo time
texlive-xetex texlive-lang-arabic texlive-lang-cjk texlive-latex-extra fonts-hosny-amiri culmus
wamerican hunspell-ar hunspell-he mecab-ipadic libreoffice-writer hyphen-en-us chromium
fonts-droid-fallback libpoppler-cpp-dev valgrind"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=1200 $missing
fi
