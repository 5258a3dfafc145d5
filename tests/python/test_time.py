"""Times: the three forms, the session's now, and runs that go past the planned end."""

import datetime

import pytest

import kavrel

MS = 1_000_000
S = 1_000 * MS


@pytest.mark.parametrize("value,ns", [
    (datetime.timedelta(milliseconds=640), 640 * MS),
    (datetime.timedelta(days=1, microseconds=1), 86_400 * S + 1_000),
    (1_234, 1_234),
    ("640ms", 640 * MS),
    ("2.5s", 2_500 * MS),
    ("1 min", 60 * S),
    ("0", 0),
    ("250us", 250_000),
])
def test_times_in_every_form(value, ns):
    assert kavrel.to_ns(value) == ns


@pytest.mark.parametrize("value,error", [
    (0.5, TypeError), (True, TypeError), (None, TypeError), ("100", ValueError),
    ("-1s", ValueError), ("1.5ns", ValueError),
])
def test_times_that_are_refused(value, error):
    with pytest.raises(error):
        kavrel.to_ns(value)


def test_now_follows_the_runs_in_every_form(sleepy):
    with sleepy() as sim:
        assert sim.now == 0 and not sim.started
        sim.run_until(datetime.timedelta(milliseconds=100))
        assert sim.now == 100 * MS
        sim.run_for(5 * MS)
        assert sim.now == 105 * MS
        sim.run_for("1.5s")
        assert sim.now == 1_605 * MS
        sim.run_until(sim.now)  # the same instant again: allowed, runs nothing new
        assert sim.now == 1_605 * MS
        assert kavrel.format_time(sim.now) == "1.605s"


def test_until_is_the_planned_end_and_runs_may_go_further(sleepy, tmp_path):
    with sleepy(until="5s", out=tmp_path) as sim:
        assert sim.end == 20 * S and sim.planned_end == 5 * S
        sim.run()
        assert sim.now == 5 * S
        sim.run()  # at the planned end already: nothing
        sim.run_until("25s")  # past the scenario's end
        assert sim.now == 25 * S
        report = sim.finish()
    assert report.end == 25 * S and report.planned_end == 5 * S
    assert report.succeeded
