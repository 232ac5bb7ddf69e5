#!/usr/bin/python3
"""Prints the cross-model and measured-soil numbers of the tube and detector models.

Usage: scripts/cross-model-measurements.py [BUILD_OUT]
           [--only alloys|cross-family|soils|monochromatic|layers]
       (default: build/out, every part)

Needs assay and line_list_spectrum in BUILD_OUT, and Debian's python3-fisx and
python3-pymca5 (scripts/install-deps.sh installs them). Works in a temporary
folder and changes nothing in the tree.

(a) Alloys simulated by an independent code: fisx computes each alloy's line
    intensities (primary and secondary excitation, attenuation in air and the
    detector's Be window, the detector's efficiency) for the excitation of
    PyMca's Ebel tube (Rh, 30 kV, the geometry of
    tests/data/profiles/rh-30kv-sdd.toml); line_list_spectrum draws them through
    our detector response (Fano-law Gaussians and silicon escape peaks) on a
    smooth background. assay quantifies them standardless and after
    calibrating on another alloy of the same family.
(b) The measured soils in /work/shared/spectra (Rh, 50 kV): calibrate on one,
    quantify the other, oxygen by the oxides' stoichiometry.
(c) Across families: the stainless standard of (a) alone calibrates a low-alloy
    steel, the nickel alloy and the brass of (a), as a laboratory with one
    certified stainless disk would; elements the standard lacks take the mean
    of its coefficients.

(a) to (c) are each done with three profiles: the classic tube and detector
efficiency, the published tube, and the published tube with the photoabsorption
efficiency.

(d) Monochromatic beams of 12.5 and 16 keV, unpolarised, in the geometry of
    tests/data/profiles/mono-17kev-sdd.toml: fisx's line intensities for that
    beam, drawn as in (a), of the alloys of (a) and of a soda-lime glass with
    minors; assay quantifies them standardless and after calibrating on the
    family's standard. An element is an analyte through whatever lines the beam
    excites at 1 keV and above: Mo and Nb by their L lines (their K edges lie
    above both beams), Pb by its M lines at 12.5 keV (below its L3 edge).

(e) Layered samples: fisx's lines of coatings and a thin film (secondary
    excitation within and between the layers), Rh 30 kV as in (a) with the
    published tube and photoabsorption efficiency, every spectrum on one
    absolute scale. A bulk stainless standard at that scale calibrates the
    instrument (elements it lacks take the mean of its coefficients: one
    instrument constant); assay quant --layers finds the layers' thicknesses
    and the film's areal densities.
"""

import argparse
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PARTS = ("alloys", "cross-family", "soils", "monochromatic", "layers")
ARGS = argparse.ArgumentParser(description="Cross-model and measured-soil numbers.")
ARGS.add_argument("build_out", nargs="?", default=os.path.join(ROOT, "build", "out"),
                  help="folder of assay and line_list_spectrum (default: build/out)")
ARGS.add_argument("--only", choices=PARTS, help="run this part alone (default: every part)")
# Imported (python/tests/test_sources_fisx.py takes its samples and fisx set-up from
# here), the script reads no command line: the defaults.
OPTIONS = ARGS.parse_args() if __name__ == "__main__" else ARGS.parse_args([])
OUT = os.path.abspath(OPTIONS.build_out)
ASSAY = os.path.join(OUT, "assay")
RENDER = os.path.join(OUT, "line_list_spectrum")
SHARED = os.path.join(os.path.dirname(ROOT), "shared", "spectra")
if not os.path.isdir(SHARED):
    SHARED = "/work/shared/spectra"
BASE_PROFILE = os.path.join(ROOT, "tests", "data", "profiles", "rh-30kv-sdd.toml")
MONO_PROFILE = os.path.join(ROOT, "tests", "data", "profiles", "mono-17kev-sdd.toml")

SYMBOLS = ("H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn "
           "Ga Ge As Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce "
           "Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi").split()

# Alloy families: (name, standard, unknown), mass fractions.
ALLOYS = [
    ("stainless steel",
     {"Fe": 0.695, "Cr": 0.182, "Ni": 0.089, "Mn": 0.016, "Mo": 0.012, "Cu": 0.006},
     {"Fe": 0.655, "Cr": 0.170, "Ni": 0.120, "Mn": 0.018, "Mo": 0.026, "Cu": 0.011}),
    ("brass Cu-Zn-Ni-Pb",
     {"Cu": 0.620, "Zn": 0.350, "Pb": 0.020, "Ni": 0.010},
     {"Cu": 0.580, "Zn": 0.375, "Pb": 0.030, "Ni": 0.015}),
    ("nickel alloy",
     {"Ni": 0.590, "Cr": 0.200, "Fe": 0.120, "Mo": 0.070, "Mn": 0.010, "Nb": 0.010},
     {"Ni": 0.620, "Cr": 0.215, "Mo": 0.090, "Fe": 0.040, "Mn": 0.008, "Nb": 0.027}),
]

# Unknowns of other families for the stainless standard (ALLOYS[0][1]) alone.
# Low-alloy steel: AISI 4340 (UNS G43400), the midpoints of ASTM A29/A29M's ranges
# (Mn 0.60-0.80, Si 0.15-0.35, Ni 1.65-2.00, Cr 0.70-0.90, Mo 0.20-0.30) and Cu at
# the 0.35 % residual maximum of AMS 6414. Iron takes the balance, the grade's C
# (0.38-0.43), P and S with it: no analyte stands for them, and normalising would
# move every result by their 0.5 %.
LOW_ALLOY_4340 = {"Fe": 0.9582, "Ni": 0.0183, "Cr": 0.0080, "Mn": 0.0070, "Cu": 0.0035,
                  "Mo": 0.0025, "Si": 0.0025}
CROSS_FAMILY = [("low-alloy steel AISI 4340", LOW_ALLOY_4340),
                (ALLOYS[2][0], ALLOYS[2][2]),
                (ALLOYS[1][0], ALLOYS[1][2])]
# What the results are judged against (relative errors, %).
TARGETS = {"calibrated major": 1.0, "calibrated minor": 5.0, "standardless major": 3.0,
           "Mo": 10.0}

CHANNELS, GAIN_EV, LIVE_TIME_S = 2048, 20.0, 30.0
FWHM_EV = 140.0  # the profile's detector


def profile_variants(base_text, folder, stem):
    """classic, published tube, published tube + photoabsorption efficiency,
    each named: a profile with a [detector] table otherwise takes the last."""
    def named(model, efficiency):
        return (base_text
                .replace("be_window_mm = 0.125", f"be_window_mm = 0.125\nmodel = \"{model}\"")
                .replace("thickness_mm = 0.5", f"thickness_mm = 0.5\nefficiency = \"{efficiency}\""))
    classic = named("classic", "classic")
    published = named("published", "classic")
    both = named("published", "photoabsorption")
    assert len({base_text, classic, published, both}) == 4
    base_text = classic
    paths = {}
    for label, text in (("classic", base_text), ("published tube", published),
                        ("published tube + photoabsorption", both)):
        path = os.path.join(folder, "%s-%d.toml" % (stem, len(paths)))
        with open(path, "w") as f:
            f.write(text)
        paths[label] = path
    return paths


def run(args):
    result = subprocess.run(args, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(args), result.stderr))
    return result.stdout


def quant(spectrum, profile, analytes, standards=None, oxides=False, ratio_bound=0.0,
          normalise=True):
    rows = quant_rows(spectrum, profile, analytes, standards, oxides, ratio_bound, normalise)
    return {el: row[0] for el, row in rows.items()}


def quant_rows(spectrum, profile, analytes, standards=None, oxides=False, ratio_bound=0.0,
               normalise=True):
    """element -> (mass fraction, calibration source, identified)."""
    args = [ASSAY, "quant", spectrum, "--instrument", profile, "--analytes", ",".join(analytes),
            "--csv"]
    if ratio_bound > 0.0:
        args += ["--free-line-ratios", str(ratio_bound)]
    if standards:
        args += ["--standards", standards]
    if oxides:
        args += ["--oxides"]
    if not normalise:
        args += ["--no-normalise"]
    rows = csv.DictReader(run(args).splitlines())
    return {r["element"]: (float(r["mass_fraction"]), r["calibration"], r["identified"] == "yes")
            for r in rows if r["calibration"] not in ("oxide", "sum of oxides")}


def calibrate(spectrum, profile, composition, save):
    text = ",".join("%s=%.6g" % (k, v) for k, v in composition.items())
    run([ASSAY, "calibrate", spectrum, "--instrument", profile, "--composition", text, "--save",
         save])


# ---- (a) alloys from fisx -------------------------------------------------------------------

def fisx_elements():
    """fisx's atomic data (PyMca's) with dry air among its materials."""
    from fisx import Elements, Material
    elements = Elements()
    elements.initializeAsPyMca()
    air = Material("Air", 0.0012048, 1.0)
    # Dry air by mass (C, N, O, Ar), as in fisx's own example.
    air.setCompositionFromLists(["C1", "N1", "O1", "Ar1"], [0.000124, 0.755268, 0.231781, 0.012827])
    elements.addMaterial(air)
    return elements


def fisx_setup():
    from PyMca5.PyMcaPhysics.xrf import XRayTubeEbel
    elements = fisx_elements()
    # The tube of the profile on a fine grid: Rh, 30 kV, 70 deg in, 20 deg out, 125 um Be.
    step = 0.05
    energies = [1.0 + step * (k + 0.5) for k in range(int(28.9 / step))]
    window = ["Be", 1.848, 0.0125]
    continuum = XRayTubeEbel.continuumEbel(["Rh", 12.41, 0.1], 30.0, energies, window=window,
                                           alphae=70.0, alphax=20.0)
    beam_e = list(energies)
    beam_w = [float(v) * step for v in continuum]
    for energy, intensity, _ in XRayTubeEbel.characteristicEbel(
            ["Rh", 12.41, 0.1], 30.0, window=window, alphae=70.0, alphax=20.0):
        beam_e.append(energy)
        beam_w.append(intensity)
    return elements, beam_e, beam_w


def fisx_stack(elements, beam, layers):
    """fisx's result for a sample of layers [(name, composition, density, thickness cm)],
    the surface first: {"Fe K": {layer index from 0: {line: {"energy", "rate", ...}}}}
    for every element of every layer, secondary excitation within and between layers."""
    from fisx import Detector, Material, XRF
    xrf = XRF()
    xrf.setBeam(beam[0], beam[1])
    xrf.setBeamFilters([["Air", 0.0012048, 1.0, 1.0]])  # 1 cm tube to sample
    for name, composition, density, _ in layers:
        # fisx takes percentages here (fractions summing to 1 gave no lines). A name that
        # reads as a formula ("FeMn") is taken as that formula: the names start lower-case.
        material = Material(name, density, 0.5)
        material.setComposition({k: 100.0 * v for k, v in composition.items()})
        elements.addMaterial(material, 0)  # 0: replaced, not refused (stacks share nickel)
    xrf.setSample([[name, density, thickness] for name, _, density, thickness in layers])
    xrf.setGeometry(45.0, 45.0)
    detector = Detector("Si1", 2.33, 0.05)  # 0.5 mm silicon
    detector.setActiveArea(0.1)
    detector.setDistance(1.0)
    detector.setMaximumNumberOfEscapePeaks(0)  # our response draws the escape peaks
    xrf.setDetector(detector)
    xrf.setAttenuators([["Air", 0.0012048, 1.0, 1.0], ["Be1", 1.848, 0.00125, 1.0]])
    symbols = list(dict.fromkeys(el for _, composition, _, _ in layers for el in composition))
    # The families whose main line lies at 1 keV or above, where lines_of draws: the
    # others (Ni L, Cu L) add weak L1 lines past 1 keV, under a count in (a), and took
    # most of fisx's time. A family's rates do not depend on which others are asked for.
    families = [s + " " + f for s in symbols for f, main in (("K", "KL3"), ("L", "L3M5"),
                                                             ("M", "M5N7"))
                if elements.getEmittedXRayLines(s).get(main, 0.0) >= 1.0]
    return xrf.getMultilayerFluorescence(families, elements, secondary=2, useMassFractions=1)


def fisx_families(elements, beam, name, composition, density=8.0):
    """fisx's result: {"Fe K": {line: {"energy", "rate", ...}}} of the sample's one layer."""
    result = fisx_stack(elements, beam, [(name, composition, density, 0.5)])  # 5 mm: thick
    return {family: layers[0] for family, layers in result.items()}


def lines_of(families):
    """(Z, energy eV, rate) of each line at 1 keV and above, escape peaks left out."""
    lines = []
    for family, layer in families.items():
        z = SYMBOLS.index(family.split()[0]) + 1
        for line, values in layer.items():
            if "esc" in line or values["energy"] < 1.0:
                continue
            lines.append((z, values["energy"] * 1000.0, values["rate"]))
    return lines


def fisx_lines(elements, beam, name, composition, density=8.0):
    lines = lines_of(fisx_families(elements, beam, name, composition, density))
    if not lines:
        raise SystemExit("fisx gave no lines for " + name)
    return lines


def write_msa(path, counts):
    with open(path, "w") as f:
        f.write("#FORMAT      : EMSA/MAS Spectral Data File\n#VERSION     : 1.0\n"
                "#TITLE       : %s\n#NPOINTS     : %d.\n#NCOLUMNS    : 1.\n#XUNITS      : keV\n"
                "#YUNITS      : counts\n#DATATYPE    : XY\n#XPERCHAN    : %.7f\n"
                "#OFFSET      : 0.0\n#LIVETIME    : %.6f\n#BEAMKV      : 30.0\n"
                "#SPECTRUM    : Spectral Data Starts Here\n"
                % (os.path.basename(path), len(counts), GAIN_EV / 1000.0, LIVE_TIME_S))
        for k, c in enumerate(counts):
            f.write("%.5f, %.3f\n" % (k * GAIN_EV / 1000.0, c))
        f.write("#ENDOFDATA   : \n")


_FISX = []
_SPECTRA = {}


def fisx_state():
    """fisx_setup() once per run: (elements, beam); ImportError without fisx or PyMca."""
    if not _FISX:
        elements, *beam = fisx_setup()
        _FISX.append((elements, beam))
    return _FISX[0]


def alloy_spectrum(folder, elements, beam, name, composition):
    # fisx takes about 15 s an alloy: the parts share the spectra they both draw.
    key = (name, tuple(sorted(composition.items())))
    if key not in _SPECTRA:
        _SPECTRA[key] = draw_alloy_spectrum(folder, elements, beam, name, composition)
    return _SPECTRA[key]


def draw_alloy_spectrum(folder, elements, beam, name, composition):
    lines = fisx_lines(elements, beam, name, composition)
    strongest = max(rate for _, _, rate in lines)
    return draw_spectrum(folder, name, lines, 1.0e6 / strongest)  # 1e6 counts in the strongest


def draw_spectrum(folder, name, lines, scale):
    """The lines (Z, energy eV, rate), times scale, through our detector response."""
    text = "".join("%d %.2f %.6g\n" % (z, e, rate * scale) for z, e, rate in lines)
    out = subprocess.run([RENDER, str(FWHM_EV), str(CHANNELS), "0", str(GAIN_EV)], input=text,
                         capture_output=True, text=True, check=True).stdout.split()
    counts = [float(c) for c in out]
    # The scattered tube continuum as a smooth hump, largest at a third of 30 keV.
    for k in range(CHANNELS):
        x = k * GAIN_EV / 30000.0
        if 0.0 < x < 1.0:
            counts[k] += 300.0 * 6.75 * x * (1.0 - x) ** 2
    path = os.path.join(folder, name + ".msa")
    write_msa(path, counts)
    return path


def relative(found, true):
    return 100.0 * (found / true - 1.0)


def alloys(folder):
    try:
        elements, beam = fisx_state()
    except ImportError as e:
        print("(a) skipped: %s (install python3-fisx and python3-pymca5)" % e)
        return
    with open(BASE_PROFILE) as f:
        profiles = profile_variants(f.read(), folder, "rh30")
    print("(a) Alloys from fisx (secondary excitation) with PyMca's Ebel tube, Rh 30 kV;")
    print("    relative errors in %; majors > 5 %, minors 0.5-5 %\n")
    for family, standard, unknown in ALLOYS:
        stem = family.split()[0]
        std_path = alloy_spectrum(folder, elements, beam, stem + "-standard", standard)
        unk_path = alloy_spectrum(folder, elements, beam, stem + "-unknown", unknown)
        analytes = list(unknown)
        print("  %s: %s" % (family, ", ".join("%s %.1f %%" % (k, 100 * v) for k, v in unknown.items())))
        runs = [(label, profile, 0.0) for label, profile in profiles.items()]
        # The last profile once more with the majors' Kb/Ka free within 10 %.
        runs.append((runs[-1][0] + ", Kb/Ka free 10 %", runs[-1][1], 0.1))
        for label, profile, bound in runs:
            save = os.path.join(folder, stem + "-coefficients.json")
            calibrate(std_path, profile, standard, save)
            less = quant(unk_path, profile, analytes, ratio_bound=bound)
            cal = quant(unk_path, profile, analytes, standards=save, ratio_bound=bound)
            cells = []
            for el, true in unknown.items():
                kind = "major" if true > 0.05 else "minor"
                cells.append("%s(%s) %+.1f/%+.1f" % (el, kind[:3], relative(less.get(el, 0.0), true),
                                                     relative(cal.get(el, 0.0), true)))
            print("    %-34s standardless/calibrated: %s" % (label, "  ".join(cells)))
        print()


# ---- (b) soils ------------------------------------------------------------------------------

SOIL_ANALYTES = ["Si", "Al", "Fe", "Ca", "Mg", "K", "Ti", "Mn", "P", "Ba", "Pb", "Zn", "Cr"]
SOIL_REPORTED = ["Fe", "Ca", "K", "Ti", "Mn", "Zn", "Pb"]
# Oxygen bound per cation atom in each analyte's usual oxide (SiO2, Al2O3, Fe2O3, CaO, MgO,
# K2O, Na2O, TiO2, MnO, P2O5, BaO, PbO, ZnO, Cr2O3), for the standard's certified oxygen.
OXYGEN_PER_ATOM = {"Si": 2.0, "Al": 1.5, "Fe": 1.5, "Ca": 1.0, "Mg": 1.0, "K": 0.5, "Na": 0.5,
                   "Ti": 2.0, "Mn": 1.0, "P": 2.5, "Ba": 1.0, "Pb": 1.0, "Zn": 1.0, "Cr": 1.5}
ATOMIC_WEIGHT = {"Si": 28.085, "Al": 26.982, "Fe": 55.845, "Ca": 40.078, "Mg": 24.305,
                 "K": 39.098, "Na": 22.990, "Ti": 47.867, "Mn": 54.938, "P": 30.974,
                 "Ba": 137.33, "Pb": 207.2, "Zn": 65.38, "Cr": 51.996, "V": 50.942,
                 "Co": 58.933, "Cu": 63.546, "C": 12.011, "H": 1.008}  # IUPAC 2013, rounded
OXYGEN_WEIGHT = 15.999


def soil_composition(name):
    values = {}
    with open(os.path.join(SHARED, name + "-composition.csv"), newline="") as f:
        for row in csv.DictReader(f):
            symbol = row["Symbol"].strip()
            if symbol in OXYGEN_PER_ATOM:
                values[symbol] = float(row["Concentration_mg_kg"]) * 1e-6
    values["O"] = sum(OXYGEN_PER_ATOM[s] * w * OXYGEN_WEIGHT / ATOMIC_WEIGHT[s]
                      for s, w in values.items())
    return values


def soils(folder):
    with open(BASE_PROFILE) as f:
        text = f.read().replace("voltage_kv = 30.0", "voltage_kv = 50.0")
    profiles = profile_variants(text, folder, "rh50")
    names = ["soil-srm2586", "soil-srm2587"]
    compositions = {n: soil_composition(n) for n in names}
    print("(b) Soils, Rh 50 kV, calibrated on one, quantified the other (--oxides);")
    print("    relative errors in %; in brackets with --no-normalise (the soils also hold Na,")
    print("    water and organic matter, which no analyte stands for)\n")
    for standard, unknown in (names, names[::-1]):
        print("  standard %s, unknown %s" % (standard, unknown))
        for label, profile in profiles.items():
            save = os.path.join(folder, standard + ".json")
            calibrate(os.path.join(SHARED, standard + ".msa"), profile, compositions[standard], save)
            found = quant(os.path.join(SHARED, unknown + ".msa"), profile, SOIL_ANALYTES,
                          standards=save, oxides=True)
            absolute = quant(os.path.join(SHARED, unknown + ".msa"), profile, SOIL_ANALYTES,
                             standards=save, oxides=True, normalise=False)
            true = compositions[unknown]
            cells = ["%s %+.1f (%+.1f)" % (el, relative(found[el], true[el]),
                                          relative(absolute[el], true[el]))
                     for el in SOIL_REPORTED]
            print("    %-34s %s" % (label, "  ".join(cells)))
        print()


# ---- (c) across families -------------------------------------------------------------------

def kind_of(fraction):
    return "major" if fraction >= 0.05 else "minor" if fraction >= 0.005 else "trace"


def worst(errors):
    """The largest error by size as '+1.2 % (Fe)', or '-' when there is none."""
    if not errors:
        return "-"
    el, err = max(errors, key=lambda e: abs(e[1]))
    return "%+.1f %% (%s)" % (err, el)


def flag(errors, target):
    return "" if all(abs(e) <= target for _, e in errors) else " [over %g %%]" % target


def cross_family(folder):
    try:
        elements, beam = fisx_state()
    except ImportError as e:
        print("(c) skipped: %s (install python3-fisx and python3-pymca5)" % e)
        return
    with open(BASE_PROFILE) as f:
        profiles = profile_variants(f.read(), folder, "rh30-cross")
    family, standard, _ = ALLOYS[0]
    std_path = alloy_spectrum(folder, elements, beam, family.split()[0] + "-standard", standard)
    print("(c) Across families: one %s standard calibrates unknowns of other families" % family)
    print("    (standard: %s);" % ", ".join("%s %.1f %%" % (k, 100 * v) for k, v in standard.items()))
    print("    fisx spectra as in (a), Rh 30 kV. Errors relative, in %; majors >= 5 %,")
    print("    minors 0.5-5 %, traces below (not in the summary's worst). Coefficient: 'standard'")
    print("    when the standard holds the element, else the mean of its coefficients. Targets:")
    print("    calibrated majors %g %%, minors %g %%, standardless majors %g %%, Mo %g %%.\n" % (
        TARGETS["calibrated major"], TARGETS["calibrated minor"],
        TARGETS["standardless major"], TARGETS["Mo"]))
    coefficients = {}
    for label, profile in profiles.items():
        save = os.path.join(folder, "cross-%d.json" % len(coefficients))
        calibrate(std_path, profile, standard, save)
        coefficients[label] = save
    for name, unknown in CROSS_FAMILY:
        unk_path = alloy_spectrum(folder, elements, beam, name.split()[0] + "-unknown", unknown)
        analytes = list(unknown)
        print("  %s: %s" % (name, ", ".join("%s %.2f %%" % (k, 100 * v) for k, v in unknown.items())))
        for label, profile in profiles.items():
            less = quant_rows(unk_path, profile, analytes)
            cal = quant_rows(unk_path, profile, analytes, standards=coefficients[label])
            print("    %s" % label)
            print("      El  kind    true %   calib. %  error %  coefficient         "
                  "standardless %  error %")
            errors = {"calibrated major": [], "calibrated minor": [], "standardless major": []}
            mo = None
            for el, true in sorted(unknown.items(), key=lambda item: -item[1]):
                kind = kind_of(true)
                c_frac, source, c_seen = cal.get(el, (0.0, "missing", False))
                s_frac, _, s_seen = less.get(el, (0.0, "missing", False))
                c_err, s_err = relative(c_frac, true), relative(s_frac, true)
                if kind != "trace":
                    errors["calibrated " + kind].append((el, c_err))
                    if kind == "major":
                        errors["standardless major"].append((el, s_err))
                if el == "Mo":
                    mo = (c_err, s_err)
                # An analyte identification did not find rests on no peak: marked '?'.
                print("      %-2s  %-5s  %8.3f  %8.3f%s  %+7.1f  %-18s  %8.3f%s       %+7.1f" % (
                    el, kind, 100 * true, 100 * c_frac, " " if c_seen else "?", c_err,
                    source, 100 * s_frac, " " if s_seen else "?", s_err))
            parts = ["%s %s%s" % (what, worst(errs), flag(errs, TARGETS[what]))
                     for what, errs in errors.items()]
            if mo is not None:
                parts.append("Mo calibrated %+.1f %%, standardless %+.1f %%%s" % (
                    mo[0], mo[1], flag([("Mo", mo[0]), ("Mo", mo[1])], TARGETS["Mo"])))
            print("      worst: " + "; ".join(parts))
        print()


# ---- (d) monochromatic beams ---------------------------------------------------------------

MONO_ENERGIES_KEV = (12.5, 16.0)
# Soda-lime glass with Al, K, Fe and Ti at minor levels and Mn, Zn, Sr as traces, in
# oxide mass % (each oxide the form assay --oxides reports), a standard and an unknown.
GLASS_OXIDES = (
    {"Si": 71.0, "Na": 13.0, "Ca": 9.5, "Al": 2.5, "K": 1.5, "Fe": 1.0, "Ti": 0.8, "Mn": 0.3,
     "Zn": 0.2, "Sr": 0.2},
    {"Si": 72.5, "Na": 12.5, "Ca": 8.0, "Al": 1.8, "K": 2.0, "Fe": 1.5, "Ti": 1.2, "Mn": 0.2,
     "Zn": 0.1, "Sr": 0.2},
)
# Cation atoms and oxygen atoms of each oxide (SiO2, Na2O, ...).
OXIDE_FORMS = {"Si": (1, 2), "Na": (2, 1), "Ca": (1, 1), "Al": (2, 3), "K": (2, 1),
               "Fe": (2, 3), "Ti": (1, 2), "Mn": (1, 1), "Zn": (1, 1), "Sr": (1, 1),
               "V": (2, 5), "Co": (3, 4), "Cu": (1, 1)}
STRONTIUM_WEIGHT = 87.62  # IUPAC 2013, rounded
GLASS_DENSITY = 2.5  # g/cm3; the sample is infinitely thick either way


def glass_elements(oxides):
    """Element mass fractions, oxygen included, of oxide mass %."""
    weight = dict(ATOMIC_WEIGHT, Sr=STRONTIUM_WEIGHT)
    fractions = {"O": 0.0}
    for el, percent in oxides.items():
        cations, oxygens = OXIDE_FORMS[el]
        formula = cations * weight[el] + oxygens * OXYGEN_WEIGHT
        fractions[el] = 0.01 * percent * cations * weight[el] / formula
        fractions["O"] += 0.01 * percent * oxygens * OXYGEN_WEIGHT / formula
    return fractions


GLASSES = tuple(glass_elements(g) for g in GLASS_OXIDES)
# (name, standard, unknown, density g/cm3, oxides)
MONO_FAMILIES = ([(name, std, unk, 8.0, False) for name, std, unk in ALLOYS]
                 + [("soda-lime glass", GLASSES[0], GLASSES[1], GLASS_DENSITY, True)])


def mono_profile_text(energy_kev):
    """The beamline profile at this energy, one line wide and unpolarised: fisx's
    beam (for the fluorescence alone the polarisation would not matter)."""
    with open(MONO_PROFILE) as f:
        text = f.read()
    for old, new in (("17 keV", "%g keV" % energy_kev),
                     ("energy_kev = 17.0", "energy_kev = %g" % energy_kev),
                     ("bandwidth_ev = 2.4", "bandwidth_ev = 0.0"),
                     ("polarisation = 0.95", "polarisation = 0.0")):
        if old not in text:
            raise SystemExit("%s: no '%s' to change" % (MONO_PROFILE, old))
        text = text.replace(old, new)
    return text


def analysed_lines(families):
    """{element: family ("K", "L" or "M")} of the family giving each element its
    largest rate at 1 keV and above; elements with none are left out."""
    best = {}
    for family, layer in families.items():
        el, shell = family.split()
        rate = family_rate(layer)
        if rate > 0.0 and rate > best.get(el, ("", 0.0))[1]:
            best[el] = (shell, rate)
    return {el: shell for el, (shell, _) in best.items()}


def family_rate(lines):
    """The summed rate of a family's lines at 1 keV and above, escape peaks left out."""
    return sum(v["rate"] for line, v in lines.items() if "esc" not in line and v["energy"] >= 1.0)


def mono_spectrum(folder, name, lines, scale, energy_kev):
    text = "".join("%d %.2f %.6g\n" % (z, e, rate * scale) for z, e, rate in lines)
    out = subprocess.run([RENDER, str(FWHM_EV), str(CHANNELS), "0", str(GAIN_EV)], input=text,
                         capture_output=True, text=True, check=True).stdout.split()
    # A low shelf below the beam, where the scattered beam's incomplete charge
    # collection puts it; the scatter peaks themselves are not drawn (fisx gives none).
    counts = [float(c) + (30.0 if k * GAIN_EV < 1000.0 * energy_kev else 0.0)
              for k, c in enumerate(out)]
    path = os.path.join(folder, name + ".msa")
    write_msa(path, counts)
    return path


def monochromatic(folder):
    try:
        elements = fisx_elements()
    except ImportError as e:
        print("(d) skipped: %s (install python3-fisx)" % e)
        return
    print("(d) Monochromatic beams: fisx (secondary excitation) for a beam of one energy,")
    print("    unpolarised, 45 deg in and out, 1 cm of air each way, Be 12.5 um, Si 0.5 mm,")
    print("    drawn as in (a) on a flat shelf below the beam; assay quantifies standardless")
    print("    and calibrated on the family's standard. The glass (--oxides) is calibrated")
    print("    with --no-normalise, normalised in brackets: its Na and Al K lines barely pass")
    print("    the air, so no sum of the analytes can be 100 %. Errors relative, in %;")
    print("    majors >= 5 %, minors 0.5-5 %, traces below. Line: the family quantified.")
    print("    '?': not identified in the unknown, or in the standard (then the coefficient")
    print("    is the mean of the standard's): such analytes are not in the summary. Targets:")
    print("    standardless majors %g %%, calibrated majors %g %%, calibrated minors %g %%.\n" % (
        TARGETS["standardless major"], TARGETS["calibrated major"],
        TARGETS["calibrated minor"]))
    for energy in MONO_ENERGIES_KEV:
        stem = "mono%g" % (10 * energy)
        profile = os.path.join(folder, stem + ".toml")
        with open(profile, "w") as f:
            f.write(mono_profile_text(energy))
        print("  %g keV" % energy)
        for family, standard, unknown, density, oxides in MONO_FAMILIES:
            mono_family(folder, elements, energy, profile, family, standard, unknown, density,
                        oxides)
        print()


def mono_family(folder, elements, energy, profile, family, standard, unknown, density, oxides):
    """One family's table at one energy: fisx's standard and unknown, quantified by assay."""
    short = family.split()[0].split("-")[0]
    stem = "%s-mono%g" % (short, 10 * energy)
    found = {role: fisx_families(elements, ([energy], [1.0]), stem.replace("-", role),
                                 composition, density)
             for role, composition in (("standard", standard), ("unknown", unknown))}
    # One scale for both spectra, so that unnormalised results mean something.
    std_lines, unk_lines = lines_of(found["standard"]), lines_of(found["unknown"])
    scale = 1.0e6 / max(rate for _, _, rate in std_lines)
    std_path = mono_spectrum(folder, stem + "-standard", std_lines, scale, energy)
    unk_path = mono_spectrum(folder, stem + "-unknown", unk_lines, scale, energy)
    shells = analysed_lines(found["unknown"])
    analytes = [el for el in unknown if el in shells and el != "O"]
    dropped = [el for el in unknown if el not in shells and el != "O"]
    save = os.path.join(folder, stem + ".json")
    calibrate(std_path, profile, standard, save)
    less = quant_rows(unk_path, profile, analytes, oxides=oxides)
    cal = quant_rows(unk_path, profile, analytes, standards=save, oxides=oxides,
                     normalise=not oxides)
    normalised = (quant_rows(unk_path, profile, analytes, standards=save, oxides=oxides)
                  if oxides else {})
    print("    %s: %s" % (family, ", ".join("%s %.2f %%" % (k, 100 * v)
                                          for k, v in unknown.items())))
    if dropped:
        print("      not analytes (no line excited at 1 keV or above): " + ", ".join(dropped))
    print("      El  line  kind    true %  standardless %  error %  calibrated %  error %  "
          "coefficient")
    errors = {"standardless major": [], "calibrated major": [], "calibrated minor": []}
    unseen = []
    for el in sorted(analytes, key=lambda e: -unknown[e]):
        true, kind = unknown[el], kind_of(unknown[el])
        s_frac, _, s_seen = less.get(el, (0.0, "missing", False))
        c_frac, source, c_seen = cal.get(el, (0.0, "missing", False))
        s_err, c_err = relative(s_frac, true), relative(c_frac, true)
        seen = s_seen and c_seen and source == "standard"
        if not seen:
            unseen.append(el)
        elif kind != "trace":
            errors["calibrated " + kind].append((el, c_err))
            if kind == "major":
                errors["standardless major"].append((el, s_err))
        note = " (%+.1f)" % relative(normalised[el][0], true) if el in normalised else ""
        print("      %-2s  %-4s  %-5s  %7.3f  %8.3f%s       %+7.1f  %8.3f%s     %+7.1f%-8s %s" % (
            el, shells[el], kind, 100 * true, 100 * s_frac, " " if s_seen else "?", s_err,
            100 * c_frac, " " if seen else "?", c_err, note, source))
    parts = ["%s %s%s" % (what, worst(errs), flag(errs, TARGETS[what]))
             for what, errs in errors.items()]
    if unseen:
        parts.append("not judged: " + ", ".join(unseen))
    print("      worst: " + "; ".join(parts))


# ---- (e) layered samples -------------------------------------------------------------------

def formula_fractions(atoms):
    """Mass fractions of a formula's elements, {element: atoms}."""
    weight = dict(ATOMIC_WEIGHT, O=OXYGEN_WEIGHT)
    total = sum(n * weight[el] for el, n in atoms.items())
    return {el: n * weight[el] / total for el, n in atoms.items()}


POLYCARBONATE = formula_fractions({"C": 16, "H": 14, "O": 3})  # bisphenol A's, C16H14O3
# A thin-film standard's glass: equal masses of CaO, SiO2, Al2O3, V2O5, MnO, Co3O4, CuO.
FILM_OXIDES = ("Ca", "Si", "Al", "V", "Mn", "Co", "Cu")
GLASS_FILM = glass_elements({el: 100.0 / len(FILM_OXIDES) for el in FILM_OXIDES})
STAINLESS = ALLOYS[0][1]  # the standard of every stack, and a substrate
NICKEL = ("nickel", {"Ni": 1.0}, 8.908, 5.0)
# Layers from the surface down: (fisx material, mass fractions, density g/cm3, thickness
# um, None for a substrate thick enough to be infinite).
STACKS = {
    "Au/Ni/Cu": (("gold", {"Au": 1.0}, 19.32, 1.0), NICKEL, ("copper", {"Cu": 1.0}, 8.96, None)),
    "Zn/Fe": (("zinc", {"Zn": 1.0}, 7.14, 10.0), ("iron", {"Fe": 1.0}, 7.874, None)),
    "Cr/Ni/stainless": (("chromium", {"Cr": 1.0}, 7.19, 0.5), NICKEL,
                        ("stainless", STAINLESS, 8.0, None)),
    # A free-standing foil: nothing below the polycarbonate.
    "glass film/polycarbonate": (("glass film", GLASS_FILM, 2.5, 0.2),
                                 ("polycarbonate", POLYCARBONATE, 1.20, 10.0)),
}
INFINITE_CM = 0.5
# What each case asks of each layer of its stack: its thickness (composition known),
# its analytes (composition and thickness unknown), or nothing ("known").
LAYER_CASES = {
    "Au/Ni/Cu": ("Au/Ni/Cu", ("thickness", "thickness", "known")),
    "Zn/Fe": ("Zn/Fe", ("thickness", "known")),
    "Cr/Ni/stainless": ("Cr/Ni/stainless", ("thickness", "thickness", "known")),
    "film, thickness": ("glass film/polycarbonate", ("thickness", "known")),
    "film, analytes": ("glass film/polycarbonate", ("analytes", "known")),
}
LAYER_TARGETS = {"thickness": 3.0, "areal density": 5.0}  # relative, %
# Results not held to their targets, (case, layer or element): why.
LAYER_KNOWN = {
    ("film, analytes", "glass film"):
        "the film's thickness sums its analytes' areal densities with the oxygen their "
        "usual oxides bind (oxides = true; Co as CoO where the film has Co3O4): Al and Si "
        "read 60 % low (see below) and Ca 16 % high, so it comes out 17 % thin",
    ("film, analytes", "Ca"):
        "Elam-Ravel-Sieber's K fluorescence yields for Z 12-21 lie 7-15 % below Krause's, "
        "which fisx takes: fisx's thick pure Ca comes out 10 % high on Fe's coefficient",
}
LAYER_KNOWN.update({
    ("film, analytes", el):
        "PyMca's Ebel tube, fisx's beam here, has no Rh L lines (2.7-3.0 keV), ours has: "
        "they excite Al and Si K, and fisx's thick pure Al and Si come out at 0.42 and 0.51 "
        "on Fe's coefficient (1.00 and 1.16 when a 1 mm Be tube window stops the L lines)"
    for el in ("Al", "Si")})
LAYER_KNOWN.update({
    ("Cr/Ni/stainless", layer):
        "our Cr attenuation just above its K edge (xraylib's, the same) lies 12 % above "
        "fisx's at 6.4 keV and 6.5 % at 7.5 keV: the Cr layer takes more of the Fe and Ni "
        "K lines from below (Fe K-alpha 9 % low, Cr K-alpha 4 % high against fisx)"
    for layer in ("chromium", "nickel")})
LAYER_KNOWN.update({
    ("Au/Ni/Cu", "gold"):
        "with the same attenuation coefficients (within 0.2 %), lines under a coating "
        "come out 2-4 % below fisx's (Cu K-alpha under Au and Ni -4.2 %, Fe K-alpha under "
        "Zn -3.5 %): the Ebel tube of PyMca and ours differ in the spectrum's shape "
        "above the coating's edges",
    ("film, thickness", "glass film"):
        "thin-film sensitivities follow the tube spectrum's shape with no matrix to even "
        "it out: the film's V, Mn, Co, Cu read +1.4, +2.1, -2.3, -8.8 % on the bulk "
        "standard, and its Ca, Al, Si as above; the thickness is their weighted mean",
    ("film, analytes", "Cu"):
        "thin-film sensitivities follow the tube spectrum's shape with no matrix to even "
        "it out: Cu K-alpha of the film reads 8.8 % low on the bulk standard's Cu",
})
# Counts in a thick iron's Fe K-alpha, a long count: at 1e6 the film's lines stood
# on the hump at about its height, and its estimate alone moved Si by 100 % and
# Ca, V by 3-5 %.
FE_KA_COUNTS = 1.0e8
_STACKS = {}


def layer_profile(folder):
    """The (a) profile with the published tube and photoabsorption efficiency."""
    with open(BASE_PROFILE) as f:
        return profile_variants(f.read(), folder, "rh30-layers")["published tube + photoabsorption"]


def layer_scale(elements, beam):
    """Counts per fisx rate, one for every spectrum of the part so that absolute
    intensities mean something: FE_KA_COUNTS in a thick iron's Fe K-alpha."""
    iron = fisx_families(elements, beam, "iron", {"Fe": 1.0}, 7.874)
    k_alpha = sum(v["rate"] for line, v in iron["Fe K"].items() if line in ("KL2", "KL3"))
    return FE_KA_COUNTS / k_alpha


def summed_layers(result):
    """fisx_stack's result with each line's rate summed over the layers."""
    summed = {}
    for family, layers in result.items():
        lines = summed.setdefault(family, {})
        for layer in layers.values():
            for line, values in layer.items():
                total = lines.setdefault(line, {"energy": values["energy"], "rate": 0.0})
                total["rate"] += values["rate"]
    return summed


def stack_spectrum(folder, elements, beam, stack, scale):
    """(spectrum, fisx_stack's result) of a stack; fisx once a stack and run."""
    if stack not in _STACKS:
        sample = [(name, composition, density, INFINITE_CM if um is None else 1.0e-4 * um)
                  for name, composition, density, um in STACKS[stack]]
        result = fisx_stack(elements, beam, sample)
        stem = "stack-" + stack.replace("/", "-").replace(" ", "-")
        _STACKS[stack] = (draw_spectrum(folder, stem, lines_of(summed_layers(result)), scale),
                          result)
    return _STACKS[stack]


def layer_standard(folder, elements, beam, profile, scale):
    """The bulk stainless at the stacks' scale, calibrated: its coefficient file."""
    path = draw_spectrum(folder, "layers-standard",
                         fisx_lines(elements, beam, "stainless bulk", STAINLESS), scale)
    save = os.path.join(folder, "layers-coefficients.json")
    calibrate(path, profile, STAINLESS, save)
    return save


def stack_toml(folder, case):
    """The stack file of a case, layers from the surface down."""
    stack, questions = LAYER_CASES[case]
    rows = []
    for (_, composition, density, um), question in zip(STACKS[stack], questions):
        if question == "analytes":
            # Oxygen has no line at 1 keV and above: the analytes are the rest,
            # bound as their usual oxides (Co as CoO, where the film has Co3O4).
            what = 'analytes = "%s"' % ",".join(el for el in composition if el != "O")
            if "O" in composition:
                what += "\noxides = true"
        else:
            what = 'composition = "%s"' % ",".join("%s=%.6g" % kv for kv in composition.items())
        thickness = ('"infinite"' if um is None else "%r" % float(um) if question == "known"
                     else '"unknown"')
        rows += ["[[layer]]", what, "density_g_cm3 = %r" % float(density),
                 "thickness_um = %s" % thickness, ""]
    path = os.path.join(folder, "case-%d.toml" % list(LAYER_CASES).index(case))
    with open(path, "w") as f:
        f.write("\n".join(rows))
    return path


def quant_layers(spectrum, profile, stack_file, standards):
    """assay's layers of one spectrum (the "layers" of --json); RuntimeError with
    assay's message when it fails."""
    result = subprocess.run([ASSAY, "quant", spectrum, "--instrument", profile, "--layers",
                             stack_file, "--standards", standards, "--json"],
                            capture_output=True, text=True)
    try:
        report = json.loads(result.stdout)
    except ValueError:
        report = {}
    failures = "; ".join(f.get("error", "?") for f in report.get("failures", []))
    spectra = report.get("spectra", [])
    if result.returncode != 0 or failures or len(spectra) != 1 or "layers" not in spectra[0]:
        raise RuntimeError(failures or result.stderr.strip()
                           or "exit status %d, no layers" % result.returncode)
    return spectra[0]["layers"]


def layer_rows(case, found):
    """(kind, layer number, what, true, found or None) of a case: the thickness (um)
    of each layer asked for and, of a layer asked for its analytes, each analyte's
    areal density (ug/cm2; with the composition given they move with the thickness)."""
    stack, questions = LAYER_CASES[case]
    by_number = {layer.get("layer"): layer for layer in found}
    rows = []
    for number, ((name, composition, density, um), question) in enumerate(
            zip(STACKS[stack], questions), 1):
        if question == "known":
            continue
        layer = by_number.get(number, {})
        rows.append(("thickness", number, name, um, layer.get("thickness_um")))
        if question == "analytes":
            areal = {a.get("element"): a.get("areal_density_ug_cm2")
                     for a in layer.get("analytes", [])}
            rows += [("areal density", number, el, 100.0 * density * um * fraction, areal.get(el))
                     for el, fraction in composition.items() if el != "O"]
    return rows


def layer_case(folder, elements, beam, profile, scale, standards, case):
    """layer_rows of a case as assay finds them; RuntimeError when assay fails."""
    spectrum, _ = stack_spectrum(folder, elements, beam, LAYER_CASES[case][0], scale)
    found = quant_layers(spectrum, profile, stack_toml(folder, case), standards)
    return layer_rows(case, found)


def print_stack_lines(elements, beam, result, scale, pure):
    """Each element's strongest family in fisx: its rate from each layer, the counts
    it draws and its share of a thick pure element's (pure: a cache)."""
    for el, shell in analysed_lines(summed_layers(result)).items():
        family = "%s %s" % (el, shell)
        rates = {n: family_rate(lines) for n, lines in result[family].items()}
        if el not in pure:
            thick = fisx_families(elements, beam, "thick " + el.lower(), {el: 1.0})
            pure[el] = {name: family_rate(lines) for name, lines in thick.items()}
        total = sum(rates.values())
        print("    %-5s %s  sum %.4g = %9.4g counts, %6.2f %% of thick pure %s" % (
            family, "  ".join("layer %d %.4g" % (n + 1, r) for n, r in sorted(rates.items())
                              if r > 0.0), total, total * scale,
            100.0 * total / pure[el][family], el))


def layers(folder):
    try:
        elements, beam = fisx_state()
    except ImportError as e:
        print("(e) skipped: %s (install python3-fisx and python3-pymca5)" % e)
        return
    profile = layer_profile(folder)
    scale = layer_scale(elements, beam)
    print("(e) Layered samples from fisx (secondary excitation within and between layers),")
    print("    PyMca's Ebel tube, Rh 30 kV, published tube + photoabsorption efficiency. One")
    print("    scale for every spectrum: %.4g counts per fisx rate (%.0e counts in a thick" % (
        scale, FE_KA_COUNTS))
    print("    iron's Fe K-alpha). Standard: the bulk %s of (a) at that scale; elements" %
          ALLOYS[0][0])
    print("    it lacks take the mean of its coefficients. Film: equal masses of CaO, SiO2,")
    print("    Al2O3, V2O5, MnO, Co3O4 and CuO. Targets: thickness %g %%, film areal" %
          LAYER_TARGETS["thickness"])
    print("    densities %g %%.\n" % LAYER_TARGETS["areal density"])
    standards = layer_standard(folder, elements, beam, profile, scale)
    pure = {}
    for stack, sample in STACKS.items():
        print("  %s: %s" % (stack, ", ".join(
            "%s %s" % (name, "%g um" % um if um is not None else "infinite")
            for name, _, _, um in sample)))
        _, result = stack_spectrum(folder, elements, beam, stack, scale)
        print_stack_lines(elements, beam, result, scale, pure)
    print()
    print("  case               layer            true        found     error %")
    for case in LAYER_CASES:
        try:
            rows = layer_case(folder, elements, beam, profile, scale, standards, case)
        except RuntimeError as e:
            print("  %-18s assay quant --layers failed: %s" % (case, e))
            continue
        for kind, number, what, true, found in rows:
            unit = "um" if kind == "thickness" else "ug/cm2"
            if found is None:
                cell = "   missing"
            else:
                err = relative(found, true)
                note = (" (known)" if (case, what) in LAYER_KNOWN else
                        "" if abs(err) <= LAYER_TARGETS[kind] else
                        " [over %g %%]" % LAYER_TARGETS[kind])
                cell = "%10.4g  %+7.2f%s" % (found, err, note)
            print("  %-18s %d %-14s %8.4g %-6s %s" % (case, number, what, true, unit, cell))
    for (case, what), note in LAYER_KNOWN.items():
        print("  known: %s, %s: %s" % (case, what, note))
    print()


def main():
    for program in (ASSAY, RENDER):
        if not os.access(program, os.X_OK):
            raise SystemExit("%s not found: build it first (targets assay, line_list_spectrum)" % program)
    folder = tempfile.mkdtemp(prefix="cross-model-")
    try:
        for part, function in (("alloys", alloys), ("soils", soils),
                               ("cross-family", cross_family),
                               ("monochromatic", monochromatic), ("layers", layers)):
            if OPTIONS.only in (None, part):
                function(folder)
    finally:
        if not os.environ.get("ASSAY_KEEP_CROSS_MODEL"):
            shutil.rmtree(folder, ignore_errors=True)
        else:
            print("kept: %s" % folder)


if __name__ == "__main__":
    main()
