#!/bin/sh
# Installs the Debian packages the build and the tests need and generates the
# locales the tests use; does nothing when all are present. With "build", only
# what the release build of the library and zep_extract and a first run need.
set -e
build_pkgs="g++ cmake ninja-build pkg-config zlib1g-dev libbrotli-dev libwoff-dev libopenjp2-7-dev
libjpeg62-turbo-dev libtiff-dev libexpat1-dev libicu-dev icu-devtools liblcms2-dev poppler-data python3"
pkgs="g++ clang libclang-rt-14-dev llvm cmake ninja-build pkg-config libgtest-dev libgmock-dev
libbenchmark-dev zlib1g-dev libbrotli-dev libwoff-dev libopenjp2-7-dev libjpeg62-turbo-dev
libjpeg-turbo-progs libopenjp2-tools libtiff-tools img2pdf
libtiff-dev libexpat1-dev libicu-dev liblcms2-dev qpdf poppler-utils poppler-data libxml2-utils
aglfn libssl-dev icu-devtools locales libgs-common xfonts-encodings python3-fonttools
fonts-dejavu-core libfreetype-dev fonts-liberation2 fonts-noto-cjk fonts-urw-base35 lmodern
fonts-lmodern woff2 ghostscript mupdf-tools python3 python3-reportlab bsdutils
fonts-dejavu-extra fonts-noto-mono fonts-droid-fallback python3-pikepdf groff texlive-latex-base
texlive-latex-base-doc"
[ "${1:-}" = build ] && pkgs=$build_pkgs
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
[ "${1:-}" = build ] && exit 0
# tests switch to these to show that nothing depends on the host locale
for loc in de_DE tr_TR; do
  if ! locale -a 2>/dev/null | grep -qi "^$loc\.utf-\?8$"; then
    echo "generating $loc.UTF-8"
    $SUDO localedef -i "$loc" -f UTF-8 "$loc.UTF-8"
  fi
done
