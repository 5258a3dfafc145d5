#!/usr/bin/env bash
# Runs the NM network simulator on the first example, on a fresh Debian machine: installs
# what is missing, configures build/ (the default preset, as scripts/test.sh does; the
# optional parts whose packages are not installed yet are looked for again by the next
# configure), builds kavrel-sim and the module, and runs examples/01-startup-shutdown.yaml
# into out/. kavrel-sim prints a summary and where the timeline is; its exit code is
# passed on.
#   scripts/run-example.sh [EXAMPLE.yaml] [kavrel-sim options...]
# Environment: KAVREL_BUILD_DIR (default build); CMAKE_BUILD_PARALLEL_LEVEL, the build's
# jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/build-tree.sh

build_dir=${KAVREL_BUILD_DIR:-build}
example=examples/01-startup-shutdown.yaml
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
  example=$1
  shift
fi
jobs=$(kavrel_jobs)

scripts/install-deps.sh native
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  kavrel_configure_example "$build_dir"
fi
cmake --build "$build_dir" -j "$jobs" --target kavrel-sim kavrel

echo
exec "$build_dir/sim/cli/kavrel-sim" "$example" --out out "$@"
