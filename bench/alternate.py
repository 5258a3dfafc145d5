#!/usr/bin/python3
"""Alternates two builds of kavrel_scenario_bench (old, new) on the generated bus with full
NM traffic and reports each one's wall time and time per reception (median, with the
spread of the runs as the noise), and the ratio old/new. Alternating keeps a shared,
noisy machine's drift out of the ratio.

  bench/alternate.py OLD_BENCH NEW_BENCH [--nodes 512] [--time 1h] [--rounds 5]
"""
import argparse
import statistics
import subprocess


def run(bench, nodes, time):
    out = subprocess.run([bench, "--nodes", str(nodes), "--time", time],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    for line in out.splitlines():
        if "full NM traffic" in line:
            fields = line.split("traffic", 1)[1].split()
            wall = float(fields[0])
            frames = int(fields[3])
            return wall, wall * 1e9 / (frames * nodes)
    raise RuntimeError("no full-traffic line in:\n" + out)


def describe(name, runs):
    walls = [w for w, _ in runs]
    per = [p for _, p in runs]
    return "%-4s wall %.2f s (%.2f to %.2f), %.1f ns per reception (%.1f to %.1f)" % (
        name, statistics.median(walls), min(walls), max(walls),
        statistics.median(per), min(per), max(per))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--nodes", type=int, default=512)
    parser.add_argument("--time", default="1h")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    old, new, ratios = [], [], []
    for _ in range(args.rounds):
        old.append(run(args.old, args.nodes, args.time))
        new.append(run(args.new, args.nodes, args.time))
        ratios.append(old[-1][0] / new[-1][0])
    print("%d nodes, %s simulated, %d alternated rounds" % (args.nodes, args.time, args.rounds))
    print(describe("old", old))
    print(describe("new", new))
    print("old/new %.2fx (rounds %.2f to %.2f)" % (statistics.median(ratios), min(ratios), max(ratios)))


if __name__ == "__main__":
    main()
