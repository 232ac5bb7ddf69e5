#!/usr/bin/env bash
# probebench in a folder of its own, optionally with a stand-in library file:
# the first click must show an error box naming the failure, and the program
# must end with status 1 once the box is dismissed (not by a crash or a
# sanitizer's report).
# Arguments: PROGRAM WORK-DIR EXPECTED-ERROR-TEXT SCREENSHOT.png [STAND-IN-LIBRARY]
set -euo pipefail
program=$1
work_dir=$2
expected_error=$3
screenshot_file=$4
stand_in_library=${5:-}
source "$(dirname "$0")/x_session.sh"

rm -rf "$work_dir"
mkdir -p "$work_dir/bin"
cp "$program" "$work_dir/bin/probebench"
[ -n "$stand_in_library" ] && cp "$stand_in_library" "$work_dir/bin/libassaycore.so"

start_display "$work_dir"
start_app "$work_dir/bin/probebench"

form=$(wait_for_window '^Form1$')
click_at "$form" 88 48
box=$(wait_for_window '^probebench$')
wait_for_lines "$work_dir/stderr" 1
grep -qF -- "$expected_error" "$work_dir/stderr" ||
    fail "error text lacks '$expected_error': $(cat "$work_dir/stderr")"
screenshot "$screenshot_file"
press_return "$box"

wait_for_exit
[ "$exit_status" = 1 ] ||
    fail "probebench ended with status $exit_status after a library failure, expected 1: $(cat "$work_dir/stderr")"
[ ! -s "$work_dir/stdout" ] || fail "unexpected message: $(cat "$work_dir/stdout")"
echo "error '$expected_error' shown, exit status $exit_status"
