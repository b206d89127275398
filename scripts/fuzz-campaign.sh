#!/usr/bin/env bash
# A long fuzzing campaign: every libFuzzer target for MINUTES minutes each,
# from the committed corpora, then what it found merged back into them
# (only inputs that add coverage). Crashes are left as build-fuzz/crash-*.
#   scripts/fuzz-campaign.sh MINUTES [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

minutes="${1:?usage: scripts/fuzz-campaign.sh MINUTES [TARGET...]}"
shift
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(fuzz_settings fuzz_samples fuzz_session)

scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMWELL_FUZZ=ON \
  -DBRIMWELL_TESTS=OFF -DBRIMWELL_TOOLS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

for target in "${targets[@]}"; do
  seeds="fuzz/corpus/${target#fuzz_}"
  work="build-fuzz/campaign/$target"
  mkdir -p "$work" "$seeds"
  echo "== $target for $minutes min ($(date +%H:%M:%S))"
  options=()
  [ "$target" = fuzz_session ] && options=(-detect_leaks=0)  # its plug-in lives across inputs
  (cd build-fuzz && "fuzz/$target" "${options[@]}" -max_total_time=$((minutes * 60)) -max_len=9000 -print_final_stats=1 \
    "campaign/$target" "../$seeds") 2> "build-fuzz/$target-campaign.log" || {
    tail -40 "build-fuzz/$target-campaign.log"; exit 1; }
  grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec|^#[0-9]+ *DONE' "build-fuzz/$target-campaign.log" || true
  grep -E 'cov: [0-9]+' "build-fuzz/$target-campaign.log" | tail -1 || true
  # Keep only what adds coverage to the committed corpus.
  "build-fuzz/fuzz/$target" -merge=1 "$seeds" "$work" 2> "build-fuzz/$target-merge.log" >/dev/null
  echo "corpus $seeds: $(ls "$seeds" | wc -l) files"
done
