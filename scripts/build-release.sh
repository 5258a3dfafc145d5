#!/usr/bin/env bash
# Builds everything (module, simulator, tests, benchmarks) in Release (-O3) with warnings
# as errors in build-release/ (the "release" preset), the build the benchmarks are meant
# for. With --test it also runs the suite there; with --no-tests it leaves the tests out
# (CI: they were built and run in build/ already).
#   scripts/build-release.sh [--test | --no-tests]
# Environment: KAVREL_RELEASE_DIR (default build-release).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${KAVREL_RELEASE_DIR:-build-release}
run_tests=no
tests=ON
case "${1:-}" in
  --test) run_tests=yes ;;
  --no-tests) tests=OFF ;;
  "") ;;
  *) echo "usage: $0 [--test | --no-tests]" >&2; exit 2 ;;
esac
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
scripts/install-deps.sh native
cmake --preset release -B "$build_dir" -DKAVREL_BUILD_TESTS="$tests"
cmake --build "$build_dir" -j "$jobs"
if [ "$run_tests" = yes ]; then
  ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
fi
