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
