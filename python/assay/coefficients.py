"""Calibration coefficients kept in the JSON file `assay calibrate --save` writes,
so that either side reads what the other wrote."""

from __future__ import annotations

import json
import math
from pathlib import Path

import numpy as np

from . import _schema
from .core import Calibration, Coefficient, Instrument, MAX_NESTING, nested_too_deep
from .elements import atomic_number, symbol
from .errors import CoefficientsFileError, InvalidArgument

_FORMAT_KEY = "assay_coefficients"
_FORMAT_VERSION = 1
# The file's "condquant" holds the first sixteen instrument values, in the
# library's order, with the path gas in the files' codes (vacuum 1).
_CONDITIONS = 16


def _conditions(instrument: Instrument) -> list[float]:
    values = [float(np.float32(v)) for v in instrument.values[:_CONDITIONS]]
    gas = _schema.keywords().index("path_gas")
    values[gas] = float(_schema.gas_to_file(values[gas]))
    return values


def _source(instrument: Instrument) -> dict:
    """What excited the sample, as the files keep it (a table spectrum's
    checksum is assay's to write; Python leaves it out)."""
    target = int(instrument["source_target"])
    return {"kind": _schema.names("source_kind")[int(instrument["source_kind"])],
            "energy_kev": float(np.float32(instrument["source_energy_kev"])),
            "bandwidth_ev": float(np.float32(instrument["source_bandwidth_ev"])),
            "harmonic_fraction": float(np.float32(instrument["source_harmonic_fraction"])),
            "target": symbol(target) if target > 0 else None,
            "polarisation": float(np.float32(instrument["source_polarisation"])),
            "detector_azimuth_deg": float(np.float32(instrument["detector_azimuth_deg"])),
            "table_checksum": None}


# A file written before sources other than the tube keeps none: its source was the tube.
_TUBE = {"kind": "tube", "energy_kev": 0.0, "bandwidth_ev": 0.0, "harmonic_fraction": 0.0,
         "target": None, "polarisation": 0.0, "detector_azimuth_deg": 90.0}


def save_coefficients(path, calibration: Calibration, instrument: Instrument,
                      standard_name: str = "", spectrum_path: str = "") -> None:
    """Writes the coefficients of a calibration for later quantification."""
    for c in calibration.coefficients:
        if c.coefficient > 0 and (not math.isfinite(c.coefficient)
                                  or not 0 <= c.uncertainty <= 1):
            raise CoefficientsFileError(f"{path}: not saved: the coefficient of {c.element} "
                                        "is unusable")
    document = {
        _FORMAT_KEY: _FORMAT_VERSION,
        "standard": {"name": standard_name, "spectrum": spectrum_path,
                     "composition": {c.element: c.fraction for c in calibration.coefficients}},
        "instrument": {"name": instrument.name, "profile": "",
                       "condquant": _conditions(instrument),
                       "source": _source(instrument),
                       "intensity_scale": instrument.intensity_scale},
        "elements": [{"element": c.element, "z": c.z, "fraction": c.fraction,
                      "identified": c.coefficient > 0, "coefficient": c.coefficient,
                      "coefficient_rsd": c.coefficient_rsd if math.isfinite(c.coefficient_rsd)
                      else None,
                      "uncertainty": c.uncertainty, "line_sum": c.line_sum}
                     for c in calibration.coefficients],
    }
    Path(path).write_text(json.dumps(document, indent=2) + "\n")


def load_coefficients(path, instrument: Instrument | None = None) -> list[Coefficient]:
    """Reads kept coefficients; with an instrument, refuses coefficients measured
    on another one (any of its settings or its intensity scale differing)."""
    path = str(path)

    def fail(message: str):
        raise CoefficientsFileError(f"{path}: {message}")

    def no_repeats(pairs):
        # json keeps the last of a key written twice; which one was meant is unknown.
        keys = [k for k, _ in pairs]
        for k in keys:
            if keys.count(k) > 1:
                fail(f'the key "{k}" appears twice in one object; which one holds?')
        return dict(pairs)

    def too_large(text):
        # 1e309 and beyond read as inf; a coefficients file holds none.
        value = float(text)
        if not math.isfinite(value):
            fail(f"not valid JSON: the number {text} is beyond a double's range")
        return value

    try:
        document = json.loads(Path(path).read_text(), object_pairs_hook=no_repeats,
                              parse_float=too_large)
    except FileNotFoundError:
        fail("no such file")
    except (OSError, UnicodeDecodeError) as e:
        fail(f"cannot read: {e}")
    except json.JSONDecodeError as e:
        fail(f"not valid JSON: {e}")
    except RecursionError:
        fail(f"values nested more than {MAX_NESTING} deep; not a coefficients file")
    if nested_too_deep(document):
        fail(f"values nested more than {MAX_NESTING} deep; not a coefficients file")
    if not isinstance(document, dict) or _FORMAT_KEY not in document:
        fail(f'not a coefficients file of assay calibrate (no "{_FORMAT_KEY}")')
    if document[_FORMAT_KEY] != _FORMAT_VERSION:
        fail("written by an unknown version of assay")
    elements = document.get("elements")
    if not isinstance(elements, list) or not elements:
        fail('"elements" must be a list of elements')

    def number(entry, key, where, default=None):
        v = entry.get(key, default) if isinstance(entry, dict) else None
        if v is None and default is not None:
            return default
        if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
            fail(f"{where}.{key} must be a finite number")
        return float(v)

    out = []
    for k, e in enumerate(elements):
        where = f"elements[{k}]"
        if not isinstance(e, dict) or not isinstance(e.get("element"), str):
            fail(f'{where}: missing "element"')
        try:
            z = atomic_number(e["element"])
        except InvalidArgument:
            fail(f"{where}: unknown element symbol '{e['element']}'")
        if "z" in e and (isinstance(e["z"], bool) or e["z"] != z):
            fail(f"{where}: z {e['z']} is not {e['element']}'s atomic number {z}")
        if any(c.z == z for c in out):
            first = next(j for j, c in enumerate(out) if c.z == z)
            fail(f"{where}: {e['element']} is listed twice (also elements[{first}])")
        fraction = number(e, "fraction", where)
        coefficient = number(e, "coefficient", where)
        uncertainty = number(e, "uncertainty", where)
        if not 0 <= fraction <= 1:
            fail(f"{where}: fraction outside 0 to 1")
        if coefficient < 0:
            fail(f"{where}: coefficient cannot be negative")
        rsd = e.get("coefficient_rsd")
        rsd = float(rsd) if isinstance(rsd, (int, float)) and not isinstance(rsd, bool) else 1.0
        out.append(Coefficient(z, fraction, coefficient, rsd, uncertainty,
                               number(e, "line_sum", where, 0.0)))

    if instrument is not None:
        kept = document.get("instrument", {})
        conditions = kept.get("condquant") if isinstance(kept, dict) else None
        if not isinstance(conditions, list) or len(conditions) != _CONDITIONS:
            fail("instrument.condquant must hold 16 numbers")
        mine = _conditions(instrument)
        keywords = _schema.keywords()
        differences = [f"{keywords[k]} {conditions[k]} there, {mine[k]} here"
                       for k in range(_CONDITIONS)
                       if float(np.float32(conditions[k])) != mine[k]]
        there = kept.get("source", _TUBE)
        here = _source(instrument)
        if not isinstance(there, dict):
            fail("instrument.source must be an object")
        for key, value in _TUBE.items():
            if key != "table_checksum" and there.get(key, value) != here[key]:
                differences.append(f"source {key} {there.get(key, value)} there, "
                                   f"{here[key]} here")
        scale = kept.get("intensity_scale")
        if scale != instrument.intensity_scale:
            differences.append(f"intensity_scale {scale} there, "
                               f"{instrument.intensity_scale} here")
        if differences:
            fail(f"calibrated on another instrument ({kept.get('name', '')}): "
                 + ", ".join(differences))
    return out


def describe(coefficients: list[Coefficient]) -> str:
    return ", ".join(f"{symbol(c.z)} {c.coefficient:.4g}" for c in coefficients)
