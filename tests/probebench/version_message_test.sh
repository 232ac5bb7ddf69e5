#!/usr/bin/env bash
# probebench, started beside the built library, shows "result 0   ver 9" at every
# click of Command1 and ends when its window is closed.
# Arguments: PROGRAM CLOSE-WINDOW-TOOL WORK-DIR WINDOW-SCREENSHOT.png MESSAGE-SCREENSHOT.png
set -euo pipefail
program=$1
close_window=$2
work_dir=$3
window_screenshot=$4
screenshot_file=$5
source "$(dirname "$0")/x_session.sh"

expected="result 0   ver 9"
rm -rf "$work_dir"
start_display "$work_dir"
start_app "$program"

form=$(wait_for_window '^Form1$')
geometry=$(xwininfo -id "$form" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$geometry" = "312x206" ] || fail "Form1 is $geometry pixels, expected 312x206"
screenshot "$window_screenshot"

# Command1 spans x 32..144 and y 24..72 inside the window; click its centre.
for click in 1 2; do
    click_at "$form" 88 48
    box=$(wait_for_window '^probebench$')
    [ ! -s "$work_dir/stderr" ] || fail "probebench reported: $(cat "$work_dir/stderr")"
    wait_for_lines "$work_dir/stdout" "$click"
    [ "$(sed -n "${click}p" "$work_dir/stdout")" = "$expected" ] ||
        fail "message $click is '$(sed -n "${click}p" "$work_dir/stdout")', expected '$expected'"
    [ "$click" = 1 ] && screenshot "$screenshot_file"
    press_return "$box"
    wait_for_window_gone '^probebench$'
done

"$close_window" "$form" || fail "cannot ask Form1 to close"
wait_for_exit
[ "$exit_status" = 0 ] || fail "probebench ended with status $exit_status: $(cat "$work_dir/stderr")"
[ "$(wc -l <"$work_dir/stdout")" = 2 ] || fail "expected two messages, got: $(cat "$work_dir/stdout")"
echo "two messages '$expected', screenshot in $screenshot_file"
