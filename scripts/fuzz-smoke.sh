#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs each for a while.
#   scripts/fuzz-smoke.sh [SECONDS]     seconds per target, default 20
# New inputs found go to build-fuzz/fuzz-work/<target>/corpus; a crashing input is kept
# there as crash-* and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKAVREL_FUZZ=ON -DKAVREL_BUILD_TESTS=OFF -DKAVREL_BUILD_BENCH=OFF >/dev/null
targets=(dbc_reader scenario_reader frame_log_reader)
cmake --build build-fuzz --target "${targets[@]/#/kavrel_fuzz_}"

for target in "${targets[@]}"; do
  work=build-fuzz/fuzz-work/$target
  mkdir -p "$work/corpus"
  echo "fuzzing $target for ${seconds} s"
  "build-fuzz/fuzz/kavrel_fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -dict="fuzz/$target.dict" -artifact_prefix="$work/" "$work/corpus" "fuzz/corpus/$target"
done
