#!/usr/bin/env bash
# Sets up, builds and renders the demo scores into out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build
mkdir -p "$root/out"
for score in "$root"/scores/*-demo.txt; do
  [ -e "$score" ] || continue
  name=$(basename "$score" -demo.txt)
  case $name in
    # The water drops run far above full scale; the gain brings them to a listenable level.
    plinq) object='plinq~' gain=-36 ;;
    marimba) object='zurodor~' gain=0 ;;
    *) continue ;;
  esac
  "$root/build/tools/render/render" "$object" -s "$score" -d 10 -g "$gain" -o "$root/out/$name-demo.wav"
done
ls -l "$root/out"
