#!/usr/bin/env python3
"""What the output files cost: kavrel-sim on the generated bus of 512 NM nodes (every node
awake and sending every cycle, the full NM traffic of live_lateness.py's generator) for one
simulated hour, with every output written and with --no-outputs, in alternated runs; then
the peak memory of runs with every output on, for 1 h and 24 h of the six-node body bus and
1 h of the 512 nodes, which must stay flat in simulated time.

Wall time and peak memory (the maximum resident set, from GNU time, Debian's "time") are
taken per kavrel-sim process. The output files go to a temporary directory and are removed after each
run; a 512-node hour with every output writes about 2 GB.

    bench/outputs_bench.py build-release/sim/cli/kavrel-sim [--rounds 3] [--nodes 512]
                           [--time 1h] [--each] [--no-memory]

--each also times each output alone (--outputs NAME), to find a writer that costs much.
Build kavrel-sim in Release (scripts/build-release.sh) for figures; the machine is shared,
so read the spread of the rounds, not one run.
"""

import argparse
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from live_lateness import body_scenario, generated_scenario  # noqa: E402

OUTPUTS = ["messages", "candump", "pcapng", "jsonl", "timeline"]


def run(sim, scenario, out_dir, options):
    """(wall seconds, peak resident set in MB) of one kavrel-sim run. GNU time measures
    the peak: a child's own rusage from wait4 would count this interpreter's memory, which
    the child holds between fork and exec."""
    shutil.rmtree(out_dir, ignore_errors=True)
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", sim, str(scenario), "--out", str(out_dir),
                           "--quiet", *options],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    if done.returncode not in (0, 1):
        sys.exit(f"kavrel-sim failed ({done.returncode}): {done.stderr}")
    shutil.rmtree(out_dir, ignore_errors=True)
    return wall, int(done.stderr.split()[-1]) / 1024


def spread(values, unit, digits=2):
    return (f"median {statistics.median(values):.{digits}f}{unit} "
            f"(min {min(values):.{digits}f}, max {max(values):.{digits}f}, n={len(values)})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kavrel_sim")
    parser.add_argument("--rounds", type=int, default=3, help="0: peak memory only")
    parser.add_argument("--nodes", type=int, default=512)
    parser.add_argument("--time", default="1h")
    parser.add_argument("--each", action="store_true")
    parser.add_argument("--no-memory", action="store_true")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as temp:
        directory = pathlib.Path(temp)
        out = directory / "out"
        generated = generated_scenario(directory, args.nodes, args.time)
        variants = [("no outputs", ["--no-outputs"]), ("all outputs", [])]
        if args.each:
            variants += [(name, ["--outputs", name]) for name in OUTPUTS]
        walls = {name: [] for name, _ in variants}
        print(f"generated bus, {args.nodes} nodes, full NM traffic, {args.time} simulated",
              flush=True)
        for round_ in range(args.rounds):
            # Alternated: every other round runs the variants in the opposite order.
            order = variants if round_ % 2 == 0 else list(reversed(variants))
            for name, options in order:
                wall, rss = run(args.kavrel_sim, generated, out, options)
                walls[name].append(wall)
                print(f"round {round_ + 1}  {name:12} {wall:8.2f} s  peak {rss:7.1f} MB",
                      flush=True)
        if args.rounds > 0:
            for name, _ in variants:
                print(f"{name:12} {spread(walls[name], ' s')}")
            ratios = [a / b for a, b in zip(walls["all outputs"], walls["no outputs"])]
            print(f"all outputs / no outputs, per round: {spread(ratios, 'x', 3)}")

        if args.no_memory:
            return
        print("peak memory with every output written", flush=True)
        runs = [
            ("body bus, 6 nodes, 1 h", body_scenario(directory, "1h")),
            ("body bus, 6 nodes, 24 h", body_scenario(directory, "24h")),
        ]
        for name, scenario in runs:
            wall, rss = run(args.kavrel_sim, scenario, out, [])
            print(f"{name:32} peak {rss:7.1f} MB  ({wall:.1f} s)", flush=True)
            # body_scenario writes body.yaml: the next call replaces it.
        hour = generated_scenario(directory, args.nodes, "1h")
        wall, rss = run(args.kavrel_sim, hour, out, [])
        print(f"{f'generated bus, {args.nodes} nodes, 1 h':32} peak {rss:7.1f} MB  ({wall:.1f} s)")
        quarter = generated_scenario(directory, args.nodes, "15min")
        wall, rss = run(args.kavrel_sim, quarter, out, [])
        print(f"{f'generated bus, {args.nodes} nodes, 15 min':32} peak {rss:7.1f} MB  "
              f"({wall:.1f} s)")


if __name__ == "__main__":
    main()
