#!/usr/bin/python3
"""The kvupdate built with a publisher's key compiled in (bin-compiled-key/,
its key pair made by minisign when the build was): with no kvupdate.ini keys
and no kvupdate.pub, that key alone makes signatures required, so an
unsigned archive or one of another key is refused and one signed with it is
installed."""

import os
import shutil
import subprocess
import tempfile
import unittest

from kvinstall import COMPILED_KEY_DIR, PUBLISHED, InstallationTest, SigningKey, samples, shown

REFUSED_OUTCOME = "Архив и его подпись удаляются из папки обновлений."


def program(module, version):
    return samples.module_program(module, version)


def key_id(key):
    with open(key.pub, encoding="utf-8") as stream:
        return stream.readline().split()[-1]


class CompiledKey(InstallationTest):
    def setUp(self):
        self.built_in = SigningKey(COMPILED_KEY_DIR, "publisher", existing=True)
        keys = tempfile.mkdtemp(prefix="kv-e2e-keys-")
        self.addCleanup(shutil.rmtree, keys, True)
        self.other = SigningKey(keys, "other")

    def make_keyed_installation(self):
        installation = self.make_installation(program_dir=COMPILED_KEY_DIR)
        self.assertFalse(os.path.exists(os.path.join(installation.program, "kvupdate.pub")))
        return installation

    def test_version_names_the_built_in_key(self):
        installation = self.make_keyed_installation()
        os.remove(installation.ini_path())
        completed = subprocess.run(installation.command(["--version"]), stdin=subprocess.DEVNULL,
                                   capture_output=True, env=installation.environment(), timeout=60)
        self.assertEqual(completed.returncode, 0)
        self.assertEqual(completed.stdout.decode("utf-8").splitlines()[1],
                         "Подписи: архивы проверяются по подписи, ключи: встроенные "
                         + key_id(self.built_in))

    def test_only_archives_signed_with_the_built_in_key_are_installed(self):
        def no_ini(installation):
            os.remove(installation.ini_path())

        def ini_without_keys(installation):
            installation.write_ini(installation.server_address)

        def empty_key_setting(installation):
            installation.write_ini(installation.server_address, extra="UpdatePublicKey=\n")

        for name, prepare in (("no kvupdate.ini", no_ini), ("an ini without keys", ini_without_keys),
                              ("UpdatePublicKey empty", empty_key_setting)):
            with self.subTest(name):
                installation = self.make_keyed_installation()
                prepare(installation)
                os.makedirs(installation.downloads())
                signed = installation.downloads("kv512.zip")
                samples.write_zip(signed, {"kv.exe": program("Квелта", "5.12")}, PUBLISHED)
                self.built_in.sign(signed)
                unsigned = installation.downloads("mirv204.zip")
                samples.write_zip(unsigned, {"mirv.exe": program("Мирва", "2.04")}, PUBLISHED)
                foreign = installation.downloads("tolk31.zip")
                samples.write_zip(foreign, {"tolk.exe": program("Толка", "3.1")}, PUBLISHED)
                self.other.sign(foreign)

                result = self.run_updater(installation, "/No_Inet", "/Silent")

                self.assert_status(result, 2)
                self.assert_messages(result, [
                    ("Обновление", [f"Архив {shown(unsigned)} не установлен: подпись не найдена",
                                    f"Нет файла подписи {shown(unsigned)}.minisig", "", REFUSED_OUTCOME],
                     "[OK]"),
                    ("Обновление", [f"Архив {shown(foreign)} не установлен: неизвестный ключ",
                                    f"Архив подписан ключом {key_id(self.other)}, которого нет "
                                    "среди ключей издателя.", "", REFUSED_OUTCOME], "[OK]"),
                ])
                prog = installation.program
                self.assert_file(os.path.join(prog, "kv.exe"), program("Квелта", "5.12"))
                self.assert_file(os.path.join(prog, "mirv.exe"), program("Мирва", "1.0"))
                self.assert_file(os.path.join(prog, "tolk.exe"), program("Толка", "1.0"))
                self.assert_folder(installation.downloads(), [])


if __name__ == "__main__":
    unittest.main()
