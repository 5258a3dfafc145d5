"""report.html's parts for large and long runs, in headless Chromium: the time-awake
tables of every example against the event log's state changes, and the overview of a
128-node network, whose click opens that node's lane at that time. Screenshots go to
$KAVREL_TEST_ARTEFACTS/reports/. Skips when Chromium is not installed."""

import json
import os
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import headless_chromium  # noqa: E402  (tests/support)
from large_network import write_large_network  # noqa: E402

from conftest import run_sim

WAIT_S = 90


def artefacts():
    directory = pathlib.Path(os.environ.get("KAVREL_TEST_ARTEFACTS", "test-artefacts")) / "reports"
    directory.mkdir(parents=True, exist_ok=True)
    return directory


@pytest.fixture(scope="module")
def browser():
    driver = headless_chromium.start(1400, 1000, WAIT_S)
    yield driver
    driver.quit()


def open_report(driver, path):
    driver.get_log("browser")
    driver.get(path.resolve().as_uri())
    headless_chromium.wait_for(
        driver, "return document.body && document.body.dataset.overviewReady === 'true'",
        WAIT_S, 0.05)
    errors = [e for e in driver.get_log("browser") if e["level"] in ("SEVERE", "ERROR")]
    assert not errors


def read_log(directory):
    return [json.loads(line) for line in (directory / "events.jsonl").read_text().splitlines()]


def awake_periods(changes, end):
    """[from, to) periods out of Bus-Sleep from (ns, fromCode, toCode) in time order."""
    periods, since = [], None
    if changes and changes[0][1] != 1:
        since = 0
    for ns, _, to in changes:
        if to != 1 and since is None:
            since = ns
        elif to == 1 and since is not None:
            if ns > since:
                periods.append((since, ns))
            since = None
    if since is not None and end > since:
        periods.append((since, end))
    return periods


def merged(periods):
    out = []
    for start, stop in sorted(periods):
        if out and start <= out[-1][1]:
            out[-1] = (out[-1][0], max(out[-1][1], stop))
        else:
            out.append((start, stop))
    return out


def expected_row(periods):
    return {"wakeUps": sum(1 for p in periods if p[0] > 0),
            "awakeNs": sum(b - a for a, b in periods),
            "longestNs": max((b - a for a, b in periods), default=0)}


def table_rows(driver, table):
    return driver.execute_script(
        f"return Object.fromEntries([...document.querySelectorAll('#{table} tbody tr')].map("
        "r => [r.dataset.name, {wakeUps: Number(r.dataset.wakeUps), "
        "awakeNs: Number(r.dataset.awakeNs), longestNs: Number(r.dataset.longestNs)}]))")


def test_time_awake_agrees_with_the_event_log(browser, example_runs):
    for name, (out, _) in example_runs.items():
        log = read_log(out)
        run, end = log[0], log[-1]["ns"]
        open_report(browser, out / "report.html")
        changes = {n["name"]: [] for n in run["nodes"]}
        for r in log:
            if r["type"] == "state":
                changes[r["node"]].append((r["ns"], r["fromCode"], r["toCode"]))
        per_node = {n: awake_periods(c, end) for n, c in changes.items()}
        assert table_rows(browser, "awake-nodes") == {
            n: expected_row(p) for n, p in per_node.items()}, name
        buses = {b["name"]: merged([p for n in run["nodes"] if n["bus"] == b["name"]
                                    for p in per_node[n["name"]]]) for b in run["buses"]}
        assert table_rows(browser, "awake-buses") == {
            b: expected_row(p) for b, p in buses.items()}, name
        # A small network gets no overview: its lanes are the overview.
        assert browser.execute_script("return !document.getElementById('overview')"), name


def test_a_click_on_the_overview_of_128_nodes_opens_that_lane(browser, tmp_path):
    scenario = write_large_network(tmp_path / "big", nodes=128, end="60s")
    out = tmp_path / "out"
    run_sim(scenario, out, "--outputs", "report,jsonl")
    open_report(browser, out / "report.html")
    columns = browser.execute_script("return Number(document.getElementById('overview').dataset.columns)")
    # N032 requests at 14 s: a click on its row at 15 s.
    point = browser.execute_script("""
        const c = document.getElementById('overview-canvas');
        const o = window.KavrelOverview;
        const r = c.getBoundingClientRect();
        return {x: r.left + (15e9 / 60e9) * c.clientWidth,
                y: r.top + o.BAND_H + o.GAP + (32 + 0.5) * o.rowHeight(128)};""")
    browser.execute_script(
        "document.getElementById('overview-canvas').dispatchEvent(new MouseEvent('click', "
        "{clientX: arguments[0], clientY: arguments[1], bubbles: true}))", point["x"], point["y"])
    picked = browser.execute_script(
        "return [...document.querySelectorAll('.lane-label.picked')].map(e => e.dataset.name)")
    assert picked == ["N032"]
    data = browser.find_element("id", "timeline").get_property("dataset")
    start, stop = int(data["windowStart"]), int(data["windowEnd"])
    assert start < 15e9 < stop and stop - start < 60e9 / 10
    assert columns > 100
    browser.execute_script("kavrelReport.setView(0, 60e9)")
    browser.save_screenshot(str(artefacts() / "128-nodes-overview.png"))
