#!/bin/sh
# Set-up on a fresh Debian 12 machine: dependencies, a g++ release build, and a
# run of the example program.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
cmake --build build
./build/zep_example "$@"
