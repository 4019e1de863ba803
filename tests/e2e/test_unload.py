#!/usr/bin/python3
"""How the real kvupdate ends: starting the main program with /LoadKV, the
window closed at the start prompt, and a fatal stop in the middle of a run."""

import os
import shutil
import unittest

from kvinstall import (CONNECT_QUESTION, INSTALL_STAGES, PUBLISHED, START_PROMPT,
                       WINDOW_CAPTION_LINE, InstallationTest, samples, shown)

QUIET_RUN = ("/No_Inet", "/Silent")


class MainProgram(InstallationTest):
    def test_kv_exe_is_started_before_the_display_name_and_only_with_loadkv(self):
        installation = self.make_installation(modules=False)
        installation.add_module("kv.exe", "kv.exe")
        installation.add_module("Квелта.exe", "Квелта.exe")
        installation.add_module("mirv.exe", "Мирва")
        installation.add_module("tolk.exe", "Толка")

        without = installation.use_start_marker("without-loadkv.txt")
        self.assert_status(self.run_updater(installation, *QUIET_RUN), 0)
        with_loadkv = installation.use_start_marker("with-loadkv.txt")
        result = self.run_updater(installation, *QUIET_RUN, "/LoadKV")

        self.assert_status(result, 0)
        self.assertEqual(installation.wait_for_start_marker(with_loadkv), ["kv.exe 1.0", "0", ""])
        # The first run ended long before the second one's start was seen.
        self.assertFalse(os.path.exists(without), "started without /LoadKV")

        os.remove(os.path.join(installation.program, "kv.exe"))
        display_name = installation.use_start_marker("display-name.txt")
        self.assert_status(self.run_updater(installation, *QUIET_RUN, "/LoadKV"), 0)
        self.assertEqual(installation.wait_for_start_marker(display_name),
                         ["Квелта.exe 1.0", "0", ""])

    def test_neither_main_program_present_ends_quietly(self):
        installation = self.make_installation(modules=False)
        installation.add_module("mirv.exe", "Мирва")
        installation.add_module("tolk.exe", "Толка")

        result = self.run_updater(installation, *QUIET_RUN, "/LoadKV", answers=[""])

        # The missing module could not be updated.
        self.assert_status(result, 2)
        # Only the installer's report of the missing module, none at the end.
        self.assert_messages(result, [(
            "Обновление",
            ["Не найден исполняющий модуль для обновлений "
             + shown(os.path.join(installation.program, "Квелта.exe")),
             "", "Модуль: mUpd", "", "Процедура: Update"],
            "[OK]")])
        self.assertEqual(result.stages, INSTALL_STAGES)


class EndsOfTheRun(InstallationTest):
    def test_window_closed_at_the_start_prompt_updates_nothing(self):
        installation = self.make_installation()
        archive = installation.downloads("kv512.zip")
        samples.write_zip(archive, {"kv.exe": samples.module_program("Квелта", "5.12")}, PUBLISHED)

        # A box ticked, then end of input at the prompt: the window closed
        # through its frame.
        result = self.run_updater(installation, "/LoadKV", "/UpdDB", answers=["с"])

        self.assert_status(result, 0)
        self.assertIn(WINDOW_CAPTION_LINE, result.lines)
        self.assertIn("[x]Обновить базы данных", result.lines)
        self.assertEqual(result.lines.count("[ ]Обновить системные файлы"), 1, result.describe())
        self.assertEqual(result.lines.count("[x]Обновить системные файлы"), 1, result.describe())
        self.assertIn(START_PROMPT, result.lines)
        self.assert_messages(result, [])
        self.assertEqual(result.stages, [])
        self.assertEqual(installation.wait_for_start_marker(), ["Квелта 1.0", "0", ""])
        self.assertTrue(os.path.isfile(archive))
        # Nothing was backed up or shown: the start leaves no run folder.
        self.assertEqual(installation.run_folders(), [])

    def test_fatal_stop_in_the_middle_of_the_run(self):
        installation = self.make_installation()
        archive = installation.downloads("kv512.zip")
        samples.write_zip(archive, {"kv.exe": samples.module_program("Квелта", "5.12")}, PUBLISHED)
        stopped = installation.use_start_marker("after-stop.txt")

        session = installation.start("/LoadKV")
        session.expect(START_PROMPT)
        # The run folder goes while the window waits: the first backup stops the run.
        run_folder = os.path.join(installation.data, "backup", installation.run_folders()[0])
        shutil.rmtree(run_folder)
        session.send("")
        session.expect("[Да] [Нет]")
        session.send("нет")
        session.expect("[OK]")
        session.send("")
        result = session.finish()
        self.assert_password_hidden(result)

        self.assert_status(result, 1)
        self.assertEqual(result.stages, INSTALL_STAGES[:1])
        self.assert_messages(result, [
            CONNECT_QUESTION,
            ("Обновление", ["Папка резервной копии " + shown(run_folder), "не обнаружена! ", "",
                            "обновление системы остановлено!"], "[OK]")])
        self.assert_file(os.path.join(installation.program, "kv.exe"),
                         samples.module_program("Квелта", "1.0"))
        self.assertTrue(os.path.isfile(archive))

        # The next start works, and starts the main program; the stopped one did not.
        started = installation.use_start_marker("next-start.txt")
        self.assert_status(self.run_updater(installation, *QUIET_RUN, "/LoadKV"), 0)
        self.assertEqual(installation.wait_for_start_marker(started)[0], "Квелта 5.12")
        self.assertFalse(os.path.exists(stopped), "the main program was started after a fatal stop")


if __name__ == "__main__":
    unittest.main()
