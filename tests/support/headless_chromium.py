"""Headless Chromium for the browser tests (Debian's chromium, chromium-driver and
python3-selenium): one way to start it, and a wait for a page script's answer.
KAVREL_CHROMIUM and KAVREL_CHROMEDRIVER name other installations."""

import os

import pytest

CHROMIUM = os.environ.get("KAVREL_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("KAVREL_CHROMEDRIVER", "/usr/bin/chromedriver")


def start(width, height, wait_s):
    """A headless Chromium with a window of width x height; skips the test when Chromium is
    not installed. Its sandbox is off only for root, where Chromium refuses to run with it."""
    if not os.access(CHROMIUM, os.X_OK):
        pytest.skip(f"Chromium is not installed ({CHROMIUM})")
    assert os.access(CHROMEDRIVER, os.X_OK), f"{CHROMEDRIVER} missing (Debian chromium-driver)"
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    arguments = ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage",
                 f"--window-size={width},{height}", "--force-device-scale-factor=1"]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        arguments.append("--no-sandbox")
    for argument in arguments:
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(wait_s)
    driver.set_script_timeout(wait_s)
    return driver


def wait_for(driver, script, timeout, poll_s):
    """The first truthy answer of script in the page, polled every poll_s seconds."""
    from selenium.webdriver.support.ui import WebDriverWait
    return WebDriverWait(driver, timeout, poll_frequency=poll_s).until(
        lambda d: d.execute_script(script))
