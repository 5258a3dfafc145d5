"""Frames in and out: outside frames arbitrated like any other, frame listeners and the
frame iterator, and events with the content of the JSON-lines log."""

import json

import can
import pytest

import kavrel
from conftest import EXAMPLES, nm_pdu

MS = 1_000_000
S = 1_000 * MS


def test_outside_frames_are_arbitrated_and_heard(sleepy):
    with sleepy(record_events=True) as sim:
        sim.run_until("12s")
        sim.inject("body", can.Message(arbitration_id=0x600, data=[1], is_extended_id=False))
        sim.inject(None, nm_pdu(0x3F, arbitration_id=0x53F))
        sim.inject("body", can.Message(arbitration_id=0x1ABCDEF, dlc=3, data=[9]),
                   at="12.5s")
        got = list(sim.frames(until="13s"))
        outside = [m for m in got if m.arbitration_id in (0x600, 0x53F, 0x1ABCDEF)]
        assert [m.arbitration_id for m in outside] == [0x53F, 0x600, 0x1ABCDEF]
        assert outside[0].timestamp < outside[1].timestamp < 12.5 < outside[2].timestamp
        assert outside[2].is_extended_id and outside[2].dlc == 3
        assert bytes(outside[2].data) == bytes([9, 0, 0])
        assert sim.node("Gateway").state is kavrel.NmState.REPEAT_MESSAGE  # woken
        frames = [e for e in sim.events if isinstance(e, kavrel.FrameEvent)]
        assert [e.sender for e in frames if e.id in (0x600, 0x53F)] == [None, None]
        assert next(e for e in frames if e.id == 0x53F).nm


@pytest.mark.parametrize("frame,message", [
    (can.Message(arbitration_id=0x800, is_extended_id=False), "does not fit 11 bits"),
    # Bit 31 is the host's extended flag, not a way to pass an extended identifier.
    (can.Message(arbitration_id=0x80000400, is_extended_id=False, check=False), "does not fit 11 bits"),
    (can.Message(arbitration_id=0x20000000, is_extended_id=True), "does not fit 29 bits"),
    (can.Message(arbitration_id=0x100, is_extended_id=False, dlc=9, check=False), "0 to 8"),
    (can.Message(arbitration_id=0x100, is_extended_id=False, dlc=2, data=bytes(4), check=False),
     "data bytes"),
    (can.Message(arbitration_id=0x100, is_remote_frame=True), "remote"),
    (can.Message(arbitration_id=0x100, is_fd=True, data=bytes(12)), "CAN FD"),
])
def test_frames_that_do_not_fit_are_refused(sleepy, frame, message):
    with sleepy() as sim:
        with pytest.raises(ValueError, match=message):
            sim.inject("body", frame)


def test_an_outside_frame_cannot_go_back_in_time(sleepy):
    with sleepy() as sim:
        sim.run_until("1s")
        with pytest.raises(ValueError, match="before|between"):
            sim.inject("body", can.Message(arbitration_id=0x600), at="999ms")


def test_listeners_and_the_iterator_see_every_frame_as_the_log_does(tmp_path):
    scenario = EXAMPLES / "05-bus-load-reduction.yaml"
    with kavrel.Simulation.from_scenario(scenario, out=tmp_path) as sim:
        heard = []
        sim.on_frame(heard.append)
        iterated = []
        for message in sim.frames(until="6s"):
            assert sim.now == round(message.timestamp * 1e9)
            iterated.append(message)
        sim.run()
        assert sim.now == sim.end
    logged = [json.loads(line) for line in (tmp_path / "events.jsonl").read_text().splitlines()]
    logged = [e for e in logged if e["type"] == "frame"]
    assert len(heard) == len(logged)
    for message, event in zip(heard, logged):
        assert (round(message.timestamp * 1e9), message.arbitration_id, bytes(message.data).hex()
                ) == (event["ns"], event["id"], event["data"].lower())
        assert message.channel == "body"
    assert [m.timestamp for m in iterated] == [m.timestamp for m in heard[:len(iterated)]]
    assert iterated[-1].timestamp <= 6.0 < heard[len(iterated)].timestamp


def test_events_are_the_json_lines_log(tmp_path):
    scenario = EXAMPLES / "04-node-detection.yaml"
    seen_live = []
    with kavrel.Simulation.from_scenario(scenario, out=tmp_path, record_events=True) as sim:
        sim.on_event(seen_live.append)
        sim.run()
        sim.finish()
        events = sim.events
    logged = [json.loads(line) for line in (tmp_path / "events.jsonl").read_text().splitlines()]
    # Test-control requests and expectation outcomes reach Python as message lines and the
    # run's report, not as events.
    logged = [e for e in logged if e["type"] not in ("testControl", "expectation")]
    assert [e.to_json() for e in events] == logged
    assert seen_live == events
    kinds = {type(e) for e in events}
    assert {kavrel.RunEvent, kavrel.FrameEvent, kavrel.StateEvent, kavrel.MessageEvent,
            kavrel.ScriptEvent, kavrel.IlEvent, kavrel.EndEvent} <= kinds
    calls = [e for e in events if isinstance(e, kavrel.ScriptEvent)
             and e.name == "Nm_GetNodeState"]
    assert [(e.args, e.result) for e in calls] == [((2,), 1), ((3,), 1), ((4,), 0), ((5,), 1),
                                                   ((6,), 1)]
    assert events[0].nodes[0] == ("Gateway", "body")


def test_a_failing_frame_listener_pauses_the_run(sleepy):
    with sleepy() as sim:
        def listener(message):
            if message.arbitration_id == 0x502:
                raise RuntimeError("stop here")
        sim.on_frame(listener, bus="body")
        with pytest.raises(RuntimeError, match="stop here") as raised:
            sim.run()
        assert "in a frame listener at" in raised.value.__notes__[0]
        assert 0 < sim.now < sim.end
        sim.off_frame(listener)
        sim.run()
        assert sim.now == sim.end
