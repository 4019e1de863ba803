#!/usr/bin/env bash
# Compiles the Windows build's sources for 64-bit Windows (x86_64 mingw-w64)
# as a check that they build there too; nothing is linked, since only i686
# is shipped. After tools/windows-build.sh, whose prefix of libraries gives
# the headers (the same for both targets: no header of theirs depends on
# the word size):
#
#     tools/windows-compile-x64.sh [BUILD_DIR] [I686_BUILD_DIR]
#         (defaults: build-win-x64, build-win)
#
# Every object of every target the Windows build configures is compiled, so
# a layer that starts to build for Windows is checked without a change here.
# It fails on the first error.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build_dir=${1:-build-win-x64}
i686_dir=${2:-build-win}
jobs=${KV_JOBS:-$(nproc)}

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then
    echo "x86_64-w64-mingw32-g++-posix is missing: run tools/windows-build.sh first" >&2
    exit 1
fi
prefix=$(find "$i686_dir/deps" -mindepth 1 -maxdepth 1 -type d -name 'recipe*' 2>/dev/null | head -n 1)
if [[ -z $prefix || ! -f $prefix/include/curl/curl.h ]]; then
    echo "No libraries in $i686_dir/deps: run tools/windows-build.sh first" >&2
    exit 1
fi
prefix=$(cd "$prefix" && pwd)

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-x86_64-mingw.cmake" \
    -DKV_WINDOWS_PREFIX="$prefix" -DKV_BUILD_TESTS=OFF >/dev/null
mapfile -t objects < <(ninja -C "$build_dir" -t targets all | sed -n 's/^\(.*\.obj\): .*/\1/p')
if ((${#objects[@]} == 0)); then
    echo "The x86-64 build has nothing to compile" >&2
    exit 1
fi
started=$SECONDS
ninja -C "$build_dir" -j "$jobs" "${objects[@]}"
echo "x86-64: ${#objects[@]} sources compiled in $((SECONDS - started)) s"
