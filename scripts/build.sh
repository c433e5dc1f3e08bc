#!/usr/bin/env bash
# Configures and builds one build folder: build.sh DIR [cmake options...]
# The configure step shows only CMake's warnings and errors and the lines that
# say a component is skipped; its full output stays in DIR/configure.log.
# JOBS sets the number of parallel jobs (default: every core).
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: scripts/build.sh DIR [cmake options...]" >&2; exit 2; }
dir=$1; shift
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
mkdir -p "$root/$dir"
log="$root/$dir/configure.log"
# CMake writes warnings and errors to stderr, status lines to stdout.
if ! cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$log"; then
  echo "build: configuring $dir failed; its output:" >&2
  cat "$log" >&2
  exit 1
fi
grep -E '^-- .*(skipped: |not built)' "$log" || true
cmake --build "$root/$dir" -j "$jobs"
