"""Python callbacks are script callbacks of the node: the module calls them through the
host's script functions with its arguments, they replace default reactions, may call the
node's script functions, and their errors come out of the call that ran them."""

import pytest

import kavrel
from kavrel import NmState
from conftest import EXAMPLES, nm_pdu

MS = 1_000_000
S = 1_000 * MS


def test_state_changes_reach_python_with_the_modules_arguments():
    with kavrel.Simulation.from_scenario(EXAMPLES / "01-startup-shutdown.yaml",
                                         record_events=True) as sim:
        seen = []
        for node in sim.nodes:
            node.on("Nm_StateChangeNotification",
                    lambda previous, current, name=node.name:
                    seen.append((sim.now, name, previous, current)))
        sim.run()
        traced = [(e.ns, e.node, e.from_state, e.to_state) for e in sim.events
                  if isinstance(e, kavrel.StateEvent)]
    assert seen == traced
    assert seen[0] == (0, "Gateway", NmState.BUS_SLEEP, NmState.REPEAT_MESSAGE)
    assert all(isinstance(s, NmState) for _, _, p, c in seen for s in (p, c))
    assert [s[3] for s in seen if s[1] == "Climate"] == [
        NmState.REPEAT_MESSAGE, NmState.NORMAL_OPERATION, NmState.READY_SLEEP,
        NmState.PREPARE_BUS_SLEEP, NmState.BUS_SLEEP]


def test_a_registered_callback_replaces_the_default_reaction(sleepy):
    """Without Nm_NetworkStartInd a node with an interaction layer starts passively when an
    NM PDU wakes it; a Python Nm_NetworkStartInd replaces that, and may start it itself."""
    with sleepy(record_events=True) as sim:
        gateway, body = sim.node("Gateway"), sim.node("BodyCtrl")
        started = []
        body.on("Nm_NetworkStartInd", lambda: started.append(sim.now))
        received = []
        body.on("Nm_PduRxInd", lambda *args: received.append(args))
        sim.run_until("12s")
        assert gateway.state is body.state is NmState.BUS_SLEEP
        assert not started
        received.clear()
        sim.inject("body", nm_pdu(0x3F, cbv=0x01, arbitration_id=0x53F))
        woken = next(sim.frames())
        assert woken.arbitration_id == 0x53F
        assert started == [sim.now]
        sim.run_until("12.1s")
        assert gateway.state is NmState.REPEAT_MESSAGE
        assert body.state is NmState.BUS_SLEEP
        assert received[0] == (0x53F, 0x3F, 1, bytes([0x3F, 1, 0, 0, 0, 0, 0, 0]))
        assert [type(a) for a in received[0]] == [int, int, int, bytes]
        traced = [e for e in sim.events if isinstance(e, kavrel.CallbackEvent)]
        assert {(e.node, e.name) for e in traced} == {
            ("BodyCtrl", "Nm_PduRxInd"), ("BodyCtrl", "Nm_NetworkStartInd")}

        # Inside the callback the node's script functions act at once.
        results = []
        body.off("Nm_NetworkStartInd", body.on("Nm_NetworkStartInd", lambda: None))
        body.on("Nm_NetworkStartInd", lambda: results.append(body.call("Nm_PassiveStartUp")))
        sim.run_until("13s")
        assert results[0] == 1
        assert body.state is NmState.REPEAT_MESSAGE


def test_pre_send_changes_reach_the_frame(sleepy):
    with sleepy() as sim:
        gateway = sim.node("Gateway")

        def shorten(length, data):
            assert length == [8] and isinstance(data, bytearray) and len(data) == 8
            data[7] = 0x77  # beyond the new length: not sent
            data[2] = 0x55
            length[0] = 3

        gateway.on("Nm_PreSendInd", shorten)
        first = next(m for m in sim.frames(until="1s") if m.arbitration_id == 0x501)
        assert first.dlc == 3
        assert bytes(first.data) == bytes([1, 0, 0x55])


@pytest.mark.parametrize("bad,error", [
    (lambda length, data: length.append(1), TypeError),
    (lambda length, data: length.__setitem__(0, 70_000), ValueError),
    (lambda length, data: data.append(1), ValueError),
])
def test_pre_send_values_that_do_not_fit_are_errors(sleepy, bad, error):
    with sleepy() as sim:
        sim.node("Gateway").on("Nm_PreSendInd", bad)
        with pytest.raises(error, match="Nm_PreSendInd"):
            sim.run_until("1s")


def test_an_error_in_a_callback_is_raised_from_the_run_at_its_event(sleepy):
    with sleepy() as sim:
        gateway = sim.node("Gateway")

        def fail(previous, current):
            if current == NmState.READY_SLEEP:
                raise LookupError("deliberately")

        gateway.on("Nm_StateChangeNotification", fail)
        with pytest.raises(LookupError, match="deliberately") as raised:
            sim.run_until("20s")
        at = sim.now
        assert 0 < at < 20 * S
        assert raised.value.__notes__ == [
            f"in Nm_StateChangeNotification of Gateway at {kavrel.format_time(at)}"]
        assert gateway.state is NmState.READY_SLEEP
        sim.run_until("20s")  # the simulation goes on
        assert gateway.state is NmState.BUS_SLEEP


def test_an_error_in_a_callback_of_a_script_call_comes_out_of_the_call(sleepy):
    with sleepy() as sim:
        armed = [True]

        def fail(previous, current):
            if armed[0]:
                raise ZeroDivisionError("deliberately")

        sim.node("Gateway").on("Nm_StateChangeNotification", fail)
        with pytest.raises(ZeroDivisionError):
            sim.start()  # the measurement's start changes the states already
        armed[0] = False
        sim.run_until("12s")
        armed[0] = True
        with pytest.raises(ZeroDivisionError):
            sim.node("Gateway").call("Nm_NetworkRequest")
        assert sim.node("Gateway").state is NmState.REPEAT_MESSAGE


def test_a_callback_of_the_implicit_start_may_call_script_functions(sleepy):
    """The first run opens the simulation; the state changes of the measurement's start
    reach Python while it opens, and their callbacks use the node as any callback does."""
    with sleepy() as sim:
        gateway = sim.node("Gateway")
        seen = []

        def at_start(previous, current):
            if not seen:
                seen.append((sim.now, gateway.call("Nm_NetworkRelease"), gateway.state))

        gateway.on("Nm_StateChangeNotification", at_start)
        sim.run_until("1s")
        assert seen == [(0, 1, NmState.REPEAT_MESSAGE)]


def test_a_callback_may_not_run_or_end_the_simulation(sleepy):
    with sleepy() as sim:
        attempts = {
            "run": lambda: sim.run_for("1ms"),
            "finish": sim.finish,
            "close": sim.close,
        }
        errors = {}

        def meddle(previous, current):
            for name, attempt in attempts.items():
                try:
                    attempt()
                except kavrel.SimulationError as error:
                    errors[name] = str(error)

        sim.node("Gateway").on("Nm_StateChangeNotification", meddle)
        sim.run_until("5s")
        assert set(errors) == set(attempts)
        assert "from a callback" in errors["run"]
        assert not sim.closed


def test_after_the_start_only_defined_callbacks_can_be_added(sleepy):
    with sleepy() as sim:
        sim.start()
        with pytest.raises(kavrel.SimulationError, match="register it before the start"):
            sim.node("Gateway").on("Nm_NetworkStartInd", lambda: None)
        seen = []
        sim.node("Gateway").on("Nm_StateChangeNotification", lambda p, c: seen.append(c))
        sim.run_until("10s")
        assert seen[-1] is NmState.BUS_SLEEP


def test_the_scenarios_callback_calls_run_before_pythons(tmp_path):
    scenario = EXAMPLES / "04-node-detection.yaml"
    text = scenario.read_text().replace("database: body.dbc", f"database: '{scenario.parent}/body.dbc'")
    text = text.replace(
        "  DoorFR:     {}",
        "  DoorFR:\n    callbacks: {Nm_NetworkStartInd: [Nm_GetState]}")
    with kavrel.Simulation.from_yaml(text, record_events=True) as sim:
        door = sim.node("DoorFR")
        door.on("Nm_NetworkStartInd", lambda: door.call("Nm_GetNodeIdentifier"))
        sim.run_until("1s")
        order = [e.name for e in sim.events
                 if isinstance(e, kavrel.ScriptEvent) and e.node == "DoorFR"]
    assert order[:2] == ["Nm_GetState", "Nm_GetNodeIdentifier"]
