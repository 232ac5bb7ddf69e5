#!/usr/bin/python3
"""Pure-element K-line intensity of Mo (Fe as control, Zr and Ag beside), factor by factor:
ours, xraylib's and fisx's, for the Rh 30 kV instrument of tests/data/profiles/rh-30kv-sdd.toml.

Usage: scripts/heavy-k-factors.py [BUILD_OUT]   (default: build/out)

Needs libassay.so, xrayxsct.dat, assay and line_list_spectrum in BUILD_OUT and
Debian's python3-xraylib, python3-fisx and python3-pymca5. Builds nothing and
changes nothing in the tree. Prints:

1. Our model of a pure, thick element rebuilt here from our data and code
   (xrayxsct.dat read directly; edge energies, K jump ratios, K yield, K line
   rates, tube, path and detector as the C++ computes them, each named beside
   it), against the library's own K counts from Analyser.simulate.
2. The atomic and detector factors side by side: ours, xraylib, fisx.
3. The rebuilt sum with one ingredient after another swapped for fisx's (tube
   spectrum: PyMca's Ebel tube, as scripts/cross-model-measurements.py gives it
   to fisx): each step's change of X K / Fe K is one factor of our ratio over
   fisx's; their product against the library over fisx's own XRF result.
4. The classic tube model taken apart against PyMca's Ebel tube.
5. Mo L / Mo K, ours and fisx's: the quantification fits one amount per element
   over all its lines, so an L/K ratio unlike the other code's moves the result.

Tube constants are those of H. Ebel, X-Ray Spectrom. 28 (1999) 255-266, as
instrument/xray_tube.cpp has them; every other number is our code's or data's
(file named beside it) or the cross-model fisx run's.
"""

import importlib.util
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "out")
PROFILE = os.path.join(ROOT, "tests", "data", "profiles", "rh-30kv-sdd.toml")
os.environ.setdefault("ASSAY_LIBRARY", os.path.join(OUT, "libassay.so"))
sys.path.insert(0, os.path.join(ROOT, "python"))

import assay  # noqa: E402
import xraylib  # noqa: E402
from fisx import Elements  # noqa: E402

_spec = importlib.util.spec_from_file_location(
    "cross_model", os.path.join(ROOT, "scripts", "cross-model-measurements.py"))
cross = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(cross)

Z = {"Be": 4, "Si": 14, "Fe": 26, "Zr": 40, "Mo": 42, "Rh": 45, "Ag": 47}

# ---------------------------------------------------------------------------------------------
# Our data, read from the generated files
# ---------------------------------------------------------------------------------------------


def read_cross_sections(path):
    """xrayxsct.dat (layout: atomic/atomic_database.h): Z -> (scatter knots, photo knots)."""
    data = open(path, "rb").read()
    tables = {}
    for z in range(1, 99):
        rel, pos = struct.unpack_from("<i4xq", data, 4 + 24 * z)
        at = pos + rel
        ns = struct.unpack_from("<i", data, at)[0]
        s = np.frombuffer(data, "<f4", 5 * ns, at + 4).reshape(ns, 5).astype(float)
        at += 4 + 20 * ns
        npk = struct.unpack_from("<i", data, at)[0]
        p = np.frombuffer(data, "<f4", 3 * npk, at + 4).reshape(npk, 3).astype(float)
        tables[z] = (s, p)
    return tables


def splint(x, y, y2, u):
    """numeric/interpolation.cpp Splint: cubic spline in ln-ln, upper side at an edge pair."""
    k = min(max(int(np.searchsorted(x, u, side="right")) - 1, 0), len(x) - 2)
    h = x[k + 1] - x[k]
    a, c = (x[k + 1] - u) / h, (u - x[k]) / h
    return a * y[k] + c * y[k + 1] + ((a ** 3 - a) * y2[k] + (c ** 3 - c) * y2[k + 1]) * h * h / 6


def cpp_floats(path, name):
    """The float literals of the array `name` in one of atomic/generated/*.cpp."""
    text = open(path).read()
    body = text[text.index(name):]
    body = body[body.index("{"):body.index("};")]
    body = re.sub(r"//[^\n]*", "", body)
    return [float(v) for v in re.findall(r"(-?[0-9.]+(?:e-?[0-9]+)?)f", body)]


XS = read_cross_sections(os.path.join(OUT, "xrayxsct.dat"))
GEN = os.path.join(ROOT, "atomic", "generated")
EDGES = np.array(cpp_floats(os.path.join(GEN, "edge_energy_table.cpp"), "edgeEnergyEv")).reshape(
    101, 28)
JUMP_K = cpp_floats(os.path.join(GEN, "yield_tables.cpp"), "jumpRatioK")
WEIGHT = cpp_floats(os.path.join(ROOT, "atomic", "element.cpp"), "kAtomicWeightGPerMol")
DENSITY = cpp_floats(os.path.join(ROOT, "atomic", "element.cpp"), "kDensityGPerCm3")


def our_photo(z, ev):
    """XrayXsectTable::photoXsect, cm2/g (just above an edge for energies above it)."""
    p = XS[z][1]
    return math.exp(splint(p[:, 0], p[:, 1], p[:, 2], math.log(ev)))


def our_total(z, ev):
    """XrayXsectTable::totalAttenuation: photo + coherent + incoherent."""
    s = XS[z][0]
    u = math.log(ev)
    return (our_photo(z, ev) + math.exp(splint(s[:, 0], s[:, 1], s[:, 2], u)) +
            math.exp(splint(s[:, 0], s[:, 3], s[:, 4], u)))


def our_omega_k(z):
    """atomic/yields.cpp kShellYield, Z > 19: a quartic in Z (it gives the K yields of the
    Elam-Ravel-Sieber tables in xraydb: Fe 0.350985, Mo 0.742357)."""
    return 0.05407 * z - 0.76388 - 0.00040544 * z ** 2 - 1.4348e-6 * z ** 3 + 1.8252e-8 * z ** 4


def quartic(z, a0, a1, z_from, c0, c1, c2, c3, c4):
    """atomic/line_catalogue.cpp RateFit::at."""
    return a0 + a1 * z if z < z_from else c0 + z * (c1 + z * (c2 + z * (c3 + z * c4)))


def our_k_lines(z):
    """The K vacancy's LineGroup (atomic/line_group.cpp, atomic/line_catalogue.cpp):
    [(name, eV, fraction)]."""
    km3 = quartic(z, 0.107, 0.00133, 64, -1.0379, 0.041531, -0.00045837, 1.7078e-06, 0)
    kn23 = np.interp(z, range(36, 101, 2), [
        0.019, 0.03, 0.037, 0.041, 0.045, 0.048, 0.053, 0.055, 0.058, 0.064, 0.07, 0.076, 0.083,
        0.086, 0.089, 0.089, 0.088, 0.087, 0.085, 0.086, 0.087, 0.091, 0.096, 0.102, 0.108,
        0.113, 0.117, 0.12, 0.123, 0.125, 0.128, 0.132, 0.135])
    rates = [  # (name, source subshell index, rate relative to K-L3)
        ("K-L1", 1, quartic(z, 0, 1.83e-05, 60, -0.013296, 0.00062767, -1e-05, 5.4395e-08, 0)),
        ("K-L2", 2, quartic(z, 0.502, 0, 22, 0.47659, 0.0013468, -1.1051e-05, 1.4555e-07, 0)),
        ("K-L3", 3, 1.0),
        ("K-M2", 5, quartic(z, 0.518, 0, 48, 0.56232, -0.0014291, 1.1312e-05, 0, 0) * km3),
        ("K-M3", 6, km3),
        ("K-M4,5", 7, quartic(z, 0, 4.72e-05, 64, -0.0098129, 0.00020066, 0, 0, 0)),
        ("K-N2,3", 10, kn23),
        ("K-N4,5", 12, quartic(z, 0, 1.32e-05, 64, 0.0073753, -0.00018264, 6.6587e-07,
                               9.3221e-09, 0)),
    ]
    kept = [(n, EDGES[z][0] - EDGES[z][s], r) for n, s, r in rates if EDGES[z][s] > 0 and r > 0]
    total = sum(r for _, _, r in kept)
    return [(n, e, r / total) for n, e, r in kept]


# ---------------------------------------------------------------------------------------------
# Our tube (instrument/xray_tube.cpp), path and detector, with the profile's values
# ---------------------------------------------------------------------------------------------

E0 = 30000.0
RH = Z["Rh"]
SIN_E, SIN_T = math.sin(math.radians(70.0)), math.sin(math.radians(20.0))
BE_TUBE = DENSITY[4] * 0.125 * 0.1                 # g/cm2
CLASSIC_TARGET = DENSITY[RH] * 0.1e-4              # engine/instrument_settings.cpp: 0.1 um
AIR = [(7, 0.758), (8, 0.232), (18, 0.01)]         # instrument/path_medium.cpp, by mass
AIR_DENSITY = 0.00122                              # g/cm3, the same file
SIN1 = SIN2 = math.sin(math.radians(45.0))
SOLID_ANGLE = 0.01


def depth(ev, published):
    """XrayTube::meanGenerationDepth (g/cm2)."""
    z, e0 = float(RH), E0 / 1000
    lnz = math.log(z)
    eta = e0 ** (0.1382 - 0.9211 / math.sqrt(z)) * (0.1904 - 0.2236 * lnz + 0.1292 * lnz ** 2 -
                                                    0.0149 * lnz ** 3)
    j = (0.0135 if published else 0.00135) * z
    lnu = math.log(E0 / ev)
    return (WEIGHT[RH] / z * (7.87e-6 * math.sqrt(j) * e0 ** 1.5 + 7.35e-7 * e0 ** 2) *
            (0.49269 - 1.0987 * eta + 0.78557 * eta ** 2) * lnu /
            (0.70256 - 1.09865 * eta + 1.0046 * eta ** 2 + lnu))


def anode_absorption(ev, at_depth, reflection):
    """XrayTube::absorptionFactorAt: a thick reflection target, or the classic model's
    transmission target of 0.1 um seen through its back."""
    mu = our_photo(RH, ev)
    tau = 2 * mu * at_depth * SIN_E / SIN_T
    if reflection:
        return (1 - math.exp(-tau)) / tau
    a = mu * CLASSIC_TARGET / SIN_T
    return (1 - math.exp(-a)) / tau if a <= tau else (math.exp(tau) - 1) * math.exp(-a) / tau


def our_continuum(ev, reflection, j_published):
    """Photons / (s sr mA keV) through the window (XrayTube::continuumIntensity)."""
    z = float(RH)
    x = 1.109 - 0.00435 * z + 0.00175 * E0 / 1000
    return (1.35e9 * z * (E0 / ev - 1) ** x * anode_absorption(ev, depth(ev, j_published),
                                                              reflection) *
            math.exp(-our_total(4, ev) * BE_TUBE))


def our_tube(published, reflection=None, j_published=None, step_ev=5.0, low_ev=5000.0):
    """(eV, photons / (s sr mA)) leaving the tube window: continuum (XrayTube::continuumIntensity
    times the window, on a fine grid) and the Rh K lines (XrayTube::characteristicLines). The
    Rh L lines (below 3.2 keV) excite no K shell here and are left out. The engine makes the
    classic model a transmission target (engine/instrument_settings.cpp); reflection and
    j_published take the published model's target and mean ionisation energy one at a time."""
    reflection = published if reflection is None else reflection
    j_published = published if j_published is None else j_published
    z = float(RH)
    e = np.arange(low_ev + step_ev / 2, E0, step_ev)
    w = [our_continuum(v, reflection, j_published) * step_ev / 1000 for v in e]
    ek = EDGES[RH][0]
    u = E0 / ek
    m = u * math.log(u) + 1 - u
    stopping = (1 + 16.05 * math.sqrt(13.5 * z / ek) *
                (math.sqrt(u) * math.log(u) + 2 * (1 - math.sqrt(u))) / m) * (0.35 * m * 2 / z)
    back = (1 - (0.0081517 if published else 0.008151) * z + 3.613e-5 * z * z +
            0.009583 * z * math.exp(-u) + (0.001141 * E0 / 1000 if published else 1.141e-6 * ek))
    weight = our_omega_k(RH) * back * stopping * 6e13
    lines = []
    for _, ev, f in our_k_lines(RH):
        d = depth(ek if published else ev, j_published)
        lines.append((ev, f * weight * anode_absorption(ev, d, reflection) *
                      math.exp(-our_total(4, ev) * BE_TUBE)))
    return np.concatenate([e, [v for v, _ in lines]]), np.concatenate([w, [v for _, v in lines]])


def pymca_tube(anode="Rh"):
    """PyMca's Ebel tube (K lines only) as scripts/cross-model-measurements.py hands it to
    fisx, for any anode: (eV, photons / (s sr mA) per point)."""
    from PyMca5.PyMcaPhysics.xrf import Elements as PyMcaElements
    from PyMca5.PyMcaPhysics.xrf import XRayTubeEbel
    step = 0.05
    energies = [1.0 + step * (k + 0.5) for k in range(int(28.9 / step))]
    target = [anode, PyMcaElements.Element[anode]["density"], 0.1]
    window = ["Be", 1.848, 0.0125]
    continuum = XRayTubeEbel.continuumEbel(target, 30.0, energies, window=window, alphae=70.0,
                                           alphax=20.0)
    e, w = list(energies), [float(v) * step for v in continuum]
    for energy, value, _ in XRayTubeEbel.characteristicEbel(target, 30.0, window=window,
                                                            alphae=70.0, alphax=20.0):
        e.append(energy)
        w.append(value)
    return np.array(e) * 1000.0, np.array(w)


def our_air(ev):
    return math.exp(-sum(f * our_total(z, ev) for z, f in AIR) * AIR_DENSITY * 1.0)


def our_detector(ev, photo_only):
    """XrayDetector::efficiency with 12.5 um Be, 0.1 um dead Si, 0.5 mm Si."""
    si = Z["Si"]
    entrance = math.exp(-(our_total(4, ev) * DENSITY[4] * 12.5e-4 +
                          our_total(si, ev) * DENSITY[si] * 0.1e-4))
    counted = our_photo(si, ev) if photo_only else our_total(si, ev)
    return entrance * (1 - math.exp(-counted * DENSITY[si] * 0.05))


# ---------------------------------------------------------------------------------------------
# One set of ingredients and the pure element's K intensity from it
# ---------------------------------------------------------------------------------------------


def ours(z, photo_only):
    jump = JUMP_K[z]
    return dict(
        omega=our_omega_k(z),
        # edgePhotoAbsorption for the K group is the whole photo cross section; the
        # excitation factor omega (r - 1) / r (model/line_kernels.cpp) makes it the K shell's.
        tau_k=lambda ev: our_photo(z, ev) * (jump - 1) / jump,
        mu=lambda ev: our_total(z, ev),
        lines=[(e, f) for _, e, f in our_k_lines(z)],
        detect=lambda ev: our_detector(ev, photo_only) * our_air(ev),
        beam_air=our_air)


FISX = Elements()
FISX.initializeAsPyMca()
# Dry air by mass and its density, Be 1.848 and Si 2.33 g/cm3: the cross-model fisx run's.
FISX_AIR = [("C", 0.000124), ("N", 0.755268), ("O", 0.231781), ("Ar", 0.012827)]


def fisx_mu(symbol, kev):
    return FISX.getMassAttenuationCoefficients(symbol, [kev])


def fisx_air(ev):
    return math.exp(-sum(f * fisx_mu(s, ev / 1000)["total"][0] for s, f in FISX_AIR) *
                    0.0012048 * 1.0)


def fisx_detector(ev):
    """fisx's detector efficiency (its 'efficiency' over the solid angle, checked against the
    cross-model fisx run): Be and air attenuators, 0.5 mm Si counting total attenuation."""
    kev = ev / 1000
    si = 1 - math.exp(-fisx_mu("Si", kev)["total"][0] * 2.33 * 0.05)
    return si * math.exp(-fisx_mu("Be", kev)["total"][0] * 1.848 * 0.00125) * fisx_air(ev)


def fisx_lines(symbol):
    rates = FISX.getRadiativeTransitions(symbol, "K")
    energies = FISX.getEmittedXRayLines(symbol, 100.0)
    lines = [(energies[k] * 1000, r) for k, r in rates.items()
             if k != "TOTAL" and r > 0 and k in energies]
    total = sum(r for _, r in lines)
    return [(e, r / total) for e, r in lines]


def fisx_ingredient(symbol, name):
    if name == "omega":
        return FISX.getShellConstants(symbol, "K")["omega"]
    if name == "tau_k":
        return lambda ev: fisx_mu(symbol, ev / 1000)["K"][0]
    if name == "mu":
        return lambda ev: fisx_mu(symbol, ev / 1000)["total"][0]
    if name == "lines":
        return fisx_lines(symbol)
    if name == "detect":
        return fisx_detector
    if name == "beam_air":
        return fisx_air


def intensity(z, tube, ing):
    """Counts of all K lines of the pure element per second and mA: the sum of
    model/line_kernels.cpp primaryIntensity over the lines, times detection."""
    edge = EDGES[z][0]
    grid, weights = tube
    keep = grid >= edge
    e, w = grid[keep], weights[keep]
    tau = np.array([ing["tau_k"](v) for v in e])
    mu = np.array([ing["mu"](v) for v in e])
    air = np.array([ing["beam_air"](v) for v in e])
    geometry = SIN1 / SIN2 * SOLID_ANGLE / (4 * math.pi)
    total = 0.0
    for ev, fraction in ing["lines"]:
        k = SIN1 / SIN2 * ing["mu"](ev)
        total += fraction * ing["detect"](ev) * np.sum(tau * w * air / (k + mu))
    return total * ing["omega"] * geometry


# ---------------------------------------------------------------------------------------------
# The library and fisx themselves
# ---------------------------------------------------------------------------------------------

K_WINDOW = {"Fe": (4000, 7700), "Zr": (13000, 18200), "Mo": (15000, 20200),
            "Ag": (19500, 26000)}  # K photopeaks and their silicon escapes
MO_L_WINDOW = (1900, 3000)
STEEL = {"Fe": 0.655, "Cr": 0.170, "Ni": 0.120, "Mn": 0.018, "Mo": 0.026, "Cu": 0.011}


def analyser(published, photo_only, anode="Rh"):
    text = open(PROFILE).read().replace('anode = "Rh"', 'anode = "%s"' % anode)
    if published:
        text = text.replace("be_window_mm = 0.125", "be_window_mm = 0.125\nmodel = \"published\"")
    if photo_only:
        text = text.replace("thickness_mm = 0.5",
                            "thickness_mm = 0.5\nefficiency = \"photoabsorption\"")
    fd, path = tempfile.mkstemp(suffix=".toml")
    with os.fdopen(fd, "w") as f:
        f.write(text)
    try:
        return assay.Analyser(assay.Instrument.from_toml(path))
    finally:
        os.remove(path)


def library_counts(a, composition, window):
    """Counts in a window of Analyser.simulate (noiseless, no background) over intensity_scale."""
    s = a.simulate(composition, channel_count=3000, gain_ev=10.0, noise=False,
                   background_counts=0.0)
    e = s.energies_ev
    return float(np.sum(np.asarray(s.counts)[(e >= window[0]) & (e <= window[1])])) / \
        a.instrument.intensity_scale


_FISX = {}


def fisx_lines_of(composition, anode="Rh"):
    """fisx's detected lines [(Z, eV, rate)] as scripts/cross-model-measurements.py computes
    them, for the tube of `anode`."""
    if anode not in _FISX:
        _FISX[anode] = cross.fisx_setup()[0], pymca_tube(anode)
    elements, (e, w) = _FISX[anode]
    name = "hkf-%d-%s" % (len(elements.getMaterialNames()), anode)
    return cross.fisx_lines(elements, (list(e / 1000.0), list(w)), name, composition)


def fisx_family(lines, z, shell):
    return sum(r for zz, e, r in lines if zz == z and (e > 5000) == (shell == "K"))


def quantified_mo(lines, profile_analyser, folder):
    """Mo found by assay quant (standardless) in the spectrum of fisx's lines."""
    strongest = max(r for _, _, r in lines)
    text = "".join("%d %.2f %.6g\n" % (z, e, r * 1e6 / strongest) for z, e, r in lines)
    out = subprocess.run([cross.RENDER, str(cross.FWHM_EV), str(cross.CHANNELS), "0",
                          str(cross.GAIN_EV)], input=text, capture_output=True, text=True,
                         check=True).stdout.split()
    counts = [float(c) for c in out]
    for k in range(cross.CHANNELS):  # the smooth background of the cross-model spectra
        x = k * cross.GAIN_EV / 30000.0
        if 0.0 < x < 1.0:
            counts[k] += 300.0 * 6.75 * x * (1.0 - x) ** 2
    spectrum = os.path.join(folder, "steel.msa")
    cross.write_msa(spectrum, counts)
    return cross.quant(spectrum, profile_analyser, list(STEEL))["Mo"]


# ---------------------------------------------------------------------------------------------


def factor_rows(el):
    z = Z[el]
    ka = our_k_lines(z)
    fx = FISX.getRadiativeTransitions(el, "K")
    e_exc = 20216.0 if el == "Mo" else 10000.0  # Rh K-L3 for Mo, mid-continuum for Fe
    e_line = [e for n, e, _ in ka if n == "K-L3"][0]
    x_exc, x_line = e_exc / 1000, e_line / 1000
    fisx_det = fisx_detector(e_line) / fisx_air(e_line)
    return [
        ("omega_K", our_omega_k(z), xraylib.FluorYield(z, xraylib.K_SHELL),
         FISX.getShellConstants(el, "K")["omega"]),
        ("K share of photoabs. at %.1f keV" % x_exc, 1 - 1 / JUMP_K[z],
         xraylib.CS_Photo_Partial(z, xraylib.K_SHELL, x_exc) / xraylib.CS_Photo(z, x_exc),
         fisx_mu(el, x_exc)["K"][0] / fisx_mu(el, x_exc)["photoelectric"][0]),
        ("tau_K at %.1f keV (cm2/g)" % x_exc, our_photo(z, e_exc) * (1 - 1 / JUMP_K[z]),
         xraylib.CS_Photo_Partial(z, xraylib.K_SHELL, x_exc), fisx_mu(el, x_exc)["K"][0]),
        ("mu total at %.1f keV (cm2/g)" % x_exc, our_total(z, e_exc),
         xraylib.CS_Total(z, x_exc), fisx_mu(el, x_exc)["total"][0]),
        ("mu total at K-L3 %.2f keV (cm2/g)" % x_line, our_total(z, e_line),
         xraylib.CS_Total(z, x_line), fisx_mu(el, x_line)["total"][0]),
        ("K-L2,3 share of K lines", sum(f for n, _, f in ka if n in ("K-L2", "K-L3")),
         xraylib.RadRate(z, xraylib.KL2_LINE) + xraylib.RadRate(z, xraylib.KL3_LINE),
         (fx["KL2"] + fx["KL3"]) / sum(v for k, v in fx.items() if k != "TOTAL")),
        ("detector, classic (total) at K-L3", our_detector(e_line, False), None, fisx_det),
        ("detector, photoabsorption at K-L3", our_detector(e_line, True), None, fisx_det),
    ]


def ratios_to_fe(values, names):
    return "  ".join("%8.3f" % (values[el] / values["Fe"]) for el in names[1:])


def main():
    names = ["Fe", "Zr", "Mo", "Ag"]
    profiles = (("classic tube, classic efficiency", False, False),
                ("published tube, classic efficiency", True, False),
                ("published tube, photoabsorption efficiency", True, True))
    tubes = {False: our_tube(False), True: our_tube(True)}
    pymca = pymca_tube()
    analysers = {(p, e): analyser(p, e) for _, p, e in profiles}
    print("Pure-element K intensities, Rh 30 kV, %s\n" % os.path.relpath(PROFILE, ROOT))

    print("1. Our model rebuilt here against the library (K counts / intensity_scale;")
    print("   in brackets the rebuild's difference):")
    lib = {}
    for label, published, photo in profiles:
        lib[published, photo] = {el: library_counts(analysers[published, photo], {el: 1.0},
                                                    K_WINDOW[el]) for el in names}
        cells = ["%s %.4g (%+.1f %%)" % (el, lib[published, photo][el], 100 * (
            intensity(Z[el], tubes[published], ours(Z[el], photo)) /
            lib[published, photo][el] - 1)) for el in names]
        print("   %-44s %s" % (label, "  ".join(cells)))

    print("\n2. Factors; ratio = ours / fisx")
    fmt = "   %-40s %10s %10s %10s %8s"
    print(fmt % ("factor", "ours", "xraylib", "fisx", "ratio"))
    for el in ("Mo", "Fe"):
        print("   %s K" % el)
        for label, a, b, c in factor_rows(el):
            print(fmt % (label, "%.4g" % a, "-" if b is None else "%.4g" % b, "%.4g" % c,
                         "%.3f" % (a / c)))

    fx = {el: fisx_family(fisx_lines_of({el: 1.0}), Z[el], "K") for el in names}
    steps = [("tube spectrum: PyMca's Ebel", "tube"), ("omega_K", "omega"),
             ("K-shell photoabsorption tau_K", "tau_k"), ("sample attenuation mu", "mu"),
             ("K line fractions and energies", "lines"),
             ("detector, Be window, air to detector", "detect"), ("air to sample", "beam_air")]
    for label, published, photo in profiles[::2]:
        print("\n3. %s: X K / Fe K of the pure elements," % label)
        print("   ours over fisx, one ingredient swapped for fisx's at a time")
        print("   %-40s %s" % ("", "  ".join("%8s" % ("%s/Fe" % el) for el in names[1:])))
        tube = tubes[published]
        ing = {el: ours(Z[el], photo) for el in names}
        before = {el: intensity(Z[el], tube, ing[el]) for el in names}
        product = {el: 1.0 for el in names}
        for label2, key in steps:
            if key == "tube":
                tube = pymca
            for el in names:
                if key != "tube":
                    ing[el][key] = fisx_ingredient(el, key)
            after = {el: intensity(Z[el], tube, ing[el]) for el in names}
            step = {el: before[el] / after[el] for el in names}
            product = {el: product[el] * step[el] for el in names}
            print("   %-40s %s" % (label2, ratios_to_fe(step, names)))
            before = after
        rest = {el: before[el] / fx[el] for el in names}
        print("   %-40s %s" % ("rest: all fisx's here / fisx's XRF", ratios_to_fe(rest, names)))
        print("   %-40s %s" % ("product", ratios_to_fe(
            {el: product[el] * rest[el] for el in names}, names)))
        print("   %-40s %s" % ("library / fisx's XRF, directly", ratios_to_fe(
            {el: lib[published, photo][el] / fx[el] for el in names}, names)))

    print("\n4. The classic tube against PyMca's Ebel tube, X K / Fe K with our atomic data:")
    print("   %-40s %s" % ("", "  ".join("%8s" % ("%s/Fe" % el) for el in names[1:])))
    reference = {el: intensity(Z[el], pymca, ours(Z[el], False)) for el in names}
    for label, tube in (
            ("classic (0.1 um transmission target)", tubes[False]),
            ("classic, published mean ionisation J", our_tube(False, j_published=True)),
            ("classic, reflection target", our_tube(False, reflection=True)),
            ("classic, reflection and published J", our_tube(False, True, True)),
            ("published", tubes[True])):
        mine = {el: intensity(Z[el], tube, ours(Z[el], False)) / reference[el] for el in names}
        print("   %-40s %s" % (label, ratios_to_fe(mine, names)))

    print("   Tube spectra over PyMca's, each relative to its continuum at 10 keV:")
    from PyMca5.PyMcaPhysics.xrf import XRayTubeEbel
    kev = [8.0, 12.0, 16.0, 20.5, 22.0, 25.0, 28.0]
    theirs = XRayTubeEbel.continuumEbel(["Rh", 12.41, 0.1], 30.0, [10.0] + kev,
                                        window=["Be", 1.848, 0.0125], alphae=70.0, alphax=20.0)
    theirs_ka = [v for e, v, name in XRayTubeEbel.characteristicEbel(
        ["Rh", 12.41, 0.1], 30.0, window=["Be", 1.848, 0.0125], alphae=70.0, alphax=20.0)
        if name.endswith("KL3")][0]
    print("   %-40s %s   Rh K-L3" % ("", "  ".join("%5.1f" % k for k in kev)))
    for label, published in (("classic", False), ("published", True)):
        mine = [our_continuum(k * 1000, published, published) for k in [10.0] + kev]
        grid, weights = tubes[published]
        ka = weights[np.argmin(np.abs(grid - (EDGES[RH][0] - EDGES[RH][3])))]
        print("   %-40s %s   %6.2f" % (label, "  ".join(
            "%5.2f" % (m / mine[0] / (t / theirs[0])) for m, t in zip(mine[1:], theirs[1:])),
            ka / mine[0] / (theirs_ka / theirs[0])))

    print("\n5. Mo L / Mo K (the amount fit takes one amount for all of an element's lines),")
    print("   published tube, photoabsorption efficiency:")
    rows = [("pure Mo, Rh tube", {"Mo": 1.0}, "Rh"), ("pure Mo, Cu tube", {"Mo": 1.0}, "Cu"),
            ("stainless steel (2.6 % Mo), Rh tube", STEEL, "Rh")]
    steel_ratio = 1.0
    for label, composition, anode in rows:
        a = analysers[True, True] if anode == "Rh" else analyser(True, True, anode)
        mine = (library_counts(a, composition, MO_L_WINDOW) /
                library_counts(a, composition, K_WINDOW["Mo"]))
        lines = fisx_lines_of(composition, anode)
        theirs = fisx_family(lines, 42, "L") / fisx_family(lines, 42, "K")
        steel_ratio = mine / theirs
        print("   %-40s ours %.4f  fisx %.4f  ratio %.2f" % (label, mine, theirs, mine / theirs))
    print("   (PyMca's Ebel tube has K lines only: no Rh L lines, which excite Mo L)")
    folder = tempfile.mkdtemp(prefix="heavy-k-")
    try:
        profile = cross.profile_variants(open(PROFILE).read(), folder, "rh30")[
            "published tube + photoabsorption"]
        lines = fisx_lines_of(STEEL)
        scaled = [(z, e, r * (steel_ratio if z == 42 and e < 5000 else 1.0))
                  for z, e, r in lines]
        print("   assay quant of fisx's steel: Mo %+.1f %%; with fisx's Mo L times %.2f: %+.1f %%"
              % (100 * (quantified_mo(lines, profile, folder) / STEEL["Mo"] - 1), steel_ratio,
                 100 * (quantified_mo(scaled, profile, folder) / STEEL["Mo"] - 1)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
