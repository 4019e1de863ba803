#!/usr/bin/python3
"""The run's record kvupdate.log and the exit status of the real kvupdate:
what a run writes into its run folder, what a killed run leaves, and which
starts leave no run folder at all."""

import calendar
import datetime
import os
import re
import signal
import unittest

from kvinstall import (INSTALLED, PASSWORD, PUBLISHED, InstallationTest, samples,
                       unused_port)

LOG_NAME = "kvupdate.log"
STAMP = r"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} "
QUIET_RUN = ("/No_Inet", "/Silent")


def program(module, version):
    return samples.module_program(module, version)


def server_time(path):
    """A file's time as the FTP server lists it (MLSD: UTC)."""
    stamp = datetime.datetime.fromtimestamp(os.path.getmtime(path), datetime.timezone.utc)
    return stamp.strftime("%Y-%m-%d %H:%M:%S")


class RunRecordTest(InstallationTest):
    def only_run_folder(self, installation):
        folders = installation.run_folders()
        self.assertEqual(len(folders), 1, folders)
        return os.path.join(installation.data, "backup", folders[0])

    def log_texts(self, run_folder):
        """The log's lines without their time stamps; each must have one."""
        with open(os.path.join(run_folder, LOG_NAME), encoding="utf-8") as stream:
            content = stream.read()
        self.assertNotIn(PASSWORD, content, "the update password is in the log")
        self.assertTrue(content.endswith("\n"), content)
        texts = []
        for line in content.splitlines():
            self.assertRegex(line, "^" + STAMP)
            texts.append(line[20:])
        return texts

    def assert_in_order(self, texts, wanted):
        """Each wanted pattern matches a whole line, later than the previous one's."""
        position = 0
        for pattern in wanted:
            for index in range(position, len(texts)):
                if re.fullmatch(pattern, texts[index]):
                    position = index + 1
                    break
            else:
                self.fail(f"no line {pattern!r} after line {position} of the log:\n"
                          + "\n".join(texts))


class WholeRun(RunRecordTest):
    def test_the_log_holds_each_item_of_the_run(self):
        server = self.make_server()
        root = server.root
        kv_archive = os.path.join(root, "kv", "kv512.zip")
        samples.write_zip(kv_archive, {"kv.exe": program("Квелта", "5.12")}, PUBLISHED)
        samples.write_zip(os.path.join(root, "mirv", "mirv100.zip"),
                          {"mirv.exe": program("Мирва", "1.0")}, INSTALLED)
        os.makedirs(os.path.join(root, "tolk"))
        samples.write_zip(os.path.join(root, "main", "templates.zip"),
                          {"Договор.dot": "договор 2024\n", "Счёт.dot": "счёт\n"}, PUBLISHED)
        samples.write_zip(os.path.join(root, "main", "system.zip"),
                          {"kvgrid.ocx": "таблица 2\n"}, PUBLISHED)
        installation = self.make_installation(server_address=server.address)
        data, program_folder, system = installation.data, installation.program, installation.system
        samples.write_file(os.path.join(data, "Шаблоны", "Договор.dot"), "договор 2023\n")
        samples.write_file(os.path.join(system, "kvgrid.ocx"), "таблица 1\n")

        # base_db.zip is not on the server: its report, then the library question.
        result = self.run_updater(installation, "/Silent", "/UpdTempl", "/UpdDB", "/UpdSys",
                                  answers=["", "да"])

        self.assert_status(result, 2)
        run = self.only_run_folder(installation)
        downloads = installation.downloads()
        e = re.escape

        def at(*parts):  # a path as the program names it
            return installation.shown(os.path.join(*parts))
        failed_package = r"не загружен пакет main/base_db\.zip \(ошибка \d+\)"
        self.assert_in_order(self.log_texts(run), [
            r"Запуск: kvupdate \d+\.\d+\.\d+",
            e("Параметры: /Silent /UpdTempl /UpdDB /UpdSys "
              "(включены: UpdTempl UpdDB UpdSys Silent)"),
            e("Папка программы: " + at(program_folder)),
            e("Папка данных: " + at(data)),
            e("Системная папка: " + at(system)),
            e("Папка резервной копии: " + at(run)),
            e(f"Сервер обновлений: {server.address}, учётная запись updates, пароль задан, "
              "FTP без шифрования"),
            # Logged before the run folder existed.
            e(f"Библиотека {at(program_folder, 'vbuzip10.dll')} скопирована в {at(system, 'vbuzip10.dll')}"),
            e("Этап: Поиск обновлений для 'Квелты'..."),
            e(f"kv: на сервере найден kv512.zip, {os.path.getsize(kv_archive)} байт, "
              f"дата {server_time(kv_archive)}"),
            e(f"kv: загружен kv512.zip в {at(downloads, 'kv512.zip')}, "
              f"{os.path.getsize(kv_archive)} байт"),
            e("Этап: Поиск обновлений для 'Мирва'..."),
            e("mirv: на сервере нет файла новее установленного модуля (2024-01-10 09:30:00)"),
            e("tolk: папка tolk на сервере пуста"),
            e("Этап: Поиск обновлений для 'Шаблоны документов'..."),
            e(f"пакет main/templates.zip: загружен templates.zip в {at(downloads, 'templates.zip')}, ")
            + r"\d+ байт",
            e("Сообщение «Обновление системы»: Ошибка загрузки обновления, повторите попытку "
              "позже! | main/base_db.zip"),
            e("Ответ: [OK]"),
            "Не выполнено: " + failed_package,
            e("Этап: Исполняющий модуль 'Квелты...'..."),
            e(f"Установлен {at(program_folder, 'kv.exe')} из архива {at(downloads, 'kv512.zip')}; "
              f"прежний файл: {at(run, 'kv.exe')}"),
            e("Этап: Шаблоны..."),
            e(f"Установлен {at(data, 'Шаблоны/Договор.dot')} из архива {at(downloads, 'templates.zip')}; "
              f"прежний файл: {at(run, 'Шаблоны/Договор.dot')}"),
            e(f"Установлен {at(data, 'Шаблоны/Счёт.dot')} из архива {at(downloads, 'templates.zip')}; "
              "прежний файл: не было"),
            e("Этап: Системные библиотеки..."),
            e("Сообщение «Обновления»: Системная библиотека: kvgrid.ocx | уже имеется в системе")
            + ".*" + e("Перезаписать имеющийся файл?"),
            e("Ответ: [Да]"),
            e(f"Установлен {at(system, 'kvgrid.ocx')} из архива {at(downloads, 'system.zip')}; "
              f"прежний файл: {at(run, 'WinSys/kvgrid.ocx')}"),
            r"Конец: код завершения 2 \(не всё выполнено: " + failed_package + r"\)",
        ])

    def test_the_log_says_why_nothing_was_fetched(self):
        # kv514.zip is two hours newer than kv.exe, which the one-day rule
        # leaves out; mirv's only archive is as old as mirv.exe.
        server = self.make_server()
        kv_archive = os.path.join(server.root, "kv", "kv514.zip")
        samples.write_zip(kv_archive, {"kv.exe": program("Квелта", "5.14")}, PUBLISHED)
        listed = datetime.datetime(2024, 3, 5, 12, 0)  # as the server lists it (UTC)
        stamp = calendar.timegm(listed.timetuple())
        os.utime(kv_archive, (stamp, stamp))
        samples.write_zip(os.path.join(server.root, "mirv", "mirv100.zip"),
                          {"mirv.exe": program("Мирва", "1.0")}, INSTALLED)
        os.makedirs(os.path.join(server.root, "tolk"))
        installation = self.make_installation(server_address=server.address)
        # The executable's time is read as local time, the listing's is not converted.
        samples.set_modified(os.path.join(installation.program, "kv.exe"),
                             listed - datetime.timedelta(hours=2))

        result = self.run_updater(installation, "/Silent")

        self.assert_status(result, 0)
        self.assertFalse(os.path.exists(installation.downloads("kv514.zip")))
        texts = self.log_texts(self.only_run_folder(installation))
        self.assertIn("kv: на сервере kv514.zip от 2024-03-05 12:00:00, новее установленного "
                      "менее чем на сутки (установлен 2024-03-05 10:00:00)", texts)
        self.assertIn("mirv: на сервере нет файла новее установленного модуля "
                      "(2024-01-10 09:30:00)", texts)
        self.assertFalse([text for text in texts if text.startswith("kv: на сервере нет")])

    def test_names_from_the_server_reach_the_log_escaped(self):
        server = self.make_server()
        # A name that would retitle the terminal and clear the screen of
        # whoever reads the log there.
        hostile = "kv\x1b]0;pwned\x07\x1b[2J513\x9b.zip"
        samples.write_zip(os.path.join(server.root, "kv", hostile),
                          {"kv.exe": program("Квелта", "5.13")}, PUBLISHED)
        installation = self.make_installation(server_address=server.address)

        self.run_updater(installation, "/Silent", answers=[""] * 4)

        run = self.only_run_folder(installation)
        with open(os.path.join(run, LOG_NAME), "rb") as stream:
            content = stream.read()
        self.assertEqual([byte for byte in content if byte < 0x20 and byte != 0x0A or byte == 0x7F],
                         [], content)
        self.assertNotIn("\x9b".encode("utf-8"), content)
        texts = self.log_texts(run)
        self.assertIn("kv: на сервере найден kv\\x1b]0;pwned\\x07\\x1b[2J513\\u009b.zip",
                      "\n".join(texts))
        self.assertEqual(len([text for text in texts if text.startswith("Конец:")]), 1, texts)

    def test_a_killed_run_leaves_its_record(self):
        installation = self.make_installation()
        samples.write_file(os.path.join(installation.system, "kvgrid.ocx"), "таблица 1\n")
        samples.write_zip(installation.downloads("system.zip"), {"kvgrid.ocx": "таблица 2\n"},
                          PUBLISHED)
        session = installation.start(*QUIET_RUN)
        self.addCleanup(session.kill)
        # Killed while the library question waits for its answer.
        session.expect("[Да] [Нет]")
        session.process.send_signal(signal.SIGKILL)
        self.assertEqual(session.finish().status, -signal.SIGKILL)

        texts = self.log_texts(self.only_run_folder(installation))
        self.assert_in_order(texts, [
            r"Запуск: kvupdate .*",
            re.escape("Этап: Системные библиотеки..."),
            re.escape("Сообщение «Обновления»: Системная библиотека: kvgrid.ocx") + ".*",
        ])
        self.assertTrue(texts[-1].startswith("Сообщение «Обновления»"), texts)


class ExitStatus(RunRecordTest):
    """The exit statuses an administrator scripts against, each produced by
    the real binary, with the record's last line and the terminal's summary
    in step."""

    def test_exit_status_and_what_the_start_leaves(self):
        unknown = ("Сообщение", ["Заданныый параметр командной строки - '/Foo не опознан!"],
                   "[OK]")
        closed = "Обновление не начато: окно закрыто до «Начать»"
        unreachable = ("Конец: код завершения 69 (сервер обновлений недоступен или отказал во "
                       "входе: сервер обновлений недоступен (номер 12029))")
        tolk_missing = "tolk: установка пропущена, не найден исполняющий модуль "
        cases = [
            # name, arguments, answers, what to break, status, messages (None:
            # not compared), the log's last lines (None: no run folder), the
            # start of the terminal's summary
            ("nothing to update", QUIET_RUN, [], (), 0, None, ["Конец: код завершения 0"],
             "Итог: код 0: обновление закончено, всё выполнено."),
            ("a module not installed", QUIET_RUN, [""], ("no tolk",), 2, None,
             ["Конец: код завершения 2 (не всё выполнено: " + tolk_missing],
             "Итог: код 2: обновление закончено, но не всё выполнено: " + tolk_missing),
            ("every download failed", ("/Silent",), [""] * 7, (), 69, None, [unreachable],
             "Итог: код 69: сервер обновлений недоступен или отказал во входе: "),
            ("server failure before a module not installed", ("/Silent",), [""] * 8,
             ("no tolk",), 69, None, [unreachable], "Итог: код 69: "),
            ("kvupdate.ini missing", ("/Silent",), [""] * 2, ("no ini",), 78, None,
             ["Конец: код завершения 78 (ошибка в настройке: обновления не загружались: файл "],
             "Итог: код 78: ошибка в настройке: обновления не загружались"),
            ("configuration before a module not installed", ("/Silent",), [""] * 3,
             ("no ini", "no tolk"), 78, None, ["Конец: код завершения 78 (ошибка в настройке: "],
             "Итог: код 78: "),
            ("data folder missing", QUIET_RUN, [""], ("no data folder",), 78, None, None,
             "Итог: код 78: ошибка в настройке: не найдена папка данных "),
            ("another run holds the lock", QUIET_RUN, [""], ("lock held",), 75, None, None,
             "Итог: код 75: обновление уже выполняется для этой папки данных."),
            ("a fatal stop", QUIET_RUN, [""], ("backup is a file",), 1, None, None,
             "Итог: код 1: обновление остановлено из-за ошибки."),
            ("window closed before the run", (), [], (), 0, [], None,
             "Итог: код 0: обновление не начато."),
            ("an option reported, then the window closed", ("/Foo",), [""], (), 0, [unknown],
             [closed, "Конец: код завершения 0"], "Итог: код 0: обновление не начато."),
        ]
        for name, args, answers, breaks, status, messages, last_lines, summary in cases:
            with self.subTest(name):
                installation = self.make_installation(
                    server_address=f"127.0.0.1:{unused_port()}")
                held = self.break_installation(installation, breaks)

                result = self.run_updater(installation, *args, answers=answers)
                if held is not None:
                    held.close()

                self.assert_status(result, status)
                if messages is not None:
                    self.assert_messages(result, messages)
                # The summary ends the output: one line, then where the record is.
                summary_at = [i for i, line in enumerate(result.lines) if line.startswith("Итог: ")]
                self.assertEqual(len(summary_at), 1, result.describe())
                self.assertTrue(result.lines[summary_at[0]].startswith(summary), result.describe())
                after = result.lines[summary_at[0] + 1:]
                if last_lines is None:
                    self.assertEqual(installation.run_folders(), [])
                    self.assertEqual(after, [])
                    continue
                run_folder = self.only_run_folder(installation)
                log = installation.shown(os.path.join(run_folder, LOG_NAME))
                self.assertEqual(after, ["Журнал: " + log])
                texts = self.log_texts(run_folder)
                for got, wanted in zip(texts[-len(last_lines):], last_lines):
                    self.assertTrue(got.startswith(wanted), f"{got!r} does not start {wanted!r}")

    def break_installation(self, installation, breaks):
        """Gives the lock file's open handle when the lock is to be held."""
        held = None
        for what in breaks:
            if what == "no tolk":
                os.remove(os.path.join(installation.program, "tolk.exe"))
            elif what == "no ini":
                os.remove(installation.ini_path())
            elif what == "no data folder":
                installation.write_settings(os.path.join(installation.root, "нет"))
            elif what == "backup is a file":
                samples.write_file(os.path.join(installation.data, "backup"), "not a folder\n")
            elif what == "lock held":
                held = installation.hold_lock(os.path.join(installation.data, ".kvupdate.lock"))
        return held


if __name__ == "__main__":
    unittest.main()
