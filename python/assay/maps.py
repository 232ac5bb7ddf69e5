"""XRF maps: a rows x columns x channels data set quantified pixel by pixel.

The elements are identified once, on the mean pixel spectrum (the map's sum
divided by its pixel count), or given by the user, and every pixel is fitted with
that one set. Low-count pixels identified one by one would gain and lose
elements from noise, and their maps would not be comparable.

Each pixel gets the mean spectrum's background, scaled by the pixel's counts
in the channels where the mean spectrum is background (its fit is at least
90 % background there) over the mean's. Scattered tube radiation follows the
dose a pixel received and its matrix, both of which those channels measure,
while a background estimated from one pixel's counts alone is noisier
(identifying each pixel gave two to three times the scatter and a bias of
3 % in Ni on the synthetic steel map).

Work goes out in tiles of pixels. Every worker builds its own analyser from
the same plain settings and keeps no state between pixels that changes a
result, so the maps are the same for any number of workers. Only the calling
process writes the output file: each tile when it finishes, with its mark in
"tiles_done", so an interrupted run keeps its tiles and a re-run continues.
"""

from __future__ import annotations

import concurrent.futures as cf
import hashlib
import json
import math
import os
import threading
from dataclasses import asdict, dataclass, field
from pathlib import Path

import h5py
import numpy as np

from .core import Analyser, Coefficient, Instrument, Spectrum
from .elements import symbol
from .progress import Progress

# Pixel status codes (the fit/status map).
OK = 0
FAILED = 1  # the library refused the pixel (its message is counted, not kept)
BAD_COUNTS = 2  # negative, NaN or infinite counts
NO_COUNTS = 3
STATUS_TEXT = "0 ok, 1 analysis failed, 2 negative or non-finite counts, 3 no counts"

BACKGROUND_SHARE = 0.9  # channels where the sum fit is at least this much background


class MapError(ValueError):
    """A map input or output that cannot be used; the message says which and why."""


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

    def key(self) -> str:
        key = self.__dict__.get("_key")
        if key is None:
            key = hashlib.sha256(json.dumps(asdict(self), sort_keys=True).encode()).hexdigest()
            self.__dict__["_key"] = key  # beside the fields: asdict and eq do not see it
        return key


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


def _pixel_background(settings: MapSettings, background, mask, pixel):
    """The mean pixel's background scaled by this pixel's background counts."""
    if background is None:
        return None
    share = 1.0
    if mask is not None and settings.background_reference > 0:
        share = float(pixel[mask].sum(dtype=np.float64)) / settings.background_reference
    return (background * share).astype(np.float32)


def fit_tile(settings: MapSettings, counts: np.ndarray) -> dict:
    """Fits the element set to every pixel of a tile (rows x columns x
    channels): amounts (times the pure element's modelled lines) and their
    standard deviations (rows x columns x elements), reduced chi-square and
    status maps, in the layout quantify_tile returns."""
    a = _analyser(settings)
    rows, cols, channels = counts.shape
    n = len(settings.elements)
    amount = np.full((rows, cols, n), np.nan, dtype=np.float32)
    sd = np.full((rows, cols, n), np.nan, dtype=np.float32)
    chi = np.full((rows, cols), np.nan, dtype=np.float32)
    status = np.zeros((rows, cols), dtype=np.uint8)
    failures: dict[str, int] = {}
    fitter = a.pixel_fitter(settings.elements, channels, settings.offset_ev, settings.gain_ev,
                            settings.live_time_s)
    background = (np.asarray(settings.background, dtype=np.float32)
                  if settings.background is not None else None)
    mask = (np.asarray(settings.background_channels, dtype=np.intp)
            if settings.background_channels else None)
    pixels = np.ascontiguousarray(counts, dtype=np.float32)
    good = np.all(np.isfinite(pixels), axis=2) & np.all(pixels >= 0, axis=2)
    totals = pixels.sum(axis=2, dtype=np.float64)
    shares = None
    if background is not None and mask is not None and settings.background_reference > 0:
        shares = pixels[:, :, mask].sum(axis=2, dtype=np.float64) / settings.background_reference
    for r in range(rows):
        for c in range(cols):
            if not good[r, c]:
                status[r, c] = BAD_COUNTS
                continue
            if not totals[r, c] > 0:
                status[r, c] = NO_COUNTS
                continue
            bg = background
            if shares is not None:
                bg = background * np.float32(shares[r, c])
            try:
                amount[r, c], sd[r, c], chi[r, c] = fitter.fit(pixels[r, c], bg)
            except Exception as e:  # one pixel's failure must not end the map
                status[r, c] = FAILED
                failures[str(e)] = failures.get(str(e), 0) + 1
    return {"fraction": amount, "uncertainty": sd, "reduced_chi_square": chi,
            "status": status, "failures": failures}


def quantify_tile(settings: MapSettings, counts: np.ndarray) -> dict:
    """Quantifies a tile (rows x columns x channels) of counts.

    Returns mass fractions and relative uncertainties (rows x columns x
    elements), reduced chi-square, residual fraction and status maps; pixels
    that cannot be analysed hold NaN and their status code."""
    a = _analyser(settings)
    rows, cols, channels = counts.shape
    n = len(settings.elements)
    fraction = np.full((rows, cols, n), np.nan, dtype=np.float32)
    uncertainty = np.full((rows, cols, n), np.nan, dtype=np.float32)
    chi = np.full((rows, cols), np.nan, dtype=np.float32)
    residual = np.full((rows, cols), np.nan, dtype=np.float32)
    status = np.zeros((rows, cols), dtype=np.uint8)
    failures: dict[str, int] = {}
    coefficients = [Coefficient(**c) for c in settings.coefficients]
    energies = settings.offset_ev + settings.gain_ev * np.arange(channels)
    low = a.instrument["min_energy_ev"]
    high = a.instrument["tube_voltage_kv"] * 1000.0
    background = (np.asarray(settings.background, dtype=np.float64)
                  if settings.background is not None else None)
    mask = (np.asarray(settings.background_channels, dtype=np.intp)
            if settings.background_channels else None)
    for r in range(rows):
        for c in range(cols):
            pixel = np.ascontiguousarray(counts[r, c], dtype=np.float32)
            if not np.all(np.isfinite(pixel)) or np.any(pixel < 0):
                status[r, c] = BAD_COUNTS
                continue
            if not pixel.sum(dtype=np.float64) > 0:
                status[r, c] = NO_COUNTS
                continue
            bg = _pixel_background(settings, background, mask, pixel)
            try:
                q = a.quantify(Spectrum(pixel, settings.offset_ev, settings.gain_ev,
                                        settings.live_time_s),
                               settings.elements, coefficients, background=bg)
            except Exception as e:  # one pixel's failure must not end the map
                status[r, c] = FAILED
                failures[str(e)] = failures.get(str(e), 0) + 1
                continue
            fraction[r, c] = q.fraction
            uncertainty[r, c] = q.total_uncertainty
            chi[r, c], residual[r, c] = fit_quality(pixel, q.fitted, energies, low, high, n)
    return {"fraction": fraction, "uncertainty": uncertainty, "reduced_chi_square": chi,
            "residual_fraction": residual, "status": status, "failures": failures}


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
    return f, d


def _attribute(d: h5py.Dataset, names: tuple[str, ...]):
    for holder in (d, d.parent, d.file):
        for n in names:
            if n in holder.attrs:
                v = holder.attrs[n]
                try:
                    return float(np.asarray(v).reshape(-1)[0])
                except (TypeError, ValueError, IndexError):
                    raise MapError(f"attribute {n} = {v!r} is not a number") from None
    return None


def _tiles(rows: int, cols: int, tile: int) -> list[tuple[int, int, int, int]]:
    return [(r, min(r + tile, rows), c, min(c + tile, cols))
            for r in range(0, rows, tile) for c in range(0, cols, tile)]


def sum_spectrum(d: h5py.Dataset, rows_per_read: int = 8) -> tuple[np.ndarray, int]:
    """The sum of all pixels with usable counts, and how many there were."""
    total = np.zeros(d.shape[2], dtype=np.float64)
    used = 0
    for r in range(0, d.shape[0], rows_per_read):
        block = np.asarray(d[r:r + rows_per_read], dtype=np.float64)
        good = np.all(np.isfinite(block), axis=2) & np.all(block >= 0, axis=2)
        total += block[good].sum(axis=0)
        used += int(good.sum())
    return total, used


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


def prepare(options: MapOptions, log=lambda text: None) -> tuple[MapSettings, dict]:
    """Reads the calibration, sums the map and settles the element set and the
    background. Returns the workers' settings and facts for the output file."""
    f, d = read_map_input(options.input, options.dataset)
    with f:
        offset = options.offset_ev if options.offset_ev is not None else _attribute(
            d, ("offset_ev", "energy_offset_ev"))
        gain = options.gain_ev if options.gain_ev is not None else _attribute(
            d, ("gain_ev", "energy_gain_ev", "ev_per_channel"))
        live = options.live_time_s if options.live_time_s is not None else _attribute(
            d, ("live_time_s",))
        if offset is None or gain is None:
            raise MapError(f"{options.input}:{options.dataset}: no energy calibration (attributes "
                           "offset_ev and gain_ev); give --offset-ev and --gain-ev")
        if not (math.isfinite(gain) and 1e-3 <= gain <= 1e7) or not abs(offset) <= 1e7:
            raise MapError(f"energy calibration out of range: offset {offset} eV, "
                           f"gain {gain} eV per channel")
        if live is not None and not (math.isfinite(live) and 0 < live <= 1e7):
            raise MapError(f"live time {live} s must be above 0 and at most 1e7 s")
        rows, cols, channels = d.shape
        total, used = sum_spectrum(d)
    if used == 0 or not total.sum() > 0:
        raise MapError(f"{options.input}:{options.dataset}: no pixel holds usable counts")
    a = Analyser(options.instrument)
    # Identified at one pixel's count level: what cannot be found there cannot be
    # mapped pixel by pixel either, and at the full sum's counts (hundreds of
    # millions) small differences between modelled and measured line shapes pass
    # for weak elements.
    mean = Spectrum((total / used).astype(np.float32), offset, gain, live)
    ident = a.identify(mean)
    found = [int(z) for z in ident.z]
    elements = options.elements or found
    if not elements:
        raise MapError("no elements identified in the mean spectrum; name them with --elements")
    log(f"sum of {used} pixels: {total.sum():.4g} counts; identified in the mean pixel "
        f"{', '.join(symbol(z) for z in found) or 'nothing'}; mapping "
        f"{', '.join(symbol(z) for z in elements)}")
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
    settings = MapSettings(
        instrument=_instrument_fields(options.instrument), offset_ev=float(offset),
        gain_ev=float(gain), live_time_s=live, elements=elements,
        coefficients=[asdict(c) for c in (options.coefficients or [])],
        background=background.tolist(),
        background_channels=mask.tolist() or None, background_reference=reference,
        fit_only=options.fit_only)
    facts = {"shape": (rows, cols, channels), "mean": mean.counts,
             "mean_background": background,
             "identified": found, "pixels_used": used}
    return settings, facts


def _instrument_fields(i: Instrument) -> dict:
    return {"values": tuple(i.values), "intensity_scale": i.intensity_scale,
            "live_time_s": i.live_time_s, "background_counts": i.background_counts,
            "name": i.name}


def _open_output(options: MapOptions, settings: MapSettings, facts: dict,
                 tiles: list) -> h5py.File:
    """The output file, new or one this same map was started in (to resume)."""
    rows, cols, _ = facts["shape"]
    n = len(settings.elements)
    fingerprint = hashlib.sha256(json.dumps(
        {"input": os.path.abspath(options.input), "dataset": options.dataset,
         "shape": facts["shape"], "tile": options.tile, "settings": settings.key()},
        sort_keys=True).encode()).hexdigest()
    path = options.output
    if os.path.exists(path):
        try:
            out = h5py.File(path, "r+")
        except OSError as e:
            raise MapError(f"{path}: exists and is no HDF5 file this map can continue "
                           f"({e}); remove it or choose another --output") from None
        if out.attrs.get("settings_fingerprint") != fingerprint:
            out.close()
            raise MapError(f"{path}: holds a map of other data or settings; remove it or "
                           "choose another --output")
        return out
    out = h5py.File(path, "w")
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
    out.attrs["identified_in_mean"] = [symbol(z) for z in facts["identified"]]
    out.attrs["analysis"] = "fit only" if settings.fit_only else "quantified"
    chunk = (min(options.tile, rows), min(options.tile, cols))
    for group, units, what in _value_groups(settings.fit_only):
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
                            fillvalue=255)
    ds.attrs["codes"] = STATUS_TEXT + ", 255 not yet analysed"
    s = out.create_group("mean")
    s.attrs["pixels"] = facts["pixels_used"]
    s.attrs["units"] = "counts per channel"
    s.create_dataset("counts", data=facts["mean"].astype(np.float32))
    s.create_dataset("background", data=facts["mean_background"].astype(np.float32))
    done = out.create_dataset("tiles_done", shape=(len(tiles),), dtype="u1", fillvalue=0)
    done.attrs["tile"] = options.tile
    done.attrs["meaning"] = "1: the tile's pixels are written (tiles row by row)"
    out.flush()
    return out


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


def _write_tile(out: h5py.File, names: list[str], index: int, bounds, result: dict,
                fit_only: bool = False) -> None:
    r0, r1, c0, c1 = bounds
    (values, _, _), (spread, _, _) = _value_groups(fit_only)
    for k, name in enumerate(names):
        out[values][name][r0:r1, c0:c1] = result["fraction"][:, :, k]
        out[spread][name][r0:r1, c0:c1] = result["uncertainty"][:, :, k]
    for name, _ in _fit_maps(fit_only):
        out["fit"][name][r0:r1, c0:c1] = result[name]
    out["fit/status"][r0:r1, c0:c1] = result["status"]
    # Marked only after the data: a tile marked done is on disk whole.
    out.flush()
    out["tiles_done"][index] = 1
    out.flush()


class _LocalPool:
    """Threads in this process: the library runs without the GIL."""

    def __init__(self, workers: int):
        self.pool = cf.ThreadPoolExecutor(max_workers=workers)
        self.workers = workers

    def submit(self, fn, *args):
        return self.pool.submit(fn, *args)

    def as_completed(self, futures):
        return cf.as_completed(futures)

    def close(self, cancel: bool = False):
        self.pool.shutdown(wait=not cancel, cancel_futures=cancel)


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

    def submit(self, fn, *args):
        # Tiles go to the workers as data of their own, not inside the task.
        args = [self.client.scatter(a) if isinstance(a, np.ndarray) else a for a in args]
        return self.client.submit(fn, *args, pure=False)

    def as_completed(self, futures):
        return self._distributed.as_completed(futures)

    def close(self, cancel: bool = False):
        self.client.close()


def run_map(options: MapOptions, log=lambda text: None) -> dict:
    """Quantifies the map into options.output, continuing an interrupted run.

    Returns a summary: pixels analysed, failures by message, PNG paths."""
    settings, facts = prepare(options, log)
    rows, cols, _ = facts["shape"]
    tiles = _tiles(rows, cols, options.tile)
    names = [symbol(z) for z in settings.elements]
    out = _open_output(options, settings, facts, tiles)
    failures: dict[str, int] = {}
    try:
        done = np.asarray(out["tiles_done"][:], dtype=bool)
        todo = [i for i in range(len(tiles)) if not done[i]]
        pixels = lambda i: (tiles[i][1] - tiles[i][0]) * (tiles[i][3] - tiles[i][2])
        already = sum(pixels(i) for i in range(len(tiles)) if done[i])
        if already:
            log(f"continuing {options.output}: {len(tiles) - len(todo)} of {len(tiles)} tiles "
                "were done")
        progress = Progress(rows * cols, "pixels", enabled=options.progress, done=already)
        pool = (_DaskPool(options.scheduler) if options.scheduler
                else _LocalPool(options.workers or os.cpu_count() or 1))
        cancelled = False
        try:
            f, d = read_map_input(options.input, options.dataset)
            with f:
                # A few tiles in flight per worker: memory stays bounded on big maps.
                limit = 2 * pool.workers
                queue = list(todo)
                running = {}

                def feed():
                    while queue and len(running) < limit:
                        i = queue.pop(0)
                        r0, r1, c0, c1 = tiles[i]
                        block = np.asarray(d[r0:r1, c0:c1, :], dtype=np.float32)
                        work = fit_tile if settings.fit_only else quantify_tile
                        running[pool.submit(work, settings, block)] = i

                feed()
                while running:
                    for fut in pool.as_completed(list(running)):
                        i = running.pop(fut)
                        result = fut.result()
                        _write_tile(out, names, i, tiles[i], result, settings.fit_only)
                        for message, count in result["failures"].items():
                            failures[message] = failures.get(message, 0) + count
                        progress.update(pixels(i))
                        feed()
                        break
        except BaseException:
            cancelled = True
            raise
        finally:
            pool.close(cancel=cancelled)
            progress.finish()
        status = out["fit/status"][:]
        values = _value_groups(settings.fit_only)[0][0]
        fractions = {n: out[values][n][:] for n in names}
    finally:
        out.close()
    pngs = (write_pngs(options.output, fractions, amounts=settings.fit_only)
            if options.png else [])
    return {"pixels": rows * cols, "analysed": int((status == OK).sum()),
            "failures": failures, "pngs": pngs, "elements": names}


def write_pngs(output: str, fractions: dict[str, np.ndarray], amounts: bool = False) -> list[str]:
    """One image per element beside the output: OUT_Fe.png, with a colour bar
    in % (or, for amounts, in the pure element's modelled lines)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    stem = str(Path(output).with_suffix(""))
    paths = []
    for name, values in fractions.items():
        fig, ax = plt.subplots(figsize=(4.2, 3.4), dpi=100)
        image = ax.imshow(values if amounts else values * 100.0, cmap="viridis",
                          interpolation="nearest")
        ax.set_title(f"{name} amount" if amounts else f"{name} mass fraction")
        ax.set_xlabel("column")
        ax.set_ylabel("row")
        bar = fig.colorbar(image, ax=ax)
        bar.set_label("times the pure element's lines" if amounts else "%")
        fig.tight_layout()
        path = f"{stem}_{name}.png"
        fig.savefig(path)
        plt.close(fig)
        paths.append(path)
    return paths
