"""Layered samples' files: the TOML stacks `assay quant --layers` and
`assay simulate --layers` read, by the same rules. The layers go from the
surface down, each a [[layer]] table:

    [[layer]]
    composition = "Zn=1"      # mass fractions; or analytes = "Zn,Ni" for unknown ones
    density_g_cm3 = 7.14
    thickness_um = "unknown"  # a number, "unknown" or "infinite" (the last layer only)

What the values may be (a density above 0, fractions summing to 1) is
libassay's to check when the stack is used, as for a Layer made in Python.
"""

from __future__ import annotations

import re

from .core import THICKNESS_WORDS, Layer, Sample, read_toml
from .elements import parse_composition, parse_element_list
from .errors import InvalidArgument, SampleFileError

KEYS = ("composition", "analytes", "density_g_cm3", "thickness_um")
_HEADER = re.compile(r"\[\[\s*layer\s*\]\]")


def _line_of(text: str, layer: int, key: str | None) -> int:
    """The line of the layer's (from 0) [[layer]] header, or of its key = ...
    (0 when not found): tomllib keeps no positions."""
    seen = -1
    for number, line in enumerate(text.splitlines(), start=1):
        stripped = line.strip()
        if _HEADER.match(stripped):
            seen += 1
            if seen == layer and key is None:
                return number
        elif seen == layer and key is not None and re.match(rf"{re.escape(key)}\s*=", stripped):
            return number
    return 0


def load_sample(path) -> Sample:
    """Reads a stack; raises SampleFileError naming the file, line, layer and key."""
    path = str(path)
    text, root = read_toml(path, SampleFileError)

    def fail(message: str, layer: int | None = None, key: str | None = None):
        line = _line_of(text, layer, key) if layer is not None else 0
        raise SampleFileError(f"{path}:{line}: {message}" if line else f"{path}: {message}")

    for key in root:
        if key != "layer":
            fail(f"unknown table '{key}'; the stack is a list of [[layer]]")
    tables = root.get("layer")
    if not isinstance(tables, list) or not tables:
        fail("no [[layer]] tables: list the layers from the surface down")
    layers = []
    for i, table in enumerate(tables):
        if not isinstance(table, dict):
            fail(f"layer {i + 1} must be a [[layer]] table")
        layers.append(_layer(table, i, fail))
    return Sample(layers)


def _layer(table: dict, i: int, fail) -> Layer:
    name = f"layer {i + 1}"
    for key in table:
        if key == "oxides":
            # The usual oxide of each element is the library's table, which
            # libassay does not hand out yet: Python states the ratios itself.
            fail(f"{name}: oxides is read by assay quant --layers; in Python give "
                 "Layer(oxygen_ratios={...}) (oxygen atoms per analyte atom)", i, key)
        if key not in KEYS:
            fail(f"{name}: unknown key '{key}'; a layer has composition or analytes, "
                 "density_g_cm3 and thickness_um", i, key)
    if ("composition" in table) == ("analytes" in table):
        fail(f'{name} needs either composition ("Zn=1") or analytes ("Zn,Ni")', i)
    given = {}
    for key, parse, example in (("composition", parse_composition, '"Zn=1"'),
                                ("analytes", parse_element_list, '"Zn,Ni"')):
        if key in table:
            if not isinstance(table[key], str):
                fail(f"{name}: {key} = {table[key]!r}; it must be a text such as {example}",
                     i, key)
            try:
                given[key] = parse(table[key])
            except InvalidArgument as e:
                fail(f"{name} {key}: {e}", i, key)
    for key, needs in (("density_g_cm3", "a number"),
                       ("thickness_um", 'a number, "unknown" or "infinite"')):
        if key not in table:
            fail(f"{name} needs {key}: {needs}", i)
        value = table[key]
        number = isinstance(value, (int, float)) and not isinstance(value, bool)
        word = key == "thickness_um" and isinstance(value, str) and value in THICKNESS_WORDS
        if not (number or word):
            fail(f"{name}: {key} = {value!r}; it must be {needs}", i, key)
        given[key] = value
    try:
        return Layer(**given)
    except InvalidArgument as e:  # all else read above: a thickness of -1 or -2 (see Layer)
        fail(f"{name}: {e}", i, "thickness_um")
