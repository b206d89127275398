#!/usr/bin/env bash
# Benchmarks of the desktop app (reported, not asserted), in a private
# PipeWire session at 48000 Hz:
#   - the app's CPU time (all its threads) while 60 s play with the
#     defaults, against the engine's own time for the same audio offline;
#   - the app's CPU time while nothing plays for 60 s;
#   - the longest processing callback at a quantum of 64 with every stage on.
#   dbus-run-session -- tests/desktop/bench_desktop.sh BUILD_DIR [SECONDS]
set -uo pipefail
build=$(realpath "$1")
seconds=${2:-60}
here=$(dirname "$(realpath "$0")")
brimwell="$build/desktop/brimwell"
work=$(mktemp -d "${TMPDIR:-/tmp}/brimwell-bench.XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
source "$here/private_session.sh"
export LV2_PATH="$build/lv2"
ticks=$(getconf CLK_TCK)
cpu_seconds() {  # PID: user + system time so far
  awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$1/stat"
}

/usr/bin/python3 "$here/compare_recording.py" make-signal "$work/input.wav" "$seconds"
start_pipewire
start_wireplumber
wait_for_node speakers
BRIMWELL_TIMING=1 "$brimwell" --headless 2> "$work/brimwell.log" &
app=$!
wait_for_node brimwell 5
sleep 1

before=$(cpu_seconds "$app")
pw-play --target brimwell "$work/input.wav"
playing=$(awk -v a="$(cpu_seconds "$app")" -v b="$before" 'BEGIN { printf "%.3f", a - b }')
sleep 6  # the graph goes idle
before=$(cpu_seconds "$app")
sleep "$seconds"
idle=$(awk -v a="$(cpu_seconds "$app")" -v b="$before" 'BEGIN { printf "%.3f", a - b }')

# The engine alone, as near as a program gets: brimwell-render over the same
# file in blocks of PipeWire's default quantum (best of 3; it also reads and
# writes the files).
engine=99
for _ in 1 2 3; do
  run=$( (TIMEFORMAT='%U %S'; time "$build/tools/brimwell-render" --block 1024 "$work/input.wav" "$work/out.wav" \
    > /dev/null 2>&1) 2>&1 | awk '{ print $1 + $2 }')
  engine=$(awk -v a="$run" -v b="$engine" 'BEGIN { print (a < b ? a : b) }')
done

echo "playing ${seconds} s with the defaults: the app ${playing} s of CPU, the engine offline (brimwell-render) ${engine} s" \
  "(ratio $(awk -v a="$playing" -v b="$engine" 'BEGIN { printf "%.2f", a / b }'))"
echo "nothing playing for ${seconds} s: the app ${idle} s of CPU"

# Quantum 64, every stage on: the longest callback, printed at quit.
"$brimwell" --quit > /dev/null
wait "$app"
pw-metadata -n settings 0 clock.force-quantum 64 > /dev/null
BRIMWELL_TIMING=1 "$brimwell" --headless 2> "$work/brimwell.log" &
app=$!
wait_for_node brimwell 5
"$brimwell" --set super_bass=1 reverb=1 rotation_on=1 hard_limiter=1 fft_eq=1 rotation=30 limit_l=12000 limit_r=12000
sleep 1
pw-play --target brimwell "$work/input.wav"
"$brimwell" --quit > /dev/null
wait "$app"
sed -n 's/^brimwell: \(.*processing callbacks.*\)/quantum 64, every stage on: \1 (the quantum lasts 1333 us)/p' "$work/brimwell.log"
