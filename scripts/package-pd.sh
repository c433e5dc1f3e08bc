#!/usr/bin/env bash
# Packs the Pd library for Pd's package manager:
#   scripts/package-pd.sh [BUILD_DIR [OUT_DIR]]
# BUILD_DIR (default build-package) is configured as a release build when it
# has no cache yet; OUT_DIR (default out) receives NAME.dek, a zip of the
# installed library folder, NAME.dek.sha256, the bare hash that the
# package manager compares, and NAME.dek.txt, the objects list that its
# search by object name reads. Name and version come from the CMake project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-package}")
out=$(realpath -m "${2:-$root/out}")
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=OFF >/dev/null
fi
info=$build/adapters/pd/package.txt
if [ ! -f "$info" ]; then
  echo "package-pd: $build builds no Pd externals (Pd's headers missing? see scripts/packages/pd.txt)" >&2
  exit 2
fi
cmake --build "$build" --target pd_library -j "${JOBS:-$(nproc)}" >/dev/null
library=$(sed -n 's/^library=//p' "$info")
destination=$(sed -n 's/^destination=//p' "$info")
dek=$(sed -n 's/^dek=//p' "$info")

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --component pd --prefix "$stage/prefix" >/dev/null
(cd "$stage/prefix/$(dirname "$destination")" && cmake -E tar cf "$stage/$dek" --format=zip "$library")
sha256sum "$stage/$dek" | cut -d' ' -f1 > "$stage/$dek.sha256"
cp "$root/adapters/pd/library/objects.txt" "$stage/$dek.txt"
mkdir -p "$out"
# Each file appears whole or not at all.
mv "$stage/$dek" "$out/$dek"
mv "$stage/$dek.sha256" "$out/$dek.sha256"
mv "$stage/$dek.txt" "$out/$dek.txt"
echo "$out/$dek"
