#!/usr/bin/python3
"""Writes a reference of subshell photoionisation cross sections computed by xraylib.

Usage: write_subshell_reference.py OUTPUT_CSV

tests/atomic/subshell_photo_test.cpp reads the committed copy,
tests/data/subshell_reference.csv; a test of the tools rewrites it and compares
byte for byte. Columns: kind, z, first_edge, last_edge, energy_ev, value. Edge
indices are the library's (0..8: K, L1..L3, M1..M5).

  edge      EdgeEnergy of subshell first_edge (= last_edge) in eV, 0 where xraylib
            has none; energy_ev 0
  partial   CS_Photo_Partial of subshell first_edge (= last_edge) at energy_ev,
            cm2/g: 1.01, 1.5 and 3 times the edge, and 17.4 and 30 keV where they
            lie above the edge and no more than 1000 times above it (beyond, the
            library extrapolates its table and is not held to xraylib)
  sum       CS_Photo_Partial summed over the subshells first_edge..last_edge
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate_atomic_data import GenerationError, check, import_xraylib  # noqa: E402

ZS = [14, 26, 42, 56, 79, 82]
SUBSHELLS = ["K", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5"]
COMPARED = ["K", "L1", "L2", "L3", "M5"]
EDGE_MULTIPLES = [1.01, 1.5, 3.0]
ENERGIES_EV = [17400.0, 30000.0]
# The library's table ends 1000 times above the edge.
LAST_RATIO = 1000.0
# Molybdenum's L subshells at 16 keV, between its L1 and K edges.
SUMS = [(42, 1, 3, 16000.0)]


def edge_ev(xraylib, z, name):
    try:
        return xraylib.EdgeEnergy(z, getattr(xraylib, name + "_SHELL")) * 1000.0
    except ValueError:
        return 0.0


def rounded(energy_ev):
    """The energy as written to the file, so that the value belongs to it exactly."""
    return float("%.6g" % energy_ev)


def partial(xraylib, z, index, energy_ev):
    return xraylib.CS_Photo_Partial(z, getattr(xraylib, SUBSHELLS[index] + "_SHELL"),
                                    energy_ev / 1000.0)


def reference_rows(xraylib):
    rows = []

    def add(kind, z, first, last, energy, value):
        check(value >= 0.0, "%s Z %d: negative value" % (kind, z))
        rows.append("%s,%d,%d,%d,%.6g,%.9g" % (kind, z, first, last, energy, value))

    for z in ZS:
        for index, name in enumerate(SUBSHELLS):
            add("edge", z, index, index, 0.0, edge_ev(xraylib, z, name))
    for z in ZS:
        for name in COMPARED:
            index = SUBSHELLS.index(name)
            edge = edge_ev(xraylib, z, name)
            if edge == 0.0:
                continue
            energies = [rounded(m * edge) for m in EDGE_MULTIPLES] + ENERGIES_EV
            for energy in energies:
                if edge < energy <= LAST_RATIO * edge:
                    add("partial", z, index, index, energy, partial(xraylib, z, index, energy))
    for z, first, last, energy in SUMS:
        add("sum", z, first, last, energy,
            sum(partial(xraylib, z, i, energy) for i in range(first, last + 1)))
    return rows


def main(argv):
    if len(argv) != 2 or argv[1] in ("-h", "--help"):
        sys.stderr.write("usage: write_subshell_reference.py OUTPUT_CSV\n")
        return 2
    try:
        rows = reference_rows(import_xraylib())
    except GenerationError as err:
        sys.stderr.write("write_subshell_reference: %s\n" % err)
        return 1
    lines = ["kind,z,first_edge,last_edge,energy_ev,value"] + rows
    with open(argv[1], "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
