#!/usr/bin/env bash
# Instructions and L1 data misses per reception (an NM PDU reaching one node layer, its
# sender's confirmation included) on the generated bus with full NM traffic, counted by
# cachegrind in the Release bench. Each size runs twice, for a short and a long simulated
# time; the differences of the counts divided by the difference of the receptions leave
# out the set-up (module loading, node creation, the start-up of NM), so the figure is the
# steady state's. Both lengths lie past the nodes' Repeat Message phase.
# The cache geometry is fixed (32 KiB 8-way L1s, 64-byte lines) so that the counts are the
# same on every machine; they do not depend on the machine's load either. The six runs go
# in parallel and take about half a minute.
#   bench/cachegrind.sh [--bench PATH] [--cores LIST]
#   (default: build-release/bench/kavrel_scenario_bench, cores 2-14)
set -euo pipefail
cd "$(dirname "$0")/.."

bench=build-release/bench/kavrel_scenario_bench
cores=2-14
while [ $# -gt 0 ]; do
  case "$1" in
    --bench) bench=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    *) echo "usage: bench/cachegrind.sh [--bench PATH] [--cores LIST]" >&2; exit 2 ;;
  esac
done
[ -x "$bench" ] || { echo "cachegrind.sh: no $bench; build it: scripts/build-release.sh" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "cachegrind.sh: no valgrind: scripts/install-deps.sh native" >&2; exit 2; }

# nodes, short and long simulated time: each long run has at least 200k more receptions
# than its short one, and the longest run stays within about 30 s under cachegrind.
sizes=("8 10min 1h" "128 20s 40s" "512 6s 12s")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$SECONDS

pids=()
for size in "${sizes[@]}"; do
  read -r nodes short long <<<"$size"
  for t in "$short" "$long"; do
    taskset -c "$cores" valgrind --tool=cachegrind --cache-sim=yes \
      --I1=32768,8,64 --D1=32768,8,64 --LL=33554432,16,64 \
      --cachegrind-out-file="$work/$nodes-$t.cg" \
      "$bench" --nodes "$nodes" --full-only --time "$t" >"$work/$nodes-$t.txt" 2>"$work/$nodes-$t.err" &
    pids+=($!)
  done
done
for pid in "${pids[@]}"; do
  wait "$pid" || { cat "$work"/*.err >&2; echo "cachegrind.sh: a run failed" >&2; exit 1; }
done

# frames of a run (from the bench's line), and its summary counts: Ir Dr D1mr Dw D1mw.
frames() { awk '/full NM traffic/ { print $(NF-3) }' "$work/$1.txt"; }
counts() { awk '/^summary:/ { print $2, $5, $6, $8, $9 }' "$work/$1.cg"; }

printf '%-6s %-12s %12s %14s %14s %14s %10s\n' nodes lengths receptions "instr/recept" \
  "D1 miss/rec" "D refs/rec" "D1 rate"
for size in "${sizes[@]}"; do
  read -r nodes short long <<<"$size"
  f1=$(frames "$nodes-$short"); f2=$(frames "$nodes-$long")
  read -r ir1 dr1 d1r1 dw1 d1w1 < <(counts "$nodes-$short")
  read -r ir2 dr2 d1r2 dw2 d1w2 < <(counts "$nodes-$long")
  awk -v n="$nodes" -v l="$short-$long" -v f1="$f1" -v f2="$f2" \
      -v ir="$((ir2 - ir1))" -v d="$((dr2 + dw2 - dr1 - dw1))" \
      -v m="$((d1r2 + d1w2 - d1r1 - d1w1))" 'BEGIN {
    r = (f2 - f1) * n
    printf "%-6d %-12s %12d %14.1f %14.2f %14.1f %9.2f%%\n", n, l, r, ir / r, m / r, d / r, 100 * m / d
  }'
done
echo "cachegrind $(valgrind --version | sed 's/valgrind-//'), I1/D1 32 KiB 8-way, LL 32 MiB 16-way; $((SECONDS - start)) s"
