#!/usr/bin/env bash
# CI: a bounded fuzzing run after the tests, about a minute per target, all
# targets at once; fails on any finding and prints its reproducer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
FUZZ_JOBS=${FUZZ_JOBS:-${JOBS:-$(nproc 2>/dev/null || echo 2)}} exec "$root/scripts/fuzz.sh" "${CI_FUZZ_SECONDS:-60}"
