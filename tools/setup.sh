#!/bin/sh
# Set-up on a fresh Debian 12 machine: the packages the build needs, a g++
# release build of the library, zep_extract, the example programs and the
# README's programs (the test command builds the tests and benchmarks), then
# a first run: zep_extract on the given files and options, else a look at a
# generated two-page file.
# A job limit holds for every step, the link-time optimisation too:
#     CMAKE_BUILD_PARALLEL_LEVEL=2 sh tools/setup.sh
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh build
# the configure step reads the limit for the link-time optimisation
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DZEP_BUILD_TESTS=OFF -DZEP_BUILD_BENCH=OFF -DZEP_LTO_JOBS="${CMAKE_BUILD_PARALLEL_LEVEL:-}"
cmake --build build --target zep_extract zep_images zep_zepml zep_readme
if [ $# -gt 0 ]; then
  exec ./build/zep_extract "$@"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 tests/cli/pdfgen.py "$tmp/sample.pdf"
echo
echo "== build/zep_extract sample.pdf (the text of its two pages)"
./build/zep_extract "$tmp/sample.pdf"
echo "== build/zep_extract --format jsonl sample.pdf (the record of its first character)"
./build/zep_extract --format jsonl "$tmp/sample.pdf" | grep -m1 '^{"uv"'
echo "== build/readme/words sample.pdf 1 (the README's words with their boxes)"
./build/readme/words "$tmp/sample.pdf" 1
echo "The README's other programs are in build/readme, the examples zep_images and zep_zepml in build."
