#!/usr/bin/env bash
# Runs the NM network simulator on the first example, on a fresh Debian machine: installs
# what is missing, configures build/ (as scripts/test.sh does), builds kavrel-sim and the
# module, and runs examples/01-startup-shutdown.yaml into out/. kavrel-sim prints a
# summary and where the timeline is; its exit code is passed on.
#   scripts/run-example.sh [EXAMPLE.yaml] [kavrel-sim options...]
# Environment: KAVREL_BUILD_DIR (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${KAVREL_BUILD_DIR:-build}
example=examples/01-startup-shutdown.yaml
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
  example=$1
  shift
fi

scripts/install-deps.sh native
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" -j "$(nproc)" --target kavrel-sim kavrel

echo
exec "$build_dir/sim/cli/kavrel-sim" "$example" --out out "$@"
