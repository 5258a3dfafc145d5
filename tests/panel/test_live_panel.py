"""The live panel of kavrel-sim --live --panel, on loopback only.

A sleeping body bus whose nodes join when woken (data/asleep-joining.yaml) runs live with
the panel on a port the system chooses; the address with its token is read from the line
kavrel-sim prints. Headless Chromium (Debian chromium and chromium-driver, driven by
python3-selenium) opens the page, requests the network on one node, sees every node reach
Normal Operation, releases every node, sees the bus sleep, injects a frame, reads a node's
state through a script function, asks the test-control service, runs ten times faster
for a moment, pauses and resumes, saves what was done as a scenario and
stops the run from the page; the saved scenario run again without --live gives the same
states at the same times. A second client sees the same as the first. Requests without
the token, or from another page, are refused. A page opened late sees the whole run binned
and the time awake. A client that stops reading is disconnected while the run goes on.
128 nodes at real time: the page's frame rate and the run's lateness are written down, a
click on the overview opens a lane. The lines to the causes of state changes and the
interaction layers' bands are drawn (data/causes-and-il.yaml).

Bounded: kavrel-sim runs in its own process group with --until, killed with its group at
the end whatever happened; every wait has a limit. Screenshots go to
$KAVREL_TEST_ARTEFACTS/panel/ with the measured latency (click to state shown, and to
the frame after it drawn) and the 128-node figures.
"""

import http.client
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import headless_chromium  # noqa: E402  (tests/support)
from large_network import write_large_network  # noqa: E402

DATA = pathlib.Path(__file__).parent / "data"
NODES = ["Gateway", "BodyCtrl", "DoorFL", "DoorFR", "SeatDriver", "Climate"]
# A loaded two-core CI machine is slow: generous limits; the run's own times are a few s.
WAIT_S = 30


def artefacts():
    directory = pathlib.Path(os.environ.get("KAVREL_TEST_ARTEFACTS", "test-artefacts")) / "panel"
    directory.mkdir(parents=True, exist_ok=True)
    return directory


class LivePanel:
    """kavrel-sim --live --panel in a process group of its own."""

    def __init__(self, out_dir, scenario=DATA / "asleep-joining.yaml", until="180s"):
        sim = os.environ.get("KAVREL_SIM")
        if not sim:
            pytest.skip("KAVREL_SIM is not set")
        # No --listen: with --panel there is no socketcand server.
        self.process = subprocess.Popen(
            [sim, str(scenario), "--live", "--panel", "127.0.0.1:0", "--until", until,
             "--out", str(out_dir)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.out, self.err = [], []
        first = threading.Event()
        self.url = None

        def read(stream, into, announce):
            for line in stream:
                into.append(line)
                if announce and line.startswith("Panel"):
                    self.url = line.split()[1]
                    first.set()

        threading.Thread(target=read, args=(self.process.stdout, self.out, True), daemon=True).start()
        threading.Thread(target=read, args=(self.process.stderr, self.err, False), daemon=True).start()
        if not first.wait(WAIT_S):
            self.kill()
            pytest.fail("no panel address printed: " + "".join(self.out + self.err))
        parts = urllib.parse.urlsplit(self.url)
        self.host, self.port = parts.hostname, parts.port
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait(timeout=WAIT_S)

    def wait(self, timeout=WAIT_S):
        code = self.process.wait(timeout=timeout)
        time.sleep(0.1)  # the readers take the last lines
        return code, "".join(self.out), "".join(self.err)


@pytest.fixture
def panel(tmp_path):
    live = LivePanel(tmp_path / "out")
    live.out_dir = tmp_path / "out"
    yield live
    live.kill()


def request(live, target, headers):
    connection = http.client.HTTPConnection(live.host, live.port, timeout=WAIT_S)
    try:
        connection.request("GET", target, headers=headers)
        response = connection.getresponse()
        return response.status, response.read().decode(errors="replace")
    finally:
        connection.close()


UPGRADE = {"Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
           "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}


def test_requests_without_the_token_or_from_another_page_are_refused(panel):
    own = f"127.0.0.1:{panel.port}"
    cases = [
        ("the page with its token", f"/?token={panel.token}", {}, 200),
        ("the page without a token", "/", {}, 403),
        ("the page with a wrong token", "/?token=" + "0" * 32, {}, 403),
        ("the socket from the page", f"/ws?token={panel.token}",
         {**UPGRADE, "Origin": f"http://{own}"}, 101),
        ("the socket from another page", f"/ws?token={panel.token}",
         {**UPGRADE, "Origin": "http://evil.example"}, 403),
        ("the socket without an Origin", f"/ws?token={panel.token}", UPGRADE, 403),
        ("the socket without the token", "/ws", {**UPGRADE, "Origin": f"http://{own}"}, 403),
        ("another site's name for loopback", f"/ws?token={panel.token}",
         {**UPGRADE, "Host": f"evil.example:{panel.port}",
          "Origin": f"http://evil.example:{panel.port}"}, 403),
    ]
    for what, target, headers, expected in cases:
        status, body = request(panel, target, headers)
        assert status == expected, f"{what}: {status} {body}"
        if expected == 403:
            assert body.startswith("refused:"), what


@pytest.fixture
def browser():
    driver = headless_chromium.start(1400, 900, WAIT_S)
    yield driver
    driver.quit()


def wait_for(driver, script, timeout=WAIT_S):
    return headless_chromium.wait_for(driver, script, timeout, 0.02)


def states(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('.lane')].map(l => l.dataset.state)")


def all_in(driver, state, timeout=WAIT_S):
    wait_for(driver, "return [...document.querySelectorAll('.lane')].every("
                     f"l => l.dataset.state === '{state}')", timeout)


def lane_button(driver, node, action):
    return driver.find_element(
        "css selector", f".lane[data-name='{node}'] button[data-action='{action}']")


def clock(driver):
    return float(driver.find_element("id", "clock").text.split()[0])


def state_changes(events_file, until_ns):
    records = [json.loads(line) for line in events_file.read_text().splitlines()]
    return [(r["ns"], r["node"], r["to"]) for r in records
            if r["type"] == "state" and r["ns"] <= until_ns]


def log_lines(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#log li')].map(li => li.textContent)")


def test_the_run_driven_from_the_page(panel, browser, tmp_path):
    shots = artefacts()
    browser.get(panel.url)
    wait_for(browser, "return document.body.dataset.ready === 'true'")
    first = browser.current_window_handle
    # A second client: it must see what the first does.
    browser.switch_to.new_window("tab")
    browser.get(panel.url)
    wait_for(browser, "return document.body.dataset.ready === 'true'")
    second = browser.current_window_handle
    browser.switch_to.window(first)
    assert states(browser) == ["bus-sleep"] * len(NODES)
    browser.save_screenshot(str(shots / "01-asleep.png"))

    lane_button(browser, "Gateway", "request").click()
    wait_for(browser, "return document.querySelector(\".lane[data-name='Gateway']\")"
                      ".dataset.state === 'repeat-message'")
    # Click to the label changed (DOM), and to the frame after that drawn (on screen).
    wait_for(browser, "return document.querySelector(\".lane[data-name='Gateway']\")"
                      ".dataset.paintedAt")
    latency_ms, painted_ms = browser.execute_script(
        "const l = document.querySelector(\".lane[data-name='Gateway']\").dataset;"
        "return [Number(l.changedAt) - Number(l.clickedAt), Number(l.paintedAt) - Number(l.clickedAt)]")
    # Every other node is woken by Gateway's PDUs, then all are in Normal Operation after
    # the repeat-message time (3.2 s).
    all_in(browser, "normal-operation")
    wait_for(browser, "return Number(document.querySelector(\".bus[data-bus='body']\")"
                      ".dataset.load) > 0")

    # Hovering a PDU tick shows it decoded. Paused, so that the tick stays where it is.
    browser.find_element("id", "pause").click()
    wait_for(browser, "return document.body.dataset.paused === 'true'")
    point = browser.execute_script("return kavrelPanel.tickPoint(0)")
    assert point, "no PDU tick on Gateway's lane"
    from selenium.webdriver import ActionChains
    canvas = browser.find_element("css selector", ".lane[data-name='Gateway'] canvas")
    ActionChains(browser).move_to_element_with_offset(
        canvas, int(point["x"] - point["width"] / 2), 0).perform()
    wait_for(browser, "return !document.getElementById('tooltip').hidden", timeout=10)
    tip = browser.find_element("id", "tooltip").text
    assert "NM PDU 0x501" in tip and "node id 0x1" in tip, tip
    # Each state's hover names its cause: Gateway woke by the click's script call, BodyCtrl
    # by the request its script makes in reply to the start indication (Gateway's PDU), and
    # Repeat Message ended when its time ran out.
    gateway = browser.execute_script("return kavrelPanel.stateTexts(0)")
    assert any("repeat-message since" in t and "cause: Nm_NetworkRequest called by Gateway" in t
               for t in gateway), gateway
    assert any("normal-operation since" in t and "cause: repeat-message time ended" in t
               for t in gateway), gateway
    body = browser.execute_script("return kavrelPanel.stateTexts(1)")
    assert any("cause: Nm_NetworkRequest called by BodyCtrl in reply to Nm_NetworkStartInd" in t
               for t in body), body
    browser.save_screenshot(str(shots / "02-awake.png"))
    browser.find_element("id", "resume").click()
    wait_for(browser, "return document.body.dataset.paused === 'false'")

    for node in NODES:
        lane_button(browser, node, "release").click()
    all_in(browser, "bus-sleep")
    browser.save_screenshot(str(shots / "03-asleep-again.png"))

    # A page opened now still sees the whole run: the binned history shows Gateway's
    # Repeat Message and the bus's one wake-up.
    browser.switch_to.new_window("tab")
    browser.get(panel.url)
    wait_for(browser, "return document.body.dataset.ready === 'true'")
    assert "5" in browser.execute_script("return kavrelPanel.historyDigits(0)")
    browser.find_element("css selector", "#awake-box summary").click()
    wait_for(browser, "return document.querySelector(\"#awake tr[data-name='body']\")"
                      ".dataset.wakeUps === '1'")
    assert float(browser.execute_script(
        "return document.querySelector(\"#awake tr[data-name='Gateway']\").dataset.awakeNs")) > 3e9
    browser.close()
    browser.switch_to.window(first)

    # A frame from outside (not an NM PDU: the bus stays asleep), shown in the log.
    browser.find_element("id", "inject-send").click()
    wait_for(browser, "return [...document.querySelectorAll('#log li')].some("
                      "li => li.textContent.includes('frame from outside 0x41f [1F00]'))")

    # A read function with its answer: Climate's state by Nm_GetState.
    lane = browser.find_element("css selector", ".lane[data-name='Climate']")
    from selenium.webdriver.support.ui import Select
    Select(lane.find_element("css selector", "select[data-role='function']")).select_by_value(
        "Nm_GetState")
    lane.find_element("css selector", "button[data-action='call']").click()
    wait_for(browser, "return document.querySelector(\".lane[data-name='Climate'] .answer\")"
                      ".dataset.name === 'Nm_GetState'")
    assert lane.find_element("css selector", ".answer").text.startswith("Nm_GetState = ")

    # Bad arguments are answered on the page, not by ending the connection.
    Select(lane.find_element("css selector", "select[data-role='function']")).select_by_value(
        "Nm_SetVerbosity")
    lane.find_element("css selector", "input[data-role='args']").send_keys("[1, 2]")
    lane.find_element("css selector", "button[data-action='call']").click()
    wait_for(browser, "return [...document.querySelectorAll('#log li.error')].some("
                      "li => li.textContent.includes('Nm_SetVerbosity takes 1 argument'))")

    # The test-control service, for every bus and node: answered in the message window.
    Select(browser.find_element("id", "tc-do")).select_by_value("release")
    browser.find_element("id", "tc-send").click()
    wait_for(browser, "return [...document.querySelectorAll('#log li')].some("
                      "li => li.textContent.includes('Test control: ReleaseNetwork(bus (all), "
                      "node (all)) = '))")

    # Ten times real time, then real time again.
    Select(browser.find_element("id", "speed")).select_by_value("10")
    wait_for(browser, "return [...document.querySelectorAll('#log li')].some("
                      "li => li.textContent.includes('speed 10 x real time'))")
    before, started = clock(browser), time.monotonic()
    time.sleep(1.0)
    fast = (clock(browser) - before) / (time.monotonic() - started)
    Select(browser.find_element("id", "speed")).select_by_value("1")
    wait_for(browser, "return [...document.querySelectorAll('#log li')].some("
                      "li => li.textContent.includes('speed 1 x real time'))")
    assert 5 < fast < 15, f"{fast:.1f} s simulated per s at 10 x"

    browser.find_element("id", "pause").click()
    wait_for(browser, "return document.body.dataset.paused === 'true'")
    held = clock(browser)
    time.sleep(1.0)
    assert clock(browser) == pytest.approx(held, abs=0.25), "time went on while paused"
    browser.find_element("id", "resume").click()
    wait_for(browser, "return document.body.dataset.paused === 'false'")
    wait_for(browser, f"return parseFloat(document.getElementById('clock').textContent) > {held + 0.5}")

    browser.find_element("id", "save").click()
    saved = wait_for(browser, "return window.kavrelPanel.savedScenario")
    browser.save_screenshot(str(shots / "04-saved.png"))

    browser.switch_to.window(second)
    assert states(browser) == ["bus-sleep"] * len(NODES)
    seen_second = log_lines(browser)
    browser.save_screenshot(str(shots / "05-second-client.png"))
    browser.switch_to.window(first)
    # The second client saw every call, the frame and the pause, as the first did (the
    # first alone was told of its own bad arguments and of the saved scenario).
    seen_first = [line for line in log_lines(browser)
                  if "takes 1 argument" not in line and "saved as a scenario" not in line]
    assert seen_second == seen_first

    errors = [e for e in browser.get_log("browser") if e["level"] in ("SEVERE", "ERROR")]
    assert not errors, errors

    browser.find_element("id", "stop").click()
    code, out, err = panel.wait()
    assert code == 0, out + err
    assert re.search(r"panel on 127\.0\.0\.1:\d+: 3 clients", out), out
    assert "socketcand on" not in out, out
    # The panel's calls are in the outputs as a scenario's calls are.
    live_events = panel.out_dir / "events.jsonl"
    calls = [json.loads(line) for line in live_events.read_text().splitlines()]
    calls = [r for r in calls if r["type"] == "script"]
    assert [c["name"] for c in calls if c["node"] == "Gateway"][:1] == ["Nm_NetworkRequest"], calls
    assert sum(1 for c in calls if c["name"] == "Nm_NetworkRelease") == len(NODES), calls

    # The saved scenario reproduces the run without --live: the same states at the same
    # times, up to the moment it was saved (its end).
    scenario = tmp_path / "saved.yaml"
    scenario.write_text(saved)
    end_ns = int(re.search(r"^end: (\d+)ns$", saved, re.M).group(1))
    again = subprocess.run([os.environ["KAVREL_SIM"], str(scenario), "--out", str(tmp_path / "again")],
                           capture_output=True, text=True, timeout=120)
    assert again.returncode == 0, again.stdout + again.stderr
    replayed = state_changes(tmp_path / "again" / "events.jsonl", end_ns)
    assert replayed == state_changes(live_events, end_ns)
    assert len(replayed) >= 4 * len(NODES)

    (shots / "latency.txt").write_text(f"click to state shown: {latency_ms:.1f} ms, "
                                       f"on screen: {painted_ms:.1f} ms\n")
    print(f"panel latency, click to state shown: {latency_ms:.1f} ms, on screen {painted_ms:.1f} ms")
    assert latency_ms < 2000


def test_cause_links_and_interaction_layer_bands(browser, tmp_path):
    # data/causes-and-il.yaml at ten times real time: BodyCtrl woken by Gateway's PDU at
    # 10 s, both by a frame from outside at 20 s, their layers active until 500 ms.
    live = LivePanel(tmp_path / "out", scenario=DATA / "causes-and-il.yaml", until="30s")
    try:
        browser.get(live.url)
        wait_for(browser, "return document.body.dataset.ready === 'true'")
        from selenium.webdriver.support.ui import Select
        Select(browser.find_element("id", "speed")).select_by_value("10")
        wait_for(browser, "return parseFloat(document.getElementById('clock').textContent) > 21")
        browser.find_element("id", "pause").click()
        wait_for(browser, "return document.body.dataset.paused === 'true'")
        links = browser.execute_script("return kavrelPanel.causeLinks()")
        # Up to the lane above (Gateway's), up to the bus's row, and stems for the timers.
        to_gateway = [l for l in links if l["node"] == 1 and l["to"] == 0]
        assert to_gateway and to_gateway[0]["y1"] < to_gateway[0]["y0"], links
        assert any(l["to"] == -2 and l["y1"] < l["y0"] for l in links if l["node"] == 1), links
        assert any(l["to"] == -1 for l in links), links
        # The line is on the canvas, halfway between its ends. Links and pixel are read in
        # one script: a message still in flight at the pause may move the window and redraw
        # the lines a few pixels on between two calls.
        line, alpha = browser.execute_script("""
            const l = kavrelPanel.causeLinks().find((l) => l.node === 1 && l.to === 0);
            const a = document.getElementById('cause-links').getContext('2d')
                .getImageData(Math.floor(l.x), Math.round((l.y0 + l.y1) / 2), 1, 1).data[3];
            return [l, a];""")
        assert alpha > 0, line
        band = browser.execute_script("return kavrelPanel.ilBand(0)")
        assert [c["active"] for c in band[:2]] == [True, False], band
        # The band under Gateway's state bar is the palette's active colour at 250 ms.
        pixel = browser.execute_script("""
            const c = document.querySelector(".lane[data-node='0'] canvas");
            const now = parseFloat(document.getElementById('clock').textContent) * 1e9;
            const x = Math.round(((0.25e9 - (now - 30e9)) / 30e9) * c.width);
            return Array.from(c.getContext('2d').getImageData(x, Math.round(c.height * 0.65) + 2,
                                                              1, 1).data);""")
        assert pixel[:3] == [0xef, 0x6c, 0x00], pixel
        browser.save_screenshot(str(artefacts() / "06-causes-and-il.png"))
        # A page opened late has each node's current activity from hello.
        browser.switch_to.new_window("tab")
        browser.get(live.url)
        wait_for(browser, "return document.body.dataset.ready === 'true'")
        late = browser.execute_script("return kavrelPanel.ilBand(0)")
        assert late and late[-1] == band[-1], (late, band)
    finally:
        live.kill()


def websocket_frame(text):
    """A client's masked text frame (RFC 6455), for a client that is not a browser."""
    payload = text.encode()
    mask = os.urandom(4)
    header = bytes([0x81]) + (bytes([0x80 | len(payload)]) if len(payload) < 126
                              else bytes([0x80 | 126]) + len(payload).to_bytes(2, "big"))
    return header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


def test_a_client_that_stops_reading_is_disconnected_and_the_run_goes_on(tmp_path):
    import socket
    scenario = write_large_network(tmp_path / "awake", nodes=64, end="3600s", awake=True)
    live = LivePanel(tmp_path / "out", scenario=scenario, until="1200s")
    try:
        client = socket.socket()
        # A small receive buffer: the server's queue for this client fills, not the kernel's.
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        client.settimeout(WAIT_S)
        client.connect((live.host, live.port))
        client.sendall((f"GET /ws?token={live.token} HTTP/1.1\r\nHost: 127.0.0.1:{live.port}\r\n"
                        f"Origin: http://127.0.0.1:{live.port}\r\n" +
                        "".join(f"{k}: {v}\r\n" for k, v in UPGRADE.items()) + "\r\n").encode())
        assert client.recv(12) == b"HTTP/1.1 101"
        # As fast as possible, then never read again: the messages pile up for this client.
        client.sendall(websocket_frame(json.dumps({"op": "speed", "factor": 0})))
        code, out, err = live.wait(timeout=120)
        client.close()
    finally:
        live.kill()
    assert code == 0, out + err
    assert "1 disconnected as slow" in out, out
    # The run went on to its end without the client.
    assert "Run           1200s simulated" in out, out


def test_128_nodes_in_the_panel_at_real_time(browser, tmp_path):
    scenario = write_large_network(tmp_path / "big", nodes=128, end="600s", live=True)
    live = LivePanel(tmp_path / "out", scenario=scenario, until="120s")
    try:
        browser.get(live.url)
        wait_for(browser, "return document.body.dataset.ready === 'true'")
        lane_button(browser, "N000", "request").click()
        all_in(browser, "normal-operation")
        # The page's frames over three seconds with 128 lanes going.
        frames = browser.execute_async_script("""
            const done = arguments[0], t0 = performance.now();
            let n = 0, last = t0, worst = 0;
            function f(t) {
              n++; worst = Math.max(worst, t - last); last = t;
              if (t - t0 < 3000) requestAnimationFrame(f);
              else done({fps: n * 1000 / (t - t0), worstMs: worst});
            }
            requestAnimationFrame(f);""")
        # A click on a row of the whole-run overview opens that node's lane.
        point = browser.execute_script("""
            const c = document.getElementById('history-canvas'), o = window.KavrelOverview;
            const r = c.getBoundingClientRect();
            return {x: r.left + 20, y: r.top + o.BAND_H + o.GAP + (100 + 0.5) * o.rowHeight(128)};""")
        browser.execute_script(
            "document.getElementById('history-canvas').dispatchEvent(new MouseEvent('click', "
            "{clientX: arguments[0], clientY: arguments[1], bubbles: true}))", point["x"], point["y"])
        assert browser.execute_script(
            "return [...document.querySelectorAll('.lane.picked')].map(l => l.dataset.name)") == ["N100"]
        browser.execute_script("window.scrollTo(0, 0); document.getElementById('awake-box').open = true")
        time.sleep(0.5)
        browser.save_screenshot(str(artefacts() / "128-nodes.png"))
        browser.find_element("id", "stop").click()
        code, out, err = live.wait()
    finally:
        live.kill()
    assert code == 0, out + err
    lateness = re.search(r"lateness (median .*) over", out).group(1)
    (artefacts() / "128-nodes.txt").write_text(
        f"128 nodes at real time: {frames['fps']:.0f} frames/s, worst frame {frames['worstMs']:.0f} ms; "
        f"run lateness {lateness}\n")
    print(f"128 nodes: {frames}, lateness {lateness}")
    assert "0 disconnected as slow" in out, out
