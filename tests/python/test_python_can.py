"""kavrel.can.SimulatedBus: python-can's bus over the simulation, in simulated time, with
python-can's own Notifier, BufferedReader, Logger and LogReader."""

import can
import pytest

import kavrel
from kavrel.can import SimulatedBus
from conftest import EXAMPLES

MS = 1_000_000
S = 1_000 * MS


def ns(message):
    return round(message.timestamp * 1e9)


def test_recv_runs_until_a_frame_or_the_timeout(sleepy):
    with sleepy() as sim:
        bus = SimulatedBus(sim)
        first = bus.recv(timeout=1.0)
        assert first.arbitration_id == 0x501 and first.is_rx and first.channel == "body"
        assert sim.now == ns(first) > 0, "time stands at the frame's end"
        second = bus.recv(timeout=1.0)
        assert sim.now == ns(second) >= ns(first)

        sim.run_until("12s")  # asleep: silence
        assert bus.recv(0) is not None  # frames of the run above are kept, oldest first
        while bus.recv(0) is not None:
            pass
        assert bus.recv(timeout=0) is None and sim.now == 12 * S
        assert bus.recv(timeout=0.25) is None
        assert sim.now == 12_250 * MS, "the timeout is simulated time"


def test_send_enters_at_now_and_is_arbitrated(sleepy):
    with sleepy() as sim:
        sim.run_until("12s")
        sender = SimulatedBus(sim, "body")
        echo = SimulatedBus(sim, "body", receive_own_messages=True)
        other = SimulatedBus(sim, "body")
        sender.send(can.Message(arbitration_id=0x700, data=[7], is_extended_id=False))
        sender.send(can.Message(arbitration_id=0x53F, data=[0x3F, 0], is_extended_id=False))
        got = [other.recv(0.01), other.recv(0.01)]
        assert [m.arbitration_id for m in got] == [0x53F, 0x700]  # the lower identifier first
        assert ns(got[0]) > 12 * S
        assert all(m.is_rx for m in got)
        assert sender.recv(0) is None, "its own frames are not returned to it"
        echo.send(can.Message(arbitration_id=0x123, data=[1, 2], is_extended_id=False))
        own = next(m for m in iter(lambda: echo.recv(0.01), None) if m.arbitration_id == 0x123)
        assert not own.is_rx and bytes(own.data) == b"\x01\x02"
        for bus in (sender, echo, other):
            bus.shutdown()


def test_filters_and_several_buses():
    text = f"""
end: 10s
buses:
  - {{name: body, database: '{EXAMPLES}/body.dbc',
      nm_nodes: [BodyCtrl, DoorFL, DoorFR, SeatDriver, Climate]}}
  - {{name: chassis, database: '{EXAMPLES}/body.dbc', nm_nodes: [Gateway]}}
nodes:
  BodyCtrl: {{il: {{frames: database}}}}
  Gateway: {{il: true}}
"""
    with kavrel.Simulation.from_yaml(text) as sim:
        assert sim.buses == ("body", "chassis")
        with pytest.raises(ValueError, match="name the bus"):
            SimulatedBus(sim)
        nm_only = SimulatedBus(sim, "body", can_filters=[{"can_id": 0x500, "can_mask": 0x7C0}])
        everything = SimulatedBus(sim, "body")
        chassis = SimulatedBus(sim, "chassis")
        assert {nm_only.recv(1.0).arbitration_id for _ in range(5)} == {0x502}
        assert 0x120 in {m.arbitration_id for m in iter(lambda: everything.recv(0), None)}
        messages = [chassis.recv(0) for _ in range(3)]
        assert all(m.channel == "chassis" and m.arbitration_id == 0x501 for m in messages)


def test_notifier_and_buffered_reader_in_simulated_time():
    with kavrel.Simulation.from_scenario(EXAMPLES / "01-startup-shutdown.yaml",
                                         record_events=True) as sim:
        bus = SimulatedBus(sim, "body")
        reader = can.BufferedReader()
        notifier = can.Notifier(bus, [reader], timeout=0.5)
        try:
            received = []
            while len(received) < 200:
                message = reader.get_message(timeout=10.0)  # wall-clock seconds
                assert message is not None, "the notifier's thread runs the simulation"
                received.append(message)
        finally:
            notifier.stop()
        assert notifier.exception is None
        frames = [e for e in sim.events if isinstance(e, kavrel.FrameEvent)]
    assert [(ns(m), m.arbitration_id, bytes(m.data)) for m in received] == [
        (e.ns, e.id, e.data) for e in frames[:200]]


def test_logger_and_log_reader_round_trip(tmp_path):
    path = tmp_path / "body.log"  # candump format: absolute times
    with kavrel.Simulation.from_scenario(EXAMPLES / "02-wakeup-by-outside-frame.yaml") as sim:
        bus = SimulatedBus(sim)
        logger = can.Logger(str(path))
        reader = can.BufferedReader()
        notifier = can.Notifier(bus, [logger, reader], timeout=0.5)
        kept = [reader.get_message(timeout=10.0) for _ in range(50)]
        notifier.stop()
        bus.shutdown()
    read = list(can.LogReader(str(path)))
    assert len(read) >= 50
    for original, back in zip(kept, read):
        assert back.arbitration_id == original.arbitration_id
        assert bytes(back.data) == bytes(original.data)
        assert back.timestamp == pytest.approx(original.timestamp, abs=1e-6)


def test_callbacks_run_inside_recv(sleepy):
    with sleepy() as sim:
        changes = []
        sim.node("BodyCtrl").on("Nm_StateChangeNotification",
                                lambda previous, current: changes.append(sim.now))
        bus = SimulatedBus(sim)
        sim.start()
        changes.clear()
        while not changes:
            bus.recv(timeout=1.0)
        assert changes[0] <= sim.now


def test_a_closed_bus_or_simulation_is_a_can_error(sleepy):
    sim = sleepy()
    bus = SimulatedBus(sim)
    bus.recv(0.1)
    with pytest.raises(can.CanOperationError, match="CAN FD"):
        bus.send(can.Message(arbitration_id=1, is_fd=True, data=bytes(12)))
    with pytest.raises(NotImplementedError):
        bus.send_periodic(can.Message(arbitration_id=1), 0.1)
    other = SimulatedBus(sim)
    other.shutdown()
    with pytest.raises(can.CanOperationError, match="shut down"):
        other.recv(0)
    sim.finish()
    for attempt in (lambda: bus.recv(0.1), lambda: bus.send(can.Message(arbitration_id=1))):
        with pytest.raises(can.CanOperationError):
            attempt()
    bus.shutdown()
    with pytest.raises(TypeError):
        SimulatedBus("not a simulation")
