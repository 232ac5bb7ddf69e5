#!/usr/bin/env bash
# The main job: builds the library and loads it the way a host program does,
# printing the interface version it reports.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null
build/out/host_load build/out/libassaycore.so
