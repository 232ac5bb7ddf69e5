"""The instrument's keys as libassay holds them: each key's keyword, its
instrument profile's table.key, its unit, the bundled probe's value and the
names a coded key takes. Read from the library once, on first use, so that
`import assay` loads no library.
"""

from __future__ import annotations

import ctypes
import functools
import itertools
from dataclasses import dataclass

from . import _lib
from .errors import Status, check


@dataclass(frozen=True)
class Key:
    keyword: str       # "tube_voltage_kv", as Instrument takes it
    profile_key: str   # "tube.voltage_kv"; "" where profiles have none
    unit: str          # "kV"; "" for codes and atomic numbers
    bundled: float     # the bundled probe's value; an int for codes and atomic numbers
    names: dict        # name -> code of a coded key ({"vacuum": 0, ...}); {} for the others


def _text(p: ctypes.c_char_p) -> str:
    return (p.value or b"").decode("utf-8")


@functools.cache
def keys() -> tuple[Key, ...]:
    """Every instrument key, in the order of assay_instrument_key."""
    L = _lib.lib()
    found = []
    for index in itertools.count():
        keyword, profile_key, unit = ctypes.c_char_p(), ctypes.c_char_p(), ctypes.c_char_p()
        bundled = ctypes.c_double()
        status = L.assay_instrument_key_info(index, ctypes.byref(keyword),
                                             ctypes.byref(profile_key), ctypes.byref(unit),
                                             ctypes.byref(bundled))
        if status == Status.INVALID_ARGUMENT:
            break  # past the last key
        check(status, lambda: f"assay_instrument_key_info refused key {index}")
        names = {}
        for n in itertools.count():
            name, code = ctypes.c_char_p(), ctypes.c_int32()
            status = L.assay_instrument_key_name(index, n, ctypes.byref(name),
                                                 ctypes.byref(code))
            if status == Status.NO_RESULT:
                break
            check(status, lambda: f"assay_instrument_key_name refused key {index}, name {n}")
            names[_text(name)] = code.value
        value = bundled.value
        # Codes and atomic numbers are whole: kept as int, they print as such
        # where an instrument is written out.
        if not _text(unit) and value.is_integer():
            value = int(value)
        found.append(Key(_text(keyword), _text(profile_key), _text(unit), value, names))
    return tuple(found)


@functools.cache
def keywords() -> tuple[str, ...]:
    """The keywords in key order (assay.INSTRUMENT_KEYS)."""
    return tuple(k.keyword for k in keys())


def bundled() -> dict:
    """keyword -> the bundled probe's value, in key order; a new dict each call."""
    return {k.keyword: k.bundled for k in keys()}


def codes(keyword: str) -> dict[str, int]:
    """name -> code of a coded key ({} for a plain number); a new dict each call."""
    return dict(keys()[keywords().index(keyword)].names)


def names(keyword: str) -> dict[int, str]:
    """code -> name of a coded key, the first name where a code has several."""
    out: dict[int, str] = {}
    for name, code in codes(keyword).items():
        out.setdefault(code, name)
    return out


# Instrument profiles and coefficient files keep the classic path gas codes,
# where vacuum is 1; libassay's vacuum is 0. The other gases share their codes.
FILE_VACUUM = 1


def gas_to_file(code):
    """A libassay path gas code as profiles and coefficient files write it."""
    return FILE_VACUUM if code == codes("path_gas")["vacuum"] else code


def gas_from_file(code):
    """A path gas code of a profile or coefficient file as libassay takes it."""
    return codes("path_gas")["vacuum"] if code == FILE_VACUUM else code


def file_gases() -> dict[str, int]:
    """The path gas names with the codes profiles and coefficient files use."""
    return {name: gas_to_file(code) for name, code in codes("path_gas").items()}
