#!/usr/bin/python3
"""Measures, in one run, what one delivered frame costs on python-can's virtual bus and
what one reception costs in Kavrel, and prints the ratio.

python-can: one sender and N receivers on interface="virtual" (one channel). The sender
sends a batch of frames, then every receiver reads the whole batch; a delivery is one frame
read by one receiver, and its cost is the wall time of sending and reading divided by the
deliveries. Kavrel: kavrel_scenario_bench on the generated bus of N NM nodes with full NM
traffic; a reception is one NM PDU reaching one node layer (arbitration, bit timing and the
module's whole NM handling of the frame included), as that bench prints it.

Runs the two sides alternately (--rounds) and reports medians with the range of the
rounds. Needs Debian's python3-can, so run it with /usr/bin/python3.

  bench/compare_python_can.py [--bench PATH] [--nodes 128] [--time 1h] [--frames 2000]
                              [--rounds 3]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

import can

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BENCHES = [
    os.path.join(HERE, "..", "build-release", "bench", "kavrel_scenario_bench"),
    os.path.join(HERE, "..", "build", "bench", "kavrel_scenario_bench"),
]


def python_can_ns_per_delivery(receivers, frames, batch=200):
    """Wall ns per delivered frame on python-can's virtual bus."""
    channel = "kavrel-compare-%d" % os.getpid()
    sender = can.Bus(interface="virtual", channel=channel, receive_own_messages=False)
    sinks = [can.Bus(interface="virtual", channel=channel) for _ in range(receivers)]
    try:
        message = can.Message(arbitration_id=0x400, data=bytes(8), is_extended_id=False)
        delivered = 0
        start = time.perf_counter()
        sent = 0
        while sent < frames:
            count = min(batch, frames - sent)
            for _ in range(count):
                sender.send(message)
            sent += count
            for sink in sinks:
                for _ in range(count):
                    if sink.recv(timeout=1.0) is None:
                        raise RuntimeError("python-can lost a frame")
                    delivered += 1
        elapsed = time.perf_counter() - start
    finally:
        sender.shutdown()
        for sink in sinks:
            sink.shutdown()
    return elapsed * 1e9 / delivered


def kavrel_ns_per_reception(bench, nodes, sim_time):
    out = subprocess.run([bench, "--nodes", str(nodes), "--time", sim_time, "--full-only"],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    for line in out.splitlines():
        if "full NM traffic" in line:
            return float(line.split()[-2])
    raise RuntimeError("no full-traffic line in the bench's output:\n" + out)


def spread(values):
    return "%.1f (%.1f to %.1f)" % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bench", help="kavrel_scenario_bench (default: build-release, build)")
    parser.add_argument("--nodes", type=int, default=128,
                        help="Kavrel's nodes; python-can gets nodes-1 receivers")
    parser.add_argument("--time", default="1h", help="simulated time of the Kavrel run")
    parser.add_argument("--frames", type=int, default=2000,
                        help="frames the python-can sender sends per round")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    bench = args.bench
    if bench is None:
        bench = next((b for b in DEFAULT_BENCHES if os.access(b, os.X_OK)), None)
    if bench is None or not os.access(bench, os.X_OK):
        sys.exit("no kavrel_scenario_bench: build it (scripts/build-release.sh) or pass --bench")
    if args.nodes < 2 or args.nodes > 512:
        sys.exit("--nodes takes 2 to 512")

    python_ns, kavrel_ns = [], []
    for _ in range(args.rounds):
        python_ns.append(python_can_ns_per_delivery(args.nodes - 1, args.frames))
        kavrel_ns.append(kavrel_ns_per_reception(bench, args.nodes, args.time))
    ratios = [p / k for p, k in zip(python_ns, kavrel_ns)]
    print("python-can %s, virtual bus, 1 sender, %d receivers" % (can.__version__, args.nodes - 1))
    print("  ns per delivery:        %s" % spread(python_ns))
    print("Kavrel, %s, %d NM nodes, full NM traffic, %s simulated" %
          (os.path.relpath(bench), args.nodes, args.time))
    print("  ns per reception:       %s" % spread(kavrel_ns))
    print("ratio python-can/Kavrel:  %s x (goal at least 500 x)" % spread(ratios))


if __name__ == "__main__":
    main()
