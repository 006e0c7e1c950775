#!/bin/sh
# Installs the build into a temporary prefix, runs the installed extractor
# command (found by its run path, not LD_LIBRARY_PATH) and builds it against
# the installed tree twice, as users do: with pkg-config and through the
# CMake package; both programs must run.
# Usage: check_install.sh BUILDDIR SOURCEDIR CC [EXTRA_CFLAGS]
set -eu
build="$1" src="$2" cc="$3" extra="${4:-}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

libdir=$(dirname "$(find "$prefix" -name zep.pc)")/..
export PKG_CONFIG_PATH="$libdir/pkgconfig"
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# the runtime of a sanitized library comes with the program
export ASAN_OPTIONS="${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}verify_asan_link_order=0"

# the soname link chain and the header
ls "$libdir"/libZEP_dotnet_native.so "$libdir"/libZEP_dotnet_native.so.* >/dev/null
test -f "$prefix/include/zep.h"
test -f "$prefix/share/man/man1/zep_extract.1"
test -f "$prefix/share/doc/ZEP/options.md"
test -f "$prefix/share/doc/ZEP/objectpaths.md"
# the man page sends the reader to the JSON lines' description
test -f "$prefix/share/doc/ZEP/zep_extract.md"
grep -q "zep_extract.md" "$prefix/share/man/man1/zep_extract.1"
soname=$(objdump -p "$libdir/libZEP_dotnet_native.so" | awk '/SONAME/ {print $2}')
test -f "$libdir/$soname"

env -u LD_LIBRARY_PATH "$prefix/bin/zep_extract" --version | grep -q "^zep_extract "

sources="$src/examples/zep_extract.c $src/examples/json_writer.c"
# shellcheck disable=SC2046,SC2086
"$cc" $extra -o "$tmp/extract_pc" $sources $(pkg-config --cflags --libs zep) -lm
"$tmp/extract_pc" --version

cmake -S "$src/tests/install" -B "$tmp/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" \
  -DZEP_EXTRACT_SOURCES="$(echo $sources | tr ' ' ';')" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
"$tmp/consumer/zep_extract" --version
# every program of the README, its text as printed there, built as it says
# against the installed tree; the page-text one runs (the README test runs
# them all on the build)
awk -v dir="$tmp" '
  /^```c$/ {on = 1; getline; split($0, w, /[ .]/); name = w[2]; file = dir "/" name ".c"; print > file; next}
  /^```$/ {if (on) {close(file); print name}; on = 0; next}
  on {print > file}' "$src/README.md" >"$tmp/programs"
grep -qx text "$tmp/programs"
/usr/bin/python3 "$src/tests/cli/pdfgen.py" "$tmp/sample.pdf"
while read -r name; do
  # shellcheck disable=SC2046,SC2086
  "$cc" $extra -Wall -Wextra -Werror -o "$tmp/$name" "$tmp/$name.c" $(pkg-config --cflags --libs zep)
done <"$tmp/programs"
"$tmp/text" "$tmp/sample.pdf" >"$tmp/qs.out" 2>"$tmp/qs.err"
test "$(cat "$tmp/qs.out")" = "$(printf 'Hello from ZEP\n\fPage two\n\f')"
test ! -s "$tmp/qs.err"
if "$tmp/text" "$tmp/missing.pdf" >/dev/null 2>"$tmp/qs.err"; then exit 1; fi
grep -q "^\[" "$tmp/qs.err"
# the ZEPML schema is installed where the XML's schema location says (the
# example zep_zepml, built against the installed tree)
test -f "$prefix/share/doc/ZEP/zepml.rng"
# shellcheck disable=SC2046,SC2086
"$cc" $extra -o "$tmp/zep_zepml" "$src/examples/zep_zepml.c" $(pkg-config --cflags --libs zep)
"$tmp/zep_zepml" -f "$tmp/sample.xml" "$tmp/sample.pdf"
grep -q "^ file://.*/share/doc/ZEP/zepml.rng\"$" "$tmp/sample.xml"
echo "install ok ($soname)"
