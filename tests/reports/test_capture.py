"""trace.pcapng read back by tshark: one interface per bus named by the bus, time stamps
from the start time, the same bytes on every run, and the summary's decoding options
that make the AUTOSAR NM dissector decode exactly the NM PDUs of the event log."""

import json
import os
import re
import shlex
import subprocess

import pytest

from conftest import EXAMPLES, run_sim

TSHARK = os.environ.get("KAVREL_TSHARK")


def tshark(*args):
    if not TSHARK:
        pytest.skip("tshark not found")
    done = subprocess.run([TSHARK, *args], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def decode_options(summary):
    """{bus: [tshark arguments]} from the summary's "Decode NM" lines."""
    found = {}
    for bus, options in re.findall(r"^(?:Decode NM     |              )(\S+): (-o .*)$",
                                   summary, re.M):
        found[bus] = shlex.split(options)
    return found


def read_log(directory):
    return [json.loads(line) for line in (directory / "events.jsonl").read_text().splitlines()]


def test_printed_options_decode_every_nm_pdu_of_each_bus(example_runs):
    for name, (out, summary) in example_runs.items():
        log = read_log(out)
        run = log[0]
        options = decode_options(summary)
        assert sorted(options) == sorted(b["name"] for b in run["buses"] if b["nmCount"]), name
        for bus, args in options.items():
            decoded = tshark("-r", str(out / "trace.pcapng"), *args,
                             "-Y", f'frame.interface_name == "{bus}" && autosar-nm',
                             "-T", "fields", "-E", "separator=/s", "-e", "frame.time_epoch",
                             "-e", "can.id", "-e", "autosar-nm.src", "-e", "autosar-nm.ctrl")
            expected = []
            for r in log:
                if r["type"] == "frame" and r["bus"] == bus and r["nm"]:
                    pdu = r["nmPdu"]
                    seconds = 1704067200 + r["ns"] // 10**9
                    expected.append(f"{seconds}.{r['ns'] % 10**9:09d} {r['id']} "
                                    f"{pdu['sourceNodeId']} 0x{pdu['cbv']:02x}")
            assert decoded == expected, (name, bus)


def test_one_interface_per_bus_named_by_the_bus(example_runs):
    for name, (out, _) in example_runs.items():
        log = read_log(out)
        buses = [b["name"] for b in log[0]["buses"]]
        frames = [r for r in log if r["type"] == "frame"]
        # Error frames and controller changes are checked in tests/e2e/trace_readback_test.
        listed = tshark("-r", str(out / "trace.pcapng"), "-Y", "can.flags.err == 0",
                        "-T", "fields", "-e", "frame.interface_name", "-e", "can.id")
        assert listed == [f"{r['bus']}\t{r['id']}" for r in frames], name
        assert set(line.split("\t")[0] for line in listed) <= set(buses)


def test_start_time_sets_the_time_stamps_and_the_default_is_reproducible(tmp_path):
    scenario = [e for e in EXAMPLES if e.stem.startswith("02-")][0]
    first, second, moved = tmp_path / "a", tmp_path / "b", tmp_path / "c"
    run_sim(scenario, first, "--outputs", "pcapng,jsonl")
    run_sim(scenario, second, "--outputs", "pcapng,jsonl")
    assert (first / "trace.pcapng").read_bytes() == (second / "trace.pcapng").read_bytes()
    run_sim(scenario, moved, "--outputs", "pcapng,jsonl", "--start-time",
            "2025-03-04T05:06:07.5+01:00")
    assert read_log(moved)[0]["startTime"] == "2025-03-04T04:06:07.500000000Z"
    times = tshark("-r", str(moved / "trace.pcapng"), "-c", "1", "-T", "fields",
                   "-e", "frame.time_epoch")
    first_frame = next(r for r in read_log(moved) if r["type"] == "frame")
    start = 1741061167 * 10**9 + 500_000_000
    total = start + first_frame["ns"]
    assert times == [f"{total // 10**9}.{total % 10**9:09d}"]


@pytest.mark.parametrize("value, why", [
    ("yesterday", "expected an ISO 8601 date"),
    ("", "expected an ISO 8601 date"),  # an empty value is not the default
    ("2024-02-30T00:00:00Z", "no such date"),
    ("2024-01-01T25:00:00Z", "no such time of day"),
    ("2024-01-01T00:00:00Q", "unexpected 'Q'"),
    ("1969-12-31T23:59:59Z", "no such date"),
])
def test_bad_start_time_is_refused_with_the_reason(tmp_path, value, why):
    sim = os.environ.get("KAVREL_SIM")
    if not sim:
        pytest.skip("KAVREL_SIM is not set")
    done = subprocess.run([sim, str(EXAMPLES[0]), "--out", str(tmp_path), "--start-time", value],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert done.stderr.startswith("kavrel-sim: --start-time: ") and why in done.stderr
    assert not any(tmp_path.iterdir())
