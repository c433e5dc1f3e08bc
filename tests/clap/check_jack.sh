#!/bin/sh
# check_jack.sh JACK_DIR WORK_DIR: each JACK program plays on a JACK server of
# its own with a dummy driver: zurodor from a MIDI sequence, plinq by itself;
# a second's recording of each holds sound. Exit 77 (skipped) when a JACK
# tool is missing.
jack_dir=$1 work=$2
for t in jackd jack_wait jack_lsp jack_connect jack_midiseq jack_rec; do
  command -v $t >/dev/null || { echo "skipped: $t is not installed"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work" || exit 1
export JACK_DEFAULT_SERVER="pz-check-$$"
# The clients stop before the server, which then clears what it made.
pids="" server=""
trap 'for p in $pids; do kill $p 2>/dev/null; done; wait $pids 2>/dev/null; kill $server 2>/dev/null; wait' EXIT
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
server=$!
jack_wait -w -t 10 >/dev/null || { echo "no JACK server"; cat "$work/jackd.log"; exit 1; }

# Waits up to 10 s for a port to appear.
port() {
  for i in $(seq 100); do
    jack_lsp 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.1
  done
  echo "no port $1"; return 1
}

# A second of both outputs, in 16-bit WAV; true when a sample is not zero.
sounds() {
  jack_rec -f "$work/$1.wav" -d 1 "$1:audio_out_1" "$1:audio_out_2" >/dev/null 2>&1 || return 1
  od -An -v -tx1 -j 44 "$work/$1.wav" | grep -q '[1-9a-f]'
}

status=0
"$jack_dir/zurodor" >"$work/zurodor.log" 2>&1 &
pids="$!"
port zurodor:events-in || exit 1
jack_midiseq seq 24000 0 60 12000 >/dev/null 2>&1 &   # middle C, twice a second
pids="$pids $!"
port seq:out && jack_connect seq:out zurodor:events-in || exit 1
sounds zurodor || { echo "zurodor: silent"; status=1; }

"$jack_dir/plinq" >"$work/plinq.log" 2>&1 &
pids="$pids $!"
port plinq:audio_out_1 || exit 1
sounds plinq || { echo "plinq: silent"; status=1; }
exit $status
