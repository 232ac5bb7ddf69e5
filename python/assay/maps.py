"""XRF maps: a rows x columns x channels data set quantified pixel by pixel.

The elements are identified once, on the mean pixel spectrum (the sum of the
pixels with counts divided by their number), or given by the user, and every pixel is fitted with
that one set. Low-count pixels identified one by one would gain and lose
elements from noise, and their maps would not be comparable.

Each pixel gets the mean spectrum's background, scaled by the pixel's counts
in the channels where the mean spectrum is background (its fit is at least
90 % background there) over the mean's. Scattered tube radiation follows the
dose a pixel received and its matrix, both of which those channels measure,
while a background estimated from one pixel's counts alone is noisier
(identifying each pixel gave two to three times the scatter and a bias of
3 % in Ni on the synthetic steel map).

The mean is summed in double precision over blocks of whole chunks of
bounded size, and leaves out pixels with negative or non-finite counts and
pixels whose total is far above the map's (a transfer fault or a saturated
channel would otherwise make the mean, and the element set found in it);
they are named on the log and listed in the output under mean/excluded. On a
Dask cluster the workers sum the blocks, and their sums are added up here in
block order, so the mean is the one a single process makes.

Work goes out in tiles of pixels: on a Dask cluster, a task is a block of
whole tiles side by side, each analysed as a tile. Every worker reads its own
tiles from the input file and builds its own analyser from the same plain
settings, and keeps no state between pixels that changes a result, so the
maps are the same for any number of workers, and a block whose worker is lost
is run again on another. Only the calling process writes the output file:
each block of tiles when it finishes, with each tile's mark in "tiles_done"
and a digest of the counts it was made from in "tiles_input_digest", so an
interrupted run keeps its tiles and a re-run continues; a finished tile whose
counts in the input have changed since is made again, so a continued map is
the map of the input as it is now.

A beamline records each pixel's incident flux (I0) and live time: given as
data sets of the input (--i0-dataset, --live-time-dataset), each pixel's
modelled intensities are scaled by them, so fitted amounts are per second of
live time (at the instrument's live_time_s, as for one spectrum) and per unit
of I0. Mass fractions do not depend on a pixel's scale; they change only
through the mean spectrum. A pixel whose I0 or live time is not a
finite number above 0 has status 5: it is left out of the mean and not
analysed. The values used go to the output under normalisation/, and each
tile's digest covers them as well as its counts.

A layered sample (--layers, a stack as `assay quant --layers` reads it) is
solved pixel by pixel over the same scaled background: the library has no
block call for stacks. Each solved thickness and each analyte's mass
fraction and areal density is a map under layer_<n>/, beside its standard
deviation; fit/ holds the reduced chi-square and residual fraction of the
stack's fitted spectrum, and the status, as for a quantified map. Thicknesses rest on the absolute scale, so a pixel is scaled as
its spectrum would be on its own (Instrument.scale_for with its live time
and I0): its thickness is what quantify_layers gives for it.
"""

from __future__ import annotations

import asyncio
import collections
import concurrent.futures as cf
import dataclasses
import hashlib
import itertools
import json
import logging
import math
import os
import shutil
import threading
import zlib
from dataclasses import asdict, dataclass, field
from pathlib import Path

import h5py
import numpy as np

from .core import Analyser, Coefficient, Instrument, Layer, Sample, Spectrum, real_number
from .elements import atomic_number, symbol
from .errors import AnalysisFailed, AssayError, InvalidArgument, MapError
from .progress import Progress

# Pixel status codes (the fit/status map).
OK = 0
FAILED = 1  # the library refused the pixel (its message is counted, not kept)
BAD_COUNTS = 2  # negative, NaN or infinite counts (or beyond float32, which the fit takes)
NO_COUNTS = 3
FAR_ABOVE = 4  # total far above the map's: a fault, left out of the mean and not analysed
# I0 or live time not a finite number above 0 (a beam dump, a dead detector
# frame): nothing to scale the pixel by, so left out of the mean and not
# analysed, whatever its counts.
BAD_NORMALISATION = 5
NOT_DONE = 255
STATUS_TEXT = ("0 ok, 1 analysis failed, 2 negative or non-finite counts, 3 no counts, "
               "4 counts far above the rest of the map, 5 I0 or live time not a finite "
               "number above 0")

BACKGROUND_SHARE = 0.9  # channels where the sum fit is at least this much background

# A pixel whose total is above HOT_FACTOR times the 90th percentile of the
# map's pixel totals is left out of the mean. With one detector and dwell
# time, matrix and topography move a pixel's total by tens at most, and the
# percentile stands on nine pixels in ten, so a few faulty pixels cannot move
# it. Totals are binned on a log scale (a hundredth of a decade wide), so
# memory stays bounded on any map.
HOT_FACTOR = 1000.0
HOT_QUANTILE = 0.9
_BINS_PER_DECADE = 100
_LOWEST_DECADE = -50  # float32 counts over at most MAX_CHANNELS lie within 1e-46 to 1e45
_BINS = 100 * _BINS_PER_DECADE  # up to 1e50

MAX_CHANNELS = 1 << 20  # far beyond any detector; a pixel must fit a read
READ_BYTES = 32 << 20  # counts read at once for the mean (as float32)
# A map whose counts (as float32) fit in this is read once and kept for the
# tiles, instead of read again after the mean.
HELD_BYTES = 512 << 20
TILE_BYTES = 256 << 20  # counts of one tile in a worker (as float32)
# Unwritten chunks are skipped when at most this many are written: each look-up
# of a chunk's place walks the data set's chunk index.
SPARSE_CHUNKS = 2048
LISTED_PIXELS = 100_000  # excluded pixels listed by position in the output
SHOWN_PIXELS = 10  # ... and on the log
PNG_EDGE = 2048  # images of larger maps show every n-th pixel
_FLAGS_READ = 1 << 16  # tile marks read at once

_log = logging.getLogger("assay.maps")


class _ToCallable:
    """Messages to a callable taking each text: the log= run_map and prepare
    took before messages went through logging, kept for their callers."""

    def __init__(self, log):
        self.info = self.warning = log


def _messages(log):
    """Where a run's messages go: log when given, else the assay.maps logger."""
    return _log if log is None else _ToCallable(log)


@dataclass(frozen=True)
class MapSettings:
    """Everything a worker needs to quantify a tile, as plain values (fixed
    once prepared: its key is computed once, not for every tile)."""

    instrument: dict
    offset_ev: float
    gain_ev: float
    live_time_s: float | None
    elements: list[int]
    coefficients: list[dict] = field(default_factory=list)
    background: list[float] | None = None  # of the mean pixel (counts per channel)
    background_channels: list[int] | None = None
    background_reference: float = 0.0  # counts of the mean pixel in those channels
    fit_only: bool = False  # amounts of the elements' lines, no quantification
    total_limit: float | None = None  # pixels of a larger total are far above the map's
    # The mean pixel's mass fractions: every pixel's matrix iterations start
    # there (fewer iterations, and no pixel's result depends on its tile).
    start: list[float] | None = None
    # Data sets of the input with each pixel's live time (s) and I0 (rows x
    # columns); live_time_s is None when the first is given.
    live_time_dataset: str | None = None
    i0_dataset: str | None = None
    # A layered sample's stack (each Layer's fields), solved pixel by pixel.
    layers: list[dict] | None = None

    def key(self) -> str:
        key = self.__dict__.get("_key")
        if key is None:
            fields = asdict(self)
            # A map without them keeps the key it had before they existed, so
            # its interrupted run still continues.
            for name in ("live_time_dataset", "i0_dataset", "layers"):
                if fields[name] is None:
                    del fields[name]
            key = hashlib.sha256(json.dumps(fields, sort_keys=True).encode()).hexdigest()
            self.__dict__["_key"] = key  # beside the fields: asdict and eq do not see it
        return key

    @property
    def per_pixel(self) -> tuple:
        return _per_pixel_names(self.live_time_dataset, self.i0_dataset)


def _per_pixel_names(live_time_dataset: str | None, i0_dataset: str | None) -> tuple:
    """(analyse_block's keyword, input data set) of each per-pixel scale given."""
    return tuple((key, name) for key, name in (("live_times_s", live_time_dataset),
                                               ("i0", i0_dataset)) if name is not None)


def _read_per_pixel(holder, names: tuple, bounds) -> dict:
    """The live times and I0 of the pixels within bounds (float64), by
    analyse_block's keyword; holder maps a data set's name to its values (the
    input file, or the arrays held for a small map)."""
    r0, r1, c0, c1 = bounds
    values = {}
    for key, name in names:
        try:
            values[key] = np.asarray(holder[name][r0:r1, c0:c1], dtype=np.float64)
        except (OSError, KeyError) as e:
            where = getattr(getattr(holder, "file", None), "filename", "the input")
            raise MapError(f"{where}:{name}: cannot read {_pixels(bounds)} ({e})") from None
    return values


def _unusable(per_pixel: dict) -> np.ndarray | None:
    """Pixels whose live time or I0 is not a finite number above 0 (None
    when the map has neither)."""
    bad = None
    for values in per_pixel.values():
        with np.errstate(invalid="ignore"):
            these = ~(np.isfinite(values) & (values > 0))
        bad = these if bad is None else bad | these
    return bad


def _dose(per_pixel: dict) -> np.ndarray | None:
    """Each pixel's live time x I0 (either alone when the other is not given)."""
    dose = None
    for values in per_pixel.values():
        dose = values if dose is None else dose * values
    return dose


_local = threading.local()


def _analyser(settings: MapSettings) -> Analyser:
    """This thread's analyser for these settings, built once."""
    cache = getattr(_local, "analysers", None)
    if cache is None:
        cache = _local.analysers = {}
    key = settings.key()
    if key not in cache:
        cache.clear()
        cache[key] = Analyser(Instrument(**settings.instrument))
    return cache[key]


def fit_quality(counts: np.ndarray, fitted: np.ndarray, energies: np.ndarray,
                low_ev: float, high_ev: float, parameters: int) -> tuple[float, float]:
    """Reduced chi-square (Poisson variance from the fit, at least 1 count) and
    residual fraction (sum |measured - fitted| / sum measured) over the analysed
    energies where the fit is above 0, as `assay identify` reports them."""
    use = (energies >= low_ev) & (energies <= high_ev) & (fitted > 0)
    c = counts[use].astype(np.float64)
    f = fitted[use].astype(np.float64)
    d = c - f
    freedom = int(use.sum()) - parameters
    chi = float(np.sum(d * d / np.maximum(f, 1.0)) / freedom) if freedom > 0 else 0.0
    total = c.sum()
    return chi, float(np.abs(d).sum() / total) if total > 0 else 0.0


@dataclass
class TileResult:
    """What a worker returns for a tile of rows x columns pixels: per-element
    maps (rows x columns x elements) and per-pixel maps (rows x columns), all
    float32. Pixels not analysed hold NaN and their status code."""

    values: np.ndarray  # mass fractions, or, fit only, amounts of the elements' lines
    spreads: np.ndarray  # relative total uncertainties, or, fit only, the amounts' SDs
    reduced_chi_square: np.ndarray
    status: np.ndarray  # uint8: OK, FAILED, BAD_COUNTS, NO_COUNTS or FAR_ABOVE
    failures: dict[str, int]  # pixels the library refused, by its message
    residual_fraction: np.ndarray | None = None  # quantified tiles only
    input_digest: bytes = b""  # of the counts the tile was made from (see _digest)


def _analyse_pixels(settings: MapSettings, counts: np.ndarray, quantify: bool,
                    per_pixel: dict) -> TileResult:
    """Every pixel of a tile (rows x columns x channels) fitted or quantified in
    one library call, with the mean spectrum's background scaled by the
    pixel's counts in the background channels, and each pixel's scale by its
    live time and I0 when per_pixel holds them. Pixels with bad counts, no
    counts, a total far above the map's or no usable I0 or live time are only
    marked."""
    analyser = _analyser(settings)
    coefficients = [Coefficient(**c) for c in settings.coefficients] if quantify else None
    channels = settings.background_channels if settings.background_reference > 0 else None
    bad = _unusable(per_pixel)
    if bad is not None and bad.any():
        # The library would refuse such a scale as a fault of the call; the
        # pixel is marked here instead.
        per_pixel = {key: np.where(bad, 1.0, values) for key, values in per_pixel.items()}
    live = None if "live_times_s" in per_pixel else settings.live_time_s
    r = analyser.analyse_block(counts, settings.elements, offset_ev=settings.offset_ev,
                               gain_ev=settings.gain_ev, live_time_s=live, **per_pixel,
                               background=settings.background, background_channels=channels,
                               background_reference=settings.background_reference,
                               total_limit=settings.total_limit, coefficients=coefficients,
                               quantify=quantify, start=settings.start if quantify else None)
    failed = r.failed
    if bad is not None and bad.any():
        failed -= int(np.count_nonzero(r.status[bad] == FAILED))
        r.status[bad] = BAD_NORMALISATION
        for a in (r.values, r.spreads, r.reduced_chi_square, r.residual_fraction):
            if a is not None:
                a[bad] = np.nan
    failures = {r.first_failure: failed} if failed else {}
    return TileResult(r.values, r.spreads, r.reduced_chi_square, r.status, failures,
                      r.residual_fraction)


def fit_tile(settings: MapSettings, counts: np.ndarray, **per_pixel) -> TileResult:
    """Fits the element set to every pixel of a tile (rows x columns x
    channels): amounts (times the pure element's modelled lines), their
    standard deviations, reduced chi-square and status maps. per_pixel:
    live_times_s and i0 of the tile's pixels (rows x columns) when the map
    has them."""
    return _analyse_pixels(settings, counts, False, per_pixel)


def quantify_tile(settings: MapSettings, counts: np.ndarray, **per_pixel) -> TileResult:
    """Quantifies every pixel of a tile (rows x columns x channels): mass
    fractions, relative uncertainties, reduced chi-square, residual fraction
    and status maps. per_pixel as for fit_tile."""
    return _analyse_pixels(settings, counts, True, per_pixel)


def layer_maps(layers: list[dict]) -> list[tuple]:
    """What a layered map holds, in the order of a tile's values: (value data
    set, its standard deviation's data set, layer from 1, element or None,
    quantity, units) for each solved thickness, and each analyte's mass
    fraction and (in a layer of finite thickness) areal density."""
    maps = []
    for i, layer in enumerate(layers, start=1):
        group = f"layer_{i}"
        if layer["thickness_um"] == "unknown":
            maps.append((f"{group}/thickness_um", f"{group}/thickness_uncertainty_um", i, None,
                         "thickness", "um"))
        for element in layer["analytes"] or ():
            maps.append((f"{group}/mass_fraction/{element}",
                         f"{group}/mass_fraction_uncertainty/{element}", i, element,
                         "mass fraction", "mass fraction (1 = 100 %)"))
            if layer["thickness_um"] != "infinite":
                maps.append((f"{group}/areal_density_ug_cm2/{element}",
                             f"{group}/areal_density_uncertainty_ug_cm2/{element}", i, element,
                             "areal density", "ug/cm2"))
    return maps


def _layer_values(q, maps: list[tuple]) -> tuple[list[float], list[float]]:
    """The values of layer_maps, and their standard deviations, of one solve."""
    values, spreads = [], []
    for _, _, i, element, quantity, _ in maps:
        layer = q.layers[i - 1]
        if element is None:
            values.append(layer.thickness_um)
            spreads.append(layer.thickness_uncertainty_um)
            continue
        # The library leaves out an element solved to 0: no spread to give.
        found = next((e for e in layer.elements if e.element == element), None)
        if found is None:
            values.append(0.0)
            spreads.append(math.nan)
        elif quantity == "mass fraction":
            values.append(found.fraction)
            spreads.append(found.fraction_uncertainty)
        else:
            values.append(found.areal_density_ug_cm2)
            spreads.append(found.areal_density_uncertainty_ug_cm2)
    return values, spreads


def layers_tile(settings: MapSettings, counts: np.ndarray, **per_pixel) -> TileResult:
    """Solves the layered sample in every pixel of a tile (rows x columns x
    channels), one pixel at a time, over the mean spectrum's background
    scaled as for quantify_tile: the values of layer_maps with their standard
    deviations, reduced chi-square, residual fraction and status maps.
    Pixels are marked as the library marks a block's; per_pixel as for
    fit_tile."""
    analyser = _analyser(settings)
    sample = Sample([Layer(**layer) for layer in settings.layers])
    coefficients = [Coefficient(**c) for c in settings.coefficients]
    maps = layer_maps(settings.layers)
    rows, cols, channels = counts.shape
    nan = np.full((rows, cols, len(maps)), np.nan, dtype=np.float32)
    out = TileResult(nan, nan.copy(), np.full((rows, cols), np.nan, dtype=np.float32),
                     np.full((rows, cols), OK, dtype=np.uint8), {},
                     np.full((rows, cols), np.nan, dtype=np.float32))
    good, totals = _totals(counts)
    out.status[~good] = BAD_COUNTS
    out.status[good & ~(totals > 0)] = NO_COUNTS
    limit = settings.total_limit
    if limit is not None:
        out.status[good & (totals > limit)] = FAR_ABOVE
    bad = _unusable(per_pixel)
    if bad is not None:
        out.status[bad] = BAD_NORMALISATION
    background = np.asarray(settings.background, dtype=np.float32)
    mask = (np.asarray(settings.background_channels, dtype=np.intp)
            if settings.background_reference > 0 else None)
    energies = settings.offset_ev + settings.gain_ev * np.arange(channels)
    inst = analyser.instrument
    low, high = inst["min_energy_ev"], inst["tube_voltage_kv"] * 1000.0
    unknowns = sum(_unknowns(layer) for layer in sample.layers)
    failed, first = 0, ""
    for r, c in np.argwhere(out.status == OK):
        pixel = counts[r, c]
        bg = background
        if mask is not None:
            # The block's scaling: the pixel's share of the mean's background counts.
            share = float(pixel[mask].sum(dtype=np.float64)) / settings.background_reference
            with np.errstate(over="ignore"):
                bg = (background.astype(np.float64) * share).astype(np.float32)
            if not np.all(np.isfinite(bg)):
                out.status[r, c] = FAR_ABOVE
                continue
        live = per_pixel["live_times_s"][r, c] if "live_times_s" in per_pixel \
            else settings.live_time_s
        i0 = per_pixel["i0"][r, c] if "i0" in per_pixel else None
        try:
            q = analyser.quantify_layers(Spectrum(pixel, settings.offset_ev, settings.gain_ev,
                                                  live, i0=i0),
                                         sample, coefficients, background=bg)
        except (InvalidArgument, AnalysisFailed) as e:  # refused: the map goes on
            out.status[r, c] = FAILED
            failed += 1
            first = first or str(e)
            continue
        out.values[r, c], out.spreads[r, c] = _layer_values(q, maps)
        out.reduced_chi_square[r, c], out.residual_fraction[r, c] = fit_quality(
            pixel, q.fitted, energies, low, high, unknowns)
    out.failures = {first: failed} if failed else {}
    return out


def _unknowns(layer: Layer) -> int:
    """The layer's unknowns, as the library counts them (the fractions of an
    analyte layer of given or infinite thickness sum to 1): the fit's
    parameters, for its reduced chi-square."""
    if layer.analytes:
        return len(layer.analytes) - (layer.thickness_um != "unknown")
    return int(layer.thickness_um == "unknown")


def _tile_work(settings: MapSettings):
    """What analyses a tile of this map (looked up when called)."""
    if settings.layers is not None:
        return layers_tile
    return fit_tile if settings.fit_only else quantify_tile


def read_map_input(path: str, dataset: str) -> tuple[h5py.File, h5py.Dataset]:
    try:
        f = h5py.File(path, "r")
    except FileNotFoundError:
        raise MapError(f"{path}: no such file") from None
    except OSError as e:
        raise MapError(f"{path}: not a readable HDF5 file ({e})") from None
    if dataset not in f or not isinstance(f[dataset], h5py.Dataset):
        names = []
        f.visititems(lambda n, o: names.append(n) if isinstance(o, h5py.Dataset) else None)
        f.close()
        raise MapError(f"{path}: no data set '{dataset}'; it holds "
                       + (", ".join(names) if names else "no data sets"))
    d = f[dataset]
    if d.ndim != 3 or min(d.shape) < 1:
        shape = d.shape
        f.close()
        raise MapError(f"{path}:{dataset}: shape {shape} is not rows x columns x channels")
    if d.dtype.kind not in "uif":
        kind = d.dtype
        f.close()
        raise MapError(f"{path}:{dataset}: counts of type {kind} are not numbers")
    if d.shape[2] > MAX_CHANNELS:
        channels = d.shape[2]
        f.close()
        raise MapError(f"{path}:{dataset}: {channels} channels per pixel; maps take at most "
                       f"{MAX_CHANNELS}")
    return f, d


def _attribute(d: h5py.Dataset, names: tuple[str, ...]):
    for holder in (d, d.parent, d.file):
        for n in names:
            if n in holder.attrs:
                try:
                    return real_number(holder.attrs[n], f"attribute {n}")
                except InvalidArgument as e:
                    raise MapError(f"{d.file.filename}:{holder.name}: {e}") from None
    return None


def _given(value, name: str):
    """A calibration value given by the caller: None or one real number."""
    if value is None:
        return None
    try:
        return real_number(value, name)
    except InvalidArgument as e:
        raise MapError(str(e)) from None


@dataclass(frozen=True)
class _Grid:
    """The map's tiles, row by row, numbered from 0; bounds are computed, not
    listed, so a map of any size costs no memory here."""

    rows: int
    cols: int
    tile: int

    @property
    def across(self) -> int:
        return -(-self.cols // self.tile)

    @property
    def count(self) -> int:
        return -(-self.rows // self.tile) * self.across

    def bounds(self, i: int) -> tuple[int, int, int, int]:
        tr, tc = divmod(int(i), self.across)
        r0, c0 = tr * self.tile, tc * self.tile
        return r0, min(r0 + self.tile, self.rows), c0, min(c0 + self.tile, self.cols)

    def pixels(self, indices: np.ndarray) -> int:
        tr, tc = np.divmod(np.asarray(indices, dtype=np.int64), self.across)
        high = np.minimum(self.tile, self.rows - tr * self.tile)
        wide = np.minimum(self.tile, self.cols - tc * self.tile)
        return int((high * wide).sum())

    # A block is a rectangle of tiles: (first row, end row, first column, end
    # column) counted in tiles.

    def block_bounds(self, block) -> tuple[int, int, int, int]:
        tr0, tr1, tc0, tc1 = block
        t = self.tile
        return tr0 * t, min(tr1 * t, self.rows), tc0 * t, min(tc1 * t, self.cols)

    def block_tiles(self, block) -> list[int]:
        tr0, tr1, tc0, tc1 = block
        return [tr * self.across + tc for tr in range(tr0, tr1) for tc in range(tc0, tc1)]

    def block_spans(self, block):
        """(first tile, tiles) of each stretch of consecutive tile numbers."""
        tr0, tr1, tc0, tc1 = block
        if tc0 == 0 and tc1 == self.across:  # whole rows: one stretch
            yield tr0 * self.across, (tr1 - tr0) * self.across
            return
        for tr in range(tr0, tr1):
            yield tr * self.across + tc0, tc1 - tc0


def _pixels(bounds) -> str:
    r0, r1, c0, c1 = bounds
    return f"the pixels of rows {r0} to {r1 - 1}, columns {c0} to {c1 - 1}"


def _where(grid: _Grid, block) -> str:
    r0, r1, c0, c1 = grid.block_bounds(block)
    one = block[1] - block[0] == 1 and block[3] - block[2] == 1
    return f"the tile{'s' * (not one)} of rows {r0} to {r1 - 1}, columns {c0} to {c1 - 1}"


class _Scratch:
    """One buffer reused for block after block of counts, by a reader done
    with each block before it reads the next. A Dask worker's malloc gives
    every freed block above 128 kB back to the system (the nanny sets
    MALLOC_TRIM_THRESHOLD_, which fixes the threshold), so a fresh array per
    read costs a page fault per 4 kB: 10 ms for a tile of 2 MB on a virtual
    machine, three times the tile's fit."""

    def __init__(self):
        self._words = np.empty(0, dtype=np.float64)  # 8-byte aligned for any count type

    def array(self, shape: tuple, dtype) -> np.ndarray:
        dtype = np.dtype(dtype)
        size = math.prod(shape) * dtype.itemsize
        if self._words.nbytes < size:
            self._words = np.empty(-(-size // 8), dtype=np.float64)
        return self._words.view(np.uint8)[:size].view(dtype).reshape(shape)


class _Scratches:
    """Buffers for the stored counts and their float32 copy."""

    def __init__(self):
        self.stored, self.converted = _Scratch(), _Scratch()


def _worker_scratches() -> _Scratches:
    """This thread's buffers, kept from task to task: a worker reads a block
    of at most READ_BYTES (or one tile) at a time, so that bounds them."""
    scratch = getattr(_local, "scratches", None)
    if scratch is None:
        scratch = _local.scratches = _Scratches()
    return scratch


def _read_counts(d: h5py.Dataset, r0: int, r1: int, c0: int, c1: int,
                 scratch: _Scratches | None = None) -> np.ndarray:
    """Counts of a block of pixels as the fit takes them (float32, C order).
    Values beyond float32's range become infinite, so such a pixel is one
    with non-finite counts everywhere: in the mean, the fit and the digest.
    With scratch, the block lies in its buffers, valid until its next read."""
    shape = (r1 - r0, c1 - c0, d.shape[2])
    if isinstance(d, h5py.Dataset) and d.dtype.kind in "fiu":
        # Into an array of the stored type: h5py's own array path is several
        # times slower, and numpy, not HDF5, converts as below.
        block = (np.empty(shape, dtype=d.dtype) if scratch is None
                 else scratch.stored.array(shape, d.dtype))
        d.read_direct(block, np.s_[r0:r1, c0:c1, :])
    else:
        block = d[r0:r1, c0:c1, :]
    with np.errstate(over="ignore", invalid="ignore"):
        if scratch is None or (block.dtype == np.float32 and block.flags.c_contiguous):
            return np.ascontiguousarray(block, dtype=np.float32)
        counts = scratch.converted.array(shape, np.float32)
        np.copyto(counts, block, casting="unsafe")
        return counts


def _digest(counts: np.ndarray, kind: bytes = b"crc32", per_pixel: dict | None = None) -> bytes:
    """A digest of a tile's counts as fitted, and of its pixels' live times
    and I0 when the map has them: a tile is made again when its input is no
    longer this. It guards against changed input, not against forgery, so a
    CRC (a quarter of SHA-256's cost, which was a third of a fitted pixel's)
    serves; digests kept without a prefix by earlier versions are SHA-256 and
    still compared as such."""
    shape = repr(counts.shape).encode()
    # A tile that is part of a wider read goes row by row, uncopied: the bytes,
    # and so the digest, are those of the tile on its own.
    rows = [counts] if counts.flags.c_contiguous else counts
    data = itertools.chain(
        (memoryview(np.ascontiguousarray(row, dtype=np.float32)).cast("B") for row in rows),
        (memoryview(np.ascontiguousarray(v, dtype=np.float64)).cast("B")
         for v in (per_pixel or {}).values()))
    if kind == b"sha256":
        h = hashlib.sha256(shape)
        for part in data:
            h.update(part)
        return h.hexdigest().encode()
    crc = zlib.crc32(shape)
    for part in data:
        crc = zlib.crc32(part, crc)
    return b"crc32:%08x" % crc


def _same_counts(counts: np.ndarray, kept: bytes, per_pixel: dict | None = None) -> bool:
    kind = b"crc32" if kept.startswith(b"crc32:") else b"sha256"
    return _digest(counts, kind, per_pixel) == kept


def analyse_tile(settings: MapSettings, counts: np.ndarray, **per_pixel) -> TileResult:
    """Fits or quantifies a tile of counts (per_pixel: its live times and I0
    when the map has them), with the digest of that input."""
    result = _tile_work(settings)(settings, counts, **per_pixel)
    result.input_digest = _digest(counts, per_pixel=per_pixel)
    return result


@dataclass
class TilesResult:
    """A block of tiles analysed: its maps as one TileResult (failures added
    up), and the digest of each tile's counts, tile by tile in rows."""

    block: tuple[int, int, int, int]  # rows and columns of tiles (see _Grid)
    result: TileResult
    digests: list[bytes]


def _open_source(source: tuple[str, str], bounds) -> tuple[h5py.File, h5py.Dataset]:
    """The input (path, data set) as a worker opens it, to read the pixels
    within bounds (r0, r1, c0, c1), named in its errors."""
    path, dataset = source
    try:
        # No chunk cache: uncompressed chunks then go straight into the
        # scratch buffer, where the cache first copies each into memory it
        # allocates chunk by chunk (fresh pages every time in a Dask worker,
        # see _Scratch). Reads here take whole tiles, which seldom share a
        # chunk.
        f = h5py.File(path, "r", rdcc_nbytes=0)
    except OSError as e:
        raise MapError(f"{path}:{dataset}: cannot read {_pixels(bounds)} ({e})") from None
    try:
        return f, f[dataset]
    except KeyError as e:
        f.close()
        raise MapError(f"{path}:{dataset}: cannot read {_pixels(bounds)} ({e})") from None


def _read_source(d: h5py.Dataset, source: tuple[str, str], bounds,
                 scratch: _Scratches) -> np.ndarray:
    path, dataset = source
    try:
        return _read_counts(d, *bounds, scratch)
    except (OSError, KeyError) as e:
        raise MapError(f"{path}:{dataset}: cannot read {_pixels(bounds)} ({e})") from None


def run_tiles(settings: MapSettings, source: tuple[str, str], grid: _Grid,
              block) -> TilesResult:
    """Reads the tiles of a block (see _Grid) from the input (path, data set)
    and analyses them: what a cluster's worker runs. Workers read their own
    tiles, so nothing a block needs lives only in another process, and a block
    whose worker is lost is run again anywhere.

    The tiles side by side in a row go together, up to READ_BYTES of counts,
    in one read and one call of the library (a pixel's result does not depend
    on the pixels analysed with it): a fifth less work than tile by tile on a
    fit-only map. Failures are counted by the first message of each call."""
    r0, r1, c0, c1 = grid.block_bounds(block)
    tr0, tr1, tc0, tc1 = block
    work = _tile_work(settings)
    maps: dict[str, np.ndarray] = {}
    digests: list[bytes] = []
    failures: dict[str, int] = {}
    f, d = _open_source(source, (r0, r1, c0, c1))
    with f:
        tile_bytes = 4 * d.shape[2] * grid.tile ** 2
        together = max(1, READ_BYTES // tile_bytes)
        # A tile beyond READ_BYTES gets buffers of the task's own, not kept.
        scratch = _worker_scratches() if tile_bytes <= READ_BYTES else _Scratches()
        for tr in range(tr0, tr1):
            for first in range(tc0, tc1, together):
                tiles = range(tr * grid.across + first,
                              tr * grid.across + min(tc1, first + together))
                a0, a1, b0, _ = grid.bounds(tiles[0])
                b1 = grid.bounds(tiles[-1])[3]
                counts = _read_source(d, source, (a0, a1, b0, b1), scratch)
                per_pixel = _read_per_pixel(f, settings.per_pixel, (a0, a1, b0, b1))
                part = work(settings, counts, **per_pixel)
                for i in tiles:
                    e0, e1 = grid.bounds(i)[2:]
                    digests.append(_digest(counts[:, e0 - b0:e1 - b0], per_pixel={
                        key: v[:, e0 - b0:e1 - b0] for key, v in per_pixel.items()}))
                for name in ("values", "spreads", "reduced_chi_square", "status",
                             "residual_fraction"):
                    a = getattr(part, name)
                    if a is None:
                        continue
                    if name not in maps:
                        maps[name] = np.empty((r1 - r0, c1 - c0) + a.shape[2:], dtype=a.dtype)
                    maps[name][a0 - r0:a1 - r0, b0 - c0:b1 - c0] = a
                for message, count in part.failures.items():
                    failures[message] = failures.get(message, 0) + count
    result = TileResult(maps["values"], maps["spreads"], maps["reduced_chi_square"],
                        maps["status"], failures, maps.get("residual_fraction"))
    return TilesResult(block, result, digests)


class _HeldCounts:
    """A map's counts read once into memory, sliced as its data set would be.
    It takes the data set's chunks and stored type, so the mean is summed over
    the same blocks, in the same order, as from the file (by a cluster too)."""

    def __init__(self, counts: np.ndarray, d: h5py.Dataset, names: tuple = ()):
        self.counts = counts
        self.shape = counts.shape
        self.chunks = d.chunks
        self.dtype = d.dtype
        # The per-pixel live times and I0 by data set name, as the file gives them.
        self.per_pixel = {name: d.file[name][()] for _, name in names}

    def __getitem__(self, key):
        return self.counts[key]


def _holder(d) -> dict | h5py.File:
    """Where the per-pixel live times and I0 of the counts d are read from."""
    return d.per_pixel if isinstance(d, _HeldCounts) else d.file


def _block_shape(d: h5py.Dataset) -> tuple[int, int]:
    """Rows and columns of the blocks the mean is summed over: whole chunks
    (each read and decompressed once), at most READ_BYTES of counts."""
    rows, cols, channels = d.shape
    pixels = max(1, READ_BYTES // (channels * max(d.dtype.itemsize, 4)))
    cr, cc = d.chunks[:2] if d.chunks else (1, cols)  # unchunked: rows lie in one piece
    if cr * cc > pixels:  # a chunk beyond the budget: parts of it
        cc = min(cc, pixels)
        return max(1, min(cr, pixels // cc)), cc
    bc = min(cols, cc * min(-(-cols // cc), pixels // (cr * cc)))
    return min(rows, cr * max(1, pixels // (cr * bc))), bc


def _written_blocks(d: h5py.Dataset, br: int, bc: int) -> set | None:
    """The blocks (row and column index) that hold written chunks, when the
    unwritten ones read as 0 (pixels without counts) and few are written;
    None when every block must be read."""
    try:
        if not np.all(np.asarray(d.fillvalue) == 0):
            return None
        if d.chunks is None:
            return set() if d.id.get_storage_size() == 0 else None
        n = d.id.get_num_chunks()
        # All written (the usual map): nothing to skip, and no chunk to look up.
        if n > SPARSE_CHUNKS or n == math.prod(-(-size // chunk)
                                               for size, chunk in zip(d.shape, d.chunks)):
            return None
        rows, cols, _ = d.shape
        cr, cc = d.chunks[:2]
        blocks = set()
        for k in range(n):
            r, c = d.id.get_chunk_info(k).chunk_offset[:2]
            for i in range(r // br, (min(r + cr, rows) - 1) // br + 1):
                for j in range(c // bc, (min(c + cc, cols) - 1) // bc + 1):
                    blocks.add((i, j))
        return blocks
    except (AttributeError, OSError, RuntimeError, ValueError):  # an HDF5 that cannot tell
        return None


def _blocks(d: h5py.Dataset):
    """How many blocks of the data set can hold counts, and their (r0, r1,
    c0, c1) one by one."""
    rows, cols, _ = d.shape
    br, bc = _block_shape(d)
    written = _written_blocks(d, br, bc)
    down, across = -(-rows // br), -(-cols // bc)
    indices = (sorted(written) if written is not None else
               ((i, j) for i in range(down) for j in range(across)))
    count = len(written) if written is not None else down * across
    return count, ((i * br, min((i + 1) * br, rows), j * bc, min((j + 1) * bc, cols))
                   for i, j in indices)


def _totals(counts: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """Per pixel of a block: whether its counts are all finite and not
    negative, and its total (float64; meaningless where not)."""
    # Two reductions, no per-channel temporaries: a NaN or infinity makes the
    # total non-finite (float32 counts cannot overflow a float64 sum), and a
    # NaN makes the least count fail >= 0 as well.
    with np.errstate(invalid="ignore", over="ignore"):
        sums = counts.sum(axis=2, dtype=np.float64)
        good = np.isfinite(sums) & (counts.min(axis=2) >= 0)
        return good, sums


def _sum_pixels(counts: np.ndarray, keep: np.ndarray) -> np.ndarray:
    """Channel sums (float64) of the kept pixels of a block, without copying
    them out when all are kept (the usual case)."""
    if keep.all():
        return counts.reshape(-1, counts.shape[2]).sum(axis=0, dtype=np.float64)
    return counts[keep].sum(axis=0, dtype=np.float64)


def _decade_bins(totals: np.ndarray) -> np.ndarray:
    bins = np.floor((np.log10(totals) - _LOWEST_DECADE) * _BINS_PER_DECADE)
    return np.clip(bins, 0, _BINS - 1).astype(np.intp)


@dataclass
class MeanCounts:
    """The sum of the pixels a map's mean spectrum is made of, and those left out."""

    total: np.ndarray  # counts per channel (float64)
    used: int  # pixels summed: counts above 0, none negative or non-finite, not far above
    limit: float  # pixels of a larger total are far above the map's
    reference: float  # the 90th percentile of pixel totals the limit comes from
    excluded: list = field(default_factory=list)  # (row, column, status), at most LISTED_PIXELS
    bad: int = 0  # pixels with negative or non-finite counts
    far_above: int = 0
    unusable: int = 0  # pixels whose live time or I0 is not a finite number above 0
    dose: float = 0.0  # live time x I0 summed over the pixels used (when given)


@dataclass
class _BlockSums:
    """One block's share of a pass over the map for its mean. The shares are
    added up in block order, so the mean is the same whichever process summed
    which block."""

    total: np.ndarray | None  # channel sums of the pixels kept (float64), None if none
    used: int  # pixels kept
    excluded: list  # (row, column, status) of pixels left out, at most LISTED_PIXELS
    left_out: int  # pixels left out: bad counts (first pass) or far above (second)
    bins: np.ndarray | None = None  # first pass: the kept totals' log bins ...
    binned: np.ndarray | None = None  # ... and the pixels in each
    top: float = 0.0  # first pass: the largest kept total
    unusable: int = 0  # first pass: pixels without a usable live time or I0
    dose: float = 0.0  # live time x I0 summed over the pixels kept (when given)


def _sum_block(counts: np.ndarray, r0: int, c0: int, limit: float | None = None,
               per_pixel: dict | None = None) -> _BlockSums:
    """The first pass (limit None) keeps every pixel with counts and leaves
    out those with bad counts or without a usable live time or I0 (per_pixel,
    when the map has them); the second also leaves out totals above limit."""
    good, sums = _totals(counts)
    per_pixel = per_pixel or {}
    unusable = _unusable(per_pixel)
    usable = np.ones_like(good) if unusable is None else ~unusable
    if limit is None:
        keep = good & (sums > 0) & usable
        # A pixel without a usable scale is marked so whatever its counts, as its tile marks it.
        left = ~good | ~usable
        status = np.where(usable, BAD_COUNTS, BAD_NORMALISATION)
    else:
        keep = good & (sums > 0) & (sums <= limit) & usable
        left = good & (sums > limit) & usable
        status = np.full(sums.shape, FAR_ABOVE)
    excluded = [(r0 + int(r), c0 + int(c), int(status[r, c]))
                for r, c in np.argwhere(left)[:LISTED_PIXELS]]
    unused = 0 if unusable is None or limit is not None else int(unusable.sum())
    part = _BlockSums(None, int(keep.sum()), excluded, int(left.sum()) - unused,
                      unusable=unused)
    if part.used:
        part.total = _sum_pixels(counts, keep)
        if per_pixel:
            part.dose = float(_dose(per_pixel)[keep].sum())
        if limit is None:
            part.bins, part.binned = np.unique(_decade_bins(sums[keep]), return_counts=True)
            part.top = float(sums[keep].max())
    return part


def sum_blocks(source: tuple[str, str], blocks: list, limit: float | None = None,
               per_pixel: tuple = ()) -> list[_BlockSums]:
    """Blocks (r0, r1, c0, c1) of the input (path, data set) summed for the
    mean, each on its own: what a cluster's worker runs, reading the blocks
    itself, and their live times and I0 from the data sets per_pixel names
    (see _per_pixel_names)."""
    f, d = _open_source(source, _span(blocks))
    with f:
        scratch = _worker_scratches()
        return [_sum_block(_read_source(d, source, b, scratch), b[0], b[2], limit,
                           _read_per_pixel(f, per_pixel, b))
                for b in blocks]


def _span(blocks: list) -> tuple[int, int, int, int]:
    """The bounds of the pixels the blocks lie in."""
    return (min(b[0] for b in blocks), max(b[1] for b in blocks),
            min(b[2] for b in blocks), max(b[3] for b in blocks))


def mean_counts(d: h5py.Dataset, summed=None, per_pixel: tuple = ()) -> MeanCounts:
    """Sums the map in double precision, block by block in bounded memory.

    A first pass sums every pixel with counts and bins its total; only when
    some total is far above the map's is the map read again without them
    (subtracting them afterwards would lose the others' counts to rounding).
    per_pixel names the data sets of live times and I0 (see _per_pixel_names),
    read beside d. summed(count, blocks, limit), when given, yields the
    _BlockSums of the blocks in order, made elsewhere (by a cluster's
    workers); else they are made here."""
    if summed is None:
        scratch = _Scratches()
        holder = _holder(d) if per_pixel else {}

        def summed(count, blocks, limit):
            for b in blocks:
                yield _sum_block(_read_counts(d, *b, scratch), b[0], b[2], limit,
                                 _read_per_pixel(holder, per_pixel, b))

    channels = d.shape[2]
    histogram = np.zeros(_BINS, dtype=np.int64)
    total = np.zeros(channels, dtype=np.float64)
    used, top, dose = 0, 0.0, 0.0
    excluded: list = []
    bad = unusable = 0
    for part in summed(*_blocks(d), None):
        excluded += part.excluded[:max(0, LISTED_PIXELS - len(excluded))]
        bad += part.left_out
        unusable += part.unusable
        if part.used:
            histogram[part.bins] += part.binned
            total += part.total
            used += part.used
            dose += part.dose
            top = max(top, part.top)
    if used == 0:
        return MeanCounts(total, 0, math.inf, 0.0, excluded, bad, unusable=unusable)
    k = int(np.searchsorted(np.cumsum(histogram), HOT_QUANTILE * used))
    reference = 10.0 ** (_LOWEST_DECADE + (k + 1) / _BINS_PER_DECADE)  # the bin's top
    limit = HOT_FACTOR * reference
    far_above = 0
    if top > limit:
        total[:] = 0.0
        used, dose = 0, 0.0
        for part in summed(*_blocks(d), limit):
            excluded += part.excluded[:max(0, LISTED_PIXELS - len(excluded))]
            far_above += part.left_out
            if part.used:
                total += part.total
                used += part.used
                dose += part.dose
    return MeanCounts(total, used, limit, reference, excluded, bad, far_above, unusable, dose)


def _positions(excluded: list, status: int) -> str:
    at = [(r, c) for r, c, s in excluded if s == status]
    text = "; ".join(f"row {r}, column {c}" for r, c in at[:SHOWN_PIXELS])
    return text + (" ..." if len(at) > SHOWN_PIXELS else "")


def _report_excluded(mean: MeanCounts, output: str, say, scales=None) -> None:
    """Names the pixels left out of the mean on the log; scales(row, column),
    the text of a pixel's live time and I0 values with their data sets."""
    where = f" (all listed in {output} under mean/excluded)"
    if mean.bad + mean.far_above + mean.unusable > LISTED_PIXELS:
        where = f" (the first {LISTED_PIXELS} listed in {output} under mean/excluded)"
    if mean.unusable:
        at = [(r, c) for r, c, s in mean.excluded if s == BAD_NORMALISATION]
        text = "; ".join(f"row {r}, column {c} ({scales(r, c)})" for r, c in at[:SHOWN_PIXELS])
        say.warning(f"left out of the mean spectrum and not analysed (status "
            f"{BAD_NORMALISATION}): {mean.unusable} pixel{'s' * (mean.unusable > 1)} whose "
            f"live time or I0 is not a finite number above 0{where}: {text}"
            + (" ..." if len(at) > SHOWN_PIXELS else ""))
    if mean.bad:
        say.warning(f"left out of the mean spectrum and not analysed: {mean.bad} "
            f"pixel{'s' * (mean.bad > 1)} with negative, non-finite or out-of-range (above "
            f"3.4e38) counts{where}: {_positions(mean.excluded, BAD_COUNTS)}")
    if mean.far_above:
        say.warning(f"left out of the mean spectrum and not analysed: {mean.far_above} "
            f"pixel{'s' * (mean.far_above > 1)} whose total is over {HOT_FACTOR:g} times "
            f"the 90th percentile of pixel totals ({mean.reference:.3g} counts), a fault "
            f"of the data{where}: {_positions(mean.excluded, FAR_ABOVE)}")


class _ReadByName:
    """Fields read by name as well (summary["analysed"]): these records were
    dicts once, and callers of that time index them."""

    def __getitem__(self, key: str):
        if key not in self.__dataclass_fields__:
            raise KeyError(key)
        return getattr(self, key)


@dataclass
class MapFacts(_ReadByName):
    """What prepare learns of the input, for the output file."""

    shape: tuple[int, int, int]  # rows, columns, channels
    mean: np.ndarray  # the mean pixel spectrum (counts per channel, float32)
    mean_background: np.ndarray  # its background, as identification fitted it
    identified: list[int]  # atomic numbers identified in the mean
    pixels_used: int  # pixels the mean is made of
    excluded: list  # (row, column, status) left out of the mean, at most LISTED_PIXELS
    excluded_count: int  # all of them
    total_limit: float  # pixels of a larger total are far above the map's
    held: "_HeldCounts | None" = field(default=None, repr=False)  # a small map's counts
    mean_dose: float | None = None  # the mean's live time x I0, when the map has them


@dataclass
class MapSummary(_ReadByName):
    """What run_map did."""

    pixels: int
    analysed: int  # pixels with status OK
    failures: dict[str, int]  # pixels the library refused, by its message
    pngs: list[str]
    elements: list[str]


@dataclass
class MapOptions:
    input: str
    dataset: str
    output: str
    elements: list[int] | None = None
    instrument: Instrument = field(default_factory=Instrument)
    offset_ev: float | None = None
    gain_ev: float | None = None
    live_time_s: float | None = None
    coefficients: list[Coefficient] | None = None
    scheduler: str | None = None
    workers: int | None = None
    tile: int = 16
    png: bool = True
    progress: bool = True
    fit_only: bool = False  # amount maps of the elements' lines, no quantification
    # Data sets of the input holding each pixel's live time (s) and incident
    # flux, rows x columns (None: one live time for the map, no I0).
    live_time_dataset: str | None = None
    i0_dataset: str | None = None
    # A layered sample (Sample, or a list of Layer) whose thicknesses and
    # analytes are mapped instead of the mass fractions of a bulk sample.
    layers: Sample | list | None = None


def _check_per_pixel(f: h5py.File, d: h5py.Dataset, options: MapOptions) -> tuple:
    """The live-time and I0 data sets named (see _per_pixel_names), each found
    to hold a number per pixel of the map."""
    rows, cols = d.shape[:2]
    for what, name in (("live-time", options.live_time_dataset), ("I0", options.i0_dataset)):
        if name is None:
            continue
        if not isinstance(name, str) or name not in f or not isinstance(f[name], h5py.Dataset):
            raise MapError(f"{options.input}: no {what} data set {name!r}")
        shape, kind = f[name].shape, f[name].dtype
        if shape != (rows, cols):
            raise MapError(f"{options.input}:{name}: the {what} data set's shape {shape} is "
                           f"not the map's {rows} x {cols} pixels")
        if kind.kind not in "uif":
            raise MapError(f"{options.input}:{name}: {what} values of type {kind} are not "
                           "numbers")
    return _per_pixel_names(options.live_time_dataset, options.i0_dataset)


def _scales_text(holder, names: tuple):
    """scales(row, column): a pixel's live time and I0 as its data sets give them."""
    def scales(r: int, c: int) -> str:
        return ", ".join(f"{name} = {float(holder[name][r, c]):g}" for _, name in names)
    return scales


def _check_tile(tile, channels: int) -> None:
    largest = max(1, math.isqrt(TILE_BYTES // (4 * channels)))
    if isinstance(tile, bool) or not isinstance(tile, (int, np.integer)) or tile < 1:
        raise MapError(f"tile {tile!r} must be a whole number of at least 1")
    if tile > largest:
        raise MapError(f"--tile {tile}: a tile of {tile} x {tile} pixels of {channels} "
                       f"channels holds {_size(4 * tile * tile * channels)} of counts; at most "
                       f"{largest} for this map")


def prepare(options: MapOptions, log=None) -> tuple[MapSettings, MapFacts]:
    """Reads the calibration, sums the map and settles the element set and the
    background. Returns the workers' settings and facts for the output file.
    Messages go to the assay.maps logger, or to log (a callable) when given."""
    return _prepare(options, _messages(log))


def _prepare(options: MapOptions, say, cluster=None) -> tuple[MapSettings, MapFacts]:
    """prepare; cluster, when given, returns the _DaskPool whose workers sum
    the map (called once the input's calibration is found sound)."""
    stack = _stack(options)
    f, d = read_map_input(options.input, options.dataset)
    with f:
        offset = _given(options.offset_ev, "offset_ev")
        gain = _given(options.gain_ev, "gain_ev")
        live = _given(options.live_time_s, "live_time_s")
        per_pixel = _check_per_pixel(f, d, options)
        if live is not None and options.live_time_dataset is not None:
            raise MapError(f"a live time of {live} s and the live-time data set "
                           f"{options.live_time_dataset!r}: give one or the other")
        if offset is None:
            offset = _attribute(d, ("offset_ev", "energy_offset_ev"))
        if gain is None:
            gain = _attribute(d, ("gain_ev", "energy_gain_ev", "ev_per_channel"))
        if live is None and options.live_time_dataset is None:
            live = _attribute(d, ("live_time_s",))
        if offset is None or gain is None:
            raise MapError(f"{options.input}:{options.dataset}: no energy calibration (attributes "
                           "offset_ev and gain_ev); give --offset-ev and --gain-ev")
        if not (math.isfinite(gain) and 1e-3 <= gain <= 1e7) or not abs(offset) <= 1e7:
            raise MapError(f"energy calibration out of range: offset {offset} eV, "
                           f"gain {gain} eV per channel")
        if live is not None and not (math.isfinite(live) and 0 < live <= 1e7):
            raise MapError(f"live time {live} s must be above 0 and at most 1e7 s")
        rows, cols, channels = d.shape
        _check_tile(options.tile, channels)
        held = None
        if options.scheduler is None and rows * cols * channels * 4 <= HELD_BYTES:
            held = _HeldCounts(_read_counts(d, 0, rows, 0, cols), d, per_pixel)
        summed = None
        if cluster is not None:
            pool, source = cluster(), (os.path.abspath(options.input), options.dataset)

            def summed(count, blocks, limit):
                # A few blocks a task: a task costs the scheduler and the
                # workers some milliseconds, a block's sum about twenty.
                each = max(1, min(BLOCKS_PER_TASK,
                                  -(-count // (TASKS_PER_WORKER * pool.workers))))
                tasks = iter(lambda: list(itertools.islice(blocks, each)), [])
                for sums in pool.ordered(sum_blocks,
                                         ((source, t, limit, per_pixel) for t in tasks),
                                         lambda arguments: _pixels(_span(arguments[1]))):
                    yield from sums
        counted = mean_counts(held or d, summed, per_pixel)
        if counted.used == 0:
            usable = " with a usable live time and I0" if counted.unusable else ""
            raise MapError(f"{options.input}:{options.dataset}: no pixel holds usable "
                           f"counts{usable}")
        _report_excluded(counted, options.output, say,
                         _scales_text(_holder(held or d), per_pixel))
    total, used = counted.total, counted.used
    instrument, mean_live, mean_dose = options.instrument, live, None
    if per_pixel:
        # Pixels differ in dose (live time x I0). The mean spectrum is their
        # counts summed over their doses summed (counts per unit of dose),
        # scaled back to the mean pixel's dose: the sum of counts over the
        # pixels, the plain mean as without doses. What changes is the scale
        # it is identified at: a pixel of the mean dose's, as each pixel is
        # analysed at its own dose's.
        mean_dose = counted.dose / used
        per_dose = instrument.scale_for(1.0 if options.live_time_dataset is not None else live)
        instrument = dataclasses.replace(instrument, intensity_scale=per_dose * mean_dose,
                                         live_time_s=None)
        mean_live = None
    a = Analyser(instrument)
    # Identified at one pixel's count level: what cannot be found there cannot be
    # mapped pixel by pixel either, and at the full sum's counts (hundreds of
    # millions) small differences between modelled and measured line shapes pass
    # for weak elements.
    mean = Spectrum((total / used).astype(np.float32), offset, gain, mean_live)
    ident = a.identify(mean)
    found = [int(z) for z in ident.z]
    elements = options.elements or found
    if stack is not None:
        elements = list(dict.fromkeys(atomic_number(e) for layer in stack.layers
                                      for e in layer.elements))
    if not elements:
        raise MapError("no elements identified in the mean spectrum; name them with --elements")
    mapping = (", ".join(symbol(z) for z in elements) if stack is None else
               "the stack's " + ", ".join(name for name, *_ in layer_maps(_plain(stack))))
    say.info(f"sum of {used} pixels: {total.sum():.4g} counts; identified in the mean pixel "
        f"{', '.join(symbol(z) for z in found) or 'nothing'}; mapping {mapping}")
    background = ident.background.astype(np.float64)
    share = background / np.maximum(ident.fitted.astype(np.float64), 1e-30)
    energies = offset + gain * np.arange(channels)
    in_range = (energies >= options.instrument["min_energy_ev"]) & (
        energies <= options.instrument["tube_voltage_kv"] * 1000.0)
    mask = np.flatnonzero(in_range & (background > 0) & (share >= BACKGROUND_SHARE))
    reference = float(mean.counts[mask].sum(dtype=np.float64)) if mask.size else 0.0
    if reference < 1.0:
        # Too few background counts to measure each pixel's share: the mean's.
        mask = np.array([], dtype=np.intp)
        reference = 0.0
    start = None
    if stack is not None:
        _solve_mean(a, mean, stack, options, ident.background, say)
    elif not options.fit_only:
        try:
            mean_q = a.quantify(mean, elements, coefficients=options.coefficients or None,
                                background=ident.background)
            start = [float(min(max(f, 0.0), 1.0)) for f in mean_q.fraction]
        except AssayError:  # only a head start: the pixels go the usual way
            start = None
    settings = MapSettings(
        instrument=_instrument_fields(options.instrument), offset_ev=float(offset),
        gain_ev=float(gain), live_time_s=live, elements=elements,
        coefficients=[asdict(c) for c in (options.coefficients or [])],
        background=background.tolist(),
        background_channels=mask.tolist() or None, background_reference=reference,
        fit_only=options.fit_only, total_limit=counted.limit, start=start,
        live_time_dataset=options.live_time_dataset, i0_dataset=options.i0_dataset,
        layers=None if stack is None else _plain(stack))
    facts = MapFacts((rows, cols, channels), mean.counts, background, found, used,
                     counted.excluded, counted.bad + counted.far_above + counted.unusable,
                     counted.limit, held, mean_dose)
    return settings, facts


def _stack(options: MapOptions) -> Sample | None:
    """The layered sample of the options, checked against the other choices."""
    if options.layers is None:
        return None
    for given, what in ((options.fit_only, "--fit-only"), (options.elements, "--elements")):
        if given:
            raise MapError(f"--layers and {what}: a layered map solves the stack's own "
                           "elements; give one or the other")
    try:
        return options.layers if isinstance(options.layers, Sample) else Sample(options.layers)
    except InvalidArgument as e:
        raise MapError(f"layers: {e}") from None


def _plain(stack: Sample) -> list[dict]:
    """The stack as plain values, for the workers' settings."""
    return [asdict(layer) for layer in stack.layers]


def _solve_mean(a: Analyser, mean: Spectrum, stack: Sample, options: MapOptions,
                background: np.ndarray, say) -> None:
    """Solves the stack on the mean spectrum: a stack the library refuses
    (an analyte without lines, a layer out of range) ends the map before any
    pixel, with its reason."""
    try:
        q = a.quantify_layers(mean, stack, options.coefficients or None,
                              background=background)
    except (InvalidArgument, AnalysisFailed) as e:
        raise MapError(f"the layered sample cannot be solved on the mean spectrum: {e}") from None
    solved = [f"layer {i} {layer.thickness_um:.4g} um" for i, layer
              in enumerate(q.layers, start=1) if layer.thickness_solved]
    say.info("the mean pixel's stack: " + ("; ".join(solved) or "no thickness solved"))


def _instrument_fields(i: Instrument) -> dict:
    fields = {"values": tuple(i.values), "intensity_scale": i.intensity_scale,
              "live_time_s": i.live_time_s, "background_counts": i.background_counts,
              "name": i.name}
    # A spectrum source's table and the flux the scale belongs to, only where
    # given: a map begun without them keeps its key and is continued.
    if i.source_spectrum:
        fields["source_spectrum"] = tuple(i.source_spectrum)
    if i.i0 is not None:
        fields["i0"] = i.i0
    return fields


def _size(n: float) -> str:
    for unit in ("bytes", "kB", "MB", "GB", "TB", "PB"):
        if n < 1000 or unit == "PB":
            return f"{n:.0f} {unit}" if unit == "bytes" else f"{n:.3g} {unit}"
        n /= 1000.0


def _fingerprint(options: MapOptions, settings: MapSettings, facts: MapFacts) -> str:
    return hashlib.sha256(json.dumps(
        {"input": os.path.abspath(options.input), "dataset": options.dataset,
         "shape": facts.shape, "tile": options.tile, "settings": settings.key(),
         "layout": 2}, sort_keys=True).encode()).hexdigest()


def _continues(path: str, fingerprint: str, say) -> bool:
    """Whether the output at path is this map's, begun before. An empty file,
    or an HDF5 file with nothing in it, is what a run ended as it began leaves:
    it is started afresh. Anything else is never written over."""
    if os.path.getsize(path) == 0:
        say.info(f"{path} is empty (a run ended as it began): starting afresh")
        return False
    try:
        with h5py.File(path, "r") as f:
            kept = f.attrs.get("settings_fingerprint")
            blank = len(f.attrs) == 0 and len(f) == 0
    except OSError as e:
        raise MapError(f"{path}: exists but cannot be read as HDF5 ({e}); if a run ended while "
                       "writing it, remove it to start afresh, else choose another "
                       "--output") from None
    if blank:
        say.info(f"{path} holds nothing (a run ended as it began): starting afresh")
        return False
    if kept is None:
        raise MapError(f"{path}: holds other data, not a map of assay; remove it or choose "
                       "another --output")
    if kept != fingerprint:
        raise MapError(f"{path}: holds a map of other data or settings; remove it or "
                       "choose another --output")
    return True


def _check_space(path: str, settings: MapSettings, grid: _Grid) -> None:
    """Refuses a map whose output, written whole, cannot fit where it goes."""
    per_pixel = (4 * (2 * len(_map_paths(settings)) + len(_fit_maps(settings.fit_only))) + 1
                 + 8 * len(settings.per_pixel))
    need = grid.rows * grid.cols * per_pixel + grid.count * 65
    free = shutil.disk_usage(os.path.dirname(os.path.abspath(path))).free
    if need > free:
        raise MapError(f"{path}: the maps of {grid.rows} x {grid.cols} pixels need "
                       f"{_size(need)} and {_size(free)} are free there; free space or "
                       "choose another --output")


def _open_output(options: MapOptions, settings: MapSettings, facts: MapFacts, grid: _Grid,
                 say=_log) -> tuple[h5py.File, bool]:
    """The output file, new or one this same map was started in (to resume),
    and whether it was started before."""
    fingerprint = _fingerprint(options, settings, facts)
    path = options.output
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise MapError(f"{path}: no such folder {folder}")
    if os.path.exists(path) and _continues(path, fingerprint, say):
        out = h5py.File(path, "r+")
        _write_mean(out, facts)  # the pixels left out may lie elsewhere now
        _write_per_pixel(out, options, settings)  # and the live times and I0 be others
        return out, True
    _check_space(path, settings, grid)
    # Made whole under another name and then moved into place: a run ended
    # while making it leaves no half-made output for the next to refuse.
    partial = path + ".partial"
    try:
        with h5py.File(partial, "w") as out:
            _lay_out(out, options, settings, facts, grid, fingerprint)
        os.replace(partial, path)
    except BaseException:
        if os.path.exists(partial):
            os.remove(partial)
        raise
    return h5py.File(path, "r+"), False


def _lay_out(out: h5py.File, options: MapOptions, settings: MapSettings, facts: MapFacts,
             grid: _Grid, fingerprint: str) -> None:
    rows, cols, _ = facts.shape
    names = [symbol(z) for z in settings.elements]
    out.attrs["settings_fingerprint"] = fingerprint
    out.attrs["input"] = os.path.abspath(options.input)
    out.attrs["dataset"] = options.dataset
    out.attrs["elements"] = names
    out.attrs["z"] = np.asarray(settings.elements, dtype=np.int32)
    out.attrs["offset_ev"] = settings.offset_ev
    out.attrs["gain_ev"] = settings.gain_ev
    if settings.live_time_s is not None:
        out.attrs["live_time_s"] = settings.live_time_s
    out.attrs["instrument"] = json.dumps(options.instrument.as_dict())
    out.attrs["standards"] = ("standardless" if not settings.coefficients else json.dumps(
        [{"element": symbol(c["z"])} | c for c in settings.coefficients]))
    out.attrs["background"] = (
        "mean spectrum's background scaled by the pixel's counts in background channels"
        if settings.background_channels else "mean spectrum's background")
    out.attrs["identified_in_mean"] = [symbol(z) for z in facts.identified]
    out.attrs["analysis"] = ("layered sample" if settings.layers is not None else
                             "fit only" if settings.fit_only else "quantified")
    chunk = (min(options.tile, rows), min(options.tile, cols))
    if settings.layers is not None:
        _lay_out_layers(out, settings.layers, (rows, cols), chunk)
    else:
        for group, units, what in _value_groups(settings.fit_only):
            if settings.fit_only:
                units += _per_scale(settings)
            g = out.create_group(group)
            g.attrs["units"] = units
            for name, z in zip(names, settings.elements):
                ds = g.create_dataset(name, shape=(rows, cols), dtype="f4", chunks=chunk,
                                      fillvalue=np.nan)
                ds.attrs["element"] = name
                ds.attrs["z"] = z
                ds.attrs["units"] = units
                ds.attrs["quantity"] = what
    fit = out.create_group("fit")
    for name, units in _fit_maps(settings.fit_only):
        ds = fit.create_dataset(name, shape=(rows, cols), dtype="f4", chunks=chunk,
                                fillvalue=np.nan)
        ds.attrs["units"] = units
    ds = fit.create_dataset("status", shape=(rows, cols), dtype="u1", chunks=chunk,
                            fillvalue=NOT_DONE)
    ds.attrs["codes"] = STATUS_TEXT + f", {NOT_DONE} not yet analysed"
    _write_mean(out, facts)
    _write_per_pixel(out, options, settings)
    done = out.create_dataset("tiles_done", shape=(grid.count,), dtype="u1", fillvalue=0,
                              chunks=(min(grid.count, _FLAGS_READ),))
    done.attrs["tile"] = options.tile
    done.attrs["meaning"] = "1: the tile's pixels are written (tiles row by row)"
    digest = out.create_dataset("tiles_input_digest", shape=(grid.count,), dtype="S64",
                                chunks=(min(grid.count, _FLAGS_READ),))
    digest.attrs["meaning"] = ("SHA-256 of the tile's counts as fitted (float32, rows x "
                               "columns x channels): a tile whose input differs is made again")


def _lay_out_layers(out: h5py.File, layers: list[dict], shape: tuple, chunk: tuple) -> None:
    """A group per layer, layer_1 at the surface, saying what the layer is,
    with the maps of what is solved in it (see layer_maps)."""
    for i, layer in enumerate(layers, start=1):
        g = out.create_group(f"layer_{i}")
        g.attrs["layer"] = i
        g.attrs["density_g_cm3"] = layer["density_g_cm3"]
        g.attrs["thickness_um"] = layer["thickness_um"]
        if layer["composition"] is not None:
            g.attrs["composition"] = json.dumps(layer["composition"])
        else:
            g.attrs["analytes"] = list(layer["analytes"])
    for value, spread, i, element, quantity, units in layer_maps(layers):
        for path, what in ((value, quantity),
                           (spread, f"standard deviation of the {quantity}")):
            ds = out.create_dataset(path, shape=shape, dtype="f4", chunks=chunk,
                                    fillvalue=np.nan)
            ds.attrs["layer"] = i
            ds.attrs["units"] = units
            ds.attrs["quantity"] = what
            if element is not None:
                ds.attrs["element"] = element
                ds.attrs["z"] = atomic_number(element)


def _write_mean(out: h5py.File, facts: MapFacts) -> None:
    """The mean spectrum, its background and the pixels left out of it."""
    if "mean" in out:
        del out["mean"]
    s = out.create_group("mean")
    s.attrs["pixels"] = facts.pixels_used
    s.attrs["units"] = "counts per channel"
    s.attrs["excluded_pixels"] = facts.excluded_count
    s.attrs["total_limit"] = facts.total_limit
    s.attrs["exclusion"] = (
        f"pixels with negative or non-finite counts, pixels whose total is above "
        f"total_limit ({HOT_FACTOR:g} times the 90th percentile of pixel totals), and "
        "pixels whose live time or I0 is not a finite number above 0, are left out of the "
        "mean")
    if facts.mean_dose is not None:
        s.attrs["live_time_x_i0"] = facts.mean_dose
        s.attrs["normalisation"] = (
            "the pixels' counts summed over their live time x I0 summed, times the mean "
            "pixel's live time x I0 (live_time_x_i0): the plain mean of their counts, "
            "analysed at the scale of that live time x I0")
    s.create_dataset("counts", data=facts.mean.astype(np.float32))
    s.create_dataset("background", data=facts.mean_background.astype(np.float32))
    listed = np.asarray(facts.excluded, dtype=np.int64).reshape(-1, 3)
    ds = s.create_dataset("excluded", data=listed, maxshape=(None, 3))
    ds.attrs["columns"] = "row, column, reason (its fit/status code)"
    ds.attrs["reasons"] = ("2 negative or non-finite counts, 4 total above total_limit, "
                           "5 live time or I0 not a finite number above 0")
    ds.attrs["listed"] = ("all" if len(listed) == facts.excluded_count
                          else f"the first {len(listed)} of {facts.excluded_count}")


def _per_scale(settings: MapSettings) -> str:
    """What fitted amounts are per, beyond the instrument's own scale."""
    text = ""
    if settings.live_time_dataset is not None and settings.instrument["live_time_s"] is None:
        text += ", per second of live time"
    if settings.i0_dataset is not None:
        text += ", per unit of I0"
    return text


def _write_per_pixel(out: h5py.File, options: MapOptions, settings: MapSettings) -> None:
    """The live times and I0 each pixel was scaled by, copied from the input."""
    if "normalisation" in out:
        del out["normalisation"]
    if not settings.per_pixel:
        return
    g = out.create_group("normalisation")
    g.attrs["meaning"] = (
        "each pixel's modelled intensities were scaled by its live time and I0, so its "
        "amounts do not depend on them; a pixel whose value here is not a finite number "
        f"above 0 has fit/status {BAD_NORMALISATION} and is not analysed")
    with h5py.File(options.input, "r") as f:
        for key, name in settings.per_pixel:
            source = f[name]
            rows, cols = source.shape
            ds = g.create_dataset("i0" if key == "i0" else "live_time_s", shape=(rows, cols),
                                  dtype="f8", chunks=(min(options.tile, rows),
                                                      min(options.tile, cols)))
            ds.attrs["input"] = os.path.abspath(options.input)
            ds.attrs["dataset"] = name
            if key != "i0":
                ds.attrs["units"] = "s"
            elif "units" in source.attrs:
                ds.attrs["units"] = source.attrs["units"]
            step = max(1, (16 << 20) // (8 * cols))  # rows copied at once
            for r in range(0, rows, step):
                ds[r:r + step] = source[r:r + step]


def _value_groups(fit_only: bool):
    """The groups of per-element maps: (name, units, quantity)."""
    if fit_only:
        return (("amount", "times the pure element's modelled lines", "fitted amount"),
                ("amount_sd", "times the pure element's modelled lines",
                 "standard deviation of the amount"))
    return (("mass_fraction", "mass fraction (1 = 100 %)", "mass fraction"),
            ("uncertainty", "relative (1 = 100 %)", "combined relative uncertainty"))


def _fit_maps(fit_only: bool):
    if fit_only:
        return (("reduced_chi_square", "1"),)
    return (("reduced_chi_square", "1"), ("residual_fraction", "1"))


def _map_paths(settings: MapSettings) -> list[tuple[str, str]]:
    """(value, spread) data sets of the maps, in the order of a tile's values."""
    if settings.layers is not None:
        return [(value, spread) for value, spread, *_ in layer_maps(settings.layers)]
    (values, _, _), (spreads, _, _) = _value_groups(settings.fit_only)
    return [(f"{values}/{name}", f"{spreads}/{name}")
            for name in (symbol(z) for z in settings.elements)]


class _Maps:
    """The output's data sets, looked up once: looking one up by its path
    cost more than writing a small tile to it."""

    def __init__(self, out: h5py.File, paths: list[tuple[str, str]], fit_only: bool):
        self.file = out
        self.values = [out[value] for value, _ in paths]
        self.spreads = [out[spread] for _, spread in paths]
        self.fit = [(out["fit"][name], name) for name, _ in _fit_maps(fit_only)]
        self.status = out["fit/status"]
        self.digests = out["tiles_input_digest"]
        self.done = out["tiles_done"]


def _write_tiles(maps: _Maps, grid: _Grid, done: TilesResult) -> None:
    """A block of tiles into the output, each data set in one write."""
    r0, r1, c0, c1 = grid.block_bounds(done.block)
    result = done.result
    for k, ds in enumerate(maps.values):
        ds[r0:r1, c0:c1] = result.values[:, :, k]
    for k, ds in enumerate(maps.spreads):
        ds[r0:r1, c0:c1] = result.spreads[:, :, k]
    for ds, name in maps.fit:
        ds[r0:r1, c0:c1] = getattr(result, name)
    maps.status[r0:r1, c0:c1] = result.status
    spans = list(grid.block_spans(done.block))
    at = 0
    for first, count in spans:
        maps.digests[first:first + count] = np.array(done.digests[at:at + count], dtype="S64")
        at += count
    # Marked only after the data: a tile marked done is on disk whole.
    maps.file.flush()
    for first, count in spans:
        maps.done[first:first + count] = 1
    maps.file.flush()


def _unwrite_tile(out: h5py.File, paths: list[tuple[str, str]], index: int, bounds,
                  fit_only: bool) -> None:
    """Takes a finished tile back to not analysed, its mark first."""
    r0, r1, c0, c1 = bounds
    out["tiles_done"][index] = 0
    out.flush()
    for pair in paths:
        for path in pair:
            out[path][r0:r1, c0:c1] = np.nan
    for name, _ in _fit_maps(fit_only):
        out["fit"][name][r0:r1, c0:c1] = np.nan
    out["fit/status"][r0:r1, c0:c1] = NOT_DONE
    out.flush()


def _done_tiles(out: h5py.File, grid: _Grid):
    """Indices of the tiles marked done, a slice of marks at a time."""
    done = out["tiles_done"]
    for start in range(0, grid.count, _FLAGS_READ):
        for k in np.flatnonzero(done[start:start + _FLAGS_READ]):
            yield start + int(k)


def _done_pixels(out: h5py.File, grid: _Grid) -> int:
    done = out["tiles_done"]
    return sum(grid.pixels(start + np.flatnonzero(done[start:start + _FLAGS_READ]))
               for start in range(0, grid.count, _FLAGS_READ))


def _pending_blocks(out: h5py.File, grid: _Grid, most: int):
    """Blocks (see _Grid) of the tiles not yet done, of at most `most` tiles,
    row by row: rows of tiles all pending go together, whole, when a row
    holds at most that many; else each run of pending tiles in a row goes in
    pieces of about equal size."""
    done = out["tiles_done"]
    across = grid.across
    down = grid.count // across
    whole = most // across  # whole rows of tiles in a block; 0: rows are split
    gathered = None  # the first of the whole pending rows gathered
    step = max(1, _FLAGS_READ // across)  # rows of tiles whose marks are read at once
    for t0 in range(0, down, step):
        t1 = min(down, t0 + step)
        marks = done[t0 * across:t1 * across].reshape(t1 - t0, across)
        for tr, pending in enumerate(marks == 0, start=t0):
            if whole and pending.all():
                gathered = tr if gathered is None else gathered
                if tr + 1 - gathered == whole:
                    yield gathered, tr + 1, 0, across
                    gathered = None
                continue
            if gathered is not None:
                yield gathered, tr, 0, across
                gathered = None
            columns = np.flatnonzero(pending)
            for run in np.split(columns, np.flatnonzero(np.diff(columns) > 1) + 1):
                if run.size:
                    for piece in np.array_split(run, -(-run.size // most)):
                        yield tr, tr + 1, int(piece[0]), int(piece[-1]) + 1
    if gathered is not None:
        yield gathered, down, 0, across


def _count_done(out: h5py.File, grid: _Grid) -> int:
    done = out["tiles_done"]
    return sum(int(np.count_nonzero(done[start:start + _FLAGS_READ]))
               for start in range(0, grid.count, _FLAGS_READ))


def _recheck_done(out: h5py.File, options: MapOptions, grid: _Grid,
                  paths: list[tuple[str, str]], settings: MapSettings) -> tuple[int, int]:
    """Compares every finished tile's digest with its counts, live times and
    I0 in the input now; a tile made from other input is taken back. Returns
    (finished, taken back)."""
    finished = changed = 0
    f, d = read_map_input(options.input, options.dataset)
    scratch = _Scratches()
    with f:
        kept = out["tiles_input_digest"]
        for i in _done_tiles(out, grid):  # marks read a slice ahead of any taken back
            finished += 1
            bounds = grid.bounds(i)
            if not _same_counts(_read_counts(d, *bounds, scratch), bytes(kept[i]),
                                _read_per_pixel(f, settings.per_pixel, bounds)):
                _unwrite_tile(out, paths, i, bounds, settings.fit_only)
                changed += 1
    return finished, changed


def _count_ok(status: h5py.Dataset) -> int:
    rows, cols = status.shape
    step = max(1, (16 << 20) // cols)
    return sum(int(np.count_nonzero(status[r:r + step] == OK)) for r in range(0, rows, step))


class _LocalPool:
    """Threads in this process: the library runs without the GIL."""

    def __init__(self, workers: int):
        self.pool = cf.ThreadPoolExecutor(max_workers=workers)
        self.workers = workers

    def tiles_per_task(self, settings: MapSettings, grid: _Grid, pending: int) -> int:
        # Tiles are read here and handed over one by one: a task costs a thread
        # little, and a block would hold all its counts at once.
        return 1

    def submit(self, settings: MapSettings, d: h5py.Dataset, source, grid: _Grid, block):
        # Read here while the threads fit: reads go one at a time through
        # h5py, and so overlap the fits.
        (i,) = grid.block_tiles(block)
        bounds = grid.bounds(i)
        return self.pool.submit(analyse_tile, settings, _read_counts(d, *bounds),
                                **_read_per_pixel(_holder(d), settings.per_pixel, bounds))

    def as_completed(self, futures):
        return cf.as_completed(futures)

    def result(self, future, grid: _Grid, block) -> TilesResult:
        tile = future.result()
        return TilesResult(block, tile, [tile.input_digest])

    def close(self, cancel: bool = False):
        self.pool.shutdown(wait=not cancel, cancel_futures=cancel)


# A cluster's task is a block of tiles of at most about this many pixels, fit
# only or quantified: some 0.2 and 0.4 s of a worker's time. A task costs the
# scheduler, the workers and the writer some milliseconds of processor time
# whatever its size, and tasks of one 16 x 16 tile spent most of a fit-only
# map's time on that.
TASK_PIXELS = 16384
QUANTIFIED_TASK_PIXELS = 4096
# A stack is solved pixel by pixel in some 4 ms each, twenty times a quantified
# pixel's time: a task of a 16 x 16 tile takes about a second.
LAYERED_TASK_PIXELS = 256
BLOCKS_PER_TASK = 8  # of the mean's blocks (READ_BYTES each): some 0.2 s
# Smaller tasks when the map is small, so each worker gets at least this many
# and the workers finish together.
TASKS_PER_WORKER = 2
_KEPT = "; the finished tiles are kept: run the same command to continue"


class _DaskPool:
    def __init__(self, address: str):
        try:
            import distributed
        except ImportError:
            raise MapError("--scheduler needs the distributed package "
                           "(apt-get install python3-distributed)") from None
        try:
            self.client = distributed.Client(address, timeout="20s")
        except (OSError, TimeoutError) as e:
            raise MapError(f"cannot reach the Dask scheduler at {address}: {e}") from None
        # A cluster just started may not have its workers yet; tiles need one.
        try:
            self.client.wait_for_workers(1, timeout=60)
        except (OSError, TimeoutError) as e:
            self.client.close()
            raise MapError(f"the Dask scheduler at {address} has no workers: {e}") from None
        self.workers = max(1, sum(self.client.nthreads().values()))
        self._distributed = distributed
        self._open = True

    def tiles_per_task(self, settings: MapSettings, grid: _Grid, pending: int) -> int:
        pixels = (LAYERED_TASK_PIXELS if settings.layers is not None else
                  TASK_PIXELS if settings.fit_only else QUANTIFIED_TASK_PIXELS)
        most = max(1, pixels // grid.tile ** 2)
        return max(1, min(most, -(-pending // (TASKS_PER_WORKER * self.workers))))

    def submit(self, settings: MapSettings, d: h5py.Dataset, source, grid: _Grid, block):
        # Plain arguments only (settings, the input's path, the block): data
        # held by one worker would be lost with it.
        return self.client.submit(run_tiles, settings, source, grid, block, pure=False)

    def as_completed(self, futures):
        return self._distributed.as_completed(futures)

    def result(self, future, grid: _Grid, block) -> TilesResult:
        return self._result(future, _where(grid, block), _KEPT)

    def ordered(self, work, arguments, describe):
        """work(*a) on the workers for each a of arguments, the results in that
        order, with a few tasks in flight per worker; describe(a) names a task's
        pixels in messages."""
        waiting: collections.deque = collections.deque()

        def first():
            future, a = waiting.popleft()
            return self._result(future, describe(a), "")

        for a in arguments:
            waiting.append((self.client.submit(work, *a, pure=False), a))
            if len(waiting) >= 2 * self.workers:
                yield first()
        while waiting:
            yield first()

    def _result(self, future, what: str, kept: str):
        try:
            return future.result()
        except self._distributed.KilledWorker:
            raise MapError(f"{what} ended each Dask worker it ran on (out of memory?)"
                           + kept) from None
        except (cf.CancelledError, asyncio.CancelledError):
            raise MapError(f"the Dask scheduler dropped {what} (scheduler restarted?)"
                           + kept) from None

    def close(self, cancel: bool = False):
        if self._open:
            self._open = False
            self.client.close()


def run_map(options: MapOptions, log=None) -> MapSummary:
    """Quantifies the map into options.output, continuing an interrupted run.

    Returns a MapSummary: pixels analysed, failures by message, PNG paths.
    Messages go to the assay.maps logger, or to log (a callable taking each
    text) when given; progress, when options.progress, to assay.progress
    (see assay.progress)."""
    say = _messages(log)
    clusters = []

    def cluster() -> _DaskPool:  # connected once, when the input is found sound
        if not clusters:
            clusters.append(_DaskPool(options.scheduler))
        return clusters[0]

    try:
        return _run_map(options, say, cluster if options.scheduler else None)
    finally:
        for pool in clusters:
            pool.close()


def _run_map(options: MapOptions, say, cluster) -> MapSummary:
    settings, facts = _prepare(options, say, cluster)
    rows, cols, _ = facts.shape
    grid = _Grid(rows, cols, options.tile)
    names = [symbol(z) for z in settings.elements]
    paths = _map_paths(settings)
    out, resumed = _open_output(options, settings, facts, grid, say)
    failures: dict[str, int] = {}
    try:
        already = 0
        if resumed:
            finished, changed = _recheck_done(out, options, grid, paths, settings)
            again = (f"; {changed} of them were made from other counts than {options.input} "
                     "holds now and are computed again" if changed else "")
            say.info(f"continuing {options.output}: {finished} of {grid.count} tiles were done"
                     + again)
            already = _done_pixels(out, grid)
        progress = Progress(rows * cols, "pixels", enabled=options.progress, done=already)
        pool = cluster() if cluster else _LocalPool(options.workers or os.cpu_count() or 1)
        source = (os.path.abspath(options.input), options.dataset)
        maps = _Maps(out, paths, settings.fit_only)
        cancelled = False
        try:
            f, d = read_map_input(options.input, options.dataset)
            with f:
                # A few tasks in flight per worker: memory stays bounded on big maps.
                limit = 2 * pool.workers
                most = pool.tiles_per_task(settings, grid, grid.count - _count_done(out, grid))
                pending = _pending_blocks(out, grid, most)
                running = {}

                def feed():
                    while len(running) < limit:
                        block = next(pending, None)
                        if block is None:
                            return
                        running[pool.submit(settings, facts.held or d, source, grid,
                                            block)] = block

                feed()
                while running:
                    for fut in pool.as_completed(list(running)):
                        block = running.pop(fut)
                        done = pool.result(fut, grid, block)
                        _write_tiles(maps, grid, done)
                        for message, count in done.result.failures.items():
                            failures[message] = failures.get(message, 0) + count
                        r0, r1, c0, c1 = grid.block_bounds(block)
                        progress.update((r1 - r0) * (c1 - c0))
                        feed()
                        break
        except BaseException:
            cancelled = True
            raise
        finally:
            pool.close(cancel=cancelled)
            progress.finish()
        analysed = _count_ok(out["fit/status"])
        shown = {}
        if options.png:
            step = max(1, -(-max(rows, cols) // PNG_EDGE))
            if step > 1:
                say.info(f"images show every {step}th pixel of each row and column")
            shown = {value: out[value][::step, ::step] for value, _ in paths}
    finally:
        out.close()
    pngs = []
    if options.png and settings.layers is not None:
        pngs = _write_images(options.output, _layer_images(settings.layers, shown))
    elif options.png:
        pngs = write_pngs(options.output, {path.split("/")[-1]: v for path, v in shown.items()},
                          amounts=settings.fit_only)
    return MapSummary(rows * cols, analysed, failures, pngs, names)


def write_pngs(output: str, fractions: dict[str, np.ndarray], amounts: bool = False) -> list[str]:
    """One image per element beside the output: OUT_Fe.png, with a colour bar
    in % (or, for amounts, in the pure element's modelled lines)."""
    return _write_images(output, [
        (name, values if amounts else values * 100.0,
         f"{name} amount" if amounts else f"{name} mass fraction",
         "times the pure element's lines" if amounts else "%")
        for name, values in fractions.items()])


def _layer_images(layers: list[dict], shown: dict[str, np.ndarray]) -> list[tuple]:
    """The images of a layered map's values (see layer_maps): OUT_layer_1_thickness_um.png,
    OUT_layer_2_mass_fraction_Ni.png, ..."""
    images = []
    for value, _, i, element, quantity, units in layer_maps(layers):
        percent = quantity == "mass fraction"
        images.append((value.replace("/", "_"), shown[value] * (100.0 if percent else 1.0),
                       f"layer {i} " + (f"{element} {quantity}" if element else quantity),
                       "%" if percent else units))
    return images


def _write_images(output: str, images: list[tuple]) -> list[str]:
    """One image per (name, values, title, colour bar label) beside the
    output: OUT_<name>.png."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    stem = str(Path(output).with_suffix(""))
    paths = []
    for name, values, title, label in images:
        fig, ax = plt.subplots(figsize=(4.2, 3.4), dpi=100)
        image = ax.imshow(values, cmap="viridis", interpolation="nearest")
        ax.set_title(title)
        ax.set_xlabel("column")
        ax.set_ylabel("row")
        bar = fig.colorbar(image, ax=ax)
        bar.set_label(label)
        fig.tight_layout()
        path = f"{stem}_{name}.png"
        fig.savefig(path)
        plt.close(fig)
        paths.append(path)
    return paths
