#!/usr/bin/env bash
# Configures the project in scratch folders with dependencies hidden: an AUTO
# part whose dependency is missing is left out with a message, an ON one stops
# the configuration, and warnings are errors only when asked for.
# Arguments: CMAKE SOURCE-DIR WORK-DIR C-COMPILER CXX-COMPILER
set -uo pipefail
cmake_command=$1
source_dir=$2
work_dir=$3
compilers=(-DCMAKE_C_COMPILER="$4" -DCMAKE_CXX_COMPILER="$5")
# What hides each dependency: find_package ones are disabled, FLTK's header and
# library folders ignored.
no_gtest=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
no_cli11=-DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON
no_benchmark=-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
no_fltk="-DCMAKE_IGNORE_PATH=/usr/include;/usr/lib/x86_64-linux-gnu;/usr/lib"
failures=0
fail() {
    echo "FAIL $case_name: $*"
    failures=$((failures + 1))
}

# configure NAME ARGS...: sets status and log.
configure() {
    case_name=$1
    shift
    rm -rf "$work_dir/$case_name"
    log=$("$cmake_command" -S "$source_dir" -B "$work_dir/$case_name" "${compilers[@]}" "$@" 2>&1)
    status=$?
}

configure all_auto_all_missing "$no_gtest" "$no_cli11" "$no_benchmark" "$no_fltk"
[ "$status" = 0 ] || fail "configuration failed: $log"
for part in "the assay program" "probebench" "the benchmarks" "the tests"; do
    grep -q "not building $part, not found" <<<"$log" || fail "no message about $part"
done
grep -q -- "-Werror" "$work_dir/$case_name/compile_commands.json" &&
    fail "warnings are errors without ASSAY_WARNINGS_AS_ERRORS"

# An explicit ON insists; the message names the switch and the missing dependency.
while read -r name switch hide expected; do
    configure "$name" "-D$switch=ON" "$hide"
    [ "$status" != 0 ] || fail "$switch=ON configured without its dependency"
    grep -q "$switch is ON" <<<"$log" && grep -q "$expected" <<<"$log" ||
        fail "message lacks '$switch is ON' or '$expected': $log"
done <<EOF_CASES
tests_on ASSAY_BUILD_TESTS $no_gtest GoogleTest
cli_on ASSAY_BUILD_CLI $no_cli11 CLI11
benchmarks_on ASSAY_BUILD_BENCHMARKS $no_benchmark Benchmark
probebench_on ASSAY_BUILD_PROBEBENCH $no_fltk FLTK
EOF_CASES

configure warnings_as_errors -DASSAY_WARNINGS_AS_ERRORS=ON -DASSAY_BUILD_TESTS=OFF \
    -DASSAY_BUILD_CLI=OFF -DASSAY_BUILD_BENCHMARKS=OFF -DASSAY_BUILD_PROBEBENCH=OFF
[ "$status" = 0 ] || fail "configuration failed: $log"
grep -q -- "-Werror" "$work_dir/$case_name/compile_commands.json" ||
    fail "ASSAY_WARNINGS_AS_ERRORS=ON does not make warnings errors"

rm -rf "$work_dir"
[ "$failures" = 0 ] && echo "all configurations behaved"
exit $((failures > 0))
