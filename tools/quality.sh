#!/bin/sh
# Text-quality harness: generates documents whose text is known, extracts
# them with zep_extract and its peers, scores every page and prints the
# per-class table (tools/quality/README.md).
#   sh tools/quality.sh OUT [CLASS...]
# ZEP_EXTRACT names the command (default build-rel/zep_extract, built when
# missing); QUALITY_TOOLS a comma list of tools; QUALITY_JOBS the parallel runs;
# QUALITY_SEEDS the files per class and producer (2); QUALITY_BENCH the timed
# runs per file and tool (3, 0 for none).
set -e
[ $# -ge 1 ] || { echo "usage: $0 OUT [CLASS...]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
shift
sh "$root/tools/install-deps.sh" build
sh "$root/tools/install-corpus-deps.sh"
zep=${ZEP_EXTRACT:-$root/build-rel/zep_extract}
if [ ! -x "$zep" ]; then
  # a new build of the command alone: the tests' and benchmarks' packages
  # are not installed here
  [ -f "$root/build-rel/CMakeCache.txt" ] || cmake -S "$root" -B "$root/build-rel" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DZEP_BUILD_TESTS=OFF -DZEP_BUILD_BENCH=OFF >/dev/null
  cmake --build "$root/build-rel" --target zep_extract
fi
/usr/bin/python3 "$root/tools/quality/gen.py" "$out" "$@"
set -- --zep "$zep" --json "$out/scores.json" --jobs "${QUALITY_JOBS:-3}" --bench "${QUALITY_BENCH:-3}"
[ -n "$QUALITY_TOOLS" ] && set -- "$@" --tools "$QUALITY_TOOLS"
/usr/bin/python3 "$root/tools/quality/run.py" "$out" "$@" | tee "$out/table.md"
