#!/usr/bin/env bash
# Installs again each of the given installed packages that has lost programs
# or libraries of its own: dpkg can list a package as installed while files
# of it are gone, and a build then fails on a command "not found". Only
# programs and libraries count; documentation may be left out on purpose.
#     tools/mend_package_files.sh PACKAGE...
set -euo pipefail
broken=()
for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || continue
    # dpkg -V fails when it finds anything, so its output is looked at alone.
    report=$(dpkg -V "$package" 2>/dev/null || true)
    grep -Eq '^missing +(/usr)?/(s?bin|lib|libexec)/' <<<"$report" && broken+=("$package")
done
((${#broken[@]})) || exit 0
echo "Installing again, files missing: ${broken[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
# apt's status also reports packages of others that fail to configure; what
# counts is that the files are back.
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=900 install --reinstall -y -q --no-install-recommends \
    "${broken[@]}" || true
for package in "${broken[@]}"; do
    report=$(dpkg -V "$package" 2>/dev/null || true)
    if grep -Eq '^missing +(/usr)?/(s?bin|lib|libexec)/' <<<"$report"; then
        echo "files of $package are still missing" >&2
        exit 1
    fi
done
