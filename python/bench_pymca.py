"""PyMca's fast linear fit (FastXRFLinearFit) of a map held in memory, for
bench_map.py to time beside ours.

The fit configuration is made here, from PyMca's built-in defaults: the K
lines of the mapped elements, the map's energy calibration, a SNIP
background with a linear continuum (the fast fit takes only linear
parameters), a silicon detector of 130 eV FWHM at Mn K-alpha, no weights and
pixels with negative areas fitted again without those lines, as PyMca's
fast-fit window does unless told otherwise.
"""

from __future__ import annotations

import math

import numpy as np
from PyMca5.PyMcaPhysics.xrf import ClassMcaTheory
from PyMca5.PyMcaPhysics.xrf.FastXRFLinearFit import FastXRFLinearFit
from PyMca5.PyMcaPhysics.xrf.XRFBatchFitOutput import OutputBuffer

# Detector resolution as PyMca models it: FWHM^2 = noise^2 + 2.3548^2 *
# 0.00385 keV * fano * E (its ClassMcaTheory); noise is what gives the FWHM here.
FWHM_MN_KA_KEV = 0.130
MN_KA_KEV = 5.89875  # Mn K-alpha1 (J. A. Bearden, Rev. Mod. Phys. 39 (1967) 78)
FANO_SI = 0.114  # PyMca's default for its silicon detector
PAIR_KEV = 0.00385  # the energy per charge carrier in PyMca's resolution model
SIGMA_TO_FWHM = 2.3548

# The fitted range: Cr K-alpha (5.41 keV) to Ni K-beta (8.26 keV) with room for
# the peaks' flanks and the background on either side.
FIT_LOW_EV = 4000.0
FIT_HIGH_EV = 10000.0
# About twice the FWHM: wider than a peak, narrower than the bends of the continuum.
SNIP_WIDTH_EV = 300.0

# The continuum after the SNIP strip: PyMca's 'Linear' (constant and slope).
LINEAR_CONTINUUM = ClassMcaTheory.CONTINUUM_LIST.index("Linear")
SNIP = 1  # PyMca's stripalgorithm code; the fast fit refuses its other strip


def detector_noise_kev() -> float:
    """PyMca's detector noise (keV) that gives FWHM_MN_KA_KEV at Mn K-alpha."""
    statistical = PAIR_KEV * FANO_SI * SIGMA_TO_FWHM ** 2 * MN_KA_KEV
    return math.sqrt(FWHM_MN_KA_KEV ** 2 - statistical)


def fit_channels(offset_ev: float, gain_ev: float, channels: int) -> tuple[int, int]:
    """First and last channel of the fitted range within the spectrum."""
    low = max(0, math.ceil((FIT_LOW_EV - offset_ev) / gain_ev))
    high = min(channels - 1, math.floor((FIT_HIGH_EV - offset_ev) / gain_ev))
    if high - low < 16:
        raise ValueError(f"the spectrum's channels 0 to {channels - 1} at {offset_ev} eV + "
                         f"{gain_ev} eV per channel hold too little of {FIT_LOW_EV:g} to "
                         f"{FIT_HIGH_EV:g} eV for the fit")
    return low, high


def configuration(elements: list[str], offset_ev: float, gain_ev: float, channels: int):
    """A PyMca fit configuration (its ConfigDict) for the K lines of elements
    (symbols) on spectra calibrated at offset_ev + channel * gain_ev (eV)."""
    config = ClassMcaTheory.McaTheory().getConfiguration()
    config["peaks"] = {symbol: ["K"] for symbol in elements}
    low, high = fit_channels(offset_ev, gain_ev, channels)
    detector = config["detector"]
    detector.update(zero=offset_ev / 1000.0, gain=gain_ev / 1000.0, fano=FANO_SI,
                    noise=detector_noise_kev(), detele="Si")
    config["fit"].update(xmin=low, xmax=high, linearfitflag=1, fitweight=0,
                         stripflag=1, stripalgorithm=SNIP, stripfilterwidth=1,
                         snipwidth=max(1, round(SNIP_WIDTH_EV / gain_ev)),
                         continuum=LINEAR_CONTINUUM)
    return config


class PymcaFastFit:
    """FastXRFLinearFit set up once for a map's elements and calibration."""

    def __init__(self, elements: list[str], offset_ev: float, gain_ev: float, channels: int):
        self.elements = list(elements)
        self.fit = FastXRFLinearFit()
        self.fit.setFitConfiguration(configuration(self.elements, offset_ev, gain_ev, channels))

    def areas(self, counts: np.ndarray) -> dict[str, np.ndarray]:
        """Fitted K-line areas of every pixel of counts (rows x columns x
        channels), one rows x columns map per element; nothing is written."""
        out = self.fit.fitMultipleSpectra(y=counts, weight=0, refit=True, save=False,
                                          outbuffer=OutputBuffer(nosave=True))
        parameters = out["parameters"]
        found = {label.split()[0]: np.asarray(parameters[i])
                 for i, label in enumerate(out.labels("parameters")) if label.endswith(" K")}
        return {symbol: found[symbol] for symbol in self.elements}
