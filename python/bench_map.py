"""Pixels per second for maps: ours beside PyMca's fast linear fit.

Simulates a steel map (Fe Cr Ni, 64 x 64 x 2048 by default, 0 to 20.48 keV,
float32 in chunks of 8 x 8 pixels; once, kept in the given folder) and copies it
uncompressed with the same chunks, as beamline raw data mostly is; --gzip
times the gzip-compressed file simulate_map writes instead. Then:

  in memory, fit only, one thread: the map read into memory and fitted with
    fit_tile, in run_map's tiles of 16 x 16 pixels and as the whole map in
    one call, and with PyMca's FastXRFLinearFit (bench_pymca.py) when PyMca
    is installed, with the correlation of their Fe, Cr and Ni amount maps;
  file to file: run_map, amounts only (fit only) and quantified, with one
    thread and with one thread per core, and with --dask on local Dask
    clusters of single-threaded worker processes, one worker and one per
    core, with the speed-up of the second over the first (a new cluster of
    each every round, the two taking turns).

A map's fixed costs (the cluster's client, the output's layout, identifying
the mean spectrum's elements) weigh on the 64 x 64 default; --size 256 (a map
of 512 MB, simulated once in about two minutes) shows how runs scale.

Each rate is the median of --repeat runs; the runs of the ways timed together
alternate, so a change in the machine's load hits them alike, and the load
average is printed at the start and the end. BLAS is held to one thread.

  python3 python/bench_map.py [--folder /tmp/assay-bench] [--size 64] [--channels 2048]
                              [--repeat 5] [--gzip] [--dask]
"""

import os

# Before numpy loads: "one thread" holds for PyMca's least squares as well.
for _name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_name] = "1"

import argparse  # noqa: E402
import statistics  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402
from pathlib import Path  # noqa: E402

import h5py  # noqa: E402
import numpy as np  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))

from assay.errors import AssayError  # noqa: E402
from assay.maps import OK, MapOptions, fit_tile, prepare, run_map  # noqa: E402
from assay.simmap import simulate_map  # noqa: E402

ELEMENTS = {"Fe": 26, "Cr": 24, "Ni": 28}
DATASET = "spectra"
TILE = MapOptions.tile  # run_map's tile edge (pixels)
# Every map spans 0 to 20.48 keV (2048 channels of 10 eV by default), so the
# lines of Fe, Cr and Ni stay inside the spectrum for any --channels.
SPAN_EV = 20480.0


def load_average() -> str:
    try:
        one, five, fifteen = os.getloadavg()
    except OSError:
        return "unknown"
    return f"{one:.2f} {five:.2f} {fifteen:.2f} (1, 5, 15 minutes)"


def simulated(folder: Path, size: int, channels: int) -> Path:
    """The simulated map (gzip-compressed, as simulate_map writes it), made
    once, and again when the kept one spans other energies (an older bench's)."""
    path = folder / f"steel-{size}x{size}x{channels}.h5"
    if path.exists():
        with h5py.File(path, "r") as f:
            gain = f[DATASET].attrs.get("gain_ev") if DATASET in f else None
        if gain is None or not np.isclose(gain, SPAN_EV / channels):
            os.remove(path)
    if not path.exists():
        # Made under another name: an interrupted run leaves no half map to reuse.
        partial = path.with_name(path.name + ".partial")
        simulate_map(str(partial), size, size, channels=channels, gain_ev=SPAN_EV / channels,
                     dataset=DATASET, progress=True)
        os.replace(partial, path)
    return path


def uncompressed(source: Path) -> Path:
    """An uncompressed copy of the map with the same chunks, attributes
    (offset_ev, gain_ev, live_time_s, units) and truth group, made once."""
    path = source.with_name(source.stem + "-raw.h5")
    if path.exists() and os.path.getmtime(path) >= os.path.getmtime(source):
        return path
    partial = path.with_name(path.name + ".partial")
    with h5py.File(source, "r") as src, h5py.File(partial, "w") as dst:
        d = src[DATASET]
        out = dst.create_dataset(DATASET, shape=d.shape, dtype=d.dtype, chunks=d.chunks)
        for name, value in d.attrs.items():
            out.attrs[name] = value
        step = d.chunks[0]  # a row of chunks at a time: each decompressed once
        for r in range(0, d.shape[0], step):
            out[r:r + step] = d[r:r + step]
        src.copy(src["truth"], dst, "truth")
    os.replace(partial, path)
    return path


def timed_runs(runs: dict, repeat: int) -> dict:
    """Seconds of each of repeat runs of every callable in runs, their turns
    alternating in order and reversed so none always follows another."""
    seconds = {name: [] for name in runs}
    names = list(runs)
    for k in range(repeat):
        for name in (names if k % 2 == 0 else names[::-1]):
            start = time.perf_counter()
            runs[name]()
            seconds[name].append(time.perf_counter() - start)
    return seconds


def rate(pixels: int, seconds: list) -> float:
    return pixels / statistics.median(seconds)


def correlation(ours: np.ndarray, theirs: np.ndarray, usable: np.ndarray) -> float:
    """Pearson correlation over the pixels both fitted."""
    use = usable & np.isfinite(ours) & np.isfinite(theirs)
    if use.sum() < 2 or ours[use].std() == 0 or theirs[use].std() == 0:
        return float("nan")
    return float(np.corrcoef(ours[use], theirs[use])[0, 1])


def pymca_fit(counts: np.ndarray, offset_ev: float, gain_ev: float):
    """PyMca's fast fit for this map, or None (with the reason printed)."""
    try:
        from bench_pymca import PymcaFastFit
    except ImportError as e:
        if not (e.name or "").startswith("PyMca5"):
            raise
        print("PyMca not installed: python3-pymca5")
        return None
    try:
        fit = PymcaFastFit(list(ELEMENTS), offset_ev, gain_ev, counts.shape[2])
        fit.areas(counts[:1, :1])  # its set-up errors here, not in the timing
    except Exception as e:  # noqa: BLE001 - any PyMca failure leaves ours to time alone
        print(f"PyMca cannot fit this map: {type(e).__name__}: {e}")
        return None
    return fit


def in_memory(data: Path, folder: Path, repeat: int) -> None:
    """Fit only, one thread, the map already in memory: ours and PyMca's."""
    options = MapOptions(str(data), DATASET, str(folder / "memory.h5"),
                         elements=list(ELEMENTS.values()), png=False, progress=False,
                         fit_only=True)
    settings, _ = prepare(options)  # what run_map's workers get
    with h5py.File(data, "r") as f:
        counts = np.ascontiguousarray(f[DATASET][...], dtype=np.float32)
    rows, cols, _ = counts.shape
    pixels = rows * cols
    found = {}

    def ours_tiles():
        values = np.empty((rows, cols, len(ELEMENTS)), dtype=np.float32)
        status = np.empty((rows, cols), dtype=np.uint8)
        for r0 in range(0, rows, TILE):
            for c0 in range(0, cols, TILE):
                r = fit_tile(settings, counts[r0:r0 + TILE, c0:c0 + TILE])
                values[r0:r0 + TILE, c0:c0 + TILE] = r.values
                status[r0:r0 + TILE, c0:c0 + TILE] = r.status
        found["ours"] = values, status

    def ours_whole():
        fit_tile(settings, counts)

    runs = {"tiles": ours_tiles, "whole": ours_whole}
    pymca = pymca_fit(counts, settings.offset_ev, settings.gain_ev)
    if pymca is not None:
        runs["pymca"] = lambda: found.__setitem__("pymca", pymca.areas(counts))
    for run in runs.values():  # untimed: builds the analyser, loads PyMca's tables
        run()
    seconds = timed_runs(runs, repeat)

    print(f"\nin memory, fit only, one thread: {rows} x {cols} x {counts.shape[2]} float32 "
          f"counts in memory; median of {repeat}")
    tiles, whole = rate(pixels, seconds["tiles"]), rate(pixels, seconds["whole"])
    print(f"  {'assay fit_tile, ' + str(TILE) + ' x ' + str(TILE) + ' tiles':38s} "
          f"{tiles:9.0f} pixels/s")
    print(f"  {'assay fit_tile, whole map in one call':38s} {whole:9.0f} pixels/s")
    if pymca is None:
        return
    from bench_pymca import FIT_HIGH_EV, FIT_LOW_EV

    theirs = rate(pixels, seconds["pymca"])
    print(f"  {'PyMca FastXRFLinearFit':38s} {theirs:9.0f} pixels/s   (SNIP + linear "
          f"background, {FIT_LOW_EV / 1000:g} to {FIT_HIGH_EV / 1000:g} keV, no weights, refit)")
    print(f"  {'assay / PyMca':38s} {tiles / theirs:9.2f} ({TILE} x {TILE} tiles) "
          f"{whole / theirs:.2f} (whole map)")
    values, status = found["ours"]
    areas = found["pymca"]
    usable = status == OK
    text = "  ".join(f"{name} {correlation(values[:, :, k], areas[name], usable):.4f}"
                     for k, name in enumerate(ELEMENTS))
    print(f"  {'Pearson r, ours vs PyMca over pixels':38s} {text}   "
          f"(over {int(usable.sum())} pixels)")


def file_to_file(data: Path, folder: Path, repeat: int, dask: bool) -> None:
    """run_map as a user runs it: input file to output file."""
    with h5py.File(data, "r") as f:
        rows, cols, channels = f[DATASET].shape
    pixels = rows * cols
    cores = os.cpu_count() or 1

    def run(name, **kw):
        options = MapOptions(str(data), DATASET, str(folder / name),
                             elements=list(ELEMENTS.values()), png=False, progress=False, **kw)

        def once():
            if os.path.exists(options.output):
                os.remove(options.output)  # else run_map continues the finished map
            run_map(options)
        return once

    def report(what, seconds, used):
        r = rate(pixels, seconds)
        print(f"  {what:38s} {r:9.0f} pixels/s {r / used:9.0f} per core")

    print(f"\nfile to file, run_map (mean spectrum, then every pixel; output written): "
          f"median of {repeat}")
    threads = [1] + ([cores] if cores > 1 else [])
    runs = {}
    for fit_only, kind in ((True, "fit only"), (False, "quantified")):
        for n in threads:
            runs[(kind, n)] = run(f"threads-{n}.h5", workers=n, fit_only=fit_only)
    seconds = timed_runs(runs, repeat)
    for (kind, n), s in seconds.items():
        report(f"{kind}, {n} thread{'s' * (n > 1)}", s, n)
    if not dask:
        return
    import distributed

    # One cluster up at a time: an idle cluster's scheduler and workers take a
    # few percent of a core, which a run on every core pays. The clusters take
    # turns round by round, so a change in the machine's load hits them alike;
    # each new one first makes a map untimed (its workers import, fill buffers).
    sizes = [1] + ([cores] if cores > 1 else [])
    kinds = ((True, "fit only"), (False, "quantified"))
    seconds = {(kind, n): [] for _, kind in kinds for n in sizes}
    for k in range(repeat):
        for n in (sizes if k % 2 == 0 else sizes[::-1]):
            with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                          dashboard_address=":0", host="127.0.0.1") as cluster:
                runs = {kind: run(f"dask-{n}.h5", scheduler=cluster.scheduler_address,
                                  fit_only=fit_only) for fit_only, kind in kinds}
                runs["fit only"]()
                for kind in (list(runs) if k % 2 == 0 else list(runs)[::-1]):
                    start = time.perf_counter()
                    runs[kind]()
                    seconds[(kind, n)].append(time.perf_counter() - start)
    for (kind, n), s in seconds.items():
        report(f"{kind}, Dask {n} process{'es' * (n > 1)}", s, n)
    if len(sizes) > 1:
        for _, kind in kinds:
            gain = statistics.median(seconds[(kind, 1)]) / statistics.median(seconds[(kind, cores)])
            print(f"  {kind + ', Dask ' + str(cores) + ' processes / 1':38s} {gain:9.2f}")


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--folder", default="/tmp/assay-bench",
                   help="where the simulated map and the outputs are kept")
    p.add_argument("--size", type=int, default=64, help="rows and columns of the map")
    p.add_argument("--channels", type=int, default=2048)
    p.add_argument("--repeat", type=int, default=5, help="runs of each way timed (median)")
    p.add_argument("--gzip", action="store_true",
                   help="time the gzip-compressed map instead of the uncompressed copy")
    p.add_argument("--dask", action="store_true")
    args = p.parse_args()
    if args.size < 1:
        p.error(f"--size {args.size}: a map needs at least 1 row and column")
    if args.channels < 16:
        p.error(f"--channels {args.channels}: a map needs at least 16 channels")
    if args.repeat < 1:
        p.error(f"--repeat {args.repeat}: at least 1 run")
    folder = Path(args.folder)
    folder.mkdir(parents=True, exist_ok=True)
    try:
        compressed = simulated(folder, args.size, args.channels)
    except AssayError as e:
        sys.exit(f"bench_map: cannot simulate the map: {e}")
    data = compressed if args.gzip else uncompressed(compressed)

    print(f"{args.size} x {args.size} x {args.channels} steel map, Fe Cr Ni, "
          f"{'gzip-compressed' if args.gzip else 'uncompressed'} ({data}); background from "
          f"the mean spectrum; {os.cpu_count()} cores")
    print(f"load average at start: {load_average()}")
    try:
        in_memory(data, folder, args.repeat)
        file_to_file(data, folder, args.repeat, args.dask)
    except AssayError as e:
        sys.exit(f"bench_map: {data}: {e}")
    print(f"\nload average at end: {load_average()}")


if __name__ == "__main__":
    main()
