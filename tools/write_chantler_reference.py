#!/usr/bin/python3
"""Writes an independent reference of total mass attenuation coefficients.

Usage: write_chantler_reference.py XRAYDB_SQLITE OUTPUT_CSV

Reads the Chantler (FFAST) tables from the SQLite file shipped with xraydb and
writes, for Z 3..92 at a fixed set of energies, the total attenuation
coefficient mu_total (photoabsorption + coherent + incoherent scattering,
cm2/g; in this database mu_total = mu_photo + mu_incoh, the latter being the
coherent-plus-incoherent scattering column), interpolated linearly in
ln(mu) against ln(E) between Chantler's own energy points.

near_edge is 1 when the energy lies within 5 % of a nonzero edge energy of
the element in the library's edge table (as written by
generate_atomic_data.py), where a spline and a table built on different
grids may legitimately disagree.
"""

import bisect
import json
import math
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate_atomic_data  # noqa: E402  (shares the edge table)

Z_RANGE = range(3, 93)
ENERGIES_EV = [2000, 3000, 5000, 8000, 12000, 20000, 30000, 45000]
NEAR_EDGE_FRACTION = 0.05


def chantler_rows(path, z_of):
    con = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
    try:
        rows = {}
        for sym, energy, mu_total in con.execute(
                "SELECT element, energy, mu_total FROM Chantler"):
            rows[z_of[sym]] = (json.loads(energy), json.loads(mu_total))
        return rows
    finally:
        con.close()


def log_log_interpolate(energies, values, energy):
    # Chantler repeats a few energies (far below the energies used here); only
    # the bracketing interval has to be proper.
    generate_atomic_data.check(
        all(a <= b for a, b in zip(energies, energies[1:])), "Chantler energies not ascending")
    generate_atomic_data.check(energies[0] < energy < energies[-1], "energy outside table")
    i = bisect.bisect_right(energies, energy) - 1
    if energies[i] == energy:
        return values[i]
    e0, e1 = energies[i], energies[i + 1]
    generate_atomic_data.check(e0 < e1, "repeated Chantler energy around %r eV" % energy)
    v0, v1 = values[i], values[i + 1]
    generate_atomic_data.check(v0 > 0 and v1 > 0, "non-positive attenuation")
    t = (math.log(energy) - math.log(e0)) / (math.log(e1) - math.log(e0))
    return math.exp(math.log(v0) + t * (math.log(v1) - math.log(v0)))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: write_chantler_reference.py XRAYDB_SQLITE OUTPUT_CSV\n")
        return 2
    try:
        ers = generate_atomic_data.ErsDatabase(argv[1])
        edges = generate_atomic_data.build_edge_table(
            ers, generate_atomic_data.import_xraylib())
        chantler = chantler_rows(argv[1], ers.z_of)
        lines = ["z,energy_ev,mu_total_cm2_g,near_edge"]
        for z in Z_RANGE:
            energies, mu_total = chantler[z]
            for energy in ENERGIES_EV:
                mu = log_log_interpolate(energies, mu_total, float(energy))
                near = any(e > 0 and abs(energy - e) <= NEAR_EDGE_FRACTION * e
                           for e in edges[z])
                lines.append("%d,%d,%.6g,%d" % (z, energy, mu, 1 if near else 0))
    except generate_atomic_data.GenerationError as err:
        sys.stderr.write("write_chantler_reference: %s\n" % err)
        return 1
    with open(argv[2], "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
