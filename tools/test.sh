#!/bin/sh
# Every test, built with clang, AddressSanitizer, UndefinedBehaviorSanitizer
# and warnings as errors; the same objects feed the unit tests and the fuzz
# targets, which get a short smoke run each. The unit tests run once more
# under ThreadSanitizer: the process-wide init-once state is the one thing
# handles in different threads share.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEP_TSAN=ON -DZEP_WERROR=ON \
  -DZEP_BUILD_BENCH=OFF -DZEP_FUZZ=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-tsan --target zep_tests
TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/zep_tests --gtest_brief=1

cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEP_SANITIZE=ON -DZEP_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-check
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-check
# a job limit for the builds (CMAKE_BUILD_PARALLEL_LEVEL) holds for the tests too
ctest --output-on-failure -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
