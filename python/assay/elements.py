"""Element symbols and atomic numbers, 1 (H) to 103 (Lr), as the library's data run."""

from __future__ import annotations

import math

from .errors import InvalidArgument

SYMBOLS = (
    "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn "
    "Ga Ge As Se Br Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce "
    "Pr Nd Pm Sm Eu Gd Tb Dy Ho Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn "
    "Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf Es Fm Md No Lr"
).split()
MAX_Z = len(SYMBOLS)
_BY_SYMBOL = {s.lower(): z for z, s in enumerate(SYMBOLS, start=1)}


def symbol(z: int) -> str:
    """The symbol of atomic number z ("Z=0" for numbers outside the table)."""
    return SYMBOLS[z - 1] if 1 <= z <= MAX_Z else f"Z={z}"


def atomic_number(element: str | int) -> int:
    """The atomic number of a symbol (any case) or of a whole number 1..103.

    Raises InvalidArgument (a ValueError) for anything else."""
    if isinstance(element, bool):
        raise InvalidArgument(f"{element!r} is no element")
    if isinstance(element, int):
        if 1 <= element <= MAX_Z:
            return element
        raise InvalidArgument(f"atomic number {element} is outside 1 to {MAX_Z}")
    text = str(element).strip()
    if text.isdecimal():  # what int() reads ("²" is a digit it refuses)
        return atomic_number(int(text))
    z = _BY_SYMBOL.get(text.lower())
    if z is None:
        raise InvalidArgument(f"unknown element symbol {text!r}")
    return z


def parse_element_list(text: str) -> list[int]:
    """"Fe,Cr, Ni" -> [26, 24, 28]; refuses repeats and empty lists."""
    items = [t for t in (p.strip() for p in text.split(",")) if t]
    if not items:
        raise InvalidArgument("no elements given")
    zs = [atomic_number(t) for t in items]
    if len(set(zs)) != len(zs):
        raise InvalidArgument(f"an element is named twice in {text!r}")
    return zs


def parse_composition(text: str) -> dict[str, float]:
    """"Fe=0.70, Cr=0.18" -> {"Fe": 0.70, "Cr": 0.18}: symbols with finite
    numbers, no element twice. What the numbers may be is the caller's to
    check."""
    items = [p.strip() for p in text.split(",")]
    if not any(items):
        raise InvalidArgument("no elements given")
    out: dict[str, float] = {}
    for item in items:
        if not item:
            raise InvalidArgument(f"empty entry in {text!r}")
        name, equals, value = item.partition("=")
        if not equals:
            raise InvalidArgument(f"{item!r} needs a value, as in Fe=0.70")
        element = symbol(atomic_number(name))
        try:
            v = float(value)
        except ValueError:
            raise InvalidArgument(f"{value.strip()!r} for {element} is not a number") from None
        if not math.isfinite(v):
            raise InvalidArgument(f"{value.strip()!r} for {element} is not a finite number")
        if element in out:
            raise InvalidArgument(f"{element} is listed twice in {text!r}")
        out[element] = v
    return out
