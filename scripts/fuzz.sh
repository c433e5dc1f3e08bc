#!/usr/bin/env bash
# Fuzzes every target for SECONDS each, all at once: fuzz.sh SECONDS
# Builds build-fuzz with clang (-DFUZZ=ON), starts from a copy of the seed
# corpus in tests/fuzz/corpus, and fails on any finding, printing the
# reproducer. New inputs that widen coverage stay in build-fuzz/corpus/;
# a finding worth keeping goes into tests/fuzz/corpus/TARGET/regression-*.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: scripts/fuzz.sh SECONDS (each target fuzzed that long, all at once)" >&2; exit 2; }
seconds=$1
# libFuzzer takes 0 as "no limit"; a run here always ends.
[[ $seconds =~ ^[0-9]+$ && $seconds -ge 1 ]] || { echo "fuzz: SECONDS must be a whole number >= 1, got '$seconds'"; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed (scripts/setup.sh installs it)"; exit 1; }
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON \
  -DBUILD_BENCHMARKS=OFF -DBUILD_PD_ADAPTER=OFF >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-6}" --target fuzz_targets >/dev/null
targets=()
for f in "$build"/tests/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  targets+=("$(basename "$f" _fuzz)")
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no fuzz targets were built in $build"; exit 1; }

# LeakSanitizer now and then misreads the dynamic TLS block of a plug-in the
# stand-in host loaded with dlopen, and crashes in its scan at exit ("Tracer
# caught signal 11"), which reads as a finding with an empty input. Not
# intercepting __tls_get_addr avoids it; a pointer kept only in such a block
# would then be reported as a leak rather than missed.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"
findings=$build/findings
rm -rf "$findings" "$build/tmp"
mkdir -p "$findings" "$build/tmp"
# The targets' private folders, which libFuzzer's exit leaves behind.
export TMPDIR=$build/tmp
trap 'rm -rf "$build/tmp"' EXIT
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$findings/$t"
  # The player's warnings about late events and the LV2 adapters' console
  # lines would flood the log: their own standard error is closed (sanitizer
  # reports still reach the log).
  quiet=0
  case $t in player|lv2_*) quiet=2 ;; esac
  # Inputs are kept small so that each run explores many; the replays still read the big seeds whole.
  "$build/tests/fuzz/${t}_fuzz" "$build/corpus/$t" "$root/tests/fuzz/corpus/$t" \
    -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -close_fd_mask=$quiet \
    -artifact_prefix="$findings/$t/" >"$findings/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz: $t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$findings/$t.log" | grep -o '[0-9]*$') inputs, no finding"
  else
    failed=1
    echo "fuzz: $t: FINDING"
    grep -E "ERROR|property failed|SUMMARY|Test unit written" "$findings/$t.log" | head -20 || true
    for f in "$findings/$t"/*; do
      [ -f "$f" ] || continue
      # The targets whose standard error was closed lost their property line:
      # one replay of the reproducer, with it open, shows which check failed.
      "$build/tests/fuzz/${t}_fuzz" "$f" 2>&1 | grep -m1 "property failed" | sed "s/^/fuzz: $t: /" || true
      echo "fuzz: $t: reproducer $f ($(stat -c %s "$f") bytes), base64:"
      base64 -w 76 "$f" | head -40
      echo "fuzz: rerun: $build/tests/fuzz/${t}_fuzz $f"
    done
  fi
done
exit $failed
