#!/usr/bin/python3
"""`cmake --install` of the build: a program folder with the updater and its
unzip library stripped (for a Release install without being asked), an
example kvupdate.ini for its owner only, and systemd units that name the
installed program; and the installed updater runs an update."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

from kvinstall import BIN_DIR, PUBLISHED, InstallationTest, linux_only, samples

BUILD_DIR = os.path.dirname(BIN_DIR)


def sections(path):
    listing = subprocess.run(["readelf", "-SW", path], capture_output=True, text=True, check=True)
    return listing.stdout


@linux_only("cmake --install makes the Linux program folder; the Windows build is shipped "
            "as its package, which test_windows_package unpacks and runs")
class Install(InstallationTest):
    def install(self, *options):
        prefix = tempfile.mkdtemp(prefix="kv-e2e-install-")
        self.addCleanup(shutil.rmtree, prefix, True)
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix, *options],
                       check=True, capture_output=True)
        return prefix

    def test_release_install_is_stripped_and_complete(self):
        for name, options in (("Release", ("--config", "Release")), ("--strip", ("--strip",))):
            with self.subTest(name):
                prefix = self.install(*options)
                for binary in ("kvupdate", "vbuzip10.dll"):
                    listing = sections(os.path.join(prefix, binary))
                    self.assertNotIn(".debug_info", listing, binary)
                    self.assertNotIn(".symtab", listing, binary)
                example = os.stat(os.path.join(prefix, "kvupdate.ini.example"))
                self.assertEqual(stat.S_IMODE(example.st_mode), 0o600)
                with open(os.path.join(prefix, "systemd", "kvupdate.service"),
                          encoding="utf-8") as stream:
                    service = stream.read()
                self.assertIn(f"ExecStart={prefix}/kvupdate /Silent", service)
                self.assertIn("StandardInput=null", service)
                self.assertTrue(os.path.isfile(os.path.join(prefix, "systemd", "kvupdate.timer")))

    def test_installed_units_pass_systemds_check(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed")
        prefix = self.install()
        units = os.path.join(prefix, "systemd")
        checked = subprocess.run(["systemd-analyze", "verify", "kvupdate.service",
                                  "kvupdate.timer"], cwd=units, capture_output=True, text=True,
                                 timeout=60)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_installed_program_installs_an_update(self):
        prefix = self.install("--strip")
        installation = self.make_installation()
        for binary in ("kvupdate", "vbuzip10.dll"):
            shutil.copy2(os.path.join(prefix, binary), installation.program)
        samples.write_zip(installation.downloads("kv512.zip"),
                          {"kv.exe": samples.module_program("Квелта", "5.12")}, PUBLISHED)

        result = self.run_updater(installation, "/No_Inet", "/Silent")

        self.assert_status(result, 0)
        self.assert_file(os.path.join(installation.program, "kv.exe"),
                         samples.module_program("Квелта", "5.12"))


if __name__ == "__main__":
    unittest.main()
