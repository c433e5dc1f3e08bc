#!/usr/bin/env bash
# Sets up, builds and runs every test: once plain, once under ASan+UBSan.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
"$root/scripts/build.sh" build
(cd "$root/build" && ctest --output-on-failure -j "$jobs")
"$root/scripts/build.sh" build-san -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF
(cd "$root/build-san" && ctest --output-on-failure -j "$jobs")
