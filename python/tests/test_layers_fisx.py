"""Layered samples against fisx, an independent fundamental-parameters code:
coatings (Au/Ni on Cu, Zn on Fe, Cr/Ni on stainless) and a glass film on a
polycarbonate foil, fisx's lines with secondary excitation between the layers
drawn on one absolute scale; a bulk stainless standard at that scale calibrates
the instrument, and assay quant --layers finds the thicknesses and the film's
areal densities.

Stacks, set-up, profile and targets are those of
scripts/cross-model-measurements.py --only layers."""

import os
import runpy
from types import SimpleNamespace

import pytest

from conftest import REPOSITORY

pytest.importorskip("fisx")

# The script's name is no module name: its globals, run as an import would.
CROSS = SimpleNamespace(**runpy.run_path(
    str(REPOSITORY / "scripts" / "cross-model-measurements.py"),
    run_name="cross_model_measurements"))


@pytest.fixture(scope="module")
def found(tmp_path_factory):
    """{case: layer_rows as assay finds them, or assay's message when it failed}."""
    for program in (CROSS.ASSAY, CROSS.RENDER):
        if not os.access(program, os.X_OK):
            pytest.skip(f"{program} is not built")
    try:
        elements, beam = CROSS.fisx_state()
    except ImportError as e:  # fisx without PyMca's tube
        pytest.skip(str(e))
    folder = str(tmp_path_factory.mktemp("layers"))
    profile = CROSS.layer_profile(folder)
    scale = CROSS.layer_scale(elements, beam)
    standards = CROSS.layer_standard(folder, elements, beam, profile, scale)
    results = {}
    for case in CROSS.LAYER_CASES:
        try:
            results[case] = CROSS.layer_case(folder, elements, beam, profile, scale, standards,
                                             case)
        except RuntimeError as e:
            results[case] = str(e)
    return results


def cases():
    """Every result a case asks for, the known differences marked."""
    for case in CROSS.LAYER_CASES:
        for kind, number, what, true, _ in CROSS.layer_rows(case, []):
            marks = ()
            if (case, what) in CROSS.LAYER_KNOWN:
                marks = pytest.mark.xfail(strict=True, reason=CROSS.LAYER_KNOWN[case, what])
            yield pytest.param(case, kind, number, what, true, marks=marks,
                               id=f"{case}-{number}-{what}".replace(", ", "-").replace(" ", "-"))


@pytest.mark.parametrize("case, kind, number, what, true", cases())
def test_layers_found_as_fisx_drew_them(found, case, kind, number, what, true):
    # Thickness (um) within 3 %, a film's areal density (ug/cm2) per analyte within 5 %.
    rows = found[case]
    if isinstance(rows, str):
        pytest.fail(f"assay quant --layers: {rows}")
    value = {(k, n, w): f for k, n, w, _, f in rows}[kind, number, what]
    assert value is not None, f"no {kind} of layer {number} in assay's result"
    assert value == pytest.approx(true, rel=CROSS.LAYER_TARGETS[kind] / 100.0)
