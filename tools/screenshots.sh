#!/usr/bin/env bash
# Writes PNG screenshots of kvupdate's windows to docs/: the main window
# waiting for "Начать", the message for a missing data folder, and, during a
# run, the question about a system library and the main window behind it.
# Runs the real binary in sandbox installations on a virtual X display (Xvfb)
# and grabs each window with its window-manager frame (openbox) through Qt's
# own screen grab (tools/grab_window.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_missing_packages.sh xvfb fonts-dejavu-core x11-utils openbox g++ pkg-config qt6-base-dev

cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/kvupdate-screenshots.XXXXXX")
g++ -std=c++20 -fPIC -O1 -o "$work/grab_window" tools/grab_window.cpp $(pkg-config --cflags --libs Qt6Gui)

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

display=
for number in $(seq 90 120); do
    if [[ ! -e /tmp/.X11-unix/X$number && ! -e /tmp/.X$number-lock ]]; then
        display=:$number
        break
    fi
done
[[ -n $display ]] || { echo "No free X display number." >&2; exit 1; }
Xvfb "$display" -screen 0 1024x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [[ -e /tmp/.X11-unix/X${display#:} ]] && break
    sleep 0.1
done
export DISPLAY=$display
unset KV_UI WAYLAND_DISPLAY QT_QPA_PLATFORM LC_ALL LC_TIME
# Dates as a Russian user sees them (Qt takes its locale from these variables).
export LANG=ru_RU.UTF-8 LANGUAGE=ru
# A window manager gives the windows their title bar and frame.
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done

# A sandbox installation with the three modules; its server is never reached.
make_installation() {
    local root=$1
    cmake --install build-demo --prefix "$root/program" >/dev/null
    mkdir -p "$root/data/Шаблоны" "$root/data/DB" "$root/system" "$root/config"
    /usr/bin/python3 demo/samples.py installation "$root/program" "$root/data" "$root/system"
    printf '[Data]\nDir_book=%s\n' "$root/data" >"$root/config/Квелта.conf"
    printf '[Update]\nUpdateServer=127.0.0.1:1\nUpdatePassword=demos\n' >"$root/program/kvupdate.ini"
}

# Starts kvupdate in the installation, in the background.
start_updater() {
    local root=$1
    shift
    (cd "$root" && exec env KV_SYSTEM_FOLDER="$root/system" XDG_CONFIG_HOME="$root/config" \
        "$root/program/kvupdate" "$@" </dev/null >"$root/kvupdate.log" 2>&1) &
    updater=$!
    pids+=("$updater")
}

stop_updater() {
    kill "$updater" 2>/dev/null || true
    wait "$updater" 2>/dev/null || true
}

# Waits for the window of that caption and sets `window` to its id.
wait_for_window() {
    local caption=$1
    window=
    for _ in $(seq 200); do
        window=$(LC_ALL=C.UTF-8 xwininfo -root -tree 2>/dev/null \
            | awk -v caption="\"$caption\":" '!found && index($0, " " caption " ") { print $1; found = 1 }')
        [[ -n $window ]] && break
        kill -0 "$updater" 2>/dev/null || { echo "kvupdate ended before showing \"$caption\"." >&2
                                            return 1; }
        sleep 0.05
    done
    [[ -n $window ]] || { echo "No window \"$caption\" appeared." >&2; return 1; }
    sleep 1  # let the window paint itself after mapping
}

# Prints the screen rectangle of the window `window` with its frame, as
# left top right bottom.
frame_rectangle() {
    local x y width height left right top bottom
    read -r x y width height < <(LC_ALL=C.UTF-8 xwininfo -id "$window" | awk '
        /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
        /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }')
    read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS \
        | sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p')
    echo $((x - ${left:-0})) $((y - ${top:-0})) $((x + width + ${right:-0})) $((y + height + ${bottom:-0}))
}

# Grabs the windows of these captions, with their frames, as one picture
# docs/NAME.png.
grab() {
    local name=$1 caption
    shift
    local left=100000 top=100000 right=0 bottom=0 l t r b
    for caption in "$@"; do
        wait_for_window "$caption"
        read -r l t r b < <(frame_rectangle)
        ((l < left)) && left=$l
        ((t < top)) && top=$t
        ((r > right)) && right=$r
        ((b > bottom)) && bottom=$b
    done
    "$work/grab_window" "$left" "$top" $((right - left)) $((bottom - top)) "docs/$name.png"
    echo "docs/$name.png: $*"
}

mkdir -p docs

# --windows-only: only the Windows windows (the Linux build is still made).
if [[ ${1:-} != --windows-only ]]; then
make_installation "$work/main"
start_updater "$work/main" /UpdDB
grab main-window "Обновление системы"
stop_updater

make_installation "$work/nodata"
printf '[Data]\nDir_book=%s\n' /opt/Квелта/KV_Bases >"$work/nodata/config/Квелта.conf"
start_updater "$work/nodata"
grab message-missing-data-folder "Обновление системы"
stop_updater

# A system package waiting in the download folder: the run stops at the
# question about the library that is already there, over the main window.
make_installation "$work/question"
/usr/bin/python3 - "$work/question/data/updates/system.zip" <<'EOF'
import datetime, sys
sys.path.insert(0, "demo")
import samples
samples.write_zip(sys.argv[1], {"kvgrid.ocx": "таблица, версия 2\n"}, datetime.datetime(2024, 3, 5, 12, 0))
EOF
start_updater "$work/question" /Silent /No_Inet
grab main-window-during-run "Обновления" "Обновление системы"
stop_updater
fi

# --- The Windows windows ----------------------------------------------------
# kvupdate.exe of the Windows build (tools/windows-build.sh, KV_WINDOWS_BUILD,
# default build-win) under Wine on the same display, in a Wine virtual
# desktop, which draws the windows' frames as Windows does. Its own driver,
# kv_window_shots.exe, presses the buttons and says where the windows are;
# this side grabs them.
win_build=${KV_WINDOWS_BUILD:-build-win}
if [[ ! -f $win_build/bin/kvupdate.exe || ! -f $win_build/bin/kv_window_shots.exe ||
      ! -f $win_build/wine/system.reg ]]; then
    echo "No Windows build in $win_build (tools/windows-build.sh): the Windows windows are skipped."
    exit 0
fi
win_build=$(cd "$win_build" && pwd)
# A prefix of its own, hard links to the build's; the registry files are copies,
# since Wine rewrites them.
export WINEPREFIX=$work/wine WINEDEBUG=-all LC_ALL=ru_RU.UTF-8
export WINESERVER=$(command -v wineserver /usr/lib/wine/wineserver /usr/lib/wine/wineserver64 \
    /usr/lib/wine/wineserver32 | head -n 1)
cp -al "$win_build/wine" "$WINEPREFIX"
for reg in "$WINEPREFIX"/*.reg; do
    rm "$reg"
    cp "$win_build/wine/$(basename "$reg")" "$reg"
done
stop_wine() { "$WINESERVER" -k 2>/dev/null || true; }
trap 'stop_wine; cleanup' EXIT

win=$work/windows
mkdir -p "$win/program/KV_Bases/updates" "$win/system" "$win/handshake"
cp "$win_build/bin/kvupdate.exe" "$win_build/bin/vbuzip10.dll" "$win/program/"
cp "$win_build/bin/vbuzip10.dll" "$win/system/"
printf '[Update]\r\nUpdateServer=127.0.0.1:1\r\nUpdatePassword=demos\r\n' >"$win/program/kvupdate.ini"
printf 'kv 512\n' >"$win/program/kv.exe"
printf 'tolk 40\n' >"$win/program/tolk.exe"
printf 'таблица, версия 1\n' >"$win/system/kvgrid.ocx"
/usr/bin/python3 - "$win/program/KV_Bases/updates" <<'PY'
import datetime, os, sys
sys.path.insert(0, "demo")
import samples
when = datetime.datetime(2024, 3, 5, 12, 0)
samples.write_zip(os.path.join(sys.argv[1], "kv513.zip"), {"kv.exe": "kv 513\n"}, when)
samples.write_zip(os.path.join(sys.argv[1], "system.zip"), {"kvgrid.ocx": "таблица, версия 2\n"}, when)
PY

winpath() { printf 'Z:%s' "${1//\//\\}"; }
desktop_width=640 desktop_height=300
wine explorer "/desktop=kvshots,${desktop_width}x${desktop_height}" \
    "$win_build/bin/kv_window_shots.exe" "$(winpath "$win")" "$(winpath "$win/handshake")" \
    </dev/null >"$win/driver.log" 2>&1 &
driver=$!
pids+=("$driver")

# The X window of the virtual desktop, whose inside is the Windows screen.
desktop_origin() {
    local id
    id=$(LC_ALL=C.UTF-8 xwininfo -root -tree 2>/dev/null \
        | awk '/Wine desktop/ && / '"$desktop_width"'x'"$desktop_height"'\+/ { print $1; exit }')
    [[ -n $id ]] || return 1
    LC_ALL=C.UTF-8 xwininfo -id "$id" | awk '/Absolute upper-left X:/ { x = $NF }
        /Absolute upper-left Y:/ { y = $NF } END { print x, y }'
}

while kill -0 "$driver" 2>/dev/null; do
    if [[ -f $win/handshake/shot.txt ]]; then
        read -r name left top right bottom <"$win/handshake/shot.txt"
        origin=
        for _ in $(seq 50); do
            origin=$(desktop_origin) && break
            sleep 0.1
        done
        [[ -n $origin ]] || { echo "No Wine desktop window found." >&2
                              LC_ALL=C.UTF-8 xwininfo -root -tree >&2; exit 1; }
        read -r x y <<<"$origin"
        "$work/grab_window" $((x + left)) $((y + top)) $((right - left)) $((bottom - top)) \
            "docs/$name.png"
        echo "docs/$name.png"
        rm "$win/handshake/shot.txt"
    fi
    sleep 0.1
done
wait "$driver" || { cat "$win/driver.log" >&2; exit 1; }
grep -v '^wine: Read access' "$win/driver.log" || true
