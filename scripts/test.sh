#!/usr/bin/env bash
# Builds everything and runs the whole test suite. Pass --sanitize to build and
# test under AddressSanitizer and UndefinedBehaviorSanitizer in a separate tree.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

preset=default
[ "${1:-}" = "--sanitize" ] && preset=sanitize
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset"

# The Python package against the library just built. Not under the sanitizers:
# a Python host would need their runtime preloaded.
if [ "$preset" = default ]; then
  # Debian's python3-* packages belong to the system interpreter; a python3
  # earlier on PATH (pyenv, a virtual environment) may not see them.
  python=python3
  python3 -c 'import numpy, h5py, pytest' 2>/dev/null || python=/usr/bin/python3
  ASSAY_LIBRARY="$PWD/build/out/libassay.so" "$python" -m pytest -q python/tests
  # The viewer in a real (headless) browser, and the example notebook run through.
  "$python" -m pytest -q tests/view
  bash scripts/run-notebook.sh
fi
