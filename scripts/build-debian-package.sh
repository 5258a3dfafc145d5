#!/usr/bin/env bash
# The Debian packages kavrel and python3-kavrel from the Release tree (build-release/, made
# by scripts/build-release.sh without its tests), stripped by cpack, into DIR (default
# build-release/packages), then checked as the suite's package test checks them (lintian
# without errors; the installed tool, module, Python package and man page used).
#   scripts/build-debian-package.sh [--no-build] [DIR]
#   --no-build  package build-release/ as it is (CI: its build-release step made it)
# Environment: KAVREL_RELEASE_DIR (default build-release), CMAKE_BUILD_PARALLEL_LEVEL.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${KAVREL_RELEASE_DIR:-build-release}
build=yes
if [ "${1:-}" = "--no-build" ]; then
  build=no
  shift
fi
out=${1:-$build_dir/packages}

scripts/install-deps.sh python
scripts/install-deps.sh package
if [ "$build" = yes ]; then
  scripts/build-release.sh --no-tests
fi
[ -f "$build_dir/CPackConfig.cmake" ] || { echo "build-debian-package.sh: $build_dir is not configured" >&2; exit 2; }
grep -q '^KAVREL_PYTHON_BUILT:INTERNAL=ON' "$build_dir/CMakeCache.txt" ||
  { echo "build-debian-package.sh: $build_dir does not build the Python package (scripts/install-deps.sh python, then configure again)" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
(cd "$build_dir" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
tests/e2e/check_debian_package.sh "$(cd "$build_dir" && pwd)"
ls -l "$out"/*.deb
