"""Sample update content: ZIP archives, dated files, and the demo's layout.

Shared by the demo (demo.sh) and the end-to-end tests, which build their own
smaller fixtures with write_zip, write_file and set_modified.
"""

import datetime
import os
import zipfile


def set_modified(path, when):
    """Sets a file's (or folder's) access and modification times to a local datetime."""
    stamp = when.timestamp()
    os.utime(path, (stamp, stamp))


def write_file(path, content, when=None, executable=False):
    """Writes text or bytes, creating the parent folders; optionally dates it."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = content.encode("utf-8") if isinstance(content, str) else content
    with open(path, "wb") as stream:
        stream.write(data)
    if executable:
        os.chmod(path, 0o755)
    if when is not None:
        set_modified(path, when)


def write_zip(path, entries, when):
    """Writes a ZIP archive of {entry name: text or bytes}, every entry stamped
    with `when`, and gives the archive file itself the same modification time
    (the time the update server lists)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fields = (when.year, when.month, when.day, when.hour, when.minute, when.second)
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for name, content in entries.items():
            info = zipfile.ZipInfo(name, date_time=fields)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o755 << 16 if name.lower().endswith(".exe") else 0o644 << 16
            data = content.encode("utf-8") if isinstance(content, str) else content
            archive.writestr(info, data)
    set_modified(path, when)


def module_program(name, version):
    """A stand-in for a module executable: a shell script that says which
    module and version it is, and notes its start and arguments in the file
    named by $KV_START_MARKER when that is set (so a test sees it started)."""
    return (
        "#!/bin/sh\n"
        f"# {name} {version}\n"
        f'echo "{name} {version}"\n'
        'if [ -n "$KV_START_MARKER" ]; then\n'
        f'    printf "%s\\n" "{name} {version}" "$#" "$*" > "$KV_START_MARKER"\n'
        "fi\n"
    )


# A Windows module executable is a copy of one stand-in program (the Windows
# build's e2e/module_stub.exe) with this tag and its name and version appended;
# the program reads them back from its own file at its start.
MODULE_TAG = b"#KVMODULE "


def windows_module_program(stub, name, version):
    """The Windows counterpart of module_program: bytes of a real program."""
    with open(stub, "rb") as stream:
        program = stream.read()
    return program + b"\r\n" + MODULE_TAG + f"{name} {version}".encode("utf-8") + b"\r\n"


# The demo: an installation from January and updates from March of one year.
INSTALLED = datetime.datetime(2024, 1, 10, 9, 30)
PUBLISHED = datetime.datetime(2024, 3, 5, 12, 0)


def build_demo_server(root):
    """The update server's folders: newer modules and the three packages."""
    write_zip(os.path.join(root, "kv", "kv511.zip"),
              {"kv.exe": module_program("Квелта", "5.11")}, PUBLISHED - datetime.timedelta(days=20))
    write_zip(os.path.join(root, "kv", "kv512.zip"),
              {"kv.exe": module_program("Квелта", "5.12"), "readme.txt": "Квелта 5.12\n"},
              PUBLISHED)
    write_zip(os.path.join(root, "mirv", "mirv204.zip"),
              {"mirv.exe": module_program("Мирва", "2.04")}, PUBLISHED)
    write_zip(os.path.join(root, "tolk", "tolk31.zip"),
              {"tolk.exe": module_program("Толка", "3.1")}, PUBLISHED)
    write_zip(os.path.join(root, "main", "templates.zip"),
              {"Договор.dot": "Договор поставки, редакция 2024\n",
               "счета/Счёт-фактура.dot": "Счёт-фактура, редакция 2024\n"}, PUBLISHED)
    write_zip(os.path.join(root, "main", "base_db.zip"),
              {"Продукты.db": "Справочник продуктов, март 2024\n",
               "Рецептуры.db": "Сборник рецептур, март 2024\n"}, PUBLISHED)
    write_zip(os.path.join(root, "main", "system.zip"),
              {"kvgrid.ocx": "таблица, версия 2\n", "kvprint.dll": "печать, версия 1\n"},
              PUBLISHED)


def build_demo_installation(program, data, system):
    """A Квелта installation as of January: three modules, templates,
    databases and one system library that the update replaces."""
    for file_name, module in (("kv.exe", "Квелта"), ("mirv.exe", "Мирва"), ("tolk.exe", "Толка")):
        write_file(os.path.join(program, file_name), module_program(module, "1.0"), INSTALLED,
                   executable=True)
    write_file(os.path.join(data, "Шаблоны", "Договор.dot"), "Договор поставки, редакция 2023\n",
               INSTALLED)
    write_file(os.path.join(data, "Шаблоны", "Накладная.dot"), "Накладная, редакция 2023\n",
               INSTALLED)
    write_file(os.path.join(data, "DB", "Продукты.db"), "Справочник продуктов, январь 2024\n",
               INSTALLED)
    write_file(os.path.join(system, "kvgrid.ocx"), "таблица, версия 1\n", INSTALLED)


if __name__ == "__main__":
    import sys

    arguments = sys.argv[1:]
    # --windows-stub STUB: module executables for Windows, made from STUB.
    if arguments[-2:-1] == ["--windows-stub"]:
        stub = arguments[-1]
        arguments = arguments[:-2]
        module_program = lambda name, version: windows_module_program(stub, name, version)  # noqa: E731
    if arguments[:1] == ["server"] and len(arguments) == 2:
        build_demo_server(arguments[1])
    elif arguments[:1] == ["installation"] and len(arguments) == 4:
        build_demo_installation(*arguments[1:4])
    else:
        sys.exit("usage: samples.py server ROOT | samples.py installation PROGRAM DATA SYSTEM"
                 " [--windows-stub STUB]")
