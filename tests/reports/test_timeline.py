"""timeline.svg read as XML: well-formed for every example (xmllint), the causes and
marks that examples 02 and 06 must show, and a day-long run reduced to density bands in a
file of bounded size whose labels all lie inside the picture."""

import os
import pathlib
import re
import shutil
import subprocess
import xml.etree.ElementTree as ElementTree

import pytest

from conftest import EXAMPLES, run_sim

SVG = "{http://www.w3.org/2000/svg}"


def load(path):
    return ElementTree.parse(path).getroot()


def groups(root, css_class):
    return root.findall(f".//{SVG}g[@class='{css_class}']")


def titles(element):
    return [t.text or "" for t in element.iter(f"{SVG}title")]


def lane(root, node):
    found = root.findall(f".//{SVG}g[@class='lane'][@data-node='{node}']")
    assert len(found) == 1, node
    return found[0]


def bus(root, name):
    found = root.findall(f".//{SVG}g[@class='bus'][@data-bus='{name}']")
    assert len(found) == 1, name
    return found[0]


def seconds(title):
    return float(re.search(r" at (-?[0-9.]+) s", title).group(1))


def test_every_example_timeline_is_well_formed(example_runs):
    xmllint = shutil.which("xmllint")
    if not xmllint:
        pytest.skip("xmllint not found")
    for name, (out, _) in example_runs.items():
        done = subprocess.run([xmllint, "--noout", str(out / "timeline.svg")],
                              capture_output=True, text=True)
        assert done.returncode == 0, f"{name}: {done.stderr}"


def test_the_outside_frame_that_wakes_example_02_is_drawn_before_the_wake_up(example_runs):
    root = load(example_runs["02-wakeup-by-outside-frame"][0] / "timeline.svg")
    body = bus(root, "body")
    outside = [t for g in groups(body, "outside-frame") for t in titles(g)]
    assert len(outside) == 5
    assert all("frame from outside 0x53F" in t and "source node 0x3F" in t for t in outside)
    first_outside = min(seconds(t) for t in outside)
    assert first_outside == pytest.approx(15.0, abs=0.01)
    # Every node's repeat-message after the sleep starts at the first outside frame.
    for node in ("Gateway", "BodyCtrl", "DoorFL", "DoorFR", "SeatDriver", "Climate"):
        starts = [float(m.group(1)) for t in titles(lane(root, node))
                  for m in [re.match(r".*: repeat-message, ([0-9.]+) s to", t)] if m]
        assert any(abs(s - first_outside) < 0.01 for s in starts), (node, starts)
    # The bus lane has its load plot; the script call of DoorFL and the IL calls are marked.
    assert "bus load, mean" in titles(body)[0]
    script = [t for g in groups(lane(root, "DoorFL"), "script-call") for t in titles(g)]
    assert script == ["DoorFL: script call Nm_SetVerbosity(4) = 0 at 0.000000 s"]
    il = [t for g in groups(lane(root, "DoorFL"), "il-call") for t in titles(g)]
    assert any("IlStop" in t for t in il) and any("IlStart" in t for t in il)


def test_pdu_ticks_of_example_02_tell_time_source_cbv_and_user_data(example_runs):
    root = load(example_runs["02-wakeup-by-outside-frame"][0] / "timeline.svg")
    ticks = [t for g in groups(lane(root, "Gateway"), "pdu") for t in titles(g)]
    assert len(ticks) == 12
    pattern = re.compile(r"Gateway NM PDU 0x5[0-9A-F]{2} at [0-9.]+ s: source node 0x[0-9A-F]{2}, "
                         r"CBV 0x[0-9A-F]{2}( \(repeat message request\))?, user data "
                         r"([0-9A-F]{2} ?){6}$")
    assert all(pattern.match(t) for t in ticks), ticks


def test_example_06_marks_each_test_control_request_and_expectation(example_runs):
    root = load(example_runs["06-test-control"][0] / "timeline.svg")
    requests = [t for g in groups(root, "test-control-request") for t in titles(g)]
    assert requests == [
        "test control AllowSwitching(bus body, node Climate, allow 0) = 0 at 0.500000 s",
        "test control RequestNetwork(bus (all), node (all)) = 5 at 1.000000 s",
        "test control ReleaseNetwork(bus body, node (all)) = 5 at 8.000000 s",
        "test control AllowSwitching(bus body, node Climate, allow 1) = 0 at 15.000000 s",
        "test control RequestNetwork(bus body, node Climate) = 1 at 16.000000 s",
        "test control RequestNetwork(bus chassis, node (all)) = 0 at 17.000000 s",
        "test control ReleaseNetwork(bus body, node Climate) = 1 at 22.000000 s",
    ]
    passed = root.findall(f".//{SVG}g[@class='expectation passed']")
    failed = root.findall(f".//{SVG}g[@class='expectation failed']")
    assert (len(passed), len(failed)) == (14, 0)
    assert any("Climate is repeat-message at 17s" in t for g in passed for t in titles(g))


DAY_NODES = ("Gateway", "BodyCtrl", "DoorFL", "DoorFR", "SeatDriver", "Climate")


def day_scenario(directory, end):
    examples = pathlib.Path(os.environ.get("KAVREL_EXAMPLES", "examples")).resolve()
    nodes = "".join(f"  {n}: {{il: true}}\n" for n in DAY_NODES)
    path = directory / f"day-{end}.yaml"
    path.write_text(f"name: Six nodes awake for {end}, a title long enough to run past the "
                    f"plot, over the counts in the margin on the right and beyond the edge of "
                    f"the picture\nend: {end}\n"
                    f"buses: [{{name: body, database: '{examples / 'body.dbc'}'}}]\n"
                    f"nodes:\n{nodes}")
    return path


def text_extent(element):
    """(left, right) of a text element, at 0.6 em per character: close to the real width
    of digits and lower-case letters in common sans-serif fonts."""
    text = "".join(element.itertext())
    size = float(element.get("font-size", "15" if element.get("font-weight") else "12"))
    width = 0.6 * size * len(text)
    x = float(element.get("x"))
    anchor = element.get("text-anchor") or "start"
    return {"end": (x - width, x), "middle": (x - width / 2, x + width / 2)}.get(
        anchor, (x, x + width))


@pytest.fixture(scope="module")
def day_runs(tmp_path_factory):
    runs = {}
    for end in ("1h", "24h"):
        out = tmp_path_factory.mktemp(f"day-{end}")
        run_sim(day_scenario(out, end), out / "out", "--outputs", "timeline")
        runs[end] = out / "out" / "timeline.svg"
    return runs


def test_a_day_long_run_shows_density_bands_in_a_file_of_bounded_size(day_runs):
    root = load(day_runs["24h"])
    for node in DAY_NODES:
        node_lane = lane(root, node)
        assert groups(node_lane, "pdu-density"), node
        assert not groups(node_lane, "pdu"), node  # no single ticks left to merge
        assert "135000 PDUs" in "".join(node_lane.itertext())
        # The repeat-message at the start lasts 3.2 s, less than a pixel: still marked.
        mix = [t for g in groups(node_lane, "state-mix") for t in titles(g)]
        assert mix == [f"{node}: repeat-message to normal-operation in 1 state change "
                       "from 0.000 s to 3.199 s"], node
    day, hour = day_runs["24h"].stat().st_size, day_runs["1h"].stat().st_size
    assert day < 100_000
    assert day < 1.5 * hour, (day, hour)  # 24 times the PDUs, about the same picture


def test_no_label_of_a_long_run_is_cut_at_an_edge(day_runs):
    for path in day_runs.values():
        root = load(path)
        width = float(root.get("width"))
        # Axis labels inherit text-anchor from their group.
        for group in root.iter(f"{SVG}g"):
            for text in group.findall(f"{SVG}text"):
                if group.get("text-anchor") and not text.get("text-anchor"):
                    text.set("text-anchor", group.get("text-anchor"))
        for text in root.iter(f"{SVG}text"):
            left, right = text_extent(text)
            assert left >= 0 and right <= width, ("".join(text.itertext()), left, right, width)


def test_states_have_the_same_colours_in_the_timeline_and_the_report(example_runs):
    """One palette: each state's fill in timeline.svg is the report's colour of that state."""
    out, _ = example_runs["01-startup-shutdown"]
    style = (out / "report.html").read_text()
    report = dict(re.findall(r"--([a-z-]+): (#[0-9a-f]{6});", style))
    drawn = {}
    for rect in load(out / "timeline.svg").iter("{http://www.w3.org/2000/svg}rect"):
        title = rect.find("{http://www.w3.org/2000/svg}title")
        match = re.match(r"[^:]+: ([a-z-]+), ", title.text) if title is not None else None
        if match and match.group(1) in report:
            drawn.setdefault(match.group(1), set()).add(rect.get("fill"))
    assert set(drawn) == {"bus-sleep", "prepare-bus-sleep", "ready-sleep", "normal-operation",
                          "repeat-message"}
    for state, fills in drawn.items():
        assert fills == {report[state]}, state


def test_a_large_network_is_drawn_as_its_overview(tmp_path):
    import sys
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
    from large_network import write_large_network
    scenario = write_large_network(tmp_path / "big", nodes=128, end="60s")
    run_sim(scenario, tmp_path / "out", "--outputs", "timeline")
    root = load(tmp_path / "out" / "timeline.svg")
    assert groups(root, "lane") == []
    (overview,) = groups(root, "overview")
    rows = overview.findall(f"{SVG}g[@class='overview-row']")
    assert [r.get("data-node") for r in rows] == [f"N{i:03d}" for i in range(128)]
    # N000 requests at 2 s: its row holds Repeat Message.
    repeat = "#1e88e5"
    assert any(r.get("fill") == repeat for r in rows[0].findall(f"{SVG}rect"))
    counts = [t for t in titles(overview) if t.endswith("in repeat-message")]
    # Woken by N000, every node joins but the seven later requesters, which wait for their
    # own request.
    assert counts[0] == "121 in repeat-message", counts
