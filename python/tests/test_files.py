"""Profiles, spectrum files and kept coefficients: read as the assay command reads them."""

import json
import subprocess

import numpy as np
import pytest

from assay import Analyser, Instrument
from assay.coefficients import CoefficientsFileError, load_coefficients, save_coefficients
from assay.profile import ProfileError
from assay.spectra import SpectrumFileError, read_spectrum
from conftest import REPOSITORY

DEFAULT_PROFILE = REPOSITORY / "cli" / "profiles" / "default.toml"


def test_bundled_profile_is_the_library_default_probe():
    from_file = Instrument.from_toml(DEFAULT_PROFILE)
    assert np.array_equal(np.float32(from_file.values), np.float32(Instrument().values))
    assert (from_file.intensity_scale, from_file.live_time_s) == (0.02, 100.0)
    assert from_file.name == "Ag-anode probe, 30 kV, air path"


def _profile(tmp_path, change):
    """The bundled profile with one line replaced (old, new) or text appended."""
    text = DEFAULT_PROFILE.read_text()
    if isinstance(change, tuple):
        assert change[0] in text
        text = text.replace(change[0], change[1])
    else:
        text += change
    path = tmp_path / "p.toml"
    path.write_text(text)
    return path


@pytest.mark.parametrize("change, expected", [
    (("gas = \"air\"", "gas = \"vacuum\""), {"path_gas": 0}),
    (("gas = \"air\"", "gas = 1"), {"path_gas": 0}),
    (("anode = \"Ag\"", "anode = 45"), {"tube_anode": 45}),
    (("element = \"none\"", "element = \"Al\""), {"filter_element": 13}),
    (("anode = \"Ag\"", "anode = \"Ag\"\nmodel = \"published\"\ntarget_thickness_um = 2"),
     {"tube_model": 1, "tube_target_thickness_um": 2.0}),
    # A [detector] table makes a measured instrument: the published models unless named.
    ("\n[detector]\nfwhm_ev = 140\n", {"tube_model": 1, "detector_efficiency": 1}),
    (("anode = \"Ag\"", "anode = \"Ag\"\nmodel = \"classic\""),
     {"tube_model": 0, "detector_efficiency": 0}),
])
def test_profile_values_map_onto_the_library(tmp_path, change, expected):
    instrument = Instrument.from_toml(_profile(tmp_path, change))
    for key, value in expected.items():
        assert instrument[key] == value


_KNOWLEDGE = ("intensity_scale = 0.02", "intensity_scale = 0.02\nfamily_ratio_bound = 4\n"
              "expect = \"Fe,Cr\"\nexclude = [\"Eu\", \"Os\"]\nblank_file = \"holder.msa\"")


def test_profile_tells_identification_what_it_knows(tmp_path):
    (tmp_path / "holder.msa").write_bytes(
        (REPOSITORY / "tests" / "data" / "spectra" / "pure-ti.msa").read_bytes())
    instrument = Instrument.from_toml(_profile(tmp_path, _KNOWLEDGE))
    assert (instrument.expect, instrument.exclude) == ((26, 24), (63, 76))
    assert instrument.family_ratio_bound == 4.0
    assert instrument.blank_file == str(tmp_path / "holder.msa")


@pytest.mark.parametrize("change, words", [
    (("voltage_kv = 30.0", "voltage_kv = 300.0"), ":10: tube.voltage_kv = 300.0: the tube voltage"),
    (("anode = \"Ag\"", "anode = \"Hg\""), "Hg is not a solid"),
    (("anode = \"Ag\"", "anode = \"Qq\""), "unknown element symbol 'Qq'"),
    (("gas = \"air\"", "gas = \"argon\""), "path.gas must be one of"),
    (("gas = \"air\"", "gas = 9"), "no known code"),
    (("solid_angle_sr = 0.01", "solid_angle_sr = 7.0"), "2 pi"),
    (("solid_angle_sr = 0.01", "solid_angle_sr = \"x\""), "must be a number"),
    (("intensity_scale = 0.02", "intensity_scale = 0"), "must be above 0"),
    (("intensity_scale = 0.02", "scale = 0.02"), "unknown key 'scale' in [analysis]"),
    (("exit_angle_deg = 45.0", ""), "missing key geometry.exit_angle_deg"),
    ("\n[detector]\nfwhm = 1\n", "unknown key 'fwhm' in [detector]"),
    ("\n[tube\n", "not a valid TOML file"),
    (("anode = \"Ag\"", "anode = \"Ag\"\nmodel = \"ebel\""), 'tube.model must be "classic"'),
    (("intensity_scale = 0.02", "intensity_scale = 0.02\nfamily_ratio_bound = 1"),
     "family_ratio_bound = 1: a bound is a factor"),
    (("intensity_scale = 0.02", "intensity_scale = 0.02\nexpect = [26]"),
     "analysis.expect must list element symbols"),
    (("intensity_scale = 0.02", "intensity_scale = 0.02\nblank_file = \"gone.msa\""),
     "analysis.blank_file = \"gone.msa\": no such file"),
    (("intensity_scale = 0.02", "intensity_scale = 0.02\nexpect = \"Fe\"\nexclude = \"Fe\""),
     "expected and excluded: Fe"),
])
def test_bad_profiles_are_refused_with_the_reason(tmp_path, change, words):
    with pytest.raises(ProfileError) as caught:
        Instrument.from_toml(_profile(tmp_path, change))
    assert words in str(caught.value)
    assert str(tmp_path / "p.toml") in str(caught.value)


def test_emsa_file_from_the_repository():
    s = read_spectrum(REPOSITORY / "tests" / "data" / "spectra" / "pure-fe.msa")
    assert (s.counts.size, s.offset_ev, s.gain_ev, s.live_time_s) == (4096, -400.0, 10.0, 30.0)
    assert s.format == "EMSA/MSA" and s.title == "Spectrum 6"


EMSA = """#FORMAT : EMSA/MAS Spectral Data File
#NPOINTS : {n}
#XUNITS : {units}
#XPERCHAN : {gain}
#OFFSET : 0
#LIVETIME : 5
#SPECTRUM :
{data}
#ENDOFDATA :
"""


@pytest.mark.parametrize("name, text, expected", [
    ("kev.msa", EMSA.format(n=3, units="keV", gain="0.01", data="1, 2, 3"), (3, 10.0, 5.0)),
    ("ev.msa", EMSA.format(n=4, units="eV", gain="20", data="1 2\n3 4"), (4, 20.0, 5.0)),
    ("plain.csv", "energy_keV,counts\n0.00,5\n0.02,6\n0.04,7\n", (3, 20.0, None)),
    ("named.tsv", "channel\tenergy (eV)\tcounts\n0\t0\t1\n1\t15\t2\n", (2, 15.0, None)),
])
def test_good_spectrum_files(tmp_path, name, text, expected):
    path = tmp_path / name
    path.write_text(text)
    s = read_spectrum(path)
    assert (s.counts.size, s.gain_ev, s.live_time_s) == expected


@pytest.mark.parametrize("name, text, fmt, counts, calibration, live, negative", [
    ("a.mca", "<<PMCA SPECTRUM>>\nLIVE_TIME - 30.0\n<<CALIBRATION>>\nLABEL - keV\n10 0.5\n"
     "110 2.5\n<<DATA>>\n0\n5\n9\n2\n<<END>>\n", "Amptek MCA", [0, 5, 9, 2], (300, 20), 30.0, 0),
    ("b.spe", "$SPEC_ID:\nore\n$MEAS_TIM:\n12 13\n$DATA:\n0 3\n5\n6\n7\n8\n$ENER_FIT:\n"
     "0.01 0.02\n", "ORTEC/IAEA SPE", [5, 6, 7, 8], (10, 20), 12.0, 0),
    # Negative counts (a subtracted baseline) are read as 0, as assay reads them.
    ("c.msa", EMSA.format(n=3, units="keV", gain="0.01", data="1, -2, 3"), "EMSA/MSA",
     [1, 0, 3], (0, 10), 5.0, 1),
])
def test_every_format_assay_reads(tmp_path, name, text, fmt, counts, calibration, live,
                                  negative):
    path = tmp_path / name
    path.write_text(text)
    s = read_spectrum(path)
    assert s.format == fmt and list(s.counts) == counts
    assert (s.offset_ev, s.gain_ev) == pytest.approx(calibration)
    assert (s.live_time_s, s.negative_channels) == (live, negative)


@pytest.mark.parametrize("text, words", [
    (EMSA.format(n=4, units="keV", gain="0.01", data="1, 2, 3"), "#NPOINTS says 4 but the data hold 3"),
    (EMSA.format(n=3, units="keV", gain="0.01", data="1, nan, 3"), "NaN count in channel 1"),
    (EMSA.format(n=3, units="keV", gain="0", data="1, 2, 3"), "#XPERCHAN must be above 0"),
    (EMSA.format(n=3, units="mm", gain="1", data="1, 2, 3"), "neither eV nor keV"),
    (EMSA.format(n=3, units="keV", gain="0.01", data="0 0 0"), "every channel is 0"),
    (EMSA.format(n=3, units="keV", gain="0.01", data="1 2 3").replace("#ENDOFDATA :\n", ""),
     "without #ENDOFDATA"),
    ("counts\n1\n2\n", "a single column of counts carries no energy calibration"),
    ("energy,counts\n0,1\n1,2\n", "unit is not named"),
    ("energy_keV,counts\n0,1\n0.01,2\n0.05,3\n", "not evenly spaced"),
    ("1,2,3\n4,5,6\n", "3 columns without a header"),
    ("<<PMCA SPECTRUM>>\n", "s.txt: no <<DATA>> section"),
    ("$SPEC_ID:\nx\n$DATA:\n0 4\n1\n2\n", "wrong number of channels"),
    ("", "empty file"),
])
def test_bad_spectrum_files_say_why(tmp_path, text, words):
    path = tmp_path / "s.txt"
    path.write_text(text)
    with pytest.raises(SpectrumFileError, match=None) as caught:
        read_spectrum(path)
    assert words in str(caught.value)


def test_command_line_calibration_replaces_or_completes_the_file(tmp_path):
    path = tmp_path / "s.csv"
    path.write_text("channel,counts\n0,1\n1,2\n")
    with pytest.raises(SpectrumFileError, match="give --offset-ev and --gain-ev"):
        read_spectrum(path)
    assert read_spectrum(path, offset_ev=-5.0, gain_ev=12.0).gain_ev == 12.0


def test_coefficients_round_trip_and_refuse_another_instrument(tmp_path, analyser):
    standard = {"Fe": 0.7, "Cr": 0.2, "Ni": 0.1}
    cal = analyser.calibrate(analyser.simulate(standard, seed=5), standard)
    path = tmp_path / "c.json"
    save_coefficients(path, cal, analyser.instrument, "steel", "sim")
    assert load_coefficients(path, analyser.instrument) == [
        type(c)(c.z, c.fraction, c.coefficient, c.coefficient_rsd, c.uncertainty, c.line_sum)
        for c in cal.coefficients]
    with pytest.raises(CoefficientsFileError, match="tube_voltage_kv 30.0 there, 40.0 here"):
        load_coefficients(path, Instrument.create(tube_voltage_kv=40.0))
    document = json.loads(path.read_text())
    document["elements"][0]["coefficient"] = -1
    path.write_text(json.dumps(document))
    with pytest.raises(CoefficientsFileError, match=r"elements\[0\]: coefficient cannot be negative"):
        load_coefficients(path)
    path.write_text("{")
    with pytest.raises(CoefficientsFileError, match="not valid JSON"):
        load_coefficients(path)


_ELEMENT = '{"element": "Fe", "fraction": 0.6, "coefficient": 1, "uncertainty": 0.1'


@pytest.mark.parametrize("text, words", [
    ('{"assay_coefficients": 1, "elements": [' + _ELEMENT + '}], "elements": []}',
     'the key "elements" appears twice'),
    ('{"assay_coefficients": 1, "elements": [' + _ELEMENT + '}, ' + _ELEMENT + '}]}',
     r"elements\[1\]: Fe is listed twice \(also elements\[0\]\)"),
    ('{"assay_coefficients": 1, "elements": [' + _ELEMENT + ', "z": 27}]}',
     r"elements\[0\]: z 27 is not Fe's atomic number 26"),
    ('{"assay_coefficients": 1, "elements": [' + _ELEMENT + ', "line_sum": 1e309}]}',
     "the number 1e309 is beyond a double's range"),
], ids=["key twice", "element twice", "z of another element", "1e309"])
def test_coefficients_files_that_say_two_things_are_refused(tmp_path, text, words):
    path = tmp_path / "c.json"
    path.write_text(text)
    with pytest.raises(CoefficientsFileError, match=words):
        load_coefficients(path)


@pytest.mark.parametrize("name, text, load, error", [
    ("deep.toml", "a = " + "[" * 100_000 + "]" * 100_000 + "\n", Instrument.from_toml,
     ProfileError),
    ("deep.toml", "[tube]\nanode = " + "{a = " * 300 + "1" + "}" * 300 + "\n",
     Instrument.from_toml, ProfileError),
    ("deep.json", "[" * 100_000 + "]" * 100_000, load_coefficients, CoefficientsFileError),
    ("deep.json", '{"assay_coefficients": 1, "x": ' + "[" * 300 + "]" * 300 + "}",
     load_coefficients, CoefficientsFileError),
], ids=["toml arrays 100000 deep", "toml tables 300 deep", "json 100000 deep",
        "json 300 deep"])
def test_files_nested_too_deep_are_refused_naming_the_file(tmp_path, name, text, load, error):
    path = tmp_path / name
    path.write_text(text)
    with pytest.raises(error) as caught:
        load(path)
    message = str(caught.value)
    assert message.startswith(f"{path}: ") and "nested" in message[len(str(path)):]


def test_a_published_tube_profile_simulates_as_assay_does(tmp_path):
    # The same profile ([tube] model = "published") through Python and through
    # assay: the same spectrum, count for count (same seed).
    program = REPOSITORY / "build" / "out" / "assay"
    if not program.exists():
        pytest.skip("assay is not built")
    profile = REPOSITORY / "tests" / "data" / "profiles" / "rh-50kv-vacuum-sdd.toml"
    out = tmp_path / "sn.msa"
    subprocess.run([str(program), "simulate", "--instrument", str(profile), "--composition", "Sn=1",
                    "--out", str(out), "--channels", "4096", "--gain-ev", "10", "--seed", "3"],
                   check=True, capture_output=True)
    instrument = Instrument.from_toml(profile)
    assert instrument["tube_model"] == 1
    mine = Analyser(instrument).simulate({"Sn": 1.0}, channel_count=4096, gain_ev=10.0, seed=3)
    assert np.array_equal(mine.counts, read_spectrum(out).counts)
