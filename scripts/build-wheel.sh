#!/usr/bin/env bash
# Builds an offline wheel of the Python package with libassay and its data
# inside, for installing where there is no compiler or package index:
#   bash scripts/build-wheel.sh [OUT_DIR]          (default dist/)
#   python3 -m pip install --no-index OUT_DIR/assay-*.whl
# libassay is built from this tree (a few minutes), or taken from an existing
# build folder: ASSAY_BUILD_DIR=build bash scripts/build-wheel.sh
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mkdir -p "${1:-dist}" && cd "${1:-dist}" && pwd)
if [ -n "${ASSAY_BUILD_DIR:-}" ]; then
    ASSAY_BUILD_DIR=$(cd "$ASSAY_BUILD_DIR" && pwd)
    export ASSAY_BUILD_DIR
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# From a copy of the package, so that pip's build folders never land in the tree.
tar -C python --exclude=build --exclude='*.egg-info' --exclude=__pycache__ \
    --exclude=.pytest_cache --exclude='libassay.so*' --exclude=xrayxsct.dat -cf - . |
    tar -C "$work" -xf -
ASSAY_SOURCE_DIR=$PWD /usr/bin/python3 -m pip wheel --quiet --no-deps --no-index \
    --no-build-isolation --wheel-dir "$out" "$work"
ls "$out"/assay-*.whl
