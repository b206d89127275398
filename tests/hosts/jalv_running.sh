#!/usr/bin/env bash
# The LV2 plug-in running in jalv, a real-time host, on a JACK server with
# the dummy driver (no sound card needed): jalv loads the bundle, runs the
# plug-in's cycle, and the latency output port it monitors reports the
# chain's delay for the controls given (255 frames; 12541 with fft_eq on).
# Sample-exact output is checked in the offline hosts; a real-time graph has
# no fixed start.
#   jalv_running.sh LV2_BUNDLE_PARENT
set -euo pipefail
bundles=$(realpath "$1")
uri="https://brimwell.invalid/plugins/brimwell"
server="brimwell-test-$$"
log=$(mktemp)
trap 'kill "$jackd" 2>/dev/null || true; wait "$jackd" 2>/dev/null || true; rm -f "$log"' EXIT

export JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="$server"
jackd --no-realtime -n "$server" -d dummy -r 44100 -p 512 >"$log" 2>&1 &
jackd=$!
jack_wait -w -t 10 -s "$server" >/dev/null 2>&1 || { echo "FAILED: no JACK server"; cat "$log"; exit 1; }

export LV2_PATH="$bundles:/usr/lib/lv2"
failures=0
for case in "fft_eq=0 255" "fft_eq=1 12541"; do
  set -- $case
  # Ask for the monitored outputs once the plug-in has run for a while.
  out=$( (sleep 2; echo monitors; sleep 1) | timeout 20 jalv -c "$1" "$uri" 2>&1 || true)
  if grep -q "latency = $2\.0" <<<"$out"; then
    echo "ok: jalv with $1 reports a latency of $2"
  else
    echo "FAILED: jalv with $1 should report a latency of $2; it said:"; echo "$out" | tail -20
    failures=$((failures + 1))
  fi
done
exit "$failures"
