#!/usr/bin/env bash
# The speed-up of a campaign with -j against one job: a sweep of 1,000 runs of the body
# bus (every node requests and releases the network at jittered times, 30 s simulated
# each, no output files), timed alternately with -j 1 and -j N so that the shared
# machine's noise falls on both alike.
#   bench/campaign_speedup.sh BUILD_DIR [JOBS] [ROUNDS]
set -euo pipefail
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}
rounds=${3:-3}
sim="$build/sim/cli/kavrel-sim"
examples=$(cd "$(dirname "$0")/../examples" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/body-sweep.yaml" <<YAML
end: 30s
buses:
  - {name: body, database: "$examples/body.dbc"}
nodes:
  Gateway: {actions: [{at: 100ms, call: Nm_NetworkRequest}, {at: 12s, call: Nm_NetworkRelease}]}
  BodyCtrl: {actions: [{at: 300ms, call: Nm_NetworkRequest}, {at: 13s, call: Nm_NetworkRelease}]}
  DoorFL: {actions: [{at: 5s, call: Nm_NetworkRequest}, {at: 9s, call: Nm_NetworkRelease}]}
  DoorFR: {actions: [{at: 5s, call: Nm_NetworkRequest}, {at: 9s, call: Nm_NetworkRelease}]}
  SeatDriver: {actions: [{at: 2s, call: Nm_NetworkRequest}, {at: 14s, call: Nm_NetworkRelease}]}
  Climate: {actions: [{at: 1s, call: Nm_NetworkRequest}, {at: 15s, call: Nm_NetworkRelease}]}
sweep:
  jitter: {actions: 50ms}
  seeds: {first: 1, count: 1000}
invariants: [nm]
expect:
  - {all_asleep: true}
YAML

run() {
  local j=$1 start end
  start=$(date +%s.%N)
  "$sim" "$work/body-sweep.yaml" --out "$work/out" --no-outputs --quiet -j "$j" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

one=(); many=()
for ((r = 1; r <= rounds; r++)); do
  one+=("$(run 1)")
  many+=("$(run "$jobs")")
  echo "round $r: -j 1 ${one[-1]} s, -j $jobs ${many[-1]} s"
done
python3 - "$jobs" "${one[@]}" -- "${many[@]}" <<'PY'
import statistics, sys
jobs = sys.argv[1]
args = sys.argv[2:]
cut = args.index("--")
one = [float(x) for x in args[:cut]]
many = [float(x) for x in args[cut + 1:]]
ratios = [a / b for a, b in zip(one, many)]
print(f"1000 runs: -j 1 median {statistics.median(one):.2f} s, -j {jobs} median "
      f"{statistics.median(many):.2f} s; speed-up median {statistics.median(ratios):.1f}x "
      f"(range {min(ratios):.1f}x to {max(ratios):.1f}x over {len(ratios)} alternated rounds)")
PY
