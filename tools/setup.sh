#!/bin/sh
# Set-up on a fresh Debian 12 machine: the packages the build needs, a g++
# release build of the library, zep_extract and the README's quick start (the
# test command builds the tests and benchmarks), then a first run: zep_extract
# on the given files and options, else a look at a generated two-page file.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DZEP_BUILD_TESTS=OFF -DZEP_BUILD_BENCH=OFF
cmake --build build --target zep_extract zep_quickstart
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
echo "== build/zep_quickstart sample.pdf (the README's quick start)"
./build/zep_quickstart "$tmp/sample.pdf" 2>&1
