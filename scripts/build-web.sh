#!/usr/bin/env bash
# Builds the WebAssembly modules with emscripten and assembles the page in
# build/web/site/, a folder any static server can serve (entry index.html).
# It is the folder the main build (scripts/build.sh build) builds the page
# in, so that the page is built once whichever builds it first.
# CMake options (-DPROJECT_URL=...) pass on. JOBS sets the number of parallel
# jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v emcmake >/dev/null; then
  echo "build-web: emscripten (emcmake) is not installed; scripts/setup.sh installs it" >&2
  exit 2
fi
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
emcmake cmake -S "$root/web" -B "$root/build/web" "$@" >/dev/null
cmake --build "$root/build/web" -j "$jobs"
echo "build-web: the page is in $root/build/web/site/ (scripts/serve-web.sh serves it)"
