#!/usr/bin/env bash
# The README's PipeWire filter-chain configuration, as a user copies it, in
# a private PipeWire daemon (its own runtime directory, a dummy driver, no
# session manager): the filter chain loads the LV2 plug-in by its URI, finds
# the port symbols the configuration names, sets its controls, and its two
# nodes appear; the README's pw-cli commands then change the controls live. Sample-exact output is checked in the offline hosts.
#   pipewire_filter_chain.sh LV2_BUNDLE_PARENT README
set -euo pipefail
bundles=$(realpath "$1")
readme="$2"
work=$(mktemp -d "${TMPDIR:-/tmp}/brimwell-pipewire.XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

# The configuration block that follows the README's PipeWire paragraph.
awk '/^PipeWire, system-wide/ { found = 1 } found && /^```/ { if (inside) exit; inside = 1; next } inside' \
  "$readme" > "$work/filter.conf"
grep -q 'libpipewire-module-filter-chain' "$work/filter.conf" || { echo "FAILED: no configuration in $readme"; exit 1; }
# The user's file goes beside the daemon's own modules; here, beside a
# client's, which connects to the private daemon below.
cat > "$work/client.conf" <<CONF
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
]
CONF
sed -n '/^context.modules = \[/,/^\]/p' "$work/filter.conf" | sed '1d;$d' > "$work/modules"
sed -i "/{ name = libpipewire-module-adapter }/r $work/modules" "$work/client.conf"
cat > "$work/daemon.conf" <<CONF
context.properties = { core.daemon = true core.name = pipewire-0 support.dbus = false }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-access args = { access.allowed = [ "$(command -v pw-cli)" ] } }
]
context.objects = [
    { factory = spa-node-factory args = { factory.name = support.node.driver node.name = Dummy-Driver priority.driver = 20000 } }
]
CONF

export XDG_RUNTIME_DIR="$work/run" LV2_PATH="$bundles:/usr/lib/lv2" PIPEWIRE_DEBUG=3
mkdir -p "$XDG_RUNTIME_DIR"
pipewire -c "$work/daemon.conf" > "$work/daemon.log" 2>&1 &
for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
pipewire -c "$work/client.conf" > "$work/client.log" 2>&1 &
nodes=""
for _ in $(seq 50); do
  nodes=$(timeout 5 pw-cli ls Node 2>/dev/null | grep -o 'node.name = "[^"]*"' || true)
  grep -q effect_output.brimwell <<<"$nodes" && break
  sleep 0.2
done

failures=0
check() {
  if grep -qE "$2" "$3"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
echo "$nodes" > "$work/nodes"
check "the plug-in loads by its URI" "successfully opened 'https://brimwell.invalid/plugins/brimwell'" "$work/client.log"
check "its ports: 2 in, 2 out, 19 controls, the latency" "loaded n_input:2 n_output:2 n_control:19 n_notify:1" "$work/client.log"
check "the configuration's controls are set" "control [0-9]+ \('fft_eq'\)" "$work/client.log"
check "the sink node" 'effect_input\.brimwell' "$work/nodes"
check "the output node" 'effect_output\.brimwell' "$work/nodes"

# The README's live commands: a control and then a preset set with pw-cli on
# the sink node, the preset read from this build's bundle instead of the
# installed one. Afterwards every control holds the preset's value.
"$(dirname "$0")/../../scripts/readme-blocks.sh" "$readme" pipewire-live "$work/live" >/dev/null
sed "s|/usr/lib/lv2/|$bundles/|g" "$work/live/1.sh" > "$work/live.sh"
preset=$(sed -n 's/^preset=\([a-z-]*\).*/\1/p' "$work/live.sh")
live_preset_set() {
  bash -euo pipefail "$work/live.sh" > "$work/live.log" 2>&1 || { tail -5 "$work/live.log"; return 1; }
  timeout 5 pw-cli enum-params effect_input.brimwell Props 2>/dev/null > "$work/props"
  python3 - "$work/props" "$bundles/brimwell.lv2/presets.ttl" "$preset" <<'EOF'
import re, sys
props, ttl, preset = open(sys.argv[1]).read(), open(sys.argv[2]).read(), sys.argv[3]
now = {name: float(value) for name, value in
       re.findall(r'String "brimwell:(\w+)"\s+(?:Float|Int|Double) (\S+)', props)}
block = ttl.split(f"/presets/{preset}>", 1)[1].split("\n\n", 1)[0]
want = {name: float(value) for name, value in re.findall(r'lv2:symbol "(\w+)" ; pset:value (\S+) \]', block)}
wrong = [f"{name}: {now.get(name)} for {value}" for name, value in want.items()
         if name not in now or abs(now[name] - value) > 1e-5 * max(1.0, abs(value))]
print("; ".join(wrong) if wrong else f"{len(want)} controls at the {preset} preset's values")
sys.exit(1 if wrong or len(want) != 19 else 0)
EOF
}
if [ -n "$preset" ] && live_preset_set; then echo "ok: the README's pw-cli commands set a control and the $preset preset live"
else echo "FAILED: the README's pw-cli commands"; failures=$((failures + 1)); fi
if [ "$failures" -gt 0 ]; then grep -E '\[E\]' "$work/daemon.log" "$work/client.log" | head -20; fi
exit "$failures"
