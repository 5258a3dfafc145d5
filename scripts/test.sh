#!/usr/bin/env bash
# The whole native test suite on a fresh Debian machine: installs what is missing,
# configures, builds and runs CTest.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   ASan + UBSan build in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
build_dir=build
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=ON
  build_dir=build-sanitize
fi

scripts/install-deps.sh native
scripts/install-deps.sh trace-tools
scripts/install-deps.sh report-tools
scripts/install-deps.sh python
scripts/install-deps.sh slurm

jobs=$(nproc)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_SANITIZE="$sanitize" \
  -DKAVREL_BUILD_BENCH=$([ "$sanitize" = ON ] && echo OFF || echo ON)
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
