"""The `tessel ui` page in a real browser (headless chromium driven by
selenium), against the simulated instrument (ASRL42::INSTR) and a pty
(ASRL8::INSTR).  A screenshot of the page is left in the build tree's
artifacts/ui.png."""
import os
import re
import shutil
import time

import pytest

from conftest import PTY, SIM, TESSEL, kernel_baud_rate

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
    SELENIUM = None
except ImportError as missing:
    SELENIUM = "python3-selenium is not installed (%s)" % missing

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
CHROMEDRIVER = shutil.which("chromedriver")
MISSING = [reason for reason in (
    SELENIUM,
    None if CHROMIUM else "chromium is not installed",
    None if CHROMEDRIVER else "chromedriver (chromium-driver) is not installed") if reason]
pytestmark = pytest.mark.skipif(bool(MISSING), reason="; ".join(MISSING) + ": scripts/setup.sh "
                                "installs them")

ARTIFACTS = os.environ.get("TESSEL_ARTIFACTS") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.abspath(TESSEL))), "artifacts")


@pytest.fixture
def browser(tmp_path, env):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1200,1800", "--user-data-dir=%s" % (tmp_path / "chromium")):
        options.add_argument(argument)
    # The browser's home is the test's too: nothing of the user's is read.
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER, env=env), options=options)
    yield driver
    driver.quit()


class Page:
    def __init__(self, driver, ui):
        self.driver = driver
        self.ui = ui
        driver.get(ui.url)

    def wait(self, condition, what, timeout=20):
        return WebDriverWait(self.driver, timeout, poll_frequency=0.01).until(
            lambda _: condition(), message=what)

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def row(self, resource):
        return self.wait(lambda: self.driver.find_elements(
            By.CSS_SELECTOR, '#resources tr[data-resource="%s"]' % resource), "a row of " + resource)[0]

    def open(self, resource):
        self.row(resource).find_element(By.TAG_NAME, "button").click()
        self.wait(lambda: self.find("#port-title").text == resource, "the port shown")
        self.wait(lambda: self.find("#lines").get_attribute("data-watching") == resource,
                  "the lines shown")

    def text(self, css):
        return self.find(css).text


@pytest.fixture
def page(browser, ui):
    return Page(browser, ui)


def test_page_shows_the_mapped_simulated_port_and_answers_a_query(page):
    row = page.row(SIM)
    assert "sim:scpi" in row.text
    page.open(SIM)
    data = page.find("#console-data")
    data.send_keys("*IDN?", Keys.ENTER)
    page.wait(lambda: "Tessel,SIM-DMM,0,1.0" in page.text("#console-out"), "the answer")
    data.clear()
    data.send_keys("DATA?", Keys.ENTER)
    page.wait(lambda: "binary block, 106 bytes" in page.text("#console-out"), "the block")
    assert "000000  23 33 31 30 30 00 01 02" in page.text("#console-out")
    # The history comes back with the arrow keys.
    data.send_keys(Keys.ARROW_UP, Keys.ARROW_UP)
    assert data.get_attribute("value") == "*IDN?"


def test_page_changes_the_baud_rate_of_the_pty_and_shows_a_refusal(page, pty_port):
    page.open(PTY)
    # Typed over, as a user does: clearing a field is a change of its own.
    page.find('#settings input[data-name="VI_ATTR_ASRL_BAUD"]').send_keys(
        Keys.CONTROL, "a", Keys.NULL, "19200", Keys.ENTER)
    page.wait(lambda: kernel_baud_rate(pty_port.slave) == 19200, "19200 baud on the pty")
    page.wait(lambda: "19200 baud" in page.text("#line-settings"), "the new line settings")
    page.find('#settings input[data-name="VI_ATTR_ASRL_BAUD"]').send_keys(
        Keys.CONTROL, "a", Keys.NULL, "7", Keys.ENTER)
    page.wait(lambda: "VI_ERROR_NSUP_ATTR_STATE" in page.text("#setting-error"), "the refusal")
    assert kernel_baud_rate(pty_port.slave) == 19200


def test_page_shows_a_cts_change_of_the_simulated_device_within_200_ms(page):
    page.open(SIM)
    cts = page.find("#line-cts")
    assert cts.get_attribute("data-state") == "asserted"
    # The simulated device loops RTS back to CTS.
    changed = time.time() * 1000
    page.ui.ok("POST", "/api/settings", {"resource": SIM, "name": "ASRL_RTS_STATE", "value": "0"})
    page.wait(lambda: cts.get_attribute("data-state") == "unasserted", "CTS unasserted")
    event, shown = int(cts.get_attribute("data-ms")), int(cts.get_attribute("data-shown"))
    # The browser's clock and this one are the machine's.
    assert changed - 5 <= event <= shown
    assert shown - changed < 200, "CTS shown %d ms after the change" % (shown - changed)
    page.wait(lambda: re.search(r"\d\d\.\d{3}\s+cts\s+unasserted", page.text("#log")), "the log entry")
    print("CTS shown %d ms after the change, %d ms after its event" % (shown - changed, shown - event))


def test_page_plots_the_answers_of_a_repeated_query(page):
    page.open(SIM)
    interval = page.find("#plot-interval")
    interval.clear()
    interval.send_keys("50")
    page.find("#plot-start").click()
    plot = page.find("#plot")
    page.wait(lambda: int(plot.get_attribute("data-points")) >= 10, "ten points")
    drawn = page.driver.execute_script("""
        const canvas = document.getElementById('plot');
        const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let blue = 0;
        for (let i = 0; i < pixels.length; i += 4)
          if (pixels[i] === 0x0b && pixels[i + 1] === 0x57 && pixels[i + 2] === 0xd0) blue++;
        return blue;""")
    assert drawn > 10
    # Paused from the keyboard: no more points come.
    plot.send_keys(" ")
    page.wait(lambda: page.text("#plot-start") == "Start", "paused")
    points = int(plot.get_attribute("data-points"))
    page.ui.ok("POST", "/api/query", {"resource": SIM, "data": "*IDN?"})
    assert int(plot.get_attribute("data-points")) == points
    plot.send_keys("+")
    assert int(plot.get_attribute("data-drawn")) <= points
    os.makedirs(ARTIFACTS, exist_ok=True)
    assert page.driver.save_screenshot(os.path.join(ARTIFACTS, "ui.png"))
