#!/usr/bin/python3
"""Signed updates through the real kvupdate: with UpdatePublicKey set, only
archives whose minisign signature verifies are installed; a refused one is
never opened, goes from the download folder with its signature and leaves
everything it would replace as it was."""

import datetime
import os
import shutil
import subprocess
import tempfile
import unittest

from kvinstall import (INSTALL_STAGES, PROGRAM_FILE, PUBLISHED, WINE, InstallationTest,
                       SigningKey, linux_only, samples, shown)

DOWNLOAD_FAILED = "Ошибка загрузки обновления, повторите попытку позже!"
REFUSED_OUTCOME = "Архив и его подпись удаляются из папки обновлений."
# Publishers sign after they pack: the signature is the newest file of its folder.
SIGNED_LATER = PUBLISHED + datetime.timedelta(days=2)


def program(module, version):
    return samples.module_program(module, version)


def flip_byte(path, offset):
    with open(path, "r+b") as stream:
        stream.seek(offset)
        byte = stream.read(1)[0]
        stream.seek(offset)
        stream.write(bytes([byte ^ 0x01]))


def cut_file(path, size):
    with open(path, "rb") as stream:
        data = stream.read()
    with open(path, "wb") as stream:
        stream.write(data[:size])


def replace_trusted_comment(path, comment):
    with open(path, encoding="utf-8") as stream:
        lines = stream.read().split("\n")
    lines[2] = "trusted comment: " + comment
    with open(path, "w", encoding="utf-8") as stream:
        stream.write("\n".join(lines))


class SigningTest(InstallationTest):
    """The publisher's two keys and the helpers of the signature tests."""

    def setUp(self):
        keys = tempfile.mkdtemp(prefix="kv-e2e-keys-")
        self.addCleanup(shutil.rmtree, keys, True)
        self.publisher = SigningKey(keys, "publisher")
        self.other = SigningKey(keys, "other")

    def make_update_server(self, **options):
        """A server with every folder the run visits, so that only what a
        test puts there is offered."""
        server = self.make_server(**options)
        for folder in ("kv", "mirv", "tolk", "main"):
            os.makedirs(os.path.join(server.root, folder), exist_ok=True)
        return server

    def signed_zip(self, path, entries, key=None, legacy=False):
        samples.write_zip(path, entries, PUBLISHED)
        signature = (key or self.publisher).sign(path, legacy=legacy)
        samples.set_modified(signature, SIGNED_LATER)
        return signature

    def assert_refused(self, message, archive, reason, outcome=REFUSED_OUTCOME):
        self.assertEqual(message.caption, "Обновление")
        self.assertEqual(message.buttons, "[OK]")
        self.assertEqual(len(message.lines), 4, message.lines)
        self.assertEqual(message.lines[0], f"Архив {shown(archive)} не установлен: {reason}")
        self.assertEqual(message.lines[2:], ["", outcome])


class SignedUpdates(SigningTest):
    def test_signed_downloads_are_installed_with_either_key_and_either_algorithm(self):
        server = self.make_update_server()
        root = server.root
        self.signed_zip(os.path.join(root, "kv", "kv512.zip"), {"kv.exe": program("Квелта", "5.12")})
        self.signed_zip(os.path.join(root, "mirv", "mirv204.zip"),
                        {"mirv.exe": program("Мирва", "2.04")}, legacy=True)
        # Signed with the key the publisher rolls over to.
        self.signed_zip(os.path.join(root, "tolk", "tolk31.zip"),
                        {"tolk.exe": program("Толка", "3.1")}, key=self.other)
        self.signed_zip(os.path.join(root, "main", "templates.zip"),
                        {"Договор.dot": "договор 2024\n"})
        installation = self.make_installation(server_address=server.address)
        installation.require_signatures(self.publisher, self.other)

        result = self.run_updater(installation, "/Silent", "/UpdTempl")

        self.assert_status(result, 0)
        self.assert_messages(result, [])
        prog = installation.program
        self.assert_file(os.path.join(prog, "kv.exe"), program("Квелта", "5.12"))
        self.assert_file(os.path.join(prog, "mirv.exe"), program("Мирва", "2.04"))
        self.assert_file(os.path.join(prog, "tolk.exe"), program("Толка", "3.1"))
        self.assert_file(os.path.join(installation.data, "Шаблоны", "Договор.dot"),
                         "договор 2024\n")
        # The signatures went with their archives.
        self.assert_folder(installation.downloads(), [])

    @linux_only("Windows has no umask: a folder's access comes from its ACL")
    def test_downloads_made_under_a_group_umask_are_checked_without_a_copy(self):
        server = self.make_update_server()
        self.signed_zip(os.path.join(server.root, "kv", "kv512.zip"),
                        {"kv.exe": program("Квелта", "5.12")})
        installation = self.make_installation(server_address=server.address)
        installation.require_signatures(self.publisher)

        # A user's own group may write what is made under umask 002.
        result = self.run_updater(installation, "/Silent",
                                  prefix=["sh", "-c", 'umask 002 && exec "$0" "$@"'])

        self.assert_status(result, 0)
        self.assert_file(os.path.join(installation.program, "kv.exe"), program("Квелта", "5.12"))
        self.assertEqual(os.stat(installation.downloads()).st_mode & 0o777, 0o755)
        (run_folder,) = installation.run_folders()
        with open(os.path.join(installation.data, "backup", run_folder, "kvupdate.log"),
                  encoding="utf-8") as stream:
            log = stream.read()
        self.assertIn(f"Подпись архива {installation.shown(installation.downloads('kv512.zip'))} "
                      "верна", log)
        self.assertNotIn("личной копии", log)

    def test_archives_already_downloaded_are_checked_before_they_are_opened(self):
        content = {"kv.exe": program("Квелта", "5.12") * 20}

        def good(installation, archive):
            self.signed_zip(archive, content)

        def legacy(installation, archive):
            self.signed_zip(archive, content, legacy=True)

        def second_key(installation, archive):
            self.signed_zip(archive, content, key=self.other)
            installation.require_signatures(self.publisher, self.other)

        def byte_changed(installation, archive):
            self.signed_zip(archive, content)
            flip_byte(archive, os.path.getsize(archive) // 2)

        def another_archives_signature(installation, archive):
            older = installation.downloads("kv511.zip.tmp")
            signature = self.signed_zip(older, {"kv.exe": program("Квелта", "5.11")})
            samples.write_zip(archive, content, PUBLISHED)
            os.rename(signature, archive + ".minisig")
            os.remove(older)

        def unknown_key(installation, archive):
            self.signed_zip(archive, content, key=self.other)

        def signature_truncated(installation, archive):
            signature = self.signed_zip(archive, content)
            cut_file(signature, os.path.getsize(signature) - 30)

        def signature_missing(installation, archive):
            samples.write_zip(archive, content, PUBLISHED)

        def trusted_comment_changed(installation, archive):
            signature = self.signed_zip(archive, content)
            replace_trusted_comment(signature, "timestamp:1\tfile:kv999.zip")

        cases = [
            ("good signature", good, None),
            ("legacy algorithm", legacy, None),
            ("the second of two keys", second_key, None),
            ("a byte of the archive changed", byte_changed, "подпись не совпадает"),
            ("the signature of another archive", another_archives_signature,
             "подпись не совпадает"),
            ("a key not in the list", unknown_key, "неизвестный ключ"),
            ("signature file truncated", signature_truncated, "подпись не совпадает"),
            ("signature file missing", signature_missing, "подпись не найдена"),
            ("trusted comment changed", trusted_comment_changed, "подпись не совпадает"),
        ]
        for name, prepare, reason in cases:
            with self.subTest(name):
                installation = self.make_installation()
                installation.require_signatures(self.publisher)
                archive = installation.downloads("kv512.zip")
                os.makedirs(installation.downloads(), exist_ok=True)
                prepare(installation, archive)
                # The next item of the run, signed as it should be.
                self.signed_zip(installation.downloads("tolk31.zip"),
                                {"tolk.exe": program("Толка", "3.1")})

                result = self.run_updater(installation, "/No_Inet", "/Silent")

                # A refused archive is something the run did not do.
                self.assert_status(result, 0 if reason is None else 2)
                prog = installation.program
                self.assert_file(os.path.join(prog, "tolk.exe"), program("Толка", "3.1"))
                self.assert_folder(installation.downloads(), [])
                run = os.path.join(installation.data, "backup", installation.run_folders()[0])
                if reason is None:
                    self.assert_messages(result, [])
                    self.assert_file(os.path.join(prog, "kv.exe"), program("Квелта", "5.12") * 20)
                    self.assert_folder(run, ["kv.exe", "tolk.exe", "kvupdate.log"])
                else:
                    self.assertEqual(len(result.messages), 1, result.describe())
                    self.assert_refused(result.messages[0], archive, reason)
                    self.assert_file(os.path.join(prog, "kv.exe"), program("Квелта", "1.0"))
                    self.assert_folder(run, ["tolk.exe", "kvupdate.log"])
                    # Windows cannot lock the program folder itself: its lock file.
                    self.assert_folder(prog, ["kv.exe", "mirv.exe", "tolk.exe", PROGRAM_FILE,
                                              "kvupdate.ini", "vbuzip10.dll"]
                                       + ([".kvupdate.lock"] if WINE else []))

    def test_refused_packages_leave_their_folders_as_they_were(self):
        installation = self.make_installation()
        installation.require_signatures(self.publisher)
        data = installation.data
        samples.write_file(os.path.join(data, "Шаблоны", "Договор.dot"), "договор 2023\n")
        samples.write_file(os.path.join(installation.system, "kvgrid.ocx"), "таблица 1\n")
        templates = installation.downloads("templates.zip")
        os.makedirs(installation.downloads())
        self.signed_zip(templates, {"Договор.dot": "договор 2024\n", "Счёт.dot": "счёт\n"})
        flip_byte(templates, 40)
        system = installation.downloads("system.zip")
        samples.write_zip(system, {"kvgrid.ocx": "таблица 2\n", "new.dll": "новая\n"}, PUBLISHED)
        self.signed_zip(installation.downloads("base_db.zip"), {"prod.db": "продукты 2024\n"})

        result = self.run_updater(installation, "/No_Inet", "/Silent")

        self.assert_status(result, 2)
        self.assertEqual(len(result.messages), 2, result.describe())
        self.assert_refused(result.messages[0], templates, "подпись не совпадает")
        self.assert_refused(result.messages[1], system, "подпись не найдена")
        self.assert_folder(os.path.join(data, "Шаблоны"), ["Договор.dot"])
        self.assert_file(os.path.join(data, "Шаблоны", "Договор.dot"), "договор 2023\n")
        self.assert_file(os.path.join(data, "DB", "prod.db"), "продукты 2024\n")
        self.assert_folder(installation.system, ["kvgrid.ocx", "vbuzip10.dll"])
        self.assert_file(os.path.join(installation.system, "kvgrid.ocx"), "таблица 1\n")
        # Nothing was put aside for the refused packages.
        run = os.path.join(data, "backup", installation.run_folders()[0])
        self.assert_folder(run, ["DB", "kvupdate.log"])
        self.assert_folder(installation.downloads(), [])

    def test_a_signature_missing_on_the_server_fails_the_archives_download(self):
        server = self.make_update_server()
        root = server.root
        samples.write_zip(os.path.join(root, "kv", "kv512.zip"),
                          {"kv.exe": program("Квелта", "5.12")}, PUBLISHED)
        samples.write_zip(os.path.join(root, "main", "templates.zip"),
                          {"Договор.dot": "договор 2024\n"}, PUBLISHED)
        installation = self.make_installation(server_address=server.address)
        installation.require_signatures(self.publisher)

        result = self.run_updater(installation, "/Silent", "/UpdTempl")

        self.assert_status(result, 2)
        self.assert_messages(result, [
            ("Обновление системы", [DOWNLOAD_FAILED, "kv/kv512.zip.minisig"], "[OK]"),
            ("Обновление системы", [DOWNLOAD_FAILED, "main/templates.zip.minisig"], "[OK]"),
        ])
        self.assert_file(os.path.join(installation.program, "kv.exe"), program("Квелта", "1.0"))
        self.assert_folder(os.path.join(installation.data, "Шаблоны"), [])
        # An archive without its signature does not stay to be refused later.
        self.assert_folder(installation.downloads(), [])

    def test_a_signature_missing_on_the_server_leaves_an_earlier_copy_as_it_was(self):
        server = self.make_update_server()
        samples.write_zip(os.path.join(server.root, "main", "templates.zip"),
                          {"Договор.dot": "договор 2024\n"}, PUBLISHED)
        installation = self.make_installation(server_address=server.address)
        installation.require_signatures(self.publisher)
        os.makedirs(installation.downloads(), exist_ok=True)
        self.signed_zip(installation.downloads("templates.zip"), {"Договор.dot": "договор 2023\n"})

        result = self.run_updater(installation, "/Silent", "/UpdTempl")

        self.assert_status(result, 2)
        self.assertTrue(any(message.caption == "Обновление системы" and
                            message.lines == [DOWNLOAD_FAILED, "main/templates.zip.minisig"]
                            for message in result.messages), result.describe())
        # The unsigned new copy was not taken; the earlier signed one is installed.
        self.assert_file(os.path.join(installation.data, "Шаблоны", "Договор.dot"),
                         "договор 2023\n")

    def test_without_a_key_signature_files_are_neither_chosen_nor_fetched(self):
        log = os.path.join(tempfile.mkdtemp(prefix="kv-e2e-log-"), "server.log")
        self.addCleanup(shutil.rmtree, os.path.dirname(log), True)
        server = self.make_update_server(options=("--log", log))
        # The signature is newer than its archive, and a stray one newer still.
        self.signed_zip(os.path.join(server.root, "kv", "kv512.zip"),
                        {"kv.exe": program("Квелта", "5.12")})
        stray = os.path.join(server.root, "kv", "kv600.ZIP.MINISIG")
        samples.write_file(stray, "not an archive\n", SIGNED_LATER + datetime.timedelta(days=1))
        installation = self.make_installation(server_address=server.address)

        result = self.run_updater(installation, "/Silent")
        server.stop()

        self.assert_status(result, 0)
        self.assert_messages(result, [])
        self.assert_file(os.path.join(installation.program, "kv.exe"), program("Квелта", "5.12"))
        with open(log, encoding="utf-8", errors="replace") as stream:
            transfers = [line for line in stream if "RETR" in line]
        self.assertEqual(len(transfers), 1, transfers)
        self.assertIn("kv512.zip", transfers[0])
        self.assertNotIn("minisig", transfers[0].lower())

    def test_an_unreadable_key_setting_is_reported_once_and_nothing_is_installed(self):
        server = self.make_update_server()
        self.signed_zip(os.path.join(server.root, "kv", "kv512.zip"),
                        {"kv.exe": program("Квелта", "5.12")})
        installation = self.make_installation(server_address=server.address)
        installation.require_signatures(self.publisher, "RWQnot-a-key")
        tolk = installation.downloads("tolk31.zip")
        os.makedirs(installation.downloads())
        self.signed_zip(tolk, {"tolk.exe": program("Толка", "3.1")})

        result = self.run_updater(installation, "/Silent", answers=["", ""])

        self.assert_status(result, 78)  # a configuration problem
        self.assertEqual(result.stages, INSTALL_STAGES)
        self.assertEqual(len(result.messages), 2, result.describe())
        report = result.messages[0]
        self.assertEqual(report.lines, [
            f"В файле {installation.shown(installation.ini_path())} не читается ключ "
            'UpdatePublicKey: "RWQnot-a-key". '
            "Архивы из папки обновлений не будут установлены, пока ключ не исправлен.",
            "Обновления с сервера не загружаются."])
        self.assert_refused(result.messages[1], tolk, "неизвестный ключ",
                            "Архив оставлен в папке обновлений.")
        # Nothing was downloaded; what lay there stays for a corrected key.
        self.assert_folder(installation.downloads(), ["tolk31.zip", "tolk31.zip.minisig"])
        self.assert_file(os.path.join(installation.program, "kv.exe"), program("Квелта", "1.0"))
        self.assert_file(os.path.join(installation.program, "tolk.exe"), program("Толка", "1.0"))


class ReplayedAndKeysElsewhere(SigningTest):
    """A publisher's genuine signature offered for another name or an older
    version, and keys that a lost or unreadable kvupdate.ini cannot switch off."""

    KEPT = "Архив оставлен в папке обновлений."

    def key_id(self, key):
        with open(key.pub, encoding="utf-8") as stream:
            return stream.readline().split()[-1]

    def write_pub(self, installation, *keys):
        with open(os.path.join(installation.program, "kvupdate.pub"), "w", encoding="utf-8") as out:
            for key in keys:
                with open(key.pub, encoding="utf-8") as stream:
                    out.write(stream.read())

    def signed_as(self, folder, signed_name, offered_name, entries, comment=None):
        signed = os.path.join(folder, signed_name)
        samples.write_zip(signed, entries, PUBLISHED)
        self.publisher.sign(signed, comment=comment)
        offered = os.path.join(folder, offered_name)
        if offered != signed:
            os.rename(signed, offered)
            os.rename(signed + ".minisig", offered + ".minisig")
        return offered

    def test_a_signature_for_another_name_or_without_a_timestamp_is_refused(self):
        kv_entries = {"kv.exe": program("Квелта", "5.00")}
        cases = [
            ("an old module archive under a newer number", "kv500.zip", "kv999.zip", kv_entries,
             None, "подпись выдана для другого файла: kv500.zip"),
            ("templates offered as the system libraries", "templates.zip", "system.zip",
             {"kvgrid.ocx": "шаблон\n"}, None, "подпись выдана для другого файла: templates.zip"),
            ("no timestamp", "kv512.zip", "kv512.zip", kv_entries, "file:kv512.zip",
             "в подписи нет отметки времени"),
            ("no file name", "kv512.zip", "kv512.zip", kv_entries, "timestamp:1700000000",
             "подпись выдана для другого файла: (имя не указано)"),
        ]
        for name, signed, offered, entries, comment, reason in cases:
            with self.subTest(name):
                installation = self.make_installation()
                installation.require_signatures(self.publisher)
                os.makedirs(installation.downloads())
                archive = self.signed_as(installation.downloads(), signed, offered, entries,
                                         comment)
                samples.write_file(os.path.join(installation.system, "kvgrid.ocx"), "таблица 1\n")

                result = self.run_updater(installation, "/No_Inet", "/Silent", answers=[""] * 3)

                self.assert_status(result, 2)
                self.assertEqual(len(result.messages), 1, result.describe())
                self.assert_refused(result.messages[0], archive, reason)
                self.assert_file(os.path.join(installation.program, "kv.exe"),
                                 program("Квелта", "1.0"))
                self.assert_file(os.path.join(installation.system, "kvgrid.ocx"), "таблица 1\n")
                self.assert_folder(installation.downloads(), [])

    def test_an_archive_signed_before_the_installed_one_is_refused_and_the_same_one_is_not(self):
        installation = self.make_installation()
        installation.require_signatures(self.publisher)
        os.makedirs(installation.downloads())
        downloads = installation.downloads()
        state = os.path.join(installation.data, "kvupdate.state")

        def offer(name, version, timestamp):
            return self.signed_as(downloads, name, name, {"kv.exe": program("Квелта", version)},
                                  f"timestamp:{timestamp}\tfile:{name}")

        offer("kv512.zip", "5.12", 2000000000)
        first = self.run_updater(installation, "/No_Inet", "/Silent")
        self.assert_status(first, 0)
        self.assert_file(os.path.join(installation.program, "kv.exe"), program("Квелта", "5.12"))
        with open(state, encoding="utf-8") as stream:
            self.assertIn("installed\tkv\tkv512.zip\t", stream.read())

        older = offer("kv513.zip", "5.00", 1999999999)
        second = self.run_updater(installation, "/No_Inet", "/Silent")
        self.assert_status(second, 2)
        self.assertEqual(len(second.messages), 1, second.describe())
        self.assert_refused(second.messages[0], older, "более старая версия, чем установленная")
        self.assert_file(os.path.join(installation.program, "kv.exe"), program("Квелта", "5.12"))
        self.assert_folder(downloads, [])

        # The same archive again (a reinstall) has the same timestamp.
        offer("kv512.zip", "5.12", 2000000000)
        third = self.run_updater(installation, "/No_Inet", "/Silent")
        self.assert_status(third, 0)
        self.assert_messages(third, [])
        with open(state, encoding="utf-8") as stream:
            self.assertRegex(stream.read(), r"installed\tkv\tkv512\.zip\t[^\n]*\t2000000000\n")

    def test_an_unreadable_state_file_is_reported_once_and_the_signed_archives_installed(self):
        installation = self.make_installation()
        installation.require_signatures(self.publisher)
        downloads = installation.downloads()
        os.makedirs(downloads)
        # A folder under the file's name cannot be read, even by root; Windows
        # refuses to open a folder as a file.
        state = os.path.join(installation.data, "kvupdate.state")
        unreadable = "Permission denied (код 13)" if WINE else "Is a directory (код 21)"
        os.makedirs(state)
        modules = (("kv", "kv512.zip", "Квелта", "5.12"), ("mirv", "mirv204.zip", "Мирва", "2.04"),
                   ("tolk", "tolk31.zip", "Толка", "3.1"))
        for key, name, module, version in modules:
            self.signed_as(downloads, name, name, {key + ".exe": program(module, version)})

        result = self.run_updater(installation, "/No_Inet", "/Silent")

        self.assert_status(result, 2)
        self.assert_messages(result, [("Обновление", [
            f"Файл состояния {shown(state)} не читается: {unreadable}", "",
            "Сведения об установленных архивах и задержках в этот раз не учитываются и не "
            "записываются; подписанные архивы проверяются без сравнения с установленными прежде.",
        ], "[OK]")])
        for key, _, module, version in modules:
            self.assert_file(os.path.join(installation.program, key + ".exe"),
                             program(module, version))
        self.assertTrue(os.path.isdir(state))

    def test_keys_hold_whatever_becomes_of_the_ini(self):
        def pub_without_ini(installation):
            self.write_pub(installation, self.publisher)
            os.remove(installation.ini_path())

        def pub_with_an_ini_without_keys(installation):
            self.write_pub(installation, self.other, self.publisher)

        def ini_unreadable(installation):
            os.remove(installation.ini_path())
            os.mkdir(installation.ini_path())

        def key_misspelt(installation):
            installation.write_ini(installation.server_address,
                                   extra=f"UpdatePublicKeys={self.publisher.line}\n")

        def pub_unreadable(installation):
            os.mkdir(os.path.join(installation.program, "kvupdate.pub"))

        cases = [
            # name, prepare, reason for the unsigned archive, whether the signed one is installed
            ("kvupdate.pub, no kvupdate.ini", pub_without_ini, "подпись не найдена", True),
            ("kvupdate.pub beside an ini without keys", pub_with_an_ini_without_keys,
             "подпись не найдена", True),
            ("an ini that cannot be read", ini_unreadable, "неизвестный ключ", False),
            ("UpdatePublicKeys for UpdatePublicKey", key_misspelt, "неизвестный ключ", False),
            ("a kvupdate.pub that cannot be read", pub_unreadable, "неизвестный ключ", False),
        ]
        for name, prepare, reason, signed_installed in cases:
            with self.subTest(name):
                installation = self.make_installation()
                prepare(installation)
                os.makedirs(installation.downloads())
                unsigned = installation.downloads("tolk31.zip")
                samples.write_zip(unsigned, {"tolk.exe": program("Толка", "3.1")}, PUBLISHED)
                self.signed_zip(installation.downloads("kv512.zip"),
                                {"kv.exe": program("Квелта", "5.12")})

                result = self.run_updater(installation, "/No_Inet", "/Silent")

                self.assert_status(result, 2)
                prog = installation.program
                self.assert_file(os.path.join(prog, "tolk.exe"), program("Толка", "1.0"))
                self.assert_file(os.path.join(prog, "kv.exe"),
                                 program("Квелта", "5.12" if signed_installed else "1.0"))
                refusals = [m for m in result.messages
                            if m.lines and m.lines[0] == f"Архив {shown(unsigned)} не установлен: {reason}"]
                self.assertEqual(len(refusals), 1, result.describe())
                if signed_installed:
                    self.assertEqual(len(result.messages), 1, result.describe())
                    self.assert_folder(installation.downloads(), [])
                else:
                    # Nothing is known against them: they stay for mended keys.
                    self.assertEqual(refusals[0].lines[-1], self.KEPT)
                    self.assertIn("kv512.zip", os.listdir(installation.downloads()))
                    self.assertIn("tolk31.zip", os.listdir(installation.downloads()))

    def test_version_says_where_the_keys_come_from(self):
        installation = self.make_installation()
        self.write_pub(installation, self.publisher)
        installation.require_signatures(self.other)
        env = dict(os.environ, KV_UI="terminal")
        completed = subprocess.run(installation.command(["--version"]), stdin=subprocess.DEVNULL,
                                   capture_output=True, env=env, timeout=60)
        self.assertEqual(completed.returncode, 0)
        lines = completed.stdout.decode("utf-8").splitlines()
        self.assertEqual(lines[1], "Подписи: архивы проверяются по подписи, ключи: "
                                   f"kvupdate.pub {self.key_id(self.publisher)}; "
                                   f"kvupdate.ini {self.key_id(self.other)}")
        self.assertNotIn(self.publisher.line, completed.stdout.decode("utf-8"))


if __name__ == "__main__":
    unittest.main()
