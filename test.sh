#!/usr/bin/env bash
# Installs what is missing (Debian 12), builds, and runs every test: once in
# the normal build and once, without the window tests, under AddressSanitizer
# and UndefinedBehaviorSanitizer; the unzip library's tests, whose library
# extracts with threads, under ThreadSanitizer; then the Windows build,
# cross-compiled, with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")"

packages=(g++ cmake ninja-build pkg-config qt6-base-dev libcurl4-openssl-dev libzip-dev openssl
          zlib1g-dev libdeflate-dev libgtest-dev libgmock-dev python3 python3-pyftpdlib
          vsftpd p7zip-full util-linux fonts-dejavu-core libsodium-dev minisign python3-openssl tinyproxy)
tools/install_missing_packages.sh "${packages[@]}"

# The tools the builds run, and the packages above, with every program and
# library of theirs in place.
tools/mend_package_files.sh "${packages[@]}" gcc-12 g++-12 cpp-12 binutils \
    binutils-x86-64-linux-gnu xz-utils tar gzip mawk debianutils coreutils findutils sed grep \
    python3.11-minimal libpython3.11-stdlib

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
# intercept_tls_get_addr=0: GCC 12's leak checker keeps its own record of
# dynamic TLS blocks, and at the updater's exit after an installation it can
# meet a stale one and crash ("Tracer caught signal 11"). Without that record
# it takes fewer blocks as roots, so it can only report more, never hide a
# leak.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE gui

# Only the unzip library and its test program are built for this pass.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target kv_unzip_library kv_archive_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(UnzipLibraryTest|cUnzipTest|mUnzipTest)\.'

# The Windows build: the libraries cross-built once into build-win/deps, the
# layers below the windows, their tests under Wine, the tests against the FTP
# servers on this side included.
tools/windows-build.sh build-win
# The same sources compiled for 64-bit Windows: only compiled, never linked.
KV_JOBS=$jobs tools/windows-compile-x64.sh build-win-x64 build-win
KV_JOBS=$jobs tools/windows-test.sh build-win
