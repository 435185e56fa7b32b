#!/bin/sh
# Runs one test program on an X server of its own, never on the desktop or
# display the test run was started from. For tests that move the pointer,
# set the clipboard or grab input: on a shared server they would fight other
# tests running at the same moment (and, on a real desktop, the user).
#   own-xserver.sh PROGRAM [ARGS...]
# Xvfb picks a free display number itself (-displayfd), so any number of these
# can start at the same moment.
set -u
work=$(mktemp -d "${TMPDIR:-/tmp}/own-xserver-XXXXXX") || exit 1
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xpid=$!
cleanup() {
    kill "$xpid" 2>/dev/null
    wait "$xpid" 2>/dev/null
    rm -rf "$work"
}
trap 'cleanup; exit 130' INT TERM
tries=0
while [ ! -s "$work/display" ]; do
    if ! kill -0 "$xpid" 2>/dev/null || [ "$tries" -ge 200 ]; then
        echo "own-xserver: Xvfb did not start" >&2
        cat "$work/xvfb.log" >&2
        cleanup
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.05
done
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
unset XAUTHORITY
echo "own-xserver: $1 on display $DISPLAY"
"$@"
rc=$?
cleanup
exit "$rc"
