"""Runs every example once with kavrel-sim (KAVREL_SIM) and hands the tests its output
directory and summary."""

import os
import pathlib
import subprocess

import pytest

EXAMPLES = sorted(pathlib.Path(os.environ.get("KAVREL_EXAMPLES", "examples")).glob("*.yaml"))


def run_sim(scenario, out, *options):
    """kavrel-sim on scenario into out; the completed process (summary on stdout)."""
    sim = os.environ.get("KAVREL_SIM")
    if not sim:
        pytest.skip("KAVREL_SIM is not set")
    done = subprocess.run([sim, str(scenario), "--out", str(out), *options],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode in (0, 1), done.stderr
    return done


@pytest.fixture(scope="session")
def example_runs(tmp_path_factory):
    """{example name: (output directory, summary text)} for every example."""
    runs = {}
    for scenario in EXAMPLES:
        out = tmp_path_factory.mktemp(scenario.stem)
        runs[scenario.stem] = (out, run_sim(scenario, out).stdout)
    return runs
