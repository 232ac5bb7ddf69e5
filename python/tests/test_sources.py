"""Sources other than the tube: a profile's [source], Instrument(source=...),
and their mistakes named."""

import dataclasses
from pathlib import Path

import pytest

import assay
from assay.errors import AssayError, ProfileError

PROFILES = Path(__file__).resolve().parents[2] / "tests" / "data" / "profiles"
STEEL = {"Fe": 0.70, "Cr": 0.18, "Ni": 0.12}


def test_beamline_profile_and_keywords_give_one_instrument():
    read = assay.Instrument.from_toml(PROFILES / "mono-17kev-sdd.toml")
    assert read["source_kind"] == 1 and read["source_energy_kev"] == 17.0
    made = assay.Instrument.create(
        source={"kind": "monochromatic", "energy_kev": 17.0, "bandwidth_ev": 2.4,
                "polarisation": 0.95},
        **{k: read[k] for k in ("incidence_angle_deg", "exit_angle_deg", "solid_angle_sr",
                                "window_thickness_um", "detector_fwhm_mnka_ev",
                                "tube_model", "detector_efficiency")},
        intensity_scale=read.intensity_scale, live_time_s=read.live_time_s)
    # The profile keeps single precision, as assay reads it.
    assert made.values == pytest.approx(read.values, rel=1e-7)
    # What the beam excites is found and quantified: its scatter is no element.
    analyser = assay.Analyser(read)
    spectrum = analyser.simulate(STEEL, live_time_s=1000)
    found = analyser.identify(spectrum)
    assert sorted(found.elements) == ["Cr", "Fe", "Ni"]
    result = analyser.quantify(spectrum, list(STEEL))
    for z, fraction in zip(result.z, result.fraction):
        assert fraction == pytest.approx(STEEL[assay.symbol(int(z))], rel=0.03)


def test_a_spectrum_source_is_read_beside_the_profile(tmp_path):
    text = (PROFILES / "mono-17kev-sdd.toml").read_text()
    text = text.replace('kind = "monochromatic"\nenergy_kev = 17.0\nbandwidth_ev = 2.4\n',
                        'kind = "spectrum"\nfile = "beam.txt"\n')
    (tmp_path / "beam.txt").write_text("# keV photons\n8 0\n12 5\n16 10\n20 0\n")
    (tmp_path / "p.toml").write_text(text)
    instrument = assay.Instrument.from_toml(tmp_path / "p.toml")
    assert instrument.source_spectrum[1] == (12000.0, 5.0)
    spectrum = assay.Analyser(instrument).simulate(STEEL, live_time_s=100)
    assert spectrum.counts.sum() > 0


@pytest.mark.parametrize("change, words", [
    (('energy_kev = 17.0', 'energy_kev = 0'), "source_energy_kev"),
    (('kind = "monochromatic"', 'kind = "laser"'), "source.kind"),
    (('kind = "monochromatic"', 'kind = "spectrum"'), "missing key source.file"),
    (('kind = "monochromatic"', 'kind = "secondary_target"'), "missing key tube.anode"),
    (('polarisation = 0.95', 'polarisation = 2'), "source_polarisation"),
])
def test_source_mistakes_are_named(tmp_path, change, words):
    text = (PROFILES / "mono-17kev-sdd.toml").read_text().replace(*change)
    (tmp_path / "p.toml").write_text(text)
    with pytest.raises((ProfileError, AssayError)) as e:
        assay.Analyser(assay.Instrument.from_toml(tmp_path / "p.toml"))
    assert words in str(e.value)


def test_incident_flux_scales_the_model_as_the_program_does(tmp_path):
    """Amounts per unit of flux, or over the flux the profile's scale belongs to."""
    text = (PROFILES / "mono-17kev-sdd.toml").read_text()
    per_unit = assay.Instrument.from_toml(PROFILES / "mono-17kev-sdd.toml")
    (tmp_path / "p.toml").write_text(text.replace("live_time_s = 100.0",
                                                  "live_time_s = 100.0\ni0 = 4.0"))
    relative = assay.Instrument.from_toml(tmp_path / "p.toml")
    assert relative.i0 == 4.0
    spectrum = assay.Analyser(per_unit).simulate(STEEL, live_time_s=100)
    amounts = {}
    for name, instrument, i0 in (("none", per_unit, None), ("per unit", per_unit, 2.0),
                                 ("relative", relative, 2.0)):
        spectrum.i0 = i0
        found = assay.Analyser(instrument).identify(spectrum)
        amounts[name] = dict(zip(found.elements, found.amounts))
    for z in amounts["none"]:
        assert amounts["per unit"][z] == pytest.approx(amounts["none"][z] / 2, rel=1e-4)
        assert amounts["relative"][z] == pytest.approx(amounts["none"][z] * 2, rel=1e-4)
    with pytest.raises(assay.InvalidArgument, match="i0 = -1"):
        assay.Spectrum(spectrum.counts, 0.0, 10.0, i0=-1)


def test_coefficients_of_another_source_are_refused(tmp_path):
    from assay.coefficients import load_coefficients, save_coefficients
    from assay.errors import CoefficientsFileError

    beam = assay.Instrument.from_toml(PROFILES / "mono-17kev-sdd.toml")
    analyser = assay.Analyser(beam)
    calibration = analyser.calibrate(analyser.simulate(STEEL, live_time_s=100), STEEL)
    save_coefficients(tmp_path / "c.json", calibration, beam)
    assert len(load_coefficients(tmp_path / "c.json", beam)) == 3
    keywords = assay.core._schema.keywords()
    other = dataclasses.replace(beam, values=tuple(
        12.5 if k == "source_energy_kev" else v for k, v in zip(keywords, beam.values)))
    with pytest.raises(CoefficientsFileError, match="source energy_kev 17.0 there, 12.5 here"):
        load_coefficients(tmp_path / "c.json", other)


def test_a_map_under_a_beam_keeps_its_source(tmp_path):
    from assay.maps import _instrument_fields

    text = (PROFILES / "mono-17kev-sdd.toml").read_text().replace(
        'kind = "monochromatic"\nenergy_kev = 17.0\nbandwidth_ev = 2.4\n',
        'kind = "spectrum"\nfile = "beam.txt"\n').replace("live_time_s = 100.0",
                                                         "live_time_s = 100.0\ni0 = 3.0")
    (tmp_path / "beam.txt").write_text("8 0\n12 5\n16 10\n20 0\n")
    (tmp_path / "p.toml").write_text(text)
    instrument = assay.Instrument.from_toml(tmp_path / "p.toml")
    # What a worker rebuilds its analyser from is the same instrument.
    assert assay.Instrument(**_instrument_fields(instrument)) == instrument
