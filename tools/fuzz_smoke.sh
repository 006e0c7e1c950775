#!/bin/sh
# Smoke run of one fuzz target: every checked-in seed once, then a few
# seconds of fuzzing on a copy of the seeds. Any finding fails. The
# mutations follow a fixed seed, so that a slower machine runs a prefix of
# what a faster one ran; tools/fuzz.sh explores at random.
# Usage: fuzz_smoke.sh TARGET SEEDDIR WORKDIR SECONDS [LIBFUZZER-OPTIONS]
set -e
target="$1" seeds="$2" work="$3" seconds="$4" options="${5:-}"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/findings"
"$target" $options -runs=0 "$seeds"
cp "$seeds"/* "$work/corpus/"
status=0
"$target" $options -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log" 2>&1 || status=$?
tail -n 40 "$work/log"
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/findings")" ]; then
  echo "fuzzing failed (status $status); findings:"; ls "$work/findings"
  exit 1
fi
