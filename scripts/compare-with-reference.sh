#!/usr/bin/env bash
# The randomized old-versus-new check: builds kavrel-sim at a reference commit (from a git
# worktree in build-ref/) and in build/, runs generated multi-node scenarios through both
# and compares their traces byte for byte (tests/reference/compare_traces.py).
#   scripts/compare-with-reference.sh [--ref COMMIT] [--count N] [--seed S]
# The default reference is the last commit of main before the host's speed work (with the
# current trace formats); move it forward
# (with the reason in the commit) when an intended change alters a trace format or the
# behaviour of a run.
set -euo pipefail
cd "$(dirname "$0")/.."

ref=7fdf31f
count=200
seed=1
while [ $# -gt 0 ]; do
  case "$1" in
    --ref) ref=$2; shift 2 ;;
    --count) count=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    *) echo "usage: $0 [--ref COMMIT] [--count N] [--seed S]" >&2; exit 2 ;;
  esac
done

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
scripts/install-deps.sh native
ref_src=build-ref/src
ref_build=build-ref/build
commit=$(git rev-parse --verify "$ref^{commit}")
if [ ! -d "$ref_src" ] || [ "$(git -C "$ref_src" rev-parse HEAD)" != "$commit" ]; then
  git worktree remove --force "$ref_src" 2>/dev/null || rm -rf "$ref_src"
  git worktree prune
  git worktree add --detach "$ref_src" "$commit" >/dev/null
fi
# The reference is built at the same optimisation as build/ (-O2) but without debug
# information, which nobody reads there and which costs a good part of the build.
cmake -S "$ref_src" -B "$ref_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DKAVREL_BUILD_TESTS=OFF -DKAVREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$ref_build" -j "$jobs" --target kavrel-sim kavrel >/dev/null

if [ ! -f build/CMakeCache.txt ]; then
  cmake --preset default >/dev/null
fi
cmake --build build -j "$jobs" --target kavrel-sim kavrel >/dev/null

/usr/bin/python3 tests/reference/compare_traces.py "$ref_build/sim/cli/kavrel-sim" \
  build/sim/cli/kavrel-sim build-ref/scenarios --count "$count" --seed "$seed"
