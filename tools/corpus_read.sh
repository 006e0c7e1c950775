#!/bin/sh
# Reads every PDF below DIR memory-mapped, through stdio and as a memfile
# and compares the bytes with a plain read(). Not part of the test run.
# Usage: tools/corpus_read.sh DIR [BUILD_DIR]
set -eu
dir="${1:?usage: tools/corpus_read.sh DIR [BUILD_DIR]}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${2:-$root/build-check}"
[ -d "$build" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" --target zep_corpus_read >/dev/null
find "$dir" -type f -iname '*.pdf' -print0 | xargs -0 "$build/tests/zep_corpus_read"
