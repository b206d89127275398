#!/usr/bin/env bash
# The Windows DLL (under Wine) against the native library: the same timing
# program (bench/player_timing.cpp) built for each, on the same signal and
# blocks, run alternately; prints each run and the ratio of the best times.
#   scripts/compare-dll.sh [RUNS]     (needs build/ and build-win32/ built)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/native" "$work/win32"
cp build/dsp_brimwell.so build/player_timing "$work/native/"
cp build-win32/dsp_brimwell.dll build-win32/player_timing.exe "$work/win32/"
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$PWD/build-win32/wineprefix}" WINEDLLOVERRIDES="mscoree,mshtml="

for run in $(seq "$runs"); do
  "$work/native/player_timing" "$work/native/dsp_brimwell.so" 5 | sed 's/^/native /'
  wine "$work/win32/player_timing.exe" "$(winepath -w "$work/win32/dsp_brimwell.dll" 2>/dev/null)" 5 | tr -d '\r' | sed 's/^/dll    /'
done | tee "$work/times"

python3 - "$work/times" <<'PY'
import sys
best = {}
for line in open(sys.argv[1]):
    build, config, ms = line.split()[:3]
    key = (build, config)
    best[key] = min(best.get(key, float("inf")), float(ms))
for config in ("defaults", "every-stage"):
    n, d = best[("native", config)], best[("dll", config)]
    print(f"{config:12s} native {n:7.1f} ms  dll {d:7.1f} ms  ratio {d / n:.2f}")
PY
