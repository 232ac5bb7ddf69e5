"""Layered samples from Python: stacks drawn and solved back, stacks refused
naming the value, the stack files assay reads, and maps of a stack."""

import json
import os
import re
import subprocess

import h5py
import numpy as np
import pytest

import assay.maps as maps
from assay import (Analyser, Instrument, InvalidArgument, Layer, Sample, SampleFileError,
                   read_spectrum)
from assay.__main__ import main
from assay.maps import MapError
from conftest import REPOSITORY
from test_map_normalisation import LIVE, _write
from test_maps import _run

PROFILE = REPOSITORY / "tests" / "data" / "profiles" / "rh-50kv-sdd.toml"
ASSAY = REPOSITORY / "build" / "out" / "assay"

FE = Layer(composition={"Fe": 1.0}, density_g_cm3=7.874, thickness_um="infinite")
CU = Layer(composition={"Cu": 1.0}, density_g_cm3=8.96, thickness_um="infinite")


def zn(thickness):
    return Layer(composition={"Zn": 1.0}, density_g_cm3=7.14, thickness_um=thickness)


def au(thickness):
    return Layer(composition={"Au": 1.0}, density_g_cm3=19.32, thickness_um=thickness)


def ni(thickness):
    return Layer(composition={"Ni": 1.0}, density_g_cm3=8.908, thickness_um=thickness)


def brass(thickness):
    return Layer(composition={"Cu": 0.6, "Zn": 0.4}, density_g_cm3=8.5, thickness_um=thickness)


BRASS_ANALYTES = Layer(analytes=["Cu", "Zn"], density_g_cm3=8.5, thickness_um="unknown")


@pytest.fixture(scope="module")
def probe():
    return Analyser(Instrument.from_toml(PROFILE))


# -- stacks solved back ---------------------------------------------------------

@pytest.mark.parametrize("drawn, asked", [
    ([zn(3.0), FE], [zn("unknown"), FE]),
    ([au(1.0), ni(5.0), CU], [au("unknown"), ni("unknown"), CU]),
    ([brass(2.0), FE], [BRASS_ANALYTES, FE]),
], ids=["Zn 3 um on Fe", "Au 1 um, Ni 5 um on Cu", "brass 2 um on Fe, analytes"])
def test_stacks_drawn_are_solved_back(probe, drawn, asked):
    spectrum = probe.simulate(layers=Sample(drawn), live_time_s=100.0, seed=5)
    q = probe.quantify_layers(spectrum, asked)
    assert len(q.layers) == len(drawn)
    for truth, given, found in zip(drawn, asked, q.layers):
        assert found.thickness_solved == (given.thickness_um == "unknown")
        assert found.as_dict() == pytest.approx(truth.composition, rel=0.02)
        assert all(e.solved == (given.analytes is not None) for e in found.elements)
        if truth.thickness_um == "infinite":
            assert found.thickness_um is found.areal_density_ug_cm2 is None
            continue
        assert found.thickness_um == pytest.approx(truth.thickness_um, rel=0.02)
        # ug/cm2 from um and g/cm3: 1e-4 cm times 1e6 ug/g.
        mass = truth.thickness_um * truth.density_g_cm3 * 100.0
        assert found.areal_density_ug_cm2 == pytest.approx(mass, rel=0.02)
        for e in found.elements:
            assert e.areal_density_ug_cm2 == pytest.approx(e.fraction * mass, rel=0.02)
        if found.thickness_solved:
            assert 0 < found.thickness_uncertainty_um < 0.2 * found.thickness_um
    assert q.background.shape == q.fitted.shape == spectrum.counts.shape
    assert q.standardless
    assert set(q.measured) == {el for layer in drawn for el in layer.elements}
    assert q.disagreeing == [] and q.reduced_chi_square > 0
    solved = sum(layer.thickness_solved for layer in q.layers)
    assert str(q).count("(solved)") == solved and "infinite" in str(q)


def test_bound_oxygen_counts_in_a_film_of_analytes(probe):
    """A glass film (CaO 30, Fe2O3 30, CuO 40 % by mass) named by its analytes:
    the oxygen their oxides bind counts in its thickness and composition."""
    glass = Layer(composition={"Ca": 0.2144, "Fe": 0.2098, "Cu": 0.3195, "O": 0.2563},
                  density_g_cm3=3.0, thickness_um=0.3)
    foil = Layer(composition={"C": 0.756, "H": 0.055, "O": 0.189}, density_g_cm3=1.2,
                 thickness_um=10.0)
    asked = Layer(analytes=["Ca", "Fe", "Cu"], oxygen_ratios={"Ca": 1, "Fe": 1.5, "Cu": 1},
                  density_g_cm3=3.0, thickness_um="unknown")
    spectrum = probe.simulate(layers=[glass, foil], live_time_s=100.0, seed=5)
    film = probe.quantify_layers(spectrum, [asked, foil]).layers[0]
    assert film.thickness_um == pytest.approx(0.3, rel=0.03)
    assert film.as_dict() == pytest.approx(glass.composition, abs=0.01)


# -- stacks refused ---------------------------------------------------------------

@pytest.mark.parametrize("call, words", [
    (lambda a, s: a.quantify_layers(s, [Layer(composition={"Zn": 1}, density_g_cm3=0,
                                              thickness_um="unknown"), FE]),
     "layer 1: density 0 g/cm3"),
    # -1 and -2 are the library's codes for the words: refused before it reads them.
    (lambda a, s: zn(-1), "thickness_um = -1"),
    (lambda a, s: a.quantify_layers(s, [zn(-3), FE]), "layer 1: thickness -3 um"),
    (lambda a, s: zn("thick"), "thickness_um = 'thick'"),
    (lambda a, s: a.quantify_layers(s, [zn("infinite"), ni("unknown")]),
     "layer 1 is infinitely thick"),
    (lambda a, s: Layer(composition={"Zn": 1}, analytes=["Ni"], density_g_cm3=7.14,
                        thickness_um=1), "not both: composition={'Zn': 1}, analytes=['Ni']"),
    (lambda a, s: Layer(composition={"Zn": 1, 30: 0.5}, density_g_cm3=7.14, thickness_um=1),
     "Zn is named twice"),
    (lambda a, s: a.quantify_layers(s, [Layer(analytes=["Zn", "C"], density_g_cm3=7.0,
                                              thickness_um="unknown"), FE]),
     "C has no line"),
    (lambda a, s: a.simulate(layers=[zn("unknown"), FE]), "layer 1: a simulated layer needs "
                                                          "its thickness"),
    (lambda a, s: a.simulate({"Fe": 1.0}, layers=[FE]), "not both: {'Fe': 1.0}"),
    (lambda a, s: a.quantify_layers(s, [zn("unknown"), "Fe"]), "layer 2 is a str"),
], ids=["density 0", "thickness -1", "thickness -3", "thickness in other words",
        "infinite above another", "composition and analytes", "an element twice",
        "analyte without a line", "simulated unknown", "simulated composition and layers",
        "not a layer"])
def test_bad_stacks_are_refused_naming_the_value(probe, call, words):
    spectrum = probe.simulate(layers=[zn(3.0), FE], seed=1)
    with pytest.raises(InvalidArgument, match=re.escape(words)):
        call(probe, spectrum)


# -- stack files ----------------------------------------------------------------

BRASS_ON_FE = """\
[[layer]]
{brass}          # or composition = "Cu=0.6,Zn=0.4"
density_g_cm3 = 8.5
thickness_um = {thickness}
[[layer]]
composition = "Fe=1"
density_g_cm3 = 7.874
thickness_um = "infinite"
"""


def _stack_file(path, brass='composition = "Cu=0.6,Zn=0.4"', thickness="2"):
    path.write_text(BRASS_ON_FE.format(brass=brass, thickness=thickness))
    return path


def test_stack_files_read_as_assay_reads_them(probe, tmp_path):
    drawn = _stack_file(tmp_path / "drawn.toml")
    asked = _stack_file(tmp_path / "asked.toml", 'analytes = "Cu, Zn"', '"unknown"')
    assert Sample.from_toml(drawn) == Sample([brass(2.0), FE])
    assert Sample.from_toml(asked) == Sample([BRASS_ANALYTES, FE])
    if not os.access(ASSAY, os.X_OK):
        pytest.skip(f"{ASSAY} is not built")
    # The same files through assay: the same spectrum, and the same stack found in it.
    msa = tmp_path / "drawn.msa"
    subprocess.run([ASSAY, "simulate", "--layers", drawn, "--instrument", PROFILE, "--out", msa,
                    "--gain-ev", "10", "--seed", "5"], check=True, capture_output=True)
    measured = read_spectrum(msa)
    mine = probe.simulate(layers=Sample.from_toml(drawn), gain_ev=10.0, seed=5)
    assert np.array_equal(measured.counts, mine.counts)
    out = subprocess.run([ASSAY, "quant", msa, "--instrument", PROFILE, "--layers", asked,
                          "--json"], check=True, capture_output=True, text=True).stdout
    theirs = json.loads(out)["spectra"][0]["layers"]
    q = probe.quantify_layers(measured, Sample.from_toml(asked))
    for t, m in zip(theirs, q.layers):
        assert [m.thickness_um, m.thickness_uncertainty_um, m.areal_density_ug_cm2,
                m.areal_density_uncertainty_ug_cm2] == pytest.approx(
            [t["thickness_um"], t["uncertainty_abs"], t["areal_density_ug_cm2"],
             t["areal_density_uncertainty_abs"]], rel=1e-6)
        assert [(e.element, e.solved) for e in m.elements] == [
            (a["element"], a["solved"]) for a in t["analytes"]]
        mine = [v for e in m.elements for v in (e.fraction, e.fraction_uncertainty,
                                                 e.areal_density_ug_cm2,
                                                 e.areal_density_uncertainty_ug_cm2)]
        assert mine == pytest.approx([v for a in t["analytes"] for v in (
            a["mass_fraction"], a["uncertainty_abs"], a["areal_density_ug_cm2"],
            a["areal_density_uncertainty_abs"])], rel=1e-6)


@pytest.mark.parametrize("text, words", [
    (BRASS_ON_FE.format(brass='composition = "Cu=0.6,Zn=0.4"', thickness="2")
     .replace("thickness_um = 2", "thicknes_um = 2"), ":4: layer 1: unknown key 'thicknes_um'"),
    (BRASS_ON_FE.format(brass='composition = "Cu=0.6,Zn"', thickness="2"),
     ":2: layer 1 composition: 'Zn' needs a value, as in Fe=0.70"),
    (BRASS_ON_FE.format(brass='analytes = "Cu,Xx"', thickness="2"),
     ":2: layer 1 analytes: unknown element symbol 'Xx'"),
    (BRASS_ON_FE.format(brass='composition = "Cu=1"\nanalytes = "Zn"', thickness="2"),
     ":1: layer 1 needs either composition"),
    (BRASS_ON_FE.format(brass='composition = "Cu=1"', thickness='"thick"'),
     ":4: layer 1: thickness_um = 'thick'"),
    (BRASS_ON_FE.format(brass='composition = "Cu=1"', thickness="-1"),
     ":4: layer 1: thickness_um = -1"),
    (BRASS_ON_FE.format(brass='composition = "Cu=1"', thickness="2")
     .replace("density_g_cm3 = 7.874\n", ""), ":5: layer 2 needs density_g_cm3"),
    ("[sample]\nname = 'coupon'\n", "unknown table 'sample'"),
    ("", "no [[layer]] tables"),
    (BRASS_ON_FE.format(brass='analytes = "Cu,Zn"\noxides = true', thickness="2"),
     ":3: layer 1: oxides is read by assay quant --layers"),
], ids=["unknown key", "fraction missing", "unknown element", "composition and analytes",
        "thickness in other words", "thickness -1", "density missing", "unknown table",
        "empty", "oxides"])
def test_bad_stack_files_are_refused_naming_file_line_layer_and_key(tmp_path, text, words):
    path = tmp_path / "stack.toml"
    path.write_text(text)
    with pytest.raises(SampleFileError) as refused:
        Sample.from_toml(path)
    assert str(refused.value).startswith(str(path)) and words in str(refused.value)


# -- maps -----------------------------------------------------------------------

def _map(probe, path, stack_of):
    """A map (its counts for LIVE s per pixel) of the stack stack_of(thickness)
    for each thickness of a 3 x 3 grid, 0.5 to 4.5 um; returns the path and
    the thicknesses."""
    thickness = 0.5 * np.arange(1, 10).reshape(3, 3)
    counts = np.array([[probe.simulate(layers=stack_of(t), live_time_s=LIVE,
                                       seed=int(10 * t)).counts for t in row]
                       for row in thickness], dtype=np.float32)
    return _write(path, counts), thickness


@pytest.fixture(scope="module")
def zinc_map(probe, tmp_path_factory):
    return _map(probe, tmp_path_factory.mktemp("zinc") / "in.h5", lambda t: [zn(t), FE])


def test_thickness_map_from_the_command_line(zinc_map, tmp_path):
    path, thickness = zinc_map
    stack = tmp_path / "stack.toml"
    stack.write_text(BRASS_ON_FE.format(brass='composition = "Zn=1"', thickness='"unknown"')
                     .replace("8.5", "7.14"))
    out = tmp_path / "zinc.h5"
    assert main(["map", str(path), "--dataset", "spectra", "--output", str(out), "--layers",
                 str(stack), "--instrument", str(PROFILE), "--tile", "2", "--quiet"]) == 0
    with h5py.File(out, "r") as f:
        assert f.attrs["analysis"] == "layered sample"
        found, sd = f["layer_1/thickness_um"][:], f["layer_1/thickness_uncertainty_um"][:]
        assert np.max(np.abs(found / thickness - 1)) < 0.02
        assert np.all((sd > 0) & (sd < 0.2 * found))
        assert f["layer_1/thickness_um"].attrs["units"] == "um"
        assert f["layer_1"].attrs["density_g_cm3"] == 7.14
        assert len(f["layer_2"]) == 0  # a substrate of given composition: nothing to map
        assert np.all(f["fit/status"][:] == maps.OK)
        assert np.all(f["fit/residual_fraction"][:] < 0.05)
    assert (tmp_path / "zinc_layer_1_thickness_um.png").is_file()


def test_pixels_a_map_cannot_solve_get_their_status(probe, zinc_map, tmp_path):
    path, thickness = zinc_map
    with h5py.File(path, "r") as f:
        counts = f["spectra"][:]
    i0 = np.ones((3, 3))
    counts[0, 0, 100] = np.nan
    counts[0, 1] = 0.0
    i0[0, 2] = 1e-300  # a scale below single precision: the library refuses the pixel
    i0[1, 0] = 0.0
    faulty = _write(tmp_path / "faulty.h5", counts, i0=i0)
    summary = _run(faulty, tmp_path / "out.h5", layers=[zn("unknown"), FE],
                   instrument=probe.instrument, i0_dataset="I0", tile=2)
    with h5py.File(tmp_path / "out.h5", "r") as f:
        status, found = f["fit/status"][:], f["layer_1/thickness_um"][:]
    expected = np.full((3, 3), maps.OK)
    expected[0] = [maps.BAD_COUNTS, maps.NO_COUNTS, maps.FAILED]
    expected[1, 0] = maps.BAD_NORMALISATION
    assert np.array_equal(status, expected)
    assert [(count, "intensity scale" in message) for message, count
            in summary.failures.items()] == [(1, True)]
    ok = status == maps.OK
    assert np.all(np.isnan(found[~ok]))
    assert np.max(np.abs(found[ok] / thickness[ok] - 1)) < 0.02


@pytest.mark.parametrize("options, words", [
    ({"layers": [Layer(analytes=["Zn", "C"], density_g_cm3=7.0, thickness_um="unknown"), FE]},
     "cannot be solved on the mean spectrum: C has no line"),
    ({"layers": [zn("unknown"), FE], "fit_only": True}, "--layers and --fit-only"),
], ids=["analyte without a line", "fit only"])
def test_a_stack_a_map_cannot_solve_ends_it_before_any_pixel(probe, zinc_map, tmp_path,
                                                            options, words):
    with pytest.raises(MapError, match=re.escape(words)):
        _run(zinc_map[0], tmp_path / "out.h5", instrument=probe.instrument, **options)
    assert not (tmp_path / "out.h5").exists()


@pytest.fixture(scope="module")
def brass_map(probe, tmp_path_factory):
    """Brass coatings on Fe mapped with their Cu and Zn as analytes, on one thread."""
    folder = tmp_path_factory.mktemp("brass")
    path, thickness = _map(probe, folder / "in.h5", lambda t: [brass(t), FE])
    summary = _run(path, folder / "out.h5", layers=[BRASS_ANALYTES, FE],
                   instrument=probe.instrument, workers=1, tile=3)
    return path, thickness, folder / "out.h5", summary


def _read_all(path):
    found = {}
    with h5py.File(path, "r") as f:
        f.visititems(lambda name, d: found.__setitem__(name, d[()])
                     if isinstance(d, h5py.Dataset) and not name.startswith("tiles") else None)
    return found


def test_analyte_layer_maps_its_fractions_and_areal_densities(brass_map):
    _, thickness, out, summary = brass_map
    assert summary.analysed == 9 and not summary.failures
    found = _read_all(out)
    for element, fraction in brass(1.0).composition.items():
        assert np.allclose(found[f"layer_1/mass_fraction/{element}"], fraction, rtol=0.02)
        sd = found[f"layer_1/mass_fraction_uncertainty/{element}"]
        assert np.all((sd > 0) & (sd < 0.1))
        assert np.allclose(found[f"layer_1/areal_density_ug_cm2/{element}"],
                           fraction * thickness * 8.5 * 100.0, rtol=0.03)
    assert np.allclose(found["layer_1/thickness_um"], thickness, rtol=0.02)


def test_a_cluster_maps_a_stack_as_one_process_does(brass_map, tmp_path):
    distributed = pytest.importorskip("distributed")
    path, _, out, _ = brass_map
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0", host="127.0.0.1") as cluster:
        _run(path, tmp_path / "cluster.h5", layers=[BRASS_ANALYTES, FE],
             instrument=Instrument.from_toml(PROFILE), scheduler=cluster.scheduler_address,
             tile=2)
    one, many = _read_all(out), _read_all(tmp_path / "cluster.h5")
    assert one.keys() == many.keys()
    for name in one:
        assert np.array_equal(one[name], many[name], equal_nan=True), name
