"""Instrument and Analyser: the C library's two handles as Python objects.

Units follow the library: energies in eV, thicknesses in the unit their name
gives, angles in degrees, live times in seconds, mass fractions as fractions
of 1 (not per cent).
"""

from __future__ import annotations

import ctypes
import functools
import math
import threading
import tomllib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Iterable, Mapping, Sequence

import numpy as np

from . import _lib, _schema, display
from .elements import atomic_number, symbol
# AssayError is imported for those who import it from here, where it began.
from .errors import AssayError, InvalidArgument, InvalidType, check  # noqa: F401


# The instrument's keywords (units in the names), the bundled probe's values and
# the names of coded values are libassay's (assay._schema), read when first
# used; these names stay for those who import them from here.
_FROM_LIBRARY = {
    "INSTRUMENT_KEYS": _schema.keywords,
    "PATH_GASES": lambda: _schema.codes("path_gas"),
    "WINDOW_MATERIALS": lambda: _schema.codes("window_material"),
    "EFFICIENCY_MODELS": lambda: _schema.codes("detector_efficiency"),
    "TUBE_MODELS": lambda: _schema.codes("tube_model"),
}


def __getattr__(name: str):
    if name in _FROM_LIBRARY:
        return _FROM_LIBRARY[name]()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_FROM_LIBRARY))


# Keys that take element symbols (or "none"); every other key with names takes
# one of its names or its code.
_ELEMENT_KEYS = ("tube_anode", "filter_element", "source_target")


def real_number(value, what: str) -> float:
    """value as a float when it is one real number: a Python or numpy integer
    or float, or an array holding exactly one. Complex numbers, text, bytes
    and arrays of several values are refused naming `what` and the value:
    any part taken of them would be a guess."""
    x = value
    if isinstance(x, np.ndarray) and x.size == 1 and x.dtype.kind in "iuf":
        x = x.reshape(-1)[0]
    if isinstance(x, (bool, np.bool_)) or not isinstance(x, (int, float, np.integer,
                                                            np.floating)):
        raise InvalidArgument(f"{what} = {value!r} is not a real number")
    return float(x)


# The deepest nesting of arrays and tables the file readers take, as assay's
# own readers: a deeper file is refused, never read until the stack runs out.
MAX_NESTING = 256


def nested_too_deep(value, limit: int = MAX_NESTING) -> bool:
    """Whether lists and dicts in value (as a JSON or TOML reader returns
    them) are nested more than `limit` deep. Walked without recursion."""
    stack = [(value, 1)]
    while stack:
        v, depth = stack.pop()
        if isinstance(v, (dict, list)):
            if depth > limit:
                return True
            stack.extend((c, depth + 1) for c in (v.values() if isinstance(v, dict) else v))
    return False


def read_toml(path: str, error, deep_note: str = "") -> tuple:
    """(text, document) of the TOML file at path, a byte-order mark dropped;
    raises error(message naming the path) for a missing file, one that is not
    TOML, or one nested more than MAX_NESTING deep (deep_note added)."""
    p = Path(path)
    if not p.is_file():
        raise error(f"{path}: no such file")
    text = p.read_bytes().decode("utf-8", errors="replace").removeprefix("\ufeff")
    too_deep = f"{path}: arrays or tables nested more than {MAX_NESTING} deep{deep_note}"
    try:
        document = tomllib.loads(text)
    except tomllib.TOMLDecodeError as e:
        raise error(f"{path}: not a valid TOML file: {e}") from None
    except RecursionError:
        raise error(too_deep) from None
    if nested_too_deep(document):
        raise error(too_deep)
    return text, document


# Certified compositions are rounded: their fractions may add up to a little
# more than 1. Up to this much they are scaled to add up to 1; beyond, a
# fraction is wrong (a per cent for a fraction, an element twice).
COMPOSITION_ROUNDING = 1e-3


def _composition(composition: Mapping) -> tuple[list[int], list[float]]:
    """Atomic numbers and mass fractions of a composition ({element: fraction
    of 1}), scaled to add up to 1 when rounding put them just above it. A sum
    below 1 is kept: the rest is elements not named."""
    zs = _zs(composition)
    fractions = []
    for key, z in zip(composition, zs):
        v = real_number(composition[key], f"the mass fraction of {symbol(z)}")
        if not math.isfinite(v):
            raise InvalidArgument(f"the mass fraction of {symbol(z)} = {v} is not a finite "
                                  "number")
        fractions.append(v)
    total = math.fsum(fractions)
    if total > 1.0 + COMPOSITION_ROUNDING:
        given = ", ".join(f"{symbol(z)}={v:g}" for z, v in zip(zs, fractions))
        raise InvalidArgument(f"the mass fractions {given} add up to {total:.6g}, more than 1 "
                              f"(rounding of up to {COMPOSITION_ROUNDING:g} is accepted)")
    if total > 1.0:
        fractions = [v / total for v in fractions]
    return zs, fractions


def _code(value, names: Mapping[str, int], key: str) -> int:
    if isinstance(value, str):
        code = names.get(value.strip().lower())
        if code is None:
            raise InvalidArgument(f"{key}: {value!r} is not one of {', '.join(names)}")
        return code
    return value


def _element_or_none(value, key: str) -> int:
    if isinstance(value, str) and value.strip().lower() == "none":
        return 0
    if value == 0:
        return 0
    try:
        return atomic_number(value)
    except InvalidArgument as e:
        raise InvalidArgument(f"{key}: {e}") from None


def _flux(i0) -> float | None:
    if i0 is None:
        return None
    value = real_number(i0, "i0")
    if not (value > 0 and math.isfinite(value)):
        raise InvalidArgument(f"i0 = {i0!r}: the incident flux must be a finite number above 0")
    return value


def _source_keys(source: Mapping) -> tuple[dict, tuple]:
    """Instrument keywords of a source= mapping (kind, energy_kev, bandwidth_ev,
    harmonic_fraction, target, polarisation as in a profile's [source]) and the
    points of its spectrum ([(energy_kev, photons per keV), ...])."""
    if not isinstance(source, Mapping):
        raise InvalidType(f"source is a mapping such as {{'kind': 'monochromatic', "
                          f"'energy_kev': 17}}, not {source!r}")
    known = ("kind", "energy_kev", "bandwidth_ev", "harmonic_fraction", "target",
             "polarisation", "spectrum")
    unknown = set(source) - set(known)
    if unknown:
        raise InvalidArgument(f"unknown source keys: {', '.join(sorted(unknown))}; "
                              f"known: {', '.join(known)}")
    keys = {f"source_{k}": v for k, v in source.items() if k != "spectrum"}
    points = ()
    if "spectrum" in source:
        try:
            points = tuple((real_number(e, "source spectrum energy_kev") * 1000.0,
                            real_number(n, "source spectrum photons"))
                           for e, n in source["spectrum"])
        except (TypeError, ValueError):
            raise InvalidArgument("source spectrum is a list of (energy_kev, photons) "
                                  "pairs") from None
    return keys, points


# Elements that are gases or liquids at room temperature: no tube anode or
# primary filter is made of them.
NOT_SOLID = frozenset({1, 2, 7, 8, 9, 10, 17, 18, 35, 36, 54, 80, 86})
# Real X-ray tubes run from a few kV (light-element excitation) to 160 kV.
TUBE_VOLTAGE_RANGE_KV = (4.0, 160.0)


def _check_plausible(v: Mapping) -> None:
    """Values the library would take but no instrument has, refused as the
    instrument profile refuses them."""
    low, high = TUBE_VOLTAGE_RANGE_KV
    if not low <= v["tube_voltage_kv"] <= high:
        raise InvalidArgument(f"tube_voltage_kv = {v['tube_voltage_kv']!r}: the tube voltage must "
                              f"be from {low:g} to {high:g} kV, the range of X-ray tubes")
    for key, what in (("tube_anode", "an anode"), ("filter_element", "a filter")):
        if int(v[key]) in NOT_SOLID:
            raise InvalidArgument(f"{key} = {symbol(int(v[key]))}: not a solid at room "
                                  f"temperature, so it cannot be {what}")
    if not 0 < v["solid_angle_sr"] <= 2 * math.pi:
        raise InvalidArgument(f"solid_angle_sr = {v['solid_angle_sr']!r}: the solid angle must be "
                              "above 0 and at most 2 pi = 6.283 sr (a detector on one side of "
                              "the sample)")


def _identify_knowledge(expect, exclude, family_ratio_bound) -> tuple:
    """(expect, exclude, bound) checked: atomic numbers, no element in both,
    a bound above 1 or None."""
    lists = []
    for name, given in (("expect", expect), ("exclude", exclude)):
        if isinstance(given, (str, bytes)):
            raise InvalidType(f"{name} is a list of elements, not the text {given!r}")
        try:
            lists.append(tuple(atomic_number(e) for e in given))
        except InvalidArgument as e:
            raise InvalidArgument(f"{name}: {e}") from None
    both = set(lists[0]) & set(lists[1])
    if both:
        raise InvalidArgument("expected and excluded: "
                              + ", ".join(symbol(z) for z in sorted(both)))
    bound = None
    if family_ratio_bound is not None:
        bound = real_number(family_ratio_bound, "family_ratio_bound")
        if not (bound > 1.0 and math.isfinite(bound)):
            raise InvalidArgument(f"family_ratio_bound = {bound!r}: a factor either way, "
                                  "above 1")
    return lists[0], lists[1], bound


@dataclass(frozen=True)
class Instrument:
    """The measuring set-up: tube, filter, geometry, beam path, window, detector,
    and how modelled intensities turn into counts.

    Build it from keyword arguments named as in INSTRUMENT_KEYS (units in the
    names: tube_voltage_kv, solid_angle_sr, ...; tube_anode and filter_element
    take symbols or atomic numbers, path_gas one of vacuum, helium, co2-0.0002,
    co2-0.00122, air, window_material polymer or boron-carbide,
    detector_efficiency classic or photoabsorption, tube_model classic or
    published (tube_target_thickness_um: a transmission target's anode layer,
    0 for the model's own), detector_escape_peaks "with a resolution" (-1,
    escape peaks when a resolution is given), "never" (0) or "always" (1);
    codes are taken for names), or read an assay instrument profile with
    Instrument.from_toml. Unnamed values are the bundled probe's.

    intensity_scale turns modelled line intensity into counts of a spectrum
    of live_time_s seconds; spectra of another live time are scaled in
    proportion (when live_time_s is given). background_counts is the height
    of the scattered-tube background simulate() adds, per live_time_s.

    expect, exclude, blank_file and family_ratio_bound are what identify
    takes when its call does not say (a profile's [analysis] keys of those
    names): elements known present and absent, a blank spectrum's file, and
    how far an element's line families may leave the modelled ratio.

    Instruments hold plain values only: they pickle, so each worker of a
    cluster builds its own analyser from the same settings.
    """

    values: tuple = field(default_factory=lambda: tuple(_schema.bundled().values()))
    intensity_scale: float = 0.02
    live_time_s: float | None = 100.0
    background_counts: float = 2000.0
    name: str = "bundled probe"
    expect: tuple = ()
    exclude: tuple = ()
    blank_file: str = ""
    family_ratio_bound: float | None = None
    source_spectrum: tuple = ()  # a spectrum source's (energy eV, photons per keV) points
    i0: float | None = None  # the incident flux intensity_scale belongs to (a beamline's I0)

    @classmethod
    def create(cls, *, intensity_scale: float = 0.02, live_time_s: float | None = 100.0,
               background_counts: float = 2000.0, name: str = "custom", expect=(),
               exclude=(), blank_file: str = "", family_ratio_bound: float | None = None,
               source: Mapping | None = None, i0: float | None = None,
               **keys) -> "Instrument":
        """An instrument from keyword arguments (see the class text)."""
        knowledge = _identify_knowledge(expect, exclude, family_ratio_bound)
        spectrum = ()
        if source is not None:
            source_keys, spectrum = _source_keys(source)
            clash = set(source_keys) & set(keys)
            if clash:
                raise InvalidArgument(f"given both in source= and as keywords: "
                                      f"{', '.join(sorted(clash))}")
            keys.update(source_keys)
        keywords = _schema.keywords()
        unknown = set(keys) - set(keywords)
        if unknown:
            raise InvalidType(f"unknown instrument keys: {', '.join(sorted(unknown))}; "
                              f"known: {', '.join(keywords)}")
        v = _schema.bundled()
        v.update(keys)
        for k in _ELEMENT_KEYS:
            v[k] = _element_or_none(v[k], k)
        for key in _schema.keys():
            if key.names and key.keyword not in _ELEMENT_KEYS:
                v[key.keyword] = _code(v[key.keyword], key.names, key.keyword)
        for k, x in v.items():
            if isinstance(x, bool) or not isinstance(x, (int, float)) or not math.isfinite(x):
                raise InvalidArgument(f"{k} = {x!r} is not a finite number")
        _check_plausible(v)
        if not (intensity_scale > 0 and math.isfinite(intensity_scale)):
            raise InvalidArgument(f"intensity_scale = {intensity_scale!r} must be above 0")
        if live_time_s is not None and not (live_time_s > 0 and math.isfinite(live_time_s)):
            raise InvalidArgument(f"live_time_s = {live_time_s!r} must be above 0")
        if not (background_counts >= 0 and math.isfinite(background_counts)):
            raise InvalidArgument(f"background_counts = {background_counts!r} cannot be "
                                  "negative")
        return cls(tuple(float(v[k]) for k in keywords), float(intensity_scale),
                   None if live_time_s is None else float(live_time_s),
                   float(background_counts), name, *knowledge[:2], str(blank_file),
                   knowledge[2], spectrum, _flux(i0))

    @classmethod
    def from_toml(cls, path) -> "Instrument":
        """An instrument from an assay profile (TOML), read by the same rules
        as `assay --instrument`. Raises ProfileError naming file and line."""
        from .profile import load_profile
        return load_profile(path)

    def __getitem__(self, key: str) -> float:
        return self.values[_schema.keywords().index(key)]

    def as_dict(self) -> dict:
        """Every value by name, plus intensity_scale, live_time_s, background_counts."""
        d = dict(zip(_schema.keywords(), self.values))
        d.update(intensity_scale=self.intensity_scale, live_time_s=self.live_time_s,
                 background_counts=self.background_counts)
        return d

    def scale_for(self, live_time_s: float | None, i0: float | None = None) -> float:
        """Modelled intensity to counts for a spectrum of this live time (s) and
        incident flux (over the instrument's i0, or per unit of flux without one)."""
        scale = self.intensity_scale
        if live_time_s is not None and self.live_time_s is not None:
            scale *= live_time_s / self.live_time_s
        if i0 is not None:
            scale *= i0 / self.i0 if self.i0 is not None else i0
        return scale

    def analyser(self) -> "Analyser":
        return Analyser(self)


@dataclass(repr=False)
class Spectrum(display.Shown):
    """Counts per channel; channel i lies at offset_ev + i * gain_ev (eV).

    live_time_s (seconds) and i0 (the incident flux, a beamline's I0) scale the
    instrument's intensities when given."""

    counts: np.ndarray
    offset_ev: float
    gain_ev: float
    live_time_s: float | None = None
    title: str = ""
    path: str = ""
    format: str = ""
    negative_channels: int = 0  # channels of the file whose negative counts were read as 0
    i0: float | None = None

    def __post_init__(self):
        self.offset_ev = real_number(self.offset_ev, "offset_ev")
        self.gain_ev = real_number(self.gain_ev, "gain_ev")
        if self.live_time_s is not None:
            self.live_time_s = real_number(self.live_time_s, "live_time_s")
        if self.i0 is not None:
            self.i0 = real_number(self.i0, "i0")
            if not (self.i0 > 0 and math.isfinite(self.i0)):
                raise InvalidArgument(f"i0 = {self.i0!r}: the incident flux must be a finite "
                                      "number above 0")
        self.counts = np.ascontiguousarray(self.counts, dtype=np.float32)
        if self.counts.ndim != 1 or self.counts.size == 0:
            raise InvalidArgument(f"counts of shape {self.counts.shape}: a spectrum is a "
                                  "non-empty one-dimensional array of counts")

    @property
    def energies_ev(self) -> np.ndarray:
        """The energy of every channel (eV)."""
        return self.offset_ev + self.gain_ev * np.arange(self.counts.size)

    def _report(self) -> display.Report:
        return display.spectrum_report(self)

    def _repr_html_(self) -> str:
        return display.spectrum_html(self)


@dataclass
class PossibleElement:
    """An element identification fitted but did not find present: amount,
    significance (sigma) and detection limit as for present ones; reason in
    words; line_ev the line the doubt is about (0 when none)."""

    element: str
    z: int
    amount: float
    significance: float
    detection_limit: float
    reason: str
    line_ev: float
    explained_by: str | None
    family_ratio: dict = field(default_factory=dict)  # {"K": 1.0, "L": 0.6}, as for present ones


@dataclass
class InstrumentLine:
    """A line of the instrument, not the sample: kind is rayleigh, compton,
    path_gas, escape, pile_up, tail or blank (the peaks of a blank given to
    identify); energy in eV; counts in the fitted range."""

    kind: str
    element: str | None
    energy_ev: float
    counts: float


@dataclass(frozen=True)
class EnergyCalibration:
    """The energy calibration the strong identified peaks put a spectrum at:
    channel i at offset_ev + i * gain_ev (eV, eV per channel); the spectrum's own
    when refined is False (note says why). fwhm_mnka_ev is the detector's FWHM
    at Mn K-alpha (eV) when identify was asked to refine it, else 0;
    moved_channels the largest distance from the spectrum's calibration over its
    channels; peaks the number of peaks the refinement rests on. reidentified:
    the identification's results come from a run on a moved calibration (its
    peak energies are on this one). warning is set when the calibration is far
    off (more than 2 channels) or strong peaks sit at no identified line."""

    offset_ev: float
    gain_ev: float
    refined: bool
    peaks: int
    note: str = ""
    warning: str = ""
    fwhm_mnka_ev: float = 0.0
    moved_channels: float = 0.0
    reidentified: bool = False


@dataclass(repr=False)
class Identification(display.Shown):
    """Elements found present in a spectrum. amounts are times the pure
    element's modelled lines, significance in sigma (how much the fit worsens
    without the element), detection_limit the amount whose main line equals 3
    sigma of what lies beneath it; peak energies and widths in eV; background and
    fitted in counts per channel. possible lists the elements fitted but not
    shown to be present, with the reason; instrument_lines the tube scatter,
    path gas, escape, pile-up and tails fitted apart from the sample;
    calibration the energy calibration the peaks put the spectrum at."""

    z: np.ndarray
    amounts: np.ndarray
    peak_energy_ev: np.ndarray
    peak_fwhm_ev: np.ndarray
    peak_intensity: np.ndarray
    background: np.ndarray
    fitted: np.ndarray
    significance: np.ndarray = field(default_factory=lambda: np.zeros(0))
    detection_limit: np.ndarray = field(default_factory=lambda: np.zeros(0))
    possible: list = field(default_factory=list)          # of PossibleElement
    instrument_lines: list = field(default_factory=list)  # of InstrumentLine
    reduced_chi_square: float = 0.0
    calibration: EnergyCalibration | None = None
    # Per present element: each line family in the fitted range, its fitted
    # counts over the model's at the element's amount ({"K": 1.0, "L": 0.62}).
    family_ratio: list = field(default_factory=list)
    # The analysed spectrum, for plot(); not part of the result's value.
    spectrum: Spectrum | None = field(default=None, compare=False)
    # Each element's strongest line per family, K first: [(label, energy in eV)],
    # from the analyser's atomic data, for plot markers.
    lines: dict = field(default_factory=dict, compare=False)

    @property
    def elements(self) -> list[str]:
        return [symbol(int(z)) for z in self.z]

    def _report(self) -> display.Report:
        return display.identification_report(self)

    def plot(self, ax=None, log: bool = True):
        """The spectrum's counts, background and fit against energy (keV),
        with a marker at the main line of each present element (on its peak);
        on a new figure when ax (a matplotlib Axes) is None, the counts on a
        log scale when log. Returns the Axes."""
        return display.plot_fit(self, self.z, "identify", ax, log,
                                (self.peak_energy_ev, self.peak_fwhm_ev))


@dataclass(frozen=True)
class ElementLine:
    """One characteristic line of an element as the analyser's instrument sees
    it: IUPAC name ("K-L3"), family ("K", "L" or "M"), energy in eV, and its
    counts in the pure element's spectrum over those of its strongest line."""

    name: str
    family: str
    energy_ev: float
    relative: float


@dataclass
class Coefficient:
    """A calibration coefficient as the caller keeps it: certified mass
    fraction, measured over modelled intensity (0 when the element was not
    identified), its relative standard deviation, the combined relative
    uncertainty (0..1) and the fitted line intensity of the first shell."""

    z: int
    fraction: float
    coefficient: float
    coefficient_rsd: float
    uncertainty: float
    line_sum: float

    @property
    def element(self) -> str:
        return symbol(self.z)


@dataclass(repr=False)
class Calibration(display.Shown):
    coefficients: list[Coefficient]
    background: np.ndarray
    fitted: np.ndarray

    def _report(self) -> display.Report:
        return display.calibration_report(self)


@dataclass(repr=False)
class Quantification(display.Shown):
    """Mass fractions (of 1) with relative total uncertainties per analyte.

    identified: 1 found in the spectrum, 0 not, -1 not looked for (the
    background was given)."""

    z: np.ndarray
    fraction: np.ndarray
    total_uncertainty: np.ndarray
    amount: np.ndarray
    amount_rsd: np.ndarray
    line_sum: np.ndarray
    identified: np.ndarray
    background: np.ndarray
    fitted: np.ndarray
    # The analysed spectrum, for plot(); not part of the result's value.
    spectrum: Spectrum | None = field(default=None, compare=False)
    # Each element's strongest line per family, K first: [(label, energy in eV)],
    # from the analyser's atomic data, for plot markers.
    lines: dict = field(default_factory=dict, compare=False)

    @property
    def elements(self) -> list[str]:
        return [symbol(int(z)) for z in self.z]

    def as_dict(self) -> dict[str, float]:
        return {symbol(int(z)): float(f) for z, f in zip(self.z, self.fraction)}

    def _report(self) -> display.Report:
        return display.quantification_report(self)

    def plot(self, ax=None, log: bool = True):
        """The spectrum's counts, background and fit against energy (keV),
        with a marker at the main line of each analyte but those identification
        did not find; on a new figure when ax (a matplotlib Axes) is None, the
        counts on a log scale when log. Returns the Axes."""
        return display.plot_fit(self, self.z[np.asarray(self.identified) != 0], "quantify", ax,
                                log)


# -- layered samples -------------------------------------------------------------

# A layer's thickness_um when it is not a number: solved, or a substrate.
THICKNESS_WORDS = {"unknown": _lib.THICKNESS_UNKNOWN, "infinite": _lib.THICKNESS_INFINITE}


@dataclass(frozen=True, kw_only=True)
class Layer:
    """One layer of a layered sample: a coating, a film, a foil, a substrate.

    composition: its known mass fractions ({element: fraction of 1}, summing
    to 1 within 2 %), or analytes: the elements whose fractions are solved
    (summing to 1 when the thickness is given or infinite); one of the two.
    density_g_cm3: above 0, at most 30. thickness_um: a number (above 0, at
    most 1e5), "unknown" (solved) or "infinite" (a substrate, the last layer
    only). oxygen_ratios: with analytes, oxygen atoms bound per analyte atom
    ({"Si": 2, "Al": 1.5}; others none), counted in the layer's mass. Elements
    are kept as symbols. The ranges are libassay's to check: it refuses a stack
    naming the layer and the value."""

    composition: Mapping | None = None
    analytes: Sequence | None = None
    density_g_cm3: float
    thickness_um: float | str
    oxygen_ratios: Mapping | None = None

    def __post_init__(self):
        if self.composition is None and self.analytes is None:
            raise InvalidArgument("a layer has a composition or analytes; neither is given")
        if self.composition is not None and self.analytes is not None:
            raise InvalidArgument(f"a layer has a composition or analytes, not both: "
                                  f"composition={self.composition!r}, "
                                  f"analytes={self.analytes!r}")
        if self.composition is not None:
            if not isinstance(self.composition, Mapping):
                raise InvalidType(f"composition is a mapping such as {{'Zn': 1.0}}, not "
                                  f"{self.composition!r}")
            composition = {}
            for key, value in self.composition.items():
                name = symbol(atomic_number(key))
                # Kept by symbol: "Zn" and 30 would fall together unseen.
                if name in composition:
                    raise InvalidArgument(f"{name} is named twice in the composition "
                                          f"{self.composition!r}")
                composition[name] = real_number(value, f"the mass fraction of {name}")
            object.__setattr__(self, "composition", composition)
        else:
            analytes = self.analytes
            if isinstance(analytes, (str, bytes)) or not isinstance(analytes, Iterable):
                raise InvalidType(f"analytes is a list of elements such as ['Zn', 'Ni'], not "
                                  f"{self.analytes!r}")
            object.__setattr__(self, "analytes", tuple(symbol(z) for z in _zs(self.analytes)))
        object.__setattr__(self, "density_g_cm3",
                           real_number(self.density_g_cm3, "density_g_cm3"))
        if self.oxygen_ratios is not None:
            if self.analytes is None or not isinstance(self.oxygen_ratios, Mapping):
                raise InvalidArgument(f"oxygen_ratios is a mapping over a layer's analytes, "
                                      f"not {self.oxygen_ratios!r}")
            ratios = {symbol(atomic_number(k)): real_number(v, f"the oxygen ratio of {k}")
                      for k, v in self.oxygen_ratios.items()}
            for name in ratios:
                if name not in self.analytes:
                    raise InvalidArgument(f"oxygen ratio of {name}, which is no analyte of "
                                          f"the layer {self.analytes!r}")
            object.__setattr__(self, "oxygen_ratios", ratios)
        t = self.thickness_um
        if isinstance(t, str):
            if t not in THICKNESS_WORDS:
                raise InvalidArgument(f"thickness_um = {t!r}; it is a number, \"unknown\" or "
                                      "\"infinite\"")
        else:
            t = real_number(t, "thickness_um")
            # The library reads these two numbers as the words: a thickness of
            # -1 would be solved instead of refused.
            if t in THICKNESS_WORDS.values():
                raise InvalidArgument(f"thickness_um = {t:g}: a given thickness is above 0 "
                                      "(\"unknown\" and \"infinite\" are said in words)")
            object.__setattr__(self, "thickness_um", t)

    @property
    def elements(self) -> tuple[str, ...]:
        return tuple(self.composition) if self.composition is not None else self.analytes


@dataclass(frozen=True)
class Sample:
    """A layered sample: its layers (Layer) from the surface down. Read the
    TOML file `assay quant --layers` takes with Sample.from_toml."""

    layers: tuple = ()

    def __post_init__(self):
        if isinstance(self.layers, (str, bytes, Mapping)) or not isinstance(self.layers,
                                                                             Iterable):
            raise InvalidType(f"layers is a list of Layer, not {self.layers!r}")
        layers = tuple(self.layers)
        for i, layer in enumerate(layers, start=1):
            if not isinstance(layer, Layer):
                raise InvalidType(f"layer {i} is a {type(layer).__name__}, not a Layer: "
                                  f"{layer!r}")
        object.__setattr__(self, "layers", layers)

    @classmethod
    def from_toml(cls, path) -> "Sample":
        """The stack of a TOML file of [[layer]] tables, read by the same rules
        as `assay quant --layers`. Raises SampleFileError naming the file, line,
        layer and key."""
        from .stack import load_sample
        return load_sample(path)


def _stack_array(layers) -> tuple:
    """The stack (a Sample or a list of Layer) as the library takes it:
    (the Sample, its assay_layer array, the arrays those point into, which
    must outlive the call)."""
    sample = layers if isinstance(layers, Sample) else Sample(layers)
    out = (_lib.Layer * max(len(sample.layers), 1))()
    keep = []
    for i, layer in enumerate(sample.layers):
        n = len(layer.elements)
        zs = (ctypes.c_int32 * max(n, 1))(*_zs(layer.elements))
        fractions = None
        if layer.composition is not None:
            fractions = (ctypes.c_double * max(n, 1))(*layer.composition.values())
        oxygen = None
        if layer.oxygen_ratios:
            oxygen = (ctypes.c_double * max(n, 1))(
                *(layer.oxygen_ratios.get(el, 0.0) for el in layer.elements))
        keep += [zs, fractions, oxygen]
        t = layer.thickness_um
        out[i] = _lib.Layer(zs, fractions, n, layer.density_g_cm3,
                            THICKNESS_WORDS[t] if isinstance(t, str) else t, oxygen)
    return sample, out, keep


@dataclass
class LayerElement:
    """An element of a layer as the solve left it: solved (an analyte) or as
    given; its mass fraction with one standard deviation (absolute); its
    areal density (ug/cm2, None in an infinite layer); information_depth_um,
    where the layer gives 99 % of an infinitely thick one's lines of the
    element from that depth (they then say little of the thickness), else
    None."""

    element: str
    z: int
    solved: bool
    fraction: float
    fraction_uncertainty: float
    areal_density_ug_cm2: float | None
    areal_density_uncertainty_ug_cm2: float | None
    information_depth_um: float | None = None


@dataclass
class LayerResult:
    """A layer of a solved stack: thickness (um) and areal density (ug/cm2)
    with one standard deviation each (0 where given; all None for an
    infinite layer), whether the thickness was solved, and the elements of
    the layer with a fraction above 0."""

    thickness_um: float | None
    thickness_uncertainty_um: float | None
    areal_density_ug_cm2: float | None
    areal_density_uncertainty_ug_cm2: float | None
    thickness_solved: bool
    elements: list = field(default_factory=list)  # of LayerElement

    def as_dict(self) -> dict[str, float]:
        """{element: mass fraction} of the layer."""
        return {e.element: e.fraction for e in self.elements}


@dataclass(repr=False)
class LayerQuantification(display.Shown):
    """A layered sample solved: one LayerResult per layer, from the surface
    down; background and fitted spectrum in counts per channel; standardless
    when no coefficients were given (the instrument's intensity scale alone
    set the thicknesses)."""

    layers: list  # of LayerResult
    background: np.ndarray
    fitted: np.ndarray
    standardless: bool = True
    # The spectrum fit's reduced chi-square; the chi-square per degree of
    # freedom of the measured elements' intensities against the stack's (0
    # with as many unknowns as elements); the elements with lines in the
    # spectrum, and those of them the stack missed by over 3 sigma (given
    # less weight).
    reduced_chi_square: float = 0.0
    misfit: float = 0.0
    measured: list = field(default_factory=list)
    disagreeing: list = field(default_factory=list)
    # The analysed spectrum, for plot(); not part of the result's value.
    spectrum: Spectrum | None = field(default=None, compare=False)
    # Each element's strongest line per family, K first: [(label, energy in eV)],
    # from the analyser's atomic data, for plot markers.
    lines: dict = field(default_factory=dict, compare=False)

    def _report(self) -> display.Report:
        return display.layers_report(self)

    def plot(self, ax=None, log: bool = True):
        """The spectrum's counts, background and fit of the stack against
        energy (keV), with a marker at the main line of each of the stack's
        elements; on a new figure when ax (a matplotlib Axes) is None, the
        counts on a log scale when log. Returns the Axes."""
        zs = sorted({e.z for layer in self.layers for e in layer.elements})
        return display.plot_fit(self, zs, "quantify_layers", ax, log)


@dataclass(repr=False)
class Fit(display.Shown):
    """Amounts of a fixed element set (times the pure element's modelled
    lines) with one standard deviation each, the reduced chi-square of the
    fit (from the lowest energy to the tube voltage), and background and
    fitted spectrum in counts per channel."""

    z: np.ndarray
    amount: np.ndarray
    amount_sd: np.ndarray
    reduced_chi_square: float
    background: np.ndarray
    fitted: np.ndarray
    # The analysed spectrum, for plot(); not part of the result's value.
    spectrum: Spectrum | None = field(default=None, compare=False)
    # Each element's strongest line per family, K first: [(label, energy in eV)],
    # from the analyser's atomic data, for plot markers.
    lines: dict = field(default_factory=dict, compare=False)

    @property
    def elements(self) -> list[str]:
        return [symbol(int(z)) for z in self.z]

    def _report(self) -> display.Report:
        return display.fit_report(self)

    def plot(self, ax=None, log: bool = True):
        """The spectrum's counts, background and fit against energy (keV),
        with a marker at the main line of each fitted element; on a new figure
        when ax (a matplotlib Axes) is None, the counts on a log scale when
        log. Returns the Axes."""
        return display.plot_fit(self, self.z, "fit", ax, log)


@dataclass(repr=False)
class BlockResult(display.Shown):
    """What analyse_block gives, per pixel of a block: values (rows x columns x
    elements: amounts or mass fractions) and spreads (standard deviations or
    relative total uncertainties), NaN where not analysed; reduced
    chi-square and (quantified) residual fraction; status (0 analysed, 1
    refused, 2 bad counts, 3 no counts, 4 far above the map's total); how
    many pixels were refused and the first one's reason; z the elements'
    atomic numbers."""

    values: np.ndarray
    spreads: np.ndarray
    reduced_chi_square: np.ndarray
    residual_fraction: np.ndarray | None
    status: np.ndarray
    failed: int = 0
    first_failure: str = ""
    z: np.ndarray | None = None

    def _report(self) -> display.Report:
        return display.block_report(self)

    @classmethod
    def empty(cls, rows: int, cols: int, n: int, quantified: bool) -> "BlockResult":
        def nan(*shape):
            return np.full(shape, np.nan, dtype=np.float32)
        return cls(nan(rows, cols, n), nan(rows, cols, n), nan(rows, cols),
                   nan(rows, cols) if quantified else None,
                   np.zeros((rows, cols), dtype=np.uint8))


class PixelFitter:
    """Fits one element set to spectrum after spectrum of one channel grid,
    with the least work per spectrum: the arguments are converted once and
    the library keeps the elements' responses between calls (a map's pixels).
    Made by Analyser.pixel_fitter."""

    def __init__(self, analyser: "Analyser", elements: Sequence, channels: int,
                 offset_ev: float, gain_ev: float, live_time_s: float | None):
        self._a = analyser
        zs = _zs(elements)
        self.count = len(zs)
        self._z = (ctypes.c_int32 * max(self.count, 1))(*zs)
        self._counts = np.zeros(channels, dtype=np.float32)
        self._c = _lib.Spectrum(self._counts.ctypes.data_as(ctypes.POINTER(ctypes.c_float)),
                                channels, float(offset_ev), float(gain_ev),
                                analyser.instrument.scale_for(live_time_s))
        self._amounts = np.zeros(max(self.count, 1))
        self._sd = np.zeros(max(self.count, 1))
        self._chi = ctypes.c_double()
        dp = ctypes.POINTER(ctypes.c_double)
        self._amounts_p = self._amounts.ctypes.data_as(dp)
        self._sd_p = self._sd.ctypes.data_as(dp)
        self._cref = ctypes.byref(self._c)
        self._chiref = ctypes.byref(self._chi)

    def fit(self, counts: np.ndarray, background: np.ndarray | None):
        """(amounts, standard deviations, reduced chi-square) of one spectrum of
        the grid's channel count; background None: estimated. The arrays are
        reused by the next call."""
        a = self._a
        self._counts[:] = counts
        if background is None:
            method, bg = _lib.BACKGROUND_ESTIMATED, None
        else:
            bg = np.ascontiguousarray(background, dtype=np.float32)
            if bg.shape != self._counts.shape:
                raise InvalidArgument(f"background of {bg.size} channels for a spectrum of "
                                      f"{self._counts.size}")
            method = _lib.BACKGROUND_GIVEN
        with a._lock:
            a._call(a._L.assay_fit, self._cref, self._z, self.count, method,
                    None if bg is None else bg.ctypes.data_as(ctypes.POINTER(ctypes.c_float)))
            a._call(a._L.assay_fit_amounts, self._amounts_p, self._sd_p, self._amounts.size,
                    self._chiref)
        return self._amounts[:self.count], self._sd[:self.count], self._chi.value


def _zs(elements: Iterable) -> list[int]:
    return [atomic_number(e) for e in elements]


def _coefficient_array(coefficients: Sequence[Coefficient] | None):
    """The kept coefficients as the library takes them: (array, count), the
    array None when there are none (standardless)."""
    co = coefficients or []
    if not co:
        return None, 0
    return (_lib.Coefficient * len(co))(
        *[(k.z, k.fraction, k.coefficient, k.coefficient_rsd, k.uncertainty, k.line_sum)
          for k in co]), len(co)


def _background_array(background, spectrum: Spectrum) -> np.ndarray | None:
    """A given background as float32 counts, one per channel of the spectrum."""
    if background is None:
        return None
    bg = np.ascontiguousarray(background, dtype=np.float32)
    if bg.shape != (spectrum.counts.size,):
        raise InvalidArgument(f"background of {bg.size} channels for a spectrum of "
                              f"{spectrum.counts.size}")
    return bg


def _float_pointer(a: np.ndarray | None):
    return None if a is None else a.ctypes.data_as(ctypes.POINTER(ctypes.c_float))


def _serialised(method):
    """Runs the method holding the analyser's lock: calls from several threads
    take turns (the library refuses overlapping ones), and close() waits for a
    running call."""
    @functools.wraps(method)
    def locked(self, *args, **kwargs):
        with self._lock:
            return method(self, *args, **kwargs)
    return locked


class Analyser:
    """Identification, calibration, quantification and simulation for one
    instrument.

    Calls on one analyser from several threads take turns; different analysers
    run concurrently (the library is called without the GIL), so give each
    thread its own for speed. Every failure raises an AssayError (see
    assay.errors) with the library's message."""

    def __init__(self, instrument: Instrument | None = None):
        self.instrument = instrument or Instrument()
        L = _lib.lib()
        self._L = L
        self._lock = threading.RLock()
        self._handle = None
        inst = ctypes.c_void_p()
        check(L.assay_instrument_create(ctypes.byref(inst)))
        try:
            for key, value in enumerate(self.instrument.values):
                L.assay_instrument_set(inst, key, float(value))
            if self.instrument.source_spectrum:
                points = np.asarray(self.instrument.source_spectrum, dtype=np.float64)
                energies = np.ascontiguousarray(points[:, 0])
                photons = np.ascontiguousarray(points[:, 1])
                check(L.assay_instrument_set_source_spectrum(
                          inst, energies.ctypes.data_as(_lib._c_double_p),
                          photons.ctypes.data_as(_lib._c_double_p), len(points)),
                      lambda: L.assay_instrument_error(inst).decode(errors="replace"))
            handle = ctypes.c_void_p()
            check(L.assay_analyser_create(inst, ctypes.byref(handle)),
                  lambda: L.assay_instrument_error(inst).decode(errors="replace"))
            self._handle = handle
        finally:
            L.assay_instrument_destroy(inst)

    @_serialised
    def close(self) -> None:
        """Frees the library's analyser now (also done when collected)."""
        if self._handle is not None:
            self._L.assay_analyser_destroy(self._handle)
            self._handle = None

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- helpers -------------------------------------------------------------

    def _error_text(self) -> str:
        return self._L.assay_analyser_error(self._handle).decode(errors="replace")

    def _call(self, fn, *args) -> None:
        if self._handle is None:
            raise InvalidArgument("the analyser is closed")
        check(fn(self._handle, *args), self._error_text)

    def _spectrum(self, s: Spectrum) -> tuple[_lib.Spectrum, np.ndarray]:
        counts = np.ascontiguousarray(s.counts, dtype=np.float32)
        c = _lib.Spectrum(counts.ctypes.data_as(ctypes.POINTER(ctypes.c_float)), counts.size,
                          float(s.offset_ev), float(s.gain_ev),
                          self.instrument.scale_for(s.live_time_s, s.i0))
        return c, counts  # the array must outlive the call

    def _instrument_blank(self) -> Spectrum:
        """The instrument's blank_file, read once."""
        path = self.instrument.blank_file
        if getattr(self, "_blank", (None, None))[0] != path:
            from .spectra import read_spectrum
            self._blank = (path, read_spectrum(path))
        return self._blank[1]

    def _tell_knowledge(self, expect, exclude, blank, family_ratio_bound) -> None:
        """Sets what identification knows for this call, each value not given
        being the instrument's: the analyser keeps it, so every call states all
        of it. The library checks the bound."""
        inst = self.instrument
        expect = inst.expect if expect is None else expect
        exclude = inst.exclude if exclude is None else exclude
        if blank is None and inst.blank_file:
            blank = self._instrument_blank()
        if family_ratio_bound is None:
            family_ratio_bound = inst.family_ratio_bound
        expect, exclude, _ = _identify_knowledge(expect, exclude, None)
        self._call(self._L.assay_analyser_set_excluded, None, 0)
        for setter, zs in ((self._L.assay_analyser_set_expected, expect),
                           (self._L.assay_analyser_set_excluded, exclude)):
            self._call(setter, (ctypes.c_int32 * max(len(zs), 1))(*zs), len(zs))
        bound = 0.0 if family_ratio_bound is None else real_number(family_ratio_bound,
                                                                  "family_ratio_bound")
        self._call(self._L.assay_analyser_set_family_ratio_bound, bound)
        if blank is None:
            self._call(self._L.assay_analyser_set_blank, None)
        else:
            if not isinstance(blank, Spectrum):
                raise InvalidType(f"blank must be a Spectrum, not {type(blank).__name__}")
            b, keep = self._spectrum(blank)
            self._call(self._L.assay_analyser_set_blank, ctypes.byref(b))

    def _channels(self, which: int) -> np.ndarray:
        n = ctypes.c_size_t()
        self._call(self._L.assay_channel_count, which, ctypes.byref(n))
        out = np.empty(n.value, dtype=np.float32)
        self._call(self._L.assay_channels, which,
                   out.ctypes.data_as(ctypes.POINTER(ctypes.c_float)), n.value)
        return out

    def _calibration_text(self, which: int) -> str:
        n = ctypes.c_size_t()
        self._call(self._L.assay_identified_calibration_text, which, None, 0, ctypes.byref(n))
        buffer = ctypes.create_string_buffer(n.value + 1)
        self._call(self._L.assay_identified_calibration_text, which, buffer, n.value + 1, None)
        return buffer.value.decode("utf-8", errors="replace")

    # -- analyses ------------------------------------------------------------

    @_serialised
    def identify(self, spectrum: Spectrum, search_calibration: bool = False,
                 refine_resolution: bool = False, expect: Iterable | None = None,
                 exclude: Iterable | None = None, blank: Spectrum | None = None,
                 family_ratio_bound: float | None = None) -> Identification:
        """Finds the elements in a spectrum, and refines its energy calibration
        (offset in eV, gain in eV per channel) from the strong peaks
        (Identification.calibration).

        search_calibration: where the lines sit beside the peaks, also try
        calibrations within 120 eV and 1 % of gain around the spectrum's
        (seconds on 4096 channels), for a calibration that may be far off.
        refine_resolution: also refine the detector's FWHM at Mn K-alpha (eV),
        reported only. expect and exclude (symbols or atomic numbers): elements
        known present, weighed as common ones, and known absent, never fitted.
        blank: a spectrum measured on the same instrument without a sample (an
        empty holder, a plastic); its peaks, scaled by live time, become an
        instrument line ("blank"), never an element. family_ratio_bound: how
        far (a factor above 1 either way) an element's K, L and M families may
        leave the modelled ratio (default 3). Each of these not given is the
        instrument's (a profile's [analysis] expect, exclude, blank_file and
        family_ratio_bound)."""
        c, keep = self._spectrum(spectrum)
        options = _lib.IdentifyOptions(int(bool(search_calibration)),
                                       int(bool(refine_resolution)))
        self._tell_knowledge(expect, exclude, blank, family_ratio_bound)
        self._call(self._L.assay_identify_with, ctypes.byref(c), ctypes.byref(options))
        npk, nel = ctypes.c_size_t(), ctypes.c_size_t()
        self._call(self._L.assay_identified_counts, ctypes.byref(npk), ctypes.byref(nel))
        peaks = (_lib.Peak * max(npk.value, 1))()
        self._call(self._L.assay_identified_peaks, peaks, npk.value)
        els = (_lib.ElementAmount * max(nel.value, 1))()
        self._call(self._L.assay_identified_elements, els, nel.value)
        els = els[:nel.value]
        peaks = peaks[:npk.value]
        nall, npresent, nlines = ctypes.c_size_t(), ctypes.c_size_t(), ctypes.c_size_t()
        self._call(self._L.assay_identified_verdict_counts, ctypes.byref(nall),
                   ctypes.byref(npresent), ctypes.byref(nlines))
        verdicts = (_lib.ElementVerdict * max(nall.value, 1))()
        self._call(self._L.assay_identified_verdicts, verdicts, nall.value)
        lines = (_lib.InstrumentLine * max(nlines.value, 1))()
        self._call(self._L.assay_identified_instrument_lines, lines, nlines.value)
        chi2 = ctypes.c_double()
        self._call(self._L.assay_identified_reduced_chi_square, ctypes.byref(chi2))
        cal = _lib.CalibrationRefinement()
        self._call(self._L.assay_identified_calibration, ctypes.byref(cal))
        calibration = EnergyCalibration(
            cal.offset_ev, cal.gain_ev, bool(cal.refined), cal.peaks_used,
            self._calibration_text(_lib.CALIBRATION_NOTE),
            self._calibration_text(_lib.CALIBRATION_WARNING), cal.fwhm_mnka_ev,
            cal.moved_channels, bool(cal.reidentified))
        present = verdicts[:npresent.value]
        ratios = (ctypes.c_double * max(3 * nall.value, 1))()
        self._call(self._L.assay_identified_family_ratios, ratios, 3 * nall.value)
        families = [{f: ratios[3 * i + k] for k, f in enumerate("KLM") if ratios[3 * i + k] > 0}
                    for i in range(nall.value)]
        possible = [PossibleElement(symbol(v.z), v.z, v.amount, v.significance,
                                    v.detection_limit, _lib.DOUBTS[v.doubt], v.line_ev,
                                    symbol(v.explained_by_z) if v.explained_by_z > 0 else None,
                                    families[npresent.value + i])
                    for i, v in enumerate(verdicts[npresent.value:nall.value])]
        instrument = [InstrumentLine(_lib.INSTRUMENT_LINE_KINDS[t.kind],
                                     symbol(t.z) if t.z > 0 else None, t.energy_ev, t.counts)
                      for t in lines[:nlines.value]]
        return Identification(
            significance=np.array([v.significance for v in present]),
            detection_limit=np.array([v.detection_limit for v in present]),
            possible=possible,
            instrument_lines=instrument,
            reduced_chi_square=chi2.value,
            calibration=calibration,
            family_ratio=families[:npresent.value],
            z=np.array([e.z for e in els], dtype=np.int32),
            amounts=np.array([e.amount for e in els]),
            peak_energy_ev=np.array([p.energy_ev for p in peaks]),
            peak_fwhm_ev=np.array([p.fwhm_ev for p in peaks]),
            peak_intensity=np.array([p.intensity for p in peaks]),
            background=self._channels(_lib.IDENTIFY_BACKGROUND),
            fitted=self._channels(_lib.IDENTIFY_FITTED), spectrum=spectrum,
            lines=self._main_lines(e.z for e in els))

    @_serialised
    def calibrate(self, spectrum: Spectrum, composition: Mapping,
                  uncertainties: Mapping | None = None) -> Calibration:
        """Measures coefficients on a standard of known composition
        ({element: mass fraction of 1}); uncertainties are the certified
        values' relative uncertainties (0..1), 0 for those left out. Fractions
        adding up to at most 1.001 are scaled to add up to 1 (rounding);
        beyond, the composition is refused."""
        zs, fr = _composition(composition)
        un = None
        if uncertainties:
            by_z = {atomic_number(k): float(v) for k, v in uncertainties.items()}
            unknown = set(by_z) - set(zs)
            if unknown:
                raise InvalidArgument("uncertainties for elements not in the composition: "
                                      + ", ".join(symbol(z) for z in sorted(unknown)))
            un = (ctypes.c_double * len(zs))(*[by_z.get(z, 0.0) for z in zs])
        c, keep = self._spectrum(spectrum)
        self._call(self._L.assay_calibrate, ctypes.byref(c), (ctypes.c_int32 * len(zs))(*zs),
                   (ctypes.c_double * len(zs))(*fr), un, len(zs))
        n = ctypes.c_size_t()
        self._call(self._L.assay_calibration_count, ctypes.byref(n))
        out = (_lib.Coefficient * max(n.value, 1))()
        self._call(self._L.assay_calibration_coefficients, out, n.value)
        coefficients = [Coefficient(r.z, r.fraction, r.coefficient, r.coefficient_rsd,
                                    r.uncertainty, r.line_sum) for r in out[:n.value]]
        return Calibration(coefficients, self._channels(_lib.CALIBRATION_BACKGROUND),
                           self._channels(_lib.CALIBRATION_FITTED))

    @_serialised
    def quantify(self, spectrum: Spectrum, analytes: Sequence,
                 coefficients: Sequence[Coefficient] | None = None,
                 oxygen_ratios: Sequence[float] | None = None,
                 background: np.ndarray | None = None, expect: Iterable | None = None,
                 exclude: Iterable | None = None, blank: Spectrum | None = None,
                 family_ratio_bound: float | None = None) -> Quantification:
        """Mass fractions of the analytes (symbols or atomic numbers).

        coefficients: kept from calibrate (None: standardless). oxygen_ratios:
        bound oxygen per analyte (None: none). background: counts per channel
        to use instead of identifying the spectrum first (then every analyte
        is fitted and none is reported as identified). expect, exclude, blank
        and family_ratio_bound tell that identification what identify() is
        told, with the same defaults."""
        zs = _zs(analytes)
        n = len(zs)
        ox = None
        if oxygen_ratios is not None:
            if len(oxygen_ratios) != n:
                raise InvalidArgument(f"{len(oxygen_ratios)} oxygen ratios for {n} analytes")
            ox = (ctypes.c_double * n)(*map(float, oxygen_ratios))
        carr, nco = _coefficient_array(coefficients)
        bg = _background_array(background, spectrum)
        c, keep = self._spectrum(spectrum)
        self._tell_knowledge(expect, exclude, blank, family_ratio_bound)
        self._call(self._L.assay_quantify, ctypes.byref(c), (ctypes.c_int32 * max(n, 1))(*zs),
                   ox, n, carr, nco, _float_pointer(bg))
        m = ctypes.c_size_t()
        self._call(self._L.assay_quantity_count, ctypes.byref(m))
        out = (_lib.Quantity * max(m.value, 1))()
        self._call(self._L.assay_quantities, out, m.value)
        q = out[:m.value]
        return Quantification(
            z=np.array([r.z for r in q], dtype=np.int32),
            fraction=np.array([r.fraction for r in q]),
            total_uncertainty=np.array([r.total_uncertainty for r in q]),
            amount=np.array([r.amount for r in q]),
            amount_rsd=np.array([r.amount_rsd for r in q]),
            line_sum=np.array([r.line_sum for r in q]),
            identified=np.array([r.identified for r in q], dtype=np.int32),
            background=self._channels(_lib.QUANTIFY_BACKGROUND),
            fitted=self._channels(_lib.QUANTIFY_FITTED), spectrum=spectrum,
            lines=self._main_lines(r.z for r in q))

    @_serialised
    def quantify_layers(self, spectrum: Spectrum, sample,
                        coefficients: Sequence[Coefficient] | None = None,
                        background: np.ndarray | None = None) -> LayerQuantification:
        """Solves a layered sample's unknown thicknesses and compositions
        (sample: a Sample, or a list of Layer from the surface down); the stack
        needs at least as many elements with lines in the spectrum as it has
        unknowns.

        coefficients: kept from calibrate; an element no standard carries
        takes their mean (None: the instrument's intensity scale alone).
        background: counts per channel, or None for the one identification
        finds (told what identify is told by default: the instrument's)."""
        sample, stack, keep_stack = _stack_array(sample)
        carr, nco = _coefficient_array(coefficients)
        bg = _background_array(background, spectrum)
        c, keep = self._spectrum(spectrum)
        # The analyser keeps what it was told: a call before must not decide this one.
        self._tell_knowledge(None, None, None, None)
        n = len(sample.layers)
        self._call(self._L.assay_quantify_layers, ctypes.byref(c), stack, n, carr, nco,
                   _float_pointer(bg))
        found = (_lib.LayerResult * max(n, 1))()
        self._call(self._L.assay_layer_results, found, n)
        m = ctypes.c_size_t()
        self._call(self._L.assay_layer_element_count, ctypes.byref(m))
        elements = (_lib.LayerElement * max(m.value, 1))()
        self._call(self._L.assay_layer_elements, elements, m.value)
        layers = []
        for given, r in zip(sample.layers, found[:n]):
            # The library gives 0 for an infinite layer's thickness and areal
            # densities: None, so that no 0 is read as a value.
            finite = given.thickness_um != "infinite"
            layers.append(LayerResult(
                *(v if finite else None for v in (r.thickness_um, r.thickness_uncertainty_um,
                                                  r.areal_density_ug_cm2,
                                                  r.areal_density_uncertainty_ug_cm2)),
                thickness_solved=bool(r.thickness_solved)))
        for e in elements[:m.value]:
            layer = layers[e.layer]
            finite = layer.thickness_um is not None
            layer.elements.append(LayerElement(
                symbol(e.z), e.z, bool(e.solved), e.fraction, e.fraction_uncertainty,
                e.areal_density_ug_cm2 if finite else None,
                e.areal_density_uncertainty_ug_cm2 if finite else None,
                e.information_depth_um if e.information_depth_um > 0 else None))
        summary = _lib.LayersSummary()
        self._call(self._L.assay_layers_summary_of, ctypes.byref(summary))
        named = []
        for which, count in ((0, summary.measured_count), (1, summary.disagreeing_count)):
            z = (ctypes.c_int32 * max(count, 1))()
            self._call(self._L.assay_layers_elements_of, which, z, count)
            named.append([symbol(v) for v in z[:count]])
        zs = sorted({e.z for e in elements[:m.value]})
        return LayerQuantification(layers, self._channels(_lib.LAYERS_BACKGROUND),
                                   self._channels(_lib.LAYERS_FITTED),
                                   standardless=bool(summary.standardless),
                                   reduced_chi_square=summary.reduced_chi_square,
                                   misfit=summary.misfit, measured=named[0],
                                   disagreeing=named[1],
                                   spectrum=spectrum, lines=self._main_lines(zs))

    @_serialised
    def fit(self, spectrum: Spectrum, elements: Sequence,
            background: np.ndarray | None = None) -> Fit:
        """Amounts of the elements (symbols or atomic numbers) in the
        spectrum, without identification or matrix iterations. background:
        counts per channel, or None for the estimate identification makes.
        The library keeps the elements' line responses from call to call, so
        spectra of one channel grid fit fast (see pixel_fitter for maps)."""
        f = self.pixel_fitter(elements, spectrum.counts.size, spectrum.offset_ev,
                              spectrum.gain_ev, spectrum.live_time_s)
        amounts, sd, chi = f.fit(spectrum.counts, background)
        return Fit(z=np.array(_zs(elements), dtype=np.int32), amount=amounts.copy(),
                   amount_sd=sd.copy(), reduced_chi_square=chi,
                   background=self._channels(_lib.FIT_BACKGROUND),
                   fitted=self._channels(_lib.FIT_FITTED), spectrum=spectrum,
                   lines=self._main_lines(_zs(elements)))

    @_serialised
    def element_lines(self, element) -> list[ElementLine]:
        """The element's (symbol or atomic number) lines this instrument
        excites, strongest first; empty when it excites none."""
        z = atomic_number(element)
        n = ctypes.c_size_t()
        self._call(self._L.assay_element_lines, z, None, 0, ctypes.byref(n))
        lines = (_lib.Line * max(n.value, 1))()
        self._call(self._L.assay_element_lines, z, lines, n.value, ctypes.byref(n))
        return [ElementLine(l.name.decode(), l.family.decode(), l.energy_ev, l.relative)
                for l in lines[:n.value]]

    def _main_lines(self, zs) -> dict[int, list[tuple[str, float]]]:
        main = {}
        for z in zs:
            strongest: dict[str, ElementLine] = {}
            for line in self.element_lines(int(z)):  # strongest first
                strongest.setdefault(line.family, line)
            main[int(z)] = [(strongest[f].name, strongest[f].energy_ev)
                            for f in "KLM" if f in strongest]
        return main

    def pixel_fitter(self, elements: Sequence, channels: int, offset_ev: float,
                     gain_ev: float, live_time_s: float | None = None) -> PixelFitter:
        """A fitter of the elements for spectra of this channel grid."""
        if self._handle is None:
            raise InvalidArgument("the analyser is closed")
        return PixelFitter(self, elements, channels, offset_ev, gain_ev, live_time_s)

    @_serialised
    def analyse_block(self, counts: np.ndarray, elements: Sequence, *, offset_ev: float,
                      gain_ev: float, live_time_s: float | None = None,
                      live_times_s: np.ndarray | None = None, i0: np.ndarray | None = None,
                      background: np.ndarray | None = None,
                      background_channels: Sequence[int] | None = None,
                      background_reference: float = 0.0, total_limit: float | None = None,
                      coefficients: Sequence[Coefficient] | None = None,
                      quantify: bool = False,
                      start: Sequence[float] | None = None) -> BlockResult:
        """Every pixel of a block (rows x columns x channels of uint16, uint32,
        float32 or float64 counts; other types are read as float64) in one
        library call: fitted amounts of the elements with their standard
        deviations, or (quantify) mass fractions with their relative total
        uncertainties calibrated by the coefficients. background: the map's
        counts per channel (needed to quantify; None: each pixel's own
        estimate), scaled for each pixel by its counts in background_channels
        over background_reference. Pixels above total_limit counts are faults,
        not analysed. start: mass fractions (one per element) every pixel's
        matrix iterations start from, the map's mean composition for instance
        (None: the usual start); the result agrees within the iterations'
        tolerance (1e-5), in fewer iterations. live_times_s (each pixel's live
        time, s) and i0 (each pixel's incident flux), rows x columns: the
        instrument's scale is then taken per second of live time (that of
        live_time_s when live_times_s is None) and per unit of i0."""
        if self._handle is None:
            raise InvalidArgument("the analyser is closed")
        block = np.asarray(counts)
        if block.ndim != 3:
            raise InvalidArgument(f"a block has rows x columns x channels, not shape {block.shape}")
        if block.dtype.name not in _lib.COUNT_TYPES:
            block = block.astype(np.float64)
        rows, cols, channels = block.shape
        size = block.dtype.itemsize
        if any(stride % size for stride in block.strides):
            block = np.ascontiguousarray(block)
        zs = _zs(elements)
        n = len(zs)
        if live_times_s is not None and live_time_s is not None:
            raise InvalidArgument("give live_time_s or live_times_s, not both")
        keep = []
        per_pixel = []
        for name, given in (("live_times_s", live_times_s), ("i0", i0)):
            if given is None:
                per_pixel.append(None)
                continue
            a = np.ascontiguousarray(given, dtype=np.float64)
            if a.shape != (rows, cols):
                raise InvalidArgument(f"{name} of shape {a.shape} for a block of {rows} x "
                                      f"{cols} pixels")
            keep.append(a)
            per_pixel.append(a.ctypes.data_as(_lib._c_double_p))
        scale = self.instrument.scale_for(1.0 if live_times_s is not None else live_time_s)
        b = _lib.Block(block.ctypes.data, _lib.COUNT_TYPES[block.dtype.name], rows, cols, channels,
                       *(stride // size for stride in block.strides), float(offset_ev),
                       float(gain_ev), scale, *per_pixel)
        bg_p = None
        if background is not None:
            bg = np.ascontiguousarray(background, dtype=np.float32)
            mask = np.ascontiguousarray(background_channels or [], dtype=np.uintp)
            keep += [bg, mask]
            bg_p = ctypes.byref(_lib.BlockBackground(
                bg.ctypes.data_as(ctypes.POINTER(ctypes.c_float)),
                mask.ctypes.data_as(ctypes.POINTER(ctypes.c_size_t)) if mask.size else None,
                mask.size, float(background_reference)))
        out = BlockResult.empty(rows, cols, n, quantify)
        out.z = np.array(zs, dtype=np.int32)
        fp = ctypes.POINTER(ctypes.c_float)
        r = _lib.BlockResults(out.values.ctypes.data_as(fp), out.spreads.ctypes.data_as(fp),
                              out.reduced_chi_square.ctypes.data_as(fp),
                              out.residual_fraction.ctypes.data_as(fp) if quantify else None,
                              out.status.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8)), 0, b"")
        z = (ctypes.c_int32 * max(n, 1))(*zs)
        limit = 0.0 if total_limit is None else float(total_limit)
        if quantify:
            carr, nco = _coefficient_array(coefficients)
            first = None
            if start is not None:
                if len(start) != n:
                    raise InvalidArgument(f"{len(start)} starting fractions for {n} elements")
                first = (ctypes.c_double * n)(*map(float, start))
            self._call(self._L.assay_quantify_block_from, ctypes.byref(b), z, None, n,
                       carr, nco, bg_p, first, limit, ctypes.byref(r))
        else:
            self._call(self._L.assay_fit_block, ctypes.byref(b), z, n, bg_p, limit,
                       ctypes.byref(r))
        out.failed = r.failed
        out.first_failure = r.first_failure.decode("utf-8", errors="replace")
        return out

    @_serialised
    def simulate(self, composition: Mapping | None = None, *, layers=None,
                 channel_count: int = 2048, offset_ev: float = 0.0, gain_ev: float = 10.0,
                 live_time_s: float | None = None, seed: int = 0, noise: bool = True,
                 background_counts: float | None = None) -> Spectrum:
        """A spectrum of a flat, thick sample ({element: mass fraction of 1}),
        or of a layered one: layers, a Sample or a list of Layer from the
        surface down, every composition and thickness given. One of the two.

        live_time_s (s) scales intensity and background as the instrument's
        live time does (default: the instrument's). background_counts is the
        background height for the instrument's live time (default: the
        instrument's). noise: Poisson counts drawn with the seed. Fractions of
        a composition are scaled and refused as calibrate does."""
        if composition is None and layers is None:
            raise InvalidArgument("simulate takes a composition or layers=; neither is given")
        if composition is not None and layers is not None:
            raise InvalidArgument(f"simulate takes a composition or layers=, not both: "
                                  f"{composition!r} and {layers!r}")
        inst = self.instrument
        live = live_time_s if live_time_s is not None else inst.live_time_s
        per = live / inst.live_time_s if (live is not None and inst.live_time_s) else 1.0
        bg = inst.background_counts if background_counts is None else background_counts
        if layers is None:
            zs, fr = _composition(composition)
        else:
            sample, stack, keep = _stack_array(layers)
        if not 0 <= seed < 2 ** 32:
            raise InvalidArgument(f"seed {seed} is outside 0 to 2**32 - 1")
        settings = _lib.Simulation(int(channel_count), float(offset_ev), float(gain_ev),
                                   inst.intensity_scale * per, bg * per, int(seed), int(noise))
        if layers is None:
            self._call(self._L.assay_simulate, (ctypes.c_int32 * max(len(zs), 1))(*zs),
                       (ctypes.c_double * max(len(zs), 1))(*fr), len(zs),
                       ctypes.byref(settings))
        else:
            self._call(self._L.assay_simulate_layers, stack, len(sample.layers),
                       ctypes.byref(settings))
        return Spectrum(self._channels(_lib.SIMULATED_COUNTS), offset_ev, gain_ev, live)
