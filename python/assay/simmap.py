"""A synthetic map with known composition: Fe-Cr-Ni steel where Cr rises from
10 to 25 % across the columns and Ni from 5 to 20 % down the rows (Fe the rest).
Each pixel is simulated with Poisson noise from a seed of its own, so any part
of the map can be made again alone."""

from __future__ import annotations

import h5py
import numpy as np

from .core import Analyser, Instrument
from .errors import InvalidArgument
from .progress import Progress

CR_RANGE = (0.10, 0.25)
NI_RANGE = (0.05, 0.20)


def _ramp(n: int, low: float, high: float) -> np.ndarray:
    return np.linspace(low, high, n) if n > 1 else np.array([(low + high) / 2])


def composition_maps(rows: int, columns: int) -> dict[str, np.ndarray]:
    """Mass fractions (of 1) of Fe, Cr and Ni for every pixel."""
    cr = np.broadcast_to(_ramp(columns, *CR_RANGE)[None, :], (rows, columns))
    ni = np.broadcast_to(_ramp(rows, *NI_RANGE)[:, None], (rows, columns))
    return {"Fe": 1.0 - cr - ni, "Cr": np.array(cr), "Ni": np.array(ni)}


def pixel_seed(seed: int, row: int, column: int, columns: int) -> int:
    return (seed + row * columns + column) % (2 ** 32)


def simulate_map(path: str, rows: int, columns: int, *, channels: int = 2048,
                 offset_ev: float = 0.0, gain_ev: float = 10.0, live_time_s: float = 60.0,
                 seed: int = 1, instrument: Instrument | None = None,
                 dataset: str = "spectra", progress: bool = False) -> None:
    """Writes the map to an HDF5 file: `dataset` (rows x columns x channels,
    chunked by 8 x 8 pixels) with offset_ev, gain_ev (eV) and live_time_s (s)
    as attributes, and the true mass fractions under truth/."""
    if rows < 1 or columns < 1 or channels < 16:
        raise InvalidArgument(f"rows {rows}, columns {columns}, channels {channels}: a map "
                              "needs at least one row, one column and 16 channels")
    a = Analyser(instrument or Instrument())
    truth = composition_maps(rows, columns)
    bar = Progress(rows * columns, "pixels", enabled=progress)
    with h5py.File(path, "w") as f:
        d = f.create_dataset(dataset, shape=(rows, columns, channels), dtype="f4",
                             chunks=(min(8, rows), min(8, columns), channels),
                             compression="gzip", compression_opts=1)
        d.attrs["offset_ev"] = offset_ev
        d.attrs["gain_ev"] = gain_ev
        d.attrs["live_time_s"] = live_time_s
        d.attrs["units"] = "counts"
        for r in range(rows):
            line = np.empty((columns, channels), dtype=np.float32)
            for c in range(columns):
                sample = {el: float(truth[el][r, c]) for el in truth}
                line[c] = a.simulate(sample, channel_count=channels, offset_ev=offset_ev,
                                     gain_ev=gain_ev, live_time_s=live_time_s,
                                     seed=pixel_seed(seed, r, c, columns)).counts
            d[r] = line
            bar.update(columns)
        bar.finish()
        g = f.create_group("truth")
        g.attrs["units"] = "mass fraction (1 = 100 %)"
        for el, values in truth.items():
            g.create_dataset(el, data=values.astype(np.float32))
