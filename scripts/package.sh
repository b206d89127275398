#!/usr/bin/env bash
# Builds what the packages need and writes them into dist/:
#   dist/brimwell-<version>-win32.zip   the DLL, a README.txt, LICENSE.txt and
#                                       presets/*.cfg
#   dist/brimwell_<version>_<arch>.deb  the tools, the LV2 and LADSPA plug-ins,
#                                       the presets, the docs and the manual
#                                       pages, under /usr; lintian must be
#                                       silent on it
# scripts/package.sh deb (or win32_zip) makes that one alone.
# Each package is one function below, run in turn by the list at the end;
# a new package is one more function and one more entry in that list.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
dist="$PWD/dist"
step() { printf '\n== %s (%s)\n' "$1" "$(date +%H:%M:%S)"; }

step "native build: the tools and the presets"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# brimwell-render and the plug-in too: the package check compares the
# packaged renderer's output with this build's.
cmake --build build -j "$jobs" --target brimwell-config brimwell_presets brimwell-render dsp_brimwell
# The one version, as the build has it from project().
version=$(build/tools/brimwell-config --version | awk '{print $2}')
# File times in the archives: the last commit's, so a rebuild of the same
# commit gives the same bytes.
stamp=$(git log -1 --format=%cd --date=format:%Y%m%d%H%M.%S 2>/dev/null || date +%Y%m%d%H%M.%S)

package_win32_zip() {
  step "Windows build: dsp_brimwell.dll"
  cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release \
    -DBRIMWELL_NATIVE_BUILD_DIR="$PWD/build" >/dev/null
  cmake --build build-win32 -j "$jobs" --target dsp_brimwell

  step "dist/brimwell-$version-win32.zip"
  local stage="build-win32/package"
  rm -rf "$stage"
  mkdir -p "$stage/presets" "$dist"
  cp build-win32/dsp_brimwell.dll "$stage/"
  cp build/presets/*.cfg "$stage/presets/"
  local listing
  # From the columns of `brimwell-config presets`: name, label, description.
  listing=$(build/tools/brimwell-config presets | awk '{
    name = substr($0, 1, 14); label = substr($0, 16, 14); gsub(/ +$/, "", name); gsub(/ +$/, "", label)
    printf "  presets\\%s.cfg\n      %s: %s\n", name, label, substr($0, 31) }')
  # The README in Windows line endings, with the version and the presets filled in.
  VERSION="$version" PRESETS="$listing" awk '
    { gsub(/@VERSION@/, ENVIRON["VERSION"]) }
    /^@PRESETS@$/ { print ENVIRON["PRESETS"]; next }
    { print }' packaging/win32/README.txt | sed 's/$/\r/' > "$stage/README.txt"
  sed 's/$/\r/' LICENSE > "$stage/LICENSE.txt"
  find "$stage" -exec touch -t "$stamp" {} +
  local zip="$dist/brimwell-$version-win32.zip"
  rm -f "$zip"
  (cd "$stage" && zip -X -q -r "$zip" dsp_brimwell.dll README.txt LICENSE.txt presets)
  unzip -l "$zip"
}

package_deb() {
  step "native Release build for the Debian package: build-deb"
  cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMWELL_TESTS=OFF \
    -DBRIMWELL_TOOLS=ON -DBRIMWELL_PLUGINS=ON >/dev/null
  cmake --build build-deb -j "$jobs"

  local deb
  deb="brimwell_${version}_$(dpkg --print-architecture).deb"
  step "dist/$deb"
  # CPack stages the install (cmake --install, prefix /usr) in build-deb/package.
  rm -rf build-deb/package
  cpack --config build-deb/CPackConfig.cmake -B build-deb/package
  mkdir -p "$dist"
  mv "build-deb/package/$deb" "$dist/$deb"
  dpkg-deb -c "$dist/$deb"
  echo "$deb: $(stat -c %s "$dist/$deb") bytes, installed $(dpkg-deb -f "$dist/$deb" Installed-Size) KiB"
  dpkg-deb -f "$dist/$deb" Depends
  step "lintian $deb"
  # Every tag counts, the informational and pedantic ones included: the
  # package must come out with no output at all.
  local tags
  tags=$(lintian --allow-root --display-info --pedantic "$dist/$deb" 2>&1)
  if [ -n "$tags" ]; then
    printf '%s\n' "$tags"
    echo "package.sh: lintian is not silent on $deb" >&2
    exit 1
  fi
  echo "lintian: no tags"
  step "checking $deb in a scratch root, then installed on this system"
  scripts/check-packages.sh "$dist/$deb"
}

packages=(package_win32_zip package_deb)
# Names given (win32_zip, deb): those packages only.
if [ "$#" -gt 0 ]; then packages=("${@/#/package_}"); fi
for package in "${packages[@]}"; do
  declare -F "$package" >/dev/null || { echo "package.sh: no package ${package#package_}" >&2; exit 1; }
done
for package in "${packages[@]}"; do
  "$package"
done

step "packages in dist/"
ls -l "$dist"
