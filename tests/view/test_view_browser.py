"""`assay view` in a real browser: the page draws the measured soil, identifies
it, shows an element's lines, asks for candidates, refits when an element is
added or removed, quantifies and exports; and the server answers only
requests with the token, serving nothing beyond the page's own files."""

import base64
import http.client
import json
import urllib.parse
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

PAGE_DIR = Path(__file__).resolve().parents[2] / "cli" / "view" / "page"

WAIT_S = 120  # a cap against a hung page, not a measured time

# The page's colours of the first spectrum's counts, the residual and the
# typed element's line markers (app.js).
COUNTS_RGB = (0x1F, 0x4E, 0x9C)
SECOND_COUNTS_RGB = (0xB5, 0x51, 0x2A)
RESIDUAL_RGB = (0x44, 0x44, 0x44)
LINE_RGB = (0x0A, 0x7D, 0x8C)


# ---- the server without a browser ----

def get(server, path):
    """Sends the path as written (no normalisation of '..'); status and body."""
    host, port = urllib.parse.urlsplit(server.base).netloc.split(":")
    conn = http.client.HTTPConnection(host, int(port))
    try:
        conn.request("GET", path)
        res = conn.getresponse()
        return res.status, res.read()
    finally:
        conn.close()


@pytest.mark.parametrize("path", ["/", "/index.html", "/app.js", "/api/spectra", "/api/lines?z=26"])
@pytest.mark.parametrize("token", [None, "wrong"])
def test_requests_without_the_token_are_refused(server, path, token):
    if token is not None:
        path += ("&" if "?" in path else "?") + "token=" + token
    status, _ = get(server, path)
    assert status == 403


@pytest.mark.parametrize("path", [
    "/../../etc/passwd",
    "/%2e%2e/%2e%2e/etc/passwd",
    "/..%2f..%2f..%2fetc%2fpasswd",
    "/app.js/../../../etc/passwd",
    "/cli/view/page/app.js",
    "/no-such-file.js",
    "/api/no-such-call",
])
def test_nothing_beyond_the_page_files_is_served(server, path):
    status, body = get(server, path + "?token=" + server.token)
    assert status == 404
    assert b"root:" not in body


@pytest.mark.parametrize("name", sorted(p.name for p in PAGE_DIR.iterdir()
                                        if p.suffix in (".html", ".js", ".css")))
def test_page_files_are_served_as_in_the_tree(server, name):
    status, body = get(server, f"/{name}?token={server.token}")
    assert status == 200
    assert body == (PAGE_DIR / name).read_bytes()


# ---- the page ----

def wait(driver, condition):
    from selenium.webdriver.support.ui import WebDriverWait
    return WebDriverWait(driver, WAIT_S).until(lambda d: condition())


def js(driver, script, *args):
    return driver.execute_script(script, *args)


def status(driver):
    return js(driver, "const s = document.querySelector('#status');"
                      "return [s.dataset.state, s.textContent];")


def settled(driver):
    return status(driver)[0] != "busy"


def answered(driver, ready):
    """Waits until the page has done what ready() looks for and nothing is
    pending, or its status line shows an error; fails on the error."""
    wait(driver, lambda: status(driver)[0] == "error" or (ready() and settled(driver)))
    state, text = status(driver)
    assert state == "ok", text
    return text


def symbols(driver, selector):
    return js(driver, "return [...document.querySelectorAll(arguments[0])]"
                      ".map(e => e.dataset.symbol);", selector)


def revision(driver):
    return int(js(driver, "return document.querySelector('#identification').dataset.revision"))


def refit(driver, action):
    """Does what should refit, waits for the new identification; the status."""
    before = revision(driver)
    action()
    return answered(driver, lambda: revision(driver) > before)


def coloured_pixels(driver, plot, rgb, tolerance=24):
    """Pixels of about the colour inside the plotting area of plot 0 (main)
    or 1 (residual): the curves and markers, not the axes."""
    return js(driver, """
        const [u, rgb, tol] = [window.viewer.plots[arguments[0]], arguments[1], arguments[2]];
        const b = u.bbox;
        const d = u.ctx.getImageData(b.left, b.top, b.width, b.height).data;
        let n = 0;
        for (let i = 0; i < d.length; i += 4)
          if (d[i + 3] > 0 && Math.abs(d[i] - rgb[0]) <= tol && Math.abs(d[i + 1] - rgb[1]) <= tol
              && Math.abs(d[i + 2] - rgb[2]) <= tol) n++;
        return n;""", plot, list(rgb), tolerance)


def click_at_energy(driver, kev):
    from selenium.webdriver.common.action_chains import ActionChains
    over = driver.find_element("css selector", "#plot .u-over")
    x = js(driver, "return window.viewer.plots[0].valToPos(arguments[0], 'x')", kev)
    # Offsets are from the element's centre.
    ActionChains(driver).move_to_element_with_offset(over, x - over.size["width"] / 2, 0).click().perform()


def opened(browser, server):
    """The page, once it has identified the first spectrum; afterwards, fails
    on any script error the page met."""
    browser.get_log("browser")  # the previous page's
    browser.get(server.page_url)
    answered(browser, lambda: revision(browser) >= 1)
    yield browser
    errors = [e["message"] for e in browser.get_log("browser")
              if e["level"] == "SEVERE" and e["source"] == "javascript"]
    assert not errors


@pytest.fixture
def page(server, browser):
    yield from opened(browser, server)


@pytest.fixture
def two_soils_page(two_soils, browser):
    yield from opened(browser, two_soils)


def test_plot_draws_and_lists_the_soil_elements(page):
    assert coloured_pixels(page, 0, COUNTS_RGB) > 500
    assert coloured_pixels(page, 1, RESIDUAL_RGB) > 100
    present = symbols(page, "#identification tbody tr")
    assert {"Fe", "Ca"} <= set(present)
    fe = page.find_elements("css selector", '#identification tbody tr[data-symbol="Fe"] td')
    assert float(fe[1].text) > 10  # significance in sigma

    log_image = js(page, "return window.viewer.plots[0].ctx.canvas.toDataURL()")
    page.find_element("id", "log-scale").click()
    assert js(page, "return window.viewer.plots[0].ctx.canvas.toDataURL()") != log_image
    # On a linear scale the fit covers much of the counts.
    assert coloured_pixels(page, 0, COUNTS_RGB) > 50


def test_spectra_overlay_and_the_selected_one_is_identified(two_soils_page):
    page = two_soils_page
    # The soils' calibrations differ: both are drawn on the shared energy axis.
    assert coloured_pixels(page, 0, COUNTS_RGB) > 300
    assert coloured_pixels(page, 0, SECOND_COUNTS_RGB) > 300
    assert "soil-srm2586.msa" in status(page)[1]

    radios = page.find_elements("css selector", "#spectra input[type=radio]")
    text = refit(page, radios[1].click)
    assert "soil-srm2587.msa" in text
    assert "Fe" in symbols(page, "#identification tbody tr")

    page.find_elements("css selector", "#spectra input[type=checkbox]")[0].click()
    assert coloured_pixels(page, 0, COUNTS_RGB) == 0
    assert coloured_pixels(page, 0, SECOND_COUNTS_RGB) > 300


def test_typed_element_shows_its_lines(page):
    assert coloured_pixels(page, 0, LINE_RGB) == 0
    page.find_element("id", "element-input").send_keys("pb")
    answered(page, lambda: page.find_elements("css selector", "#element-lines li"))
    lines = [li.text for li in page.find_elements("css selector", "#element-lines li")]
    assert all(t.startswith("Pb ") for t in lines), lines
    assert coloured_pixels(page, 0, LINE_RGB) > 50


def test_candidates_add_and_remove_refit(page):
    # Fe K-L3 at 6.404 keV: Fe ranks first.
    click_at_energy(page, 6.404)
    answered(page, lambda: page.find_elements("css selector", "#candidates li"))
    assert symbols(page, "#candidates li")[0] == "Fe"

    # Au L3-M5 at 9.713 keV; Au is not in this soil.
    assert "Au" not in symbols(page, "#identification tbody tr")
    click_at_energy(page, 9.713)
    answered(page, lambda: "Au" in symbols(page, "#candidates li"))
    text = refit(page, lambda: page.find_element("css selector", '#candidates li[data-symbol="Au"]').click())
    assert "Au" in text
    assert "Au" in symbols(page, "#identification tbody tr") + symbols(page, "#possible li")
    assert symbols(page, "#knowledge .expected .chip") == ["Au"]

    text = refit(page, lambda: page.find_element(
        "css selector", '#identification tbody tr[data-symbol="Ca"] button.remove').click())
    assert "Ca" in text
    present = symbols(page, "#identification tbody tr")
    assert "Ca" not in present and "Fe" in present
    assert symbols(page, "#knowledge .excluded .chip") == ["Ca"]


def check_json(text):
    shown = json.loads(text)
    assert "Fe" in [e["symbol"] for e in shown["identification"]["elements"]]
    assert "Fe" in [a["symbol"] for a in shown["quantification"]["analytes"]]


def check_svg(text):
    root = ET.fromstring(text)
    assert root.tag == "{http://www.w3.org/2000/svg}svg"
    paths = [p.get("d") for p in root.iter("{http://www.w3.org/2000/svg}path")]
    assert len(paths) >= 4 and all(paths)  # counts, background, fit, residual
    assert "NaN" not in text and "undefined" not in text and "Infinity" not in text


def check_png(text):
    prefix = "data:image/png;base64,"
    assert text.startswith(prefix)
    assert base64.b64decode(text[len(prefix):])[:8] == PNG_SIGNATURE


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def downloaded(path):
    """The file once the browser has finished writing it, else None."""
    partial = path.with_name(path.name + ".crdownload")
    return path.read_bytes() if path.exists() and not partial.exists() else None


def test_quantify_and_exports(page, downloads):
    page.find_element("id", "quantify").click()
    answered(page, lambda: page.find_elements("css selector", "#quantification tbody tr"))
    rows = {tr.get_attribute("data-symbol"): [float(td.text) for td in tr.find_elements("css selector", "td")[1:]]
            for tr in page.find_elements("css selector", "#quantification tbody tr")}
    assert set(rows) == set(symbols(page, "#identification tbody tr"))
    fraction, uncertainty = rows["Fe"]
    assert 0 < fraction < 100  # percent of the mass
    # Fe is measured at far over 100 sigma: its uncertainty, in percent of the
    # mass as the fraction is, is a small part of it.
    assert 0 < uncertainty < fraction / 3, f"Fe {fraction} % +- {uncertainty} % of the mass"
    assert page.find_element("id", "standardless").text == "standardless"

    for button, check in [("export-json", check_json), ("export-svg", check_svg), ("export-png", check_png)]:
        js(page, "window.lastExport = null")
        page.find_element("id", button).click()
        shown = wait(page, lambda: js(page, "return window.lastExport"))
        check(shown["text"])
        saved = wait(page, lambda: downloaded(downloads / shown["name"]))
        if button == "export-png":
            assert saved[:8] == PNG_SIGNATURE
        else:
            assert saved.decode("utf-8") == shown["text"]


def test_server_errors_show_in_the_status_line(page, server):
    path = "/api/lines?z=0"
    code, body = get(server, path + "&token=" + server.token)
    assert code in (400, 404)
    message = json.loads(body)["error"]
    js(page, "window.viewer.run('Lines', () => window.viewer.request('GET', arguments[0]))", path[1:])
    wait(page, lambda: status(page)[0] == "error")
    assert status(page)[1] == message
