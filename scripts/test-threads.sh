#!/usr/bin/env bash
# Builds the thread tests under ThreadSanitizer (build-tsan/) and runs them: two
# analysers of libassay on two threads, and the classic exports called from two
# threads at once.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(nproc)"
ctest --preset tsan
