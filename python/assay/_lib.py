"""Loading libassay.so and declaring its C interface for ctypes.

ctypes releases the GIL for the length of every foreign call, so analysers
used from different threads run at the same time.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
from pathlib import Path

from .errors import LibraryNotFound

# Per-channel results (assay_channel_result).
IDENTIFY_BACKGROUND = 0
IDENTIFY_FITTED = 1
CALIBRATION_BACKGROUND = 2
CALIBRATION_FITTED = 3
QUANTIFY_BACKGROUND = 4
QUANTIFY_FITTED = 5
SIMULATED_COUNTS = 6
FIT_BACKGROUND = 7
FIT_FITTED = 8
LAYERS_BACKGROUND = 9
LAYERS_FITTED = 10

# Texts of a spectrum file (assay_file_text).
FILE_FORMAT = 0
FILE_TITLE = 1
FILE_CALIBRATION_PROBLEM = 2

# Texts of identification's calibration refinement (assay_calibration_text).
CALIBRATION_NOTE = 0
CALIBRATION_WARNING = 1

# A layer's thickness_um when it is not given (assay_layer).
THICKNESS_UNKNOWN = -1.0
THICKNESS_INFINITE = -2.0

# Background methods of assay_fit.
BACKGROUND_GIVEN = 0
BACKGROUND_ESTIMATED = 1

_c_float_p = ctypes.POINTER(ctypes.c_float)
_c_double_p = ctypes.POINTER(ctypes.c_double)
_c_int32_p = ctypes.POINTER(ctypes.c_int32)


class Spectrum(ctypes.Structure):
    _fields_ = [
        ("counts", _c_float_p),
        ("channel_count", ctypes.c_size_t),
        ("offset_ev", ctypes.c_double),
        ("gain_ev", ctypes.c_double),
        ("intensity_scale", ctypes.c_double),
    ]


class Peak(ctypes.Structure):
    _fields_ = [("energy_ev", ctypes.c_double), ("fwhm_ev", ctypes.c_double),
                ("intensity", ctypes.c_double)]


class ElementAmount(ctypes.Structure):
    _fields_ = [("z", ctypes.c_int32), ("amount", ctypes.c_double)]


class ElementVerdict(ctypes.Structure):
    _fields_ = [("z", ctypes.c_int32), ("amount", ctypes.c_double),
                ("significance", ctypes.c_double), ("detection_limit", ctypes.c_double),
                ("doubt", ctypes.c_int32), ("line_ev", ctypes.c_double),
                ("explained_by_z", ctypes.c_int32)]


class InstrumentLine(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int32), ("z", ctypes.c_int32),
                ("energy_ev", ctypes.c_double), ("counts", ctypes.c_double)]


class IdentifyOptions(ctypes.Structure):
    _fields_ = [("search_calibration", ctypes.c_int32), ("refine_resolution", ctypes.c_int32)]


class CalibrationRefinement(ctypes.Structure):
    _fields_ = [("offset_ev", ctypes.c_double), ("gain_ev", ctypes.c_double),
                ("fwhm_mnka_ev", ctypes.c_double), ("moved_channels", ctypes.c_double),
                ("refined", ctypes.c_int32), ("reidentified", ctypes.c_int32),
                ("peaks_used", ctypes.c_int32)]


# assay_doubt and assay_instrument_line_kind, as words.
DOUBTS = ("present", "not significant", "below detection limit", "line missing",
          "explained by another line", "no peak of the detector's width")
INSTRUMENT_LINE_KINDS = ("rayleigh", "compton", "path_gas", "escape", "pile_up", "tail", "blank")


class Coefficient(ctypes.Structure):
    _fields_ = [
        ("z", ctypes.c_int32),
        ("fraction", ctypes.c_double),
        ("coefficient", ctypes.c_double),
        ("coefficient_rsd", ctypes.c_double),
        ("uncertainty", ctypes.c_double),
        ("line_sum", ctypes.c_double),
    ]


class Quantity(ctypes.Structure):
    _fields_ = [
        ("z", ctypes.c_int32),
        ("fraction", ctypes.c_double),
        ("total_uncertainty", ctypes.c_double),
        ("amount", ctypes.c_double),
        ("amount_rsd", ctypes.c_double),
        ("line_sum", ctypes.c_double),
        ("identified", ctypes.c_int32),
    ]


class Simulation(ctypes.Structure):
    _fields_ = [
        ("channel_count", ctypes.c_size_t),
        ("offset_ev", ctypes.c_double),
        ("gain_ev", ctypes.c_double),
        ("intensity_scale", ctypes.c_double),
        ("background_counts", ctypes.c_double),
        ("seed", ctypes.c_uint32),
        ("poisson_noise", ctypes.c_int32),
    ]


class Layer(ctypes.Structure):
    _fields_ = [
        ("z", _c_int32_p),
        ("fractions", _c_double_p),  # null: z are analytes
        ("count", ctypes.c_size_t),
        ("density_g_cm3", ctypes.c_double),
        ("thickness_um", ctypes.c_double),
        ("oxygen_ratios", _c_double_p),  # analytes only; null: no bound oxygen
    ]


class LayersSummary(ctypes.Structure):
    _fields_ = [
        ("reduced_chi_square", ctypes.c_double),
        ("misfit", ctypes.c_double),
        ("standardless", ctypes.c_int32),
        ("measured_count", ctypes.c_size_t),
        ("disagreeing_count", ctypes.c_size_t),
    ]


class LayerResult(ctypes.Structure):
    _fields_ = [
        ("thickness_um", ctypes.c_double),
        ("thickness_uncertainty_um", ctypes.c_double),
        ("areal_density_ug_cm2", ctypes.c_double),
        ("areal_density_uncertainty_ug_cm2", ctypes.c_double),
        ("thickness_solved", ctypes.c_int32),
    ]


class LayerElement(ctypes.Structure):
    _fields_ = [
        ("layer", ctypes.c_size_t),
        ("z", ctypes.c_int32),
        ("solved", ctypes.c_int32),
        ("fraction", ctypes.c_double),
        ("fraction_uncertainty", ctypes.c_double),
        ("areal_density_ug_cm2", ctypes.c_double),
        ("areal_density_uncertainty_ug_cm2", ctypes.c_double),
        ("information_depth_um", ctypes.c_double),
    ]


class SpectrumFileInfo(ctypes.Structure):
    _fields_ = [
        ("channel_count", ctypes.c_size_t),
        ("has_calibration", ctypes.c_int32),
        ("offset_ev", ctypes.c_double),
        ("gain_ev", ctypes.c_double),
        ("has_live_time", ctypes.c_int32),
        ("live_time_s", ctypes.c_double),
        ("negative_channels", ctypes.c_size_t),
    ]


class Block(ctypes.Structure):
    _fields_ = [
        ("counts", ctypes.c_void_p),
        ("count_type", ctypes.c_int32),
        ("rows", ctypes.c_size_t),
        ("columns", ctypes.c_size_t),
        ("channels", ctypes.c_size_t),
        ("row_stride", ctypes.c_ssize_t),
        ("column_stride", ctypes.c_ssize_t),
        ("channel_stride", ctypes.c_ssize_t),
        ("offset_ev", ctypes.c_double),
        ("gain_ev", ctypes.c_double),
        ("intensity_scale", ctypes.c_double),
        ("live_time_s", ctypes.POINTER(ctypes.c_double)),
        ("i0", ctypes.POINTER(ctypes.c_double)),
    ]


class BlockBackground(ctypes.Structure):
    _fields_ = [
        ("counts", ctypes.POINTER(ctypes.c_float)),
        ("channels", ctypes.POINTER(ctypes.c_size_t)),
        ("channel_count", ctypes.c_size_t),
        ("reference", ctypes.c_double),
    ]


class BlockResults(ctypes.Structure):
    _fields_ = [
        ("values", ctypes.POINTER(ctypes.c_float)),
        ("spreads", ctypes.POINTER(ctypes.c_float)),
        ("reduced_chi_square", ctypes.POINTER(ctypes.c_float)),
        ("residual_fraction", ctypes.POINTER(ctypes.c_float)),
        ("status", ctypes.POINTER(ctypes.c_uint8)),
        ("failed", ctypes.c_size_t),
        ("first_failure", ctypes.c_char * 256),
    ]


class Line(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char * 8), ("family", ctypes.c_char),
                ("energy_ev", ctypes.c_double), ("relative", ctypes.c_double)]


# numpy's count types libassay reads as they are (assay_count_type).
COUNT_TYPES = {"uint16": 0, "uint32": 1, "float32": 2, "float64": 3}


def candidate_paths() -> list[str]:
    """Where the library is looked for, in order (see find_library)."""
    found = []
    env = os.environ.get("ASSAY_LIBRARY")
    if env:
        return [env]
    here = Path(__file__).resolve().parent
    found.append(str(here / "libassay.so"))
    # Installed by cmake --install: the system's libassay, where it says.
    try:
        from ._installed import LIBRARY
        found.append(str((here / LIBRARY).resolve()))
    except ImportError:
        pass
    # Running from the source tree: python/assay/_lib.py -> repository root.
    found.append(str(here.parents[1] / "build" / "out" / "libassay.so"))
    return found


def find_library() -> str:
    """The path of libassay.so: $ASSAY_LIBRARY, else one bundled beside the
    package, else the source tree's build/out, else the system's search."""
    env = os.environ.get("ASSAY_LIBRARY")
    if env:
        if not Path(env).is_file():
            raise LibraryNotFound(f"ASSAY_LIBRARY={env}: no such file")
        return env
    for path in candidate_paths():
        if Path(path).is_file():
            return path
    system = ctypes.util.find_library("assay")
    if system:
        return system
    raise LibraryNotFound(
        "libassay.so not found: set ASSAY_LIBRARY to its path, build it "
        "(cmake --build --preset default --target libassay) or install it")


# The libassay API (assay_api_version) whose functions are declared below.
API_VERSION = 7

_lib = None


def lib() -> ctypes.CDLL:
    """The loaded library, declared once per process."""
    global _lib
    if _lib is None:
        _lib = _declare(ctypes.CDLL(find_library()))
    return _lib


def _declare(L: ctypes.CDLL) -> ctypes.CDLL:
    st = ctypes.c_int
    vp = ctypes.c_void_p
    size_p = ctypes.POINTER(ctypes.c_size_t)
    text_p = ctypes.POINTER(ctypes.c_char_p)
    sigs = {
        "assay_api_version": (ctypes.c_int32, []),
        "assay_status_name": (ctypes.c_char_p, [st]),
        "assay_instrument_create": (st, [ctypes.POINTER(vp)]),
        "assay_instrument_destroy": (None, [vp]),
        "assay_instrument_set": (st, [vp, ctypes.c_int, ctypes.c_double]),
        "assay_instrument_get": (st, [vp, ctypes.c_int, _c_double_p]),
        "assay_instrument_error": (ctypes.c_char_p, [vp]),
        "assay_instrument_key_info": (st, [ctypes.c_int, text_p, text_p, text_p, _c_double_p]),
        "assay_instrument_key_name": (st, [ctypes.c_int, ctypes.c_size_t, text_p, _c_int32_p]),
        "assay_instrument_set_source_spectrum": (st, [vp, _c_double_p, _c_double_p,
                                                      ctypes.c_size_t]),
        "assay_analyser_create": (st, [vp, ctypes.POINTER(vp)]),
        "assay_analyser_destroy": (None, [vp]),
        "assay_analyser_error": (ctypes.c_char_p, [vp]),
        "assay_identify": (st, [vp, ctypes.POINTER(Spectrum)]),
        "assay_identified_counts": (st, [vp, size_p, size_p]),
        "assay_identified_peaks": (st, [vp, ctypes.POINTER(Peak), ctypes.c_size_t]),
        "assay_identified_elements": (st, [vp, ctypes.POINTER(ElementAmount), ctypes.c_size_t]),
        "assay_identified_verdict_counts": (st, [vp, size_p, size_p, size_p]),
        "assay_identified_verdicts": (st, [vp, ctypes.POINTER(ElementVerdict), ctypes.c_size_t]),
        "assay_identified_instrument_lines": (st, [vp, ctypes.POINTER(InstrumentLine),
                                                   ctypes.c_size_t]),
        "assay_identified_reduced_chi_square": (st, [vp, _c_double_p]),
        "assay_identify_with": (st, [vp, ctypes.POINTER(Spectrum),
                                     ctypes.POINTER(IdentifyOptions)]),
        "assay_identified_calibration": (st, [vp, ctypes.POINTER(CalibrationRefinement)]),
        "assay_analyser_set_expected": (st, [vp, _c_int32_p, ctypes.c_size_t]),
        "assay_analyser_set_excluded": (st, [vp, _c_int32_p, ctypes.c_size_t]),
        "assay_analyser_set_blank": (st, [vp, ctypes.POINTER(Spectrum)]),
        "assay_analyser_set_family_ratio_bound": (st, [vp, ctypes.c_double]),
        "assay_identified_family_ratios": (st, [vp, _c_double_p, ctypes.c_size_t]),
        "assay_identified_calibration_text": (st, [vp, ctypes.c_int, ctypes.c_char_p,
                                                   ctypes.c_size_t, size_p]),
        "assay_calibrate": (st, [vp, ctypes.POINTER(Spectrum), _c_int32_p, _c_double_p,
                                 _c_double_p, ctypes.c_size_t]),
        "assay_calibration_count": (st, [vp, size_p]),
        "assay_calibration_coefficients": (st, [vp, ctypes.POINTER(Coefficient),
                                                ctypes.c_size_t]),
        "assay_quantify": (st, [vp, ctypes.POINTER(Spectrum), _c_int32_p, _c_double_p,
                                ctypes.c_size_t, ctypes.POINTER(Coefficient), ctypes.c_size_t,
                                _c_float_p]),
        "assay_quantity_count": (st, [vp, size_p]),
        "assay_quantities": (st, [vp, ctypes.POINTER(Quantity), ctypes.c_size_t]),
        "assay_simulate": (st, [vp, _c_int32_p, _c_double_p, ctypes.c_size_t,
                                ctypes.POINTER(Simulation)]),
        "assay_quantify_layers": (st, [vp, ctypes.POINTER(Spectrum), ctypes.POINTER(Layer),
                                       ctypes.c_size_t, ctypes.POINTER(Coefficient),
                                       ctypes.c_size_t, _c_float_p]),
        "assay_layer_results": (st, [vp, ctypes.POINTER(LayerResult), ctypes.c_size_t]),
        "assay_layer_element_count": (st, [vp, size_p]),
        "assay_layer_elements": (st, [vp, ctypes.POINTER(LayerElement), ctypes.c_size_t]),
        "assay_layers_summary_of": (st, [vp, ctypes.POINTER(LayersSummary)]),
        "assay_layers_elements_of": (st, [vp, ctypes.c_int32, _c_int32_p, ctypes.c_size_t]),
        "assay_simulate_layers": (st, [vp, ctypes.POINTER(Layer), ctypes.c_size_t,
                                       ctypes.POINTER(Simulation)]),
        "assay_fit": (st, [vp, ctypes.POINTER(Spectrum), _c_int32_p, ctypes.c_size_t,
                           ctypes.c_int, _c_float_p]),
        "assay_fit_count": (st, [vp, size_p]),
        "assay_fit_block": (st, [vp, ctypes.POINTER(Block), _c_int32_p, ctypes.c_size_t,
                                 ctypes.POINTER(BlockBackground), ctypes.c_double,
                                 ctypes.POINTER(BlockResults)]),
        "assay_quantify_block": (st, [vp, ctypes.POINTER(Block), _c_int32_p, _c_double_p,
                                      ctypes.c_size_t, ctypes.POINTER(Coefficient),
                                      ctypes.c_size_t, ctypes.POINTER(BlockBackground),
                                      ctypes.c_double, ctypes.POINTER(BlockResults)]),
        "assay_quantify_block_from": (st, [vp, ctypes.POINTER(Block), _c_int32_p, _c_double_p,
                                           ctypes.c_size_t, ctypes.POINTER(Coefficient),
                                           ctypes.c_size_t, ctypes.POINTER(BlockBackground),
                                           _c_double_p, ctypes.c_double,
                                           ctypes.POINTER(BlockResults)]),
        "assay_fit_amounts": (st, [vp, _c_double_p, _c_double_p, ctypes.c_size_t,
                                   _c_double_p]),
        "assay_spectrum_file_create": (st, [ctypes.POINTER(vp)]),
        "assay_spectrum_file_destroy": (None, [vp]),
        "assay_spectrum_file_error": (ctypes.c_char_p, [vp]),
        "assay_spectrum_file_read": (st, [vp, ctypes.c_char_p]),
        "assay_spectrum_file_info_of": (st, [vp, ctypes.POINTER(SpectrumFileInfo)]),
        "assay_spectrum_file_counts": (st, [vp, _c_float_p, ctypes.c_size_t]),
        "assay_spectrum_file_text": (st, [vp, ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t,
                                          size_p]),
        "assay_element_lines": (st, [vp, ctypes.c_int32, ctypes.POINTER(Line), ctypes.c_size_t,
                                     size_p]),
        "assay_channel_count": (st, [vp, ctypes.c_int, size_p]),
        "assay_channels": (st, [vp, ctypes.c_int, _c_float_p, ctypes.c_size_t]),
    }
    for name, (restype, argtypes) in sigs.items():
        try:
            fn = getattr(L, name)
        except AttributeError:
            version = getattr(L, "assay_api_version", None)
            its = f" (it has API {version()})" if version is not None else ""
            raise LibraryNotFound(f"{L._name} has no {name}: this package needs libassay API "
                                  f"{API_VERSION} or later{its}") from None
        fn.restype = restype
        fn.argtypes = argtypes
    return L
