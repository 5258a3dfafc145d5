#!/usr/bin/env bash
# Regenerates the golden outputs of the examples (tests/e2e/golden/<example>/) with the
# kavrel-sim of build/ (configured and built as scripts/test.sh does when needed). Run it
# after an intended change of an output format or of the run's behaviour, look at the
# diff, and say in the commit why the outputs changed.
#   scripts/update-goldens.sh [EXAMPLE.yaml...]      (default: every example)
# Environment: KAVREL_BUILD_DIR (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${KAVREL_BUILD_DIR:-build}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  scripts/install-deps.sh native
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target kavrel-sim kavrel

examples=("$@")
if [ ${#examples[@]} -eq 0 ]; then
  examples=(examples/*.yaml)
fi
for example in "${examples[@]}"; do
  stem=$(basename "$example" .yaml)
  tests/e2e/golden_run.sh update "$PWD/$build_dir/sim/cli/kavrel-sim" "$PWD/$example" \
    "$PWD/tests/e2e/golden/$stem" "$PWD/$build_dir/golden-update/$stem"
done
git status --short tests/e2e/golden
