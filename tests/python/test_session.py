"""Opening, running and closing a simulation: the examples' expectations hold as under
kavrel-sim, one simulation per process, the command line's errors, and bad arguments that
raise instead of crashing."""

import datetime
import gc

import pytest

import kavrel
from conftest import DATABASE, EXAMPLES, SLEEPY, run_kavrel_sim


@pytest.mark.parametrize("example", sorted(p.name for p in EXAMPLES.glob("*.yaml")))
def test_every_example_meets_its_expectations(example):
    with kavrel.Simulation.from_scenario(EXAMPLES / example) as sim:
        sim.run()
        report = sim.finish()
    assert report.succeeded, report.failed_expectations()
    assert report.end == sim.end == report.planned_end
    assert all(e.outcome == "passed" for e in report.expectations)
    assert not report.problems


def test_one_simulation_at_a_time(sleepy):
    first = sleepy()
    with pytest.raises(kavrel.SessionInUse, match="already open"):
        sleepy()
    first.run_for("1s")
    first.finish()
    assert first.closed is False and first.finished
    second = sleepy()  # finishing gave the process's slot back
    second.close()
    assert second.closed and not second.started
    with sleepy() as third:  # a simulation never started, closed
        pass
    assert third.closed
    sleepy().close()


def test_a_finished_simulation_refuses_what_needs_the_run(sleepy):
    sim = sleepy()
    gateway = sim.node("Gateway")
    sim.run_for("1s")
    report = sim.finish()
    assert sim.now == report.end == 1_000_000_000
    assert sim.report is report
    for attempt in (lambda: sim.run_for("1s"), lambda: gateway.call("Nm_GetState"),
                    lambda: gateway.state, sim.finish, sim.start):
        with pytest.raises(kavrel.SimulationClosed):
            attempt()
    sim.close()
    sim.close()


def test_close_completes_the_outputs_as_kavrel_sim_writes_them(tmp_path):
    """Python's outputs of a scenario are kavrel-sim's, byte for byte."""
    scenario = EXAMPLES / "02-wakeup-by-outside-frame.yaml"
    code, _, stderr = run_kavrel_sim(scenario, "--out", tmp_path / "cli", "--quiet")
    assert code == 0, stderr
    with kavrel.Simulation.from_scenario(scenario, out=tmp_path / "py") as sim:
        sim.run_until("12s")
        sim.run()
    cli = sorted(p.name for p in (tmp_path / "cli").iterdir())
    assert cli == sorted(p.name for p in (tmp_path / "py").iterdir())
    for name in cli:
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "cli" / name).read_bytes(), name


def test_outputs_are_chosen_as_on_the_command_line_and_appear_at_the_end(sleepy, tmp_path):
    with sleepy(out=tmp_path / "two", outputs="candump,jsonl") as sim:
        sim.run_until("1s")
        assert not list((tmp_path / "two").glob("*[!0-9]")), "no output before the end"
    assert sorted(p.name for p in (tmp_path / "two").iterdir()) == ["candump.log", "events.jsonl"]

    with sleepy(out=tmp_path / "none", outputs=[]) as sim:
        sim.run_until("1s")
    assert not (tmp_path / "none").exists()

    abandoned = sleepy(out=tmp_path / "abandoned")
    abandoned.run_until("1s")
    del abandoned  # never finished: all or nothing
    gc.collect()
    assert not (tmp_path / "abandoned").exists()

    with pytest.raises(ValueError, match="unknown output 'video'"):
        sleepy(out=tmp_path, outputs=["candump", "video"])
    with pytest.raises(ValueError, match="out="):
        sleepy(outputs="candump")


BAD_SCENARIOS = [
    ("syntax.yaml", "end: [30s\n"),
    ("unknown-key.yaml", f"end: 1s\nbuses: [{{name: b, database: '{DATABASE}'}}]\nnodez: {{}}\n"),
    ("no-database.yaml", "end: 1s\nbuses: [{name: b, database: missing.dbc}]\n"),
    ("bad-time.yaml",
     f"end: 1s\nbuses: [{{name: b, database: '{DATABASE}'}}]\n"
     "nodes: {Gateway: {actions: [{at: -1s, call: Nm_NetworkRequest}]}}\n"),
]


@pytest.mark.parametrize("name,text", BAD_SCENARIOS, ids=[n for n, _ in BAD_SCENARIOS])
def test_input_errors_carry_the_command_lines_message(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    code, _, stderr = run_kavrel_sim(path, "--out", tmp_path / "out")
    assert code == 2
    with pytest.raises(kavrel.InputError) as raised:
        kavrel.Simulation.from_scenario(path)
    assert stderr.strip() == f"kavrel-sim: {raised.value}"
    error = raised.value
    assert str(error) == (f"{error.file}:{error.line}: {error.message}" if error.line
                          else f"{error.file}: {error.message}")
    assert isinstance(error, ValueError) and isinstance(error, kavrel.KavrelError)


def test_a_network_the_module_could_not_run_is_refused_as_kavrel_sim_refuses_it(sleepy, tmp_path):
    path = tmp_path / "cabin.yaml"
    path.write_text(f"end: 1s\nbuses: [{{name: cabin, database: '{EXAMPLES}/cabin.dbc'}}]\n")
    code, _, stderr = run_kavrel_sim(path, "--out", tmp_path / "out")
    assert code == 2
    with pytest.raises(kavrel.NetworkError) as raised:
        kavrel.Simulation.from_scenario(path)
    assert raised.value.problems
    assert stderr.splitlines() == [f"kavrel-sim: {p}" for p in raised.value.problems]
    assert isinstance(raised.value, ValueError)
    sleepy().close()  # nothing was left open


def test_a_database_error_names_the_database(tmp_path):
    database = tmp_path / "broken.dbc"
    database.write_text('VERSION ""\nBU_: A\nBU_ x\n')  # the node list: every run needs it
    with pytest.raises(kavrel.InputError) as raised:
        kavrel.Simulation.from_yaml(f"end: 1s\nbuses: [{{name: b, database: '{database}'}}]\n")
    assert raised.value.file.endswith("broken.dbc")
    assert raised.value.line == 3


def test_a_module_that_cannot_be_loaded(tmp_path):
    with pytest.raises(kavrel.ModuleError, match="not found"):
        kavrel.Simulation.from_yaml(SLEEPY, module=tmp_path / "missing.so")
    not_a_library = tmp_path / "libkavrel.so"
    not_a_library.write_text("no ELF here")
    sim = kavrel.Simulation.from_yaml(SLEEPY, module=not_a_library)
    with pytest.raises(kavrel.ModuleError):
        sim.start()
    sim.close()
    kavrel.Simulation.from_yaml(SLEEPY).close()  # nothing was left open


BAD_ARGUMENTS = [
    ("float time", lambda s: s.run_until(1.5), TypeError),
    ("bool time", lambda s: s.run_until(True), TypeError),
    ("time before now", lambda s: s.run_until(0), ValueError),
    ("time past the latest", lambda s: s.run_until(kavrel.MAX_TIME_NS + 1), ValueError),
    ("time text", lambda s: s.run_until("5 parsecs"), ValueError),
    ("negative duration", lambda s: s.run_for(datetime.timedelta(seconds=-1)), ValueError),
    ("huge int", lambda s: s.run_until(2**70), ValueError),
    ("unknown node", lambda s: s.node("Nobody"), KeyError),
    ("unknown bus", lambda s: s.inject("chassis", None), KeyError),
    ("unknown function", lambda s: s.node("Gateway").call("Nm_Explode"), ValueError),
    ("too many arguments", lambda s: s.node("Gateway").call("Nm_GetState", 1), TypeError),
    ("missing argument", lambda s: s.node("Gateway").call("Nm_GetNodeState"), TypeError),
    ("str argument", lambda s: s.node("Gateway").call("Nm_GetNodeState", "5"), TypeError),
    ("argument too big", lambda s: s.node("Gateway").call("Nm_GetDLLInfo", 2**32), ValueError),
    ("count beyond the data", lambda s: s.node("Gateway").call("Nm_SetUserData", b"\1", 2),
     ValueError),
    ("byte out of range", lambda s: s.node("Gateway").call("Nm_SetUserData", [256]), ValueError),
    ("buffer too big", lambda s: s.node("Gateway").call("Nm_GetUserData", 5000), ValueError),
    ("unknown callback", lambda s: s.node("Gateway").on("Nm_Whatever", print), ValueError),
    ("not callable", lambda s: s.node("Gateway").on("Nm_NetworkModeInd", 42), TypeError),
    ("wrong arity", lambda s: s.node("Gateway").on("Nm_PduRxInd", lambda a: None), TypeError),
    ("no frame", lambda s: s.inject("body", object()), TypeError),
    ("events off", lambda s: s.events, kavrel.SimulationError),
]


@pytest.mark.parametrize("what,attempt,error", BAD_ARGUMENTS, ids=[b[0] for b in BAD_ARGUMENTS])
def test_bad_arguments_raise_and_leave_the_simulation_usable(sleepy, what, attempt, error):
    with sleepy() as sim:
        sim.run_until("1s")
        with pytest.raises(error):
            attempt(sim)
        sim.run_until("2s")
        assert sim.node("Gateway").state is kavrel.NmState.REPEAT_MESSAGE
