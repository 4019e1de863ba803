#!/usr/bin/env bash
# A whole update in a sandbox: installs what is missing (Debian 12), builds
# the updater, makes a Квелта installation from January below one temporary
# folder, serves newer modules and the three packages from an FTP server on
# 127.0.0.1, runs `kvupdate /Silent /UpdTempl /UpdDB /UpdSys` in it (in a
# window when a display is there, else in the terminal) and shows what changed.
# The publisher's side is played too: a minisign key made in the sandbox signs
# everything the server offers, and the installation accepts only that key.
#
# ./demo.sh --windows does the same with the Windows build under Wine: it
# builds build-win/ with tools/windows-build.sh, makes the program folder from
# the administrator's package kvupdate-<version>-win32.zip, names the data
# folder in the registry of a Wine prefix of the sandbox's own, and runs
# kvupdate.exe (in a window when a display is there, under Xvfb with
# KV_UI=window and no display, else in the terminal).
set -euo pipefail
cd "$(dirname "$0")"

windows=0
case ${1:-} in
    --windows) windows=1 ;;
    "") ;;
    *) echo "usage: $0 [--windows]" >&2; exit 64 ;;
esac

tools/install_missing_packages.sh g++ cmake ninja-build pkg-config qt6-base-dev libcurl4-openssl-dev \
    libzip-dev zlib1g-dev libdeflate-dev python3 python3-pyftpdlib libsodium-dev minisign \
    vsftpd openssl util-linux

if ((windows)); then
    echo "Building the Windows updater in build-win/ ..."
    tools/windows-build.sh build-win
    win_build=$PWD/build-win
    mapfile -t packages < <(ls "$win_build"/kvupdate-*-win32.zip 2>/dev/null)
    if ((${#packages[@]} != 1)) || [[ ! -f $win_build/e2e/module_stub.exe ]]; then
        echo "The Windows build made no package kvupdate-<version>-win32.zip (or no" \
             "e2e/module_stub.exe): kvupdate.exe and vbuzip10.dll are not built yet." >&2
        exit 1
    fi
else
    echo "Building the updater in build-demo/ ..."
    cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_BUILD_TESTS=OFF >/dev/null
    cmake --build build-demo -j "$(nproc)"
fi

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/kvupdate-demo.XXXXXX")
program=$sandbox/Квелта          # the program folder
data=$sandbox/KV_Bases           # the data folder, named by the settings file
system=$sandbox/system           # stands for the system folder
config=$sandbox/config           # XDG_CONFIG_HOME with Квелта.conf
server_root=$sandbox/server      # what the update server offers
publisher=$sandbox/publisher     # the publisher's signing key, never on the server
password=demos                   # the sample server's password

server_pid=
wineserver_cmd=
stop_server() {
    if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill "$server_pid"
        wait "$server_pid" 2>/dev/null || true
        echo "The update server has stopped."
    fi
    server_pid=
}
stop_wine() {
    if [[ -n $wineserver_cmd ]]; then
        "$wineserver_cmd" -k 2>/dev/null || true
        "$wineserver_cmd" -w 2>/dev/null || true
    fi
    wineserver_cmd=
}
trap 'stop_server; stop_wine' EXIT

# The program folder, as on a real installation: the updater installed into
# it, next to the module executables, with its kvupdate.ini.
mkdir -p "$data" "$system" "$config"
if ((windows)); then
    # What an administrator unpacks, beside the modules as Windows programs.
    mkdir -p "$program"
    /usr/bin/python3 -m zipfile -e "${packages[0]}" "$program"
    stub=(--windows-stub "$win_build/e2e/module_stub.exe")
    /usr/bin/python3 demo/samples.py installation "$program" "$data" "$system" "${stub[@]}"
    /usr/bin/python3 demo/samples.py server "$server_root" "${stub[@]}"

    # A Wine prefix of the sandbox's own: hard links to the build's, with a
    # registry of its own, where Dir_book names the data folder.
    cp -al "$win_build/wine" "$sandbox/wine"
    for reg in "$sandbox"/wine/*.reg; do
        rm "$reg" && cp "$win_build/wine/$(basename "$reg")" "$reg"
    done
    export WINEPREFIX=$sandbox/wine WINEDEBUG=-all LC_ALL=ru_RU.UTF-8
    wineserver_cmd=$(command -v wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver32 \
        /usr/lib/wine/wineserver | head -n 1)
    export WINESERVER=$wineserver_cmd
    # Apart from the demo's output, so that nothing of Wine keeps it open.
    setsid "$wineserver_cmd" -p </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1
    windows_path() { printf 'Z:%s' "${1//\//\\}"; }
    wine reg add 'HKCU\Software\VB and VBA Program Settings\Квелта\Data' /v Dir_book \
        /t REG_SZ /d "$(windows_path "$data")" /f </dev/null >/dev/null 2>&1
else
    cmake --install build-demo --prefix "$program" >/dev/null
    /usr/bin/python3 demo/samples.py installation "$program" "$data" "$system"
    /usr/bin/python3 demo/samples.py server "$server_root"
    printf '[Data]\nDir_book=%s\n' "$data" >"$config/Квелта.conf"
fi

# The publisher signs every archive it uploads: kv512.zip gets kv512.zip.minisig.
mkdir -p "$publisher"
minisign -G -W -p "$publisher/kvupdate.pub" -s "$publisher/kvupdate.key" >/dev/null
mapfile -t offered < <(cd "$server_root" && find . -type f -name '*.zip' -printf '%P\n' | LC_ALL=C sort)
for archive in "${offered[@]}"; do
    minisign -S -s "$publisher/kvupdate.key" -m "$server_root/$archive" </dev/null >/dev/null
done
public_key=$(sed -n 2p "$publisher/kvupdate.pub")

# The update server: vsftpd over explicit FTPS with a certificate made in the
# sandbox where vsftpd can run (as root; its account exists only in a mount
# namespace of its own, so the machine's users stay as they are), else
# pyftpdlib over plain FTP. Sets server_pid, port, tls_ini (the lines that
# kvupdate.ini gains) and privacy (what the summary says).
start_update_server() {
    local why_plain
    tls_ini=
    if ((windows)); then
        # Wine's Schannel loses the first bytes of a TLS data connection, so
        # a transfer over FTPS under Wine waits until its time-out.
        privacy="NOT private: plain FTP, as a transfer over FTPS under Wine waits until its"
        privacy+=" time-out (Wine's Schannel loses the data connection's first bytes)"
    elif why_plain=$(/usr/bin/python3 tests/servers/vsftpd_server.py --check); then
        /usr/bin/python3 tests/servers/vsftpd_server.py --root "$server_root" --work "$sandbox/tls" \
            --make-cert --port-file "$sandbox/server.port" --lifetime 3600 \
            <<<"$password" >/dev/null &
        tls_ini=$(printf 'UpdateTLS=1\nUpdateCAFile=%s\n' "$sandbox/tls/ca.pem")
        privacy="private: FTPS (TLS before the login, protected data connections), the server's certificate checked against $sandbox/tls/ca.pem"
    else
        privacy="NOT private: plain FTP, as FTPS would need vsftpd here (${why_plain:-its check failed})"
    fi
    if [[ -z $tls_ini ]]; then
        /usr/bin/python3 tests/servers/update_server.py --root "$server_root" --port-file "$sandbox/server.port" \
            --lifetime 3600 --log "$sandbox/server.log" <<<"$password" >/dev/null &
    fi
    server_pid=$!
    for _ in $(seq 200); do
        [[ -s $sandbox/server.port ]] && break
        kill -0 "$server_pid" 2>/dev/null || { echo "The update server did not start." >&2; exit 1; }
        sleep 0.1
    done
    [[ -s $sandbox/server.port ]] || { echo "The update server did not start." >&2; exit 1; }
    port=$(<"$sandbox/server.port")
}
start_update_server
(umask 077 && printf '[Update]\nUpdateServer=127.0.0.1:%s\nUpdatePassword=%s\nUpdatePublicKey=%s\n' \
    "$port" "$password" "$public_key" >"$program/kvupdate.ini")
[[ -z $tls_ini ]] || printf '%s\n' "$tls_ini" >>"$program/kvupdate.ini"
if ((windows)); then
    # As an administrator's Notepad leaves it.
    sed -i 's/$/\r/' "$program/kvupdate.ini"
fi

# One line per file: a short checksum and the path below the sandbox (the
# folders' lock files left out: they are the updater's, not the update's).
snapshot() {
    (cd "$sandbox" && find Квелта KV_Bases system -path KV_Bases/backup -prune -o \
        -name .kvupdate.lock -prune -o -type f -print \
        | LC_ALL=C sort | while IFS= read -r file; do
            printf '%s %s\n' "$(sha1sum <"$file" | cut -c1-12)" "$file"
        done)
}

echo
echo "Sandbox installation: $sandbox"
echo "Update server: ftp://127.0.0.1:$port (user updates), $([[ -n $tls_ini ]] && echo "FTPS" || echo "plain FTP"), offering:"
(cd "$server_root" && find . -type f -printf '  %P  %TY-%Tm-%Td\n' | LC_ALL=C sort)
before=$(snapshot)

# Qt's offscreen and minimal platforms show nothing: the updater then talks
# through the terminal, and so does the demo.
invisible_qt=0
case ${QT_QPA_PLATFORM:-} in
    [Oo][Ff][Ff][Ss][Cc][Rr][Ee][Ee][Nn]* | [Mm][Ii][Nn][Ii][Mm][Aa][Ll]*) invisible_qt=1 ;;
esac
under_xvfb=()
if ((windows)) && [[ ${KV_UI:-} != terminal && -n ${DISPLAY:-} ]]; then
    export KV_UI=window
    echo "Starting kvupdate.exe in a window ..."
elif ((windows)) && [[ ${KV_UI:-} == window ]]; then
    # Nobody sees a window there: the question about the system library
    # that is already there waits for its time-out.
    tools/install_missing_packages.sh xvfb xauth
    under_xvfb=(timeout 300 xvfb-run -a)
    echo "No display: kvupdate.exe shows its window under Xvfb, where nobody can answer it."
elif ((!windows)) && { [[ ${KV_UI:-} == window ]] ||
   [[ ${KV_UI:-} != terminal && $invisible_qt == 0 && -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; }; then
    echo "Starting kvupdate in a window ..."
else
    export KV_UI=terminal
    echo "No display: kvupdate talks through the terminal."
fi
# The demo's server is on this machine: a proxy from the caller's environment
# must not carry the traffic (and the password) elsewhere.
if ((windows)); then
    echo "\$ wine kvupdate.exe /Silent /UpdTempl /UpdDB /UpdSys"
    run=(env -u ftp_proxy -u FTP_PROXY -u all_proxy -u ALL_PROXY
         KV_SYSTEM_FOLDER="$(windows_path "$system")"
         "${under_xvfb[@]}" wine "$program/kvupdate.exe" /Silent /UpdTempl /UpdDB /UpdSys)
else
    echo "\$ kvupdate /Silent /UpdTempl /UpdDB /UpdSys"
    run=(env -u ftp_proxy -u FTP_PROXY -u all_proxy -u ALL_PROXY
         KV_SYSTEM_FOLDER="$system" XDG_CONFIG_HOME="$config"
         "$program/kvupdate" /Silent /UpdTempl /UpdDB /UpdSys)
fi
echo
status=0
if [[ -t 0 || ${KV_UI:-} != terminal ]]; then
    (cd "$sandbox" && "${run[@]}") || status=$?
else
    # Unattended: agree to replace the system library that is already there.
    (cd "$sandbox" && printf 'да\n' | "${run[@]}") || status=$?
fi
echo
case $status in
    0) meaning="nothing failed" ;;
    2) meaning="the run ended, but something was not done: see kvupdate.log below" ;;
    *) meaning="stopped" ;;
esac
echo "kvupdate ended with exit status $status ($meaning)."
stop_server
stop_wine

after=$(snapshot)
echo
echo "What changed in the installation:"
LC_ALL=C join -j 2 -a 1 -a 2 -e - -o 0,1.1,2.1 <(LC_ALL=C sort -k 2 <<<"$before") \
    <(LC_ALL=C sort -k 2 <<<"$after") \
    | while read -r file old new; do
        if [[ $old == - ]]; then echo "  new      $file"
        elif [[ $new == - ]]; then echo "  removed  $file"
        elif [[ $old != "$new" ]]; then echo "  updated  $file"
        fi
    done
echo
echo "This run's backup folder holds what was replaced:"
for run_folder in "$data"/backup/*/; do
    [[ -d $run_folder ]] || continue
    echo "  ${run_folder#"$sandbox"/}"
    (cd "$run_folder" && find . -mindepth 1 -printf '    %P\n' | LC_ALL=C sort)
done
echo "(kvupdate.log there is the run's record: every stage, download, installed file and message.)"
echo
if [[ -n $(ls -A "$data/updates" 2>/dev/null) ]]; then
    echo "Left in the download folder KV_Bases/updates: $(ls -A "$data/updates" | tr '\n' ' ')"
else
    echo "The download folder KV_Bases/updates is empty: every downloaded archive was installed."
fi
echo
# Each offered archive is checked here with minisign itself; kvupdate.ini names
# only the sandbox's key, so kvupdate opened nothing whose signature failed.
unsigned=()
for archive in "${offered[@]}"; do
    minisign -V -q -p "$publisher/kvupdate.pub" -m "$server_root/$archive" >/dev/null 2>&1 \
        || unsigned+=("$archive")
done
if ((${#unsigned[@]})); then
    echo "Signatures: NOT signed: ${unsigned[*]}"
else
    echo "Signatures: every installed archive was signed: each of the ${#offered[@]} archives" \
         "the server offers carries a signature of the sandbox's key (checked with minisign -V)," \
         "and kvupdate.ini accepts only that key (UpdatePublicKey), so kvupdate verified each" \
         "one before opening it."
fi
echo "The transfers were $privacy."
echo
echo "Everything of this demo is in $sandbox"
