#!/usr/bin/env bash
# After installation probebench sits in bin/ and the library in the library
# folder; the program must still find the library and show its version.
# Arguments: CMAKE BUILD-DIR WORK-DIR BIN-DIR CLOSE-WINDOW-TOOL
set -euo pipefail
cmake_command=$1
build_dir=$2
work_dir=$3
bin_dir=$4
close_window=$5
source "$(dirname "$0")/x_session.sh"

rm -rf "$work_dir"
"$cmake_command" --install "$build_dir" --prefix "$work_dir/prefix" >/dev/null
program="$work_dir/prefix/$bin_dir/probebench"
[ -x "$program" ] || fail "installation put no probebench into $bin_dir/"
[ ! -e "$(dirname "$program")/libassaycore.so" ] || fail "library installed beside the program"

start_display "$work_dir"
start_app "$program"
form=$(wait_for_window '^Form1$')
click_at "$form" 88 48
box=$(wait_for_window '^probebench$')
[ ! -s "$work_dir/stderr" ] || fail "probebench reported: $(cat "$work_dir/stderr")"
wait_for_lines "$work_dir/stdout" 1
[ "$(head -n 1 "$work_dir/stdout")" = "result 0   ver 9" ] ||
    fail "message is '$(head -n 1 "$work_dir/stdout")'"
press_return "$box"
wait_for_window_gone '^probebench$'
"$close_window" "$form" || fail "cannot ask Form1 to close"
wait_for_exit
[ "$exit_status" = 0 ] || fail "probebench ended with status $exit_status: $(cat "$work_dir/stderr")"
echo "installed probebench found its library"
