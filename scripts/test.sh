#!/usr/bin/env bash
# The whole native test suite on a fresh Debian machine: installs what is missing,
# configures, builds and runs CTest.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   ASan + UBSan build in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."

# The presets of CMakePresets.json: build/ (default) and build-sanitize/ (sanitize).
preset=default
if [ "${1:-}" = "--sanitize" ]; then
  preset=sanitize
fi

scripts/install-deps.sh native
scripts/install-deps.sh trace-tools
scripts/install-deps.sh report-tools
scripts/install-deps.sh python
scripts/install-deps.sh slurm

jobs=$(nproc)
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
