#!/usr/bin/env bash
# Runs the extraction benchmark (run.sh) on three file systems made for it:
# ext4 mounted with discard, ext4 without it (both loop-mounted images, with
# a journal as mkfs.ext4 makes them) and tmpfs; then on the folder given in
# KV_BENCH_WORK, if any, as it is. Needs root (mount). The archives are built
# once in /tmp/kv-unzip-bench and copied onto each file system.
#   bench/archive/filesystems.sh [run.sh options...]
# KV_BENCH_FS (default /var/tmp/kv-unzip-fs) holds the images and mount points.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ $(id -u) -ne 0 ]]; then
    echo "filesystems.sh mounts file systems: run it as root" >&2
    exit 1
fi
base=${KV_BENCH_FS:-/var/tmp/kv-unzip-fs}
archives=/tmp/kv-unzip-bench
mkdir -p "$base" "$archives"
mounted=()
cleanup() {
    for point in "${mounted[@]}"; do umount "$point" || true; done
    rm -f "$base"/*.img
}
trap cleanup EXIT

mount_fs() {  # name kind options
    local point=$base/$1
    mkdir -p "$point"
    if [[ $2 == tmpfs ]]; then
        mount -t tmpfs -o size=3G tmpfs "$point"
    else
        truncate -s 3G "$base/$1.img"
        mkfs.ext4 -q -F "$base/$1.img"
        mount -o "loop${3:+,$3}" "$base/$1.img" "$point"
    fi
    mounted+=("$point")
}

mount_fs ext4-discard ext4 discard
mount_fs ext4 ext4 ""
mount_fs tmpfs tmpfs ""
for name in ext4-discard ext4 tmpfs; do
    echo "=== $name: $(findmnt -n -o FSTYPE,OPTIONS --target "$base/$name")"
    KV_BENCH_WORK=$base/$name/bench "$here/run.sh" --archives "$archives" "$@"
done
if [[ -n ${KV_BENCH_WORK:-} ]]; then
    echo "=== $KV_BENCH_WORK: $(findmnt -n -o FSTYPE,OPTIONS --target "$KV_BENCH_WORK")"
    "$here/run.sh" --archives "$archives" "$@"
fi
