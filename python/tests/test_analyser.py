"""The Analyser over libassay: results, errors with the library's words, threads."""

import ctypes
import subprocess
import sys
import threading

import numpy as np
import pytest

import assay
from assay import Analyser, AssayError, Instrument, Spectrum, Status, _lib
from conftest import REPOSITORY, STEEL, subprocess_env


def test_identify_finds_the_majors(analyser, steel_spectrum):
    found = analyser.identify(steel_spectrum)
    assert {"Fe", "Cr", "Ni", "Mn"} <= set(found.elements)
    assert found.background.shape == found.fitted.shape == steel_spectrum.counts.shape
    assert np.all(found.fitted >= found.background - 1e-3)
    # Fe K-alpha (6404 eV) is among the peaks.
    assert np.min(np.abs(found.peak_energy_ev - 6404.0)) < 30.0


def test_quantify_standardless_recovers_the_composition(analyser, steel_spectrum):
    q = analyser.quantify(steel_spectrum, ["Fe", "Cr", "Ni", "Mn"])
    got = q.as_dict()
    for element in ("Fe", "Cr", "Ni"):
        assert got[element] == pytest.approx(STEEL[element], rel=0.03)
    assert list(q.identified) == [1, 1, 1, 1]
    # Standardless: at least the 7 % model uncertainty, and bounded.
    assert np.all((q.total_uncertainty >= 0.07) & (q.total_uncertainty < 0.25))


def test_quantify_with_a_given_background_fits_every_analyte(analyser, steel_spectrum):
    background = analyser.identify(steel_spectrum).background
    q = analyser.quantify(steel_spectrum, [26, 24, 28], background=background)
    assert list(q.identified) == [-1, -1, -1]
    assert np.array_equal(q.background, background)


def test_calibrated_quantification_uses_the_kept_coefficients(analyser):
    standard = {"Fe": 0.68, "Cr": 0.18, "Ni": 0.14}
    measured = analyser.simulate(standard, live_time_s=1000.0, seed=11)
    cal = analyser.calibrate(measured, standard, uncertainties={"Cr": 0.01})
    assert [c.element for c in cal.coefficients] == ["Fe", "Cr", "Ni"]
    assert all(0.9 < c.coefficient < 1.1 for c in cal.coefficients)
    unknown = analyser.simulate({"Fe": 0.6, "Cr": 0.25, "Ni": 0.15}, live_time_s=100.0, seed=12)
    got = analyser.quantify(unknown, ["Fe", "Cr", "Ni"], cal.coefficients).as_dict()
    assert got["Cr"] == pytest.approx(0.25, rel=0.02)
    # A doubled Cr coefficient says the instrument sees twice the modelled Cr lines.
    doubled = [type(c)(c.z, c.fraction, c.coefficient * (2 if c.element == "Cr" else 1),
                       c.coefficient_rsd, c.uncertainty, c.line_sum) for c in cal.coefficients]
    moved = analyser.quantify(unknown, ["Fe", "Cr", "Ni"], doubled).as_dict()
    assert moved["Cr"] < 0.75 * got["Cr"]


def test_live_time_scales_the_intensities(analyser):
    short = analyser.simulate({"Fe": 1.0}, live_time_s=10.0, noise=False)
    long = analyser.simulate({"Fe": 1.0}, live_time_s=40.0, noise=False)
    assert long.counts.sum() == pytest.approx(4 * short.counts.sum(), rel=1e-4)
    # Quantifying each with its own live time gives the same answer.
    assert (analyser.quantify(short, ["Fe"]).fraction[0]
            == pytest.approx(analyser.quantify(long, ["Fe"]).fraction[0], rel=1e-3))


def test_identify_takes_what_the_user_knows(analyser, steel_spectrum):
    # The steel on a Cu holder: in 100 s the holder adds what 5 s of pure Cu
    # gives, and so does the blank, the empty holder measured for 100 s.
    def copper(seed, background):
        return analyser.simulate({"Cu": 1.0}, live_time_s=5.0, seed=seed,
                                 background_counts=background).counts
    on_holder = Spectrum(steel_spectrum.counts + copper(10, 0.0), steel_spectrum.offset_ev,
                         steel_spectrum.gain_ev, steel_spectrum.live_time_s)
    blank = Spectrum(copper(9, None), steel_spectrum.offset_ev, steel_spectrum.gain_ev, 100.0)
    found = analyser.identify(on_holder, exclude=["Mn"], blank=blank)
    assert "Mn" not in found.elements + [p.element for p in found.possible]
    assert "Cu" not in found.elements
    assert "blank" in [line.kind for line in found.instrument_lines]
    fe = found.family_ratio[found.elements.index("Fe")]
    assert fe["K"] == pytest.approx(1.0, abs=0.2)
    # Nothing is kept for the next call: Mn is back, and so is the holder's Cu.
    assert {"Mn", "Cu"} <= set(analyser.identify(on_holder).elements)
    # quantify's identification is told the same.
    told = analyser.quantify(on_holder, ["Fe", "Mn", "Cu"], exclude=["Mn"], blank=blank)
    assert list(told.identified) == [1, 0, 0]
    assert list(analyser.quantify(on_holder, ["Fe", "Mn", "Cu"]).identified) == [1, 1, 1]
    # The instrument's knowledge (a profile's [analysis] keys) stands where the call says nothing.
    knowing = Analyser(Instrument.create(exclude=["Mn"], family_ratio_bound=2.0))
    assert "Mn" not in knowing.identify(steel_spectrum).elements
    assert "Mn" in knowing.identify(steel_spectrum, exclude=[]).elements


@pytest.mark.parametrize("knowledge, error, words", [
    ({"expect": ["Fe"], "exclude": [26]}, ValueError, "expected and excluded: Fe"),
    ({"exclude": "Fe,Cr"}, TypeError, "list of elements"),
    ({"expect": ["Xx"]}, ValueError, "expect: unknown element symbol"),
    ({"family_ratio_bound": 0.5}, AssayError, "family ratio bound is 0.5"),
    ({"blank": np.ones(8)}, TypeError, "blank must be a Spectrum"),
])
def test_bad_knowledge_is_refused_naming_it(analyser, steel_spectrum, knowledge, error, words):
    with pytest.raises(error, match=words):
        analyser.identify(steel_spectrum, **knowledge)


@pytest.mark.parametrize("call, words", [
    (lambda a: a.identify(Spectrum(np.zeros(64), 0.0, 10.0)), "sum to 0"),
    (lambda a: a.quantify(Spectrum(np.ones(64), 0.0, 10.0), ["Fe"], background=np.ones(3)),
     "background of 3 channels"),
    (lambda a: a.quantify(Spectrum(np.ones(64), 0.0, 10.0), ["Fe"], oxygen_ratios=[1, 2]),
     "2 oxygen ratios for 1 analytes"),
    (lambda a: a.quantify(Spectrum(np.ones(64), 0.0, 10.0), ["Xx"]), "unknown element"),
    (lambda a: a.simulate({"Fe": 1.0}, seed=-1), "seed"),
])
def test_bad_calls_raise_with_a_reason(analyser, call, words):
    with pytest.raises((AssayError, ValueError), match=words):
        call(analyser)


@pytest.mark.parametrize("keys, words", [
    ({"tube_voltage_kv": -3.0}, "tube_voltage_kv = -3.0"),
    ({"path_gas": 1}, "path_gas: path gas code is 1: must be one of vacuum"),
    ({"tube_anode": 0}, "tube_anode: anode atomic number is 0"),
])
def test_instruments_the_library_refuses_name_the_value(keys, words):
    with pytest.raises(AssayError, match=words) as caught:
        Analyser(Instrument.create(**keys))
    assert caught.value.status == "invalid argument"


@pytest.mark.parametrize("keys, error, words", [
    ({"tube_voltage": 30}, TypeError, "tube_voltage"),
    ({"path_gas": "argon"}, ValueError, "path_gas"),
    # What the instrument profile refuses, refused here alike.
    ({"tube_voltage_kv": 1000}, ValueError, "the tube voltage must be from 4 to 160 kV"),
    ({"tube_anode": "H"}, ValueError, "tube_anode = H: not a solid"),
    ({"filter_element": "Hg"}, ValueError, "filter_element = Hg: not a solid"),
    ({"solid_angle_sr": 7.0}, ValueError, "at most 2 pi"),
])
def test_instrument_keywords_are_checked_before_the_library(keys, error, words):
    with pytest.raises(error, match=words):
        Instrument.create(**keys)
    assert Instrument.create(tube_anode="Rh", path_gas="helium")["tube_anode"] == 45


def test_closed_analyser_refuses_work(steel_spectrum):
    a = Analyser()
    a.close()
    with pytest.raises(AssayError, match="closed"):
        a.identify(steel_spectrum)


def test_two_threads_with_two_analysers_match_the_serial_results(steel_spectrum):
    spectra = [Analyser().simulate(STEEL, live_time_s=50.0, seed=s) for s in range(12)]

    def run(analyser, out):
        for s in spectra:
            q = analyser.quantify(s, ["Fe", "Cr", "Ni", "Mn"])
            out.append((q.fraction.tobytes(), q.fitted.tobytes()))

    serial = []
    run(Analyser(), serial)
    results = [[], []]
    threads = [threading.Thread(target=run, args=(Analyser(), results[k])) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results[0] == serial and results[1] == serial


def test_one_analyser_shared_by_threads_takes_turns(steel_spectrum):
    # Four threads on one analyser get what one thread gets; close() from
    # another thread waits for the running call instead of freeing under it.
    shared = Analyser()
    serial = shared.identify(steel_spectrum)
    results, errors = [], []

    def run():
        try:
            for _ in range(3):
                results.append(shared.identify(steel_spectrum).amounts.tobytes())
        except Exception as e:  # noqa: BLE001 - the test reports whatever escaped
            errors.append(e)

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and results == [serial.amounts.tobytes()] * 12

    closing = threading.Thread(target=shared.close)
    worker = threading.Thread(target=run)
    worker.start()
    closing.start()
    worker.join()
    closing.join()
    # Whichever ran first, nothing crashed: a call after close is refused by name.
    assert all("closed" in str(e) for e in errors)


def test_library_path_from_the_environment_is_obeyed():
    script = "import assay; assay.Analyser()"
    env = subprocess_env()
    env["ASSAY_LIBRARY"] = "/nonexistent/libassay.so"
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert run.returncode != 0
    assert "ASSAY_LIBRARY=/nonexistent/libassay.so: no such file" in run.stderr


def test_instrument_keys_and_defaults_are_those_of_a_fresh_library_instrument():
    L = _lib.lib()
    handle, value = ctypes.c_void_p(), ctypes.c_double()
    assert L.assay_instrument_create(ctypes.byref(handle)) == Status.OK
    try:
        held = []
        while len(held) < 100 and L.assay_instrument_get(handle, len(held),
                                                         ctypes.byref(value)) == Status.OK:
            held.append(value.value)
    finally:
        L.assay_instrument_destroy(handle)
    assert len(assay.INSTRUMENT_KEYS) == len(held)
    assert Instrument().values == tuple(held)


def test_importing_assay_loads_no_library_until_its_keys_are_asked_for():
    # With no library to load, the imports succeed and only the keys fail, naming it.
    script = ("import assay, assay.profile, assay.coefficients, assay.maps\n"
              "print('imported', flush=True)\n"
              "assay.INSTRUMENT_KEYS")
    env = subprocess_env()
    env["ASSAY_LIBRARY"] = "/nonexistent/libassay.so"
    run = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert run.stdout == "imported\n"
    assert "LibraryNotFound: ASSAY_LIBRARY=/nonexistent/libassay.so: no such file" in run.stderr


def test_fit_of_a_fixed_set_matches_identification(analyser, steel_spectrum):
    found = analyser.identify(steel_spectrum)
    fit = analyser.fit(steel_spectrum, found.elements)
    assert fit.elements == found.elements
    # Identification also fits the instrument's terms (tails, pile-up, scatter),
    # which take a share of the counts the plain fit gives the elements: the
    # majors agree to 10 %.
    majors = 0
    for z, amount, sd, expected in zip(fit.z, fit.amount, fit.amount_sd, found.amounts):
        if z in (24, 26, 28):
            majors += 1
            assert amount == pytest.approx(expected, rel=0.10)
            assert 0 < sd < 0.1 * amount
    assert majors == 3
    assert fit.background.shape == fit.fitted.shape == steel_spectrum.counts.shape
    # A given background is used as it is.
    given = analyser.fit(steel_spectrum, ["Fe", "Cr"], background=found.background)
    assert np.array_equal(given.background, found.background)
    assert fit.reduced_chi_square > 0


@pytest.mark.parametrize("elements, background, words", [
    (["Fe", "Fe"], None, "Fe is listed twice"),
    ([], None, "no elements"),
    (["Fe"], np.full(2048, np.inf), "background channel 0 is not finite"),
])
def test_fit_refuses_bad_arguments_naming_them(analyser, steel_spectrum, elements, background,
                                               words):
    with pytest.raises(AssayError, match=words):
        analyser.fit(steel_spectrum, elements, background=background)


def test_identification_of_a_measured_soil_tells_present_possible_and_instrument_apart():
    from assay.spectra import read_spectrum
    data = REPOSITORY / "tests" / "data"
    instrument = Instrument.from_toml(data / "profiles" / "rh-50kv-sdd.toml")
    with instrument.analyser() as a:
        found = a.identify(read_spectrum(data / "spectra" / "soil-srm2586.msa"))
    for element in ("Si", "K", "Ca", "Ti", "Mn", "Fe", "Zn", "Pb"):
        assert element in found.elements
    assert found.significance.shape == found.detection_limit.shape == found.z.shape
    assert np.all(found.significance >= 6.0)
    assert np.all(found.amounts > found.detection_limit)
    assert found.possible and all(p.reason != "present" for p in found.possible)
    assert not set(p.element for p in found.possible) & set(found.elements)
    kinds = {line.kind for line in found.instrument_lines}
    assert {"rayleigh", "compton"} <= kinds
    assert found.reduced_chi_square > 0


def _measured(profile, name):
    from assay.spectra import read_spectrum
    data = REPOSITORY / "tests" / "data"
    return (Instrument.from_toml(data / "profiles" / f"{profile}.toml"),
            read_spectrum(data / "spectra" / f"{name}.msa"))


def _channels_apart(a, b, channels, gain_ev):
    """Largest distance of calibration a from b over the channels, in channels."""
    last = channels - 1
    return max(abs(a.offset_ev - b.offset_ev),
               abs(a.offset_ev + a.gain_ev * last - b.offset_ev - b.gain_ev * last)) / gain_ev


# A measured file handed over with its calibration put off: searched, it comes
# back within a channel of what the unchanged file refines to and warns; not
# searched, the given calibration is kept, with the reason and a warning.
@pytest.mark.parametrize("profile, name, shift_ev, search, refined, warning", [
    ("rh-30kv-sdd", "pure-cu", 0.0, False, True, ""),
    ("rh-30kv-sdd", "pure-cu", 60.0, False, False, "calibration may be wrong"),
    ("rh-30kv-sdd", "pure-cu", 60.0, True, True, "channels from the file's"),
    ("rh-50kv-sdd", "soil-srm2586", 60.0, True, True, "channels from the file's"),
])
def test_identification_refines_a_calibration_put_off(profile, name, shift_ev, search, refined,
                                                       warning):
    import dataclasses
    instrument, spectrum = _measured(profile, name)
    with instrument.analyser() as a:
        reference = a.identify(spectrum)
        off = dataclasses.replace(spectrum, offset_ev=spectrum.offset_ev + shift_ev)
        found = a.identify(off, search_calibration=search)
    c = found.calibration
    assert c.refined == refined, c.note
    assert warning in c.warning and bool(c.warning) == bool(warning)
    if refined:
        assert not c.note and c.peaks >= 3
        assert _channels_apart(c, reference.calibration, spectrum.counts.size,
                               spectrum.gain_ev) <= 1.0
        assert found.elements == reference.elements
    else:
        assert "well-separated strong peaks" in c.note
        assert (c.offset_ev, c.gain_ev, c.peaks) == (off.offset_ev, off.gain_ev, 0)
    assert c.fwhm_mnka_ev == 0.0


def test_refined_resolution_is_reported_when_asked():
    instrument, spectrum = _measured("rh-30kv-sdd", "pure-cu")
    with instrument.analyser() as a:
        c = a.identify(spectrum, refine_resolution=True).calibration
    assert c.refined and c.fwhm_mnka_ev == pytest.approx(instrument["detector_fwhm_mnka_ev"],
                                                         abs=10.0)


@pytest.mark.parametrize("composition, kept", [
    ({"Fe": 0.70, "Cr": 0.20, "Ni": 0.1008}, {"Fe": 0.70 / 1.0008, "Cr": 0.20 / 1.0008,
                                              "Ni": 0.1008 / 1.0008}),
    ({"Fe": 0.70, "Cr": 0.20}, {"Fe": 0.70, "Cr": 0.20}),  # the rest not named
    ({"Fe": 0.70, "Cr": 0.20, "Ni": 0.11}, None),
    ({"Fe": 0.70, "Cr": float("nan")}, None),
], ids=["1.0008 normalised", "0.9 kept", "1.01 refused", "NaN refused"])
def test_a_composition_summing_above_1_by_rounding_is_normalised(analyser, composition, kept):
    measured = analyser.simulate({"Fe": 0.7, "Cr": 0.2, "Ni": 0.1}, seed=3)
    if kept is None:
        for call in (lambda: analyser.calibrate(measured, composition),
                     lambda: analyser.simulate(composition)):
            with pytest.raises(ValueError, match="Cr|add up to 1.01"):
                call()
        return
    cal = analyser.calibrate(measured, composition)
    assert {c.element: c.fraction for c in cal.coefficients} == pytest.approx(kept, rel=1e-6)
    assert analyser.simulate(composition, seed=3, noise=False).counts == pytest.approx(
        analyser.simulate(kept, seed=3, noise=False).counts, rel=1e-5)


def test_quantify_takes_the_identification_of_the_same_spectrum(analyser, steel_spectrum):
    # Quantifying the spectrum just identified, told the same, uses that
    # identification: its background and verdicts, as if they were passed.
    found = analyser.identify(steel_spectrum, exclude=["Mn"])
    assert "Mn" not in found.elements
    analytes = ["Fe", "Cr", "Ni", "Mn"]
    again = analyser.quantify(steel_spectrum, analytes, exclude=["Mn"])
    given = analyser.quantify(steel_spectrum, analytes, background=found.background)
    assert np.array_equal(again.background, found.background)
    assert np.array_equal(again.fraction, given.fraction)
    assert list(again.identified) == [1, 1, 1, 0]
    # Told otherwise, it identifies anew: Mn is found.
    analyser.identify(steel_spectrum, exclude=["Mn"])
    assert analyser.quantify(steel_spectrum, ["Mn"]).identified[0] == 1
