#!/bin/sh
# The registry store of the Windows build as another program of the
# installation fills it: values set on the Linux side with Wine's own
# `reg add` are read back exactly through the store, values the store writes
# are found by `reg query` (which prints in code page 866) and read back.
#
#     registry_store.sh PROBE      (PROBE: kv_registry_probe.exe; WINEPREFIX set)
#
# Each run has an application of its own below the same root as "Квелта", so
# that nothing another test reads is touched, and removes it at its end.
set -eu
probe=$1
application="Квелта-реестр-$$"
root="HKCU\\Software\\VB and VBA Program Settings\\$application"
failures=0

cleanup() { wine reg delete "$root" /f >/dev/null 2>&1 || true; }
trap cleanup EXIT

check() {  # what, expected, got
    if [ "$2" = "$3" ]; then
        echo "ok: $1"
    else
        echo "FAILED: $1: expected [$2], got [$3]"
        failures=$((failures + 1))
    fi
}

# Blanks at both ends, Cyrillic, a comma and backslashes, as Dir_book may hold.
dir_book='  C:\Квелта\Базы данных, 2024  '
wine reg add "$root\\Data" /v Dir_book /d "$dir_book" /f >/dev/null
check "Dir_book set by reg add" "$dir_book" "$(wine "$probe" read "$application" Data Dir_book)"

# A nested section, as "Documents\TTK" is for the other programs.
wine reg add "$root\\Documents\\TTK" /v "Шаблон" /d "ТТК, общая" /f >/dev/null
check "a value of a nested section" "ТТК, общая" \
    "$(wine "$probe" read "$application" 'Documents\TTK' 'Шаблон')"

status=0
wine "$probe" read "$application" Data Dir_temp >/dev/null || status=$?
check "an absent value" 3 "$status"

# Written by the store over the value reg set, then seen by reg and read again.
new_dir='D:\Квелта 2\KV_Bases'
wine "$probe" write "$application" Data Dir_book "$new_dir"
queried=$(wine reg query "$root\\Data" /v Dir_book | iconv -f CP866 -t UTF-8 | tr -d '\r' |
    sed -n 's/^ *Dir_book *REG_SZ *//p')
check "Dir_book written by the store, as reg query shows it" "$new_dir" "$queried"
check "Dir_book written by the store, read again" "$new_dir" \
    "$(wine "$probe" read "$application" Data Dir_book)"

# A value reg set again after the store's write wins, as the other programs'
# changes must.
wine reg add "$root\\Data" /v Dir_book /d 'E:\Базы' /f >/dev/null
check "Dir_book set again by reg add" 'E:\Базы' "$(wine "$probe" read "$application" Data Dir_book)"

[ "$failures" -eq 0 ]
