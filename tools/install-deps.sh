#!/bin/sh
# Installs the Debian packages the build and the tests need; does nothing
# when all are present.
set -e
pkgs="g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
zlib1g-dev libbrotli-dev libwoff-dev libopenjp2-7-dev libjpeg62-turbo-dev libtiff-dev
libexpat1-dev libicu-dev liblcms2-dev qpdf poppler-utils locales"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
