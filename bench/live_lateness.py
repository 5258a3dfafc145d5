#!/usr/bin/env python3
"""Lateness of live runs: kavrel-sim --live paced to the wall clock for a while (60 s by
default) on the body bus of the examples (six nodes, awake, with their application frames)
and on a generated bus of 128 NM nodes (all awake, each sending its NM PDU every 640 ms),
with every output written, as a user runs it. Prints the lateness figures of kavrel-sim's
summary (median, 99th percentile, maximum) and the events per run.

With --client, a python-can socketcand client is connected for the whole run and receives
every frame, as in live use; it runs on the same machine and competes for it. With
--baseline, the machine's own wake-up lateness is measured first, for comparison: timed
waits of this interpreter (select with a timeout, 10 ms and 100 ms), with nothing else to do.

    bench/live_lateness.py build-release/sim/cli/kavrel-sim [--seconds 60] [--nodes 128]
                           [--rounds 1] [--client] [--baseline]

Build kavrel-sim in Release for figures (cmake -DCMAKE_BUILD_TYPE=Release). The figures
depend on the machine's load: alternate rounds and report the spread.
"""

import argparse
import pathlib
import re
import subprocess
import sys
import tempfile
import threading

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"
BODY_NODES = ["Gateway", "BodyCtrl", "DoorFL", "DoorFR", "SeatDriver", "Climate"]


def body_scenario(directory, end="10000h"):
    nodes = "".join(f"  {n}: {{il: {{frames: database}}}}\n" for n in BODY_NODES)
    path = directory / "body.yaml"
    path.write_text(
        f"name: body bus awake\nend: {end}\n"
        f"buses: [{{name: body, database: '{EXAMPLES / 'body.dbc'}'}}]\nnodes:\n{nodes}"
    )
    return path


def generated_scenario(directory, count, end="10000h"):
    names = [f"N{i:03d}" for i in range(count)]
    dbc = ["VERSION \"generated\"", "", "BU_: " + " ".join(names), ""]
    dbc += [
        'BA_DEF_ "NmAsrBaseAddress" HEX 0 2047;',
        'BA_DEF_ "NmAsrMessageCount" INT 1 512;',
        'BA_DEF_ "NmAsrCanMsgCycleTime" INT 1 65535;',
        'BA_DEF_ BU_ "NmAsrNodeIdentifier" HEX 0 511;',
        'BA_ "NmAsrBaseAddress" 1024;',
        'BA_ "NmAsrMessageCount" 512;',
        'BA_ "NmAsrCanMsgCycleTime" 640;',
    ]
    dbc += [f'BA_ "NmAsrNodeIdentifier" BU_ {n} {i};' for i, n in enumerate(names)]
    (directory / "generated.dbc").write_text("\n".join(dbc) + "\n")
    nodes = "".join(f"  {n}: {{il: true}}\n" for n in names)
    path = directory / "generated.yaml"
    path.write_text(
        f"name: {count} nodes awake\nend: {end}\n"
        f"buses: [{{name: bus, database: generated.dbc}}]\nnodes:\n{nodes}"
    )
    return path


def listen(port, channel, stop, counts):
    import can

    bus = can.Bus(interface="socketcand", channel=channel, host="127.0.0.1", port=port)
    frames = 0
    while not stop.is_set():
        if bus.recv(0.2) is not None:
            frames += 1
    bus.shutdown()
    counts.append(frames)


def run(sim, scenario, channel, seconds, out_dir, with_client):
    process = subprocess.Popen(
        [sim, str(scenario), "--live", "--listen", "127.0.0.1:0", "--until", f"{seconds}s",
         "--out", str(out_dir)],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    first = process.stdout.readline()
    port = int(re.search(r"socketcand on 127\.0\.0\.1:(\d+)", first).group(1))
    stop = threading.Event()
    counts = []
    thread = None
    if with_client:
        thread = threading.Thread(target=listen, args=(port, channel, stop, counts))
        thread.start()
    out = process.stdout.read()
    process.wait()
    stop.set()
    if thread:
        thread.join()
    match = re.search(r"lateness median ([\d.]+) ms, p99 ([\d.]+) ms, max ([\d.]+) ms over (\d+) events",
                      out)
    if process.returncode != 0 or not match:
        sys.exit(f"kavrel-sim failed ({process.returncode}):\n{first}{out}")
    median, p99, maximum, events = match.groups()
    client = f", client got {counts[0]} frames" if counts else ""
    return f"median {median} ms, p99 {p99} ms, max {maximum} ms over {events} events{client}"


def baseline(waits):
    """How late a bare timed wait of this machine wakes: median, p99 and max in ms."""
    import select
    import time

    late = []
    for i in range(waits):
        interval = 0.010 if i % 10 else 0.100
        due = time.monotonic() + interval
        select.select([], [], [], interval)
        late.append(time.monotonic() - due)
    late.sort()
    pick = lambda q: late[min(len(late) - 1, int(q * len(late)))] * 1e3
    return f"median {pick(0.5):.3f} ms, p99 {pick(0.99):.3f} ms, max {late[-1] * 1e3:.3f} ms over {waits} waits"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kavrel_sim")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--nodes", type=int, default=128)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--client", action="store_true")
    parser.add_argument("--baseline", action="store_true")
    args = parser.parse_args()
    if args.baseline:
        print(f"baseline: timed waits of the machine   {baseline(1000)}", flush=True)
    with tempfile.TemporaryDirectory() as temp:
        directory = pathlib.Path(temp)
        networks = [
            ("body bus, 6 nodes, IL frames", body_scenario(directory), "body"),
            (f"generated bus, {args.nodes} nodes", generated_scenario(directory, args.nodes), "bus"),
        ]
        print(f"{args.seconds} s live per run, all outputs written"
              + (", a python-can client connected" if args.client else ""))
        for round_ in range(args.rounds):
            for name, scenario, channel in networks:
                figures = run(args.kavrel_sim, scenario, channel, args.seconds, directory / "out",
                              args.client)
                print(f"round {round_ + 1}  {name:32} {figures}", flush=True)


if __name__ == "__main__":
    main()
