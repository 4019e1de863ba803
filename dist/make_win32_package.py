#!/usr/bin/python3
"""Makes the administrator's package of the Windows build:

    make_win32_package.py BIN_DIR VERSION OUTPUT.zip

The zip holds kvupdate.exe and vbuzip10.dll from BIN_DIR, stripped of their
debugging information (the build's copies keep it), kvupdate.ini made
from dist/kvupdate.ini.example and README.txt from dist/README-win32.txt,
both texts as Windows' Notepad shows them: UTF-8 with a byte-order mark and
CR LF line ends. It refuses (status 1) when a program needs a DLL that is not
Windows' own, which the administrator would not have.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OBJDUMP = "i686-w64-mingw32-objdump"
STRIP = "i686-w64-mingw32-strip"
PROGRAMS = ("kvupdate.exe", "vbuzip10.dll")

# DLLs of Windows itself (7 and later), which every installation has.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "dwmapi.dll",
    "gdi32.dll", "imm32.dll", "iphlpapi.dll", "kernel32.dll", "msvcrt.dll", "ncrypt.dll",
    "normaliz.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "secur32.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "userenv.dll", "uxtheme.dll", "version.dll", "winmm.dll",
    "wldap32.dll", "ws2_32.dll", "mswsock.dll", "dnsapi.dll", "wintrust.dll", "rpcrt4.dll",
}

WINDOWS_INI_HEADER = """\
; kvupdate.ini: the update server of this installation. It lies in the
; program folder beside kvupdate.exe; fill in the values below. It holds the
; password: let only the users who run the updater read it (Properties,
; Security). Save it as UTF-8 (Notepad does).
"""


def needed_dlls(path):
    """The DLL names that a PE file imports, in lower case."""
    listing = subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True, check=True)
    return sorted({name.lower() for name in re.findall(r"^\s*DLL Name:\s*(\S+)\s*$",
                                                        listing.stdout, re.MULTILINE)})


def foreign_dlls(path):
    return [name for name in needed_dlls(path)
            if name not in SYSTEM_DLLS and not name.startswith("api-ms-win-")]


def windows_text(text):
    """UTF-8 with a byte-order mark and CR LF line ends."""
    lines = text.replace("\r\n", "\n").split("\n")
    return b"\xef\xbb\xbf" + "\r\n".join(lines).encode("utf-8")


def windows_ini(example):
    """The example kvupdate.ini with its Linux header and paths put the Windows way."""
    body = example[example.index("[Update]"):]
    body = body.replace("/etc/kvelta/update-ca.pem", "C:\\Program Files\\Квелта\\update-ca.pem")
    return WINDOWS_INI_HEADER + body


def read(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as stream:
        return stream.read()


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    bin_dir, version, output = argv[1:]
    for program in PROGRAMS:
        path = os.path.join(bin_dir, program)
        if not os.path.isfile(path):
            sys.exit(f"make_win32_package: {path} is not built")
        foreign = foreign_dlls(path)
        if foreign:
            sys.exit(f"make_win32_package: {program} needs DLLs that Windows does not have: "
                     + ", ".join(foreign))
    partial = output + ".partial"
    with tempfile.TemporaryDirectory() as stripped, \
            zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED) as package:
        for program in PROGRAMS:
            copy = os.path.join(stripped, program)
            shutil.copy2(os.path.join(bin_dir, program), copy)
            subprocess.run([STRIP, "--strip-debug", copy], check=True)
            package.write(copy, program)
        package.writestr("kvupdate.ini", windows_text(windows_ini(read("kvupdate.ini.example"))))
        package.writestr("README.txt",
                         windows_text(read("README-win32.txt").replace("@VERSION@", version)))
    os.replace(partial, output)
    print(f"Package: {output}")


if __name__ == "__main__":
    main(sys.argv)
