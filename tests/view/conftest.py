"""Fixtures of the viewer tests: `assay view` on the measured soil, and a
headless Chromium driven by Selenium. Each skips with the reason when what it
needs is missing. ASSAY_PROGRAM names another assay than build/out/assay."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PAGE_DIR = ROOT / "cli" / "view" / "page"
SPECTRUM = ROOT / "tests" / "data" / "spectra" / "soil-srm2586.msa"
PROFILE = ROOT / "tests" / "data" / "profiles" / "rh-50kv-sdd.toml"
URL_LINE = re.compile(r"^assay view: (http://127\.0\.0\.1:\d+/)\?token=(\S+)$")


class Server:
    def __init__(self, base, token):
        self.base = base    # http://127.0.0.1:PORT/
        self.token = token

    @property
    def page_url(self):
        return f"{self.base}?token={self.token}"


def assay_program():
    program = Path(os.environ.get("ASSAY_PROGRAM", ROOT / "build" / "out" / "assay"))
    if not os.access(program, os.X_OK):
        pytest.skip(f"{program} is not built")
    shown = subprocess.run([str(program), "--help"], capture_output=True, text=True)
    if not re.search(r"^\s+view\s", shown.stdout, re.MULTILINE):
        pytest.skip(f"{program} has no view command yet")
    return program


def run_server(spectra):
    """assay view on the spectra with the soils' instrument, until the generator closes."""
    program = assay_program()
    proc = subprocess.Popen([str(program), "view", *map(str, spectra), "--instrument", str(PROFILE)],
                            cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline().strip()
        match = URL_LINE.match(line)
        if not match:
            proc.kill()
            _, err = proc.communicate()
            pytest.fail(f"assay view printed {line!r} instead of its URL; stderr: {err}")
        yield Server(match.group(1), match.group(2))
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        proc.stderr.close()


@pytest.fixture(scope="module")
def server():
    yield from run_server([SPECTRUM])


@pytest.fixture(scope="module")
def two_soils():
    yield from run_server([SPECTRUM, SPECTRUM.with_name("soil-srm2587.msa")])


@pytest.fixture(scope="module")
def downloads(tmp_path_factory):
    return tmp_path_factory.mktemp("downloads")


@pytest.fixture(scope="module")
def browser(downloads):
    webdriver = pytest.importorskip("selenium.webdriver", reason="selenium is not installed "
                                    "(apt-get install python3-selenium)")
    from selenium.webdriver.chrome.service import Service

    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not chromium:
        pytest.skip("chromium is not installed (apt-get install chromium)")
    if not os.access(driver_path, os.X_OK):
        pytest.skip("chromedriver is not installed (apt-get install chromium-driver)")
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for arg in ("--headless=new", "--no-sandbox", "--window-size=1400,1000"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    options.add_experimental_option("prefs", {
        "download.default_directory": str(downloads),
        "download.prompt_for_download": False,
    })
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    yield driver
    driver.quit()
