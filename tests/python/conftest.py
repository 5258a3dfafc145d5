"""Shared fixtures of the kavrel package's tests. CTest runs them with PYTHONPATH set to
the build tree's package and names kavrel-sim and the examples in the environment."""

import os
import pathlib
import subprocess

import pytest

import kavrel
from kavrel import _simulation

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = pathlib.Path(os.environ.get("KAVREL_EXAMPLES_DIR", ROOT / "examples"))
DATABASE = EXAMPLES / "body.dbc"
KAVREL_SIM = os.environ.get("KAVREL_SIM_EXE")

# Two nodes whose interaction layers are idle: they sleep from about 6 s on.
SLEEPY = f"""
end: 20s
buses: [{{name: body, database: '{DATABASE}', nm_nodes: [Gateway, BodyCtrl]}}]
nodes: {{Gateway: {{il: {{active: false}}}}, BodyCtrl: {{il: {{active: false}}}}}}
"""


@pytest.fixture(autouse=True)
def close_leftovers():
    """A failed test leaves no open simulation behind for the next one."""
    yield
    _simulation.close_all()


@pytest.fixture
def sleepy():
    """Opens the two sleepy nodes; keywords go to Simulation.from_yaml."""
    def open_(**options):
        return kavrel.Simulation.from_yaml(SLEEPY, name="sleepy.yaml", **options)
    return open_


def nm_pdu(node_id, cbv=0, arbitration_id=None):
    import can
    return can.Message(arbitration_id=arbitration_id or 0x500 + node_id, is_extended_id=False,
                       data=[node_id, cbv, 0, 0, 0, 0, 0, 0])


def run_kavrel_sim(*args):
    """kavrel-sim as a program: (exit code, stdout, stderr)."""
    if not KAVREL_SIM:
        pytest.skip("KAVREL_SIM_EXE is not set (run the suite through CTest)")
    done = subprocess.run([KAVREL_SIM, *map(str, args)], capture_output=True, text=True,
                          timeout=120)
    return done.returncode, done.stdout, done.stderr
