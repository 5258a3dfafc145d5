#!/usr/bin/env bash
# Builds everything (module, simulator, tests, benchmarks) in Release (-O3) with warnings
# as errors in build-release/, the build the benchmarks are meant for. With --test it also
# runs the suite there.
#   scripts/build-release.sh [--test]
# Environment: KAVREL_RELEASE_DIR (default build-release).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${KAVREL_RELEASE_DIR:-build-release}
scripts/install-deps.sh native
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVREL_WERROR=ON \
  -DKAVREL_BUILD_BENCH=ON -DKAVREL_BUILD_TESTS=ON
cmake --build "$build_dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
if [ "${1:-}" = "--test" ]; then
  ctest --test-dir "$build_dir" --output-on-failure -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
fi
