# Shared by the probebench tests: a private X display, probebench running on it,
# and bounded waits for its windows and its exit. Source it, then call
# start_display. Every wait gives up after WAIT_SECONDS.

WAIT_SECONDS=${WAIT_SECONDS:-20}
xvfb_pid=""
app_pid=""
session_dir=""

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

stop_session() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap stop_session EXIT

# start_display DIR: starts Xvfb on a free display number and exports DISPLAY
# once it accepts clients. DIR keeps its log. Numbers are drawn from a high,
# per-process range rather than the lowest free one: a session ending next to
# this one removes its socket after releasing its lock, and a new server that
# took the same low number a moment earlier would lose its socket with it.
# -noreset: by default the server resets when its last client leaves, and a
# client connecting during that reset (right after the readiness probe) fails
# with "Can't open display".
start_display() {
    session_dir=$1
    mkdir -p "$session_dir"
    local deadline=$((SECONDS + WAIT_SECONDS)) number=$((100 + ($$ * 7 + RANDOM) % 800))
    while :; do
        [ $SECONDS -lt $deadline ] || fail "no display could be started within ${WAIT_SECONDS} s"
        if [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ]; then
            number=$((100 + (number + 1 - 100) % 800))
            continue
        fi
        Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp -noreset >"$session_dir/xvfb.log" 2>&1 &
        xvfb_pid=$!
        export DISPLAY=":$number"
        until timeout 5 xdotool getdisplaygeometry >/dev/null 2>&1; do
            kill -0 "$xvfb_pid" 2>/dev/null || break
            [ $SECONDS -lt $deadline ] ||
                fail "display $DISPLAY accepts no client within ${WAIT_SECONDS} s"
            sleep 0.1
        done
        # Running and answering: ours. Ended: the number was taken meanwhile.
        kill -0 "$xvfb_pid" 2>/dev/null && return 0
        number=$((100 + (number + 1 - 100) % 800))
    done
}

# start_app PROGRAM: runs PROGRAM in the background, its output in
# $session_dir/stdout and $session_dir/stderr.
start_app() {
    "$1" >"$session_dir/stdout" 2>"$session_dir/stderr" &
    app_pid=$!
}

# wait_for_window TITLE-REGEX: prints the id of the visible window so titled.
wait_for_window() {
    local deadline=$((SECONDS + WAIT_SECONDS)) ids
    while :; do
        ids=$(timeout 5 xdotool search --onlyvisible --name "$1" 2>/dev/null || true)
        if [ -n "$ids" ]; then
            echo "$ids" | head -n 1
            return 0
        fi
        kill -0 "$app_pid" 2>/dev/null ||
            fail "program ended before a window '$1' appeared; it wrote: $(cat "$session_dir/stderr")"
        [ $SECONDS -lt $deadline ] || fail "no window '$1' within ${WAIT_SECONDS} s"
        sleep 0.1
    done
}

# wait_for_window_gone TITLE-REGEX
wait_for_window_gone() {
    local deadline=$((SECONDS + WAIT_SECONDS))
    while [ -n "$(timeout 5 xdotool search --onlyvisible --name "$1" 2>/dev/null || true)" ]; do
        [ $SECONDS -lt $deadline ] || fail "window '$1' still shown after ${WAIT_SECONDS} s"
        sleep 0.1
    done
}

# click_at WINDOW X Y: a left click at X,Y pixels inside WINDOW.
click_at() {
    timeout 10 xdotool mousemove --window "$1" "$2" "$3" click 1 || fail "cannot click window $1"
}

# press_return WINDOW: gives WINDOW the keyboard focus and presses Return, which
# the message box's default button answers to.
press_return() {
    timeout 10 xdotool windowfocus --sync "$1" || fail "cannot focus window $1"
    timeout 10 xdotool key Return || fail "cannot press Return"
}

# wait_for_lines FILE COUNT: waits until FILE holds at least COUNT lines.
wait_for_lines() {
    local deadline=$((SECONDS + WAIT_SECONDS))
    until [ "$(wc -l <"$1")" -ge "$2" ]; do
        [ $SECONDS -lt $deadline ] || fail "$1 has fewer than $2 lines after ${WAIT_SECONDS} s"
        sleep 0.1
    done
}

# wait_for_exit: waits for the program to end; its exit status goes to exit_status.
exit_status=""
wait_for_exit() {
    local deadline=$((SECONDS + WAIT_SECONDS)) state
    while :; do
        state=$(ps -o stat= -p "$app_pid" 2>/dev/null || true)
        case "$state" in "" | Z*) break ;; esac
        [ $SECONDS -lt $deadline ] || fail "program still running after ${WAIT_SECONDS} s"
        sleep 0.1
    done
    exit_status=0
    wait "$app_pid" || exit_status=$?
    app_pid=""
}

# screenshot FILE: the whole screen as a picture, for a person to look at.
screenshot() {
    sleep 0.5  # let the toolkit draw the window it just mapped
    timeout 20 import -window root "$1" || fail "cannot take a screenshot"
}
