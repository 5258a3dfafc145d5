#!/usr/bin/env bash
# Builds the target-side libraries that the 32-bit Windows build needs and that Debian
# ships for the build machine only: yaml-cpp (the scenario reader of kavrel-sim). The
# source is Debian's own source package of the version installed natively (with Debian's
# patches), fetched with apt-get through a private source list, so the machine's apt
# configuration is not touched. Installs into PREFIX, which the MinGW toolchain file
# searches (KAVREL_MINGW_DEPS, default BUILD_DIR/mingw-deps). Does nothing when PREFIX
# already holds the library.
#   scripts/build-mingw-deps.sh [BUILD_DIR]     (default build-win32)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build_dir=${1:-build-win32}
case "$build_dir" in /*) ;; *) build_dir=$root/$build_dir ;; esac
prefix=$build_dir/mingw-deps
if [ -f "$prefix/lib/libyaml-cpp.a" ] && [ -f "$prefix/lib/cmake/yaml-cpp/yaml-cpp-config.cmake" ]; then
  exit 0
fi

# apt-get source unpacks with dpkg-source, which applies Debian's patches.
if ! command -v dpkg-source >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends dpkg-dev
fi

work=$build_dir/mingw-deps-src
rm -rf "$work"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"

. /etc/os-release
# The Debian mirror this machine's apt already uses (first non-security entry).
mirror=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
if [ -z "$mirror" ]; then
  mirror=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' \
    /etc/apt/sources.list 2>/dev/null || true)
fi
[ -n "$mirror" ] || { echo "build-mingw-deps.sh: no Debian mirror found in the apt configuration" >&2; exit 1; }
cat >"$work/sources.list" <<EOF
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${mirror} ${VERSION_CODENAME} main
EOF
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)
apt-get -qq "${apt_opts[@]}" update

# The same upstream version as the native package, so both builds read YAML alike.
version=$(dpkg-query -W -f='${source:Version}' libyaml-cpp-dev 2>/dev/null || true)
(cd "$work" && { apt-get -qq "${apt_opts[@]}" source "yaml-cpp${version:+=$version}" ||
                 apt-get -qq "${apt_opts[@]}" source yaml-cpp; } >/dev/null)
src=$(find "$work" -maxdepth 1 -type d -name 'yaml-cpp-*' | head -n 1)
[ -n "$src" ] || { echo "build-mingw-deps.sh: no yaml-cpp source unpacked" >&2; exit 1; }

cmake -S "$src" -B "$work/build" -G Ninja --toolchain "$root/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DYAML_BUILD_SHARED_LIBS=OFF -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF \
  -DYAML_CPP_BUILD_CONTRIB=ON -DYAML_CPP_INSTALL=ON >/dev/null
cmake --build "$work/build" -j "$(nproc)" >/dev/null
cmake --install "$work/build" >/dev/null
rm -rf "$work"
echo "yaml-cpp for i686-w64-mingw32 installed in $prefix"
