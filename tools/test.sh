#!/bin/sh
# Every test, built with clang, AddressSanitizer, UndefinedBehaviorSanitizer
# and warnings as errors; the same objects feed the unit tests and the fuzz
# targets, which get a short smoke run each. The unit tests labelled
# "threads" (files *_threads_test.cpp: threads and the process-wide
# init-once state) run once more under ThreadSanitizer, in a tree of their
# own that builds and runs beside the main one.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEP_TSAN=ON -DZEP_WERROR=ON \
  -DZEP_BUILD_BENCH=OFF -DZEP_FUZZ=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEP_SANITIZE=ON -DZEP_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

(
  cmake --build build-tsan --target zep_tests
  cd build-tsan
  TSAN_OPTIONS=halt_on_error=1 ctest -L threads --output-on-failure
) >build-tsan/test.log 2>&1 &
tsan=$!

# the slow tests start first, beside the many short ones, instead of last:
# a fresh tree takes their seconds from the last measured run
costs=build-check/Testing/Temporary/CTestCostData.txt
if [ ! -f "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp tools/ctest-costs.txt "$costs"
fi

status=0
cmake --build build-check || status=$?
if [ "$status" -eq 0 ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # a job limit for the builds (CMAKE_BUILD_PARALLEL_LEVEL) holds for the tests too
  (cd build-check && ctest --output-on-failure -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}") || status=$?
fi

tsan_status=0
wait "$tsan" || tsan_status=$?
echo "== ThreadSanitizer tests (build-tsan/test.log)"
if [ "$tsan_status" -ne 0 ]; then
  cat build-tsan/test.log
  status=$tsan_status
else
  tail -n 3 build-tsan/test.log
fi
exit "$status"
