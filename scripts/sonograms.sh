#!/usr/bin/env bash
# Draws the spectrograms of the demo renders that the README shows:
# sonograms.sh [RENDER_DIR [PNG_DIR]], by default out/ and docs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
renders=${1:-$root/out}
docs=${2:-$root/docs}
if ! command -v sox >/dev/null; then
  echo "spectrograms: sox is not installed" >&2
  exit 1
fi
mkdir -p "$docs"
for name in plinq marimba; do
  [ -f "$renders/$name-demo.wav" ] || { echo "spectrograms: no $renders/$name-demo.wav (run scripts/demo.sh)" >&2; exit 1; }
done
# The drops lie below 4 kHz: both channels mixed, resampled to show 0-4 kHz.
sox -V1 "$renders/plinq-demo.wav" -n remix - rate 8k \
  spectrogram -x 640 -y 241 -z 90 -t "plinq~ demo" -c "" -o "$docs/plinq-demo.png"
# The marimba's highest partial reaches up to 19 kHz: the whole band.
sox -V1 "$renders/marimba-demo.wav" -n \
  spectrogram -x 640 -y 361 -z 100 -t "zurodor~ demo" -c "" -o "$docs/marimba-demo.png"
echo "spectrograms: wrote $docs/plinq-demo.png, $docs/marimba-demo.png"
