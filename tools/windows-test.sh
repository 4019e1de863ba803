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

"$wineserver" -k 2>/dev/null || true  # one left by an interrupted run of this prefix
setsid "$wineserver" -p </dev/null >/dev/null 2>&1 &
trap '"$wineserver" -k 2>/dev/null || true' EXIT
# The server is up once a program can start.
wine cmd /c exit </dev/null >/dev/null 2>&1

ctest --test-dir "$build_dir" --output-on-failure -j "${KV_JOBS:-$(nproc)}" "$@"
