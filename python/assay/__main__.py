"""python3 -m assay: XRF maps from the command line.

  map           quantify a rows x columns x channels HDF5 data set into maps
  simulate-map  write a synthetic steel map with known composition gradients
"""

from __future__ import annotations

import argparse
import logging
import math
import sys

from .core import Instrument, Sample
from .errors import AssayError, InvalidArgument
from .progress import log_to_stderr

_log = logging.getLogger("assay.command")


def _number(text: str) -> float:
    try:
        v = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a number") from None
    if not math.isfinite(v):
        raise argparse.ArgumentTypeError(f"'{text}' is not a finite number")
    return v


def _count(text: str) -> int:
    try:
        v = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number") from None
    if v < 1:
        raise argparse.ArgumentTypeError(f"{v} must be at least 1")
    return v


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="python3 -m assay", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)

    m = sub.add_parser("map", help="quantify an XRF map")
    m.add_argument("input", metavar="INPUT.h5")
    m.add_argument("--dataset", required=True, help="rows x columns x channels counts")
    m.add_argument("--output", required=True, metavar="OUT.h5",
                   help="maps (continued when it holds an interrupted run of the same map: "
                        "finished tiles whose input counts changed since are made again); "
                        "PNGs go beside it as OUT_<element>.png")
    m.add_argument("--elements", help="e.g. Fe,Cr,Ni (default: identified on the sum spectrum)")
    m.add_argument("--instrument", metavar="PROFILE.toml", help="instrument profile")
    m.add_argument("--offset-ev", type=_number, help="energy of channel 0 (eV)")
    m.add_argument("--gain-ev", type=_number, help="channel width (eV)")
    m.add_argument("--live-time", type=_number, metavar="SECONDS", help="live time per pixel (s)")
    m.add_argument("--live-time-dataset", metavar="NAME",
                   help="rows x columns data set of INPUT.h5 with each pixel's live time (s), "
                        "instead of --live-time")
    m.add_argument("--i0-dataset", metavar="NAME",
                   help="rows x columns data set of INPUT.h5 with each pixel's incident flux: "
                        "amounts per unit of it (pixels whose live time or I0 is not above 0 "
                        "get status 5, not analysed)")
    m.add_argument("--standards", metavar="COEFFS.json",
                   help="coefficients from assay calibrate (default: standardless)")
    m.add_argument("--scheduler", metavar="ADDRESS", help="Dask scheduler, e.g. tcp://host:8786")
    m.add_argument("--workers", type=_count, help="local threads (default: one per core)")
    m.add_argument("--tile", type=_count, default=16, help="tile edge in pixels (default 16)")
    m.add_argument("--fit-only", action="store_true",
                   help="amount maps of the elements' lines (fit of a fixed element set, "
                        "no quantification): much faster")
    m.add_argument("--layers", metavar="STACK.toml",
                   help="a layered sample, as assay quant --layers reads it: maps of its "
                        "unknown thicknesses and analytes under layer_<n>/ (each pixel "
                        "solved on its own: far slower)")
    m.add_argument("--no-png", action="store_true", help="write no images")
    m.add_argument("--quiet", action="store_true", help="no progress bar")

    s = sub.add_parser("simulate-map", help="write a synthetic steel map")
    s.add_argument("output", metavar="OUT.h5")
    s.add_argument("--rows", type=_count, default=32)
    s.add_argument("--columns", type=_count, default=32)
    s.add_argument("--channels", type=_count, default=2048)
    s.add_argument("--gain-ev", type=_number, default=10.0, help="channel width (eV)")
    s.add_argument("--offset-ev", type=_number, default=0.0, help="energy of channel 0 (eV)")
    s.add_argument("--live-time", type=_number, default=60.0, metavar="SECONDS",
                   help="live time per pixel (s, default 60)")
    s.add_argument("--seed", type=int, default=1)
    s.add_argument("--instrument", metavar="PROFILE.toml", help="instrument profile")
    s.add_argument("--quiet", action="store_true", help="no progress bar")
    return p


def main(argv=None) -> int:
    args = _parser().parse_args(argv)
    log_to_stderr()
    from .coefficients import load_coefficients
    from .elements import parse_element_list
    from .maps import MapOptions, run_map
    from .simmap import simulate_map

    try:
        instrument = Instrument.from_toml(args.instrument) if args.instrument else Instrument()
        if args.command == "simulate-map":
            if not 0 < args.live_time <= 1e7:
                raise InvalidArgument(f"--live-time {args.live_time} must be above 0 and at "
                                      "most 1e7")
            simulate_map(args.output, args.rows, args.columns, channels=args.channels,
                         offset_ev=args.offset_ev, gain_ev=args.gain_ev,
                         live_time_s=args.live_time, seed=args.seed % 2 ** 32,
                         instrument=instrument, progress=not args.quiet)
            _log.info(f"wrote {args.output}: {args.rows} x {args.columns} x {args.channels} "
                      "(data set 'spectra', true mass fractions under truth/)")
            return 0
        elements = parse_element_list(args.elements) if args.elements else None
        coefficients = load_coefficients(args.standards, instrument) if args.standards else None
        layers = Sample.from_toml(args.layers) if args.layers else None
        options = MapOptions(args.input, args.dataset, args.output, elements=elements,
                             instrument=instrument, offset_ev=args.offset_ev,
                             gain_ev=args.gain_ev, live_time_s=args.live_time,
                             live_time_dataset=args.live_time_dataset,
                             i0_dataset=args.i0_dataset,
                             coefficients=coefficients, scheduler=args.scheduler,
                             workers=args.workers, tile=args.tile, png=not args.no_png,
                             fit_only=args.fit_only, layers=layers,
                             progress=not args.quiet)
        summary = run_map(options)
    except KeyboardInterrupt:
        _log.warning("interrupted: finished tiles are kept; run the same command again to "
                     "continue")
        return 130
    except (AssayError, ValueError, OSError) as e:  # assay's refusals; h5py's and the system's
        _log.error(f"assay: error: {e}")
        return 1
    _log.info(f"wrote {args.output}: {summary.analysed} of {summary.pixels} pixels analysed")
    for message, count in summary.failures.items():
        _log.warning(f"  {count} pixels failed: {message}")
    for path in summary.pngs:
        _log.info(f"  {path}")
    return 0 if summary.analysed else 1


if __name__ == "__main__":
    sys.exit(main())
