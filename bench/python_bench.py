#!/usr/bin/env python3
"""The Python package against the command line, on the wall clock (Release build).

    /usr/bin/python3 bench/python_bench.py [--build build-release] [--rounds 5]

1. One simulated hour of the six-node body bus, every node awake with its database
   frames: kavrel-sim without outputs, and a Python process that opens the same
   scenario and calls sim.run_until("1h") (outputs off), whole processes each, in
   alternated rounds; medians and the ratio. When this kavrel-sim has no way to switch
   its outputs off, the in-process runner without a trace (kavrel_scenario_bench) stands
   for it.
2. The cost of one Python callback: the same hour with a no-op Nm_PduRxInd on every node,
   minus the hour without, per callback.
3. The cost of one SimulatedBus.recv: a minute of the bus read frame by frame with
   recv(timeout=1.0), minus the same minute run in one go, per frame (and the whole recv).
"""

import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
NODES = ("Gateway", "BodyCtrl", "DoorFL", "DoorFR", "SeatDriver", "Climate")


def scenario_text(end):
    nodes = "".join(f"  {n}: {{il: {{frames: database}}}}\n" for n in NODES)
    return (f"name: awake for {end}\nend: {end}\n"
            f"buses: [{{name: bus, database: '{ROOT / 'examples' / 'body.dbc'}'}}]\n"
            f"nodes:\n{nodes}")


PYTHON_HOUR = """
import sys, time, kavrel
start = time.perf_counter()
with kavrel.Simulation.from_scenario(sys.argv[1]) as sim:
    sim.run_until("1h")
    report = sim.finish()
assert report.succeeded and not report.problems, report.problems
print(time.perf_counter() - start)
"""

CALLBACKS = """
import sys, time, kavrel
calls = [0]
def received(can_id, node_id, repeat, data):
    calls[0] += 1
with kavrel.Simulation.from_scenario(sys.argv[1]) as sim:
    if sys.argv[2] == "on":
        for node in sim.nodes:
            node.on("Nm_PduRxInd", received)
    start = time.perf_counter()
    sim.run_until("1h")
    print(time.perf_counter() - start, calls[0])
"""

RECV = """
import sys, time, kavrel
from kavrel.can import SimulatedBus
with kavrel.Simulation.from_scenario(sys.argv[1]) as sim:
    sim.run_until("1s")
    if sys.argv[2] == "recv":
        bus = SimulatedBus(sim)
        count = 0
        start = time.perf_counter()
        while sim.now < 61_000_000_000:
            if bus.recv(timeout=1.0) is not None:
                count += 1
        print(time.perf_counter() - start, count)
    else:
        start = time.perf_counter()
        sim.run_until("61s")
        print(time.perf_counter() - start, 0)
"""


def wall(command, env=None):
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    elapsed = time.perf_counter() - start
    if done.returncode not in (0, 1):
        sys.exit(f"{command[0]} failed ({done.returncode}): {done.stderr}")
    return elapsed, done.stdout


def spread(values):
    return f"median {statistics.median(values):.3f} s (min {min(values):.3f}, max {max(values):.3f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="a Release build directory")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    kavrel_sim = build / "sim" / "cli" / "kavrel-sim"
    reference = build / "bench" / "kavrel_scenario_bench"

    help_text = subprocess.run([kavrel_sim, "--help"], capture_output=True, text=True).stdout
    no_outputs = "--no-outputs" if "--no-outputs" in help_text else None

    with tempfile.TemporaryDirectory() as tmp:
        hour = pathlib.Path(tmp) / "six-node-hour.yaml"
        hour.write_text(scenario_text("1h"))

        # In process: the runner without a trace (what kavrel-sim does minus outputs) and
        # the Python session's open, run_until("1h") and finish.
        runner, session = [], []
        # Whole processes: kavrel-sim without outputs and a Python process doing the above.
        cli, python = [], []
        for _ in range(args.rounds):
            _, out = wall([reference, "--nodes", "1", "--time", "1h"])
            line = next(l for l in out.splitlines() if l.startswith("body bus"))
            runner.append(float(re.search(r"\s([\d.]+) s\s", line).group(1)))
            if no_outputs:
                cli.append(wall([kavrel_sim, hour, no_outputs, "--quiet"])[0])
            elapsed, out = wall([sys.executable, "-c", PYTHON_HOUR, hour], env)
            python.append(elapsed)
            session.append(float(out.split()[0]))

        def compare(title, base_name, base, other_name, other):
            ratios = [o / b for o, b in zip(other, base)]
            print(title)
            print(f"  {base_name:<50} {spread(base)}")
            print(f"  {other_name:<50} {spread(other)}")
            print(f"  ratio of medians {statistics.median(other) / statistics.median(base):.2f} "
                  f"(per round {min(ratios):.2f} to {max(ratios):.2f})")

        print(f"six-node hour, {args.rounds} alternated rounds")
        compare("in process:", "runner without trace (kavrel_scenario_bench)", runner,
                "Python: open, run_until('1h'), finish", session)
        if no_outputs:
            compare("whole processes:", f"kavrel-sim {no_outputs} --quiet", cli,
                    "python3 -c '... run_until(\"1h\") ...'", python)
        else:
            print(f"whole processes: this kavrel-sim cannot switch its outputs off; "
                  f"Python process {spread(python)}")

        off, on, calls = [], [], 0
        for _ in range(args.rounds):
            off.append(float(wall([sys.executable, "-c", CALLBACKS, hour, "off"], env)[1].split()[0]))
            elapsed, out = wall([sys.executable, "-c", CALLBACKS, hour, "on"], env)
            seconds, calls = out.split()
            on.append(float(seconds))
        calls = int(calls)
        per_call = (statistics.median(on) - statistics.median(off)) / calls
        print(f"callbacks: {calls} Nm_PduRxInd calls in the hour")
        print(f"  without {spread(off)}; with {spread(on)}")
        print(f"  one Python callback: {per_call * 1e6:.2f} us")

        plain, read, frames = [], [], 0
        for _ in range(args.rounds):
            plain.append(float(wall([sys.executable, "-c", RECV, hour, "run"], env)[1].split()[0]))
            seconds, frames = wall([sys.executable, "-c", RECV, hour, "recv"], env)[1].split()
            read.append(float(seconds))
        frames = int(frames)
        total = statistics.median(read) / frames
        extra = (statistics.median(read) - statistics.median(plain)) / frames
        print(f"recv: {frames} frames in a simulated minute")
        print(f"  run_until {spread(plain)}; recv loop {spread(read)}")
        print(f"  one SimulatedBus.recv: {total * 1e6:.2f} us in all, "
              f"{extra * 1e6:.2f} us beyond the simulation it runs")


if __name__ == "__main__":
    main()
