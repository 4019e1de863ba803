#!/usr/bin/python3
"""/Restore through the real kvupdate: a whole update put back byte for byte,
the next update not installing the same archives again, the restore undone,
and a newer archive installed past the hold."""

import datetime
import os
import re
import stat
import unittest

from kvinstall import PUBLISHED, InstallationTest, samples, shown

FULL_RUN = ("/Silent", "/UpdTempl", "/UpdDB", "/UpdSys")


def program(module, version):
    return samples.module_program(module, version)


def snapshot(installation):
    """Every file the update may touch: bytes, permission bits, modification time."""
    files = {}
    for folder in (installation.program, os.path.join(installation.data, "Шаблоны"),
                   os.path.join(installation.data, "DB"), installation.system):
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            # The lock files are never written: a run that cannot lock a folder
            # itself (Windows) makes one in it, and that is all.
            if not os.path.isfile(path) or name in ("kvupdate", "kvupdate.ini",
                                                    "vbuzip10.dll", ".kvupdate.lock"):
                continue
            info = os.stat(path)
            with open(path, "rb") as stream:
                files[path] = (stream.read(), stat.S_IMODE(info.st_mode), info.st_mtime_ns)
    return files


def log_texts(installation, run):
    with open(os.path.join(installation.data, "backup", run, "kvupdate.log"),
              encoding="utf-8") as stream:
        return [line[20:] for line in stream.read().splitlines()]


class Restore(InstallationTest):
    def publish(self, root):
        for module in ("mirv", "tolk"):
            os.makedirs(os.path.join(root, module))
        samples.write_zip(os.path.join(root, "kv", "kv512.zip"),
                          {"kv.exe": program("Квелта", "5.12")}, PUBLISHED)
        samples.write_zip(os.path.join(root, "main", "templates.zip"),
                          {"Договор.dot": "договор 2024\n", "счета/Счёт.dot": "счёт 2024\n"},
                          PUBLISHED)
        samples.write_zip(os.path.join(root, "main", "base_db.zip"),
                          {"prod.db": "продукты 2024\n"}, PUBLISHED)
        samples.write_zip(os.path.join(root, "main", "system.zip"),
                          {"kvgrid.ocx": "таблица 2\n", "kvprint.dll": "печать 1\n"}, PUBLISHED)

    def installed(self, server):
        installation = self.make_installation(server_address=server.address)
        data = installation.data
        samples.write_file(os.path.join(data, "Шаблоны", "Договор.dot"), "договор 2023\n",
                           PUBLISHED - datetime.timedelta(days=90))
        samples.write_file(os.path.join(data, "DB", "prod.db"), "продукты 2023\n",
                           PUBLISHED - datetime.timedelta(days=80))
        samples.write_file(os.path.join(installation.system, "kvgrid.ocx"), "таблица 1\n",
                           PUBLISHED - datetime.timedelta(days=70))
        return installation

    def test_a_whole_update_put_back_held_and_undone(self):
        server = self.make_server()
        self.publish(server.root)
        installation = self.installed(server)
        before = snapshot(installation)

        update = self.run_updater(installation, *FULL_RUN, answers=["да"])
        self.assert_status(update, 0)
        after_update = snapshot(installation)
        self.assertNotEqual(after_update, before)
        self.assert_file(os.path.join(installation.program, "kv.exe"), program("Квелта", "5.12"))
        [update_run] = installation.run_folders()

        restore = self.run_updater(installation, "/Restore", answers=["да"])
        self.assert_status(restore, 0)
        self.assertEqual(len(restore.messages), 1, restore.describe())
        question = restore.messages[0]
        self.assertEqual(question.caption, "Восстановление")
        self.assertEqual(question.buttons, "[Да] [Нет]")
        date = f"{update_run[8:10]}.{update_run[5:7]}.{update_run[0:4]}"
        # kv.exe, Договор.dot, Счёт.dot (added), prod.db, kvgrid.ocx, kvprint.dll (added)
        self.assertEqual(question.lines, [
            f"Восстановить файлы, заменённые обновлением {update_run} от {date}?",
            "Файлов к восстановлению: 6"])
        self.assertEqual(snapshot(installation), before)
        self.assertNotIn("*** Обновление системы ***", restore.lines)  # no update run

        runs = installation.run_folders()
        self.assertEqual(len(runs), 2)
        restore_run = runs[1]
        restore_folder = os.path.join(installation.data, "backup", restore_run)
        # What the restore replaced, kept as an installer keeps it.
        self.assert_file(os.path.join(restore_folder, "kv.exe"), program("Квелта", "5.12"))
        self.assert_file(os.path.join(restore_folder, "Шаблоны", "Счёт.dot"), "счёт 2024\n")
        self.assert_file(os.path.join(restore_folder, "WinSys", "kvprint.dll"), "печать 1\n")
        texts = log_texts(installation, restore_run)
        backup = os.path.join(installation.data, "backup", update_run)

        def at(*parts):  # a path as the program names it
            return installation.shown(os.path.join(*parts))
        self.assertIn(f"Восстановлен {at(installation.program, 'kv.exe')} из {at(backup, 'kv.exe')}; "
                      f"прежний файл: {at(restore_folder, 'kv.exe')}", texts)
        self.assertIn(f"Удалён {at(installation.data, 'Шаблоны', 'Счёт.dot')}, добавленный "
                      f"обновлением {update_run}; прежний файл: "
                      f"{at(restore_folder, 'Шаблоны', 'Счёт.dot')}", texts)
        self.assertTrue(any(t.startswith("Задержан kv: архив kv512.zip") for t in texts), texts)

        # The same archives are on the server: nothing comes back.
        again = self.run_updater(installation, *FULL_RUN, answers=["да"] * 3)
        self.assert_status(again, 0)
        self.assertEqual(again.messages, [], again.describe())
        self.assertEqual(snapshot(installation), before)
        self.assertEqual(installation.run_folders()[:2], runs)
        again_texts = log_texts(installation, installation.run_folders()[-1])
        self.assertTrue(any(re.match(r"kv: kv512\.zip, \d+ байт, дата .* не загружается: "
                                     r"задержан после восстановления$", t) for t in again_texts),
                        again_texts)
        for package in ("templates.zip", "base_db.zip", "system.zip"):
            self.assertTrue(any(t.startswith(f"пакет main/{package}: {package}, ") and
                                t.endswith(" не изменился на сервере") for t in again_texts),
                            (package, again_texts))

        # The restore is undone the same way: the newest run that replaced files.
        undo = self.run_updater(installation, f"/Restore:{restore_run}", answers=["да"])
        self.assert_status(undo, 0)
        self.assertEqual(snapshot(installation), after_update)

    def test_a_newer_archive_is_installed_past_the_hold(self):
        server = self.make_server()
        self.publish(server.root)
        installation = self.installed(server)
        self.assert_status(self.run_updater(installation, "/Silent", answers=["да"]), 0)
        self.assert_status(self.run_updater(installation, "/Restore", "/Silent"), 0)
        self.assert_file(os.path.join(installation.program, "kv.exe"), program("Квелта", "1.0"))

        samples.write_zip(os.path.join(server.root, "kv", "kv513.zip"),
                          {"kv.exe": program("Квелта", "5.13")},
                          PUBLISHED + datetime.timedelta(days=2))
        result = self.run_updater(installation, "/Silent")
        self.assert_status(result, 0)
        self.assert_file(os.path.join(installation.program, "kv.exe"), program("Квелта", "5.13"))
        with open(os.path.join(installation.data, "kvupdate.state"), encoding="utf-8") as stream:
            state = stream.read()
        self.assertIn("installed\tkv\tkv513.zip\t", state)
        self.assertNotIn("hold\tkv\t", state)

    def test_an_unknown_run_folder_is_an_unknown_option_and_nothing_else_happens(self):
        server = self.make_server()
        self.publish(server.root)
        installation = self.installed(server)
        before = snapshot(installation)
        result = self.run_updater(installation, "/restore:2020_01_01_1", "/Silent")
        self.assert_status(result, 2)
        self.assert_messages(result, [(
            "Сообщение", ["Заданныый параметр командной строки - '/restore:2020_01_01_1 не опознан!"],
            "[OK]")])
        self.assertEqual(snapshot(installation), before)
        self.assertFalse(os.path.exists(installation.downloads()))


if __name__ == "__main__":
    unittest.main()
