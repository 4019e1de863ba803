#!/usr/bin/python3
"""Whole update runs of the real kvupdate against the FTP update server on
127.0.0.1: downloads, the install pass, the question and the check boxes."""

import datetime
import os
import subprocess
import unittest

from kvinstall import (BOX_CAPTIONS, CONNECT_QUESTION, DOWNLOAD_STAGES, INSTALL_STAGES,
                       INSTALLED, PUBLISHED, REMAINING_SKIPPED, START_PROMPT, WINDOW_CAPTION_LINE,
                       WINE, InstallationTest, own_network_prefix, samples)

LATER = PUBLISHED + datetime.timedelta(hours=3)


def program(module, version):
    return samples.module_program(module, version)


def boxes(templates, db, system):
    return [("[x]" if ticked else "[ ]") + caption
            for ticked, caption in zip((templates, db, system), BOX_CAPTIONS)]


def contains_in_order(lines, wanted):
    """True when `wanted` appears in `lines` as a contiguous run."""
    return any(lines[start:start + len(wanted)] == wanted for start in range(len(lines)))


class SilentRun(InstallationTest):
    def test_downloads_and_installs_newer_modules_and_all_packages(self):
        server = self.make_server()
        root = server.root
        samples.write_zip(os.path.join(root, "kv", "kv511.zip"), {"kv.exe": program("Квелта", "5.11")},
                          PUBLISHED - datetime.timedelta(days=20))
        samples.write_zip(os.path.join(root, "kv", "kv512.zip"),
                          {"kv.exe": program("Квелта", "5.12"), "readme.txt": "5.12\n"}, PUBLISHED)
        # Published on the day the installed mirv.exe was written: not newer.
        samples.write_zip(os.path.join(root, "mirv", "mirv204.zip"),
                          {"mirv.exe": program("Мирва", "2.04")}, PUBLISHED)
        samples.write_zip(os.path.join(root, "tolk", "tolk31.zip"),
                          {"tolk.exe": program("Толка", "3.1")}, PUBLISHED)
        samples.write_zip(os.path.join(root, "main", "templates.zip"),
                          {"Договор.dot": "договор 2024\n", "счета/Счёт.dot": "счёт 2024\n"},
                          PUBLISHED)
        samples.write_zip(os.path.join(root, "main", "base_db.zip"), {"prod.db": "продукты 2024\n"},
                          PUBLISHED)
        samples.write_zip(os.path.join(root, "main", "system.zip"),
                          {"kvgrid.ocx": "таблица 2\n", "sub/kvprint.dll": "печать 1\n"}, PUBLISHED)

        installation = self.make_installation(server_address=server.address, modules=False)
        installation.add_module("Квелта.exe", "Квелта")  # the module under its display name
        installation.add_module("mirv.exe", "Мирва", when=LATER)
        installation.add_module("tolk.exe", "Толка")
        data = installation.data
        samples.write_file(os.path.join(data, "Шаблоны", "Договор.dot"), "договор 2023\n", INSTALLED)
        samples.write_file(os.path.join(data, "Шаблоны", "Накладная.dot"), "накладная 2023\n",
                           INSTALLED)
        samples.write_file(os.path.join(data, "DB", "prod.db"), "продукты 2023\n", INSTALLED)
        samples.write_file(os.path.join(installation.system, "kvgrid.ocx"), "таблица 1\n", INSTALLED)

        result = self.run_updater(installation, "/Silent", "/UpdTempl", "/UpdDB", "/UpdSys",
                                  answers=["да"])

        self.assert_status(result, 0)
        self.assertIn(WINDOW_CAPTION_LINE, result.lines)
        self.assertNotIn(START_PROMPT, result.lines)
        self.assertEqual(result.stages, DOWNLOAD_STAGES + INSTALL_STAGES)

        # One question, about the library that is already there.
        self.assertEqual(len(result.messages), 1, result.describe())
        question = result.messages[0]
        self.assertEqual(question.caption, "Обновления")
        self.assertEqual(question.buttons, "[Да] [Нет]")
        self.assertEqual(len(question.lines), 6, question.lines)
        self.assertEqual(question.lines[:2], ["Системная библиотека: kvgrid.ocx",
                                              "уже имеется в системе"])
        self.assertRegex(question.lines[2], r"^Дата создания имеющегося в системе файла: \S")
        self.assertRegex(question.lines[3], r"^Дата создания файла-обновления: \S")
        self.assertEqual(question.lines[4:], ["", "Перезаписать имеющийся файл?"])

        prog = installation.program
        self.assert_file(os.path.join(prog, "Квелта.exe"), program("Квелта", "5.12"))
        self.assertFalse(os.path.exists(os.path.join(prog, "kv.exe")))
        self.assertFalse(os.path.exists(os.path.join(prog, "readme.txt")))
        self.assert_file(os.path.join(prog, "mirv.exe"), program("Мирва", "1.0"))
        self.assert_file(os.path.join(prog, "tolk.exe"), program("Толка", "3.1"))

        self.assert_folder(os.path.join(data, "Шаблоны"), ["Договор.dot", "Накладная.dot", "Счёт.dot"])
        self.assert_file(os.path.join(data, "Шаблоны", "Договор.dot"), "договор 2024\n")
        self.assert_file(os.path.join(data, "Шаблоны", "Накладная.dot"), "накладная 2023\n")
        self.assert_file(os.path.join(data, "Шаблоны", "Счёт.dot"), "счёт 2024\n")
        self.assert_file(os.path.join(data, "DB", "prod.db"), "продукты 2024\n")
        # Windows cannot lock a folder itself: the system folder keeps the lock
        # file that kept a second installation's run out of it.
        self.assert_folder(installation.system, ["kvgrid.ocx", "kvprint.dll", "vbuzip10.dll"]
                           + ([".kvupdate.lock"] if WINE else []))
        self.assert_file(os.path.join(installation.system, "kvgrid.ocx"), "таблица 2\n")
        self.assert_file(os.path.join(installation.system, "kvprint.dll"), "печать 1\n")

        # Everything replaced lies in this run's folder; the downloads are used up.
        run_folders = installation.run_folders()
        self.assertEqual(len(run_folders), 1)
        run = os.path.join(data, "backup", run_folders[0])
        self.assert_folder(run, ["Квелта.exe", "tolk.exe", "Шаблоны", "DB", "WinSys",
                                 "kvupdate.log"])
        self.assert_file(os.path.join(run, "Квелта.exe"), program("Квелта", "1.0"))
        self.assert_file(os.path.join(run, "tolk.exe"), program("Толка", "1.0"))
        self.assert_folder(os.path.join(run, "Шаблоны"), ["Договор.dot"])
        self.assert_file(os.path.join(run, "Шаблоны", "Договор.dot"), "договор 2023\n")
        self.assert_folder(os.path.join(run, "DB"), ["prod.db"])
        self.assert_file(os.path.join(run, "DB", "prod.db"), "продукты 2023\n")
        self.assert_folder(os.path.join(run, "WinSys"), ["kvgrid.ocx"])
        self.assert_file(os.path.join(run, "WinSys", "kvgrid.ocx"), "таблица 1\n")
        self.assert_folder(installation.downloads(), [])

    def test_backups_stay_as_they_were_when_the_old_files_have_other_names(self):
        # kv.exe is a symbolic link to a shared copy, mirv.exe has a second hard
        # link. Wine shows a Unix symbolic link as the very file it names, not
        # as the reparse point a Windows link is: there only the hard link is
        # a second name.
        installation = self.make_installation()
        shared = os.path.join(installation.root, "shared")
        os.makedirs(shared)
        shared_kv = os.path.join(shared, "kv.exe")
        shared_mirv = os.path.join(shared, "mirv.exe")
        cases = [("mirv.exe", "Мирва", shared_mirv)]
        if not WINE:
            os.rename(os.path.join(installation.program, "kv.exe"), shared_kv)
            os.symlink(shared_kv, os.path.join(installation.program, "kv.exe"))
            cases.insert(0, ("kv.exe", "Квелта", shared_kv))
        os.link(os.path.join(installation.program, "mirv.exe"), shared_mirv)
        samples.write_zip(installation.downloads("kv512.zip"), {"kv.exe": program("Квелта", "5.12")},
                          PUBLISHED)
        samples.write_zip(installation.downloads("mirv204.zip"),
                          {"mirv.exe": program("Мирва", "2.04")}, PUBLISHED)

        result = self.run_updater(installation, "/No_Inet", "/Silent")

        self.assert_status(result, 0)
        self.assert_messages(result, [])
        run = os.path.join(installation.data, "backup", installation.run_folders()[0])
        for name, module, other in cases:
            installed = os.path.join(installation.program, name)
            backup = os.path.join(run, name)
            self.assertFalse(os.path.islink(installed))
            self.assertFalse(os.path.islink(backup))
            self.assert_file(other, program(module, "1.0"))
            # What is written over the other name later, as cp does, reaches
            # neither the backup nor the installed module.
            subprocess.run(["cp", "/dev/null", other], check=True)
            self.assert_file(backup, program(module, "1.0"))
            self.assert_file(installed, program(module, "5.12" if name == "kv.exe" else "2.04"))

    def test_no_inet_installs_earlier_downloads_without_asking_or_connecting(self):
        # Nothing listens at the configured address: a connection attempt
        # would show its failure messages.
        installation = self.make_installation()
        samples.write_zip(installation.downloads("mirv204.zip"), {"mirv.exe": program("Мирва", "2.04")},
                          PUBLISHED)

        result = self.run_updater(installation, "/No_Inet", "/Silent", "/UpdTempl")

        self.assert_status(result, 0)
        self.assert_messages(result, [])
        self.assertEqual(result.stages, INSTALL_STAGES)
        self.assertNotIn(START_PROMPT, result.lines)
        self.assert_file(os.path.join(installation.program, "mirv.exe"), program("Мирва", "2.04"))
        self.assert_folder(installation.downloads(), [])
        self.assert_folder(os.path.join(installation.data, "backup", installation.run_folders()[0]),
                           ["mirv.exe", "kvupdate.log"])

    def test_declined_library_stays_and_a_new_one_is_installed(self):
        installation = self.make_installation()
        samples.write_zip(installation.downloads("system.zip"),
                          {"a.dll": "a 2\n", "lib/b.dll": "b 2\n"}, PUBLISHED)
        samples.write_file(os.path.join(installation.system, "b.dll"), "b 1\n", INSTALLED)

        # Esc presses Нет, the question's cancel button.
        result = self.run_updater(installation, "/No_Inet", "/Silent", answers=["esc"])

        self.assert_status(result, 0)
        self.assertEqual([(message.caption, message.lines[0]) for message in result.messages],
                         [("Обновления", "Системная библиотека: b.dll")], result.describe())
        self.assert_file(os.path.join(installation.system, "a.dll"), "a 2\n")
        self.assert_file(os.path.join(installation.system, "b.dll"), "b 1\n")
        run = os.path.join(installation.data, "backup", installation.run_folders()[0])
        self.assert_folder(run, ["WinSys", "kvupdate.log"])
        self.assert_folder(os.path.join(run, "WinSys"), [])
        self.assert_folder(installation.downloads(), [])

    def test_damaged_module_archive_keeps_the_old_module_and_the_run_goes_on(self):
        def truncate(path):
            with open(path, "rb") as stream:
                data = stream.read()
            with open(path, "wb") as stream:
                stream.write(data[:len(data) // 2])

        def damage_first_entry(path):
            with open(path, "r+b") as stream:
                header = stream.read(30)
                name_length = int.from_bytes(header[26:28], "little")
                extra_length = int.from_bytes(header[28:30], "little")
                stream.seek(30 + name_length + extra_length + 2)
                byte = stream.read(1)[0]
                stream.seek(-1, os.SEEK_CUR)
                stream.write(bytes([byte ^ 0xFF]))

        for name, damage in (("truncated", truncate), ("damaged data", damage_first_entry)):
            with self.subTest(name):
                installation = self.make_installation()
                archive = installation.downloads("kv512.zip")
                samples.write_zip(archive, {"kv.exe": program("Квелта", "5.12") * 40}, PUBLISHED)
                damage(archive)
                samples.write_zip(installation.downloads("tolk31.zip"),
                                  {"tolk.exe": program("Толка", "3.1")}, PUBLISHED)

                result = self.run_updater(installation, "/No_Inet", "/Silent", answers=[""])

                self.assert_status(result, 2)
                self.assertEqual([message.buttons for message in result.messages], ["[OK]"],
                                 result.describe())
                self.assert_file(os.path.join(installation.program, "kv.exe"),
                                 program("Квелта", "1.0"))
                self.assert_file(os.path.join(installation.program, "tolk.exe"),
                                 program("Толка", "3.1"))
                self.assertFalse(os.path.exists(installation.downloads("tolk31.zip")))

    def test_package_entries_cannot_write_outside_their_folder(self):
        installation = self.make_installation()
        outside = os.path.join(installation.root, "outside.txt")
        samples.write_zip(installation.downloads("templates.zip"), {
            "../../outside.txt": "из-за пределов\n",
            outside: "абсолютный путь\n",
            "..\\..\\Program\\kv.exe": "подмена\n",
            "Договор.dot": "договор 2024\n",
        }, PUBLISHED)

        def files_outside_the_package_folders():
            found = set()
            for folder, _, names in os.walk(installation.root):
                found.update(os.path.join(folder, name) for name in names)
            own = [os.path.join(installation.data, name) + os.sep
                   for name in ("Шаблоны", "backup", "updates")]
            return {path for path in found if not any(path.startswith(mine) for mine in own)}

        before = files_outside_the_package_folders()
        result = self.run_updater(installation, "/No_Inet", "/Silent", answers=[""])

        # The unsafe entries are refused and reported; the safe one is installed.
        self.assert_status(result, 2)
        self.assertEqual([message.buttons for message in result.messages], ["[OK]"], result.describe())
        self.assert_folder(os.path.join(installation.data, "Шаблоны"), ["Договор.dot"])
        self.assert_file(os.path.join(installation.data, "Шаблоны", "Договор.dot"), "договор 2024\n")
        self.assertFalse(os.path.exists(outside))
        self.assert_file(os.path.join(installation.program, "kv.exe"), program("Квелта", "1.0"))
        # Nothing else changed but what every first start puts in place: the
        # library and the data folder's lock file; on Windows, which cannot
        # lock a folder itself, the program folder's lock file too.
        first_start = {os.path.join(installation.system, "vbuzip10.dll"),
                       os.path.join(installation.data, ".kvupdate.lock")}
        if WINE:
            first_start.add(os.path.join(installation.program, ".kvupdate.lock"))
        self.assertEqual(files_outside_the_package_folders(), before | first_start)


class RunFromThePrompt(InstallationTest):
    def test_question_answered_no_installs_what_earlier_runs_left(self):
        installation = self.make_installation()
        samples.write_zip(installation.downloads("kv511.zip"), {"kv.exe": program("Квелта", "5.11")},
                          PUBLISHED)
        samples.write_zip(installation.downloads("kv512.zip"), {"kv.exe": program("Квелта", "5.12")},
                          PUBLISHED)
        samples.write_zip(installation.downloads("templates.zip"), {"Договор.dot": "договор 2024\n"},
                          PUBLISHED)

        # A word that is no button asks again; case does not matter.
        result = self.run_updater(installation, answers=["", "может быть", "НЕТ"])

        self.assert_status(result, 0)
        self.assertEqual(result.lines.count("[Да] [Нет]"), 2, result.describe())
        self.assertTrue(contains_in_order(result.lines, boxes(False, False, False) + [START_PROMPT]),
                        result.describe())
        self.assert_messages(result, [CONNECT_QUESTION])
        self.assertEqual(result.stages, INSTALL_STAGES)
        self.assert_file(os.path.join(installation.program, "kv.exe"), program("Квелта", "5.12"))
        self.assert_file(os.path.join(installation.data, "Шаблоны", "Договор.dot"), "договор 2024\n")
        # The lower-numbered archive waits for the next run.
        self.assert_folder(installation.downloads(), ["kv511.zip"])

    def test_ticked_boxes_choose_the_packages_and_failures_are_reported(self):
        server = self.make_server()
        root = server.root
        samples.write_zip(os.path.join(root, "kv", "kv512.zip"), {"kv.exe": program("Квелта", "5.12")},
                          PUBLISHED)
        os.makedirs(os.path.join(root, "mirv"))  # an empty module folder is no error
        samples.write_zip(os.path.join(root, "tolk", "tolk30.zip"),
                          {"tolk.exe": program("Толка", "3.0")}, INSTALLED)  # not newer
        samples.write_zip(os.path.join(root, "main", "templates.zip"),
                          {"Договор.dot": "договор 2024\n"}, PUBLISHED)
        samples.write_zip(os.path.join(root, "main", "system.zip"), {"kvprint.dll": "печать 1\n"},
                          PUBLISHED)
        # base_db.zip is missing on the server.
        installation = self.make_installation(server_address=server.address)
        installation.add_module("tolk.exe", "Толка", when=LATER)

        result = self.run_updater(installation, answers=["ш", "б", "", "да", ""])

        # base_db.zip is not on the server.
        self.assert_status(result, 2)
        self.assertTrue(contains_in_order(result.lines, boxes(False, False, False)), result.describe())
        self.assertTrue(contains_in_order(result.lines, boxes(True, False, False)), result.describe())
        self.assertTrue(contains_in_order(result.lines, boxes(True, True, False)), result.describe())
        self.assert_messages(result, [
            CONNECT_QUESTION,
            ("Обновление системы",
             ["Ошибка загрузки обновления, повторите попытку позже!", "main/base_db.zip"], "[OK]"),
        ])
        # The unticked box's stage shows nothing.
        self.assertEqual(result.stages, DOWNLOAD_STAGES[:6] + INSTALL_STAGES)

        self.assert_file(os.path.join(installation.program, "kv.exe"), program("Квелта", "5.12"))
        self.assert_file(os.path.join(installation.program, "tolk.exe"), program("Толка", "1.0"))
        self.assert_file(os.path.join(installation.data, "Шаблоны", "Договор.dot"), "договор 2024\n")
        self.assertFalse(os.path.exists(os.path.join(installation.system, "kvprint.dll")))
        run = os.path.join(installation.data, "backup", installation.run_folders()[0])
        self.assert_folder(run, ["kv.exe", "Шаблоны", "kvupdate.log"])
        self.assert_folder(installation.downloads(), [])


class ServerFailures(InstallationTest):
    def test_unreachable_or_refusing_server_is_reported_once_and_the_install_pass_runs(self):
        # This server's password is not the one the installation is configured with.
        refusing = self.make_server(password="other")
        os.makedirs(os.path.join(refusing.root, "kv"))
        gone = self.make_server()
        gone.stop()  # nothing listens at its address any more
        cases = [
            ("nothing listening", gone.address, (), "12029",
             "не принимает соединения: по этому адресу и порту никто не отвечает, или сеть не "
             "пропускает подключение (ключ UpdateServer в файле {ini})."),
            ("login refused", refusing.address, (), "12014",
             "не принял вход: неверный пароль учётной записи updates "
             "(ключ UpdatePassword в файле {ini})."),
        ]
        isolated = own_network_prefix()
        if isolated:
            cases.append(("host not found", "kvupdate-test-host.invalid", isolated, "12007",
                          "не найден: такого имени нет в сети, или нет связи с сетью "
                          "(ключ UpdateServer в файле {ini})."))
        folder_box = ("Квелта", ["Не открывается папка", "", "", "Код: 0"], "[OK]")
        for name, address, prefix, number, meaning in cases:
            with self.subTest(name):
                installation = self.make_installation(server_address=address)
                samples.write_zip(installation.downloads("kv512.zip"),
                                  {"kv.exe": program("Квелта", "5.12")}, PUBLISHED)

                result = self.run_updater(installation, "/Silent", "/UpdTempl", answers=[""] * 4,
                                          prefix=prefix)

                self.assert_status(result, 69)
                # The first download's reports, then what they mean; the
                # remaining downloads try nothing.
                plain = f"Сервер обновлений {address} " + meaning.format(
                    ini=installation.shown(installation.ini_path()))
                self.assert_messages(result, [
                    folder_box,
                    ("ftp-подключение", ["Ошибка подключения!", number], "[OK]"),
                    ("Обновление системы", [plain, REMAINING_SKIPPED], "[OK]")])
                self.assertEqual(result.stages, DOWNLOAD_STAGES[:5] + INSTALL_STAGES)
                # What an earlier run left is installed all the same.
                self.assert_file(os.path.join(installation.program, "kv.exe"),
                                 program("Квелта", "5.12"))
                self.assert_folder(installation.downloads(), [])
        if not isolated:
            self.skipTest("host not found not tried: cannot make a network namespace (unshare -n)")


if __name__ == "__main__":
    unittest.main()
