#!/usr/bin/env bash
# The whole native test suite on a fresh Debian machine: installs what is missing,
# configures, builds and runs CTest. It fails before building when the tree would leave out
# a suite whose packages it installed (the Python package, the live panel, tshark).
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   ASan + UBSan build in build-sanitize/
# Environment: CMAKE_BUILD_PARALLEL_LEVEL, the jobs of the build and of CTest (default: the
# number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/build-tree.sh

# The presets of CMakePresets.json: build/ (default) and build-sanitize/ (sanitize).
preset=default
build_dir=build
if [ "${1:-}" = "--sanitize" ]; then
  preset=sanitize
  build_dir=build-sanitize
fi
jobs=$(kavrel_jobs)

scripts/install-deps.sh native
scripts/install-deps.sh trace-tools
scripts/install-deps.sh report-tools
scripts/install-deps.sh python
scripts/install-deps.sh slurm
scripts/install-deps.sh package

# A tree made by scripts/run-example.sh before the Python packages were there looks for
# them again here.
kavrel_configure_suite "$preset"
kavrel_check_parts "$build_dir" python panel tshark || {
  echo "test.sh: not every suite would be built in $build_dir; stopping before the build." >&2
  exit 1
}
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
