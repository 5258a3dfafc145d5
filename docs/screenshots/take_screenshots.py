"""Takes the pictures in this folder: the live panel and report.html for example 01, a
128-node network and a day-long run, in headless Chromium (tests/support).
    /usr/bin/python3 docs/screenshots/take_screenshots.py BUILD_DIR
kavrel-sim runs in its own process group, killed with it; its outputs go to a temporary
folder that is removed at the end."""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import headless_chromium  # noqa: E402
from large_network import write_large_network  # noqa: E402

HERE = pathlib.Path(__file__).parent
WAIT_S = 180
# The reports fit 1280 px; the panel's lanes share a row with their controls and need
# more for their 30 s to show the cause lines and the interaction-layer bands.
REPORT_SIZE = (1280, 860)
PANEL_SIZE = (1680, 860)
# The outside ECU's last wake-up is at 24 h, so that a picture taken just after it shows
# the whole day above and the wake-up with its causes in the lanes.
SLEEPY_DAY = """name: A day of the body bus, woken every two hours
end: 26h
buses: [{name: body, database: EXAMPLES/body.dbc}]
nodes:
  Gateway:    {callbacks: {Nm_NetworkStartInd: [Nm_PassiveStartUp]}}
  BodyCtrl:   {callbacks: {Nm_NetworkStartInd: [Nm_PassiveStartUp]}}
  DoorFL:     {callbacks: {Nm_NetworkStartInd: [Nm_PassiveStartUp]}}
  DoorFR:     {callbacks: {Nm_NetworkStartInd: [Nm_PassiveStartUp]}}
  SeatDriver: {callbacks: {Nm_NetworkStartInd: [Nm_PassiveStartUp]}}
  Climate:    {callbacks: {Nm_NetworkStartInd: [Nm_PassiveStartUp]}}
inject:
  - {at: 2h, id: 0x53F, data: "3F 01 00 00 00 00 00 00", period: 2h, count: 12}
"""


def run(sim, scenario, out, *options):
    subprocess.run([sim, str(scenario), "--out", str(out), "--quiet", *options], check=False,
                   timeout=600)
    return out


def report_shot(driver, report, name, scroll_to=None):
    driver.set_window_size(*REPORT_SIZE)
    driver.get(report.resolve().as_uri())
    headless_chromium.wait_for(driver, "return document.body.dataset.overviewReady === 'true'",
                               WAIT_S, 0.1)
    if scroll_to:
        driver.execute_script(f"document.getElementById('{scroll_to}').scrollIntoView()")
    time.sleep(0.5)
    driver.save_screenshot(str(HERE / name))


class Live:
    def __init__(self, sim, scenario, out, until):
        self.process = subprocess.Popen(
            [sim, str(scenario), "--live", "--panel", "127.0.0.1:0", "--until", until,
             "--out", str(out)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            start_new_session=True)
        self.url = None
        announced = threading.Event()

        def read():
            for line in self.process.stdout:
                if line.startswith("Panel"):
                    self.url = line.split()[1]
                    announced.set()
        threading.Thread(target=read, daemon=True).start()
        announced.wait(60)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait(timeout=60)


def panel_shot(driver, sim, scenario, out, name, until="600s", setup=None, ready=None,
               scroll_to=None):
    live = Live(sim, scenario, out, until)
    try:
        driver.set_window_size(*PANEL_SIZE)
        driver.get(live.url)
        headless_chromium.wait_for(driver, "return document.body.dataset.ready === 'true'",
                                   WAIT_S, 0.1)
        if setup:
            setup(driver)
        if ready:
            headless_chromium.wait_for(driver, ready, WAIT_S, 0.2)
        if scroll_to:
            driver.execute_script(f"document.getElementById('{scroll_to}').scrollIntoView()")
        else:
            driver.execute_script("document.getElementById('awake-box').open = true")
        time.sleep(0.6)
        driver.save_screenshot(str(HERE / name))
    finally:
        live.stop()


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "build")
    sim = str(build / "sim" / "cli" / "kavrel-sim")
    work = pathlib.Path(tempfile.mkdtemp(prefix="kavrel-shots-"))
    driver = headless_chromium.start(*REPORT_SIZE, WAIT_S)
    try:
        example = ROOT / "examples" / "01-startup-shutdown.yaml"
        report_shot(driver, run(sim, example, work / "01") / "report.html", "report-01.png")
        # At 26 s the lanes' 30 s hold the whole example: the start, the repeat-message time,
        # the releases by the interaction layers' sleep time, the NM timeout and the
        # wait-bus-sleep time as causes, under each state the layer's band.
        panel_shot(driver, sim, example, work / "01-live", "panel-01.png",
                   ready="return parseFloat(document.getElementById('clock').textContent) > 26")

        big = write_large_network(work / "big", nodes=128, end="60s")
        report_shot(driver, run(sim, big, work / "big-out") / "report.html", "report-128.png",
                    scroll_to="overview-section")
        driver.get((work / "big-out" / "timeline.svg").resolve().as_uri())
        time.sleep(0.5)
        driver.save_screenshot(str(HERE / "timeline-128.png"))
        big_live = write_large_network(work / "big-live", nodes=128, end="600s", live=True)

        def request_first(d):
            d.find_element("css selector", ".lane[data-node='0'] button[data-action='request']").click()
        # The lanes, where the nodes woken by N000's NM PDU have their cause drawn to its lane.
        panel_shot(driver, sim, big_live, work / "big-live-out", "panel-128.png",
                   setup=request_first, scroll_to="streams",
                   ready="return document.querySelectorAll(\".lane[data-state='normal-operation']\")"
                         ".length === 128 && "
                         "parseFloat(document.getElementById('clock').textContent) > 20")

        day = ROOT / "tests" / "reports" / "day-long-run.yaml"
        report_shot(driver, run(sim, day, work / "day", "--outputs", "report") / "report.html",
                    "report-day.png")

        # Live, a day of the awake body bus sends more than a page can take as fast as
        # possible (the server rightly drops it as slow); a day of a bus that an outside
        # ECU wakes every two hours shows the whole-day history as well.
        sleepy = work / "sleepy.yaml"
        sleepy.write_text(SLEEPY_DAY.replace("EXAMPLES", str(ROOT / "examples")))

        def fastest(d):
            # 1000 times real time (the fastest paced speed): a day in 86 s. As fast as
            # possible would end the run before the picture.
            from selenium.webdriver.support.ui import Select
            d.execute_script("document.getElementById('speed').add(new Option('1000 x', '1000'))")
            Select(d.find_element("id", "speed")).select_by_value("1000")
            # Paused by the page itself in the frame after the wake-up at 24 h (a frame
            # is some 16 s of the run), so that it is still in the lanes' 30 s.
            d.execute_script("""
                const clock = document.getElementById('clock');
                (function watch() {
                  if (parseFloat(clock.textContent) > 86401) document.getElementById('pause').click();
                  else requestAnimationFrame(watch);
                })();""")
        panel_shot(driver, sim, sleepy, work / "day-live", "panel-day.png", until="25h",
                   setup=fastest, ready="return document.body.dataset.paused === 'true'")
    finally:
        driver.quit()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
