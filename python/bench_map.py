"""Pixels per second per core for quantified maps.

Simulates a 64 x 64 x 2048 steel map (once, kept in the given folder) and
quantifies it with one thread, with one thread per core, and, when asked,
on a local Dask cluster of one single-threaded worker process per core.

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

    print(f"{args.size} x {args.size} x {args.channels} map, Fe Cr Ni, quantified "
          f"(background from the mean spectrum), {cores} cores")
    t = timed(options("one.h5", workers=1))
    print(f"1 thread:            {pixels / t:8.0f} pixels/s   {pixels / t:8.0f} per core")
    t = timed(options("threads.h5", workers=cores))
    print(f"{cores} threads:           {pixels / t:8.0f} pixels/s   {pixels / t / cores:8.0f} "
          "per core")
    if args.dask:
        import distributed
        with distributed.LocalCluster(n_workers=cores, threads_per_worker=1, processes=True,
                                      dashboard_address=None, host="127.0.0.1") as cluster:
            t = timed(options("dask.h5", scheduler=cluster.scheduler_address))
        print(f"Dask, {cores} processes:   {pixels / t:8.0f} pixels/s   "
              f"{pixels / t / cores:8.0f} per core")


if __name__ == "__main__":
    main()
