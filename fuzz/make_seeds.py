#!/usr/bin/env python3
"""Writes the seed inputs of fuzz/corpus/ from the repository's own data: a
small cross-section file cut from atomic/generated/xrayxsct.dat, the pure-iron
spectrum in every supported format, the bundled profile and the refused inputs
of the command-line tests, and call sequences for the two C interfaces in the
harnesses' own encoding (see fuzz_input.h). Run from anywhere; it overwrites
only the files it names."""

import pathlib
import shutil
import struct

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


# --- cross-section file -------------------------------------------------------

def xsect_blocks(raw, last_z):
    """The blocks of elements 1..last_z, as bytes, from the full file."""
    blocks = []
    for z in range(1, last_z + 1):
        rel, pos = struct.unpack_from("<i4xq", raw, 4 + 24 * z)
        at = pos + rel
        (ns,) = struct.unpack_from("<i", raw, at)
        (np_,) = struct.unpack_from("<i", raw, at + 4 + 20 * ns)
        blocks.append(raw[at:at + 4 + 20 * ns + 4 + 12 * np_])
    return blocks


def xsect_file(blocks, block_of):
    """A file whose element z (1-based) uses blocks[block_of[z - 1]]."""
    max_z = len(block_of)
    header = 4 + 24 * (max_z + 1)
    starts, at = [], header
    for b in blocks:
        starts.append(at)
        at += len(b)
    out = bytearray(struct.pack("<i", max_z))
    out += struct.pack("<i4xq8x", 0, 0)  # record 0 is not used
    for z in range(1, max_z + 1):
        # Split the position between the two fields, as a reader must add them.
        start = starts[block_of[z - 1]]
        out += struct.pack("<i4xq8x", 16, start - 16)
    for b in blocks:
        out += b
    return bytes(out)


raw = (ROOT / "atomic" / "generated" / "xrayxsct.dat").read_bytes()
light = xsect_blocks(raw, 8)
write("xsect_file", "h-to-o.dat", xsect_file(light, list(range(8))))
write("xsect_file", "two-elements-one-block.dat", xsect_file(light[1:2], [0, 0]))
write("xsect_file", "no-elements.dat", struct.pack("<i", 0) + bytes(24))

# --- spectrum files -------------------------------------------------------------

fe = [float(l.split(",")[1]) for l in (ROOT / "tests/data/spectra/pure-fe.msa").read_text().splitlines()
      if l and l[0] != "#" and "," in l]
# 512 channels of 80 eV from -400 eV: small seeds that still show the Fe lines.
fe512 = [sum(fe[i:i + 8]) for i in range(0, len(fe), 8)]
counts = "".join(f"{c:g}\n" for c in fe512)
msa = ("#FORMAT      : EMSA/MAS Spectral Data File\n#VERSION     : 1.0\n#TITLE       : pure Fe\n"
       "#NPOINTS     : 512.\n#NCOLUMNS    : 1.\n#XUNITS      : keV\n#YUNITS      : counts\n"
       "#DATATYPE    : XY\n#XPERCHAN    : 0.08\n#OFFSET      : -0.4\n#LIVETIME    : 30.0\n"
       "#SPECTRUM    : Spectral Data Starts Here\n" +
       "".join(f"{-0.4 + 0.08 * i:.2f}, {c:g}\n" for i, c in enumerate(fe512)) + "#ENDOFDATA   : \n")
mca = ("<<PMCA SPECTRUM>>\nTAG - live_data\nDESCRIPTION - pure Fe\nLIVE_TIME - 30.0\n"
       "<<CALIBRATION>>\nLABEL - eV\n5 0\n105 8000\n<<DATA>>\n" + counts + "<<END>>\n")
spe = ("$SPEC_ID:\npure Fe\n$MEAS_TIM:\n30 36\n$DATA:\n0 511\n" + counts +
       "$ENER_FIT:\n-0.4 0.08\n")
csv = "energy_keV,counts\n" + "".join(f"{-0.4 + 0.08 * i:.2f},{c:g}\n" for i, c in enumerate(fe512))
readers = {"msa": (0, msa), "mca": (1, mca), "spe": (2, spe), "csv": (3, csv)}
for ext, (selector, text) in readers.items():
    write("spectrum_file", f"fe-512.{ext}", text)
    write("spectrum_readers", f"fe-512.{ext}", bytes([selector]) + text.encode())
for bad in sorted((ROOT / "tests/cli/data/bad-inputs").iterdir()):
    ext = bad.suffix[1:]
    if ext in readers:
        write("spectrum_file", bad.name, bad.read_bytes())
        write("spectrum_readers", bad.name, bytes([readers[ext][0]]) + bad.read_bytes())
    elif ext == "toml":
        write("instrument_profile", bad.name, bad.read_bytes())
shutil.copyfile(ROOT / "cli/profiles/default.toml", CORPUS / "instrument_profile" / "default.toml")

# --- the C interfaces, in the harnesses' encoding ------------------------------

USUAL = b"\x04"  # real(): the value the harness thinks usual


def f32(v):
    return b"\x00" + struct.pack("<f", v)  # real(): raw bits of a float


def f64(v):
    return b"\x00" + struct.pack("<d", v)


def f32_counts(values):
    return b"\x00" + b"".join(struct.pack("<f", v) for v in values)


# The analyses take time in proportion to the channels: 1024 of 40 eV keep the
# call seeds quick to mutate and run.
fe1024 = [sum(fe[i:i + 4]) for i in range(0, len(fe), 4)]


FE_Z = bytes([25])  # atomicNumber(): 1 + byte % 100
SCALE = 0.02 * 30.0 / 100.0  # the profile's intensity scale, for 30 s


def legacy_spectrum():
    return (struct.pack("<H", len(fe1024)) + b"\x00" + f32(-400.0) + f32(40.0) + f32(SCALE) +
            f32_counts(fe1024))


def legacy_elements(coefficient=None):
    more = f32(coefficient) if coefficient is not None else USUAL
    return b"\x01" + FE_Z + USUAL + more + USUAL


write("legacy_exports", "condquant-usual", b"\x01" + USUAL * 16 + b"\x00")
write("legacy_exports", "specid-fe", b"\x02" + legacy_spectrum())
write("legacy_exports", "stdquant-fe", b"\x05" + legacy_spectrum() + legacy_elements())
write("legacy_exports", "load-then-unkquant-fe",
      b"\x04" + legacy_elements(1.0) + b"\x00" + b"\x03" + legacy_spectrum() + legacy_elements() + b"\x00")


def capi_spectrum():
    return (struct.pack("<H", len(fe1024)) + f32_counts(fe1024) + b"\x00" + f64(-400.0) +
            f64(40.0) + f64(SCALE) + b"\x00")


capi_fe = b"\x01" + FE_Z + USUAL + USUAL
write("capi", "identify-fe", b"\x00" + b"\x00" + capi_spectrum() + b"\x04" + b"\x00" * 12)
write("capi", "calibrate-quantify-fe",
      b"\x00" + b"\x01" + capi_spectrum() + capi_fe + b"\x02" + capi_spectrum() + capi_fe + b"\x00\x00")
write("capi", "simulate-fe",
      b"\x00" + b"\x03" + capi_fe + struct.pack("<H", 1024) + b"\x00" + USUAL + USUAL + USUAL + USUAL +
      struct.pack("<I", 7) + b"\x02" + b"\x01" + b"\x04" + b"\x00" * 4 + b"\x06")
# A tube voltage set out of range: no analyser.
write("capi", "voltage-out-of-range", b"\x01" + b"\x01" + b"\x00" + struct.pack("<d", 1e9))
