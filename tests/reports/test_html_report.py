"""report.html of every example in headless Chromium (Debian chromium, chromium-driver and
python3-selenium): it loads without console errors and shows what the event log holds
(lanes, markers, expectations, frames); wheel, keys and drag move the visible window;
hovering a PDU tick shows its decoded fields; the frame table filters. A day-long run's
report is timed as it opens. Screenshots go to $KAVREL_TEST_ARTEFACTS/reports/.
Skips when Chromium is not installed."""

import json
import os
import pathlib
import shutil
import sys
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import headless_chromium  # noqa: E402  (tests/support)

from conftest import run_sim

DAY_RUN = pathlib.Path(__file__).with_name("day-long-run.yaml")
FAULTS_RUN = pathlib.Path(__file__).with_name("faults-run.yaml")
REFUSED_RUN = pathlib.Path(__file__).with_name("refused-frames-run.yaml")
# A loaded two-core CI machine is slow: generous waits, nothing timed but the day run.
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


def wait_for(driver, script, timeout=WAIT_S):
    return headless_chromium.wait_for(driver, script, timeout, 0.05)


def open_report(driver, path):
    """Loads the report and waits for its first drawing; the browser log of the load."""
    driver.get_log("browser")  # what an earlier page left
    driver.get(path.resolve().as_uri())
    wait_for(driver, "return document.body && document.body.dataset.ready === 'true'")
    wait_for(driver, "return Number(document.getElementById('timeline').dataset.rendered) > 0")
    return driver.get_log("browser")


def console_errors(log):
    return [entry for entry in log if entry["level"] in ("SEVERE", "ERROR")]


def window(driver):
    data = driver.find_element("id", "timeline").get_property("dataset")
    return int(data["windowStart"]), int(data["windowEnd"])


def rendered(driver, previous):
    wait_for(driver, f"return Number(document.getElementById('timeline').dataset.rendered) > {previous}")


def render_count(driver):
    return int(driver.execute_script("return document.getElementById('timeline').dataset.rendered"))


def hover_tick(driver, node):
    """Moves the pointer onto the first PDU tick of the node in the window; its point."""
    from selenium.webdriver import ActionChains
    point = driver.execute_script(f"return kavrelReport.tickPoint({node})")
    assert point, f"no PDU tick of node {node} in the window"
    # The lane in the middle of the viewport, then the pointer to the tick's place there.
    x, y = driver.execute_script(
        "const c = document.getElementById('timeline-canvas');"
        "window.scrollTo(0, c.getBoundingClientRect().top + window.scrollY + arguments[1]"
        " - window.innerHeight / 2);"
        "const r = c.getBoundingClientRect(); return [r.left + arguments[0], r.top + arguments[1]]",
        point["x"], point["y"])
    actions = ActionChains(driver)
    actions.w3c_actions.pointer_action.move_to_location(int(round(x)), int(round(y)))
    actions.perform()
    wait_for(driver, "return !document.getElementById('tooltip').hidden", timeout=10)
    return point


def read_log(directory):
    return [json.loads(line) for line in (directory / "events.jsonl").read_text().splitlines()]


def marker_counts(log):
    """What the report must mark, by its legend's names, counted in the event log."""
    counts = {"outside frame": 0, "script call": 0, "callback": 0, "interaction layer": 0,
              "test control": 0, "error line": 0, "message line": 0}
    kinds = {"script": "script call", "callback": "callback", "il": "interaction layer",
             "testControl": "test control"}
    for r in log:
        if r["type"] == "frame" and r["sender"] is None:
            counts["outside frame"] += 1
        elif r["type"] in kinds:
            counts[kinds[r["type"]]] += 1
        elif r["type"] == "message" and r["error"]:
            counts["error line"] += 1
        elif r["type"] == "message":
            counts["message line"] += 1
    return counts


def seconds_text(ns, decimals=3):
    whole, fraction = divmod(ns, 10**9)
    return f"{whole}." + f"{fraction:09d}".rstrip("0").ljust(decimals, "0")


def test_every_example_report_shows_its_run(browser, example_runs):
    shots = artefacts()
    for name, (out, _) in example_runs.items():
        log = read_log(out)
        run = log[0]
        errors = console_errors(open_report(browser, out / "report.html"))
        assert not errors, (name, errors)
        lanes = browser.execute_script(
            "return [...document.querySelectorAll('.lane-label')].map(e => [e.dataset.kind, e.dataset.name])")
        assert [n for k, n in lanes if k == "node"] == [n["name"] for n in run["nodes"]], name
        assert [n for k, n in lanes if k == "bus"] == [b["name"] for b in run["buses"]], name
        legend = browser.execute_script(
            "return Object.fromEntries([...document.querySelectorAll('#legend li[data-marker]')]"
            ".map(e => [e.dataset.marker, Number(e.dataset.count)]))")
        expected = marker_counts(log)
        assert legend == expected, name
        if sum(expected.values()):
            assert int(browser.find_element("id", "timeline").get_property("dataset")
                       ["visibleMarkers"]) > 0, name
        rows = browser.execute_script(
            "return [...document.querySelectorAll('#expectations tr.expectation')]"
            ".map(e => [e.dataset.outcome, Number(e.dataset.atNs), e.children[2].textContent])")
        assert rows == [[r["outcome"], -1 if r["atNs"] is None else r["atNs"], r["description"]]
                        for r in log if r["type"] == "expectation"], name
        frame_count = sum(1 for r in log if r["type"] == "frame")
        assert int(browser.find_element("id", "frames").get_attribute("data-matches")) == frame_count
        assert window(browser) == (0, log[-1]["ns"]), name
        browser.save_screenshot(str(shots / f"{name}.png"))
    for required in ("02-wakeup-by-outside-frame", "04-node-detection"):
        assert (shots / f"{required}.png").stat().st_size > 0


@pytest.fixture(scope="module")
def report_02(example_runs):
    return example_runs["02-wakeup-by-outside-frame"][0]


@pytest.mark.parametrize("gesture", ["key +", "key -", "wheel", "drag", "arrow right",
                                     "arrow left", "key 0"])
def test_gestures_move_the_visible_window(browser, report_02, gesture):
    from selenium.webdriver import ActionChains, Keys
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
    open_report(browser, report_02 / "report.html")
    full = window(browser)
    canvas = browser.find_element("id", "timeline-canvas")
    # Start from the middle third of the run, so that every gesture has room.
    third = full[1] // 3
    browser.execute_script(f"kavrelReport.setView({third}, {2 * third})")
    start, end = window(browser)
    browser.find_element("id", "timeline").click()
    actions = ActionChains(browser)
    if gesture.startswith("key") or gesture.startswith("arrow"):
        key = {"key +": "+", "key -": "-", "key 0": "0", "arrow right": Keys.ARROW_RIGHT,
               "arrow left": Keys.ARROW_LEFT}[gesture]
        actions.send_keys(key).perform()
    elif gesture == "wheel":
        actions.scroll_from_origin(ScrollOrigin.from_element(canvas, -200, 0), 0, -300).perform()
    else:
        actions.click_and_hold(canvas).move_by_offset(-300, 0).release().perform()
    new_start, new_end = window(browser)
    span, new_span = end - start, new_end - new_start
    if gesture in ("key +", "wheel"):
        assert new_span < span and start <= new_start and new_end <= end
    elif gesture == "key -":
        assert new_span > span and new_start <= start and end <= new_end
    elif gesture in ("drag", "arrow right"):
        assert new_span == span and new_start > start
    elif gesture == "arrow left":
        assert new_span == span and new_start < start
    else:
        assert (new_start, new_end) == full


def nm_frames(log, wanted_rmr):
    """The first NM PDU sent by a simulated node with or without the repeat message bit."""
    nodes = [n["name"] for n in log[0]["nodes"]]
    for r in log:
        if (r["type"] == "frame" and r["nm"] and r["sender"] in nodes
                and r["nmPdu"]["repeatMessageRequest"] == wanted_rmr):
            return nodes.index(r["sender"]), r
    return None


@pytest.mark.parametrize("example, rmr", [("04-node-detection", True),
                                          ("04-node-detection", False),
                                          ("02-wakeup-by-outside-frame", False)])
def test_hovering_a_tick_shows_its_decoded_fields(browser, example_runs, example, rmr):
    out = example_runs[example][0]
    found = nm_frames(read_log(out), rmr)
    assert found, f"{example} has no NM PDU with repeat message request {rmr}"
    node, frame = found
    open_report(browser, out / "report.html")
    before = render_count(browser)
    # A window of 40 ms around the PDU: its tick stands alone.
    browser.execute_script(f"kavrelReport.setView({frame['ns'] - 20_000_000}, {frame['ns'] + 20_000_000})")
    rendered(browser, before)
    point = hover_tick(browser, node)
    assert point["time"] == frame["ns"]
    tooltip = browser.find_element("id", "tooltip")
    assert tooltip.get_attribute("data-kind") == "pdu"
    text = tooltip.text
    pdu = frame["nmPdu"]
    assert f"NM PDU at {seconds_text(frame['ns'])} s" in text
    assert frame["sender"] in text
    assert f"node id 0x{pdu['sourceNodeId']:02X}" in text
    assert f"CBV          0x{pdu['cbv']:02X}" in text
    assert f"repeat message request: {1 if rmr else 0}" in text
    user = " ".join(pdu["userData"][i:i + 2] for i in range(0, len(pdu["userData"]), 2))
    assert f"user data    {user}" in text
    browser.save_screenshot(str(artefacts() / f"{example}-hover-{'rmr' if rmr else 'plain'}.png"))


def cause_text(cause):
    """The hover text of a cause in the event log, for the kinds the examples hold."""
    if cause["kind"] == "frame":
        sender = "outside" if cause["sender"] is None else cause["sender"]
        bit = {True: " (repeat-message bit 1)", False: " (repeat-message bit 0)", None: ""}
        kind = "frame" if cause["repeatMessageRequest"] is None else "NM PDU"
        return (f"{kind} 0x{cause['id']:03X} from {sender} on {cause['bus']}"
                f"{bit[cause['repeatMessageRequest']]}")
    if cause["kind"] == "testControl":
        return f"test control {cause['name']}"
    if cause["kind"] == "timer" and cause["name"] == "nm-timeout":
        return "NM timeout expired"
    raise AssertionError(f"no text for {cause}")


@pytest.mark.parametrize("example, kind", [("02-wakeup-by-outside-frame", "frame"),
                                           ("06-test-control", "testControl"),
                                           ("04-node-detection", "timer")])
def test_hovering_a_state_shows_its_cause(browser, example_runs, example, kind):
    out = example_runs[example][0]
    log = read_log(out)
    changes = [r for r in log if r["type"] == "state"]
    change = next(r for r in changes if r.get("cause", {}).get("kind") == kind
                  and (kind != "timer" or r["cause"]["name"] == "nm-timeout"))
    node = [n["name"] for n in log[0]["nodes"]].index(change["node"])
    open_report(browser, out / "report.html")
    legend = browser.execute_script(
        "return Number(document.querySelector('#legend li[data-causes]').dataset.causes)")
    assert legend == sum(1 for r in changes if "cause" in r)
    before = render_count(browser)
    browser.execute_script(f"kavrelReport.setView({change['ns'] - 10_000_000}, {change['ns'] + 10_000_000})")
    rendered(browser, before)
    from selenium.webdriver import ActionChains
    # Just after the change, on the node's bar: the segment the change began.
    point = browser.execute_script(f"return kavrelReport.statePoint({node}, {change['ns'] + 200_000})")
    x, y = browser.execute_script(
        "const c = document.getElementById('timeline-canvas');"
        "window.scrollTo(0, c.getBoundingClientRect().top + window.scrollY + arguments[1]"
        " - window.innerHeight / 2);"
        "const r = c.getBoundingClientRect(); return [r.left + arguments[0], r.top + arguments[1]]",
        point["x"], point["y"])
    actions = ActionChains(browser)
    actions.w3c_actions.pointer_action.move_to_location(int(round(x)), int(round(y)))
    actions.perform()
    wait_for(browser, "return !document.getElementById('tooltip').hidden", timeout=10)
    tooltip = browser.find_element("id", "tooltip")
    assert tooltip.get_attribute("data-kind") == "state"
    assert "cause: " + cause_text(change["cause"]) in tooltip.text
    browser.save_screenshot(str(artefacts() / f"{example}-hover-cause.png"))


def test_an_expectation_links_to_its_time(browser, report_02):
    open_report(browser, report_02 / "report.html")
    log = read_log(report_02)
    target = next(r for r in log if r["type"] == "expectation" and r["line"] == 37)
    row = browser.find_element("css selector", f"#expectations tr[data-at-ns='{target['atNs']}']")
    row.click()
    start, end = window(browser)
    assert start <= target["atNs"] <= end
    assert end - start < log[-1]["ns"] / 4


@pytest.mark.parametrize("field, value, expected", [
    ("filter-id", "53f", lambda f: f["id"] == 0x53F),
    ("filter-id", "0x500-0x53F", lambda f: 0x500 <= f["id"] <= 0x53F),
    ("filter-id", "501, 130", lambda f: f["id"] in (0x501, 0x130)),
    ("filter-node", "-1", lambda f: f["sender"] is None),
    ("filter-node", "2", lambda f: f["sender"] == "DoorFL"),
    ("filter-from", "15", lambda f: f["ns"] >= 15 * 10**9),
    ("filter-id", "xyz", lambda f: True),  # not an identifier: marked, no filter
])
def test_frame_table_filters(browser, report_02, field, value, expected):
    from selenium.webdriver.support.ui import Select
    open_report(browser, report_02 / "report.html")
    log = read_log(report_02)
    wanted = [r for r in log if r["type"] == "frame" and expected(r)]
    element = browser.find_element("id", field)
    if field == "filter-node":
        Select(element).select_by_value(value)
    else:
        element.send_keys(value)
    frames = browser.find_element("id", "frames")
    wait_for(browser, f"return document.getElementById('frames').dataset.matches == '{len(wanted)}'",
             timeout=10)
    first_row = frames.find_elements("css selector", "tbody tr.frame")[0]
    assert first_row.find_elements("tag name", "td")[0].text == seconds_text(wanted[0]["ns"], 6)
    valid = browser.execute_script("return arguments[0].checkValidity()", element)
    assert valid == (value != "xyz")
    rows = len(frames.find_elements("css selector", "tbody tr.frame"))
    assert rows == min(100, len(wanted))  # one page, never a row per frame


def test_a_run_with_faults_shows_its_fault_layer(browser, tmp_path):
    """The controller bands, error marks and fault lines over the timeline, following
    its window; entries of their own in the legend."""
    run_sim(FAULTS_RUN, tmp_path)
    log = read_log(tmp_path)
    marks = sum(e["type"] in ("errorFrame", "fault") for e in log)
    assert marks > 0
    errors = console_errors(open_report(browser, tmp_path / "report.html"))
    assert errors == [], errors
    timeline = browser.find_element("id", "timeline")
    assert int(timeline.get_attribute("data-fault-marks")) == marks
    legend = browser.execute_script(
        "return [...document.querySelectorAll('#legend li[data-fault]')].map(l => l.textContent)")
    assert legend == ["controller error passive", "controller bus-off", "error frame", "fault"]
    browser.save_screenshot(str(artefacts() / "faults.png"))
    # Zoomed to the babbler's half second only its start and end remain in the window.
    before = render_count(browser)
    browser.execute_script("kavrelReport.setView(7.9e9, 8.6e9)")
    rendered(browser, before)
    wait_for(browser, "return document.getElementById('timeline').dataset.faultMarks === '2'")


def test_the_runs_problems_are_listed_below_the_expectations(browser, tmp_path, example_runs):
    """A run with problems lists the summary's problem lines; one without shows no list."""
    done = run_sim(REFUSED_RUN, tmp_path)
    assert done.returncode == 1
    problems = [line[len("Problem       "):] for line in done.stdout.splitlines()
                if line.startswith("Problem       ")]
    assert problems and problems[0].startswith("bus body: ")
    errors = console_errors(open_report(browser, tmp_path / "report.html"))
    assert errors == [], errors
    shown = browser.execute_script(
        "return [...document.querySelectorAll("
        "'#expectations-section + #problems-section li.problem')].map(li => li.textContent)")
    assert shown == problems
    out, _ = example_runs["01-startup-shutdown"]
    open_report(browser, out / "report.html")
    assert browser.find_elements("id", "problems-section") == []


def test_day_long_run_opens_quickly_and_stays_responsive(browser, tmp_path):
    out = tmp_path / "day"
    run_sim(DAY_RUN, out, "--outputs", "report,jsonl")
    report = out / "report.html"
    size_mb = report.stat().st_size / 1e6
    errors = console_errors(open_report(browser, report))
    assert not errors
    # From the start of navigation to the end of the first drawing, parsing included.
    ready_ms = browser.execute_script("return kavrelReport.readyMs")
    # Drawing the whole day, then an hour, then a second.
    render_ms = []
    for span in (86400e9, 3600e9, 1e9):
        render_ms.append(browser.execute_script(
            f"kavrelReport.setView(43200e9, 43200e9 + {span}); const t0 = performance.now();"
            "kavrelReport.render(); return performance.now() - t0"))
    (artefacts() / "day-long-run.txt").write_text(
        f"report.html {size_mb:.1f} MB; ready after {ready_ms:.0f} ms; "
        f"drawing a day, an hour, a second: {', '.join(f'{m:.1f}' for m in render_ms)} ms\n")
    print(f"day-long report: {size_mb:.1f} MB, ready after {ready_ms:.0f} ms, "
          f"renders {render_ms} ms")
    assert ready_ms < 10_000
    assert max(render_ms) < 2_000
    # The PDUs are binned, not kept one by one: the page stays small.
    assert size_mb < 30
    # Deep inside the day a tick still explains itself, as the first PDU of its bucket.
    browser.execute_script("kavrelReport.setView(43200e9, 43260e9); kavrelReport.render()")
    hover_tick(browser, 0)
    text = browser.find_element("id", "tooltip").text
    assert "repeat message request" in text and "the report keeps one per bucket" in text
    # The axis label names the unit its ticks show: a clock over the day, seconds over a
    # minute of it.
    axis_label = "return document.querySelector('.lane-label.axis').textContent"
    assert browser.execute_script(axis_label) == "time (s)"
    browser.execute_script("kavrelReport.setView(0, 86400e9); kavrelReport.render()")
    assert browser.execute_script(axis_label) == "time (h:mm:ss)"
    time.sleep(0.5)
    browser.save_screenshot(str(artefacts() / "day-long-run.png"))
