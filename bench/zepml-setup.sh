# The common start of the ZEPML benchmarks, sourced with the caller's
# arguments [BUILD_DIR [DIR...]]: sets root, build (default build-rel, made
# when missing) and the folders (default ../shared/corpus) as the positional
# parameters, builds zep_zepml_dump and makes a work folder removed at exit.
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-rel}
[ $# -gt 0 ] && shift
if [ $# -eq 0 ]; then
  for d in "$root/../shared/corpus" "$root/../../shared/corpus"; do
    [ -d "$d" ] && { set -- "$d"; break; }
  done
fi
[ -d "$build" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zep_zepml_dump >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
