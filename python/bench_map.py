"""Pixels per second per core for maps, fit only and quantified.

Simulates a 64 x 64 x 2048 steel map (once, kept in the given folder) and
maps it with one thread, with one thread per core, and, when asked, on a
local Dask cluster of one single-threaded worker process per core; each
first as amounts only (--fit-only), then quantified.

  python3 python/bench_map.py [--folder /tmp/assay-bench] [--dask] [--size 64]
"""

import argparse
import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from assay.maps import MapOptions, run_map  # noqa: E402
from assay.simmap import simulate_map  # noqa: E402


def timed(options: MapOptions) -> float:
    if os.path.exists(options.output):
        os.remove(options.output)
    start = time.perf_counter()
    run_map(options)
    return time.perf_counter() - start


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--folder", default="/tmp/assay-bench")
    p.add_argument("--size", type=int, default=64)
    p.add_argument("--channels", type=int, default=2048)
    p.add_argument("--dask", action="store_true")
    args = p.parse_args()
    folder = Path(args.folder)
    folder.mkdir(parents=True, exist_ok=True)
    data = folder / f"steel-{args.size}x{args.size}x{args.channels}.h5"
    if not data.exists():
        simulate_map(str(data), args.size, args.size, channels=args.channels, progress=True)
    pixels = args.size * args.size
    cores = os.cpu_count() or 1

    def options(name, **kw):
        return MapOptions(str(data), "spectra", str(folder / name), elements=[26, 24, 28],
                          png=False, progress=False, **kw)

    def report(what, t, used):
        print(f"{what:28s} {pixels / t:8.0f} pixels/s {pixels / t / used:8.0f} per core")

    print(f"{args.size} x {args.size} x {args.channels} map, Fe Cr Ni, background from the "
          f"mean spectrum, {cores} cores")
    for fit_only, kind in ((True, "fit only"), (False, "quantified")):
        report(f"{kind}, 1 thread", timed(options("one.h5", workers=1, fit_only=fit_only)), 1)
        report(f"{kind}, {cores} threads",
               timed(options("threads.h5", workers=cores, fit_only=fit_only)), cores)
    if args.dask:
        import distributed
        with distributed.LocalCluster(n_workers=cores, threads_per_worker=1, processes=True,
                                      dashboard_address=None, host="127.0.0.1") as cluster:
            for fit_only, kind in ((True, "fit only"), (False, "quantified")):
                t = timed(options("dask.h5", scheduler=cluster.scheduler_address,
                                  fit_only=fit_only))
                report(f"{kind}, Dask {cores} processes", t, cores)

if __name__ == "__main__":
    main()
