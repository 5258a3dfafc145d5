#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs each for a while.
#   scripts/fuzz-smoke.sh [--duration TIME] [TARGET...]
#   scripts/fuzz-smoke.sh SECONDS                  (the same as --duration SECONDS)
# TIME is per target: seconds, or a number with s, m or h (10m, 1h); default 20 s. TARGET
# names targets to run (dbc_reader, scenario_reader, frame_log_reader, ini_reader,
# nm_pdu_reception, scenario_runner, socketcand_session); default all. New inputs go to
# build-fuzz/fuzz-work/<target>/corpus; a crashing input is kept there as crash-* and makes
# the script fail. Each run ends with libFuzzer's final statistics (executions, exec/s).
# Targets run side by side, KAVREL_FUZZ_JOBS at a time (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# Seconds from TIME (digits with an optional s, m or h).
to_seconds() {
  [[ "$1" =~ ^([0-9]+)([smh]?)$ ]] || usage
  local n=$((10#${BASH_REMATCH[1]}))
  case "${BASH_REMATCH[2]}" in
    h) echo $((n * 3600)) ;;
    m) echo $((n * 60)) ;;
    *) echo "$n" ;;
  esac
}

all_targets=(dbc_reader scenario_reader frame_log_reader ini_reader nm_pdu_reception scenario_runner
             socketcand_session)
seconds=20
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) [ $# -ge 2 ] || usage; seconds=$(to_seconds "$2"); shift 2 ;;
    --duration=*) seconds=$(to_seconds "${1#--duration=}"); shift ;;
    -h | --help) usage ;;
    [0-9]*) seconds=$(to_seconds "$1"); shift ;;
    *)
      [[ " ${all_targets[*]} " == *" $1 "* ]] || { echo "unknown target: $1" >&2; usage; }
      targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# The "fuzz" preset: clang, KAVREL_FUZZ=ON, no tests or benchmarks; only the fuzz targets
# (and what they link) are built.
cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/kavrel_fuzz_}"

# Each target is one single-threaded process: as many run at once as there are cores, each
# into its own log, and the logs are printed in the targets' order once all have ended.
parallel=${KAVREL_FUZZ_JOBS:-$(nproc)}
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
for target in "${targets[@]}"; do
  work=build-fuzz/fuzz-work/$target
  mkdir -p "$work/corpus"
  rm -f "$work/exit-status"
  seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
    wait -n || true
  done
  echo "fuzzing $target for ${seconds} s"
  # -timeout: an input that runs this long counts as a hang (a finding).
  (
    status=0
    "build-fuzz/fuzz/kavrel_fuzz_$target" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
      "${dict[@]}" -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}" >"$work/fuzz.log" 2>&1 ||
      status=$?
    echo "$status" >"$work/exit-status"
  ) &
done
wait

failed=()
for target in "${targets[@]}"; do
  work=build-fuzz/fuzz-work/$target
  echo "=== $target"
  cat "$work/fuzz.log"
  status=$(cat "$work/exit-status" 2>/dev/null || echo missing)
  [ "$status" = 0 ] || failed+=("$target (exit status $status)")
done
if [ ${#failed[@]} -gt 0 ]; then
  printf 'fuzzing failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
