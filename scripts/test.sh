#!/usr/bin/env bash
# Sets up, builds and runs every test, with warnings as errors: the main build;
# the same under ASan+UBSan; plain Release builds with g++ and with clang++, as
# users build it (the tests of outside programs run in the first two only).
# JOBS sets the number of parallel jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
export JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
build() { "$root/scripts/build.sh" "$@" -DWARNINGS_AS_ERRORS=ON; }
run_tests() { (cd "$root/$1" && shift && ctest --output-on-failure -j "$JOBS" "$@"); }

build build
run_tests build
build build-san -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF
run_tests build-san
# The web modules do not depend on the native compiler: the first build's are enough.
build build-gcc -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DBUILD_WEB_PAGE=OFF
run_tests build-gcc -LE external
build build-clang -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBUILD_WEB_PAGE=OFF
run_tests build-clang -LE external
