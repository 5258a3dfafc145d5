#!/usr/bin/env bash
# Runs one example through kavrel-sim and compares everything the run writes with the
# golden copies byte for byte (check), or replaces the golden copies (update).
#   golden_run.sh check|update KAVREL_SIM EXAMPLE.yaml GOLDEN_DIR SCRATCH_DIR
#
# Golden: the five output files, the summary kavrel-sim prints (summary.txt) and what it
# writes to stderr (stderr.txt, left out when empty). The summary embeds three things that
# depend on the machine, and only those are masked: the scenario's directory, the module's
# path and the wall-clock time of the run (with its real-time ratio).
set -euo pipefail

mode=$1 sim=$2 example=$3 golden=$4 scratch=$5
examples_dir=$(cd "$(dirname "$example")" && pwd)

rm -rf "$scratch"
mkdir -p "$scratch"
status=0
(cd "$scratch" && "$sim" "$example" --out out >stdout.raw 2>stderr.raw) || status=$?
if [ "$status" -ne 0 ]; then
  echo "kavrel-sim exited with $status on $example:" >&2
  cat "$scratch/stderr.raw" >&2
  exit 1
fi

# The run as it is compared: output files plus the masked terminal text.
run="$scratch/run"
mkdir -p "$run"
cp "$scratch"/out/* "$run"/
sed -e "s|$examples_dir/|<examples>/|g" \
    -e 's|^\(Module  *.*\), /.*$|\1, <module>|' \
    -e 's|simulated in [0-9.]* s ([0-9.e+]*x real time)|simulated in <wall>|' \
    "$scratch/stdout.raw" >"$run/summary.txt"
if [ -s "$scratch/stderr.raw" ]; then
  sed -e "s|$examples_dir/|<examples>/|g" "$scratch/stderr.raw" >"$run/stderr.txt"
fi

if [ "$mode" = update ]; then
  rm -rf "$golden"
  mkdir -p "$golden"
  cp "$run"/* "$golden"/
  echo "updated $golden"
  exit 0
fi

failed=0
for file in "$golden"/* "$run"/*; do
  name=$(basename "$file")
  if [ ! -e "$golden/$name" ]; then
    echo "MISMATCH $name: written by the run but not golden" >&2
    failed=1
  elif [ ! -e "$run/$name" ]; then
    echo "MISMATCH $name: golden but not written by the run" >&2
    failed=1
  elif ! cmp -s "$golden/$name" "$run/$name"; then
    echo "MISMATCH $name differs from $golden/$name:" >&2
    case "$name" in
      *.pcap) cmp "$golden/$name" "$run/$name" >&2 || true ;;
      *) diff -u "$golden/$name" "$run/$name" | head -40 >&2 || true ;;
    esac
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "If the change is intended, regenerate with scripts/update-goldens.sh and say why in the commit." >&2
  exit 1
fi
echo "$(basename "$example"): $(ls "$golden" | wc -l) files equal to the golden copies"
