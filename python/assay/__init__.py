"""assay: energy-dispersive X-ray fluorescence analysis from Python.

A thin layer over the C library libassay.so (found through $ASSAY_LIBRARY,
beside this package, in the source tree's build/out, or on the system's
library path), plus spectrum readers and XRF maps.
"""

from .core import (AssayError, Analyser, Calibration, Coefficient, EnergyCalibration, Fit,
                   Identification, Instrument, InstrumentLine, PossibleElement, Quantification,
                   Spectrum, INSTRUMENT_KEYS)
from .elements import atomic_number, symbol

__all__ = ["AssayError", "Analyser", "Calibration", "Coefficient", "EnergyCalibration", "Fit",
           "Identification", "Instrument", "InstrumentLine", "PossibleElement", "Quantification",
           "Spectrum", "INSTRUMENT_KEYS", "atomic_number", "symbol"]
