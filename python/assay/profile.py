"""Instrument profiles: the TOML files `assay --instrument` reads, by the same rules."""

from __future__ import annotations

import functools
import math
import re
from pathlib import Path

import numpy as np

from . import _schema
from .core import NOT_SOLID, Instrument, read_toml
from .elements import MAX_Z, atomic_number, symbol
from .errors import InvalidArgument, ProfileError


_FLOAT_MAX = float(np.finfo(np.float32).max)

# The profile's instrument keys are libassay's (each key's table.key); how a
# value is read, where not as a plain number or as a name of the key's codes:
_KINDS = {
    "tube_anode": "anode",
    "filter_element": "filter",
    "path_gas": "gas",
    "tube_model": "tube_model",
    "tube_target_thickness_um": "positive",
    "source_target": "target",
    "detector_fwhm_mnka_ev": "positive",
    "detector_thickness_mm": "positive",
    "detector_be_window_um": "not_negative",
    "detector_dead_layer_um": "not_negative",
}
# The instrument keys a profile must give. Any other may be left out, also one
# the library adds later, so that the profiles written before still read.
_REQUIRED = frozenset({
    "tube_anode", "tube_voltage_kv", "tube_electron_angle_deg", "tube_takeoff_angle_deg",
    "tube_be_window_mm", "incidence_angle_deg", "exit_angle_deg", "solid_angle_sr", "path_gas",
    "tube_to_sample_cm", "sample_to_detector_cm", "window_material", "window_thickness_um",
    "min_energy_ev",
})
# The profile's own keys, beside the instrument's: "table.key": (name, kind, required).
_PROFILE_ONLY = {
    "analysis.intensity_scale": ("intensity_scale", "positive", True),
    "analysis.live_time_s": ("live_time_s", "positive", False),
    "analysis.i0": ("i0", "positive", False),
    "analysis.family_ratio_bound": ("family_ratio_bound", "bound", False),
    "analysis.expect": ("expect", "elements", False),
    "analysis.exclude": ("exclude", "elements", False),
    "analysis.blank_file": ("blank_file", "file", False),
    "simulation.background_counts": ("background_counts", "not_negative", False),
    "source.file": ("source_file", "file", False),
}
# Only a tube, or a secondary target it excites, needs the [tube] keys.
_TUBE_KINDS = ("tube", "secondary_target")
# The order messages list the tables in.
_TABLE_ORDER = ("source", "tube", "filter", "geometry", "path", "window", "detector", "analysis",
                "simulation")


@functools.cache
def _keys() -> dict:
    """"table.key": (instrument keyword or profile-only name, kind, required)."""
    rows = {}
    for key in _schema.keys():
        if key.profile_key:
            kind = _KINDS.get(key.keyword) or ("named" if key.names else "number")
            rows[key.profile_key] = (key.keyword, kind, key.keyword in _REQUIRED)
    rows.update(_PROFILE_ONLY)
    return rows


@functools.cache
def _tables() -> tuple[str, ...]:
    tables = {k.split(".")[0] for k in _keys()}
    return tuple(sorted(tables, key=lambda t: (_TABLE_ORDER.index(t) if t in _TABLE_ORDER
                                               else len(_TABLE_ORDER), t)))


def _line_of(text: str, table: str, key: str | None) -> int:
    """The line of [table] key = ... (0 when not found): tomllib keeps no positions."""
    in_table = key is None
    for number, line in enumerate(text.splitlines(), start=1):
        stripped = line.strip()
        if stripped.startswith("["):
            name = stripped.strip("[] \t").split("]")[0].strip()
            if key is None and name == table:
                return number
            in_table = name == table
        elif in_table and key is not None and re.match(rf"{re.escape(key)}\s*=", stripped):
            return number
    return 0


def load_profile(path) -> Instrument:
    """Reads an instrument profile; raises ProfileError naming file and line."""
    path = str(path)
    text, root = read_toml(path, ProfileError, "; a profile holds plain values")

    def fail(message: str, table: str = "", key: str | None = None):
        line = _line_of(text, table, key) if table else 0
        raise ProfileError(f"{path}:{line}: {message}" if line else f"{path}: {message}")

    rows = _keys()
    values: dict = {"filter_element": 0, "filter_thickness_um": 0.0}
    extras: dict = {"live_time_s": None, "background_counts": 2000.0}
    name = Path(path).stem
    seen = set()
    for table, entries in root.items():
        if table == "name":
            if not isinstance(entries, str):
                fail("name must be a text in quotes")
            name = entries
            continue
        if table not in _tables() or not isinstance(entries, dict):
            fail(f"unknown setting '{table}'; the profile has name and the tables "
                 + ", ".join(f"[{t}]" for t in _tables()))
        for key, value in entries.items():
            full = f"{table}.{key}"
            if full not in rows:
                known = ", ".join(k.split(".")[1] for k in rows if k.startswith(table + "."))
                fail(f"unknown key '{key}' in [{table}]; known keys: {known}", table, key)
            seen.add(full)
            target, kind, _ = rows[full]
            where = (table, key)
            if kind in ("anode", "filter", "target"):
                values[target] = _element(value, kind != "anode", full, fail, where,
                                          {"anode": "an anode", "filter": "a filter",
                                           "target": "a secondary target"}[kind])
            elif kind == "gas":
                code = _named(value, _schema.file_gases(), full, fail, where)
                values[target] = _schema.gas_from_file(code)
            elif kind == "named":
                values[target] = _named(value, _schema.codes(target), full, fail, where)
            elif kind == "tube_model":
                # Names only, as assay reads them: the model has no code in any file.
                models = _schema.codes(target)
                if not isinstance(value, str) or value.strip().lower() not in models:
                    fail(f'{full} must be "classic" (the classic probe\'s tube) or "published" '
                         "(Ebel's tube model as published)", *where)
                values[target] = models[value.strip().lower()]
            elif kind == "elements":
                extras[target] = _element_list(value, full, fail, where)
            elif kind == "file":
                if not isinstance(value, str) or not value:
                    fail(f"{full} must be a file name in quotes", *where)
                # Relative names are read from the profile's folder, wherever the program runs.
                file = Path(value) if Path(value).is_absolute() else Path(path).parent / value
                if not file.is_file():
                    fail(f'{full} = "{value}": no such file (looked for {file})', *where)
                extras[target] = str(file)
            else:
                if isinstance(value, bool) or not isinstance(value, (int, float)):
                    fail(f"{full} must be a number", *where)
                v = float(value)
                if not math.isfinite(v) or abs(v) > _FLOAT_MAX:
                    fail(f"{full} = {value} is not a usable number", *where)
                if kind == "positive" and not v > 0:
                    fail(f"{full} must be above 0", *where)
                if kind == "not_negative" and not v >= 0:
                    fail(f"{full} cannot be negative", *where)
                if kind == "bound" and not v > 1:
                    fail(f"{full} = {value}: a bound is a factor either way, above 1 "
                         "(default 3)", *where)
                if target == "tube_voltage_kv" and not 4.0 <= v <= 160.0:
                    fail(f"{full} = {value}: the tube voltage must be from 4 to 160 kV, "
                         "the range of X-ray tubes", *where)
                if target == "solid_angle_sr" and not 0 < v <= 2 * math.pi:
                    fail(f"{full} = {value}: the solid angle must be above 0 and at most "
                         "2 pi = 6.283 sr (a detector on one side of the sample)", *where)
                if target in _schema.keywords():
                    # The library computes in single precision, as assay does.
                    values[target] = float(np.float32(v))
                else:
                    extras[target] = v
    kind = _schema.names("source_kind")[values.get("source_kind", 0)]
    for full, (_, _, required) in rows.items():
        if required and full not in seen and (kind in _TUBE_KINDS or not full.startswith("tube.")):
            fail(f"missing key {full}")
    source_file = extras.pop("source_file", None)
    if kind == "spectrum" and source_file is None:
        fail("a spectrum source needs its table: missing key source.file")
    if kind != "spectrum" and source_file is not None:
        fail('source.file gives a primary spectrum, used only with source.kind = "spectrum"')
    if source_file is not None:
        extras["source"] = {"spectrum": _source_table(source_file)}
    # A profile that describes its own detector gets the published tube and the
    # photoabsorption efficiency unless it names others, as assay reads it.
    if "detector" in root:
        if "tube.model" not in seen:
            values["tube_model"] = _schema.codes("tube_model")["published"]
        if "detector.efficiency" not in seen:
            values["detector_efficiency"] = _schema.codes("detector_efficiency")["photoabsorption"]
    scale = extras.pop("intensity_scale")
    try:
        return Instrument.create(intensity_scale=scale, name=name, **extras, **values)
    except (ValueError, TypeError) as e:
        raise ProfileError(f"{path}: {e}") from None


def _element(value, none_allowed: bool, key: str, fail, where, what: str) -> int:
    if isinstance(value, bool):
        fail(f"{key} must be an element symbol or atomic number", *where)
    if isinstance(value, int):
        if none_allowed and value == 0:
            return 0
        if not 1 <= value <= MAX_Z:
            fail(f"{key} = {value}: atomic numbers run from 1 to {MAX_Z}"
                 + (' (0 or "none" for no filter)' if none_allowed else ""), *where)
        z = value
    elif isinstance(value, str):
        if none_allowed and value.strip().lower() == "none":
            return 0
        try:
            z = atomic_number(value.strip()) if not value.strip().isdigit() else -1
        except InvalidArgument:
            z = -1
        if z < 0:
            fail(f"{key}: unknown element symbol '{value}'", *where)
    else:
        fail(f"{key} must be an element symbol or atomic number"
             + (' or "none"' if none_allowed else ""), *where)
    if z in NOT_SOLID:
        fail(f"{key} = {value!r}: {symbol(z)} is not a solid at room temperature, so it "
             f"cannot be {what}", *where)
    return z


def _source_table(path: str) -> list:
    """A source's primary spectrum: lines of energy in keV and photons per keV,
    `#` starting a comment, energies increasing; at least 2 points."""
    points = []
    for number, line in enumerate(Path(path).read_text(errors="replace").splitlines(), 1):
        content = line.split("#", 1)[0].replace(",", " ").strip()
        if not content:
            continue
        fields = content.split()
        where = f"{path}:{number}"
        if len(fields) != 2:
            raise ProfileError(f"{where}: expected two numbers, energy in keV and photons, "
                               f"found {len(fields)} fields")
        try:
            kev, photons = float(fields[0]), float(fields[1])
        except ValueError:
            raise ProfileError(f"{where}: '{content}' is not two numbers") from None
        if not (math.isfinite(kev) and kev >= 0):
            raise ProfileError(f"{where}: energy '{fields[0]}' is not a finite energy of 0 keV "
                               "or more")
        if not (math.isfinite(photons) and photons >= 0):
            raise ProfileError(f"{where}: photons '{fields[1]}' is not a number of 0 or more")
        if points and not kev > points[-1][0]:
            raise ProfileError(f"{where}: energy {fields[0]} keV does not increase")
        points.append((kev, photons))
    if len(points) < 2:
        raise ProfileError(f"{path}: the source's spectrum needs at least 2 points (energy in "
                           f"keV, photons); found {len(points)}")
    return points


def _element_list(value, key: str, fail, where) -> tuple:
    """"Fe,Cr,Ni" or ["Fe", "Cr", "Ni"], as assay reads them."""
    if isinstance(value, str):
        items = value.split(",")
    elif isinstance(value, list) and all(isinstance(v, str) for v in value):
        items = value
    elif isinstance(value, list):
        fail(f"{key} must list element symbols in quotes", *where)
    else:
        fail(f'{key} must be element symbols: "Fe,Cr,Ni" or ["Fe", "Cr"]', *where)
    try:
        zs = tuple(atomic_number(i.strip()) for i in items if i.strip())
    except InvalidArgument as e:
        fail(f"{key}: {e}", *where)
    if not zs:
        fail(f"{key} names no element", *where)
    if len(set(zs)) != len(zs):
        fail(f"{key} names an element twice", *where)
    return zs


def _named(value, names: dict, key: str, fail, where) -> int:
    if isinstance(value, int) and not isinstance(value, bool):
        if value in names.values():
            return value
        codes = ", ".join(f"{c} {n}" for n, c in names.items() if n != "none")
        fail(f"{key} = {value} is no known code; the codes are {codes}", *where)
    if isinstance(value, str) and value.strip().lower() in names:
        return names[value.strip().lower()]
    fail(f"{key} must be one of {', '.join(names)} (or a code number)", *where)
