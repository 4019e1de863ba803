#!/usr/bin/python3
"""Start-up of the real kvupdate in a temporary installation: the data
folder, the unzip library, the command line and the dated run folders."""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from kvinstall import (START_PROMPT, WINDOW_CAPTION_LINE, WINE, InstallationTest, linux_only,
                       samples, today_stem)
from wineside import SETTINGS_KEY

# A run that starts, installs nothing and ends: no question, no connection.
QUIET_RUN = ("/No_Inet", "/Silent")


class DataFolder(InstallationTest):
    def test_missing_data_folder_stops_before_the_window(self):
        installation = self.make_installation()
        missing = os.path.join(installation.root, "Нет такой папки")
        installation.write_settings(missing)

        result = self.run_updater(installation, *QUIET_RUN, answers=[""])

        # A configuration problem: the message names the settings store read.
        self.assert_status(result, 78)
        self.assert_messages(result, [("Обновление системы",
                                       ["Не найдена папка данных - " + installation.shown(missing),
                                        "Папка данных задана " + installation.data_setting_named(),
                                        "Обновление системы остановлено"], "[OK]")])
        self.assertNotIn(WINDOW_CAPTION_LINE, result.lines)
        self.assertFalse(os.path.exists(missing))

    def test_setting_names_the_data_folder(self):
        # Written by hand, as another program of the installation may: an
        # unquoted comma must not cut the path.
        for name in ("Данные", "База данных, 2024"):
            with self.subTest(name):
                installation = self.make_installation()
                default_data = os.path.join(installation.program, "KV_Bases")
                os.makedirs(default_data)
                data = os.path.join(installation.root, name)
                os.makedirs(data)
                installation.write_settings(data)

                result = self.run_updater(installation, *QUIET_RUN)

                self.assert_status(result, 0)
                self.assertEqual(os.listdir(os.path.join(data, "backup")), [today_stem() + "_1"])
                self.assertFalse(os.path.exists(os.path.join(default_data, "backup")))

    def test_without_a_setting_the_program_folder_holds_the_data(self):
        installation = self.make_installation(settings=False)
        default_data = os.path.join(installation.program, "KV_Bases")
        os.makedirs(default_data)

        result = self.run_updater(installation, *QUIET_RUN)

        self.assert_status(result, 0)
        self.assertEqual(os.listdir(os.path.join(default_data, "backup")), [today_stem() + "_1"])
        self.assertFalse(os.path.exists(os.path.join(installation.data, "backup")))

    def test_file_in_the_way_of_the_backup_root_stops_with_a_message(self):
        installation = self.make_installation()
        blocker = os.path.join(installation.data, "backup")
        with open(blocker, "w", encoding="utf-8") as stream:
            stream.write("not a folder\n")

        result = self.run_updater(installation, *QUIET_RUN, answers=[""])

        self.assert_status(result, 1)
        self.assertEqual(len(result.messages), 1, result.describe())
        self.assertIn(installation.shown(blocker), "\n".join(result.messages[0].lines))
        self.assertEqual(result.messages[0].buttons, "[OK]")
        self.assertNotIn(WINDOW_CAPTION_LINE, result.lines)
        self.assertTrue(os.path.isfile(blocker))


class RunFolders(InstallationTest):
    def test_a_file_named_like_a_run_folder_passes_its_number_on(self):
        installation = self.make_installation()
        os.makedirs(os.path.join(installation.data, "backup"))
        blocker = os.path.join(installation.data, "backup", today_stem() + "_1")
        with open(blocker, "w", encoding="utf-8") as stream:
            stream.write("a file of the user's\n")

        result = self.run_updater(installation, *QUIET_RUN)

        self.assert_status(result, 0)
        self.assert_messages(result, [])
        self.assertTrue(os.path.isdir(os.path.join(installation.data, "backup",
                                                   today_stem() + "_2")))
        self.assertTrue(os.path.isfile(blocker))

    def test_every_start_takes_the_lowest_free_number_of_the_day(self):
        installation = self.make_installation()
        stem = today_stem()
        for _ in range(3):
            self.assert_status(self.run_updater(installation, *QUIET_RUN), 0)
        self.assertEqual(installation.run_folders(), [f"{stem}_1", f"{stem}_2", f"{stem}_3"])

        shutil.rmtree(os.path.join(installation.data, "backup", f"{stem}_2"))
        self.assert_status(self.run_updater(installation, *QUIET_RUN), 0)
        self.assertEqual(installation.run_folders(), [f"{stem}_1", f"{stem}_2", f"{stem}_3"])


def tree_state(folder):
    """Every name below the folder with its kind, size and modification time."""
    state = {}
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(parent, name)
            facts = os.lstat(path)
            state[os.path.relpath(path, folder)] = (facts.st_mode, facts.st_size, facts.st_mtime_ns)
    return state


def busy_message(installation):
    return ("Обновление системы",
            ["Обновление системы уже выполняется для папки данных - "
             + installation.shown(installation.data),
             "Дождитесь его окончания и повторите запуск"], "[OK]")


class OneRunAtATime(InstallationTest):
    def test_second_start_on_the_data_folder_is_refused_until_the_first_ends(self):
        installation = self.make_installation()
        # Another workstation: a program folder of its own, the same data folder.
        workstation = self.make_installation()
        workstation.write_settings(installation.data)
        first = installation.start("/No_Inet")
        self.addCleanup(first.kill)
        first.expect(START_PROMPT)
        before = tree_state(installation.data)

        for name, other in (("double start", installation), ("another workstation", workstation)):
            with self.subTest(name):
                result = self.run_updater(other, *QUIET_RUN, answers=[""])

                self.assert_status(result, 75)
                self.assert_messages(result, [busy_message(installation)])
                self.assertNotIn(WINDOW_CAPTION_LINE, result.lines)
                self.assertEqual(tree_state(installation.data), before)

        first.send("")
        self.assert_status(first.finish(), 0)
        self.assert_status(self.run_updater(workstation, *QUIET_RUN), 0)
        self.assertEqual(installation.run_folders(), [today_stem() + "_1", today_stem() + "_2"])

    def test_no_change_of_the_lock_file_lets_a_second_run_in(self):
        installation = self.make_installation()
        workstation = self.make_installation()
        workstation.write_settings(installation.data)
        lock_file = os.path.join(installation.data, ".kvupdate.lock")
        first = installation.start("/No_Inet")
        self.addCleanup(first.kill)
        first.expect(START_PROMPT)

        # Under Wine the changes come from a Windows program, so that Windows'
        # sharing rules hold for them as they would on Windows.
        def remove():
            if WINE:
                installation.wine.run(["cmd", "/c", "del", installation.shown(lock_file)])
            else:
                os.remove(lock_file)

        def rename():
            if WINE:
                installation.wine.run(["cmd", "/c", "ren", installation.shown(lock_file),
                                       os.path.basename(lock_file) + ".old"])
            else:
                os.rename(lock_file, lock_file + ".old")

        for name, change in (("removed", remove), ("renamed", rename)):
            for runner, other in (("double start", installation), ("another workstation", workstation)):
                with self.subTest(name, runner=runner):
                    # Each change needs a lock file to work on.
                    if not os.path.exists(lock_file):
                        samples.write_file(lock_file, "")
                    change()
                    before = tree_state(installation.data)

                    result = self.run_updater(other, *QUIET_RUN, answers=[""])

                    self.assert_status(result, 75)
                    self.assert_messages(result, [busy_message(installation)])
                    self.assertEqual(tree_state(installation.data), before)

        first.send("")
        self.assert_status(first.finish(), 0)
        self.assertEqual(installation.run_folders(), [today_stem() + "_1"])

    def test_two_data_folders_sharing_one_program_folder_run_one_after_the_other(self):
        installation = self.make_installation()
        # Another user of the same program folder, with a data folder of their own.
        other_data = os.path.join(installation.root, "Data2")
        for folder in (other_data, os.path.join(other_data, "Шаблоны"), os.path.join(other_data, "DB")):
            os.makedirs(folder)
        samples.write_zip(installation.downloads("kv512.zip"), {"kv.exe": "kv 5.12\n"},
                          samples.PUBLISHED)
        first = installation.start("/No_Inet")
        self.addCleanup(first.kill)
        first.expect(START_PROMPT)
        # The first run has read its setting; the second one reads this.
        installation.write_settings(other_data)
        program_before = tree_state(installation.program)
        other_before = tree_state(other_data)

        result = self.run_updater(installation, *QUIET_RUN, answers=[""])

        self.assert_status(result, 75)
        self.assert_messages(result, [(
            "Обновление системы",
            ["Обновление системы уже выполняется из папки программы - "
             + installation.shown(installation.program),
             "Дождитесь его окончания и повторите запуск"], "[OK]")])
        self.assertEqual(tree_state(installation.program), program_before)
        self.assertEqual(tree_state(other_data), other_before)

        # The first run installs undisturbed, and the other user's runs next.
        first.send("")
        self.assert_status(first.finish(), 0)
        self.assert_file(os.path.join(installation.program, "kv.exe"), "kv 5.12\n")
        self.assert_status(self.run_updater(installation, *QUIET_RUN), 0)
        self.assertTrue(os.path.isdir(os.path.join(other_data, "backup")))

    def test_system_libraries_go_in_from_one_installation_at_a_time(self):
        # Two installations of their own that share the system folder.
        first = self.make_installation()
        second = self.make_installation()
        second.system = first.system
        library = os.path.join(first.system, "kvgrid.ocx")
        samples.write_file(library, "таблица 1\n", samples.INSTALLED)
        for installation, version in ((first, "2"), (second, "3")):
            samples.write_zip(installation.downloads("system.zip"),
                              {"kvgrid.ocx": f"таблица {version}\n"}, samples.PUBLISHED)
        running = first.start("/No_Inet", "/Silent")
        self.addCleanup(running.kill)
        running.expect("Перезаписать имеющийся файл?")
        running.expect("[Да] [Нет]")

        result = self.run_updater(second, *QUIET_RUN, answers=[""])

        self.assert_status(result, 2)
        self.assert_messages(result, [(
            "Обновление",
            [f"Системная папка {first.shown(first.system)} занята:",
             "в неё сейчас устанавливает библиотеки обновление другой установки.", "",
             f"Пакет {second.shown(second.downloads('system.zip'))} не установлен и оставлен "
             "в папке обновлений."],
            "[OK]")])
        self.assert_file(library, "таблица 1\n")
        self.assertTrue(os.path.isfile(second.downloads("system.zip")))

        running.send("Да")
        self.assert_status(running.finish(), 0)
        self.assert_file(library, "таблица 2\n")
        result = self.run_updater(second, *QUIET_RUN, answers=["Да"])
        self.assert_status(result, 0)
        self.assert_file(library, "таблица 3\n")

    def test_a_fatal_stop_lets_the_next_start_run(self):
        installation = self.make_installation()
        blocker = os.path.join(installation.data, "backup")
        with open(blocker, "w", encoding="utf-8") as stream:
            stream.write("not a folder\n")
        self.assert_status(self.run_updater(installation, *QUIET_RUN, answers=[""]), 1)

        os.remove(blocker)
        self.assert_status(self.run_updater(installation, *QUIET_RUN), 0)
        self.assertEqual(installation.run_folders(), [today_stem() + "_1"])

    def test_the_main_program_started_at_the_end_does_not_hold_the_lock(self):
        installation = self.make_installation()
        # A main program that keeps running after the updater has ended.
        if WINE:
            installation.extra_environment["KV_MODULE_LINGER_SECONDS"] = "60"
        else:
            samples.write_file(os.path.join(installation.program, "kv.exe"),
                               '#!/bin/sh\nprintf "%s\\n" "$$" > "$KV_START_MARKER"\n'
                               "exec sleep 60 </dev/null >/dev/null 2>&1\n", executable=True)

        self.assert_status(self.run_updater(installation, *QUIET_RUN, "/LoadKV"), 0)
        if WINE:
            # Ended with the installation's Wine prefix.
            self.assertIsNotNone(installation.wait_for_start_marker())
            self.assertIn("kv.exe", installation.wine.running_programs())
        else:
            main_program = self.wait_for_pid(installation.marker)
            self.addCleanup(os.kill, main_program, signal.SIGKILL)
            os.kill(main_program, 0)  # still running

        result = self.run_updater(installation, *QUIET_RUN)
        self.assert_status(result, 0)
        self.assert_messages(result, [])

    def wait_for_pid(self, marker, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(marker):
                with open(marker, encoding="utf-8") as stream:
                    content = stream.read()
                if content.endswith("\n"):
                    return int(content)
            time.sleep(0.05)
        self.fail("the main program was not started")


class FrontEndChoice(InstallationTest):
    @linux_only("Qt's platforms: the Windows build has no Qt")
    def test_a_qt_platform_that_shows_nothing_gets_the_terminal(self):
        # As in many CI containers: no display, QT_QPA_PLATFORM exported. A
        # window there would wait for ever on the report of the unknown option.
        for platform in ("offscreen", "minimal"):
            with self.subTest(platform):
                installation = self.make_installation()
                env = installation.environment()
                del env["KV_UI"]
                env["QT_QPA_PLATFORM"] = platform
                try:
                    completed = subprocess.run(
                        installation.command(["/Foo", *QUIET_RUN]), input=b"\n",
                        capture_output=True, env=env, cwd=installation.root, timeout=30)
                except subprocess.TimeoutExpired:
                    self.fail("kvupdate waited on a window nobody can see")
                lines = completed.stdout.decode("utf-8", "replace").splitlines()
                self.assertEqual(completed.returncode, 0, lines)
                self.assertEqual(lines[:3], [
                    "=== Сообщение ===",
                    "Заданныый параметр командной строки - '/Foo не опознан!", "[OK]"])
                self.assertIn(WINDOW_CAPTION_LINE, lines)


class UnzipLibrary(InstallationTest):
    def test_missing_everywhere_names_the_download_address(self):
        cases = [
            ("default address", "", "ftp://{server}/base_lib/OCX/vbuzip10.dll"),
            ("configured address", "UnzipLibraryAddress=ftp://files.example/lib/vbuzip10.dll\n",
             "ftp://files.example/lib/vbuzip10.dll"),
        ]
        for name, extra, address in cases:
            with self.subTest(name):
                installation = self.make_installation(library_in_program=False)
                installation.write_ini(installation.server_address, extra=extra)

                result = self.run_updater(installation, *QUIET_RUN, answers=[""])

                self.assert_status(result, 1)
                self.assert_messages(result, [(
                    "Базовые библиотеки",
                    ["Не найдена библиотека vbuzip10.dll", "",
                     "Списать библиотеку можно по адресу: "
                     + address.format(server=installation.server_address), "",
                     "Библиотека должна находится в системной папке Windows"],
                    "[OK]")])
                self.assertNotIn(WINDOW_CAPTION_LINE, result.lines)
                self.assertFalse(os.path.exists(os.path.join(installation.data, "backup")))

    def test_copied_from_the_program_folder_on_first_start(self):
        installation = self.make_installation()
        in_program = os.path.join(installation.program, "vbuzip10.dll")
        in_system = os.path.join(installation.system, "vbuzip10.dll")

        result = self.run_updater(installation, *QUIET_RUN)

        self.assert_status(result, 0)
        self.assert_messages(result, [])
        with open(in_program, "rb") as original, open(in_system, "rb") as copy:
            self.assertEqual(original.read(), copy.read())

        # From now on the system folder's copy is enough.
        os.remove(in_program)
        result = self.run_updater(installation, *QUIET_RUN)
        self.assert_status(result, 0)
        self.assert_messages(result, [])
        self.assertIn(WINDOW_CAPTION_LINE, result.lines)

    def test_refused_copy_reports_the_error_and_stops(self):
        installation = self.make_installation()
        # A system folder that is not there refuses the copy, even to root.
        shutil.rmtree(installation.system)

        result = self.run_updater(installation, *QUIET_RUN, answers=[""])

        self.assert_status(result, 1)
        self.assertEqual(len(result.messages), 1, result.describe())
        message = result.messages[0]
        self.assertEqual(message.caption, "Сообщение")
        self.assertEqual(message.lines[:2], [
            "Ошибка выполнения функции! Возможно у Вас нет прав администратора. Эти права "
            "требуются тоьлко для первого запуска, откройте соответствующие права и повторите "
            "попытку.", ""])
        self.assertEqual(len(message.lines), 5, message.lines)
        self.assertRegex(message.lines[2], r"^Описание: \S.* номер: -?\d+$")
        # The folder KV_SYSTEM_FOLDER chose; no word about the variable then.
        self.assertEqual(message.lines[3:],
                         ["", "Системная папка: " + installation.shown(installation.system)])
        self.assertEqual(message.buttons, "[OK]")
        self.assertNotIn(WINDOW_CAPTION_LINE, result.lines)
        self.assertFalse(os.path.exists(os.path.join(installation.data, "backup")))


class CommandLine(InstallationTest):
    def test_unrecognised_option_is_reported_and_the_start_goes_on(self):
        cases = [
            ("later piece", ["/No_Inet", "/Foo", "/Silent"], "Foo"),
            ("first piece, no slash", ["bar", "/No_Inet", "/Silent"], "bar"),
            ("first piece with its slash", ["/Bar", "/no_inet", "/SILENT"], "Bar"),
        ]
        for name, args, piece in cases:
            with self.subTest(name):
                installation = self.make_installation()

                result = self.run_updater(installation, *args, answers=[""])

                self.assert_status(result, 0)
                self.assert_messages(result, [(
                    "Сообщение",
                    [f"Заданныый параметр командной строки - '/{piece} не опознан!"], "[OK]")])
                # The start went on to the window, and /Silent ended it without a prompt.
                self.assertIn(WINDOW_CAPTION_LINE, result.lines)
                self.assertNotIn(START_PROMPT, result.lines)

    def test_message_answers_follow_the_terminal_contract(self):
        installation = self.make_installation()

        # OK alone has no cancel button: "esc" and an unknown word ask again.
        result = self.run_updater(installation, "/No_Inet", "/Foo", "/Silent",
                                  answers=["esc", "да", "Ok"])

        self.assert_status(result, 0)
        hint = "Наберите: OK; пустая строка — OK"
        self.assertEqual(result.lines[:7], [
            "=== Сообщение ===", "Заданныый параметр командной строки - '/Foo не опознан!",
            "[OK]", hint, "[OK]", hint, "[OK]"])
        self.assertEqual(result.lines[7], WINDOW_CAPTION_LINE)

    def test_yes_and_no_by_letter_on_either_keyboard(self):
        # The question before the download pass, answered with a letter; a
        # word that is no answer gets one line saying what to type. Да
        # connects to a port where nothing listens.
        hint = "Наберите: Да (y, д), Нет (n, н); пустая строка — Да; esc — Нет"
        cases = [(["n"], False, 0), (["Н"], False, 0), (["ок", "y"], True, 1), (["Д"], True, 0)]
        for answers, downloads, hints in cases:
            with self.subTest(" ".join(answers)):
                installation = self.make_installation()

                result = self.run_updater(installation, answers=["", *answers])

                self.assert_status(result, 69 if downloads else 0)
                self.assertEqual(result.messages[0].lines,
                                 ["Подключиться к Интернет и списать доступные обновления?"])
                self.assertEqual(result.lines.count(hint), hints)
                searched = [stage for stage in result.stages if stage.startswith("Поиск")]
                self.assertEqual(bool(searched), downloads)

    def test_trailing_separator_is_ignored(self):
        installation = self.make_installation()
        result = self.run_updater(installation, "/No_Inet", "/Silent", "/")
        self.assert_status(result, 0)
        self.assert_messages(result, [])
        self.assertIn(WINDOW_CAPTION_LINE, result.lines)
        self.assertNotIn(START_PROMPT, result.lines)

    def test_closed_output_does_not_stop_the_run(self):
        # A script that stops reading early (a pipe into head) must not kill
        # the updater: the run goes on and ends as usual.
        installation = self.make_installation()
        reader, writer = os.pipe()
        os.close(reader)
        try:
            completed = subprocess.run(installation.command(QUIET_RUN), stdin=subprocess.DEVNULL,
                                       stdout=writer, stderr=subprocess.DEVNULL,
                                       env=installation.environment(), cwd=installation.root,
                                       timeout=60)
        finally:
            os.close(writer)
        self.assertEqual(completed.returncode, 0)
        self.assertEqual(installation.run_folders(), [today_stem() + "_1"])


class HelpAndVersion(InstallationTest):
    def test_help_and_version_print_and_leave_the_installation_untouched(self):
        installation = self.make_installation()
        # A start would copy the library into the empty system folder and make
        # the backup root; with KV_UI=window and no display, making a window
        # would abort the process.
        env = dict(installation.environment(), KV_UI="window")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        before = tree_state(installation.root)
        version = re.compile(r"^kvupdate \d+\.\d+\.\d+$")
        usage_items = ["/UpdTempl", "/UpdDB", "/UpdSys", "/Silent", "/No_Inet", "/LoadKV",
                       "kvupdate.ini", "UpdateServer", "UpdatePassword",
                       SETTINGS_KEY if WINE else "Квелта.conf",
                       "Dir_book", "KV_SYSTEM_FOLDER", "KV_UI", "kvupdate.log",
                       "Код завершения:", "  0  ", "  1  ", "  2  ", "  69  ", "  75  ",
                       "  78  "]
        for args in (["--help"], ["-h"], ["/?"], ["/Silent", "--help"], ["--version"]):
            with self.subTest(" ".join(args)):
                completed = subprocess.run(installation.command(args), stdin=subprocess.DEVNULL,
                                           capture_output=True, env=env, cwd=installation.root,
                                           timeout=60)
                output = completed.stdout.decode("utf-8")
                self.assertEqual(completed.returncode, 0, output + completed.stderr.decode())
                if args == ["--version"]:
                    lines = output.split("\n")
                    self.assertRegex(lines[0], version)
                    self.assertEqual(lines[1:], ["Подписи: ключей подписи нет, архивы не проверяются", ""])
                else:
                    self.assertTrue(output.startswith("Использование: kvupdate"), output)
                    for item in usage_items:
                        self.assertIn(item, output)
                self.assertEqual(tree_state(installation.root), before)


if __name__ == "__main__":
    unittest.main()
