#!/usr/bin/env python3
"""The Python package against the command line, on the wall clock (Release build).

    /usr/bin/python3 bench/python_bench.py [--build build-release] [--rounds 5]

1. One simulated hour of the six-node body bus, every node awake with its database
   frames: kavrel-sim --no-outputs, and a Python process that opens the same scenario
   and runs it to the hour (outputs off), whole processes each, in alternated rounds;
   medians and the ratio. The same network run for 1 ms gives each process's fixed cost
   (start, reading, loading the module; the interpreter and the import for Python), so
   that the hour alone can be compared too.
2. The cost of one Python callback: the same hour with a no-op Nm_PduRxInd on every node,
   minus the hour without, per callback.
3. The cost of one SimulatedBus.recv: a minute of the bus read frame by frame with
   recv(timeout=1.0), minus the same minute run in one go, per frame (and the whole recv).
"""

import argparse
import os
import pathlib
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


PYTHON_RUN = """
import sys, time, kavrel
start = time.perf_counter()
with kavrel.Simulation.from_scenario(sys.argv[1]) as sim:
    sim.run()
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

    help_text = subprocess.run([kavrel_sim, "--help"], capture_output=True, text=True).stdout
    if "--no-outputs" not in help_text:
        sys.exit("this kavrel-sim cannot switch its outputs off (--no-outputs)")

    with tempfile.TemporaryDirectory() as tmp:
        hour = pathlib.Path(tmp) / "six-node-hour.yaml"
        hour.write_text(scenario_text("1h"))
        # The same network for a millisecond: what a process costs besides the hour
        # (start, reading the scenario, loading the module; for Python the interpreter
        # and the import).
        instant = pathlib.Path(tmp) / "six-node-millisecond.yaml"
        instant.write_text(scenario_text("1ms"))

        def cli(scenario):
            return wall([kavrel_sim, scenario, "--no-outputs", "--quiet"])[0]

        def python(scenario):
            elapsed, out = wall([sys.executable, "-c", PYTHON_RUN, scenario], env)
            return elapsed, float(out.split()[0])

        cli_hour, cli_fixed, py_hour, py_fixed, py_inside = [], [], [], [], []
        for _ in range(args.rounds):
            cli_hour.append(cli(hour))
            elapsed, inside = python(hour)
            py_hour.append(elapsed)
            py_inside.append(inside)
            cli_fixed.append(cli(instant))
            py_fixed.append(python(instant)[0])

        def ratio(other, base):
            ratios = [o / b for o, b in zip(other, base)]
            return (f"ratio of medians {statistics.median(other) / statistics.median(base):.2f} "
                    f"(per round {min(ratios):.2f} to {max(ratios):.2f})")

        print(f"six-node hour, every node awake, outputs off; {args.rounds} alternated rounds")
        print(f"  kavrel-sim --no-outputs --quiet               {spread(cli_hour)}")
        print(f"  python3: open, run_until('1h'), finish        {spread(py_hour)}")
        print(f"  whole processes: {ratio(py_hour, cli_hour)}")
        print(f"  the same for 1 ms (start, reading, module): kavrel-sim {spread(cli_fixed)}, "
              f"python3 {spread(py_fixed)}")
        cli_run = [h - f for h, f in zip(cli_hour, cli_fixed)]
        py_run = [h - f for h, f in zip(py_hour, py_fixed)]
        print(f"  the hour alone (minus the 1 ms run): kavrel-sim {spread(cli_run)}, "
              f"python3 {spread(py_run)}; {ratio(py_run, cli_run)}")
        print(f"  inside the Python process, open to finish: {spread(py_inside)}")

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
