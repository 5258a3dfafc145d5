"""Testing the body bus the way a test bench would: the six NM nodes of examples/body.dbc
simulated by Kavrel, a tester on the bus through python-can.

Run it (after building) with

    PYTHONPATH=build/python python3 -m pytest examples/python

Every node's interaction layer is idle, so the bus falls asleep within a few seconds. The
tests then wake it from outside, check which nodes answer and that it sleeps again.
"""

import pathlib

import can
import pytest

import kavrel
from kavrel import NmState
from kavrel.can import SimulatedBus

DATABASE = pathlib.Path(__file__).resolve().parents[1] / "body.dbc"
NODES = {"Gateway": 1, "BodyCtrl": 2, "DoorFL": 3, "DoorFR": 4, "SeatDriver": 5, "Climate": 6}
TESTER_ID = 0x3F  # an NM node identifier no simulated node uses


@pytest.fixture
def body():
    """The body bus, asleep at 12 s. DoorFR has no interaction layer: nothing wakes it but
    its own script."""
    builder = kavrel.ScenarioBuilder(end="60s", name="body bus under test")
    builder.bus("body", DATABASE)
    for name in NODES:
        if name != "DoorFR":
            builder.node(name, il={"active": False})
    with builder.build() as sim:
        sim.run_until("12s")
        yield sim


@pytest.fixture
def tester(body):
    """A tester's python-can bus on the simulated body bus, from 12 s on."""
    with SimulatedBus(body, "body") as bus:
        yield bus


def wake_up(tester):
    """The tester sends one NM PDU: its node identifier, control bit vector 0."""
    tester.send(can.Message(arbitration_id=0x500 + TESTER_ID, is_extended_id=False,
                            data=[TESTER_ID, 0, 0, 0, 0, 0, 0, 0]))


def nm_senders(tester, seconds):
    """The NM node identifiers heard on the bus in the next seconds (simulated time)."""
    heard = set()
    end = tester.simulation.now + round(seconds * 1e9)
    while (message := tester.recv(timeout=(end - tester.simulation.now) / 1e9)) is not None:
        if 0x500 <= message.arbitration_id < 0x540:
            heard.add(message.data[0])
    return heard


def test_the_bus_is_asleep_when_nobody_needs_it(body, tester):
    assert {n.name: n.state for n in body.nodes} == {n: NmState.BUS_SLEEP for n in NODES}
    assert tester.recv(timeout=2.0) is None  # silence


def test_an_outside_nm_pdu_wakes_every_node_with_an_interaction_layer(body, tester):
    wake_up(tester)
    assert nm_senders(tester, 1.0) == {i for n, i in NODES.items() if n != "DoorFR"}
    for name in NODES:
        expected = NmState.BUS_SLEEP if name == "DoorFR" else NmState.REPEAT_MESSAGE
        assert body.node(name).state is expected, name


def test_node_detection_finds_the_nodes_that_answer(body, tester):
    gateway = body.node("Gateway")
    wake_up(tester)
    body.run_for("4s")  # past the repeat-message time: Ready Sleep, silent
    assert gateway.state is NmState.READY_SLEEP
    assert gateway.call("Nm_RepeatMessageRequest") == 1
    assert nm_senders(tester, 3.5) == {i for n, i in NODES.items() if n != "DoorFR"}
    detected = {name: gateway.call("Nm_GetNodeState", i) for name, i in NODES.items()
                if name != "Gateway"}
    assert detected == {"BodyCtrl": 1, "DoorFL": 1, "DoorFR": 0, "SeatDriver": 1, "Climate": 1}


def test_woken_nodes_sleep_again_once_the_tester_is_quiet(body, tester):
    states = []
    body.node("Climate").on("Nm_StateChangeNotification",
                            lambda previous, current: states.append(current))
    wake_up(tester)
    body.run_until("30s")
    # Nobody requested the network: Repeat Message, Ready Sleep, then down to sleep.
    assert states == [NmState.REPEAT_MESSAGE, NmState.READY_SLEEP, NmState.PREPARE_BUS_SLEEP,
                      NmState.BUS_SLEEP]
    report = body.finish()
    assert not report.problems
