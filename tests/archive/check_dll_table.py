"""Checks vbuzip10.dll's export and import tables as objdump -p prints them:
the exports are exactly the three entry points under their plain names, and
every imported DLL is one of the system's own.

    check_dll_table.py OBJDUMP DLL
"""
import re
import subprocess
import sys

EXPORTS = {"Wiz_SingleEntryUnzip", "UzpVersion2", "UzpEntrySizes"}
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "bcrypt.dll", "user32.dll",
               "ntdll.dll"}


def tables(text):
    exports, imports = [], []
    in_names = False
    for line in text.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_names = True
            continue
        if in_names:
            match = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s*$", line)
            if match:
                exports.append(match.group(1))
                continue
            if line.strip():
                in_names = False
        match = re.match(r"\s*DLL Name: (\S+)", line)
        if match:
            imports.append(match.group(1))
    return exports, imports


def main():
    objdump, dll = sys.argv[1], sys.argv[2]
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True,
                          text=True).stdout
    exports, imports = tables(text)
    faults = []
    if sorted(exports) != sorted(EXPORTS):
        faults.append(f"exports {sorted(exports)}, expected {sorted(EXPORTS)}")
    others = [name for name in imports if name.lower() not in SYSTEM_DLLS]
    if not imports:
        faults.append("no import table found")
    if others:
        faults.append(f"imports DLLs that are not the system's: {others}")
    for fault in faults:
        print(fault)
    print("exports:", exports, "imports:", imports)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
