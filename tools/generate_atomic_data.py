#!/usr/bin/python3
"""Generates the built-in atomic data of assaycore.

Usage: generate_atomic_data.py XRAYDB_SQLITE [OUTPUT_DIR]

Reads the Elam-Ravel-Sieber (ERS) tables from the SQLite file shipped with
xraydb (with Python's sqlite3 only) and, where that database has no value,
xraylib. Writes into OUTPUT_DIR (default: atomic/generated of this checkout):

  xrayxsct.dat            photon cross sections, binary spline tables
  edge_energy_table.cpp   binding energies by Z and subshell
  yield_tables.cpp        L-shell yields and Coster-Kronig probabilities,
                          jump ratios, M/N-shell node lists

The output is deterministic: the same inputs give byte-identical files.
Every value that does not come straight from a source is listed below in a
named data structure, with the reason for it.
"""

import json
import math
import os
import sqlite3
import struct
import sys

SUBSHELLS = ["K", "L1", "L2", "L3", "M1", "M2", "M3", "M4", "M5",
             "N1", "N2", "N3", "N4", "N5", "N6", "N7",
             "O1", "O2", "O3", "O4", "O5", "O6", "O7",
             "P1", "P2", "P3", "P4", "Q1"]
SUBSHELL_INDEX = {name: i for i, name in enumerate(SUBSHELLS)}

# The library never holds these four subshells.
ALWAYS_EMPTY_SUBSHELLS = ("O6", "O7", "P4", "Q1")

EDGE_TABLE_MAX_Z = 100
L_TABLE_SIZE = 111      # Z 0..110
JUMP_TABLE_SIZE = 99    # Z 0..98


# ---------------------------------------------------------------------------
# Reference values. These are fixed values the tables must reproduce exactly;
# the generator stops if the result differs from any of them.
# ---------------------------------------------------------------------------

# Edge energies in eV of selected elements; subshells not named must be 0.
REFERENCE_EDGE_ROWS = {
    1: {"K": 13.6},
    2: {"K": 24.6},
    3: {"K": 54.7, "L1": 5.3},
    6: {"K": 284.2, "L1": 18, "L2": 7.2},
    8: {"K": 543.1, "L1": 41.6, "L2": 18.2, "L3": 18.2},
    14: {"K": 1839, "L1": 149.7, "L2": 99.8, "L3": 99.2, "M1": 8, "M2": 2},
    26: {"K": 7112, "L1": 844.6, "L2": 719.9, "L3": 706.8, "M1": 91.3, "M2": 52.7,
         "M3": 52.7, "M4": 2, "M5": 2},
    29: {"K": 8979, "L1": 1096.7, "L2": 952.3, "L3": 932.7, "M1": 122.5, "M2": 77.3,
         "M3": 75.1, "M4": 5, "M5": 5},
    47: {"K": 25514, "L1": 3806, "L2": 3524, "L3": 3351, "M1": 719, "M2": 603.8, "M3": 573,
         "M4": 374, "M5": 368.3, "N1": 97, "N2": 63.7, "N3": 58.3, "N4": 4, "N5": 4},
    79: {"K": 80725, "L1": 14353, "L2": 13734, "L3": 11919, "M1": 3425, "M2": 3148,
         "M3": 2743, "M4": 2291, "M5": 2206, "N1": 762.1, "N2": 642.7, "N3": 546.3,
         "N4": 353.2, "N5": 335.1, "N6": 87.6, "N7": 83.9, "O1": 107.2, "O2": 74.2,
         "O3": 57.2, "O4": 5, "O5": 5},
    82: {"K": 88005, "L1": 15861, "L2": 15200, "L3": 13035, "M1": 3851, "M2": 3554,
         "M3": 3066, "M4": 2586, "M5": 2484, "N1": 891.8, "N2": 761.9, "N3": 643.5,
         "N4": 434.3, "N5": 412.2, "N6": 141.7, "N7": 136.9, "O1": 147, "O2": 106.4,
         "O3": 83.3, "O4": 20.7, "O5": 18.1, "P1": 3, "P2": 1},
    92: {"K": 115606, "L1": 21757, "L2": 20948, "L3": 17166, "M1": 5548, "M2": 5182,
         "M3": 4303, "M4": 3728, "M5": 3552, "N1": 1439, "N2": 1271, "N3": 1043,
         "N4": 778.3, "N5": 736.2, "N6": 388.2, "N7": 377.4, "O1": 321, "O2": 257,
         "O3": 192, "O4": 102.8, "O5": 94.2, "P1": 43.9, "P2": 26.8, "P3": 16.8},
    100: {"K": 141926, "L1": 27574, "L2": 26641, "L3": 20868, "M1": 7208, "M2": 6776,
          "M3": 5405, "M4": 4752, "M5": 4491, "N1": 1952, "N2": 1749, "N3": 1379,
          "N4": 1067, "N5": 1000, "N6": 591, "N7": 572, "O1": 452, "O2": 373, "O3": 262,
          "O4": 149, "O5": 133, "P1": 59, "P2": 36, "P3": 17},
}

# L-shell rows: (omega_L1, omega_L2, omega_L3, f_L1L2, f_L1L3, f_L2L3).
REFERENCE_L_ROWS = {
    12: (0.00002, 0.0012, 1.2e-13, 0.32, 0.64, 0),
    26: (0.001, 0.0036, 0.0063, 0.3, 0.57, 0.42),
    29: (0.0016, 0.0057, 0.011, 0.3, 0.54, 0.47),
    47: (0.016, 0.051, 0.052, 0.1, 0.59, 0.153),
    50: (0.037, 0.065, 0.064, 0.17, 0.27, 0.157),
    79: (0.107, 0.334, 0.32, 0.08, 0.53, 0.122),
    92: (0.141, 0.467, 0.489, 0.04, 0.57, 0.167),
    110: (0.283, 0.598, 0.644, 0, 0.48, 0.158),
}

REFERENCE_JUMP_RATIOS = {
    "K": {4: 23.53, 14: 10.37, 26: 7.893, 47: 6.334, 79: 4.874, 92: 4.238, 98: 3.954},
    "L3": {15: 6.19, 19: 10.98, 26: 3.099, 47: 3.308, 79: 2.55, 92: 2.392, 98: 2.305},
    "M4": {37: 1.953, 47: 1.1, 79: 1.07, 84: 1.526, 92: 1.424},
    "M5": {37: 1.843, 47: 1.142, 79: 1.092, 84: 2.969, 92: 2.433},
    "N3": {52: 1.411, 60: 1.224, 76: 1.067},
    "N4": {58: 1.556, 60: 1.257, 71: 1.021},
    "N5": {58: 1.556, 79: 1.022, 98: 1.02},
    "N6": {84: 1.283, 92: 1, 98: 1.069},
    "N7": {81: 1.047, 92: 1.096, 98: 1.115},
    "O1": {78: 1.085, 92: 1.282, 98: 1.056},
}

# Coster-Kronig reference values: list name -> {Z: value}.
REFERENCE_CK_VALUES = {
    "M1M2": {79: 0.148}, "M1M3": {79: 0.594}, "M1M4": {79: 0.067}, "M1M5": {79: 0.112},
    "M2M3": {79: 0.114}, "M2M4": {79: 0.673, 29: 1.133}, "M2M5": {79: 0.095},
    "M3M4": {79: 0.114}, "M3M5": {79: 0.782}, "M4M5": {79: 0.046},
    "N1N2": {79: 0.27}, "N1N3": {79: 0.5}, "N1N4": {79: 0.049}, "N1N5": {79: 0.074},
    "N2N3": {79: 0.09}, "N2N4": {79: 0.67}, "N2N5": {79: 0.1},
    "N3N4": {79: 0.14}, "N3N5": {79: 0.71, 44: 1.36}, "N4N5": {79: 0.049},
    "N1N67": {79: 0.45}, "N2N67": {79: 0.68}, "N3N67": {79: 0.74},
    "N4N67": {79: 1.51}, "N5N67": {79: 1.59},
}

# Interpolation grids in Z and the M- and N-shell fluorescence-yield node lists.
# These are fixed constants of the library, carried here unchanged (they do not
# come from the sources).
GRID_M = [0, 20, 22, 23, 24, 25, 26, 27, 28, 29, 30, 32, 36, 40, 44, 47, 50, 54, 57, 60, 63,
          67, 70, 73, 76, 79, 83, 86, 90]
GRID_M45 = [0, 32, 36, 40, 44, 47, 50, 54, 57, 60, 63, 67, 70, 73, 76, 79, 83, 86, 90]
GRID_N = [0, 38, 40, 42, 44, 47, 50, 54, 57, 58, 60, 63, 65, 67, 70, 73, 74, 77, 79, 83, 86, 90,
          92, 96, 100, 103]
GRID_N47 = [0, 50, 54, 57, 58, 60, 63, 65, 67, 70, 73, 74, 77, 79, 83, 86, 90, 92, 96, 100, 103]
GRIDS = {"gridM": GRID_M, "gridM45": GRID_M45, "gridN": GRID_N, "gridN47": GRID_N47}

FIXED_YIELD_NODES = [
    ("yieldM1", "gridM", [
        0, 0.0000084, 0.0000032, 0.0000029, 0.0000026, 0.0000031, 0.0000028, 0.0000028,
        0.0000035, 0.0000041, 0.0000046, 0.0000091, 0.000049, 0.00007, 0.00012, 0.00017,
        0.00025, 0.00047, 0.00084, 0.00081, 0.00087, 0.00108, 0.00115, 0.00145, 0.00165,
        0.00213, 0.00289, 0.00395, 0.00453]),
    ("yieldM2", "gridM", [
        0, 0, 0.000034, 0.000023, 0.000016, 0.000016, 0.000016, 0.000017, 0.000015, 0.000016,
        0.000022, 0.000026, 0.00006, 0.000014, 0.00026, 0.00039, 0.0007, 0.0009, 0.0011,
        0.00132, 0.00147, 0.00185, 0.00197, 0.00264, 0.00325, 0.0423, 0.00652, 0.00975,
        0.014]),
    ("yieldM3", "gridM", [
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.00006, 0.00015, 0.00023, 0.00032, 0.00054,
        0.00068, 0.00099, 0.00105, 0.00126, 0.00145, 0.00166, 0.00214, 0.0032, 0.0042,
        0.00533, 0.0063, 0.0081]),
    ("yieldM4", "gridM45", [
        0, 0.0027, 0.0027, 0.0027, 0.0029, 0.0027, 0.0027, 0.0027, 0.0027, 0.0026, 0.0041,
        0.0067, 0.0086, 0.013, 0.0137, 0.0264, 0.033, 0.0355, 0.0588]),
    ("yieldM5", "gridM45", [
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0032, 0.0059, 0.0106, 0.0149, 0.0205, 0.0232, 0.0256,
        0.0325, 0.0362, 0.0497]),
    ("yieldN1", "gridN", [
        0, 0.000012, 0.00000202, 0.0000007, 0.00000038, 0.00000013, 0.000000025, 0.000015,
        0.000023, 0.000022, 0.000022, 0.000028, 0.000033, 0.000037, 0.000049, 0.000061,
        0.000075, 0.0001, 0.00013, 0.00024, 0.00036, 0.00061, 0.00071, 0.00083, 0.0012,
        0.0016]),
    ("yieldN2", "gridN", [
        0, 0.013, 0.000023, 0.0000072, 0.0000062, 0.0000084, 0.000007, 0.000055, 0.00011,
        0.000081, 0.000073, 0.000072, 0.00007, 0.00007, 0.000065, 0.000075, 0.00008, 0.0001,
        0.00012, 0.00019, 0.0002, 0.00067, 0.0009, 0.00105, 0.0016, 0.0022]),
    ("yieldN3", "gridN", [
        0, 0.013, 0.000023, 0.0000072, 0.0000062, 0.0000084, 0.000007, 0.000055, 0.000085,
        0.000059, 0.000056, 0.000056, 0.000056, 0.000059, 0.000052, 0.000059, 0.000069,
        0.000077, 0.00009, 0.00014, 0.00012, 0.00045, 0.00059, 0.00069, 0.00103, 0.00132]),
    ("yieldN4", "gridN47", [
        0, 0.0000042, 0.000063, 0.00014, 0.00019, 0.00013, 0.00011, 0.00011, 0.00011, 0.00007,
        0.00012, 0.00012, 0.00013, 0.00015, 0.00023, 0.00028, 0.00047, 0.0007, 0.00079,
        0.0012, 0.0013]),
    ("yieldN5", "gridN47", [
        0, 0.0000042, 0.000063, 0.00014, 0.00019, 0.00013, 0.00011, 0.00011, 0.00011, 0.00009,
        0.00012, 0.00013, 0.00014, 0.00016, 0.00023, 0.00028, 0.00047, 0.00072, 0.00081,
        0.0012, 0.0014]),
    ("yieldN67", "gridN47", [
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0000036, 0.0000072, 0.000021, 0.000039, 0.00018,
        0.00044, 0.00046, 0.00031, 0.00025, 0.00029, 0.00029]),
]


# ---------------------------------------------------------------------------
# Overrides and derivations: every value not taken unchanged from a source.
# ---------------------------------------------------------------------------

# Edge energies where the source has a value but the reference rows show the
# subshell as absent. (Z, subshell) -> value written.
EDGE_ENERGY_OVERRIDES = {
    (6, "L3"): 0.0,   # ERS: C L3 7.2 eV (equal to L2); the carbon reference row has no L3.
    (14, "M3"): 0.0,  # ERS: Si M3 2.0 eV (equal to M2); the silicon reference row ends at M2.
    (82, "P3"): 0.0,  # ERS: Pb P3 1.0 eV; the lead reference row ends at P2.
    (22, "M4"): 0.0,  # ERS: Ti M4 2.0 eV (equal to M5); the reference titanium has M5 only,
                      # so its L3 group has the lines L3-M1 and L3-M5 alone.
}

# Cross sections above ERS's last element (Z 98): no source tabulates them, and a
# tube, filter or window of Es..Lr must still be buildable. Derived rule: each of
# Z 99..103 is given californium's block (the nearest tabulated element; per-gram
# cross sections held), by pointing its position record at the Z 98 block.
CROSS_SECTION_HELD_Z = range(99, 104)

# ERS ends at Z 98; xraylib (EdgeEnergy, keV -> eV, rounded to 1 meV to drop
# binary noise of the unit change) supplies these rows. O6, O7 and P4, which
# xraylib also lists, are dropped (always empty in the library).
EDGE_ROWS_FROM_XRAYLIB = (99, 100)

# L-shell tables above ERS's last element (Z 98): xraylib has no L-shell
# yields or Coster-Kronig probabilities there, so Z 99..109 are derived:
#   omega_L1..3, f(L1->L3), f(L2->L3): linear in Z between ERS at Z 98 and
#       the Z 110 reference row;
#   f(L1->L2): linear in Z between ERS at Z 98 and 0 at Z 106, and 0 from
#       Z 106 on (the transition closes there).
# Z 110 is the reference row itself.
L_TABLE_ERS_LAST_Z = 98
L_TABLE_DERIVED_Z = range(99, 110)
L_TABLE_F12_CLOSED_FROM_Z = 106

# The 25 Coster-Kronig node lists: (C++ name suffix, initial level, final
# levels whose ERS probabilities are summed, grid). The combined N -> N6,7
# lists hold f(i->N6) + f(i->N7).
CK_LISTS = [
    ("M1M2", "M1", ("M2",), "gridM"), ("M1M3", "M1", ("M3",), "gridM"),
    ("M1M4", "M1", ("M4",), "gridM"), ("M1M5", "M1", ("M5",), "gridM"),
    ("M2M3", "M2", ("M3",), "gridM"), ("M2M4", "M2", ("M4",), "gridM"),
    ("M2M5", "M2", ("M5",), "gridM"), ("M3M4", "M3", ("M4",), "gridM"),
    ("M3M5", "M3", ("M5",), "gridM"), ("M4M5", "M4", ("M5",), "gridM45"),
    ("N1N2", "N1", ("N2",), "gridN"), ("N1N3", "N1", ("N3",), "gridN"),
    ("N1N4", "N1", ("N4",), "gridN"), ("N1N5", "N1", ("N5",), "gridN"),
    ("N2N3", "N2", ("N3",), "gridN"), ("N2N4", "N2", ("N4",), "gridN"),
    ("N2N5", "N2", ("N5",), "gridN"), ("N3N4", "N3", ("N4",), "gridN"),
    ("N3N5", "N3", ("N5",), "gridN"), ("N4N5", "N4", ("N5",), "gridN47"),
    ("N1N67", "N1", ("N6", "N7"), "gridN"), ("N2N67", "N2", ("N6", "N7"), "gridN"),
    ("N3N67", "N3", ("N6", "N7"), "gridN"), ("N4N67", "N4", ("N6", "N7"), "gridN47"),
    ("N5N67", "N5", ("N6", "N7"), "gridN47"),
]

# Coster-Kronig nodes that neither ERS nor xraylib covers (ERS lists each
# transition only over a Z range; xraylib's M-shell values start at Z 67 and it
# has no N-shell values). Rule: the value of the nearest Z that ERS does list is
# held constant -- below ERS's first Z its first value, above Z 98 its Z 98
# value. (The reference value f(N3->N5) = 1.36 at Z 44, one below ERS's first
# Z 45 with the same 1.36, follows this rule.) Node at Z 0 is always 0 and not
# listed. The generator checks that exactly these nodes lack a source value.
#   list name: {node Z: Z whose ERS value is used}
CK_HELD_NODES = {
    "M1M2": {},
    "M1M3": {},
    "M1M4": {20: 22},                       # ERS M1->M4 from Z 22
    "M1M5": {20: 22},                       # ERS M1->M5 from Z 22
    "M2M3": {20: 37, 22: 37, 23: 37, 24: 37, 25: 37, 26: 37, 27: 37, 28: 37, 29: 37,
             30: 37, 32: 37, 36: 37},       # ERS M2->M3 from Z 37
    "M2M4": {20: 22},                       # ERS M2->M4 from Z 22
    "M2M5": {20: 22},                       # ERS M2->M5 from Z 22
    "M3M4": {20: 22},                       # ERS M3->M4 from Z 22
    "M3M5": {20: 22},                       # ERS M3->M5 from Z 22
    "M4M5": {32: 58, 36: 58, 40: 58, 44: 58, 47: 58, 50: 58, 54: 58,
             57: 58},                       # ERS M4->M5 from Z 58
    "N1N2": {100: 98, 103: 98},             # ERS ends at Z 98
    "N1N3": {100: 98, 103: 98},             # ERS ends at Z 98
    "N1N4": {38: 45, 40: 45, 42: 45, 44: 45,
             100: 98, 103: 98},             # ERS N1->N4 Z 45..98
    "N1N5": {38: 45, 40: 45, 42: 45, 44: 45,
             100: 98, 103: 98},             # ERS N1->N5 Z 45..98
    "N2N3": {38: 55, 40: 55, 42: 55, 44: 55, 47: 55, 50: 55, 54: 55,
             100: 98, 103: 98},             # ERS N2->N3 Z 55..98
    "N2N4": {38: 45, 40: 45, 42: 45, 44: 45,
             100: 98, 103: 98},             # ERS N2->N4 Z 45..98
    "N2N5": {38: 45, 40: 45, 42: 45, 44: 45,
             100: 98, 103: 98},             # ERS N2->N5 Z 45..98
    "N3N4": {38: 45, 40: 45, 42: 45, 44: 45,
             100: 98, 103: 98},             # ERS N3->N4 Z 45..98
    "N3N5": {38: 45, 40: 45, 42: 45, 44: 45,
             100: 98, 103: 98},             # ERS N3->N5 Z 45..98
    "N4N5": {50: 68, 54: 68, 57: 68, 58: 68, 60: 68, 63: 68, 65: 68, 67: 68,
             100: 98, 103: 98},             # ERS N4->N5 Z 68..98
    "N1N67": {38: 58, 40: 58, 42: 58, 44: 58, 47: 58, 50: 58, 54: 58, 57: 58,
              100: 98, 103: 98},            # ERS N1->N6, N1->N7 Z 58..98
    "N2N67": {38: 58, 40: 58, 42: 58, 44: 58, 47: 58, 50: 58, 54: 58, 57: 58,
              100: 98, 103: 98},            # ERS N2->N6, N2->N7 Z 58..98
    "N3N67": {38: 58, 40: 58, 42: 58, 44: 58, 47: 58, 50: 58, 54: 58, 57: 58,
              100: 98, 103: 98},            # ERS N3->N6, N3->N7 Z 58..98
    "N4N67": {50: 58, 54: 58, 57: 58,
              100: 98, 103: 98},            # ERS N4->N6, N4->N7 Z 58..98
    "N5N67": {50: 58, 54: 58, 57: 58,
              100: 98, 103: 98},            # ERS N5->N6, N5->N7 Z 58..98
}

# Jump-ratio tables: name -> (ERS level, first Z, last Z).
JUMP_TABLES = [
    ("jumpRatioK", "K", 4, 98), ("jumpRatioL3", "L3", 15, 98),
    ("jumpRatioM4", "M4", 37, 98), ("jumpRatioM5", "M5", 37, 98),
    ("jumpRatioN3", "N3", 52, 76), ("jumpRatioN4", "N4", 58, 71),
    ("jumpRatioN5", "N5", 58, 98), ("jumpRatioN6", "N6", 84, 98),
    ("jumpRatioN7", "N7", 81, 98), ("jumpRatioO1", "O1", 78, 98),
]

# Interpolation of the cross-section grids. ERS interpolates its tables in
# ln(sigma) against ln(E) by a cubic spline only from its grid junction at
# 1000 eV (where it repeats a knot) upwards and, for photoabsorption, only above
# the highest edge; below that its knots are joined linearly, and a cubic
# through those knots is unsound: the closely spaced knots beside edges make
# it overshoot (rhenium between its M5 and M4 edges by a factor of about 20;
# between edges generally by 10-60 %, where the Chantler tables agree with the
# linear join to about 1 %). The file's second derivatives follow ERS: a
# natural cubic spline (second derivative 0 at both ends, computed here in
# double from the float32 knots) over the region where ERS uses a spline, and
# 0 (log-log linear) below it. The generator checks that this region is where
# ERS's own second derivatives are nonzero.
SPLINE_JUNCTION_EV = 1000.0

# Cross-section grids. ERS gives ln(E / eV) rounded to six significant digits,
# so its edge knots can miss ln of the edge table's energy by up to a few 1e-5;
# an ERS knot run this close to an edge-table energy is that edge.
EDGE_MATCH_TOLERANCE = 1.5e-4


class GenerationError(Exception):
    pass


def check(condition, message):
    if not condition:
        raise GenerationError(message)


def f32(value):
    """Rounds a Python float to the nearest IEEE single-precision value."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


# ---------------------------------------------------------------------------
# Source reading
# ---------------------------------------------------------------------------

class ErsDatabase:
    """The ERS tables of xraydb.sqlite, keyed by atomic number."""

    def __init__(self, path):
        check(os.path.isfile(path), "no such file: " + path)
        con = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
        try:
            self.version = con.execute(
                "SELECT tag FROM Version ORDER BY id DESC LIMIT 1").fetchone()[0]
            self.z_of = {sym: z for z, sym in con.execute(
                "SELECT atomic_number, element FROM elements")}
            self.max_z = max(self.z_of.values())
            self.levels = {}      # z -> {level: (edge eV, fluorescence yield, jump ratio)}
            for sym, level, edge, fy, jump in con.execute(
                    "SELECT element, iupac_symbol, absorption_edge, fluorescence_yield,"
                    " jump_ratio FROM xray_levels ORDER BY id"):
                self.levels.setdefault(self.z_of[sym], {})[level] = (edge, fy, jump)
            self.coster_kronig = {}   # (initial, final) -> {z: probability}
            for sym, initial, final, prob in con.execute(
                    "SELECT element, initial_level, final_level, transition_probability"
                    " FROM Coster_Kronig ORDER BY id"):
                table = self.coster_kronig.setdefault((initial, final), {})
                z = self.z_of[sym]
                check(z not in table, "duplicate Coster-Kronig entry %s %s->%s"
                      % (sym, initial, final))
                table[z] = prob
            # ERS's own spline second derivatives are read only to see where ERS
            # interpolates by spline; the file's are computed here.
            self.photo = {}       # z -> (ln E, ln tau, d2 ln tau)
            for sym, le, lt, dt in con.execute(
                    "SELECT element, log_energy, log_photoabsorption,"
                    " log_photoabsorption_spline FROM photoabsorption"):
                self.photo[self.z_of[sym]] = tuple(json.loads(v) for v in (le, lt, dt))
            self.scatter = {}     # z -> (ln E, ln coherent, d2, ln incoherent, d2)
            for sym, le, lc, dc, li, di in con.execute(
                    "SELECT element, log_energy, log_coherent_scatter,"
                    " log_coherent_scatter_spline, log_incoherent_scatter,"
                    " log_incoherent_scatter_spline FROM scattering"):
                self.scatter[self.z_of[sym]] = tuple(
                    json.loads(v) for v in (le, lc, dc, li, di))
        finally:
            con.close()

    def edge_energy(self, z, level):
        entry = self.levels.get(z, {}).get(level)
        return entry[0] if entry else None


def import_xraylib():
    try:
        import xraylib
    except ImportError as err:
        raise GenerationError("xraylib is needed for the values ERS lacks: %s" % err)
    return xraylib


# ---------------------------------------------------------------------------
# Edge energies
# ---------------------------------------------------------------------------

def build_edge_table(ers, xraylib):
    table = [[0.0] * len(SUBSHELLS) for _ in range(EDGE_TABLE_MAX_Z + 1)]
    for z in range(1, EDGE_TABLE_MAX_Z + 1):
        if z in EDGE_ROWS_FROM_XRAYLIB:
            check(z not in ers.levels, "ERS now has Z %d; revisit EDGE_ROWS_FROM_XRAYLIB" % z)
            for i, name in enumerate(SUBSHELLS):
                macro = getattr(xraylib, name + "_SHELL", None)
                if macro is None:
                    continue
                try:
                    kev = xraylib.EdgeEnergy(z, macro)
                except ValueError:
                    continue
                table[z][i] = round(kev * 1000.0, 3)
        else:
            check(z in ers.levels, "ERS has no levels for Z %d" % z)
            for name, (edge, _, _) in ers.levels[z].items():
                check(name in SUBSHELL_INDEX, "unknown ERS level %s" % name)
                if edge and edge > 0:
                    table[z][SUBSHELL_INDEX[name]] = edge
        for name in ALWAYS_EMPTY_SUBSHELLS:
            table[z][SUBSHELL_INDEX[name]] = 0.0
    for (z, name), value in sorted(EDGE_ENERGY_OVERRIDES.items()):
        i = SUBSHELL_INDEX[name]
        check(table[z][i] != value, "override (%d, %s) no longer needed" % (z, name))
        table[z][i] = value
    for z, row in sorted(REFERENCE_EDGE_ROWS.items()):
        for i, name in enumerate(SUBSHELLS):
            want = f32(float(row.get(name, 0.0)))
            check(f32(table[z][i]) == want, "edge energy Z %d %s is %r, reference %r"
                  % (z, name, table[z][i], want))
    return table


# ---------------------------------------------------------------------------
# Cross sections
# ---------------------------------------------------------------------------

def natural_spline_second_derivatives(x, y):
    """Second derivatives of the natural cubic spline through (x, y), in double."""
    n = len(x)
    y2 = [0.0] * n
    if n < 3:
        return y2
    # Tridiagonal system for the inner knots, solved by forward elimination.
    diag = [0.0] * n
    rhs = [0.0] * n
    for i in range(1, n - 1):
        h0 = x[i] - x[i - 1]
        h1 = x[i + 1] - x[i]
        check(h0 > 0 and h1 > 0, "knots not strictly ascending")
        d = 2.0 * (h0 + h1)
        r = 6.0 * ((y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0)
        if i > 1:
            factor = h0 / diag[i - 1]
            d -= factor * h0
            r -= factor * rhs[i - 1]
        diag[i] = d
        rhs[i] = r
    for i in range(n - 2, 0, -1):
        h1 = x[i + 1] - x[i]
        y2[i] = (rhs[i] - h1 * y2[i + 1]) / diag[i]
    return y2


def ers_spline_start(le, d2):
    """ln E of the knot where ERS's own cubic-spline region begins: the knot before
    its first nonzero second derivative (the region then runs to the grid's end)."""
    nonzero = [i for i, v in enumerate(d2) if v != 0.0]
    check(nonzero and nonzero == list(range(nonzero[0], nonzero[-1] + 1)),
          "ERS spline region not contiguous")
    check(nonzero[-1] >= len(d2) - 3, "ERS spline region ends before the grid")
    return le[nonzero[0] - 1]


def spline_from(x, y, start):
    """Second derivatives: natural cubic spline (in double) through knots start..end,
    0 below start, where consecutive knots are joined linearly in log-log."""
    check(all(a < b for a, b in zip(x[start:], x[start + 1:])), "edge inside spline region")
    return [0.0] * start + natural_spline_second_derivatives(x[start:], y[start:])


def knot_index_near(x, ln_e, what):
    best = min(range(len(x)), key=lambda i: abs(x[i] - ln_e))
    check(abs(x[best] - ln_e) <= EDGE_MATCH_TOLERANCE, "%s: no knot near %r" % (what, ln_e))
    return best


def merge_plain_duplicates(le, values_list, what):
    """Drops repeated knots that carry identical values in every column (ERS
    repeats a grid point where two of its energy grids meet)."""
    keep = [0]
    for i in range(1, len(le)):
        if le[i] == le[keep[-1]] and all(v[i] == v[keep[-1]] for v in values_list):
            continue
        keep.append(i)
    out_le = [le[i] for i in keep]
    check(all(a < b for a, b in zip(out_le, out_le[1:])), what + ": grid not ascending")
    return out_le, [[v[i] for i in keep] for v in values_list]


def build_scatter_grid(ers, z):
    le, coh, dcoh, inc, dinc = ers.scatter[z]
    check(len(le) == len(coh) == len(inc), "Z %d: scatter columns differ in length" % z)
    for d2 in (dcoh, dinc):
        check(abs(ers_spline_start(le, d2) - math.log(SPLINE_JUNCTION_EV))
              <= EDGE_MATCH_TOLERANCE, "Z %d: ERS scatter spline does not start at the "
              "junction" % z)
    le, (coh, inc) = merge_plain_duplicates(le, [coh, inc], "Z %d scatter" % z)
    x = [f32(v) for v in le]
    check(all(a < b for a, b in zip(x, x[1:])), "Z %d: scatter grid collapses in float" % z)
    s1 = [f32(v) for v in coh]
    s2 = [f32(v) for v in inc]
    start = knot_index_near(x, math.log(SPLINE_JUNCTION_EV), "Z %d scatter" % z)
    return x, s1, spline_from(x, s1, start), s2, spline_from(x, s2, start)


def edge_table_energies_in_range(edge_row, ln_min, ln_max):
    energies = sorted(set(e for e in edge_row if e > 0))
    return [e for e in energies if ln_min < math.log(e) < ln_max]


def build_photo_grid(ers, z, edge_row, notes):
    """The photoabsorption grid with an edge pair at, and only at, every edge-table
    energy inside the grid's range, each pair at float(ln(float(E)))."""
    le, lt, ers_d2 = ers.photo[z]
    check(len(le) == len(lt), "Z %d: photo columns differ in length" % z)
    # Group ERS knots into runs of equal ln E.
    runs = []
    for e, t in zip(le, lt):
        if runs and runs[-1][0] == e:
            runs[-1][1].append(t)
        else:
            runs.append((e, [t]))
    edges = edge_table_energies_in_range(edge_row, le[0], le[-1])
    # Each edge-table energy takes the nearest ERS run with more than one knot.
    used = {}
    for energy in edges:
        target = math.log(energy)
        best = None
        for k, (e, ts) in enumerate(runs):
            if len(ts) > 1 and abs(e - target) <= EDGE_MATCH_TOLERANCE:
                if best is None or abs(e - target) < abs(runs[best][0] - target):
                    best = k
        check(best is not None, "Z %d: no ERS edge near the edge-table energy %r eV"
              % (z, energy))
        check(best not in used, "Z %d: two edge-table energies share one ERS edge" % z)
        used[best] = energy
    # Every edge pair sits at float(ln(float(E))) of the edge table's energy, so
    # that a lookup at that energy meets the pair. ERS's own edge knots differ
    # from it only by ERS's rounding of ln E (at most 5e-5 relative: Bk L2 at
    # 24369.8 instead of 24371 eV); a larger move is reported. A few ERS edges
    # carry no jump (equal values on both sides, e.g. Tl N6, U O4 and N6); they
    # stay pairs, since the edge table has them.
    knots = []    # (ln E as double, ln tau, is_edge_pair_member, edge energy)
    for k, (e, ts) in enumerate(runs):
        if k in used:
            energy = used[k]
            ln_edge = f32(math.log(f32(energy)))
            ers_energy = math.exp(e)
            if abs(ers_energy - energy) > 1e-4 * energy:
                notes.append("Z %d: ERS edge at %.1f eV moved to the edge table's %r eV"
                             % (z, ers_energy, energy))
            knots.append((ln_edge, ts[0], True, energy))
            knots.append((ln_edge, ts[-1], True, energy))
        else:
            check(all(t == ts[0] for t in ts),
                  "Z %d: ERS has an edge at %.1f eV that the edge table lacks"
                  % (z, math.exp(e)))
            knots.append((f32(e), ts[0], False, None))
    # Plain knots that a moved edge pair (or an ordering slip in ERS) leaves out of
    # ascending order are dropped; edge pairs always stay. The one case in this
    # database: Cm lists a 4000 eV knot after its 4009 eV M5 edge (its value is the
    # above-edge one), which is dropped.
    result = []
    for k, knot in enumerate(knots):
        if not knot[2]:
            prev_x = result[-1][0] if result else -math.inf
            next_edges = [q[0] for q in knots[k + 1:] if q[2]]
            next_x = next_edges[0] if next_edges else math.inf
            if not prev_x < knot[0] < next_x:
                notes.append("Z %d: dropped ERS knot at %.2f eV (out of order beside an edge)"
                             % (z, math.exp(knot[0])))
                continue
        result.append(knot)
    x = [k[0] for k in result]
    t = [f32(k[1]) for k in result]
    for a, b, ka, kb in zip(x, x[1:], result, result[1:]):
        check(a < b or (a == b and ka[2] and kb[2] and ka[3] == kb[3]),
              "Z %d: photo grid not ascending" % z)
    pairs = [i for i in range(len(x) - 1) if x[i] == x[i + 1]]
    check(len(pairs) == len(edges), "Z %d: %d edge pairs for %d edges"
          % (z, len(pairs), len(edges)))
    # The spline region begins above the highest edge, but not below the junction.
    start = pairs[-1] + 1 if pairs else 0
    if x[start] < math.log(SPLINE_JUNCTION_EV):
        start = knot_index_near(x, math.log(SPLINE_JUNCTION_EV), "Z %d photo" % z)
    check(abs(x[start] - ers_spline_start(le, ers_d2)) <= EDGE_MATCH_TOLERANCE,
          "Z %d: ERS's photoabsorption spline starts elsewhere" % z)
    return x, t, spline_from(x, t, start)


def build_cross_section_file(ers, edge_table, notes):
    max_z = ers.max_z
    check(sorted(ers.photo) == list(range(1, max_z + 1)), "photo tables not Z 1..maxZ")
    check(sorted(ers.scatter) == list(range(1, max_z + 1)), "scatter tables not Z 1..maxZ")
    blocks = []
    for z in range(1, max_z + 1):
        sx, s1, d1, s2, d2 = build_scatter_grid(ers, z)
        px, pt, pd = build_photo_grid(ers, z, edge_table[z], notes)
        block = bytearray(struct.pack("<i", len(sx)))
        for knot in zip(sx, s1, d1, s2, d2):
            block += struct.pack("<5f", *knot)
        block += struct.pack("<i", len(px))
        for knot in zip(px, pt, pd):
            block += struct.pack("<3f", *knot)
        blocks.append(bytes(block))
    file_max_z = CROSS_SECTION_HELD_Z[-1]
    check(CROSS_SECTION_HELD_Z[0] == max_z + 1, "held cross sections must follow ERS's last Z")
    out = bytearray(struct.pack("<i", file_max_z))
    position = 4 + 24 * (file_max_z + 1)
    out += struct.pack("<iiqii", 0, 0, 0, 0, 0)   # record 0, never read
    last_block_position = position
    for block in blocks:
        out += struct.pack("<iiqii", 0, 0, position, 0, 0)
        last_block_position = position
        position += len(block)
    for _ in CROSS_SECTION_HELD_Z:
        out += struct.pack("<iiqii", 0, 0, last_block_position, 0, 0)
    for block in blocks:
        out += block
    check(len(out) == position, "file size bookkeeping")
    return bytes(out)


# ---------------------------------------------------------------------------
# Yields, Coster-Kronig probabilities, jump ratios
# ---------------------------------------------------------------------------

def build_l_tables(ers):
    """Six per-Z tables, Z 0..110, in the order of REFERENCE_L_ROWS's tuples."""
    tables = [[0.0] * L_TABLE_SIZE for _ in range(6)]
    ck = ers.coster_kronig
    for z in range(12, L_TABLE_ERS_LAST_Z + 1):
        levels = ers.levels[z]
        for k, name in enumerate(("L1", "L2", "L3")):
            value = levels[name][1]
            check(value and value > 0, "ERS has no omega_%s at Z %d" % (name, z))
            tables[k][z] = value
        tables[3][z] = ck[("L1", "L2")][z]
        tables[4][z] = ck[("L1", "L3")][z]
        if z >= 22:
            tables[5][z] = ck[("L2", "L3")][z]
        else:
            check(z not in ck[("L2", "L3")], "ERS has f(L2->L3) below Z 22")
    top = REFERENCE_L_ROWS[110]
    for k in range(6):
        tables[k][110] = float(top[k])
    last = L_TABLE_ERS_LAST_Z
    for z in L_TABLE_DERIVED_Z:
        for k in (0, 1, 2, 4, 5):
            tables[k][z] = tables[k][last] + (tables[k][110] - tables[k][last]) * (
                (z - last) / (110 - last))
        closed = L_TABLE_F12_CLOSED_FROM_Z
        tables[3][z] = 0.0 if z >= closed else tables[3][last] * (closed - z) / (closed - last)
    for z, row in sorted(REFERENCE_L_ROWS.items()):
        for k in range(6):
            check(f32(tables[k][z]) == f32(float(row[k])),
                  "L table %d at Z %d is %r, reference %r" % (k, z, tables[k][z], row[k]))
    return tables


def build_jump_tables(ers):
    tables = {}
    for name, level, first, last in JUMP_TABLES:
        values = [0.0] * JUMP_TABLE_SIZE
        for z in range(first, last + 1):
            entry = ers.levels[z].get(level)
            check(entry is not None and entry[2] is not None and entry[2] > 0,
                  "ERS has no %s jump ratio at Z %d" % (level, z))
            values[z] = entry[2]
        for z, want in REFERENCE_JUMP_RATIOS[level].items():
            check(f32(values[z]) == f32(float(want)),
                  "%s jump ratio at Z %d is %r, reference %r" % (level, z, values[z], want))
        tables[name] = values
    return tables


def ers_ck_value(ers, initial, finals, z):
    parts = [ers.coster_kronig.get((initial, f), {}).get(z) for f in finals]
    if any(p is None for p in parts):
        check(all(p is None for p in parts), "ERS lists only part of %s->N6,7 at Z %d"
              % (initial, z))
        return None
    return round(sum(parts), 9)


def xraylib_ck_value(xraylib, initial, finals, z):
    if len(finals) != 1:
        return None
    macro = getattr(xraylib, "F%s%s_TRANS" % (initial, finals[0][1:]), None)
    if macro is None or not initial.startswith("M"):
        return None
    try:
        return xraylib.CosKronTransProb(z, macro)
    except ValueError:
        return None


def build_ck_lists(ers, xraylib, derived_notes):
    lists = {}
    for name, initial, finals, grid in CK_LISTS:
        held = CK_HELD_NODES[name]
        values = []
        for z in GRIDS[grid]:
            if z == 0:
                values.append(0.0)
                continue
            value = ers_ck_value(ers, initial, finals, z)
            if value is None:
                value = xraylib_ck_value(xraylib, initial, finals, z)
                check(value is None, "xraylib now has %s at Z %d; use it" % (name, z))
            if value is None:
                check(z in held, "%s at Z %d has no source value and no rule" % (name, z))
                value = ers_ck_value(ers, initial, finals, held[z])
                check(value is not None, "%s: held source Z %d has no value" % (name, held[z]))
                derived_notes.append("costerKronig%s node Z %d = %r (ERS value at Z %d held)"
                                     % (name, z, value, held[z]))
            else:
                check(z not in held, "%s at Z %d is listed as held but ERS has it" % (name, z))
            values.append(value)
        for z, want in REFERENCE_CK_VALUES[name].items():
            got = values[GRIDS[grid].index(z)]
            check(f32(got) == f32(want), "%s at Z %d is %r, reference %r" % (name, z, got, want))
        lists[name] = (grid, values)
    return lists


# ---------------------------------------------------------------------------
# C++ output
# ---------------------------------------------------------------------------

def cpp_float(value):
    """Shortest decimal literal that reads back as the same single-precision value."""
    v = f32(float(value))
    check(math.isfinite(v), "non-finite value")
    if v == 0.0:
        return "0.0f"
    for digits in range(1, 10):
        text = "%.*g" % (digits, v)
        if f32(float(text)) == v:
            break
    # repr spells the same decimal in Python's plain style (1000.0, not 1e+03).
    text = repr(float(text))
    check(f32(float(text)) == v, "literal does not round-trip")
    return text + "f"


def cpp_array(decl, values, per_line=8, comments=None):
    lines = [decl + " = {"]
    for start in range(0, len(values), per_line):
        chunk = ", ".join(cpp_float(v) for v in values[start:start + per_line])
        comment = ""
        if comments is not None:
            comment = "  // " + comments(start, min(start + per_line, len(values)) - 1)
        lines.append("    " + chunk + "," + comment)
    lines.append("};")
    return "\n".join(lines)


def file_header(ers):
    return ("// Generated by tools/generate_atomic_data.py from the Elam-Ravel-Sieber tables of\n"
            "// xraydb.sqlite (database version %s) and xraylib; do not edit.\n"
            "#include \"atomic/atomic_tables.h\"\n\n"
            "namespace assay::tables {\n" % ers.version)


def write_edge_table_cpp(ers, table):
    out = [file_header(ers)]
    out.append("// Binding energies in eV, subshells K, L1..L3, M1..M5, N1..N7, O1..O7, "
               "P1..P4, Q1.")
    out.append("const float edgeEnergyEv[kEdgeTableMaxZ + 1][kSubshellCount] = {")
    for z, row in enumerate(table):
        out.append("    // Z %d" % z)
        out.append("    {")
        for start in range(0, len(row), 7):
            out.append("        " + ", ".join(cpp_float(v) for v in row[start:start + 7]) + ",")
        out.append("    },")
    out.append("};")
    out.append("\n}  // namespace assay::tables\n")
    return "\n".join(out)


def z_range_comment(start, end):
    return "Z %d..%d" % (start, end)


def write_yield_tables_cpp(ers, l_tables, jump_tables, ck_lists):
    out = [file_header(ers)]
    l_names = ["yieldL1", "yieldL2", "yieldL3",
               "costerKronigL1L2", "costerKronigL1L3", "costerKronigL2L3"]
    for name, values in zip(l_names, l_tables):
        out.append(cpp_array("const float %s[kLTableSize]" % name, values,
                             comments=z_range_comment))
        out.append("")
    for name, _, _, _ in JUMP_TABLES:
        out.append(cpp_array("const float %s[kJumpTableSize]" % name, jump_tables[name],
                             comments=z_range_comment))
        out.append("")
    sizes = {"gridM": "kGridMSize", "gridM45": "kGridM45Size", "gridN": "kGridNSize",
             "gridN47": "kGridN47Size"}
    for grid, nodes in GRIDS.items():
        out.append(cpp_array("const float %s[%s]" % (grid, sizes[grid]), nodes))
        out.append("")
    for name, grid, values in FIXED_YIELD_NODES:
        check(len(values) == len(GRIDS[grid]), name + ": node count")
        out.append(cpp_array("const float %s[%s]" % (name, sizes[grid]), values))
        out.append("")
    for name, _, _, grid in CK_LISTS:
        grid_name, values = ck_lists[name]
        out.append(cpp_array("const float costerKronig%s[%s]" % (name, sizes[grid_name]),
                             values))
        out.append("")
    out.append("}  // namespace assay::tables\n")
    return "\n".join(out)


# ---------------------------------------------------------------------------

def default_output_dir():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "atomic",
                        "generated")


def output_only_main(name, generate, argv):
    """The command line of a generator that reads xraylib alone: [OUTPUT_DIR]."""
    if len(argv) > 2 or (len(argv) == 2 and argv[1] in ("-h", "--help")):
        sys.stderr.write("usage: %s.py [OUTPUT_DIR]\n" % name)
        return 2
    output_dir = argv[1] if len(argv) == 2 else default_output_dir()
    try:
        generate(output_dir, verbose=os.environ.get("ATOMIC_DATA_VERBOSE") == "1")
    except GenerationError as err:
        sys.stderr.write("%s: %s\n" % (name, err))
        return 1
    return 0


def generate(sqlite_path, output_dir, verbose=False):
    ers = ErsDatabase(sqlite_path)
    xraylib = import_xraylib()
    edge_table = build_edge_table(ers, xraylib)
    notes = []
    xsect = build_cross_section_file(ers, edge_table, notes)
    derived = []
    files = {
        "xrayxsct.dat": xsect,
        "edge_energy_table.cpp": write_edge_table_cpp(ers, edge_table).encode("ascii"),
        "yield_tables.cpp": write_yield_tables_cpp(
            ers, build_l_tables(ers), build_jump_tables(ers),
            build_ck_lists(ers, xraylib, derived)).encode("ascii"),
    }
    os.makedirs(output_dir, exist_ok=True)
    for name, data in sorted(files.items()):
        with open(os.path.join(output_dir, name), "wb") as f:
            f.write(data)
    if verbose:
        nonzero = sum(1 for row in edge_table for e in row if e > 0)
        print("edge energies: %d nonzero" % nonzero)
        print("xrayxsct.dat: maxZ %d, %d bytes" % (ers.max_z, len(xsect)))
        for line in notes + derived:
            print(line)
    return files


def main(argv):
    if len(argv) not in (2, 3) or argv[1] in ("-h", "--help"):
        sys.stderr.write("usage: generate_atomic_data.py XRAYDB_SQLITE [OUTPUT_DIR]\n")
        return 2
    output_dir = argv[2] if len(argv) == 3 else default_output_dir()
    try:
        generate(argv[1], output_dir, verbose=os.environ.get("ATOMIC_DATA_VERBOSE") == "1")
    except GenerationError as err:
        sys.stderr.write("generate_atomic_data: %s\n" % err)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
