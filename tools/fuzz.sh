#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and runs one of them for SECONDS
# over a copy of its seed corpus.
#
#     tools/fuzz.sh TARGET SECONDS [LIBFUZZER_OPTION...]
#
# TARGET is one of: ftp_listing entry_names unzip_archive update_config
# command_line. The inputs the fuzzer adds stay in build-fuzz/corpus/TARGET for
# the next run; an input that breaks a property, crashes or leaks is written to
# build-fuzz/crashes/TARGET/ and the run ends with a failure. Options after
# SECONDS go to libFuzzer, e.g. -fork=2 -ignore_crashes=1 to go on after a
# crash. KV_FUZZ_JOBS sets the build's parallel jobs (default 6).
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(ftp_listing entry_names unzip_archive update_config command_line)
if (($# < 2)) || [[ ! " ${targets[*]} " == *" $1 "* ]] || [[ ! $2 =~ ^[0-9]+$ ]]; then
    echo "usage: tools/fuzz.sh TARGET SECONDS [LIBFUZZER_OPTION...]" >&2
    echo "targets: ${targets[*]}" >&2
    exit 2
fi
target=$1
seconds=$2
shift 2

if ! command -v clang++ >/dev/null; then
    echo "tools/fuzz.sh: clang++ is not installed (Debian: apt-get install clang)" >&2
    exit 2
fi

# The unzip library is a shared object: everything links the shared sanitizer
# runtime, so that the library's instrumentation resolves against the same
# runtime as the fuzzer's.
runtime=$(clang++ --print-runtime-dir)
instrument="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
link="-shared-libsan -Wl,-rpath,$runtime"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKV_FUZZ=ON \
    "-DCMAKE_C_FLAGS=$instrument" "-DCMAKE_CXX_FLAGS=$instrument" \
    "-DCMAKE_EXE_LINKER_FLAGS=$link" "-DCMAKE_SHARED_LINKER_FLAGS=$link" >/dev/null
cmake --build build-fuzz -j "${KV_FUZZ_JOBS:-6}" --target "${target}_fuzzer"

corpus=build-fuzz/corpus/$target
crashes=build-fuzz/crashes/$target
mkdir -p "$corpus" "$crashes"
cp -n fuzz/corpus/"$target"/* "$corpus"/

options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -artifact_prefix="$crashes/")
[[ -f fuzz/$target.dict ]] && options+=(-dict="fuzz/$target.dict")

# The shared runtime is loaded after libstdc++, which it does not mind here.
export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}
export UBSAN_OPTIONS=print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}
export QT_QPA_PLATFORM=offscreen KV_UI=terminal
exec "build-fuzz/bin/${target}_fuzzer" "${options[@]}" "$@" "$corpus"
