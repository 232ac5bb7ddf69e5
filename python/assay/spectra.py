"""Spectrum files: EMSA/MSA, Amptek .mca, ORTEC/IAEA .spe and CSV/TSV, read
by libassay's readers, the ones the assay command uses (same formats, told
apart by content, same checks and messages).
"""

from __future__ import annotations

import ctypes

import numpy as np

from . import _lib
from .core import Spectrum
from .errors import SpectrumFileError, Status, check

MAX_ENERGY_EV = 1e7
MIN_GAIN_EV = 1e-3


def _fail(path: str, line: int, message: str):
    raise SpectrumFileError(f"{path}:{line}: {message}" if line else f"{path}: {message}")


def _check_range(offset: float, gain: float, channels: int, path: str, line: int) -> None:
    """The ranges assay's readers hold a calibration to, for one given here."""
    problem = ""
    if not MIN_GAIN_EV <= gain <= MAX_ENERGY_EV:
        problem = f"a channel width of {gain:g} eV is outside {MIN_GAIN_EV:g} eV to 1e7 eV"
    elif not abs(offset) <= MAX_ENERGY_EV:
        problem = f"a first channel at {offset:g} eV is outside -1e7 eV to 1e7 eV"
    elif not offset + gain * max(channels - 1, 0) <= MAX_ENERGY_EV:
        problem = "the last channel lies above 1e7 eV"
    if problem:
        _fail(path, line, "energy calibration out of range: " + problem)


def _text(L, handle, which: int) -> str:
    n = ctypes.c_size_t()
    if L.assay_spectrum_file_text(handle, which, None, 0, ctypes.byref(n)) != Status.OK:
        return ""  # a text the file does not have
    buffer = ctypes.create_string_buffer(n.value + 1)
    L.assay_spectrum_file_text(handle, which, buffer, n.value + 1, None)
    return buffer.value.decode("utf-8", errors="replace")


def _read(path: str) -> tuple[np.ndarray, _lib.SpectrumFileInfo, dict]:
    L = _lib.lib()
    handle = ctypes.c_void_p()
    check(L.assay_spectrum_file_create(ctypes.byref(handle)), lambda: "no spectrum file handle")

    def error() -> str:
        return L.assay_spectrum_file_error(handle).decode(errors="replace")

    try:
        # A file the readers refuse is a SpectrumFileError; other statuses are the library's.
        check(L.assay_spectrum_file_read(handle, path.encode()), error, SpectrumFileError)
        info = _lib.SpectrumFileInfo()
        check(L.assay_spectrum_file_info_of(handle, ctypes.byref(info)), error)
        counts = np.empty(info.channel_count, dtype=np.float32)
        check(L.assay_spectrum_file_counts(
            handle, counts.ctypes.data_as(ctypes.POINTER(ctypes.c_float)), counts.size), error)
        texts = {name: _text(L, handle, which) for name, which in (
            ("format", _lib.FILE_FORMAT), ("title", _lib.FILE_TITLE),
            ("problem", _lib.FILE_CALIBRATION_PROBLEM))}
        return counts, info, texts
    finally:
        L.assay_spectrum_file_destroy(handle)


def read_spectrum(path, offset_ev: float | None = None, gain_ev: float | None = None,
                  i0: float | None = None) -> Spectrum:
    """Reads a spectrum file of any format assay reads. offset_ev and gain_ev
    (eV) replace the file's energy calibration; a file without one needs both.
    i0: the incident flux the spectrum was measured with (a beamline's I0).
    Negative counts are read as 0; negative_channels on the result counts them.

    Raises SpectrumFileError naming the file and line."""
    path = str(path)
    counts, info, texts = _read(path)
    if info.has_calibration:
        off = info.offset_ev if offset_ev is None else offset_ev
        gain = info.gain_ev if gain_ev is None else gain_ev
    elif offset_ev is not None and gain_ev is not None:
        off, gain = offset_ev, gain_ev
    else:
        _fail(path, 0, f"no energy calibration ({texts['problem']}); give --offset-ev and "
              "--gain-ev")
    _check_range(off, gain, counts.size, path, 0)
    live = info.live_time_s if info.has_live_time else None
    return Spectrum(counts, off, gain, live, texts["title"], path, texts["format"],
                    int(info.negative_channels), i0)
