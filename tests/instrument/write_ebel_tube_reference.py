#!/usr/bin/python3
"""Writes an independent reference of X-ray tube spectra after Ebel's model.

Usage: write_ebel_tube_reference.py OUTPUT_CSV

Uses PyMca's implementation of H. Ebel, X-Ray Spectrom. 28 (1999) 255-266
(Debian's python3-pymca5, module PyMca5.PyMcaPhysics.xrf.XRayTubeEbel: its
continuumEbel and characteristicEbel) for the tubes listed in CASES, and writes
one row per continuum energy and per K line:

    case,anode,kv,electron_deg,takeoff_deg,be_window_mm,target_um,kind,energy_kev,value

kind is "continuum" (value in photons / (s sr mA keV)) or "line:<IUPAC name
without the dash>" (photons / (s sr mA)); target_um 0 is a reflection target.
Both leave the tube through its Be window. PyMca computes K lines only.

Exits 77 (the test is skipped) when PyMca is not installed.
"""

import sys

try:
    from PyMca5.PyMcaPhysics.xrf import XRayTubeEbel
    from PyMca5.PyMcaPhysics.xrf import Elements
except ImportError:
    print("PyMca5 (python3-pymca5) is not installed: no reference", file=sys.stderr)
    sys.exit(77)

BE_DENSITY = Elements.Element["Be"]["density"]

# name, anode, kV, electron angle, take-off angle (both to the anode surface),
# Be window (mm), transmission target thickness (um; 0: reflection)
CASES = [
    ("rh30", "Rh", 30.0, 70.0, 20.0, 0.125, 0.0),
    ("rh50", "Rh", 50.0, 70.0, 20.0, 0.125, 0.0),
    ("w30", "W", 30.0, 70.0, 20.0, 0.125, 0.0),
    ("w50", "W", 50.0, 70.0, 20.0, 0.125, 0.0),
    # A transmission target thicker than the electrons' depth of generation,
    # as the model of both codes assumes.
    ("rh30t", "Rh", 30.0, 90.0, 90.0, 0.125, 3.0),
]


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    rows = []
    for name, anode, kv, electron, takeoff, window_mm, target_um in CASES:
        density = Elements.Element[anode]["density"]
        target = [anode, density, 0.1]
        window = ["Be", BE_DENSITY, window_mm * 0.1]
        transmission = target_um > 0.0
        thickness_cm = target_um * 1e-4 if transmission else None
        energies = [1.0 + 0.25 * k for k in range(int((kv - 2.0) / 0.25) + 1)]
        continuum = XRayTubeEbel.continuumEbel(
            target, kv, energies, window=window, alphae=electron, alphax=takeoff,
            transmission=transmission, targetthickness=thickness_cm)
        head = "%s,%s,%g,%g,%g,%g,%g" % (name, anode, kv, electron, takeoff, window_mm, target_um)
        for e, v in zip(energies, continuum):
            rows.append("%s,continuum,%.4f,%.6e" % (head, e, v))
        lines = XRayTubeEbel.characteristicEbel(
            target, kv, window=window, alphae=electron, alphax=takeoff,
            transmission=transmission, targetthickness=thickness_cm)
        for energy, intensity, label in lines:
            if intensity > 0.0:
                rows.append("%s,line:%s,%.5f,%.6e" % (head, label.split()[-1], energy, intensity))
    with open(sys.argv[1], "w") as out:
        out.write("case,anode,kv,electron_deg,takeoff_deg,be_window_mm,target_um,kind,"
                  "energy_kev,value\n")
        out.write("\n".join(rows) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
