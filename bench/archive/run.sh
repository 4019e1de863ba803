#!/usr/bin/env bash
# Builds the three benchmark archives (once), the driver, and times listing
# and extraction through cUnzip and the real unzip library against bsdtar and
# Python's zipfile. Not part of ./test.sh.
#   bench/archive/run.sh [--runs N] [--only TEXT]
# KV_BENCH_WORK (default /tmp/kv-unzip-bench) holds the archives and the
# extraction targets; KV_BENCH_BUILD (default build-bench-archive) the driver's build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if ! command -v bsdtar >/dev/null || [[ ! -x /usr/bin/time ]]; then
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends libarchive-tools time
fi

build=${KV_BENCH_BUILD:-$root/build-bench-archive}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target unzip_bench >/dev/null

exec /usr/bin/python3 "$here/unzip_bench.py" --driver "$build/bin/unzip_bench" \
    --work "${KV_BENCH_WORK:-/tmp/kv-unzip-bench}" "$@"
