#!/usr/bin/env bash
# Checks the Debian package the way a user gets it: unpacked into a scratch
# root, with everything run from there, then installed on this system for
# real (scripts/check-installed.sh) when run as root.
#   scripts/check-packages.sh [BUILD_DIR | PACKAGE.deb]
# A build directory (default build/, a native build that is already built) is
# packaged first with cpack; a .deb is checked as it is. Then:
#   - the package's name, version and architecture, and its file name;
#   - the installed brimwell-render and brimwell-config report the version,
#     brimwell-render renders with the plug-in it finds from its own place,
#     writes nothing into the installed tree, and gives the bytes the build
#     tree's renderer gives;
#   - lv2ls finds the installed LV2 plug-in, its TTL carries the version, and
#     analyseplugin loads the installed LADSPA library, which is in the
#     multiarch LADSPA folder;
#   - every preset is installed both as share/brimwell/presets/<name>.cfg and
#     in the bundle's presets.ttl, with the same value on every port; the
#     Windows zip in dist/, when there is one, carries the same .cfg files;
#   - as root, scripts/check-installed.sh PACKAGE.deb: installed with apt-get,
#     the README's commands run, purged, nothing left.
set -euo pipefail
target=$(realpath "${1:-$(dirname "$0")/../build}")
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(brimwell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
uri="https://brimwell.invalid/plugins/brimwell"

work=$(mktemp -d "${TMPDIR:-/tmp}/brimwell-check-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # DESCRIPTION COMMAND...: runs COMMAND, reports and counts a failure
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

if [[ "$target" == *.deb ]]; then
  deb="$target"
else
  cpack --config "$target/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
  deb=$(echo "$work"/cpack/*.deb)
fi
check "package file name brimwell_${version}_$arch.deb" test "$(basename "$deb")" = "brimwell_${version}_$arch.deb"
check "control fields" test "$(dpkg-deb -f "$deb" Package Version Architecture)" = \
  "$(printf 'Package: brimwell\nVersion: %s\nArchitecture: %s' "$version" "$arch")"
check "depends on libsndfile1" grep -q 'libsndfile1' <(dpkg-deb -f "$deb" Depends)

root="$work/root"
dpkg-deb -x "$deb" "$root"
usr="$root/usr"

check "brimwell-render --version" test "$("$usr/bin/brimwell-render" --version)" = "brimwell-render $version"
check "brimwell-config --version" test "$("$usr/bin/brimwell-config" --version)" = "brimwell-config $version"
# The desktop app, where the build made it: its version, desktop entry and
# AppStream metadata as the desktop's tools read them.
if [ -e "$usr/bin/brimwell" ]; then
  check "brimwell --version" test "$(QT_QPA_PLATFORM=offscreen "$usr/bin/brimwell" --version)" = "brimwell $version"
  check "desktop entry valid" desktop-file-validate "$usr/share/applications/invalid.brimwell.Brimwell.desktop"
  check "AppStream metadata valid" appstreamcli validate --no-net --pedantic \
    "$usr/share/metainfo/invalid.brimwell.Brimwell.metainfo.xml"
  check "the app's icon installed" test -s "$usr/share/icons/hicolor/scalable/apps/brimwell.svg"
  check "recommends pipewire and wireplumber" grep -q 'pipewire, wireplumber' <(dpkg-deb -f "$deb" Recommends)
fi

# A render with no --plugin: the installed renderer must find the plug-in
# from its own place, ../lib/brimwell/dsp_brimwell.so (there is no other in
# the scratch root), and write nothing into the installed tree. With the same
# settings it gives the same bytes as the build tree's renderer, when there is
# one (the package's Release build is hardened; its output must not change).
export HOME="$work/home"
unset XDG_CONFIG_HOME
mkdir -p "$HOME"
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 0.5 sine 440 sine 660 vol 0.5
find "$root" | sort > "$work/tree"
rendered() {
  "$usr/bin/brimwell-render" "$work/in.wav" "$work/out.wav" >/dev/null && ! cmp -s "$work/in.wav" "$work/out.wav"
}
check "installed brimwell-render renders with the installed plug-in" rendered
check "a render writes nothing into the installed tree" diff <(find "$root" | sort) "$work/tree"
if [ -x build/tools/brimwell-render ]; then
  same_render() {
    local set=(--set enable-fft-eq=on --set rotation=30 --align "$work/in.wav")
    "$usr/bin/brimwell-render" "${set[@]}" "$work/installed.wav" >/dev/null &&
      build/tools/brimwell-render "${set[@]}" "$work/built.wav" >/dev/null && cmp "$work/installed.wav" "$work/built.wav"
  }
  check "the installed renderer's output is build/tools/brimwell-render's, byte for byte" same_render
fi

check "lv2ls finds $uri" grep -qx "$uri" <(LV2_PATH="$usr/lib/lv2" lv2ls)
lv2_version() {  # minor.micro
  local triples
  triples=$(sordi "$usr/lib/lv2/brimwell.lv2/brimwell.ttl")
  for which in minor micro; do
    sed -n "s|^<$uri> <http://lv2plug.in/ns/lv2core#${which}Version> \"\([0-9]*\)\".*|\1|p" <<<"$triples"
  done | paste -sd.
}
check "LV2 minor and micro version from $version" test "$(lv2_version)" = "${version#*.}"
check "analyseplugin loads the LADSPA library through lib/ladspa" grep -q 'Plugin Label: "brimwell"' \
  <(LADSPA_PATH="$usr/lib/ladspa" analyseplugin brimwell_ladspa)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
check "the LADSPA library in the multiarch folder, lib/$multiarch/ladspa" \
  test -f "$usr/lib/$multiarch/ladspa/brimwell_ladspa.so" -a ! -L "$usr/lib/$multiarch/ladspa/brimwell_ladspa.so"

# The presets: the .cfg files (read by the installed brimwell-config) against
# presets.ttl (read by sordi), port by port.
compare_presets() {
  python3 - "$usr/bin/brimwell-config" "$usr/share/brimwell/presets" "$usr/lib/lv2/brimwell.lv2/presets.ttl" <<'EOF'
import os, re, struct, subprocess, sys

config, presets_dir, ttl = sys.argv[1:]
# LV2 port symbol -> settings field; toggles are 1 when `show` marks the field (on).
ports = {
    "enabled": "power-on", "field_surround": "field-surround", "real_surround": "real-surround",
    "super_bass": "enable-super-bass", "bass": "bass", "soft": "soft",
    "rotation_on": "enable-rotation", "rotation": "rotation", "gain_l": "gain-left", "gain_r": "gain-right",
    "hard_limiter": "enable-hard-limiter", "limit_l": "limit-left", "limit_r": "limit-right",
    "reverb": "enable-reverb", "room_size": "room-size", "wet": "wet", "dry": "dry", "width": "width",
    "fft_eq": "enable-fft-eq",
}

def float_bits(text):
    return "0x%08x" % struct.unpack("<I", struct.pack("<f", float(text)))[0]

def cfg_values(path):
    shown = subprocess.run([config, "show", path], check=True, capture_output=True, text=True).stdout
    values = {}
    for line in shown.splitlines():
        name, rest = line.split(None, 1)
        bits = re.match(r"\S+ \((0x[0-9a-f]{8})\)", rest)
        values[name] = bits.group(1) if bits else float(rest.split(None, 1)[1].startswith("(on)"))
    return {symbol: values[field] for symbol, field in ports.items()}

def ttl_presets(path):
    triples = subprocess.run(["sordi", path], check=True, capture_output=True, text=True).stdout
    prefix = "<https://brimwell.invalid/plugins/brimwell/presets/"
    port_of, symbol, value = {}, {}, {}
    for line in triples.splitlines():
        m = re.match(r'(\S+) <([^>]*)> (.*) \.$', line)
        subject, predicate, obj = m.groups()
        if predicate.endswith("lv2core#port") and subject.startswith(prefix):
            port_of[obj] = subject[len(prefix):-1]
        elif predicate.endswith("lv2core#symbol"):
            symbol[subject] = obj.split('"')[1]
        elif predicate.endswith("presets#value"):
            value[subject] = obj.split('"')[1]
    presets = {}
    for node, name in port_of.items():
        sym = symbol[node]
        presets.setdefault(name, {})[sym] = (
            float(value[node]) if ports[sym].startswith(("enable-", "power-")) else float_bits(value[node]))
    return presets

cfgs = {f[:-4]: cfg_values(os.path.join(presets_dir, f)) for f in os.listdir(presets_dir) if f.endswith(".cfg")}
listed = {line.split()[0] for line in
          subprocess.run([config, "presets"], check=True, capture_output=True, text=True).stdout.splitlines()}
ttls = ttl_presets(ttl)
problems = []
if not cfgs or set(cfgs) != listed or set(ttls) != listed:
    problems.append(f"preset names: .cfg {sorted(cfgs)}, presets.ttl {sorted(ttls)}, listed {sorted(listed)}")
for name in sorted(set(cfgs) & set(ttls)):
    for sym in ports:
        if cfgs[name][sym] != ttls[name].get(sym):
            problems.append(f"{name}: port {sym} is {cfgs[name][sym]!r} in the .cfg, {ttls[name].get(sym)!r} in presets.ttl")
print("\n".join(problems) if problems else f"{len(cfgs)} presets, {len(ports)} ports each, the same in both forms")
sys.exit(1 if problems else 0)
EOF
}
check "presets as .cfg and in presets.ttl" compare_presets

zip="dist/brimwell-$version-win32.zip"
if [ -f "$zip" ]; then
  unzip -q "$zip" 'presets/*' -d "$work/zip"
  check "the presets in $zip are the installed ones" diff -r "$work/zip/presets" "$usr/share/brimwell/presets"
fi

# Installed for real, used as the README says, and purged: as root (or with
# sudo that needs no password), as CI runs it.
if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then
  check "installed on this system, the README's commands, purged" scripts/check-installed.sh "$deb"
else
  echo "skipped: installing the package on this system (needs root or sudo without a password)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed"
  exit 1
fi
echo "package checks passed: $(basename "$deb")"
