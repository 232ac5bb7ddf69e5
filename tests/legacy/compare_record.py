#!/usr/bin/env python3
"""Runs the legacy record program and compares its output with the stored record.

Lines "f LABEL VALUE" are compared to a relative tolerance (floats may move in
their last bits when the code behind the exports is reorganised); every other
line, codes and the library's printed report included, must match exactly.
With --write the stored record is replaced by the program's output instead.
"""
import argparse
import math
import subprocess
import sys

RELATIVE_TOLERANCE = 1e-5


def close(a: float, b: float) -> bool:
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    if math.isinf(a) or math.isinf(b):
        return a == b
    return abs(a - b) <= RELATIVE_TOLERANCE * max(abs(a), abs(b)) or abs(a - b) < 1e-30


def compare(expected: list[str], actual: list[str]) -> list[str]:
    problems = []
    if len(expected) != len(actual):
        problems.append(f"{len(actual)} lines, the record has {len(expected)}")
    for number, (want, got) in enumerate(zip(expected, actual), start=1):
        if want == got:
            continue
        w, g = want.split(" "), got.split(" ")
        if (w[0] == "f" and g[0] == "f" and w[:-1] == g[:-1]
                and close(float(w[-1]), float(g[-1]))):
            continue
        problems.append(f"line {number}: record '{want}', now '{got}'")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--write", action="store_true")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    run = subprocess.run(args.command, capture_output=True, text=True, check=False)
    if run.returncode != 0:
        print(run.stdout[-2000:], run.stderr, file=sys.stderr)
        print(f"record program failed with status {run.returncode}", file=sys.stderr)
        return 1
    if args.write:
        with open(args.record, "w", encoding="utf-8") as f:
            f.write(run.stdout)
        return 0
    with open(args.record, encoding="utf-8") as f:
        expected = f.read().splitlines()
    problems = compare(expected, run.stdout.splitlines())
    for p in problems[:40]:
        print(p)
    if problems:
        print(f"{len(problems)} differences from {args.record}")
        return 1
    print(f"{len(expected)} lines match {args.record}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
