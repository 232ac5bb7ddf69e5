#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, Clang) and runs each for SECONDS
# (default 60) on a scratch copy of its seeds in fuzz/corpus/<target>/, so the
# inputs a run discovers never land in the repository. Fails on any finding: a
# crash, a sanitizer report, an exception escaping, a leak, a timeout or an
# input that exhausts memory. The reproducers go to build-fuzz/findings/.
#
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
findings=build-fuzz/findings
rm -rf "$findings"

failed=()
for corpus in fuzz/corpus/*/; do
    name="$(basename "$corpus")"
    program="build-fuzz/out/fuzz_$name"
    if [ ! -x "$program" ]; then
        echo "fuzz: no program $program for the seeds in $corpus" >&2
        failed+=("$name")
        continue
    fi
    mkdir -p "$scratch/$name/corpus" "$findings/$name"
    cp -R "$corpus." "$scratch/$name/corpus/"
    log="$scratch/$name/log"
    if "$program" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
            -print_final_stats=1 -artifact_prefix="$findings/$name/" \
            "$scratch/$name/corpus" >"$log" 2>&1; then
        runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
        echo "fuzz: $name: ${runs:-?} inputs in ${seconds} s, no finding"
    else
        echo "fuzz: $name FAILED; the end of its log:" >&2
        tail -n 80 "$log" >&2
        failed+=("$name")
    fi
done

for program in build-fuzz/out/fuzz_*; do
    name="${program##*/fuzz_}"
    if [ ! -d "fuzz/corpus/$name" ]; then
        echo "fuzz: $program has no seeds in fuzz/corpus/$name" >&2
        failed+=("$name")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in: ${failed[*]} (reproducers in $findings/)" >&2
    exit 1
fi
