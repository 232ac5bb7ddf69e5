"""Maps scaled pixel by pixel by their incident flux (I0) and live time, as
beamlines record them: amounts per unit of I0 and per second, pixels without
a usable scale marked, the same maps for any tiling, worker count or cluster."""

import subprocess
import sys

import h5py
import numpy as np
import pytest

import assay.maps as maps
from assay import Analyser
from assay.maps import MapError, MapOptions, run_map
from conftest import subprocess_env

ELEMENTS = [26, 24, 28]
COLUMNS = [{"Fe": 0.72, "Cr": 0.18, "Ni": 0.10}, {"Fe": 0.62, "Cr": 0.25, "Ni": 0.13},
           {"Fe": 0.80, "Cr": 0.12, "Ni": 0.08}]
LIVE = 60.0
# Row by row, the I0 and the live time (times LIVE) of every pixel; its counts
# are its column's spectrum times their product, so with both applied every
# row must give the same amounts.
ROWS = [(1.0, 1.0), (2.0, 1.0), (1.0, 0.5), (2.0, 0.5)]


def _write(path, counts, live_times=None, i0=None):
    with h5py.File(path, "w") as f:
        d = f.create_dataset("spectra", data=counts, chunks=(2, 2, counts.shape[2]))
        # A map-wide live time as well: the live-time data set takes its place.
        d.attrs.update(offset_ev=0.0, gain_ev=10.0, live_time_s=LIVE)
        if live_times is not None:
            f["lt"] = live_times
        if i0 is not None:
            f["I0"] = i0
            f["I0"].attrs["units"] = "ion chamber counts"
    return path


@pytest.fixture(scope="module")
def scaled(tmp_path_factory):
    """(counts, live times, I0) of a 4 x 3 map of noise-free spectra."""
    a = Analyser()
    spectra = [a.simulate(c, channel_count=2048, gain_ev=10.0, live_time_s=LIVE,
                          noise=False).counts for c in COLUMNS]
    counts = np.array([[i0 * lt * s for s in spectra] for i0, lt in ROWS], dtype=np.float32)
    i0 = np.repeat([[i0] for i0, _ in ROWS], len(COLUMNS), axis=1)
    live_times = LIVE * np.repeat([[lt] for _, lt in ROWS], len(COLUMNS), axis=1)
    return counts, live_times, i0


@pytest.fixture(scope="module")
def scaled_map(scaled, tmp_path_factory):
    return _write(tmp_path_factory.mktemp("scaled") / "in.h5", *scaled)


def _run(path, out, normalised=True, log=None, **kw):
    kw = dict(elements=ELEMENTS, png=False, progress=False, fit_only=True) | kw
    if normalised:
        kw.setdefault("live_time_dataset", "lt")
        kw.setdefault("i0_dataset", "I0")
    summary = run_map(MapOptions(str(path), "spectra", str(out), **kw), log=log)
    with h5py.File(out, "r") as f:
        found = {f"{group}/{name}": f[group][name][:]
                 for group in ("amount", "amount_sd", "mass_fraction", "uncertainty", "fit",
                               "mean", "normalisation") if group in f
                 for name in f[group]}
    return summary, found


def _amounts(found):
    return np.stack([found[f"amount/{el}"] for el in ("Fe", "Cr", "Ni")], axis=-1)


def test_amounts_are_per_unit_of_i0_and_per_second_of_live_time(scaled_map, tmp_path):
    _, scaled = _run(scaled_map, tmp_path / "scaled.h5")
    _, plain = _run(scaled_map, tmp_path / "plain.h5", normalised=False)
    amounts, unscaled = _amounts(scaled), _amounts(plain)
    for row, (i0, lt) in enumerate(ROWS):
        assert np.allclose(amounts[row], amounts[0], rtol=1e-5, atol=0), row
        # Without them, a row's amounts follow its counts.
        assert np.allclose(unscaled[row], i0 * lt * unscaled[0], rtol=1e-5, atol=0), row
    # A pixel of I0 1 and the map's live time is what it is without them.
    assert np.allclose(amounts[0], unscaled[0], rtol=1e-5, atol=0)
    assert np.all(scaled["fit/status"] == maps.OK)


def test_the_maps_record_the_scales_they_used(scaled_map, scaled, tmp_path):
    out = tmp_path / "o.h5"
    run = subprocess.run([sys.executable, "-m", "assay", "map", str(scaled_map), "--dataset",
                          "spectra", "--output", str(out), "--elements", "Fe,Cr,Ni",
                          "--fit-only", "--i0-dataset", "I0", "--live-time-dataset", "lt",
                          "--no-png", "--quiet"],
                         env=subprocess_env(), capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    _, live_times, i0 = scaled
    with h5py.File(out, "r") as f:
        assert np.array_equal(f["normalisation/i0"][:], i0)
        assert np.array_equal(f["normalisation/live_time_s"][:], live_times)
        assert f["normalisation/i0"].attrs["dataset"] == "I0"
        assert f["normalisation/i0"].attrs["units"] == "ion chamber counts"
        assert f["normalisation/live_time_s"].attrs["dataset"] == "lt"
        assert "per unit of I0" in f["amount/Fe"].attrs["units"]
        # The mean pixel's dose: (1 + 2 + 0.5 + 1) / 4 of I0 1 for LIVE.
        assert f["mean"].attrs["live_time_x_i0"] == pytest.approx(1.125 * LIVE, rel=1e-12)
        assert "live_time_s" not in f.attrs


BAD = {(0, 1): ("I0", 0.0), (1, 2): ("I0", -2.0), (2, 0): ("I0", np.nan),
       (3, 1): ("I0", np.inf), (2, 2): ("lt", 0.0), (3, 0): ("lt", np.nan)}


@pytest.fixture(scope="module")
def holed_map(scaled, tmp_path_factory):
    """The scaled map with the pixels of BAD given no usable I0 or live time,
    one of them also with bad counts."""
    counts, live_times, i0 = (np.array(a) for a in scaled)
    for (r, c), (name, value) in BAD.items():
        (i0 if name == "I0" else live_times)[r, c] = value
    counts[2, 2, 100] = np.nan
    return _write(tmp_path_factory.mktemp("holed") / "in.h5", counts, live_times, i0)


@pytest.mark.parametrize("fit_only", [True, False], ids=["fit only", "quantified"])
def test_pixels_without_a_usable_scale_are_marked_and_left_out_of_the_mean(
        holed_map, scaled_map, tmp_path, fit_only):
    said = []
    summary = run_map(MapOptions(str(holed_map), "spectra", str(tmp_path / "o.h5"),
                                 elements=ELEMENTS, fit_only=fit_only, png=False,
                                 progress=False, live_time_dataset="lt", i0_dataset="I0"),
                      log=said.append)
    assert summary.analysed == 12 - len(BAD) and not summary.failures
    _, whole = _run(scaled_map, tmp_path / "whole.h5", fit_only=fit_only)
    with h5py.File(tmp_path / "o.h5", "r") as f, h5py.File(holed_map, "r") as src:
        bad = np.zeros((4, 3), dtype=bool)
        bad[tuple(zip(*BAD))] = True
        status = f["fit/status"][:]
        assert np.all(status[bad] == maps.BAD_NORMALISATION) and np.all(status[~bad] == 0)
        values = f["amount/Fe" if fit_only else "mass_fraction/Fe"][:]
        assert np.all(np.isnan(values[bad]))
        # The others are analysed as in the whole map, apart from the mean.
        assert np.allclose(values[~bad], whole["amount/Fe" if fit_only
                                               else "mass_fraction/Fe"][~bad], rtol=1e-3)
        assert sorted((r, c, s) for r, c, s in f["mean/excluded"][:]) == sorted(
            (r, c, maps.BAD_NORMALISATION) for r, c in BAD)
        mean = src["spectra"][:][~bad].astype(np.float64).mean(axis=0)
        assert np.allclose(f["mean/counts"][:], mean, rtol=1e-6)
    warning = next(line for line in said if "status 5" in line)
    assert f"{len(BAD)} pixels" in warning
    assert "row 0, column 1 (lt = 60, I0 = 0)" in warning
    assert "row 3, column 0 (lt = nan, I0 = 2)" in warning


def test_tiles_workers_and_a_cluster_give_the_same_maps(holed_map, tmp_path, monkeypatch):
    distributed = pytest.importorskip("distributed")
    # Blocks of a few pixels for the mean, so its doses are summed in parts.
    monkeypatch.setattr(maps, "READ_BYTES", 3 * 2048 * 4)
    kinds = {"fit only": True, "quantified": False}
    single = {kind: _run(holed_map, tmp_path / f"{kind}.h5", fit_only=fit_only, workers=1,
                         tile=3)[1] for kind, fit_only in kinds.items()}
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, host="127.0.0.1") as cluster:
        for kind, fit_only in kinds.items():
            for n, way in enumerate(({"workers": 2, "tile": 2},
                                     {"tile": 1, "scheduler": cluster.scheduler_address})):
                _, other = _run(holed_map, tmp_path / f"{kind} {n}.h5",
                                fit_only=fit_only, **way)
                assert other.keys() == single[kind].keys()
                for name in other:
                    assert np.array_equal(other[name], single[kind][name],
                                          equal_nan=True), (kind, way, name)


def _stop_on_tile(monkeypatch, n):
    """The n-th fitted tile raises KeyboardInterrupt, as Ctrl-C would."""
    real, calls = maps.fit_tile, []

    def stops(settings, counts, **per_pixel):
        calls.append(1)
        if len(calls) == n:
            raise KeyboardInterrupt
        return real(settings, counts, **per_pixel)

    monkeypatch.setattr(maps, "fit_tile", stops)
    return real


def test_a_continued_map_is_made_again_where_its_scales_changed(scaled, tmp_path,
                                                                monkeypatch):
    counts, live_times, i0 = (np.array(a) for a in scaled)
    path = _write(tmp_path / "in.h5", counts, live_times, i0)
    out = tmp_path / "out.h5"
    real = _stop_on_tile(monkeypatch, 3)
    with pytest.raises(KeyboardInterrupt):
        _run(path, out, workers=1, tile=2)
    monkeypatch.setattr(maps, "fit_tile", real)
    # Other I0 and live-time data sets, or none, make another map.
    for other in ({"i0_dataset": None}, {"live_time_dataset": None, "live_time_s": LIVE},
                  {"i0_dataset": "lt"}):
        with pytest.raises(MapError, match="other data or settings"):
            _run(path, out, workers=1, tile=2, **other)
    # A dose (live time x I0) moved from a pixel of a tile not begun to one
    # of a finished tile: the counts, and the doses summed for the mean, stay
    # as they were, so only the digest tells.
    i0[0, 0], i0[3, 2] = 1.5, 1.0  # 60 s x 1 + 30 s x 2 before
    _write(path, counts, live_times, i0)
    said = []
    _, continued = _run(path, out, workers=1, tile=2, log=said.append)
    assert any("1 of them were made from other counts" in line for line in said), said
    _, fresh = _run(path, tmp_path / "fresh.h5", workers=1, tile=2)
    for name in fresh:
        assert np.array_equal(continued[name], fresh[name], equal_nan=True), name
    # Counts of I0 1 taken for I0 1.5, beside counts twice as high of I0 2.
    amounts = _amounts(continued)
    assert np.allclose(amounts[0, 0], amounts[1, 0] / 1.5, rtol=1e-5, atol=0)


@pytest.mark.parametrize("change, options, words", [
    (lambda f: None, {"i0_dataset": "flux"}, "no I0 data set 'flux'"),
    (lambda f: f.create_group("grp"), {"live_time_dataset": "grp"},
     "no live-time data set 'grp'"),
    (lambda f: f.create_dataset("flux", data=np.ones((3, 4))), {"i0_dataset": "flux"},
     r"flux: the I0 data set's shape \(3, 4\) is not the map's 4 x 3 pixels"),
    (lambda f: f.create_dataset("flux", data=np.ones((4, 3, 1))), {"i0_dataset": "flux"},
     r"shape \(4, 3, 1\)"),
    (lambda f: f.create_dataset("t", data=np.full((4, 3), b"1")), {"live_time_dataset": "t"},
     r"live-time values of type \|S1 are not numbers"),
    (lambda f: None, {"live_time_dataset": "lt", "live_time_s": 10.0},
     "a live time of 10.0 s and the live-time data set 'lt': give one or the other"),
    (lambda f: f["I0"].__setitem__(np.s_[...], 0.0), {"i0_dataset": "I0"},
     "no pixel holds usable counts with a usable live time and I0"),
], ids=["missing", "a group", "shape", "3-d", "text", "both live times", "all bad"])
def test_unusable_scales_are_refused(scaled, tmp_path, change, options, words):
    path = _write(tmp_path / "in.h5", *scaled)
    with h5py.File(path, "r+") as f:
        change(f)
    with pytest.raises(MapError, match=words):
        _run(path, tmp_path / "o.h5", normalised=False, **options)
    assert not (tmp_path / "o.h5").exists()
