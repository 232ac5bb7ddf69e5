#!/usr/bin/python3
"""Regenerates the atomic tables and compares them byte for byte with the
committed ones.

Usage: check_atomic_data_regenerates.py TOOLS_DIR COMMITTED_DIR WORK_DIR

Runs every generator that writes into the committed folder (GENERATORS) into
WORK_DIR; together they must write exactly the committed files.
"""

import os
import shutil
import subprocess
import sys


def xraydb_sqlite():
    import xraydb  # only to locate the database file it ships
    return os.path.join(os.path.dirname(xraydb.__file__), "xraydb.sqlite")


# The generators of TOOLS_DIR that write the atomic tables, each with the inputs
# it takes before its output folder.
GENERATORS = [
    ("generate_atomic_data.py", lambda: [xraydb_sqlite()]),
    ("generate_scatter_data.py", lambda: []),
    ("generate_subshell_data.py", lambda: []),
]


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    tools, committed, work = argv[1:]
    if os.path.isdir(work):
        shutil.rmtree(work)
    for name, inputs in GENERATORS:
        result = subprocess.run([sys.executable, os.path.join(tools, name)] + inputs() + [work])
        if result.returncode != 0:
            print("%s failed with exit code %d" % (name, result.returncode))
            return 1
    written = sorted(os.listdir(work))
    kept = sorted(os.listdir(committed))
    failures = 0
    for name in sorted(set(written) | set(kept)):
        if name not in kept:
            print("%s: written by a generator but not committed" % name)
            failures += 1
            continue
        if name not in written:
            print("%s: committed but no longer written by any generator" % name)
            failures += 1
            continue
        with open(os.path.join(work, name), "rb") as f:
            new = f.read()
        with open(os.path.join(committed, name), "rb") as f:
            old = f.read()
        if new != old:
            print("%s differs: committed %d bytes, regenerated %d bytes, first difference "
                  "at byte %d" % (name, len(old), len(new), first_difference(old, new)))
            failures += 1
        else:
            print("%s: identical (%d bytes)" % (name, len(new)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
