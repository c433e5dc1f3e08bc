#!/usr/bin/env bash
# Sets up, builds and renders the demo scores into out/; with sox, draws
# their spectrograms into docs/.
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
if command -v sox >/dev/null; then
  "$root/scripts/sonograms.sh" "$root/out" "$root/docs"
else
  echo "demo: sox is not installed, so no spectrograms in docs/ (apt-get install sox)"
fi
# The web page with both instruments, which the build above made where
# emscripten is installed.
if [ -f "$root/build/web/site/index.html" ]; then
  echo "demo: play both instruments in a browser: scripts/serve-web.sh, then open the address it prints"
fi
