#!/usr/bin/python3
"""Writes a reference of atomic scattering quantities computed by xraylib.

Usage: write_scatter_reference.py OUTPUT_CSV

tests/atomic/scattering_test.cpp reads the committed copy,
tests/data/scatter_reference.csv; a test of the tools rewrites it and compares
byte for byte. Columns: kind, z, energy_ev, theta_deg, azimuth_deg,
polarisation, argument, value; a column a kind does not use holds 0.

  form_factor, incoherent   F(x, Z), S(x, Z) (FF_Rayl, SF_Compt); argument x
                            in 1/Angstrom
  profile                   J(pz, Z) (ComptonProfile); argument pz in atomic units
  rayleigh_dcs, compton_dcs differential cross sections, cm2/g/sr: P = 0
                            DCS_Rayl, DCS_Compt; P = 1 DCSP_Rayl, DCSP_Compt at
                            xraylib's azimuth (from the electric field)
                            90 - azimuth_deg; 0 < P < 1 the incoherent mixture
                            (1 - P) unpolarised + P polarised
  rayleigh_integral,        DCS_Rayl, DCS_Compt integrated over the sphere
  compton_integral          (cm2/g): the total the differential cross section
                            implies, whatever the polarisation
  doppler_fwhm              eV between the scattered energies at which xraylib's
                            ComptonProfile falls to half of J(0), each found by
                            bisection of the impulse-approximation relation of
                            Ribberfors, Phys. Rev. B 12 (1975) 2067
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate_atomic_data import GenerationError, check, import_xraylib  # noqa: E402

ZS = [6, 14, 26, 42, 79]
ENERGIES_EV = [8000.0, 12500.0, 16000.0, 30000.0]
THETAS_DEG = [90.0, 120.0, 170.0]
# (polarisation, detector azimuth in degrees)
POLARISATIONS = [(0.0, 0.0), (1.0, 0.0), (1.0, 45.0), (1.0, 90.0), (0.95, 90.0)]
# Off the library's grid nodes, spanning forward to hard backscatter.
MOMENTUM_TRANSFERS = [0.0, 0.0123, 0.0517, 0.333, 0.97, 2.42, 7.7]
PROFILE_MOMENTA = [0.0, 0.33, 0.77, 1.93, 4.3, 13.7]
INTEGRAL_ENERGIES_EV = [8000.0, 16000.0, 30000.0]
DOPPLER_CASES = [(8000.0, 120.0), (17000.0, 90.0), (30000.0, 170.0)]

# Electron rest energy (eV) and fine-structure constant, CODATA 2018.
ELECTRON_REST_EV = 510998.95
ALPHA = 7.2973525693e-3
INTEGRAL_STEPS = 4000


def dcs(xraylib, kind, z, energy_ev, theta_deg, azimuth_deg, polarisation):
    kev = energy_ev / 1000.0
    theta = math.radians(theta_deg)
    phi = math.radians(90.0 - azimuth_deg)
    if kind == "rayleigh_dcs":
        plain, polarised = xraylib.DCS_Rayl(z, kev, theta), xraylib.DCSP_Rayl(z, kev, theta, phi)
    else:
        plain, polarised = xraylib.DCS_Compt(z, kev, theta), xraylib.DCSP_Compt(
            z, kev, theta, phi)
    return (1.0 - polarisation) * plain + polarisation * polarised


def sphere_integral(function, z, energy_ev):
    """2 pi times the integral over cos(theta) from -1 to 1, midpoint rule."""
    kev = energy_ev / 1000.0
    step = 2.0 / INTEGRAL_STEPS
    total = 0.0
    for i in range(INTEGRAL_STEPS):
        total += function(z, kev, math.acos(-1.0 + (i + 0.5) * step))
    return 2.0 * math.pi * step * total


def bisect_root(f, low, high, iterations=200):
    f_low = f(low)
    check(f_low * f(high) <= 0, "no sign change to bisect")
    for _ in range(iterations):
        mid = 0.5 * (low + high)
        f_mid = f(mid)
        if (f_mid <= 0) == (f_low <= 0):
            low, f_low = mid, f_mid
        else:
            high = mid
    return 0.5 * (low + high)


def profile_half_width(xraylib, z):
    """pz where J first falls to half of J(0), scanning in 0.01 a.u. steps."""
    half = 0.5 * xraylib.ComptonProfile(z, 0.0)
    pz = 0.0
    while xraylib.ComptonProfile(z, pz + 0.01) > half:
        pz += 0.01
        check(pz < 100.0, "profile of Z %d never falls to half" % z)
    return bisect_root(lambda p: xraylib.ComptonProfile(z, p) - half, pz, pz + 0.01)


def pz_of_scattered_energy(energy_ev, scattered_ev, theta):
    """Ribberfors (1975): pz (atomic units) of the electron that scatters a photon
    of energy_ev into scattered_ev at theta."""
    c = math.cos(theta)
    q = math.sqrt(energy_ev ** 2 + scattered_ev ** 2 - 2.0 * energy_ev * scattered_ev * c)
    shift = energy_ev - scattered_ev - energy_ev * scattered_ev * (1.0 - c) / ELECTRON_REST_EV
    return -shift / q / ALPHA


def doppler_fwhm(xraylib, z, energy_ev, theta_deg):
    theta = math.radians(theta_deg)
    width = profile_half_width(xraylib, z)
    edges = [bisect_root(lambda e: pz_of_scattered_energy(energy_ev, e, theta) - pz,
                         0.5 * energy_ev, 1.5 * energy_ev) for pz in (-width, width)]
    return edges[1] - edges[0]


def reference_rows(xraylib):
    rows = []

    def add(kind, z, energy=0.0, theta=0.0, azimuth=0.0, polarisation=0.0, argument=0.0,
            value=0.0):
        check(math.isfinite(value), "%s Z %d: non-finite value" % (kind, z))
        rows.append("%s,%d,%.6g,%.6g,%.6g,%.6g,%.6g,%.6g"
                    % (kind, z, energy, theta, azimuth, polarisation, argument, value))

    for z in ZS:
        for x in MOMENTUM_TRANSFERS:
            add("form_factor", z, argument=x, value=xraylib.FF_Rayl(z, x))
            # xraylib has no S at x = 0; S(0) = 0 by definition, tested on its own.
            if x > 0:
                add("incoherent", z, argument=x, value=xraylib.SF_Compt(z, x))
        for pz in PROFILE_MOMENTA:
            add("profile", z, argument=pz, value=xraylib.ComptonProfile(z, pz))
    for kind in ("rayleigh_dcs", "compton_dcs"):
        for zi, z in enumerate(ZS):
            for ei, energy in enumerate(ENERGIES_EV):
                theta = THETAS_DEG[(zi + ei) % len(THETAS_DEG)]
                for polarisation, azimuth in POLARISATIONS:
                    add(kind, z, energy, theta, azimuth, polarisation,
                        value=dcs(xraylib, kind, z, energy, theta, azimuth, polarisation))
    for kind, function in (("rayleigh_integral", xraylib.DCS_Rayl),
                           ("compton_integral", xraylib.DCS_Compt)):
        for z in ZS:
            for energy in INTEGRAL_ENERGIES_EV:
                add(kind, z, energy, value=sphere_integral(function, z, energy))
    for z in ZS:
        for energy, theta in DOPPLER_CASES:
            add("doppler_fwhm", z, energy, theta, value=doppler_fwhm(xraylib, z, energy, theta))
    return rows


def main(argv):
    if len(argv) != 2 or argv[1] in ("-h", "--help"):
        sys.stderr.write("usage: write_scatter_reference.py OUTPUT_CSV\n")
        return 2
    try:
        rows = reference_rows(import_xraylib())
    except GenerationError as err:
        sys.stderr.write("write_scatter_reference: %s\n" % err)
        return 1
    lines = ["kind,z,energy_ev,theta_deg,azimuth_deg,polarisation,argument,value"] + rows
    with open(argv[1], "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
