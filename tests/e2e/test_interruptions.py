#!/usr/bin/python3
"""The real kvupdate killed in the middle of writing a large file, and the run
after it: no temporary file of ours is left anywhere in the installation, and
nothing the user had is lost, files whose names look like ours included."""

import os
import re
import signal
import time
import unittest
import zipfile

from kvinstall import INSTALLED, PUBLISHED, InstallationTest, samples

# The one name form our temporary files have.
OUR_TEMPORARY = re.compile(r"^\.kvtmp-[0-9a-f]{16}$")
# Files of the user's whose names look like ours, and must stay: among them
# the loose forms that earlier versions swept.
USERS_LOOKALIKES = [".kvtmp-notes.txt", ".kv-update-plan.doc", ".kv-notes.0123456789ab",
                    ".kvunzip-1-2"]
SLOW_SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "servers",
                           "slow_update_server.py")
BIG_ENTRY = 512 << 20
WAIT_FOR_WRITER = 60


def program(module, version):
    return samples.module_program(module, version)


def write_big_zip(path, name, size, when):
    """An archive with one entry of `size` zero bytes, written in pieces."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fields = (when.year, when.month, when.day, when.hour, when.minute, when.second)
    info = zipfile.ZipInfo(name, date_time=fields)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    piece = bytes(1 << 20)
    with zipfile.ZipFile(path, "w") as archive, archive.open(info, "w") as entry:
        for _ in range(size // len(piece)):
            entry.write(piece)
    samples.set_modified(path, when)


def open_file_in(pid, folder, at_least):
    """The path of a file that the process has open for writing in the folder
    and that holds `at_least` bytes already, or None."""
    fds = f"/proc/{pid}/fd"
    try:
        names = os.listdir(fds)
    except FileNotFoundError:
        return None
    for fd in names:
        try:
            target = os.readlink(os.path.join(fds, fd))
            if os.path.dirname(target) != folder:
                continue
            with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                flags = int(info.read().split("flags:")[1].split()[0], 8)
            if flags & os.O_ACCMODE == os.O_RDONLY:
                continue
            if os.stat(os.path.join(fds, fd)).st_size >= at_least:
                return target
        except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
            continue
    return None


class InterruptedRuns(InstallationTest):
    def leave_debris(self, folders):
        """What killed runs left in the folders, and the user's look-alikes."""
        for folder in folders:
            for name in (".kvtmp-00000000deadbeef", ".kvtmp-0123456789abcdef"):
                samples.write_file(os.path.join(folder, name), bytes(4096))
            for name in USERS_LOOKALIKES:
                samples.write_file(os.path.join(folder, name), "пользователя\n")
        return folders

    def assert_no_temporary_files(self, installation, lookalike_folders):
        ours = []
        for folder, _, names in os.walk(installation.root):
            ours.extend(os.path.join(folder, name) for name in names if OUR_TEMPORARY.match(name))
        self.assertEqual(ours, [])
        for folder in lookalike_folders:
            for name in USERS_LOOKALIKES:
                self.assert_file(os.path.join(folder, name), "пользователя\n")

    def assert_unnamed_or_ours(self, written):
        """A file being written has no name where the file system allows it,
        and one of our temporary names where it does not."""
        if not written.endswith(" (deleted)"):
            self.assertRegex(os.path.basename(written), OUR_TEMPORARY)

    def kill_while_writing(self, session, folder, at_least):
        """Kills the run once it writes a file of `at_least` bytes in the folder;
        gives the path the process saw for the file."""
        deadline = time.monotonic() + WAIT_FOR_WRITER
        while time.monotonic() < deadline and session.process.poll() is None:
            target = open_file_in(session.process.pid, folder, at_least)
            if target is not None:
                session.process.send_signal(signal.SIGKILL)
                session.process.wait()
                return target
            time.sleep(0.001)
        session.kill()
        self.fail(f"the run wrote no file of {at_least} bytes into {folder}; got:\n"
                  + "\n".join(session.lines))

    def test_killed_during_a_large_extraction_into_the_system_folder(self):
        installation = self.make_installation()
        lookalike_folders = [installation.program, installation.downloads(), installation.system,
                             os.path.join(installation.data, "Шаблоны"),
                             os.path.join(installation.data, "DB")]
        self.leave_debris(lookalike_folders)
        library = os.path.join(installation.system, "big.dll")
        samples.write_file(library, "библиотека 1\n", INSTALLED)
        write_big_zip(installation.downloads("system.zip"), "big.dll", BIG_ENTRY, PUBLISHED)

        session = installation.start("/No_Inet", "/Silent", "/UpdSys")
        session.expect("[Да] [Нет]")
        session.send("да")
        written = self.kill_while_writing(session, installation.system, 1 << 20)

        # The library is as it was, and its backup whole.
        self.assert_unnamed_or_ours(written)
        self.assert_file(library, "библиотека 1\n")
        [killed_run] = installation.run_folders()
        self.assert_file(os.path.join(installation.data, "backup", killed_run, "WinSys", "big.dll"),
                         "библиотека 1\n")
        self.assertTrue(os.path.isfile(installation.downloads("system.zip")))

        result = self.run_updater(installation, "/No_Inet", "/Silent", "/UpdSys", "/UpdTempl",
                                  "/UpdDB", answers=["да"])

        self.assert_status(result, 0)
        self.assertEqual(os.path.getsize(library), BIG_ENTRY)
        self.assertFalse(os.path.exists(installation.downloads("system.zip")))
        self.assert_no_temporary_files(installation, lookalike_folders)

    def test_killed_during_a_download(self):
        slow = self.make_server(script=SLOW_SERVER, options=("--rate", "131072"))
        for folder in ("kv", "mirv", "tolk"):
            os.makedirs(os.path.join(slow.root, folder))
        samples.write_zip(os.path.join(slow.root, "kv", "kv513.zip"),
                          {"kv.exe": program("Квелта", "5.13"), "data.bin": os.urandom(2 << 20)},
                          PUBLISHED)

        installation = self.make_installation(server_address=slow.address)
        # The folders this run writes to.
        lookalike_folders = [installation.program, installation.downloads()]
        self.leave_debris(lookalike_folders)
        kv = os.path.join(installation.program, "kv.exe")

        session = installation.start("/Silent")
        written = self.kill_while_writing(session, installation.downloads(), 64 << 10)

        # Nothing half-downloaded under the archive's name; the module as it was.
        self.assert_unnamed_or_ours(written)
        self.assertFalse(os.path.exists(installation.downloads("kv513.zip")))
        self.assert_file(kv, program("Квелта", "1.0"))

        slow.stop()
        fast = self.make_server(root=slow.root)
        installation.write_ini(fast.address)
        result = self.run_updater(installation, "/Silent")

        self.assert_status(result, 0)
        self.assert_file(kv, program("Квелта", "5.13"))
        self.assertFalse(os.path.exists(installation.downloads("kv513.zip")))
        self.assert_no_temporary_files(installation, lookalike_folders)


if __name__ == "__main__":
    unittest.main()
