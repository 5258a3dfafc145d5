#!/usr/bin/python3
"""Measures, in one run, what one delivered frame costs on python-can's virtual bus and
what one reception costs in Kavrel, and prints the two ratios.

Both sides count a frame reaching each node but its sender: frames x (nodes - 1).

python-can: one sender and nodes-1 receivers on interface="virtual" (one channel), in two
forms. Polled, the way its users receive: after every send, each receiver runs a recv(0)
loop until its bus is empty. Batched: the sender sends a batch of frames, then every
receiver reads the whole batch (python-can's cheapest case). A delivery's cost is the wall
time of sending and reading divided by the deliveries.

Kavrel: kavrel_scenario_bench on the generated bus of N NM nodes with full NM traffic; its
wall time divided by frames x (nodes - 1). A reception there is one NM PDU reaching one
node layer with arbitration, bit timing and the module's whole NM handling of the frame;
the senders' confirmations are in the wall time but not in the count, so the ratio
undersells the simulator rather than flatters it.

Runs the three measurements alternately (--rounds) and reports medians with the range of
the rounds; a round's ratio is its python-can figure over its Kavrel figure. Needs
Debian's python3-can, so run it with /usr/bin/python3.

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


class VirtualBus:
    """One sender and some receivers on a channel of their own, shut down on exit."""

    def __init__(self, receivers):
        channel = "kavrel-compare-%d" % os.getpid()
        self.sender = can.Bus(interface="virtual", channel=channel, receive_own_messages=False)
        self.sinks = [can.Bus(interface="virtual", channel=channel) for _ in range(receivers)]
        self.message = can.Message(arbitration_id=0x400, data=bytes(8), is_extended_id=False)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sender.shutdown()
        for sink in self.sinks:
            sink.shutdown()


def polled_ns_per_delivery(receivers, frames):
    """Wall ns per delivery when every receiver empties its bus with recv(0) after each send."""
    with VirtualBus(receivers) as bus:
        delivered = 0
        start = time.perf_counter()
        for _ in range(frames):
            bus.sender.send(bus.message)
            for sink in bus.sinks:
                while sink.recv(0) is not None:
                    delivered += 1
        elapsed = time.perf_counter() - start
    if delivered != frames * receivers:
        raise RuntimeError("python-can delivered %d of %d frames" % (delivered, frames * receivers))
    return elapsed * 1e9 / delivered


def batched_ns_per_delivery(receivers, frames, batch=200):
    """Wall ns per delivery when every receiver reads a whole batch after it was sent."""
    with VirtualBus(receivers) as bus:
        delivered = 0
        start = time.perf_counter()
        sent = 0
        while sent < frames:
            count = min(batch, frames - sent)
            for _ in range(count):
                bus.sender.send(bus.message)
            sent += count
            for sink in bus.sinks:
                for _ in range(count):
                    if sink.recv(timeout=1.0) is None:
                        raise RuntimeError("python-can lost a frame")
                    delivered += 1
        elapsed = time.perf_counter() - start
    return elapsed * 1e9 / delivered


def kavrel_ns_per_reception(bench, nodes, sim_time):
    """Wall ns per frame reaching one node other than its sender."""
    out = subprocess.run([bench, "--nodes", str(nodes), "--time", sim_time, "--full-only"],
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    for line in out.splitlines():
        if "full NM traffic" in line:
            fields = line.split("traffic", 1)[1].split()
            wall, frames = float(fields[0]), int(fields[3])
            return wall * 1e9 / (frames * (nodes - 1))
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
                        help="frames the python-can sender sends per round and form")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    bench = args.bench
    if bench is None:
        bench = next((b for b in DEFAULT_BENCHES if os.access(b, os.X_OK)), None)
    if bench is None or not os.access(bench, os.X_OK):
        sys.exit("no kavrel_scenario_bench: build it (scripts/build-release.sh) or pass --bench")
    if args.nodes < 2 or args.nodes > 512:
        sys.exit("--nodes takes 2 to 512")
    if args.frames < 1 or args.rounds < 1:
        sys.exit("--frames and --rounds take 1 or more")

    polled, batched, kavrel = [], [], []
    for _ in range(args.rounds):
        polled.append(polled_ns_per_delivery(args.nodes - 1, args.frames))
        batched.append(batched_ns_per_delivery(args.nodes - 1, args.frames))
        kavrel.append(kavrel_ns_per_reception(bench, args.nodes, args.time))
    print("python-can %s, virtual bus, 1 sender, %d receivers, %d frames, %d alternated rounds" %
          (can.__version__, args.nodes - 1, args.frames, args.rounds))
    print("  ns per delivery, polled (recv(0) until empty after each send): %s" % spread(polled))
    print("  ns per delivery, batched (%d sent, then read):                %s" %
          (min(200, args.frames), spread(batched)))
    print("Kavrel, %s, %d NM nodes, full NM traffic, %s simulated" %
          (os.path.relpath(bench), args.nodes, args.time))
    print("  ns per reception (frames x (nodes - 1)):                      %s" % spread(kavrel))
    print("ratio python-can polled/Kavrel:   %s x" %
          spread([p / k for p, k in zip(polled, kavrel)]))
    print("ratio python-can batched/Kavrel:  %s x" %
          spread([b / k for b, k in zip(batched, kavrel)]))
    print("(goal: at least 500 x)")


if __name__ == "__main__":
    main()
