#!/usr/bin/env bash
# The main job: builds the library and the assay program, then runs its demo:
# a simulated stainless-steel standard and unknown are identified, calibrated
# and quantified, and the result is printed beside the true composition. The
# spectra, the kept coefficients and the plots land in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target assay >/dev/null
build/out/assay demo --dir build/demo
