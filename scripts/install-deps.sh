#!/usr/bin/env bash
# Installs every package the builds, tests and tools use (Debian, as root or
# through sudo). Quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  libsndfile1-dev libfftw3-dev sox
  lv2-dev ladspa-sdk liblilv-dev lilv-utils sordi jalv jackd2 ffmpeg mpv
  pipewire pipewire-bin libpipewire-0.3-modules libspa-0.2-modules libpipewire-0.3-dev wireplumber dbus
  qt6-base-dev libgl-dev lintian appstream man-db desktop-file-utils
  zip unzip python3-numpy python3-matplotlib dpkg-dev file
  g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
  wine wine32:i386 xvfb xauth x11-apps imagemagick xdotool
  valgrind
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
