#!/usr/bin/env bash
# Installs the Debian package on this system for real, as a user does, runs
# the README's commands against it, and purges it again:
#   scripts/check-installed.sh PACKAGE.deb
# Needs root (or sudo). Changes the system only for its run: the package must
# not be installed beforehand, and it is purged at the end whatever happens.
#   - apt-get install ./PACKAGE.deb resolves the dependencies and installs it;
#   - every program in /usr/bin has a manual page that man finds;
#   - every README block marked <!-- run-after-install --> runs as written,
#     with no LV2_PATH or LADSPA_PATH, as root, in a scratch folder with a
#     scratch HOME holding short in.flac, in.wav and song.flac files (mpv
#     writes its sound to a file there: there is no sound card);
#   - dpkg --purge removes it, and no file under /usr, /etc or /opt that was
#     not there before remains, nor any file named after the package anywhere
#     under /var. The files the commands left in the scratch folder and HOME
#     are listed.
set -euo pipefail
export LC_ALL=C
deb=$(realpath "$1")
cd "$(dirname "$0")/.."
readme="$PWD/README.md"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
if dpkg-query -W -f='${Status}' brimwell 2>/dev/null | grep -q "installed"; then
  echo "FAILED: brimwell is already installed here; this check installs and purges its own copy, so remove it first"
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/brimwell-check-installed.XXXXXX")
installed=0
finish() {
  if [ "$installed" -eq 1 ]; then "${sudo_cmd[@]}" dpkg --purge brimwell >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap finish EXIT
failures=0
check() {  # DESCRIPTION COMMAND...: runs COMMAND, reports and counts a failure
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
# Every path under /usr, /etc and /opt, and the package's names under /var.
system_files() {
  "${sudo_cmd[@]}" find /usr /etc /opt -xdev 2>/dev/null | sort
  "${sudo_cmd[@]}" find /var -xdev \( -iname '*brimwell*' -o -name 'QELTA.cfg' \) 2>/dev/null | sort
}

system_files > "$work/before"
export DEBIAN_FRONTEND=noninteractive
apt_install() {
  "${sudo_cmd[@]}" apt-get install -y -q "$deb" > "$work/apt.log" 2>&1 || { tail -20 "$work/apt.log"; return 1; }
}
installed=1
check "apt-get install $(basename "$deb")" apt_install

manual_pages() {
  local program missing=0
  for program in $(dpkg -L brimwell | grep '^/usr/bin/'); do
    man -w "$(basename "$program")" >/dev/null 2>&1 || { echo "no manual page for $program"; missing=1; }
  done
  return "$missing"
}
check "a manual page for every program in /usr/bin" manual_pages

# The README's commands, in a scratch folder and HOME, with none of the
# variables that would point the hosts at the plug-ins.
run="$work/run"
mkdir -p "$run" "$work/home/.config/mpv" "$work/blocks"
printf 'ao=pcm\nao-pcm-file=%s/mpv-out.wav\nvo=null\n' "$run" > "$work/home/.config/mpv/mpv.conf"
sox -n -r 44100 -c 2 -b 16 "$run/in.flac" synth 2 sine 110 sine 1760 vol 0.5
sox "$run/in.flac" "$run/in.wav"
cp "$run/in.flac" "$run/song.flac"
find "$run" "$work/home" -type f | sort > "$work/inputs"
blocks=$(scripts/readme-blocks.sh "$readme" run-after-install "$work/blocks")
check "the README marks blocks to run after installing ($blocks)" test "$blocks" -gt 0
for ((block = 1; block <= blocks; block++)); do
  echo "-- README block $block:"
  sed 's/^/   $ /' "$work/blocks/$block.sh"
  run_block() {
    (cd "$run" && env -u LV2_PATH -u LADSPA_PATH -u XDG_CONFIG_HOME HOME="$work/home" \
      bash -euo pipefail "$work/blocks/$block.sh" </dev/null > "$work/block.log" 2>&1) ||
      { tail -15 "$work/block.log"; return 1; }
  }
  check "README block $block runs as written" run_block
done
echo "-- files the README's commands left in the scratch folder and HOME:"
find "$run" "$work/home" -type f | sort | comm -13 "$work/inputs" - | sed "s|^$work/|   |"

purge() {
  "${sudo_cmd[@]}" dpkg --purge brimwell > "$work/purge.log" 2>&1 || { cat "$work/purge.log"; return 1; }
  installed=0
  grep -i "not empty\|warning" "$work/purge.log" && return 1
  return 0
}
check "dpkg --purge brimwell" purge
# What is left is reported, and what is left under the package's own names
# is then removed, so that the next run starts from a clean system.
left_behind() {
  system_files | comm -13 "$work/before" - > "$work/left"
  if [ -s "$work/left" ]; then
    echo "left behind:"; sed 's/^/   /' "$work/left"
    grep -i brimwell "$work/left" | sort -r | while read -r path; do "${sudo_cmd[@]}" rm -rf "$path"; done
    return 1
  fi
}
check "nothing of the package is left after the purge" left_behind

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of the installed package failed"
  exit 1
fi
echo "installed, used as the README says and purged: $(basename "$deb")"
