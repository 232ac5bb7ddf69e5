#!/usr/bin/python3
"""Generates the built-in atomic scattering tables of assaycore.

Usage: generate_scatter_data.py [OUTPUT_DIR]

Reads, through xraylib's functions, the atomic form factors F(x, Z) (FF_Rayl)
and incoherent scattering functions S(x, Z) (SF_Compt) of Hubbell et al.,
J. Phys. Chem. Ref. Data 4 (1975) 471, and the total Compton profiles J(pz, Z)
(ComptonProfile) of Biggs, Mendelsohn & Mann, At. Data Nucl. Data Tables 16
(1975) 201. Writes into OUTPUT_DIR (default: atomic/generated of this checkout):

  scatter_tables.cpp   F and S for Z 1..100 on one grid of the momentum
                       transfer x = sin(theta/2)/lambda (1/Angstrom), and J
                       for Z 1..100 on one grid of pz (atomic units)

The grids are this generator's choice (below); every node value is xraylib's at
that node, rounded to single precision. The output is deterministic: the same
xraylib gives byte-identical files. Every value that does not come straight
from xraylib is listed below in a named rule, with the reason for it. The
generator checks its tables against xraylib between the nodes, interpolated the
way atomic/scattering.cpp interpolates them.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from generate_atomic_data import (  # noqa: E402  (shares the float and C++ helpers)
    GenerationError, check, cpp_float, f32, import_xraylib, output_only_main)

SCATTER_MAX_Z = 100


def log_spaced(low, high, count, include_high):
    """count nodes from low towards high, equally spaced in ln x, each rounded to
    four significant digits (a readable table that no last-digit difference of
    pow between platforms can move)."""
    steps = count - 1 if include_high else count
    return [float("%.4g" % (low * (high / low) ** (i / steps))) for i in range(count)]


# Momentum-transfer grid, 1/Angstrom. Between the nodes of Hubbell's tables
# (0.001, 0.005, 0.01, ... 20, 50, 80, 100, ...) xraylib's values follow a smooth
# curve that bends by a few percent in F beyond x = 1 (the tables give F to three
# or four digits); a log-spaced grid alone (100 nodes over 1e-3..1e2) stays
# within 1 % of it only below x = 1. So the grid is denser above x = 0.2: 13
# nodes per decade below, 35 from 0.2 to 20, where x of X-ray scattering lies
# (8 keV backscatter 0.65, 100 keV 8). log-log interpolation on it stays within
# 1 % of xraylib from 0.001 to 20 wherever F or S exceeds 1 % of Z (largest
# 0.98 %, F of fluorine at x = 4; the check below stops beyond 1.5 %). Above 20 xraylib's curve dips below zero for F of light elements (H..Ne
# between 20 and 50: F(30, 1) = -4e-8), so the grid takes only Hubbell's nodes
# 50, 80 and 100 there, where xraylib returns the tabulated values, and the
# library joins them log-log.
MOMENTUM_TRANSFER_GRID = ([0.0] + log_spaced(1e-3, 0.2, 30, False)
                          + log_spaced(0.2, 20.0, 71, True) + [50.0, 80.0, 100.0])

# pz grid, atomic units. J is flat at pz = 0 and falls over about one unit for
# valence electrons, then decays as a power of pz: 0.05 steps to 0.5, 0.1 to 2,
# 0.25 to 4, 0.5 to 10, then widening steps to Biggs' last point, 100.
PROFILE_MOMENTUM_GRID = (
    [round(0.05 * i, 2) for i in range(10)] + [round(0.5 + 0.1 * i, 2) for i in range(16)]
    + [round(2.25 + 0.25 * i, 2) for i in range(8)] + [round(4.5 + 0.5 * i, 2) for i in range(12)]
    + [11.0, 12.0, 13.0, 14.0, 15.0, 16.0, 18.0, 20.0, 22.5, 25.0, 27.5, 30.0, 35.0, 40.0,
       45.0, 50.0, 60.0, 70.0, 80.0, 90.0, 100.0])

# Interpolation of J (atomic/scattering.cpp does the same): ln J linear in pz on
# intervals starting below this pz, where J is flat near 0 and ln pz is a poor
# variable; ln J linear in ln pz from it on, where J falls as a power of pz.
PROFILE_LOG_LOG_FROM_AU = 1.0

# Derived rule, S(0, Z) = 0: xraylib refuses SF_Compt at x = 0 (its table starts
# at 0.001); S vanishes there by its definition (no momentum transfer, no
# incoherent scatter; Hubbell et al. 1975).
INCOHERENT_AT_ZERO = 0.0

# Derived rule for Z 99 and 100: xraylib's F and S end at californium (Z 98),
# and an einsteinium or fermium sample must still be computable. Each takes
# californium's F and S scaled by Z / 98, which keeps F(0) = Z and S -> Z at large
# x (one more 5f electron changes the shape itself little). Their Compton
# profiles are xraylib's own (its Biggs table reaches Z 102).
FORM_FACTOR_SCALED_Z = (99, 100)
FORM_FACTOR_LAST_Z = 98

# Accuracy the generator demands of its own tables, interpolated as the library
# does, against xraylib between the nodes (a margin over the 1 % they reach, so
# that a small change of xraylib's is reported only when it matters).
INTERPOLATION_TOLERANCE = 0.015
# F or S below this fraction of Z, or J below this fraction of J(0), contribute
# nothing measurable, and xraylib's curve there reflects the few digits of the
# source tables rather than physics; they are not held to the tolerance.
NEGLIGIBLE_SCATTER_FRACTION = 0.01
NEGLIGIBLE_PROFILE_FRACTION = 1e-3
CHECKED_X_RANGE = (1e-3, 20.0)
# The total profile is normalised to the electron count: the integral of J over
# pz from -inf to inf is Z (Biggs et al. 1975). The table ends at 100 a.u. and
# xraylib's curve wiggles in the far tail of heavy elements (Au 0.3 % short).
PROFILE_NORMALISATION_TOLERANCE = 0.01


# ---------------------------------------------------------------------------
# Source reading
# ---------------------------------------------------------------------------

def build_scatter_rows(xraylib, grid):
    """F and S rows for Z 0..100 (row 0 zeros) at the float nodes of grid."""
    form = [[0.0] * len(grid)]
    incoherent = [[0.0] * len(grid)]
    for z in range(1, SCATTER_MAX_Z + 1):
        if z in FORM_FACTOR_SCALED_Z:
            for function in (xraylib.FF_Rayl, xraylib.SF_Compt):
                try:
                    function(z, 1.0)
                except ValueError:
                    continue
                raise GenerationError("xraylib now has F and S for Z %d; revisit "
                                      "FORM_FACTOR_SCALED_Z" % z)
            scale = z / FORM_FACTOR_LAST_Z
            form.append([v * scale for v in form[FORM_FACTOR_LAST_Z]])
            incoherent.append([v * scale for v in incoherent[FORM_FACTOR_LAST_Z]])
            continue
        f_row = [xraylib.FF_Rayl(z, x) for x in grid]
        s_row = [INCOHERENT_AT_ZERO] + [xraylib.SF_Compt(z, x) for x in grid[1:]]
        check(f_row[0] == z, "F(0, %d) is %r, not Z" % (z, f_row[0]))
        form.append(f_row)
        incoherent.append(s_row)
    return form, incoherent


def build_profile_rows(xraylib, grid):
    rows = [[0.0] * len(grid)]
    for z in range(1, SCATTER_MAX_Z + 1):
        rows.append([xraylib.ComptonProfile(z, p) for p in grid])
    return rows


# ---------------------------------------------------------------------------
# Checks
# ---------------------------------------------------------------------------

def interval(grid, v):
    """Index i of the interval [grid[i], grid[i + 1]] holding v."""
    lo, hi = 0, len(grid) - 1
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if grid[mid] <= v:
            lo = mid
        else:
            hi = mid
    return lo


def log_log(x0, x1, y0, y1, x):
    t = math.log(x / x0) / math.log(x1 / x0)
    return y0 * (y1 / y0) ** t


def interpolate_scatter(grid, row, x):
    i = interval(grid, x)
    check(i >= 1, "checked x below the first log node")
    return log_log(grid[i], grid[i + 1], row[i], row[i + 1], x)


def interpolate_profile(grid, row, pz):
    i = interval(grid, pz)
    if grid[i] < PROFILE_LOG_LOG_FROM_AU:
        t = (pz - grid[i]) / (grid[i + 1] - grid[i])
        return row[i] * (row[i + 1] / row[i]) ** t
    return log_log(grid[i], grid[i + 1], row[i], row[i + 1], pz)


def profile_integral(grid, row):
    """Integral of the interpolated J from 0 to the last node, exact per interval."""
    total = 0.0
    for i in range(len(grid) - 1):
        p0, p1, j0, j1 = grid[i], grid[i + 1], row[i], row[i + 1]
        if j0 == j1:
            total += j0 * (p1 - p0)
        elif p0 < PROFILE_LOG_LOG_FROM_AU:
            total += (p1 - p0) * (j1 - j0) / math.log(j1 / j0)
        else:
            k = math.log(j1 / j0) / math.log(p1 / p0)
            total += (j0 * p0 * ((p1 / p0) ** (k + 1) - 1) / (k + 1) if k != -1
                      else j0 * p0 * math.log(p1 / p0))
    return total


def probe_points(grid, low, high):
    """Three points inside every grid interval within [low, high]."""
    points = []
    for a, b in zip(grid, grid[1:]):
        if a <= 0 or b <= low or a >= high:
            continue
        for t in (0.25, 0.5, 0.75):
            v = math.exp(math.log(a) + t * (math.log(b) - math.log(a)))
            if low <= v <= high:
                points.append(v)
    return points


def check_tables(xraylib, x_grid, form, incoherent, p_grid, profile):
    check(all(a < b for a, b in zip(x_grid, x_grid[1:])), "x grid not ascending")
    check(all(a < b for a, b in zip(p_grid, p_grid[1:])), "pz grid not ascending")
    check(p_grid[0] == 0.0 and PROFILE_LOG_LOG_FROM_AU in p_grid, "pz grid lacks its joints")
    worst = {"F": (0.0, None), "S": (0.0, None), "J": (0.0, None)}
    x_probes = probe_points(x_grid, *CHECKED_X_RANGE)
    p_probes = [(a + b) / 2 for a, b in zip(p_grid, p_grid[1:])]
    for z in range(1, SCATTER_MAX_Z + 1):
        # Log interpolation needs positive values at every node it joins.
        check(all(v > 0 for v in form[z]), "F(x, %d) not positive on the grid" % z)
        check(all(v > 0 for v in incoherent[z][1:]), "S(x, %d) not positive on the grid" % z)
        check(all(v > 0 for v in profile[z]), "J(pz, %d) not positive on the grid" % z)
        check(abs(incoherent[z][-1] / z - 1) < 1e-3, "S(100, %d) is not Z" % z)
        norm = 2 * profile_integral(p_grid, profile[z])
        check(abs(norm / z - 1) <= PROFILE_NORMALISATION_TOLERANCE,
              "J of Z %d integrates to %r electrons" % (z, norm))
        if z not in FORM_FACTOR_SCALED_Z:
            for name, row, source in (("F", form[z], xraylib.FF_Rayl),
                                      ("S", incoherent[z], xraylib.SF_Compt)):
                for x in x_probes:
                    want = source(z, x)
                    if want < NEGLIGIBLE_SCATTER_FRACTION * z:
                        continue
                    error = abs(interpolate_scatter(x_grid, row, x) / want - 1)
                    if error > worst[name][0]:
                        worst[name] = (error, (z, x))
        for pz in p_probes:
            want = xraylib.ComptonProfile(z, pz)
            if want < NEGLIGIBLE_PROFILE_FRACTION * profile[z][0]:
                continue
            error = abs(interpolate_profile(p_grid, profile[z], pz) / want - 1)
            if error > worst["J"][0]:
                worst["J"] = (error, (z, pz))
    for name, (error, where) in sorted(worst.items()):
        check(error <= INTERPOLATION_TOLERANCE, "%s interpolated %.2f %% from xraylib at %r"
              % (name, 100 * error, where))
    return worst


# ---------------------------------------------------------------------------
# C++ output
# ---------------------------------------------------------------------------

def cpp_rows(decl, rows, per_line=5):
    out = [decl + " = {"]
    for z, row in enumerate(rows):
        out.append("    // Z %d" % z)
        out.append("    {")
        for start in range(0, len(row), per_line):
            out.append("        " + ", ".join(cpp_float(v) for v in row[start:start + per_line])
                       + ",")
        out.append("    },")
    out.append("};")
    return "\n".join(out)


def cpp_list(decl, values, per_line=8):
    out = [decl + " = {"]
    for start in range(0, len(values), per_line):
        out.append("    " + ", ".join(cpp_float(v) for v in values[start:start + per_line]) + ",")
    out.append("};")
    return "\n".join(out)


def write_scatter_tables_cpp(version, x_grid, form, incoherent, p_grid, profile):
    out = [
        "// Generated by tools/generate_scatter_data.py from xraylib %s (Hubbell's atomic form"
        % version,
        "// factors and incoherent scattering functions, Biggs' Compton profiles); do not edit.",
        "#include \"atomic/scatter_tables.h\"",
        "",
        "namespace assay::tables {",
        "",
        "static_assert(kScatterMaxZ == %d && kMomentumTransferCount == %d &&"
        % (SCATTER_MAX_Z, len(x_grid)),
        "                  kProfileMomentumCount == %d," % len(p_grid),
        "              \"atomic/scatter_tables.h differs from tools/generate_scatter_data.py\");",
        "static_assert(kProfileLogLogFromAu == %s," % cpp_float(PROFILE_LOG_LOG_FROM_AU),
        "              \"atomic/scatter_tables.h differs from tools/generate_scatter_data.py\");",
        "",
        cpp_list("const float scatterMomentumTransfer[kMomentumTransferCount]", x_grid),
        "",
        cpp_rows("const float rayleighFormFactor[kScatterMaxZ + 1][kMomentumTransferCount]", form),
        "",
        cpp_rows("const float incoherentScattering[kScatterMaxZ + 1][kMomentumTransferCount]",
                 incoherent),
        "",
        cpp_list("const float profileMomentum[kProfileMomentumCount]", p_grid),
        "",
        cpp_rows("const float comptonProfileTotal[kScatterMaxZ + 1][kProfileMomentumCount]",
                 profile),
        "",
        "}  // namespace assay::tables",
        "",
    ]
    return "\n".join(out)


# ---------------------------------------------------------------------------

def generate(output_dir, verbose=False):
    xraylib = import_xraylib()
    x_grid = [f32(v) for v in MOMENTUM_TRANSFER_GRID]
    p_grid = [f32(v) for v in PROFILE_MOMENTUM_GRID]
    form, incoherent = build_scatter_rows(xraylib, x_grid)
    profile = build_profile_rows(xraylib, p_grid)
    # The checks see the values the library will hold.
    form = [[f32(v) for v in row] for row in form]
    incoherent = [[f32(v) for v in row] for row in incoherent]
    profile = [[f32(v) for v in row] for row in profile]
    worst = check_tables(xraylib, x_grid, form, incoherent, p_grid, profile)
    text = write_scatter_tables_cpp(xraylib.__version__, x_grid, form, incoherent, p_grid,
                                    profile)
    os.makedirs(output_dir, exist_ok=True)
    with open(os.path.join(output_dir, "scatter_tables.cpp"), "wb") as f:
        f.write(text.encode("ascii"))
    if verbose:
        print("grids: %d x nodes, %d pz nodes" % (len(x_grid), len(p_grid)))
        for name, (error, where) in sorted(worst.items()):
            print("%s: largest interpolation difference from xraylib %.3f %% at (Z, arg) %r"
                  % (name, 100 * error, where))
    return text


def main(argv):
    return output_only_main("generate_scatter_data", generate, argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
