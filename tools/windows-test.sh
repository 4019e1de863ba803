#!/usr/bin/env bash
# Runs the Windows build's tests under Wine (after tools/windows-build.sh):
#
#     tools/windows-test.sh [BUILD_DIR] [ctest arguments...]    (default: build-win)
#
# One Wine server is kept for the whole run, so that each test program starts
# in a fraction of a second rather than in one, and is ended at the end. It
# is started here, apart from ctest's pipes: a server that a test program
# started would inherit them and keep ctest waiting for their end.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-win}
shift || true
build_dir=$(cd "$build_dir" && pwd)
export WINEPREFIX=$build_dir/wine WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
# The package's own copy, should the alternatives' link be missing.
wineserver=$(command -v wineserver /usr/lib/wine/wineserver /usr/lib/wine/wineserver64 \
    /usr/lib/wine/wineserver32 | head -n 1)
export WINESERVER=$wineserver

# Wine draws its windows through X: the tests of the windows get a virtual
# display of their own (KV_TEST_DISPLAY); the others run without one.
xvfb_pid=
for number in $(seq 130 160); do
    [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]] && continue
    if command -v Xvfb >/dev/null; then
        Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 100); do
            [[ -e /tmp/.X11-unix/X$number ]] && break
            sleep 0.1
        done
        export KV_TEST_DISPLAY=:$number
    fi
    break
done

"$wineserver" -k 2>/dev/null || true  # one left by an interrupted run of this prefix
setsid "$wineserver" -p </dev/null >/dev/null 2>&1 &
trap '"$wineserver" -k 2>/dev/null || true; [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
# The server is up once a program can start. The prefix's desktop process
# starts with the first program and keeps the display it found: it is given
# the virtual one, or the windows' tests could not draw.
DISPLAY=${KV_TEST_DISPLAY:-} wine cmd /c exit </dev/null >/dev/null 2>&1

ctest --test-dir "$build_dir" --output-on-failure -j "${KV_JOBS:-$(nproc)}" "$@"
