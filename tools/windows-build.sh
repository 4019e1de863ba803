#!/usr/bin/env bash
# The Windows build, cross-compiled here for 32-bit Windows (i686 mingw-w64)
# and tested under Wine:
#
#     tools/windows-build.sh [BUILD_DIR]          (default: build-win)
#
# 1. installs what is missing (mingw-w64, Wine with its 32-bit part, the
#    autotools), as root or through sudo;
# 2. cross-builds libzip, libdeflate, libsodium and libcurl (Schannel) from
#    Debian's own source packages, and GoogleTest from /usr/src/googletest,
#    into BUILD_DIR/deps/<versions>: built once, reused while the source
#    versions and this recipe stay the same;
# 3. makes the Wine prefix BUILD_DIR/wine;
# 4. configures and builds the project with cmake/toolchain-i686-mingw.cmake;
# 5. packs BUILD_DIR/kvupdate-<version>-win32.zip for the administrator.
#
# Then `ctest --test-dir BUILD_DIR` runs the tests under Wine; tools/windows-test.sh
# does that with a Wine server kept for the run. tools/windows-compile-x64.sh
# compiles the same sources for x86-64 with the libraries' headers from here.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build_dir=${1:-build-win}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
jobs=${KV_JOBS:-$(nproc)}
host=i686-w64-mingw32
# Raise when the way the libraries are built changes, so that a prefix built
# the old way is not reused.
recipe=1

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
apt_install() {
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "$@"
}

# --- 1. packages ---------------------------------------------------------
# fonts-wine: Wine's own Marlett (the frame's buttons, the scroll arrows) and
# MS Sans Serif, which the windows ask for.
packages=(mingw-w64 gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev
          g++-mingw-w64-x86-64-posix
          wine wine64 wine32:i386 cmake ninja-build make pkg-config autoconf automake libtool
          dpkg-dev locales googletest fonts-liberation fonts-wine python3 xvfb)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
        || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${sudo_cmd[@]}" dpkg --add-architecture i386
    fi
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout=900 update -q
    apt_install "${missing[@]}"
fi

# dpkg-source unpacks the sources with these.
tools/mend_package_files.sh xz-utils tar gzip dpkg-dev patch perl-base

# A package can be listed as installed while files of it are gone; the
# commands this build runs are checked, and their packages installed again.
declare -A command_package=([wine]=wine [wineboot]=wine [awk]=mawk
    [autoreconf]=autoconf [automake]=automake [libtoolize]=libtool
    [$host-g++-posix]=g++-mingw-w64-i686-posix [$host-gcc-posix]=gcc-mingw-w64-i686-posix
    [x86_64-w64-mingw32-g++-posix]=g++-mingw-w64-x86-64-posix)
broken=()
for command in "${!command_package[@]}"; do
    command -v "$command" >/dev/null 2>&1 || broken+=("${command_package[$command]}")
done
if ((${#broken[@]})); then
    echo "Installing again, files missing: ${broken[*]}"
    # apt's status also reports packages of others that fail to configure;
    # what counts is whether the commands are there now.
    apt_install --reinstall $(printf '%s\n' "${broken[@]}" | sort -u) || true
    for command in "${!command_package[@]}"; do
        command -v "$command" >/dev/null 2>&1 || { echo "$command is still missing" >&2; exit 1; }
    done
fi

# Cyrillic file names under Wine need a UTF-8 Russian locale on this side.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
    echo "Making the locale ru_RU.UTF-8"
    "${sudo_cmd[@]}" localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi

# --- 2. libraries from Debian's source packages ----------------------------
# A private apt state with deb-src entries made from the machine's own
# sources, so that nothing in /etc/apt changes and no archive address is
# written here.
apt_dir=$build_dir/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
: > "$apt_dir/sources.list"
if [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list > "$apt_dir/sources.list"
fi
rm -f "$apt_dir/sources.list.d/"*
for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    # Only the stanzas of Debian's own archive; "Types: deb" becomes deb-src.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /debian-archive-keyring|URIs:[^\n]*debian/ {
             sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file" \
        > "$apt_dir/sources.list.d/$(basename "$file")"
done
for file in /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    grep -q debian "$file" || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" \
        > "$apt_dir/sources.list.d/$(basename "$file")"
done
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
             -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists"
             -o "Dir::Cache=$apt_dir/cache"
             -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
source_packages=(libzip libdeflate libsodium curl)

# The .dsc file name of each source package's candidate: name_version.dsc.
dsc_names() {
    apt-get "${apt_options[@]}" --print-uris source "${source_packages[@]}" 2>/dev/null \
        | awk '{ gsub(/\x27/, "", $2) } $2 ~ /\.dsc$/ { print $2 }'
}
if ! apt-get "${apt_options[@]}" update -q >"$apt_dir/update.log" 2>&1; then
    echo "apt-get update of the source lists failed (see $apt_dir/update.log);" \
         "using the lists as they are" >&2
fi
mapfile -t dscs < <(dsc_names)
if ((${#dscs[@]} != ${#source_packages[@]})); then
    echo "The source packages ${source_packages[*]} are not all known to apt" >&2
    exit 1
fi
key=$(printf '%s\n' "recipe$recipe" "${dscs[@]}" | sed 's/\.dsc$//' | tr '\n' '+' | sed 's/+$//')
deps_dir=$build_dir/deps
prefix=$deps_dir/$key
toolchain=$source_dir/cmake/toolchain-i686-mingw.cmake

build_libraries() {
    local work=$deps_dir/work
    rm -rf "$work" "$prefix.partial"
    mkdir -p "$work" "$prefix.partial"/{lib/pkgconfig,include}
    local out=$prefix.partial
    (cd "$work" && apt-get "${apt_options[@]}" source -q "${source_packages[@]}" >/dev/null)
    local zlib=/usr/$host

    echo "  libdeflate"
    (cd "$work"/libdeflate-*/ &&
        make -s -j "$jobs" CC=$host-gcc-posix AR=$host-ar libdeflatestatic.lib &&
        cp libdeflatestatic.lib "$out/lib/libdeflate.a" &&
        cp libdeflate.h "$out/include/")

    echo "  libzip"
    cmake -S "$work"/libzip-*/ -B "$work/libzip-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF \
        -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
        -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
        -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_DOC=OFF -DZLIB_INCLUDE_DIR=$zlib/include -DZLIB_LIBRARY=$zlib/lib/libz.a \
        >"$work/libzip.log"
    cmake --build "$work/libzip-build" -j "$jobs" >>"$work/libzip.log"
    cmake --install "$work/libzip-build" >>"$work/libzip.log"

    echo "  libsodium"
    (cd "$work"/libsodium-*/ && autoreconf -fi >/dev/null 2>&1 &&
        ./configure -q --host=$host CC=$host-gcc-posix --prefix="$out" \
            --disable-shared --enable-static --enable-minimal >/dev/null &&
        make -s -j "$jobs" >/dev/null 2>&1 && make -s install >/dev/null)

    echo "  libcurl (Schannel)"
    (cd "$work"/curl-*/ &&
        ./configure -q --host=$host CC=$host-gcc-posix --prefix="$out" --with-schannel \
            --disable-shared --enable-static --disable-ldap --disable-ldaps \
            --without-libpsl --without-brotli --without-zstd --without-nghttp2 \
            --without-libidn2 --without-libssh2 --with-zlib=$zlib \
            --disable-manual --disable-docs >/dev/null &&
        make -s -j "$jobs" -C lib >/dev/null 2>&1 && make -s -C lib install >/dev/null &&
        make -s -C include install >/dev/null)

    echo "  GoogleTest"
    cmake -S /usr/src/googletest -B "$work/googletest-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF >"$work/googletest.log"
    cmake --build "$work/googletest-build" -j "$jobs" >>"$work/googletest.log"
    cmake --install "$work/googletest-build" >>"$work/googletest.log"

    rm -rf "$work"
    mv "$out" "$prefix"
}

if [[ ! -d $prefix ]]; then
    echo "Cross-building the libraries into $prefix"
    started=$SECONDS
    build_libraries
    echo "Libraries built in $((SECONDS - started)) s"
    # Prefixes of earlier versions are of no further use.
    for old in "$deps_dir"/*; do
        [[ $old == "$prefix" ]] || rm -rf "$old"
    done
fi

# --- 3. the Wine prefix -----------------------------------------------------
export WINEPREFIX=$build_dir/wine WINEDEBUG=-all
# The package's own copy, should the alternatives' link be missing.
export WINESERVER=$(command -v wineserver /usr/lib/wine/wineserver /usr/lib/wine/wineserver64 \
    /usr/lib/wine/wineserver32 | head -n 1)
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "Making the Wine prefix $WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    "$WINESERVER" -w
fi
# Wine's own fonts (fonts-wine) where every Wine program of the prefix finds
# them, also in a prefix made before they were installed.
if [[ -d /usr/share/wine/fonts && ! -f $WINEPREFIX/drive_c/windows/Fonts/marlett.ttf ]]; then
    cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
fi

# --- 4. the project -----------------------------------------------------------
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKV_WINDOWS_PREFIX="$prefix" \
    -DKV_WINE_PREFIX="$WINEPREFIX" >/dev/null
cmake --build "$build_dir" -j "$jobs"

# --- 5. the administrator's package ---------------------------------------------
# BUILD_DIR/kvupdate-<version>-win32.zip: kvupdate.exe, vbuzip10.dll, an example
# kvupdate.ini and README.txt, made once both programs are built; it is
# refused when either needs a DLL that Windows does not have.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
if [[ -f $build_dir/bin/kvupdate.exe && -f $build_dir/bin/vbuzip10.dll ]]; then
    rm -f "$build_dir"/kvupdate-*-win32.zip
    /usr/bin/python3 dist/make_win32_package.py "$build_dir/bin" "$version" \
        "$build_dir/kvupdate-$version-win32.zip"
else
    echo "No package yet: the build has no kvupdate.exe and vbuzip10.dll to put in it"
fi
