"""assay: energy-dispersive X-ray fluorescence analysis from Python.

A thin layer over the C library libassay.so (found through $ASSAY_LIBRARY,
beside this package, in the source tree's build/out, or on the system's
library path), plus spectrum readers and XRF maps. Every error it raises on
purpose is an AssayError; assay.errors lists them and libassay's Status.
"""

from . import core as _core
from .core import (Analyser, Calibration, Coefficient, ElementLine, EnergyCalibration, Fit,
                   Identification, Instrument, InstrumentLine, Layer, LayerElement,
                   LayerQuantification, LayerResult, PossibleElement, Quantification, Sample,
                   Spectrum)
from .elements import atomic_number, symbol
from .errors import (AnalysisFailed, AssayError, CoefficientsFileError, DataUnavailable,
                     InternalError, InvalidArgument, InvalidType, LibraryNotFound, MapError,
                     NoResult, OutOfMemory, ProfileError, SampleFileError, SpectrumFileError,
                     Status)
from .progress import log_to_stderr
from .spectra import read_spectrum

__all__ = ["AssayError", "Analyser", "Calibration", "Coefficient", "ElementLine", "EnergyCalibration", "Fit",
           "Identification", "Instrument", "InstrumentLine", "Layer", "LayerElement",
           "LayerQuantification", "LayerResult", "PossibleElement", "Quantification", "Sample",
           "Spectrum", "INSTRUMENT_KEYS", "atomic_number", "symbol",
           "Status", "InvalidArgument", "InvalidType", "DataUnavailable", "OutOfMemory",
           "AnalysisFailed", "NoResult", "InternalError", "SpectrumFileError", "ProfileError",
           "SampleFileError",
           "CoefficientsFileError", "MapError", "LibraryNotFound", "log_to_stderr", "read_spectrum"]


def __getattr__(name: str):
    # INSTRUMENT_KEYS is libassay's, read on first use: importing assay loads no library.
    if name == "INSTRUMENT_KEYS":
        return _core.INSTRUMENT_KEYS
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | {"INSTRUMENT_KEYS"})
