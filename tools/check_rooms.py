#!/usr/bin/env python3
"""Checks that no room of the tree includes a room above it.

The rooms, from the bottom: the platform stand-ins, the run's shared state,
the two fenced libraries, the unzip library (which may use only the
temporary-file code below it), the archive binding, the download, the
installers, the application. A room may include itself and any room below.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LEVEL = {"platform": 0, "run": 1, "signature": 2, "internet": 2, "archive": 3,
         "download": 4, "install": 5, "app": 6}
# The unzip library is a product of its own: nothing of the updater but this.
UNZIP_ALLOWED = {"platform/files/TemporaryFile.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room_of(path):
    return path.split("/", 1)[0]


def main():
    faults = []
    for room in list(LEVEL) + ["unzip_library"]:
        for folder, _, files in os.walk(os.path.join(ROOT, room)):
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(folder, name), ROOT)
                with open(os.path.join(ROOT, path), encoding="utf-8") as source:
                    for target in INCLUDE.findall(source.read()):
                        if not os.path.exists(os.path.join(ROOT, target)):
                            faults.append(f"{path}: {target} is not a path from the root")
                            continue
                        other = room_of(target)
                        if room == "unzip_library":
                            if other != room and target not in UNZIP_ALLOWED:
                                faults.append(f"{path}: the unzip library includes {target}")
                        elif other == "unzip_library":
                            if target != "unzip_library/UnzipLibrary.h" or room != "archive":
                                faults.append(f"{path}: only the binding includes {target}")
                        elif other not in LEVEL:
                            faults.append(f"{path}: {target} is in no room")
                        elif LEVEL[other] > LEVEL[room] or (LEVEL[other] == LEVEL[room] and other != room):
                            faults.append(f"{path}: includes {target}, a room above or beside it")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
