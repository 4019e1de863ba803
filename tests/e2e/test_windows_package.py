#!/usr/bin/python3
"""The administrator's package of the Windows build
(BUILD_DIR/kvupdate-<version>-win32.zip, made by tools/windows-build.sh):
what it holds, and a fresh installation under Wine made from it alone, with
the registry's Dir_book, its kvupdate.ini filled in as an administrator
does and the publisher's kvupdate.pub, updated from a local server."""

import glob
import os
import shutil
import sys
import tempfile
import unittest
import zipfile

from kvinstall import (BIN_DIR, PASSWORD, SOURCE_DIR, WINE, InstallationTest, SigningKey,
                       samples, today_stem)

sys.path.insert(0, os.path.join(SOURCE_DIR, "dist"))
import make_win32_package  # noqa: E402  (the package's own check of the DLLs)

BOM = b"\xef\xbb\xbf"
CONTENTS = ["README.txt", "kvupdate.exe", "kvupdate.ini", "vbuzip10.dll"]


def find_package():
    packages = glob.glob(os.path.join(os.path.dirname(BIN_DIR), "kvupdate-*-win32.zip"))
    return packages[0] if len(packages) == 1 else None


@unittest.skipUnless(WINE, "the Windows build's package, tested under Wine (KV_WINE=1)")
class Package(InstallationTest):
    def setUp(self):
        self.package = find_package()
        self.assertIsNotNone(self.package, "tools/windows-build.sh made no single "
                                           "kvupdate-<version>-win32.zip beside bin/")
        self.unpacked = tempfile.mkdtemp(prefix="kv-e2e-package-")
        self.addCleanup(shutil.rmtree, self.unpacked, True)
        with zipfile.ZipFile(self.package) as package:
            self.names = sorted(package.namelist())
            package.extractall(self.unpacked)

    def test_holds_the_programs_and_texts_a_windows_administrator_reads(self):
        self.assertEqual(self.names, CONTENTS)
        for name in ("kvupdate.exe", "vbuzip10.dll"):
            with self.subTest(name):
                self.assertEqual(make_win32_package.foreign_dlls(
                    os.path.join(self.unpacked, name)), [])
        for name in ("README.txt", "kvupdate.ini"):
            with self.subTest(name):
                with open(os.path.join(self.unpacked, name), "rb") as stream:
                    data = stream.read()
                self.assertTrue(data.startswith(BOM), name)
                text = data[len(BOM):].decode("utf-8")
                self.assertNotIn("\n", text.replace("\r\n", ""), f"{name}: a line end not CR LF")
        with open(os.path.join(self.unpacked, "README.txt"), encoding="utf-8-sig") as stream:
            readme = stream.read()
        for needed in ("kvupdate.ini", "Dir_book", "UpdatePublicKey", "kvupdate.pub",
                       "UpdateTLS", "UpdateCAFile", "/Restore", "SysWOW64"):
            self.assertIn(needed, readme)

    def test_a_fresh_installation_from_the_package_updates_from_the_server(self):
        server_root = tempfile.mkdtemp(prefix="kv-e2e-server-")
        self.addCleanup(shutil.rmtree, server_root, True)
        samples.build_demo_server(server_root)
        keys = tempfile.mkdtemp(prefix="kv-e2e-keys-")
        self.addCleanup(shutil.rmtree, keys, True)
        publisher = SigningKey(keys)
        for folder, _, files in os.walk(server_root):
            for name in files:
                publisher.sign(os.path.join(folder, name))
        server = self.make_server(root=server_root)

        # Only what the package brings, in a prefix whose system folder has
        # never seen the unzip library.
        installation = self.make_installation(server_address=server.address,
                                              library_in_program=False, program_dir=self.unpacked)
        installation.use_real_system_folder()
        self.assertFalse(os.path.exists(os.path.join(installation.system, "vbuzip10.dll")))
        shutil.copy2(os.path.join(self.unpacked, "vbuzip10.dll"), installation.program)
        shutil.copy2(publisher.pub, os.path.join(installation.program, "kvupdate.pub"))
        self.fill_in_ini(installation, server.address)
        old_kv = os.path.join(installation.program, "kv.exe")
        with open(old_kv, "rb") as stream:
            old_kv_bytes = stream.read()

        result = self.run_updater(installation, "/Silent", "/UpdTempl", "/UpdDB", "/UpdSys")

        self.assert_status(result, 0)
        self.assert_messages(result, [])
        program = installation.program
        self.assert_file(os.path.join(program, "kv.exe"), samples.module_program("Квелта", "5.12"))
        self.assert_file(os.path.join(program, "mirv.exe"), samples.module_program("Мирва", "2.04"))
        self.assert_file(os.path.join(program, "tolk.exe"), samples.module_program("Толка", "3.1"))
        self.assert_file(os.path.join(installation.data, "Шаблоны", "Договор.dot"),
                         "Договор поставки, редакция 2024\n")
        self.assert_file(os.path.join(installation.data, "DB", "Рецептуры.db"),
                         "Сборник рецептур, март 2024\n")
        # The 32-bit program's system folder: the unzip library copied at
        # the first start, and the system package.
        system = installation.system
        self.assertTrue(os.path.isfile(os.path.join(system, "vbuzip10.dll")))
        self.assert_file(os.path.join(system, "kvprint.dll"), "печать, версия 1\n")
        self.assertEqual(installation.run_folders(), [today_stem() + "_1"])
        run_folder = os.path.join(installation.data, "backup", today_stem() + "_1")
        self.assert_file(os.path.join(run_folder, "kv.exe"), old_kv_bytes)
        self.assertTrue(os.path.isfile(os.path.join(run_folder, "kvupdate.log")))
        self.assertEqual(os.listdir(installation.downloads()), [])

    def fill_in_ini(self, installation, address):
        """The package's kvupdate.ini with the server and password filled in,
        as Notepad saves it: byte-order mark and CR LF kept."""
        with open(os.path.join(self.unpacked, "kvupdate.ini"), "rb") as stream:
            text = stream.read().decode("utf-8")
        lines = []
        for line in text.split("\r\n"):
            if line.startswith("\ufeff"):
                lines.append(line)
            elif line.startswith("UpdateServer="):
                lines.append("UpdateServer=" + address)
            elif line.startswith("UpdatePassword="):
                lines.append("UpdatePassword=" + PASSWORD)
            else:
                lines.append(line)
        self.assertIn("UpdateServer=" + address, lines)
        self.assertIn("UpdatePassword=" + PASSWORD, lines)
        with open(installation.ini_path(), "wb") as stream:
            stream.write("\r\n".join(lines).encode("utf-8"))


if __name__ == "__main__":
    unittest.main()
