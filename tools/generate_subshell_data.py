#!/usr/bin/python3
"""Generates the built-in subshell photoionisation tables of assaycore.

Usage: generate_subshell_data.py [OUTPUT_DIR]

Reads, through xraylib's functions, the partial (subshell) photoionisation cross
sections of L. Kissel that xraylib distributes (CS_Photo_Partial, cm2/g, tabulated
to 300 keV) and xraylib's edge energies (EdgeEnergy). Writes into OUTPUT_DIR
(default: atomic/generated of this checkout):

  subshell_tables.cpp   for Z 1..98 and the subshells K, L1..L3, M1..M5 (the
                        library's edge indices 0..8): the edge energy in eV and
                        the cross section at E = edge * ratio for every ratio of
                        one grid shared by all subshells

The grid is this generator's choice (below); every node value is xraylib's at
that node, rounded to single precision, except where a named rule below says
otherwise, with the reason for it. The output is deterministic: the same xraylib
gives byte-identical files. The generator checks its tables against xraylib
between the nodes, interpolated the way atomic/subshell_photo.cpp interpolates
them.
"""

import bisect
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate_atomic_data import (  # noqa: E402  (shares the float and C++ helpers)
    SUBSHELLS, GenerationError, check, cpp_float, f32, import_xraylib,
    output_only_main)

PHOTO_MAX_Z = 98
# K, L1..L3, M1..M5: the library's edge indices 0..8.
PHOTO_SUBSHELLS = SUBSHELLS[:9]

# Ratio grid E / E_edge. xraylib bridges the gap between its edge energy and the
# first energy of Kissel's table by extrapolation, so its curve has a kink (or a
# steep step) mostly within the first 3 % above edges above 1 keV; d subshells
# then rise to a delayed maximum up to 35 % above the edge. Near the edge the
# nodes are therefore log-spaced in r - 1 (20 per decade from 1e-4 to 0.1, 61
# nodes), above r = 1.1 log-spaced in r (30 per decade to 1000, 89 more). With 20
# per decade above 1.1 the largest difference away from kinks grows from 0.62 %
# to 1.3 % and that across the tail breaks (below) from 4.8 % to 7.3 %; with 10
# per decade near the edge the onset's grows from 23 % to 73 %. Each node is
# rounded (r - 1 to three significant digits, r to four) so that no last-digit
# difference of pow between platforms can move it.
NEAR_EDGE_FIRST = 1e-4
NEAR_EDGE_LAST = 0.1
NEAR_EDGE_INTERVALS = 60
RATIO_LAST = 1000.0
FAR_INTERVALS = 89

# Derived rule, gaps: xraylib refuses a few narrow windows (each under 0.13 % of
# the energy) inside its table, most where it joins its edge energy to Kissel's
# first tabulated energy within 0.4 % above the edge (39 nodes of 40 today;
# the other is manganese L2 1.8 % above its edge). A node in one takes the log-log
# interpolation between xraylib's values at the nearest energies it answers on
# either side, searched in steps of GAP_STEP.
GAP_STEP = 1e-5
GAP_MAX_STEPS = 2000
GAP_MAX_COUNT = 50

# Derived rule, beyond the table: Kissel's table ends at 300 keV (50 to 100 keV for
# H..O), short of a grid that reaches 1000 times the edge. Nodes above the last
# one xraylib answers continue its last interval log-log, as the library does
# above the last node; they matter only for H..O between 50 and 200 keV.

# Derived rule, underflow: for H..Li xraylib's values fall to 1e-127 cm2/g at tens
# of keV, beyond single precision and far below any measurable absorption. A node
# below this value holds 0, and the library gives 0 on an interval that touches
# such a node.
TINY_CM2_G = 1e-30

# What the generator holds its tables to, interpolated as the library does,
# against xraylib between the nodes, from 1 keV (where the library's line models
# start) to 200 keV. Below 1 keV the differences are reported only: the valence
# structure of outer subshells of light elements is beyond a shared grid.
CHECKED_FROM_KEV = 1.0
CHECKED_TO_KEV = 200.0
# A subshell below this fraction of the element's total attenuation (CS_Total) at
# that energy moves no result and is not held to a tolerance.
NEGLIGIBLE_FRACTION = 1e-3
# Away from xraylib's kinks: within 1 % (0.62 % measured, iodine M2 at 1.06 keV).
INTERPOLATION_TOLERANCE = 0.01
# Within ONSET_RATIO of the edge the grid, dense as it is, cannot follow every
# kink xraylib leaves where it joins its edge to Kissel's table (23 % measured,
# radium M4 0.33 % above its edge).
ONSET_RATIO = 1.05
ONSET_TOLERANCE = 0.3
# Kissel's values in xraylib break off steeply above a subshell-dependent energy
# (K: 30 times the edge for Z 1..29; L, M: 250 to 1000 times): the slope of
# ln sigma against ln E jumps by more than TAIL_BREAK_JUMP between 0.5 % steps,
# and beyond it the curve falls faster and faster (xraylib issue 227: hydrogen
# far below EPDL97 above 1 keV). From the interval holding the first such break
# on, the check allows TAIL_TOLERANCE (4.8 % measured, sulfur M1 at 10.5 keV).
TAIL_BREAK_JUMP = 0.5
TAIL_BREAK_STEP = 1.005
# The search starts 1.5 times above the edge and not below 100 eV, where outer
# subshells of light elements show valence structure rather than a break (the
# breaks of H and He K lie at 0.4 and 0.7 keV, those of all others above 1.5 keV).
TAIL_BREAK_FROM_RATIO = 1.5
TAIL_BREAK_FROM_KEV = 0.1
TAIL_TOLERANCE = 0.08
# Above the last node the library extrapolates the last interval. Below 200 keV
# that concerns edges under 200 eV only (K of H..B, L of H..Cl, M of H..Zr), none
# with lines the library analyses; reported only. Where such a subshell holds 1 %
# of the attenuation or more the power law stays within 3 % of xraylib (77 % at
# 0.4 %: aluminium M1 at 4.2 keV, 6000 times its 0.7 eV edge), but far
# out a shallow valence slope stays above xraylib's collapsing values (aluminium
# M1 at 40 keV: 0.02 against 3e-10 cm2/g, 3.7 % of aluminium's attenuation;
# giving 0 instead would be 4 % off at 1.5 keV).


# ---------------------------------------------------------------------------
# Grid and source reading
# ---------------------------------------------------------------------------

def ratio_grid():
    near = [1.0 + float("%.3g" % (NEAR_EDGE_FIRST * (NEAR_EDGE_LAST / NEAR_EDGE_FIRST)
                                   ** (i / NEAR_EDGE_INTERVALS)))
            for i in range(NEAR_EDGE_INTERVALS + 1)]
    start = near[-1]
    far = [float("%.4g" % (start * (RATIO_LAST / start) ** (i / FAR_INTERVALS)))
           for i in range(1, FAR_INTERVALS + 1)]
    return near + far


def shell_macro(xraylib, name):
    return getattr(xraylib, name + "_SHELL")


def edge_ev(xraylib, z, name):
    """xraylib's edge energy in eV, rounded to single precision; 0 without one."""
    try:
        kev = xraylib.EdgeEnergy(z, shell_macro(xraylib, name))
    except ValueError:
        return 0.0
    return f32(kev * 1000.0) if kev > 0 else 0.0


def answer(xraylib, z, shell, kev):
    """xraylib's cross section (cm2/g) at kev, None where it refuses."""
    try:
        return xraylib.CS_Photo_Partial(z, shell, kev)
    except ValueError:
        return None


def bridge_gap(xraylib, z, shell, kev, edge_kev):
    """Gap rule: log-log between the nearest energies on either side that xraylib answers."""
    below = above = None
    for k in range(1, GAP_MAX_STEPS + 1):
        e = kev * (1.0 - k * GAP_STEP)
        if e <= edge_kev:
            break
        v = answer(xraylib, z, shell, e)
        if v is not None:
            below = (e, v)
            break
    for k in range(1, GAP_MAX_STEPS + 1):
        e = kev * (1.0 + k * GAP_STEP)
        v = answer(xraylib, z, shell, e)
        if v is not None:
            above = (e, v)
            break
    check(above is not None, "Z %d shell %d: xraylib refuses %r keV and above" % (z, shell, kev))
    if below is None:
        return above[1]
    (e0, v0), (e1, v1) = below, above
    if v0 <= 0 or v1 <= 0:
        return v0 + (v1 - v0) * (kev - e0) / (e1 - e0)
    return log_log(e0, e1, v0, v1, kev)


def log_log(x0, x1, y0, y1, x):
    return y0 * (y1 / y0) ** (math.log(x / x0) / math.log(x1 / x0))


def build_row(xraylib, z, name, edge, grid, gaps):
    """Node values (cm2/g, single precision) of one subshell, and the index of the
    last node xraylib answers."""
    shell = shell_macro(xraylib, name)
    energies = [edge * r / 1000.0 for r in grid]
    answers = [answer(xraylib, z, shell, kev) for kev in energies]
    answered = [i for i, v in enumerate(answers) if v is not None]
    check(answered, "xraylib has no cross section for Z %d %s" % (z, name))
    last = answered[-1]
    check(last >= 1, "Z %d %s: xraylib answers one node only" % (z, name))
    values = []
    for i in range(last + 1):
        v = answers[i]
        if v is None:
            v = bridge_gap(xraylib, z, shell, energies[i], edge / 1000.0)
            gaps.append((z, name, grid[i]))
        check(v >= 0 and math.isfinite(v), "Z %d %s: xraylib gives %r" % (z, name, v))
        values.append(v)
    for i in range(last + 1, len(grid)):
        y0, y1 = values[last - 1], values[last]
        values.append(log_log(grid[last - 1], grid[last], y0, y1, grid[i])
                      if y0 > 0 and y1 > 0 else 0.0)
    row = [f32(v) if v >= TINY_CM2_G else 0.0 for v in values]
    check(row[0] > 0, "Z %d %s: no cross section at the first node" % (z, name))
    first_zero = next((i for i, v in enumerate(row) if v == 0.0), len(row))
    check(all(v == 0.0 for v in row[first_zero:]),
          "Z %d %s: a zero node before nonzero ones" % (z, name))
    # The library extrapolates the last interval: it must fall.
    check(row[-1] < row[-2] or row[-1] == 0.0, "Z %d %s: rising at the last node" % (z, name))
    return row, last


def build_tables(xraylib, grid):
    """Edges [Z][shell] (eV) and rows [Z][shell][node]; Z 0 and absent subshells zero."""
    zeros = [0.0] * len(grid)
    edges = [[0.0] * len(PHOTO_SUBSHELLS)]
    rows = [[zeros] * len(PHOTO_SUBSHELLS)]
    ends = {}
    gaps = []
    for z in range(1, PHOTO_MAX_Z + 1):
        edge_row, z_rows = [], []
        for name in PHOTO_SUBSHELLS:
            edge = edge_ev(xraylib, z, name)
            if edge == 0.0:
                edge_row.append(0.0)
                z_rows.append(zeros)
                continue
            row, last = build_row(xraylib, z, name, edge, grid, gaps)
            edge_row.append(edge)
            z_rows.append(row)
            ends[(z, name)] = last
        edges.append(edge_row)
        rows.append(z_rows)
    check(len(gaps) <= GAP_MAX_COUNT, "%d nodes fall into gaps of xraylib's table; revisit "
          "the gap rule" % len(gaps))
    return edges, rows, ends, gaps


# ---------------------------------------------------------------------------
# Checks
# ---------------------------------------------------------------------------

def interpolate(grid, row, ratio):
    """The library's value at E = edge * ratio (ratio >= 1)."""
    if ratio <= grid[0]:
        return row[0]
    i = min(max(bisect.bisect_right(grid, ratio), 1), len(grid) - 1) - 1
    y0, y1 = row[i], row[i + 1]
    if y0 <= 0 or y1 <= 0:
        return 0.0
    return log_log(grid[i], grid[i + 1], y0, y1, ratio)


def tail_break(xraylib, z, shell, edge_kev):
    """Ratio of the first break of xraylib's curve in its tail, if any."""
    step = math.log(TAIL_BREAK_STEP)
    r = max(TAIL_BREAK_FROM_RATIO, TAIL_BREAK_FROM_KEV / edge_kev)
    previous_value = answer(xraylib, z, shell, edge_kev * r)
    previous_slope = None
    while r < RATIO_LAST and edge_kev * r <= CHECKED_TO_KEV:
        r_next = r * TAIL_BREAK_STEP
        value = answer(xraylib, z, shell, edge_kev * r_next)
        if value is None or previous_value is None or value <= 0 or previous_value <= 0:
            previous_slope = None
        else:
            slope = math.log(value / previous_value) / step
            if previous_slope is not None and abs(slope - previous_slope) > TAIL_BREAK_JUMP:
                return r
            previous_slope = slope
        r, previous_value = r_next, value
    return None


def total_attenuation(xraylib, z, kev):
    """CS_Total, cm2/g; where its tables end (a few eV), the photoionisation alone."""
    try:
        return xraylib.CS_Total(z, kev)
    except ValueError:
        return xraylib.CS_Photo_Total(z, kev)


def probe_ratios(grid, edge_kev):
    """Ratios at which the check compares: seven inside every interval, two between
    the edge and the first node, and a few above the last node up to CHECKED_TO_KEV."""
    points = [(1.0 + (grid[0] - 1.0) * t, 0) for t in (0.3, 0.7)]
    for i, (a, b) in enumerate(zip(grid, grid[1:])):
        for t in (0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875):
            points.append((math.exp(math.log(a) + t * (math.log(b) - math.log(a))), i + 1))
    r = grid[-1] * 1.5
    while edge_kev * r <= CHECKED_TO_KEV:
        points.append((r, len(grid)))
        r *= 2.0
    return points


def check_tables(xraylib, grid, edges, rows):
    check(all(a < b for a, b in zip(grid, grid[1:])), "ratio grid not ascending")
    check(grid[0] > 1.0 and grid[-1] == RATIO_LAST, "ratio grid ends moved")
    zones = ("main", "onset", "tail", "beyond the grid", "below 1 keV")
    worst = {zone: (0.0, None) for zone in zones}
    for z in range(1, PHOTO_MAX_Z + 1):
        for s, name in enumerate(PHOTO_SUBSHELLS):
            edge = edges[z][s]
            if edge == 0.0:
                check(all(v == 0.0 for v in rows[z][s]), "Z %d %s: values without an edge"
                      % (z, name))
                continue
            shell = shell_macro(xraylib, name)
            edge_kev = edge / 1000.0
            broken_at = tail_break(xraylib, z, shell, edge_kev)
            for ratio, upper in probe_ratios(grid, edge_kev):
                kev = edge_kev * ratio
                if kev > CHECKED_TO_KEV:
                    continue
                want = answer(xraylib, z, shell, kev)
                if want is None:
                    continue
                if kev < CHECKED_FROM_KEV:
                    zone = "below 1 keV"
                elif upper == len(grid):
                    zone = "beyond the grid"
                elif ratio < ONSET_RATIO:
                    zone = "onset"
                elif broken_at is not None and grid[min(upper, len(grid) - 1)] >= broken_at:
                    zone = "tail"
                else:
                    zone = "main"
                if want <= 0:
                    continue
                error = abs(interpolate(grid, rows[z][s], ratio) / want - 1.0)
                if error <= worst[zone][0] or want < NEGLIGIBLE_FRACTION * total_attenuation(
                        xraylib, z, kev):
                    continue
                worst[zone] = (error, (z, name, ratio, kev))
    for zone, tolerance in (("main", INTERPOLATION_TOLERANCE), ("onset", ONSET_TOLERANCE),
                            ("tail", TAIL_TOLERANCE)):
        error, where = worst[zone]
        check(error <= tolerance, "%s: interpolated %.2f %% from xraylib at (Z, subshell, "
              "ratio, keV) %r" % (zone, 100 * error, where))
    return worst


# ---------------------------------------------------------------------------
# C++ output
# ---------------------------------------------------------------------------

def cpp_values(values, indent, per_line):
    return [indent + ", ".join(cpp_float(v) for v in values[start:start + per_line]) + ","
            for start in range(0, len(values), per_line)]


def write_subshell_tables_cpp(version, grid, edges, rows):
    guard = ("              \"atomic/subshell_tables.h differs from "
             "tools/generate_subshell_data.py\");")
    out = [
        "// Generated by tools/generate_subshell_data.py from xraylib %s (L. Kissel's subshell"
        % version,
        "// photoionisation cross sections, CS_Photo_Partial, and EdgeEnergy); do not edit.",
        "#include \"atomic/subshell_tables.h\"",
        "",
        "namespace assay::tables {",
        "",
        "static_assert(kPartialPhotoMaxZ == %d && kPartialPhotoShellCount == %d &&"
        % (PHOTO_MAX_Z, len(PHOTO_SUBSHELLS)),
        "                  kPartialPhotoRatioCount == %d," % len(grid),
        guard,
        "",
        "const float partialPhotoRatio[kPartialPhotoRatioCount] = {",
    ]
    out += cpp_values(grid, "    ", 8)
    out += ["};", "",
            "const float partialPhotoEdgeEv[kPartialPhotoMaxZ + 1][kPartialPhotoShellCount] = {"]
    for z, row in enumerate(edges):
        out.append("    {" + ", ".join(cpp_float(v) for v in row) + "},  // Z %d" % z)
    out += ["};", "",
            "const float partialPhotoXsect[kPartialPhotoMaxZ + 1][kPartialPhotoShellCount]",
            "                            [kPartialPhotoRatioCount] = {"]
    for z, z_rows in enumerate(rows):
        out.append("    // Z %d" % z)
        out.append("    {")
        for name, row in zip(PHOTO_SUBSHELLS, z_rows):
            if all(v == 0.0 for v in row):
                out.append("        {},  // %s: none" % name)
                continue
            out.append("        // %s" % name)
            out.append("        {")
            out += cpp_values(row, "            ", 6)
            out.append("        },")
        out.append("    },")
    out += ["};", "", "}  // namespace assay::tables", ""]
    return "\n".join(out)


# ---------------------------------------------------------------------------

def generate(output_dir, verbose=False):
    xraylib = import_xraylib()
    grid = [f32(v) for v in ratio_grid()]
    edges, rows, ends, gaps = build_tables(xraylib, grid)
    worst = check_tables(xraylib, grid, edges, rows)
    text = write_subshell_tables_cpp(xraylib.__version__, grid, edges, rows)
    os.makedirs(output_dir, exist_ok=True)
    with open(os.path.join(output_dir, "subshell_tables.cpp"), "wb") as f:
        f.write(text.encode("ascii"))
    if verbose:
        present = len(ends)
        continued = sum(1 for last in ends.values() if last < len(grid) - 1)
        print("grid: %d ratios from %r to %r; %d subshells, %d continued beyond xraylib's table"
              % (len(grid), grid[0], grid[-1], present, continued))
        for z, name, ratio in gaps:
            print("gap rule: Z %d %s at ratio %r" % (z, name, ratio))
        for zone, (error, where) in worst.items():
            print("%s: largest interpolation difference from xraylib %.3f %% at "
                  "(Z, subshell, ratio, keV) %r" % (zone, 100 * error, where))
    return text


def main(argv):
    return output_only_main("generate_subshell_data", generate, argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
