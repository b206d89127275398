#!/usr/bin/env bash
# How a library run scales with jobs: brimwell-render over eight 20-second
# 44.1 kHz stereo files with -j 1, -j 2 and -j $(nproc), the best of RUNS
# runs each, and the wall-time ratio to -j 1. Run it on a quiet machine (here:
# under the shared CPU lock), after building brimwell-render in BUILD.
#   scripts/bench-library.sh [BUILD] [RUNS] [OPTION...]   (defaults: build, 3)
# OPTIONs go to every render, e.g. --set enable-fft-eq=on.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-3}
shift $(( $# > 2 ? 2 : $# ))
render=$build/tools/brimwell-render
[ -x "$render" ] || { echo "no $render: build brimwell-render first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/library"
# Eight different files of pink noise with a tone in it (sox's -R: the same every run).
for i in 1 2 3 4 5 6 7 8; do
  sox -R -n -r 44100 -c 2 -b 16 "$work/library/track$i.wav" synth 20 pinknoise sine $((110 * i)) \
    remix 1,2 1,2 gain -12
done

# The best wall time of `runs` runs of one job count, in seconds.
best_time() {
  local jobs=$1 best= start end took
  shift
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"
    start=$(date +%s.%N)
    "$render" "$@" -j "$jobs" "$work/library" -o "$work/out" >/dev/null
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
  done
  echo "$best"
}

cores=$(nproc)
counts="1 2"
[ "$cores" -gt 2 ] && counts="$counts $cores"
echo "brimwell-render $* over 8 x 20 s (160 s of audio), $cores processors, best of $runs runs"
for jobs in $counts; do
  t=$(best_time "$jobs" "$@")
  [ "$jobs" = 1 ] && one=$t
  printf -- '-j %-3s %7.3f s   %6.1fx real time   %.2f of -j 1\n' "$jobs" "$t" "$(echo "160 / $t" | bc -l)" \
    "$(echo "$t / $one" | bc -l)"
done
