"""Faults seen from Python: error frames on SimulatedBus as python-can's socketcan bus gives
them, the bus state of Python's own controller, and node.controller."""

import json

import can
import pytest

import kavrel
from kavrel.can import SimulatedBus
from conftest import DATABASE

MS = 1_000_000

# SocketCAN error classes and details as candump.log has them.
BUS_ERROR_BIT_ON_TX = (0x288, 0x81, 0x08)  # bus error | protocol | counters; bit, tx; CRC seq
CONTROLLER, BUS_OFF, RESTARTED = 0x204, 0x240, 0x300

FAULTS = f"""
end: 20s
buses: [{{name: body, database: '{DATABASE}', nm_nodes: [Gateway, BodyCtrl]}}]
nodes: {{Gateway: {{il: {{active: false}}}}, BodyCtrl: {{il: {{active: false}}}}}}
faults:
  errors:
    - {{sender: Gateway, nth: 1, kind: bit}}
    - {{id: 0x7F0, from: 0s, to: 20s, kind: bit}}
  bus_off:
    - {{node: BodyCtrl, at: 2s, recovery: on-request, recover_at: 3s}}
"""


def open_faults(**options):
    return kavrel.Simulation.from_yaml(FAULTS, name="faults.yaml", **options)


def error_frames(bus, timeout):
    return [m for m in iter(lambda: bus.recv(timeout), None) if m.is_error_frame]


def test_an_error_flag_arrives_as_a_socketcan_error_frame():
    with open_faults() as sim:
        plain = SimulatedBus(sim, can_filters=[{"can_id": 0x501, "can_mask": 0x7FF}])
        ignoring = SimulatedBus(sim, ignore_rx_error_frames=True)
        first = plain.recv(1.0)
        assert first.is_error_frame, "the Gateway's first frame is broken"
        assert (first.arbitration_id, first.data[2], first.data[3]) == BUS_ERROR_BIT_ON_TX
        assert not first.is_extended_id and first.dlc == 8 and first.channel == "body"
        assert (first.data[6], first.data[7]) == (8, 0), "the sender's TEC and REC"
        again = plain.recv(1.0)
        assert not again.is_error_frame and again.arbitration_id == 0x501
        assert again.timestamp > first.timestamp, "the frame is sent again after the flag"
        sim.run_until("1s")
        assert not any(m.is_error_frame for m in iter(lambda: ignoring.recv(0), None))


def test_node_controller_counts_errors_and_follows_bus_off():
    with open_faults() as sim:
        gateway, body = sim.node("Gateway"), sim.node("BodyCtrl")
        assert body.controller.state is can.BusState.ACTIVE
        sim.run_until("1s")
        g = gateway.controller
        assert (g.errors, g.retransmissions, g.bus_offs) == (1, 1, 0)
        assert 0 <= g.tec < 8 and g.state is can.BusState.ACTIVE
        sim.run_until("2500ms")
        b = body.controller
        assert (b.state, b.state_name, b.tec, b.bus_offs) == (can.BusState.ERROR, "bus-off", 256, 1)
        sim.run_until("4s")
        b = body.controller
        assert (b.state, b.tec, b.rec, b.recoveries) == (can.BusState.ACTIVE, 0, 0, 1)
        with pytest.raises(ValueError):
            sim._session.controller(7)


def test_python_sender_goes_passive_then_bus_off_and_recovers():
    with open_faults() as sim:
        sim.run_until("10s")  # asleep: the bus is quiet
        bus = SimulatedBus(sim)
        assert bus.state is can.BusState.ACTIVE, "before its first frame"
        bus.send(can.Message(arbitration_id=0x7F0, data=[1], is_extended_id=False))
        seen = error_frames(bus, 0.1)
        assert bus.state is can.BusState.ACTIVE, "recovered again on the idle bus"
        classes = [m.arbitration_id for m in seen]
        flags = [m for m in seen if m.arbitration_id == BUS_ERROR_BIT_ON_TX[0]]
        # Each flag costs the sender 8; passive at 128, bus-off at 256: 32 flags.
        assert [m.data[6] for m in flags] == [min(8 * n, 255) for n in range(1, 33)]
        passive = classes.index(CONTROLLER)
        assert classes.count(CONTROLLER) == 1 and seen[passive].data[1] == 0x20
        assert seen[passive].data[6] == 128
        assert classes.count(BUS_OFF) == 1 and seen[classes.index(BUS_OFF)].data[6] == 255
        assert classes[-1] == RESTARTED
        assert (seen[-1].data[6], seen[-1].data[7]) == (0, 0)
        off = seen[classes.index(BUS_OFF)]
        assert seen[-1].timestamp - off.timestamp >= 128 * 11 * 2e-6, "128 x 11 bits"
        with pytest.raises(NotImplementedError):
            bus.state = can.BusState.PASSIVE
        with pytest.raises(can.CanOperationError, match="error frames cannot be sent"):
            bus.send(can.Message(arbitration_id=0x80, is_error_frame=True, data=[0] * 8))
        bus.shutdown()


def test_fault_records_are_those_of_the_event_log(tmp_path):
    with open_faults(out=tmp_path, outputs="jsonl", record_events=True) as sim:
        sim.run_until("4s")
        sim.finish()
        events = sim.events
    logged = [json.loads(line) for line in (tmp_path / "events.jsonl").read_text().splitlines()]
    assert [e.to_json() for e in events] == logged
    kinds = {type(e) for e in events}
    assert {kavrel.ErrorFrameEvent, kavrel.ControllerEvent, kavrel.FaultEvent} <= kinds
    first = next(e for e in events if isinstance(e, kavrel.ErrorFrameEvent))
    assert (first.sender, first.kind, first.transmitter_error, first.tec) == ("Gateway", "bit",
                                                                               True, 8)
    assert events[0].version == 2
