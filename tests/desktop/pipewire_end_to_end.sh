#!/usr/bin/env bash
# brimwell in a private PipeWire session, as a listener runs it: a known
# signal played to the default sink with pw-play and recorded from the
# speakers' monitor with pw-record must equal the signal through the LV2
# plug-in rendered offline with the instance's settings (--status), with the
# defaults, after --set, after --preset, with every stage on, and after the
# PipeWire daemon restarts; with --bypass on it must equal the input exactly.
# With --bypass on and the quantum changed twice while it plays (pw-play and
# pw-record may then drop or add frames), every piece of the input but those
# holding a change must still come out, in order.
# Also checked: the single instance, the exit codes, the default sink made
# and given back, the latency --status reports, the settings file.
# Last, the window itself on a virtual X screen while the signal plays,
# captured to SCREENSHOT (the README's picture is taken this way).
#   dbus-run-session -- pipewire_end_to_end.sh BUILD_DIR [SCREENSHOT.png]
set -uo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
brimwell="$build/desktop/brimwell"
screenshot="${2:-}"
work=$(mktemp -d "${TMPDIR:-/tmp}/brimwell-desktop.XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
source "$here/private_session.sh"
export LV2_PATH="$build/lv2"
python=/usr/bin/python3
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
expect_status() {  # CODE DESCRIPTION COMMAND...
  local want=$1 what=$2; shift 2
  "$@" > "$work/out" 2>&1; local got=$?
  if [ "$got" = "$want" ]; then echo "ok: $what (exit $got)"; else fail "$what: exit $got, wanted $want: $(cat "$work/out")"; fi
}

$python "$here/compare_recording.py" make-signal "$work/input.wav" 2

start_pipewire
start_wireplumber
wait_for_node speakers || fail "the null sink did not appear"
expect_status 3 "a control with no instance running" "$brimwell" --status

"$brimwell" --headless > "$work/brimwell.log" 2>&1 &
instance=$!
wait_for_node brimwell 5 || fail "the brimwell node did not appear"
for _ in $(seq 50); do [ "$(default_sink)" = brimwell ] && break; sleep 0.1; done
[ "$(default_sink)" = brimwell ] && echo "ok: brimwell is the default sink" || fail "brimwell is not the default sink"
expect_status 0 "a second --headless" timeout 10 "$brimwell" --headless
kill -0 "$instance" 2>/dev/null || fail "the first instance went away"

# Plays the signal and records the speakers; $1: the recording's name. With
# $quanta set (e.g. "64 2048"), the graph's quantum is forced to each in turn
# while the signal plays.
quanta=""
record() {
  pw-record --target speakers -P '{ stream.capture.sink = true }' --format f32 --rate 48000 --channels 2 \
    "$work/$1.wav" > /dev/null 2>&1 &
  local recorder=$!
  sleep 0.5
  pw-play --target brimwell "$work/input.wav" 2>/dev/null &
  local player=$!
  for quantum in $quanta; do
    sleep 0.5
    pw-metadata -n settings 0 clock.force-quantum "$quantum" > /dev/null
  done
  wait "$player" || fail "pw-play failed"
  [ -n "$quanta" ] && pw-metadata -n settings 0 clock.force-quantum 0 > /dev/null
  sleep 1.0
  kill -INT "$recorder"; wait "$recorder" 2>/dev/null
}

# The LV2 plug-in offline with the running instance's controls.
reference() {
  local controls=()
  while IFS='=' read -r name value; do
    case "$name" in latency|bypass|rate|pass-through|pipewire) continue ;; esac
    controls+=(-c "$name" "$value")
  done < <("$brimwell" --status)
  lv2apply -i "$work/input.wav" -o "$work/$1.wav" "${controls[@]}" https://brimwell.invalid/plugins/brimwell \
    > "$work/lv2apply.log" 2>&1 || fail "lv2apply: $(tail -1 "$work/lv2apply.log")"
}

# The latency PipeWire holds for the sink's input ports must be --status's.
check_latency() {
  local want reported
  want=$("$brimwell" --status | sed -n 's/^latency=//p')
  for _ in $(seq 20); do
    reported=$(pw-dump 2>/dev/null | $python -c '
import json, sys
objects = json.load(sys.stdin)
names = {o["id"]: o.get("info", {}).get("props", {}).get("node.name") for o in objects if o["type"].endswith(":Node")}
for o in objects:
    props = o.get("info", {}).get("props", {})
    if o["type"].endswith(":Port") and names.get(props.get("node.id")) == "brimwell" and props.get("port.name") == "playback_FL":
        print(*[l["maxRate"] for l in o["info"].get("params", {}).get("Latency", []) if l["direction"] == "Input"])
')
    [ "$reported" = "$want" ] && break
    sleep 0.1
  done
  if [ "$reported" = "$want" ]; then echo "ok: PipeWire has the sink's latency, $reported frames"
  else fail "PipeWire has a latency of '$reported' frames for the sink, --status says $want"; fi
}

check_case() {  # NAME [--exact | --pieces ALLOWED]
  record "rec-$1"
  if [ "${2:-}" = --pieces ]; then
    $python "$here/compare_recording.py" chunks "$work/rec-$1.wav" "$work/input.wav" "$1" "$3" || failures=$((failures + 1))
  elif [ "${2:-}" = --exact ]; then
    $python "$here/compare_recording.py" compare "$work/rec-$1.wav" "$work/input.wav" "$1" --exact || failures=$((failures + 1))
  else
    reference "ref-$1"
    $python "$here/compare_recording.py" compare "$work/rec-$1.wav" "$work/ref-$1.wav" "$1" || failures=$((failures + 1))
  fi
}

check_case defaults
"$brimwell" --status | sed -n 's/^\(latency\|rate\)=/reported \1: /p'
check_latency

expect_status 0 "--set" "$brimwell" --set bass=6.5 rotation=30 width=0.8 gain_l=0.8
expect_status 1 "--set with an unknown name" "$brimwell" --set bass=2 nonsense=1
expect_status 1 "--set with a value out of range" "$brimwell" --set bass=11
expect_status 1 "--set with a value that is no number" "$brimwell" --set bass=loud
"$brimwell" --status | grep -qx 'bass=6.5' && echo "ok: the refused changes changed nothing" || fail "a refused --set changed bass"
check_case set

expect_status 0 "--preset concert-hall" "$brimwell" --preset concert-hall
expect_status 1 "--preset that does not exist" "$brimwell" --preset no-such-preset
check_case preset

expect_status 0 "--set every stage on" "$brimwell" --set hard_limiter=1 limit_l=12000 limit_r=12000 fft_eq=1
latency=$("$brimwell" --status | sed -n 's/^latency=//p')
echo "reported latency with the FFT equaliser on: $latency"
check_latency
check_case every-stage
"$brimwell" --set fft_eq=0 hard_limiter=0 > /dev/null

expect_status 0 "--bypass on" "$brimwell" --bypass on
check_case bypass --exact
quanta="64 2048" check_case bypass-quantum-changes --pieces 14
expect_status 0 "--bypass off" "$brimwell" --bypass off

expect_status 0 "--save-preset mine" "$brimwell" --save-preset mine
[ -s "$XDG_CONFIG_HOME/brimwell/presets/mine.cfg" ] && echo "ok: the user preset is saved" || fail "no presets/mine.cfg"
expect_status 0 "--preset mine" "$brimwell" --preset mine

# The daemon restarted: the node is back within 5 s of PipeWire's return.
stop_wireplumber
stop_pipewire
sleep 1
begin=$(date +%s.%N)
start_pipewire
start_wireplumber
if wait_for_node brimwell 5; then
  awk -v begin="$begin" -v now="$(date +%s.%N)" 'BEGIN { printf "ok: the node is back %.1f s after PipeWire\n", now - begin }'
else
  fail "the node was not back within 5 s of PipeWire's restart"
fi
kill -0 "$instance" 2>/dev/null || fail "the instance did not survive the restart"
for _ in $(seq 50); do [ "$(default_sink)" = brimwell ] && break; sleep 0.1; done
check_case after-restart

expect_status 0 "--quit" "$brimwell" --quit
wait "$instance" || fail "the instance exited with $?"
sleep 0.3
[ "$(default_sink)" != brimwell ] && echo "ok: the default sink is given back" || fail "brimwell is still the default sink"
size=$(stat -c %s "$XDG_CONFIG_HOME/brimwell/QELTA.cfg" 2>/dev/null || echo 0)
[ "$size" = 136 ] && echo "ok: QELTA.cfg saved (136 bytes)" || fail "QELTA.cfg is $size bytes"

# A bad settings file: kept as .bad, the defaults used, said once.
head -c 50 /dev/urandom > "$XDG_CONFIG_HOME/brimwell/QELTA.cfg"
"$brimwell" --headless > "$work/bad.log" 2>&1 &
instance=$!
wait_for_node brimwell 5
"$brimwell" --status | grep -qx 'bass=3.2' && echo "ok: a bad settings file gives the defaults" || fail "not the defaults after a bad file"
[ -e "$XDG_CONFIG_HOME/brimwell/QELTA.cfg.bad" ] && echo "ok: the bad file is kept" || fail "no QELTA.cfg.bad"
[ "$(grep -c 'QELTA.cfg' "$work/bad.log")" = 1 ] && echo "ok: said once" || fail "the bad file was not reported once: $(cat "$work/bad.log")"
"$brimwell" --quit > /dev/null
wait "$instance"

# --no-default and --target: the default stays, the output goes where named.
"$brimwell" --headless --no-default --target headphones > "$work/target.log" 2>&1 &
instance=$!
wait_for_node brimwell 5
for _ in $(seq 50); do pw-link -l 2>/dev/null | grep -q 'brimwell.output:output_FL' && break; sleep 0.1; done
[ "$(default_sink)" != brimwell ] && echo "ok: --no-default leaves the default sink" || fail "--no-default made brimwell the default"
pw-link -l | grep -A1 '^brimwell.output:output_FL' | grep -q 'headphones:playback_FL' \
  && echo "ok: --target headphones plays there" || fail "--target: $(pw-link -l | grep -A1 '^brimwell.output')"
"$brimwell" --quit > /dev/null
wait "$instance"

# The window, with sound playing, on a virtual screen.
if [ -n "$screenshot" ] && command -v Xvfb > /dev/null && command -v import > /dev/null && command -v xdotool > /dev/null; then
  Xvfb -displayfd 3 -screen 0 1024x900x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$work/display")"
  "$brimwell" > "$work/window.log" 2>&1 &
  instance=$!
  wait_for_node brimwell 5
  "$brimwell" --preset concert-hall > /dev/null
  pw-play --target brimwell "$work/input.wav" 2> /dev/null &
  sleep 1.2
  window=$(xdotool search --name '^Brimwell$' 2> /dev/null | head -1)
  if [ -n "$window" ] && import -window "$window" "$screenshot" 2> /dev/null; then
    echo "ok: the window's picture is in $screenshot"
  else
    fail "no picture of the window: $(cat "$work/window.log")"
  fi
  wait %pw-play 2> /dev/null
  "$brimwell" --quit > /dev/null
  wait "$instance"
fi

if [ "$failures" -gt 0 ]; then
  echo "--- brimwell"; cat "$work/brimwell.log"; echo "--- wireplumber"; tail -20 "$work/wireplumber.log"
fi
echo "$failures failure(s)"
exit "$failures"
