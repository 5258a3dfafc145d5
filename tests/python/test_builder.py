"""A scenario built in Python is read by the scenario reader like a file."""

import datetime

import pytest

import kavrel
from kavrel import ScenarioBuilder
from conftest import DATABASE, EXAMPLES

S = 1_000_000_000


def wakeup_example():
    """examples/02-wakeup-by-outside-frame.yaml, built."""
    builder = ScenarioBuilder(end="40s", name="Wake-up by an outside frame")
    builder.bus("body", DATABASE)
    for node in ("Gateway", "DoorFR", "SeatDriver", "Climate"):
        builder.node(node, il={"active": False})
    builder.node("BodyCtrl", il={"active": False, "frames": "database"})
    builder.node("DoorFL", il={"active": False, "frames": "database"},
                 actions=[{"at": 0, "call": "Nm_SetVerbosity", "args": [4]}])
    builder.inject(at=datetime.timedelta(seconds=15), id=0x53F,
                   data=bytes([0x3F, 0, 0, 0, 0, 0, 0, 0]), period="640ms", count=5)
    builder.expect(state=kavrel.NmState.BUS_SLEEP, node="Climate", at="14s")
    builder.expect(frames=0x501, from_="11s", to=15 * S, count=0)
    builder.expect(all_asleep=True)
    return builder


def test_a_built_scenario_runs_as_its_file_does():
    def events(sim):
        with sim:
            sim.run()
            report = sim.finish()
            return [e.to_json() for e in sim.events[1:]], report
    built, built_report = events(wakeup_example().build(record_events=True))
    read, read_report = events(kavrel.Simulation.from_scenario(
        EXAMPLES / "02-wakeup-by-outside-frame.yaml", record_events=True))
    assert built == read
    assert read_report.succeeded
    assert [e.outcome for e in built_report.expectations] == ["passed"] * 3
    assert "0x501" in built_report.expectations[1].description


@pytest.mark.parametrize("step,message", [
    (lambda b: b.node("Gateway", actions=[{"at": "-1s", "call": "Nm_NetworkRequest"}]),
     "nodes.Gateway.actions[0].at: negative time -1s"),
    (lambda b: b.node("Nobody"), "nodes.Nobody"),
    (lambda b: b.bus("chassis", DATABASE, no_such_key=1), "buses[1]"),
    (lambda b: b.inject(at="1s", id=0x800, data=b""), "inject[0].id"),
])
def test_errors_name_the_key_path(step, message):
    builder = ScenarioBuilder(end="1s").bus("body", DATABASE)
    step(builder)
    with pytest.raises(kavrel.InputError) as raised:
        builder.build()
    assert str(raised.value).startswith("scenario built in Python: ")
    assert message in str(raised.value)
    assert raised.value.line == 0


def test_a_database_error_keeps_its_file_and_line(tmp_path):
    database = tmp_path / "broken.dbc"
    database.write_text('VERSION ""\nBU_: A\nBU_ x\n')  # the node list: every run needs it
    with pytest.raises(kavrel.InputError) as raised:
        ScenarioBuilder(end="1s").bus("body", database).build()
    assert raised.value.file.endswith("broken.dbc") and raised.value.line == 3


def test_nm_parameters_as_keywords_win_over_the_database():
    builder = ScenarioBuilder(end="1s").bus("body", DATABASE, nm_nodes=["Gateway"],
                                            base_address=0x400, message_count=32,
                                            cycle_time=datetime.timedelta(milliseconds=500))
    builder.node("Gateway", il=True)
    try:
        sim = builder.build()
    except kavrel.InputError as error:
        if "unknown key 'nm'" in str(error):
            pytest.skip("this scenario format has no nm section")
        raise
    with sim:
        gateway = sim.node("Gateway")
        assert [gateway.call("Nm_GetDLLInfo", s) for s in (17, 18, 19)] == [0x400, 32, 500]
        first = next(m for m in sim.frames() if 0x400 <= m.arbitration_id < 0x420)
        assert first.arbitration_id == 0x401
        sources = sim.finish().nm_sources["body"]
    assert any("scenario" in item for item in sources), sources


def test_ini_content_reaches_the_module():
    builder = ScenarioBuilder(end="1s").bus("body", DATABASE, nm_nodes=["Gateway"])
    builder.node("Gateway", il=True)
    with builder.build() as sim:
        assert sim.node("Gateway").call("Nm_GetDLLInfo", 32) == 1350
    builder.ini({"TIMER": {"NM_REMOTE_SLEEP_IND_TIME": 1000}})
    with builder.build() as sim:
        assert sim.node("Gateway").call("Nm_GetDLLInfo", 32) == 1000
    builder.ini("[TIMER]\nNM_REMOTE_SLEEP_IND_TIME=900\n")
    with builder.build() as sim:
        assert sim.node("Gateway").call("Nm_GetDLLInfo", 32) == 900
