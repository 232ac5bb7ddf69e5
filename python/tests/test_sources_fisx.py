"""A monochromatic beam against fisx, an independent fundamental-parameters code:
line intensities of a stainless steel and a soda-lime glass at 16 keV, as
matrix factors (the element's line in the sample over the pure element's) and
as pure-element sensitivities (the pure element's line over pure iron's).

The samples, the fisx set-up (1 cm of air each way, Be 12.5 um, Si 0.5 mm) and
the profile are those of scripts/cross-model-measurements.py --only monochromatic."""

import math
import runpy
from types import SimpleNamespace

import numpy as np
import pytest

import assay
from conftest import REPOSITORY

pytest.importorskip("fisx")

ENERGY_KEV = 16.0
# What two codes with their own atomic data may differ by.
MATRIX_TOLERANCE = 0.03
SENSITIVITY_TOLERANCE = 0.04


# The script's name is no module name: its globals, run as an import would.
CROSS = SimpleNamespace(**runpy.run_path(
    str(REPOSITORY / "scripts" / "cross-model-measurements.py"),
    run_name="cross_model_measurements"))
SAMPLES = {
    "stainless": (CROSS.ALLOYS[0][2], 8.0),
    "glass": (CROSS.GLASSES[1], CROSS.GLASS_DENSITY),
}


@pytest.fixture(scope="module")
def intensities(tmp_path_factory):
    """(ours, fisx): {(sample or "pure", element): intensity of the element's
    strongest family at 1 keV and above}, each in its code's own units."""
    profile = tmp_path_factory.mktemp("fisx") / "mono16.toml"
    profile.write_text(CROSS.mono_profile_text(ENERGY_KEV))
    analyser = assay.Analyser(assay.Instrument.from_toml(profile))
    elements = CROSS.fisx_elements()

    def ours(composition):
        cations = [el for el in composition if el != "O"]
        oxygen = ([CROSS.OXIDE_FORMS[el][1] / CROSS.OXIDE_FORMS[el][0] for el in cations]
                  if "O" in composition else None)
        spectrum = analyser.simulate(composition, noise=False, background_counts=0.0)
        # Our own noise-free spectrum, fitted on its true (zero) background: the
        # first shell's fitted intensity is the modelled one.
        q = analyser.quantify(spectrum, cations, oxygen_ratios=oxygen,
                              background=np.zeros(spectrum.counts.size))
        return dict(zip(q.elements, q.line_sum))

    def fisx(name, composition, density):
        families = CROSS.fisx_families(elements, ([ENERGY_KEV], [1.0]), name, composition,
                                       density)
        shells = CROSS.analysed_lines(families)
        return {el: sum(v["rate"] for line, v in families["%s %s" % (el, shell)].items()
                        if "esc" not in line and v["energy"] >= 1.0)
                for el, shell in shells.items()}

    mine, theirs = {}, {}
    for sample, (composition, density) in SAMPLES.items():
        for el, value in ours(composition).items():
            mine[sample, el] = value
        for el, value in fisx("t" + sample, composition, density).items():
            theirs[sample, el] = value
    pure = {el for composition, _ in SAMPLES.values() for el in composition if el != "O"}
    for el in sorted(pure):
        mine["pure", el] = ours({el: 1.0})[el]
        theirs["pure", el] = fisx("tpure" + el.lower(), {el: 1.0}, 8.0)[el]
    return mine, theirs


def known_fault(values, reason):
    return pytest.param(*values, marks=pytest.mark.xfail(strict=True, reason=reason))


CR_EDGE = ("the Elam-Ravel-Sieber spline puts Cr's attenuation from its K edge to 8 keV "
           "up to 13 % above Chantler's and fisx's (492 against 445 cm2/g at Fe K-alpha): "
           "Fe K in this steel 4.5 % low")
CK_SECONDARY = ("Mo L, excited mostly by the matrix's K lines, 7 % low in this steel (14 % "
                "before the secondary vacancies moved on by Coster-Kronig transitions and "
                "the L subshells took their own cross sections); Fe K lines lost to the "
                "too-high Cr attenuation and tertiary excitation are what remain")
YIELDS = ("Elam-Ravel-Sieber's K-shell fluorescence yields for Z 12-21 lie 7-15 % below "
          "Krause's, which fisx takes (Ca 0.147 against 0.169)")


@pytest.mark.parametrize("sample, element", [
    ("stainless", "Cr"),  # enhanced by Fe and Ni: 40 % of its line is secondary
    ("stainless", "Ni"),  # absorbed by Fe above Fe's K edge
    ("stainless", "Mn"),
    known_fault(("stainless", "Fe"), CR_EDGE),
    known_fault(("stainless", "Mo"), CK_SECONDARY),
    ("glass", "Si"),
    ("glass", "Ca"),
    ("glass", "Fe"),
    ("glass", "Zn"),
])
def test_matrix_factors_agree_with_fisx(intensities, sample, element):
    mine, theirs = intensities
    ours = mine[sample, element] / mine["pure", element]
    reference = theirs[sample, element] / theirs["pure", element]
    assert ours == pytest.approx(reference, rel=MATRIX_TOLERANCE)


@pytest.mark.parametrize("element", [
    "Ti", "Cr", "Ni", "Zn",
    known_fault(("Si",), YIELDS),
    known_fault(("K",), YIELDS),
    known_fault(("Ca",), YIELDS),
])
def test_pure_element_sensitivities_agree_with_fisx(intensities, element):
    # Over pure iron's in each code: the absolute scales are each code's own.
    mine, theirs = intensities
    ours = mine["pure", element] / mine["pure", "Fe"]
    reference = theirs["pure", element] / theirs["pure", "Fe"]
    assert math.isfinite(ours) and ours == pytest.approx(reference, rel=SENSITIVITY_TOLERANCE)


@pytest.mark.parametrize("sample", ["stainless", "glass"])
def test_identification_names_only_what_fisx_drew(sample, tmp_path):
    """fisx's lines at 16 keV drawn through our detector on a flat shelf: the
    valley between Fe K-alpha and K-beta, where the background estimate runs
    low, once took a false Ho."""
    import os
    if not os.path.exists(CROSS.RENDER):
        pytest.skip(f"{CROSS.RENDER} is not built")
    composition, density = SAMPLES[sample]
    families = CROSS.fisx_families(CROSS.fisx_elements(), ([ENERGY_KEV], [1.0]), "id" + sample,
                                   composition, density)
    lines = CROSS.lines_of(families)
    path = CROSS.mono_spectrum(str(tmp_path), sample, lines,
                               1.0e6 / max(rate for _, _, rate in lines), ENERGY_KEV)
    profile = tmp_path / "mono16.toml"
    profile.write_text(CROSS.mono_profile_text(ENERGY_KEV))
    found = assay.Analyser(assay.Instrument.from_toml(profile)).identify(
        assay.read_spectrum(path))
    assert set(found.elements) <= set(composition), found.elements
