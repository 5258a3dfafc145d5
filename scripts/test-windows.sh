#!/usr/bin/env bash
# The 32-bit Windows build and its test suite under Wine, on a fresh Debian machine:
# installs the cross compiler and Wine when missing, prepares a Wine prefix, configures
# build-win32 with the MinGW toolchain, builds, and runs CTest (every test under Wine).
# Headless and non-interactive: needs no display and no input.
#   scripts/test-windows.sh
# Environment: WINEPREFIX (default build-win32/wineprefix), KAVREL_WIN32_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)

build_dir=${KAVREL_WIN32_BUILD_DIR:-build-win32}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
scripts/install-deps.sh native
scripts/install-deps.sh windows

prefix=${WINEPREFIX:-$build_dir/wineprefix}
wine=$(command -v wine)
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}
unset DISPLAY WAYLAND_DISPLAY

# The first start of a prefix takes about ten seconds; do it once, before the build, and
# through the same script that CTest uses so that both agree on the prefix's settings.
echo "Wine prefix: $prefix"
cmake/wine-run.sh "$prefix" "$wine" cmd /c exit 0

# Target libraries that Debian does not ship for MinGW (yaml-cpp); built once per build dir.
scripts/build-mingw-deps.sh "$build_dir"

jobs=$(nproc)
# The "win32" preset (the MinGW toolchain), in the build directory chosen above.
cmake --preset win32 -B "$build_dir" -DKAVREL_WINEPREFIX="$prefix"
cmake --build "$build_dir" -j "$jobs"

# One persistent Wine server for the whole run saves every test the server start-up;
# it is stopped however this script ends.
"$wineserver" -w
"$wineserver" -p </dev/null >/dev/null 2>&1
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 300 --no-tests=error

echo "Windows suite finished in $(( $(date +%s) - start )) s"
