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
