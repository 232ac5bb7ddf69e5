#!/usr/bin/env bash
# Makes docs/viewer.png: `assay view` on the measured soil (NIST SRM 2586 under
# the Rh tube), identified and quantified, with the lines of Pb shown and the
# candidate lines at Fe K-alpha listed, as headless Chromium draws it.
# Needs a build (build/out/assay, or ASSAY_PROGRAM) and Debian's chromium,
# chromium-driver and python3-selenium. Usage: scripts/view-screenshot.sh [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."

program=${ASSAY_PROGRAM:-build/out/assay}
out=${1:-docs/viewer.png}

/usr/bin/python3 - "$program" "$out" <<'EOF'
import re
import subprocess
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.support.ui import WebDriverWait

program, out = sys.argv[1], sys.argv[2]
server = subprocess.Popen(
    [program, "view", "tests/data/spectra/soil-srm2586.msa",
     "--instrument", "tests/data/profiles/rh-50kv-sdd.toml"],
    stdout=subprocess.PIPE, text=True)
driver = None
try:
    line = server.stdout.readline().strip()
    match = re.match(r"^assay view: (http://\S+)$", line)
    if not match:
        sys.exit(f"assay view printed {line!r} instead of its URL")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--window-size=1440,1250", "--hide-scrollbars"):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    wait = WebDriverWait(driver, 120)

    def settled():
        return driver.execute_script("return document.querySelector('#status').dataset.state") != "busy"

    def js(script, *args):
        return driver.execute_script(script, *args)

    driver.get(match.group(1))
    wait.until(lambda d: js("return document.querySelector('#identification').dataset.revision") != "0"
               and settled())
    driver.find_element("id", "element-input").send_keys("Pb")
    wait.until(lambda d: d.find_elements("css selector", "#element-lines li") and settled())
    over = driver.find_element("css selector", "#plot .u-over")
    x = js("return window.viewer.plots[0].valToPos(6.404, 'x')") - over.size["width"] / 2
    ActionChains(driver).move_to_element_with_offset(over, x, 0).click().perform()
    wait.until(lambda d: d.find_elements("css selector", "#candidates li") and settled())
    driver.find_element("id", "quantify").click()
    wait.until(lambda d: d.find_elements("css selector", "#quantification tbody tr") and settled())
    # The pointer over Pb L-alpha, for the readout and the cursor.
    x = js("return window.viewer.plots[0].valToPos(10.55, 'x')") - over.size["width"] / 2
    ActionChains(driver).move_to_element_with_offset(over, x, 40).perform()
    wait.until(lambda d: js("return document.querySelector('#readout-near').textContent"))
    js("window.scrollTo(0, 0)")
    driver.save_screenshot(out)
    print(f"wrote {out}")
finally:
    if driver:
        driver.quit()
    server.terminate()
    server.wait()
EOF
