"""Maps: accuracy on the synthetic steel map, output layout, worker counts,
interruption and resumption, bad input."""

import subprocess
import sys

import h5py
import numpy as np
import pytest

import assay.maps as maps
from assay import Analyser
from assay.coefficients import load_coefficients, save_coefficients
from assay.maps import MapError, MapOptions, run_map
from conftest import stop_on_tile, subprocess_env

ELEMENTS = ["Fe", "Cr", "Ni"]


def _run(small_map, out, **kw):
    kw.setdefault("png", False)
    kw.setdefault("progress", False)
    return run_map(MapOptions(str(small_map), "spectra", str(out), **kw))


def _maps(path):
    with h5py.File(path, "r") as f:
        return {k: f[k][name][:] for k in ("mass_fraction", "uncertainty")
                for name in f.attrs["elements"]} | {
            "names": list(f.attrs["elements"]),
            "fraction": {n: f["mass_fraction"][n][:] for n in f.attrs["elements"]},
            "uncertainty": {n: f["uncertainty"][n][:] for n in f.attrs["elements"]},
            "fit": {n: f["fit"][n][:] for n in f["fit"]}}


@pytest.fixture(scope="module")
def reference(small_map, tmp_path_factory):
    """The map quantified by one thread, elements identified on the mean pixel."""
    out = tmp_path_factory.mktemp("ref") / "ref.h5"
    summary = _run(small_map, out, workers=1, tile=3, png=True)
    return out, summary


def _check_gradients(small_map, fraction):
    """Fe and Cr (majors) per pixel within 2 % relative; Ni (5 to 20 %, under
    the Fe K-beta line) within 2 % on the mean of each row, along its gradient."""
    with h5py.File(small_map, "r") as f:
        truth = {el: f["truth"][el][:] for el in ELEMENTS}
    for el in ("Fe", "Cr"):
        assert np.max(np.abs(fraction[el] / truth[el] - 1)) < 0.02, el
    rows = fraction["Ni"].mean(axis=1) / truth["Ni"].mean(axis=1)
    assert np.max(np.abs(rows - 1)) < 0.02


def test_standardless_map_recovers_the_gradients(small_map, reference):
    out, summary = reference
    assert sorted(summary["elements"]) == sorted(ELEMENTS)
    assert summary["analysed"] == 64 and not summary["failures"]
    _check_gradients(small_map, _maps(out)["fraction"])


def test_calibrated_map_recovers_the_gradients(small_map, tmp_path):
    a = Analyser()
    standard = {"Fe": 0.68, "Cr": 0.18, "Ni": 0.14}
    cal = a.calibrate(a.simulate(standard, channel_count=2048, gain_ev=10.0,
                                 live_time_s=1000.0, seed=99), standard)
    save_coefficients(tmp_path / "c.json", cal, a.instrument)
    out = tmp_path / "cal.h5"
    _run(small_map, out, elements=[26, 24, 28],
         coefficients=load_coefficients(tmp_path / "c.json", a.instrument))
    with h5py.File(out, "r") as f:
        assert "Cr" in f.attrs["standards"]
    _check_gradients(small_map, _maps(out)["fraction"])


def test_output_layout_names_and_units(reference):
    out, summary = reference
    with h5py.File(out, "r") as f:
        assert f["mass_fraction"]["Cr"].attrs["units"] == "mass fraction (1 = 100 %)"
        assert f["mass_fraction"]["Cr"].attrs["z"] == 24
        assert f["uncertainty"]["Ni"].attrs["units"] == "relative (1 = 100 %)"
        assert np.all(f["fit/status"][:] == 0)
        assert np.all(f["tiles_done"][:] == 1)
        # The fit model and the simulation differ slightly (reduced chi-square
        # near 6 at these counts); a broken fit would be far off.
        chi = f["fit/reduced_chi_square"][:]
        assert np.all((chi > 0.5) & (chi < 10.0))
        assert np.all(f["fit/residual_fraction"][:] < 0.05)
        assert np.all((f["uncertainty"]["Cr"][:] > 0) & (f["uncertainty"]["Cr"][:] < 0.1))
        assert f["mean/background"].shape == (2048,)
    for path in summary["pngs"]:
        with open(path, "rb") as png:
            assert png.read(8) == b"\x89PNG\r\n\x1a\n"
    assert len(summary["pngs"]) == 3


def test_fit_quality_measures_over_the_analysed_range_only():
    energies = np.arange(100) * 100.0  # 0 to 9900 eV
    fitted = np.full(100, 400.0)
    counts = fitted + np.where(np.arange(100) % 2, 20.0, -20.0)  # 1 sigma everywhere
    counts[:10] = 1e6  # below the lowest energy: ignored
    chi, residual = maps.fit_quality(counts, fitted, energies, 1000.0, 9900.0, parameters=3)
    assert chi == pytest.approx(90 / 87)
    assert residual == pytest.approx(20 * 90 / counts[10:].sum())


def test_worker_and_tile_counts_do_not_change_a_result(small_map, reference, tmp_path):
    out = tmp_path / "two.h5"
    _run(small_map, out, workers=2, tile=5)
    assert _equal(_maps(out), _maps(reference[0]))


def _equal(a, b):
    for group in ("fraction", "uncertainty", "fit"):
        for k in a[group]:
            if not np.array_equal(a[group][k], b[group][k], equal_nan=True):
                return False
    return True


def test_interrupted_run_keeps_its_tiles_and_resumes(small_map, reference, tmp_path,
                                                      monkeypatch):
    out = tmp_path / "cut.h5"
    real, calls = stop_on_tile(monkeypatch, 4)
    with pytest.raises(KeyboardInterrupt):
        _run(small_map, out, workers=1, tile=3)
    with h5py.File(out, "r") as f:
        done = f["tiles_done"][:]
        assert done.sum() == 3
        # Unfinished pixels are marked, not left looking like results.
        assert np.sum(f["fit/status"][:] == 255) == 64 - 24  # tiles of 9, 9 and 6
    monkeypatch.setattr(maps, "quantify_tile", real)
    calls.clear()
    _run(small_map, out, workers=1, tile=3)
    assert _equal(_maps(out), _maps(reference[0]))
    # A different element set is another map: the file is not mixed.
    with pytest.raises(MapError, match="other data or settings"):
        _run(small_map, out, elements=[26, 24])


@pytest.mark.parametrize("fit_only", [False, True], ids=["quantified", "fit only"])
def test_bad_pixels_are_marked_and_the_rest_analysed(small_map, tmp_path, fit_only):
    path = tmp_path / "holes.h5"
    with h5py.File(small_map, "r") as src, h5py.File(path, "w") as f:
        data = src["spectra"][:]
        data[0, 0] = 0
        data[0, 1, 100] = np.nan
        data[0, 2, 5] = -1
        d = f.create_dataset("spectra", data=data)
        d.attrs.update(src["spectra"].attrs)
    summary = run_map(MapOptions(str(path), "spectra", str(tmp_path / "o.h5"),
                                 elements=[26, 24, 28], png=False, progress=False,
                                 fit_only=fit_only))
    assert summary["analysed"] == 61
    with h5py.File(tmp_path / "o.h5", "r") as f:
        assert list(f["fit/status"][0, :4]) == [maps.NO_COUNTS, maps.BAD_COUNTS,
                                                maps.BAD_COUNTS, maps.OK]
        values = f["amount" if fit_only else "mass_fraction"]["Fe"]
        assert np.isnan(values[0, 0]) and not np.isnan(values[0, 3])


@pytest.mark.parametrize("make, words", [
    (lambda f: f.create_dataset("spectra", data=np.ones((4, 4))), "is not rows x columns"),
    (lambda f: f.create_dataset("other", data=np.ones((2, 2, 8))), "no data set 'spectra'"),
    (lambda f: f.create_dataset("spectra", data=np.ones((2, 2, 64))), "no energy calibration"),
    (lambda f: f.create_dataset("spectra", data=np.zeros((2, 2, 64))).attrs.update(
        offset_ev=0, gain_ev=10), "no pixel holds usable counts"),
    (lambda f: f.create_dataset("spectra", data=np.ones((2, 2, 64))).attrs.update(
        offset_ev=0, gain_ev=-10), "energy calibration out of range"),
])
def test_unusable_inputs_are_refused(tmp_path, make, words):
    path = tmp_path / "in.h5"
    with h5py.File(path, "w") as f:
        make(f)
    with pytest.raises(MapError, match=words):
        run_map(MapOptions(str(path), "spectra", str(tmp_path / "o.h5"), png=False,
                           progress=False))


def test_command_line_reports_errors_and_writes_maps(small_map, tmp_path):
    def run(*args):
        return subprocess.run([sys.executable, "-m", "assay", *map(str, args)],
                              env=subprocess_env(), capture_output=True, text=True)

    bad = run("map", tmp_path / "none.h5", "--dataset", "spectra", "--output", tmp_path / "o.h5")
    assert bad.returncode == 1 and "none.h5: no such file" in bad.stderr
    bad = run("map", small_map, "--dataset", "spectra", "--output", tmp_path / "o.h5",
              "--elements", "Fe,Xx")
    assert bad.returncode == 1 and "unknown element symbol 'Xx'" in bad.stderr
    good = run("map", small_map, "--dataset", "spectra", "--output", tmp_path / "o.h5",
               "--elements", "Fe,Cr,Ni", "--tile", "4", "--workers", "2")
    assert good.returncode == 0, good.stderr
    assert "64 of 64 pixels analysed" in good.stderr and "o_Cr.png" in good.stderr


def test_fit_only_map_tracks_the_gradients(small_map, tmp_path):
    """Amounts are not mass fractions (no matrix correction), but each follows
    its element's gradient; workers change no value."""
    one, two = tmp_path / "fit1.h5", tmp_path / "fit2.h5"
    summary = _run(small_map, one, elements=[26, 24, 28], fit_only=True, workers=1, tile=3,
                   png=True)
    _run(small_map, two, elements=[26, 24, 28], fit_only=True, workers=2, tile=5)
    assert summary["analysed"] == 64 and len(summary["pngs"]) == 3
    with h5py.File(small_map, "r") as f:
        truth = {el: f["truth"][el][:] for el in ELEMENTS}
    with h5py.File(one, "r") as f, h5py.File(two, "r") as g:
        assert f.attrs["analysis"] == "fit only"
        assert "mass_fraction" not in f and "residual_fraction" not in f["fit"]
        for el in ELEMENTS:
            amount = f["amount"][el][:]
            assert np.array_equal(amount, g["amount"][el][:])
            # Fe varies least, and Ni's fluorescence of it blurs its gradient most.
            least = 0.85 if el == "Fe" else 0.95
            assert np.corrcoef(amount.ravel(), truth[el].ravel())[0, 1] > least, el
            assert np.all(f["amount_sd"][el][:] < 0.1 * amount)
        chi = f["fit/reduced_chi_square"][:]
        assert np.all((chi > 0.5) & (chi < 10.0))


def _copy_map(small_map, path, change=lambda data: data):
    """The small map written to another file after change(counts)."""
    with h5py.File(small_map, "r") as src, h5py.File(path, "w") as f:
        d = f.create_dataset("spectra", data=change(src["spectra"][:]), chunks=(4, 4, 2048))
        d.attrs.update(src["spectra"].attrs)
    return path


def test_resumed_map_of_a_replaced_input_is_a_fresh_map_of_it(small_map, tmp_path,
                                                              monkeypatch):
    """Rows reversed: the same mean (whole counts add up exactly in any order),
    so the same settings, but other pixels. The tiles finished on the first
    input must not stand in the map of the second."""
    path = _copy_map(small_map, tmp_path / "in.h5")
    out = tmp_path / "out.h5"
    real, calls = stop_on_tile(monkeypatch, 4)
    with pytest.raises(KeyboardInterrupt):
        run_map(MapOptions(str(path), "spectra", str(out), workers=1, tile=3, png=False,
                           progress=False))
    monkeypatch.setattr(maps, "quantify_tile", real)
    _copy_map(small_map, path, lambda data: data[::-1])
    fresh = tmp_path / "fresh.h5"
    run_map(MapOptions(str(path), "spectra", str(fresh), workers=1, tile=3, png=False,
                       progress=False))
    said = []
    calls.clear()
    monkeypatch.setattr(maps, "quantify_tile", lambda *a: calls.append(1) or real(*a))
    run_map(MapOptions(str(path), "spectra", str(out), workers=1, tile=3, png=False,
                       progress=False), log=said.append)
    assert _equal(_maps(out), _maps(fresh))
    # The three finished tiles (rows 0 to 2) hold other pixels now: made again.
    assert any("3 of them were made from other counts" in line for line in said), said
    assert len(calls) == 9


@pytest.mark.parametrize("dtype, hot", [(np.float64, 1e300), (np.float32, 1e12)],
                         ids=["1e300 in float64", "1e12 in float32"])
def test_a_hot_pixel_is_left_out_of_the_mean_and_named(small_map, reference, tmp_path,
                                                       dtype, hot):
    def one_hot_channel(data):
        data = data.astype(dtype)
        data[2, 5, 700] = hot
        return data

    path = _copy_map(small_map, tmp_path / "hot.h5", one_hot_channel)
    said = []
    summary = run_map(MapOptions(str(path), "spectra", str(tmp_path / "o.h5"), png=False,
                                 progress=False), log=said.append)
    assert sorted(summary["elements"]) == sorted(ELEMENTS)
    assert summary["analysed"] == 63
    assert any("row 2, column 5" in line for line in said), said
    with h5py.File(tmp_path / "o.h5", "r") as f:
        assert [tuple(p[:2]) for p in f["mean/excluded"][:]] == [(2, 5)]
        assert f["fit/status"][2, 5] != maps.OK
    # The other pixels come out as without the hot one (a mean of 63 pixels
    # instead of 64 moves them by far less than their noise).
    got, want = _maps(tmp_path / "o.h5")["fraction"], _maps(reference[0])["fraction"]
    good = np.ones((8, 8), dtype=bool)
    good[2, 5] = False
    for el in ELEMENTS:
        assert np.allclose(got[el][good], want[el][good], rtol=0.01), el


HUGE_MAP = """
import resource, sys
limit = 1 << 30
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
from assay.__main__ import main
sys.exit(main(sys.argv[1:]))
"""


@pytest.mark.parametrize("side, written, words", [
    # The file: 1.5 KB declaring 100000 x 100000 x 4096, nothing written.
    (100_000, False, "no pixel holds usable counts"),
    # One chunk of real pixels in a map whose maps could be stored nowhere.
    (1_000_000, True, "free"),
], ids=["nothing written", "one chunk written"])
def test_a_huge_declared_map_ends_clearly_in_bounded_memory(small_map, tmp_path, side,
                                                            written, words):
    path = tmp_path / "huge.h5"
    with h5py.File(path, "w") as f, h5py.File(small_map, "r") as src:
        d = f.create_dataset("spectra", shape=(side, side, 2048), dtype="f4",
                             chunks=(8, 8, 2048))
        d.attrs.update(src["spectra"].attrs)
        if written:
            d[4000:4008, 16:24] = src["spectra"][:]
    env = subprocess_env() | {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1"}
    run = subprocess.run([sys.executable, "-c", HUGE_MAP, "map", str(path), "--dataset",
                          "spectra", "--output", str(tmp_path / "o.h5"), "--quiet"],
                         env=env, capture_output=True, text=True)
    assert run.returncode == 1 and "Traceback" not in run.stderr, run.stderr
    assert words in run.stderr


@pytest.mark.parametrize("value", [np.complex128(10 + 1j), np.array([10.0, 20.0]),
                                   np.bytes_(b"10"), "10"],
                         ids=["complex", "array", "bytes", "text"])
@pytest.mark.parametrize("given", ["attribute", "option"])
def test_a_gain_that_is_not_one_real_number_is_refused(small_map, tmp_path, value, given):
    path = _copy_map(small_map, tmp_path / "in.h5")
    options = {}
    if given == "attribute":
        with h5py.File(path, "r+") as f:
            f["spectra"].attrs["gain_ev"] = value
    else:
        options["gain_ev"] = value
    with pytest.raises(MapError, match="gain_ev") as caught:
        run_map(MapOptions(str(path), "spectra", str(tmp_path / "o.h5"), elements=[26],
                           png=False, progress=False, **options))
    assert f"gain_ev = {value!r}" in str(caught.value)


def _hdf5_of_other_data(path):
    with h5py.File(path, "w") as f:
        f["x"] = np.arange(3)


@pytest.mark.parametrize("make, words", [
    (lambda p: p.write_bytes(b""), None),  # a run killed as it began
    (lambda p: h5py.File(p, "w").close(), None),  # killed before its layout was written
    (lambda p: p.write_bytes(b"not HDF5 at all"), "cannot be read as HDF5"),
    (_hdf5_of_other_data, "not a map"),
], ids=["0 bytes", "empty HDF5", "not HDF5", "other HDF5"])
def test_output_left_by_an_ended_run_starts_afresh_and_others_are_kept(small_map, tmp_path,
                                                                       make, words):
    out = tmp_path / "o.h5"
    make(out)
    before = out.read_bytes()
    options = MapOptions(str(small_map), "spectra", str(out), elements=[26, 24, 28], tile=4,
                         fit_only=True, png=False, progress=False)
    if words is None:
        assert run_map(options)["analysed"] == 64
    else:
        with pytest.raises(MapError, match=words):
            run_map(options)
        assert out.read_bytes() == before
