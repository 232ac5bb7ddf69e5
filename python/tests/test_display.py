"""How results look: the tables print() and the REPL show, their HTML, and plots."""

import dataclasses
import subprocess
import sys
import warnings

import numpy as np
import pytest

from assay import (Analyser, Fit, Identification, Instrument, InvalidArgument, InvalidType,
                   NoResult, Spectrum,
                   read_spectrum)
from assay.core import BlockResult
from conftest import REPOSITORY, STEEL, subprocess_env

DATA = REPOSITORY / "tests" / "data"


def _measured(profile, name):
    instrument = Instrument.from_toml(DATA / "profiles" / f"{profile}.toml")
    return instrument.analyser(), read_spectrum(DATA / "spectra" / f"{name}.msa")


@pytest.fixture(scope="module")
def iron():
    """Identification, quantification (Cd is not in the spectrum) and fit of
    the measured pure Fe."""
    analyser, spectrum = _measured("rh-30kv-sdd", "pure-fe")
    with analyser:
        return {"spectrum": spectrum, "identify": analyser.identify(spectrum),
                "quantify": analyser.quantify(spectrum, ["Fe", "Cr", "Cd"]),
                "fit": analyser.fit(spectrum, ["Fe", "Cr"])}


@pytest.fixture(scope="module")
def steel(analyser, steel_spectrum):
    """Calibration and a 2 x 2 block of the simulated steel, one pixel empty."""
    block = np.stack([steel_spectrum.counts] * 3 + [0 * steel_spectrum.counts]).reshape(2, 2, -1)
    return {"calibrate": analyser.calibrate(steel_spectrum, STEEL),
            "block": analyser.analyse_block(block, list(STEEL), offset_ev=0.0, gain_ev=10.0,
                                            live_time_s=100.0)}


@pytest.mark.parametrize("kind, says", [
    ("spectrum", lambda s: ["pure-fe.msa: EMSA/MSA, 4096 channels", "-0.40 to 40.55 keV",
                            "(10 eV/channel)", "live time 30 s", f"{s.counts.sum():.4g} counts"]),
    ("identify", lambda r: [f"{len(r.z)} elements present", f"{len(r.possible)} possible",
                            f"{len(r.instrument_lines)} instrument lines",
                            f"reduced chi-square {r.reduced_chi_square:.2f}",
                            "Energy calibration: kept"]),
    ("quantify", lambda q: ["Mass %", "± rel %", "Sum", "Not identified in the spectrum: Cd"]),
    ("fit", lambda f: [f"reduced chi-square {f.reduced_chi_square:.2f}", "± sd"]),
    ("calibrate", lambda c: ["4 coefficients", "Certified %", "Coefficient"]),
    ("block", lambda b: ["2 x 2 pixels, amounts of 4 elements; 3 analysed", "Mean sd",
                         "Not analysed: 1 no counts"]),
])
def test_results_print_as_short_tables_not_arrays(iron, steel, kind, says):
    result = {**iron, **steel}[kind]
    text = str(result)
    assert repr(result) == text
    for words in says(result):
        assert words in text, words
    # No array is dumped: numpy writes array( and elides long ones with "...".
    assert "array(" not in text and "..." not in text and len(text.splitlines()) < 25
    assert result._repr_html_().startswith('<div class="assay-result">')


def _table(text):
    """{first cell: cells} of the rows beneath a printed result's rule."""
    lines = text.splitlines()
    rule = next(i for i, line in enumerate(lines) if line.strip() and set(line.strip()) == {"-"})
    rows = {}
    for line in lines[rule + 1:]:
        cells = line.split()
        if line.startswith("  ") and not line.startswith("   ") and cells and (
                len(cells[0]) <= 2 or cells[0] == "Sum") and cells[0][0].isupper():
            rows.setdefault(cells[0], cells)
    return rows


def test_identification_rows_are_the_result_s_elements(iron):
    r = iron["identify"]
    rows = _table(str(r))
    assert list(rows) == r.elements
    for i, element in enumerate(r.elements):
        assert rows[element][1:] == [str(r.z[i]), f"{r.amounts[i]:.4g}",
                                     f"{r.significance[i]:.1f}", "sigma",
                                     f"{r.detection_limit[i]:.2g}"]


def test_quantification_rows_give_percent_with_uncertainties(iron):
    q = iron["quantify"]
    rows = _table(str(q))
    assert list(rows) == ["Fe", "Cr", "Cd", "Sum"]
    for i, element in enumerate(q.elements):
        f, u = q.fraction[i], q.total_uncertainty[i]
        assert rows[element][1:4] == [f"{100 * f:.3f}", f"{100 * f * u:.3f}", f"{100 * u:.2f}"]
    assert [rows[e][4] for e in q.elements] == ["yes", "yes", "NO"]
    assert rows["Sum"][1] == f"{100 * q.fraction.sum():.3f}"


def test_block_rows_summarise_the_analysed_pixels(steel):
    b = steel["block"]
    rows = _table(str(b))
    assert list(rows) == list(STEEL)
    for i, element in enumerate(STEEL):
        analysed = b.values[..., i][b.status == 0]
        assert rows[element][1:] == [f"{analysed.mean():.4g}", f"{analysed.min():.4g}",
                                     f"{analysed.max():.4g}",
                                     f"{b.spreads[..., i][b.status == 0].mean():.2g}"]


def test_quantification_on_a_given_background_says_identification_did_not_run(iron):
    analyser, spectrum = _measured("rh-30kv-sdd", "pure-fe")
    with analyser:
        q = analyser.quantify(spectrum, ["Fe"], background=iron["identify"].background)
    assert _table(str(q))["Fe"][4:] == ["not", "run"]
    assert "not run where a background was given" in str(q)


def test_html_escapes_text_and_holds_one_row_per_element(iron):
    r = iron["identify"]
    page = r._repr_html_()
    assert page.count("<tr>") == 1 + len(r.z)
    for element in r.elements:
        assert f">{element}</td>" in page
    odd = Spectrum(np.ones(8), 0.0, 10.0, title="<script>alert('x')</script> & co",
                   path="/tmp/a<b>.msa")
    page = odd._repr_html_()
    assert "<script>" not in page and "<b>" not in page
    assert "&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt; &amp; co" in page
    assert "/tmp/a&lt;b&gt;.msa" in page


def test_hand_made_and_empty_results_print_without_warnings():
    empty = np.zeros(0)
    results = [Identification(np.zeros(0, np.int32), *[empty] * 6),
               Identification(np.array([26]), np.array([0.5]), *[empty] * 5),
               BlockResult.empty(2, 3, 2, quantified=True)]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        texts = [str(r) + r._repr_html_() for r in results]
    assert "No element found present" in texts[0]
    assert _table(str(results[1]))["Fe"] == ["Fe", "26", "0.5", "-", "-"]
    assert "#1" in texts[2] and "nan" in texts[2]
    # Arrays that do not match say so rather than raise: a raising repr breaks tracebacks.
    broken = Fit(np.array([26, 24]), np.array([0.5]), np.array([0.1]), 1.0, empty, empty)
    assert repr(broken).startswith("<Fit that cannot be shown: IndexError")
    assert broken._repr_html_().startswith("&lt;Fit that cannot be shown")


def test_equality_leaves_the_analysed_spectrum_out(iron):
    r = iron["fit"]
    other = dataclasses.replace(r, spectrum=None)
    assert r.spectrum is iron["spectrum"] and other.spectrum is None
    assert r == other


def test_printing_and_html_need_no_matplotlib():
    code = ("import sys, numpy, assay; s = assay.Spectrum(numpy.ones(4), 0.0, 10.0); "
            "str(s); s._repr_html_(); assert 'matplotlib' not in sys.modules")
    subprocess.run([sys.executable, "-c", code], env=subprocess_env(), check=True)


# -- plots ---------------------------------------------------------------------

@pytest.fixture
def pyplot():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    yield plt
    plt.close("all")


def _markers(ax):
    """{label: energy in keV} of the element markers."""
    return {t.get_text(): t.get_position()[0] for t in ax.texts}


@pytest.mark.parametrize("kind, marked", [
    ("identify", {"Si K-L3", "Cr K-L3", "Fe K-L3"}),
    ("quantify", {"Fe K-L3", "Cr K-L3"}),  # Cd, not identified, has no marker
    ("fit", {"Fe K-L3", "Cr K-L3"}),
])
def test_results_plot_counts_background_fit_and_markers(iron, pyplot, tmp_path, kind, marked):
    result = iron[kind]
    ax = result.plot()
    png = tmp_path / f"{kind}.png"
    ax.figure.savefig(png)
    assert png.stat().st_size > 10_000
    measured, background, fit = ax.lines[:3]
    assert [line.get_label() for line in ax.lines[:3]] == ["measured", "background", "fit"]
    assert np.array_equal(measured.get_ydata(), iron["spectrum"].counts)
    assert np.array_equal(measured.get_xdata(), iron["spectrum"].energies_ev / 1000)
    assert np.array_equal(fit.get_ydata(), result.fitted)
    assert set(_markers(ax)) == marked and len(ax.lines) == 3 + len(marked)
    assert _markers(ax)["Fe K-L3"] == pytest.approx(6.40, abs=0.02)
    assert ax.get_yscale() == "log" and ax.get_xlim()[1] == pytest.approx(30.0, abs=0.05)


# Channels of 10 eV from 0 to 20.47 keV; net: where the fit lies above the background.
@pytest.mark.parametrize("z, net_at_ev, peaks, expected", [
    (26, [], None, ("Fe K-L3", 6405)),
    (56, [], None, ("Ba L3-M5", 4466)),  # Ba's K lines lie beyond the last channel
    (38, [1806, 14165], None, ("Sr K-L3", 14165)),  # K before L where both show
    (82, [2342], None, ("Pb M5-N6,7", 2342)),  # the first line the fit shows
    (26, [6405], ([6395.0, 7058.0], [150.0, 160.0]), ("Fe K-L3", 6395)),  # onto its peak
    (26, [6405], ([6300.0], [150.0]), ("Fe K-L3", 6405)),  # a peak too far is not its own
])
def test_main_line_markers(z, net_at_ev, peaks, expected):
    from assay.display import marker_lines
    with Analyser(Instrument.create(tube_voltage_kv=50)) as a:
        lines = a._main_lines([z])
    net = np.zeros(2048)
    net[[round(e / 10) for e in net_at_ev]] = 50.0
    [(label, energy)] = marker_lines([z], lines, 0.0, 10.0, net, peaks)
    assert (label, round(energy)) == expected


def test_element_lines_come_strongest_first_from_the_atomic_data():
    with Analyser(Instrument.create(tube_voltage_kv=50)) as a:
        fe = a.element_lines("Fe")
        with pytest.raises(InvalidArgument, match="atomic number 0 is outside"):
            a.element_lines(0)
    assert fe[0].name == "K-L3" and fe[0].family == "K" and fe[0].relative == 1.0
    assert abs(fe[0].energy_ev - 6404) < 2  # xraylib: Fe KL3 6.4039 keV
    assert [l.relative for l in fe] == sorted((l.relative for l in fe), reverse=True)
    kb = next(l for l in fe if l.name == "K-M3")
    assert 0.05 < kb.relative < 0.2  # K-beta over K-alpha, after absorption and detection


def test_identification_marks_on_its_peaks_and_draws_on_its_calibration(pyplot):
    # The soil's peaks move its calibration 7 channels and identification runs
    # again there: the plot is drawn on that calibration, markers on the peaks.
    analyser, spectrum = _measured("rh-50kv-sdd", "soil-srm2586")
    with analyser:
        r = analyser.identify(spectrum)
    c = r.calibration
    assert c.reidentified
    fig, ax = pyplot.subplots()
    assert r.plot(ax=ax, log=False) is ax and ax.get_yscale() == "linear"
    energies = (c.offset_ev + c.gain_ev * np.arange(spectrum.counts.size)) / 1000
    assert np.allclose(ax.lines[0].get_xdata(), energies)
    markers = _markers(ax)
    assert {"Fe K-L3", "Sr K-L3", "Pb L3-M5"} <= set(markers)  # Pb's K lines lie beyond the range
    for energy in markers.values():
        assert np.min(np.abs(r.peak_energy_ev / 1000 - energy)) < 1e-9


def test_plot_refuses_what_it_cannot_draw(iron, pyplot):
    with pytest.raises(NoResult, match="Identification holds no spectrum.*Analyser.identify"):
        dataclasses.replace(iron["identify"], spectrum=None).plot()
    with pytest.raises(InvalidType, match="ax must be a matplotlib Axes, not str"):
        iron["fit"].plot(ax="left")
    short = dataclasses.replace(iron["fit"], fitted=iron["fit"].fitted[:10])
    with pytest.raises(ValueError, match="fitted has 10 channels, the spectrum 4096"):
        short.plot()
