#!/usr/bin/python3
"""The Wine side of the installations that the Windows e2e cases stand on:
a registry of their own, the paths the program is given, and the module
programs that note their start."""

import os
import shutil
import subprocess
import tempfile
import unittest

import wineside


@unittest.skipUnless(wineside.ENABLED, "needs the Windows build's Wine prefix (KV_WINE=1)")
class Prefixes(unittest.TestCase):
    def make_prefix(self):
        folder = tempfile.mkdtemp(prefix="kv-e2e-wine-")
        self.addCleanup(shutil.rmtree, folder, True)
        prefix = wineside.Prefix(os.path.join(folder, "wine"))
        self.addCleanup(prefix.stop)
        return prefix

    def test_each_prefix_has_a_registry_of_its_own(self):
        first, second = self.make_prefix(), self.make_prefix()
        # A mark of this run, which nothing else writes into a registry.
        mark = os.path.basename(os.path.dirname(first.path))
        value = f"Z:\\tmp\\База данных, 2024 {mark}"
        first.write_setting("Data", "Dir_book", value)
        second.write_setting("Data", "Dir_book", "Z:\\tmp\\Другая")

        self.assertEqual(first.read_setting("Data", "Dir_book"), value)
        self.assertEqual(second.read_setting("Data", "Dir_book"), "Z:\\tmp\\Другая")
        # The build's prefix, shared by every prefix made from it, is untouched.
        first.stop()
        with open(os.path.join(first.path, "user.reg"), encoding="utf-8",
                  errors="replace") as stream:
            self.assertIn(mark, stream.read())
        with open(os.path.join(wineside.TEMPLATE, "user.reg"), encoding="utf-8",
                  errors="replace") as stream:
            self.assertNotIn(mark, stream.read())

    def test_paths_are_given_as_wine_names_them(self):
        prefix = self.make_prefix()
        path = tempfile.mkdtemp(prefix="kv-e2e-путь с пробелом-")
        self.addCleanup(shutil.rmtree, path, True)
        named = subprocess.run(["winepath", "-w", path], env=prefix.environment(os.environ),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(named.returncode, 0, named.stderr)
        self.assertEqual(named.stdout.decode("utf-8").strip(), wineside.windows_path(path))

    def test_a_module_program_notes_its_name_version_and_arguments(self):
        prefix = self.make_prefix()
        folder = tempfile.mkdtemp(prefix="kv-e2e-module-")
        self.addCleanup(shutil.rmtree, folder, True)
        marker = os.path.join(folder, "started.txt")
        for version in ("1.0", "5.12"):
            with self.subTest(version):
                program = os.path.join(folder, "Квелта.exe")
                with open(program, "wb") as stream:
                    stream.write(wineside.module_program("Квелта", version))
                env = prefix.environment(os.environ)
                env["KV_START_MARKER"] = wineside.windows_path(marker)

                started = subprocess.run([*wineside.WINE_COMMAND, program, "/LoadKV", "Дата"],
                                         env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                         timeout=60)

                self.assertEqual(started.returncode, 0, started.stderr)
                with open(marker, encoding="utf-8") as stream:
                    self.assertEqual(stream.read(), f"Квелта {version}\n2\n/LoadKV Дата\n")


if __name__ == "__main__":
    unittest.main()
