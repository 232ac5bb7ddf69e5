"""Spectrum files: EMSA/MSA and CSV/TSV text, read in Python by the rules of
the assay command's readers (same keywords, column naming and checks).
Amptek .mca and ORTEC .spe are read by the assay command only, for now.
"""

from __future__ import annotations

import math
import re
from pathlib import Path

import numpy as np

from .core import Spectrum

MAX_CHANNELS = 1 << 20
MAX_ENERGY_EV = 1e7
MIN_GAIN_EV = 1e-3
MAX_LIVE_TIME_S = 1e7
MAX_FILE_BYTES = 64 * 1024 * 1024
_FLOAT_MAX = float(np.finfo(np.float32).max)


class SpectrumFileError(ValueError):
    """A spectrum file that cannot be read; the message names file and line."""


def _fail(path: str, line: int, message: str):
    raise SpectrumFileError(f"{path}:{line}: {message}" if line else f"{path}: {message}")


def _number(token: str) -> float | None:
    t = token.strip().removeprefix("+")
    # Python's float() takes "inf", "nan" and "1_0"; the readers take plain decimals.
    if not re.fullmatch(r"-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", t):
        return None
    return float(t)


def _count(token: str, path: str, line: int, channel: int) -> float:
    v = _number(token)
    where = f" in channel {channel}"
    if v is None:
        low = token.strip().lower().lstrip("+-")
        if low == "nan":
            _fail(path, line, "NaN count" + where)
        if low in ("inf", "infinity"):
            _fail(path, line, "infinite count" + where)
        _fail(path, line, f"'{token}' is not a number{where}")
    if v < 0:
        _fail(path, line, f"negative count {token}{where}")
    if v > _FLOAT_MAX:
        _fail(path, line, f"count {token} is too large{where}")
    return v


def _check_range(offset: float, gain: float, channels: int, path: str, line: int) -> None:
    problem = ""
    if not MIN_GAIN_EV <= gain <= MAX_ENERGY_EV:
        problem = f"a channel width of {gain:g} eV is outside {MIN_GAIN_EV:g} eV to 1e7 eV"
    elif not abs(offset) <= MAX_ENERGY_EV:
        problem = f"a first channel at {offset:g} eV is outside -1e7 eV to 1e7 eV"
    elif not offset + gain * max(channels - 1, 0) <= MAX_ENERGY_EV:
        problem = "the last channel lies above 1e7 eV"
    if problem:
        _fail(path, line, "energy calibration out of range: " + problem)


_UNITS = {"ev": 1.0, "kev": 1000.0}
_NUMBER_SPLIT = re.compile(r"[,; \t]+")


def _read_emsa(lines: list[str], path: str) -> dict:
    header: dict[str, tuple[str, int]] = {}
    i = 0
    for i, raw in enumerate(lines):
        t = raw.strip()
        if not t:
            continue
        if not t.startswith("#"):
            _fail(path, i + 1, "expected a #KEYWORD line before #SPECTRUM")
        name, _, value = t[1:].partition(":")
        name = re.split(r"[ \t-]", name, maxsplit=1)[0].upper()
        if name == "SPECTRUM":
            break
        header.setdefault(name, (value.strip(), i + 1))
    else:
        _fail(path, 0, "no #SPECTRUM line: the file ends before its data")

    def header_number(key: str) -> float:
        value, line = header[key]
        v = _number(value)
        if v is None or not math.isfinite(v):
            _fail(path, line, f"#{key} '{value}' is not a number")
        return v

    if "NPOINTS" not in header:
        _fail(path, 0, "no #NPOINTS keyword")
    npoints = header_number("NPOINTS")
    np_line = header["NPOINTS"][1]
    if npoints != math.floor(npoints):
        _fail(path, np_line, f"#NPOINTS {header['NPOINTS'][0]} is not a whole number of channels")
    if npoints < 1:
        _fail(path, np_line, f"#NPOINTS must be above 0, not {npoints:g}")
    if npoints > MAX_CHANNELS:
        _fail(path, np_line, f"#NPOINTS {npoints:g} is more than the {MAX_CHANNELS} channels "
              "assay reads")
    pairs = False
    if "DATATYPE" in header:
        kind, line = header["DATATYPE"]
        if kind.lower() == "xy":
            pairs = True
        elif kind.lower() != "y":
            _fail(path, line, f"#DATATYPE must be Y or XY, not '{kind}'")

    counts: list[float] = []
    xs: list[float] = []
    ended = False
    last = 0
    for j in range(i + 1, len(lines)):
        t = lines[j].strip()
        last = j + 1
        if not t:
            continue
        if t.startswith("#"):
            name = re.split(r"[ \t:-]", t[1:], maxsplit=1)[0].upper()
            if name == "ENDOFDATA":
                ended = True
                break
            _fail(path, j + 1, f"keyword #{name} inside the data (is #ENDOFDATA missing?)")
        tokens = [x for x in _NUMBER_SPLIT.split(t) if x]
        if pairs and len(tokens) % 2:
            _fail(path, j + 1, "XY data needs x, y pairs")
        for k, tok in enumerate(tokens):
            if pairs and k % 2 == 0:
                x = _number(tok)
                if x is None:
                    _fail(path, j + 1, f"'{tok}' is not an energy")
                xs.append(x)
            else:
                counts.append(_count(tok, path, j + 1, len(counts)))
    if not ended:
        _fail(path, last, "the file ends without #ENDOFDATA (truncated?)")
    if len(counts) != int(npoints):
        _fail(path, np_line, f"wrong number of channels: #NPOINTS says {int(npoints)} but the "
              f"data hold {len(counts)}")

    out = {"counts": counts, "format": "EMSA/MSA", "title": header.get("TITLE", ("", 0))[0]}
    if "LIVETIME" in header:
        live = header_number("LIVETIME")
        if live > 0:
            out["live_time_s"] = live
    unit = None
    if "XUNITS" in header:
        unit = _UNITS.get(header["XUNITS"][0].strip().lower())
        if unit is None:
            out["problem"] = (f"#XUNITS '{header['XUNITS'][0]}' (line {header['XUNITS'][1]}) "
                              "is neither eV nor keV")
            return out
    if "XPERCHAN" in header:
        gain = header_number("XPERCHAN")
        if not gain > 0:
            _fail(path, header["XPERCHAN"][1], "#XPERCHAN must be above 0")
        if "OFFSET" not in header:
            out["problem"] = "#XPERCHAN without #OFFSET"
        elif unit is None:
            out["problem"] = "no #XUNITS: the unit of #XPERCHAN and #OFFSET is unknown"
        else:
            out["calibration"] = (header_number("OFFSET") * unit, gain * unit)
            _check_range(*out["calibration"], len(counts), path, header["XPERCHAN"][1])
        return out
    if pairs and len(xs) >= 2:
        if unit is None:
            out["problem"] = "no #XUNITS: the unit of the x values is unknown"
            return out
        gain = (xs[-1] - xs[0]) / (len(xs) - 1)
        if not gain > 0:
            _fail(path, 0, "the x values of the XY data do not increase")
        for k, x in enumerate(xs):
            if abs(x - (xs[0] + gain * k)) > 0.5 * gain:
                _fail(path, 0, f"the x values of the XY data are not evenly spaced (channel {k})")
        out["calibration"] = (xs[0] * unit, gain * unit)
        _check_range(*out["calibration"], len(counts), path, 0)
        return out
    out["problem"] = "no #XPERCHAN and #OFFSET"
    return out


def _header_unit(name: str) -> float:
    name = name.replace("energy", "", 1)
    return 1000.0 if "kev" in name else 1.0 if "ev" in name else 0.0


def _fields(line: str, delimiter: str) -> list[str]:
    if delimiter == " ":
        return line.split()
    return [f.strip(" \t") for f in line.split(delimiter)]


def _read_csv(lines: list[str], path: str) -> dict:
    delimiter = None
    counts_col, x_col, x_energy, x_channel, ev_per_unit = -1, -1, False, False, 0.0
    known = False
    width = 0
    counts: list[float] = []
    xs: list[tuple[float, int]] = []
    for number, raw in enumerate(lines, start=1):
        t = raw.strip(" \t\f\v")
        if not t or t.startswith("#") or t[:4].lower() == "sep=":
            continue
        if delimiter is None:
            delimiter = next((d for d in "\t;," if d in t), " ")
        fields = _fields(t, delimiter)
        if not known:
            width = len(fields)
            known = True
            if all(_number(f) is not None for f in fields):
                if width == 1:
                    counts_col = 0
                elif width == 2:
                    counts_col, x_col = 1, 0
                else:
                    _fail(path, number, f"{width} columns without a header: name them (for "
                          "example channel, energy_keV, counts)")
            else:
                for k, f in enumerate(fields):
                    name = f.lower()
                    energy = "energy" in name or _header_unit(name) > 0
                    if "count" in name or "intens" in name or name == "cps":
                        if counts_col < 0:
                            counts_col = k
                    elif energy and not x_energy:
                        x_col, x_energy, x_channel, ev_per_unit = k, True, False, _header_unit(name)
                    elif "chan" in name and x_col < 0:
                        x_col, x_channel = k, True
                if width == 1:
                    counts_col, x_col, x_energy, x_channel = 0, -1, False, False
                elif width == 2:
                    if counts_col < 0:
                        counts_col = 0 if x_col == 1 else 1
                    if x_col < 0:
                        x_col = 1 - counts_col
                elif counts_col < 0:
                    _fail(path, number, "no column is named counts")
                continue
        if len(fields) != width:
            _fail(path, number, f"{len(fields)} fields where the first row has {width}")
        counts.append(_count(fields[counts_col], path, number, len(counts)))
        if x_col >= 0:
            x = _number(fields[x_col])
            if x is None:
                _fail(path, number, f"'{fields[x_col]}' is not a number")
            xs.append((x, number))
    if not counts:
        _fail(path, 0, "no channels: the file holds no rows of numbers")
    out = {"counts": counts, "format": "CSV", "title": ""}
    if x_col < 0:
        out["problem"] = "a single column of counts carries no energy calibration"
        return out
    values = [x for x, _ in xs]
    if not x_energy and not x_channel:
        consecutive = all(v == values[0] + k and v == math.floor(v) for k, v in enumerate(values))
        x_channel, x_energy = consecutive, not consecutive
    if x_channel:
        for k in range(1, len(values)):
            if values[k] != values[k - 1] + 1:
                _fail(path, xs[k][1], f"channel {values[k]:g} follows {values[k - 1]:g} "
                      "(channels must count up by one)")
        out["problem"] = "channel numbers carry no energy calibration"
        return out
    if len(values) < 2:
        _fail(path, xs[0][1], "one energy value cannot give a calibration")
    if ev_per_unit == 0:
        out["problem"] = ("the energy column's unit is not named (use a header such as "
                          "energy_keV or energy_eV)")
        return out
    first, last = values[0], values[-1]
    gain = (last - first) / (len(values) - 1)
    if not gain > 0:
        _fail(path, xs[-1][1], "the energies do not increase")
    out["calibration"] = (first * ev_per_unit, gain * ev_per_unit)
    _check_range(*out["calibration"], len(counts), path, xs[-1][1])
    # Programs round energies (often to the eV): allow 1 eV or 1 % of a channel,
    # never half a channel, so that no value passes for its neighbour's.
    tolerance = min(0.5 * gain, max(0.01 * gain, 1.0 / ev_per_unit,
                                    1e-9 * max(abs(first), abs(last))))
    for k, (x, line) in enumerate(xs):
        expected = first + gain * k
        if abs(x - expected) > tolerance:
            _fail(path, line, f"the energies are not evenly spaced: {x:g} where an even spacing "
                  f"of {gain:g} from {first:g} puts {expected:g}")
    return out


def read_spectrum(path, offset_ev: float | None = None, gain_ev: float | None = None) -> Spectrum:
    """Reads an EMSA/MSA or CSV/TSV spectrum. offset_ev and gain_ev (eV) replace
    the file's energy calibration; a file without one needs both.

    Raises SpectrumFileError naming the file and line."""
    path = str(path)
    p = Path(path)
    if not p.exists():
        _fail(path, 0, "no such file")
    if p.is_dir():
        _fail(path, 0, "is a directory, not a spectrum file")
    data = p.read_bytes()
    if len(data) > MAX_FILE_BYTES:
        _fail(path, 0, "more than 64 MiB: too large for a spectrum or set-up file")
    if b"\0" in data:
        _fail(path, 0, "unknown spectrum format (binary data); expected EMSA/MSA or CSV/TSV "
              "text (.mca and .spe: use the assay command)")
    text = data.decode("utf-8", errors="replace").removeprefix("\ufeff")
    lines = re.split(r"\r\n|\r|\n", text)
    if lines and lines[-1] == "":
        lines.pop()
    first = next((ln.strip(" \t") for ln in lines if ln.strip(" \t")), "")
    emsa = False
    for ln in lines:
        t = ln.strip(" \t")
        if not t:
            continue
        if t[:9].upper() == "#SPECTRUM" or t[:7].upper() == "#FORMAT":
            emsa = True
        if not t.startswith("#"):
            break
    if first.upper().startswith("<<PMCA SPECTRUM>>") or first.startswith("$"):
        _fail(path, 0, "Amptek .mca and ORTEC .spe files are read by the assay command; "
              "the Python package reads EMSA/MSA and CSV")
    if emsa:
        r = _read_emsa(lines, path)
    elif any(_number(next(iter(_NUMBER_SPLIT.split(t.strip())), "") or "") is not None
             for t in lines if t.strip() and not t.strip().startswith("#")):
        r = _read_csv(lines, path)
    else:
        _fail(path, 0, "empty file" if not text else
              "unknown spectrum format; expected EMSA/MSA (#FORMAT ...) or CSV/TSV columns")
    counts = np.asarray(r["counts"], dtype=np.float32)
    if counts.size > MAX_CHANNELS:
        _fail(path, 0, f"wrong number of channels: {counts.size} is more than {MAX_CHANNELS}")
    live = r.get("live_time_s")
    if live is not None and live > MAX_LIVE_TIME_S:
        _fail(path, 0, f"a live time of {live:g} s is more than 1e7 s (about 116 days)")
    if not counts.sum(dtype=np.float64) > 0:
        _fail(path, 0, "every channel is 0: the spectrum holds no counts")
    cal = r.get("calibration")
    if cal is not None:
        off = cal[0] if offset_ev is None else offset_ev
        gain = cal[1] if gain_ev is None else gain_ev
    elif offset_ev is not None and gain_ev is not None:
        off, gain = offset_ev, gain_ev
    else:
        _fail(path, 0, f"no energy calibration ({r['problem']}); give --offset-ev and --gain-ev")
    _check_range(off, gain, counts.size, path, 0)
    return Spectrum(counts, off, gain, live, r["title"], path, r["format"])
