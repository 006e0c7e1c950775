#!/bin/sh
# A longer run of one fuzz target on the sanitized clang build.
# Usage: tools/fuzz.sh TARGET MINUTES     (e.g. tools/fuzz.sh fuzz_options 30)
# The growing corpus stays in build-check/fuzz/long/TARGET (seeded from
# fuzz/corpus/TARGET, never committed); findings land next to it.
set -e
cd "$(dirname "$0")/.."
target="${1:-}" minutes="${2:-10}"
case "$minutes" in ''|*[!0-9]*|0) minutes=bad ;; esac
if [ -z "$target" ] || [ ! -d "fuzz/corpus/$target" ] || [ "$minutes" = bad ]; then
  echo "usage: $0 TARGET MINUTES; targets: $(ls fuzz/corpus | tr '\n' ' ')" >&2
  exit 2
fi
if [ ! -f build-check/build.ninja ]; then
  echo "no build-check yet: run sh tools/test.sh first" >&2
  exit 2
fi
cmake --build build-check --target "$target"
work="$(pwd)/build-check/fuzz/long/$target"
mkdir -p "$work/corpus" "$work/findings"
cp -n "fuzz/corpus/$target"/* "$work/corpus/" 2>/dev/null || true
status=0
"build-check/fuzz/$target" -max_total_time=$((minutes * 60)) -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log" 2>&1 || status=$?
tail -n 30 "$work/log" | grep -v '^#[0-9]'
echo "executions/s: $(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")"
echo "corpus: $(ls "$work/corpus" | wc -l) inputs in $work/corpus"
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/findings")" ]; then
  echo "findings (status $status):"
  ls "$work/findings"
  exit 1
fi
echo "findings: none"
