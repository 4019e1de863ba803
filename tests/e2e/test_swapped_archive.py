#!/usr/bin/python3
"""A signed module archive attacked while the real kvupdate installs it: an
attacker who can write the download folder swaps another archive in under
its name, or rewrites its bytes, at moments from the start of the signature
check to the middle of the extraction, found by watching the process
(inotify on the download folder, its open descriptors in /proc). Whatever
the moment, only the signed bytes are installed, or the archive is refused;
the attacker's never."""

import ctypes
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from kvinstall import (PUBLISHED, RUN_TIMEOUT, InstallationTest, SigningKey, linux_only,
                       samples)

IN_ACCESS = 0x01
IN_CLOSE_NOWRITE = 0x10
IN_OPEN = 0x20
ARCHIVE = "kv512.zip"
# Large enough that the check and the extraction take many reads, each a
# moment to strike at.
ENTRY_SIZE = 12 << 20
PRIVATE_COPY_NOTE = "установка из личной копии"

_libc = ctypes.CDLL(None, use_errno=True)


def module_bytes(version, seed):
    header = samples.module_program("Квелта", version).encode("utf-8")
    return header + seed.hex().encode("ascii")[:ENTRY_SIZE - len(header)]


class FolderWatch:
    """inotify on a folder: the opens, reads and closes of one file in it, in order."""

    def __init__(self, folder, name):
        self.fd = _libc.inotify_init1(os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if _libc.inotify_add_watch(self.fd, folder.encode(), IN_ACCESS | IN_OPEN
                                   | IN_CLOSE_NOWRITE) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")
        self.name = name.encode()

    def events(self):
        """Yields "O", "A" or "C" for each event of the file until the watch is closed."""
        while True:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0")
                offset += 16 + length
                if name != self.name:
                    continue
                for bit, kind in ((IN_OPEN, "O"), (IN_ACCESS, "A"), (IN_CLOSE_NOWRITE, "C")):
                    if mask & bit:
                        yield kind

    def close(self):
        os.close(self.fd)


READ_AT_START = {"kvupdate.ini", "kvupdate.pub", "kvupdate"}


def staged_file_size(pid, program_folder):
    """The size of the file that kvupdate is extracting into the program
    folder, or None while it has none open there."""
    folder = f"/proc/{pid}/fd"
    try:
        descriptors = os.listdir(folder)
    except OSError:
        return None
    for descriptor in descriptors:
        path = os.path.join(folder, descriptor)
        try:
            target = os.readlink(path)
            if not target.startswith(program_folder + "/"):
                continue
            # The program reads its settings and keys there too, at
            # start-up, before any check: only the file being written counts.
            if os.path.basename(target) in READ_AT_START or target.endswith(".dll"):
                continue
            return os.stat(path).st_size
        except OSError:
            continue
    return None


# Moments: (name, inotify event kind and its ordinal, or a share of the
# entry already extracted, watched in /proc).
MOMENTS = [
    ("the check opens the archive", ("O", 1)),
    ("the check has read a part", ("A", 3)),
    # Through the one descriptor the listing opens the archive again; a
    # private copy is read instead, and the original is closed.
    ("the check is done", (("O", 2), ("C", 1))),
    ("the extraction has begun", 0.0),
    ("half the entry is extracted", 0.5),
]
DURING_CHECK = {"the check opens the archive", "the check has read a part"}


class Attacker:
    """Strikes once, at the moment given, while kvupdate runs."""

    def __init__(self, installation, moment, strike):
        self.installation = installation
        self.moment = moment
        self.strike = strike
        self.struck_before_install = None  # kv.exe was still the old one when it struck
        self.watch = FolderWatch(installation.downloads(), ARCHIVE)

    def _strike(self):
        with open(os.path.join(self.installation.program, "kv.exe"), "rb") as stream:
            old = stream.read()
        self.strike()
        self.struck_before_install = old == self.old_program

    def _on_events(self):
        wanted = self.moment if isinstance(self.moment[0], tuple) else (self.moment,)
        counts = {}
        for kind in self.watch.events():
            counts[kind] = counts.get(kind, 0) + 1
            if any(kind == want and counts[kind] == ordinal for want, ordinal in wanted):
                self._strike()
                return

    def _on_descriptors(self, process):
        while process.poll() is None:
            size = staged_file_size(process.pid, self.installation.program)
            if size is not None and size >= self.moment * ENTRY_SIZE:
                self._strike()
                return

    def run(self, *args):
        with open(os.path.join(self.installation.program, "kv.exe"), "rb") as stream:
            self.old_program = stream.read()
        process = subprocess.Popen(self.installation.command(args), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=self.installation.environment(), cwd=self.installation.root)
        if isinstance(self.moment, float):
            thread = threading.Thread(target=self._on_descriptors, args=(process,))
        else:
            thread = threading.Thread(target=self._on_events)
        thread.start()
        try:
            stdout, stderr = process.communicate(timeout=RUN_TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            self.watch.close()
            thread.join(timeout=10)
        return process.returncode, stdout.decode("utf-8", "replace"), stderr.decode("utf-8",
                                                                                 "replace")


@linux_only("the attacks come from other Linux processes (inotify, rename, rewrite), which "
            "Wine's sharing modes do not stop as Windows' do; the Windows side of the checked "
            "archive is attacked from Windows programs in tests/platform")
class SwappedArchive(InstallationTest):
    @classmethod
    def setUpClass(cls):
        cls.files = tempfile.mkdtemp(prefix="kv-e2e-swap-")
        cls.key = SigningKey(cls.files)
        cls.signed_program = module_bytes("5.12", os.urandom(ENTRY_SIZE // 2))
        cls.evil_program = module_bytes("6.66", os.urandom(ENTRY_SIZE // 2))
        cls.signed = os.path.join(cls.files, ARCHIVE)
        samples.write_zip(cls.signed, {"kv.exe": cls.signed_program}, PUBLISHED)
        cls.key.sign(cls.signed)
        cls.evil = os.path.join(cls.files, "evil.zip")
        samples.write_zip(cls.evil, {"kv.exe": cls.evil_program}, PUBLISHED)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.files, True)

    def log_of(self, installation):
        (run_folder,) = installation.run_folders()
        with open(os.path.join(installation.data, "backup", run_folder, "kvupdate.log"),
                  encoding="utf-8") as stream:
            return stream.read()

    def test_only_the_signed_bytes_are_ever_installed(self):
        def rename_over(installation):
            target = installation.downloads(ARCHIVE)
            os.rename(installation.downloads("evil.part"), target)

        def rewrite_in_place(installation):
            with open(self.evil, "rb") as stream:
                data = stream.read()
            try:
                with open(installation.downloads(ARCHIVE), "r+b") as stream:
                    stream.write(data)
                    stream.truncate()
            except FileNotFoundError:
                pass  # installed and deleted already

        cases = [
            # name, download folder's mode, archive's mode, attack, a private copy is read
            ("the user's own folder, the name swapped", 0o755, 0o644, rename_over, False),
            ("a folder others write, the name swapped", 0o777, 0o644, rename_over, True),
            ("a folder others write, the bytes rewritten", 0o777, 0o644, rewrite_in_place, True),
            ("an archive others write, the bytes rewritten", 0o755, 0o666, rewrite_in_place,
             True),
        ]
        for name, folder_mode, file_mode, attack, private_copy in cases:
            for moment_name, moment in MOMENTS:
                with self.subTest(f"{name}; {moment_name}"):
                    installation = self.make_installation()
                    installation.require_signatures(self.key)
                    downloads = installation.downloads()
                    os.makedirs(downloads)
                    os.chmod(downloads, folder_mode)
                    shutil.copy(self.signed, downloads)
                    shutil.copy(self.signed + ".minisig", downloads)
                    os.chmod(installation.downloads(ARCHIVE), file_mode)
                    shutil.copy(self.evil, installation.downloads("evil.part"))
                    attacker = Attacker(installation, moment,
                                        lambda: attack(installation))

                    status, stdout, stderr = attacker.run("/No_Inet", "/Silent")

                    described = f"status {status}\n{stdout}{stderr}"
                    self.assertTrue(attacker.struck_before_install, described)
                    with open(os.path.join(installation.program, "kv.exe"), "rb") as stream:
                        installed = stream.read()
                    self.assertNotEqual(installed, self.evil_program, described)
                    log = self.log_of(installation)
                    if installed == self.signed_program:
                        self.assertEqual(status, 0, described)
                        self.assertEqual(PRIVATE_COPY_NOTE in log, private_copy, log)
                        continue
                    # Refused: only bytes changed while the check read them.
                    self.assertEqual(installed, attacker.old_program, described)
                    self.assertEqual(attack, rewrite_in_place, described)
                    self.assertIn(moment_name, DURING_CHECK, described)
                    self.assertEqual(status, 2, described)
                    self.assertIn(f"Архив {installation.downloads(ARCHIVE)} не установлен: "
                                  "подпись не совпадает", stdout)


if __name__ == "__main__":
    unittest.main()
