#!/bin/sh
# Set-up on a fresh Debian 12 machine: dependencies, a g++ release build, and a
# run of the extractor command on the given file, else on a generated
# two-page fixture.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
cmake --build build
if [ $# -eq 0 ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  /usr/bin/python3 tests/cli/pdfgen.py "$tmp/sample.pdf"
  set -- "$tmp/sample.pdf"
fi
./build/zep_extract "$@"
