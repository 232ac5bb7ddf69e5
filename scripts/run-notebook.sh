#!/usr/bin/env bash
# Executes docs/example.ipynb from top to bottom against the built library
# (build/out, or the library ASSAY_LIBRARY names); fails when a cell fails.
# The executed copy, with its outputs, goes to $1 (default: a temporary
# folder, removed afterwards) so the notebook in the tree stays without outputs.
# Needs jupyter-nbconvert and python3-ipykernel (Debian).
set -euo pipefail
cd "$(dirname "$0")/.."
# The kernel's debugger otherwise warns of frozen modules on every run.
export PYDEVD_DISABLE_FILE_VALIDATION=1
export ASSAY_LIBRARY="${ASSAY_LIBRARY:-$PWD/build/out/libassay.so}"
out="${1:-}"
if [ -z "$out" ]; then
  folder=$(mktemp -d)
  trap 'rm -rf "$folder"' EXIT
  out="$folder/example.ipynb"
fi
jupyter nbconvert --to notebook --execute --ExecutePreprocessor.timeout=600 \
  --output-dir "$(dirname "$out")" --output "$(basename "$out")" docs/example.ipynb
