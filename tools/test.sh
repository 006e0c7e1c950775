#!/bin/sh
# Every test, built with AddressSanitizer and UndefinedBehaviorSanitizer and
# warnings as errors.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEP_SANITIZE=ON -DZEP_WERROR=ON
cmake --build build-check
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-check
ctest --output-on-failure -j"$(nproc)"
