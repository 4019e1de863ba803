#!/usr/bin/python3
"""kvupdate.ini set up wrongly, as an administrator might: the real kvupdate
says what is wrong in one message that names the file and the key, asks
nothing, connects nowhere, and still installs what the download folder holds."""

import os
import socket
import threading
import unittest

from kvinstall import (INSTALL_STAGES, PASSWORD, PUBLISHED, START_PROMPT, InstallationTest,
                       samples)

NOT_FETCHED = "Обновления с сервера не загружаются."
EXPECTED_ADDRESS = " (нужно имя или IP-адрес сервера, за которым может идти :порт от 1 до 65535)"
SERVER_KEYS = "ключи UpdateServer и UpdatePassword раздела [Update]"
INVALID_SERVER = ("В файле {ini} ключ UpdateServer задан с ошибкой: нужно имя или IP-адрес сервера, "
                  'за которым может идти :порт от 1 до 65535, без "ftp://", имени пользователя, '
                  "пароля, папки и пробелов (значение ключа не показывается: в нём может быть "
                  "пароль).")


class ConnectionCounter:
    """A listening socket on 127.0.0.1 that counts the connections made to it."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen()
        self.socket.settimeout(0.1)
        self.port = self.socket.getsockname()[1]
        self.count = 0
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopped.is_set():
            try:
                connection, _ = self.socket.accept()
            except socket.timeout:
                continue
            self.count += 1
            connection.close()

    def stop(self):
        self.stopped.set()
        self.thread.join(timeout=10)
        self.socket.close()


class Misconfigured(InstallationTest):
    def setUp(self):
        self.counter = ConnectionCounter()
        self.addCleanup(self.counter.stop)

    def installation_with_an_earlier_download(self):
        installation = self.make_installation()
        samples.write_zip(installation.downloads("kv512.zip"),
                          {"kv.exe": samples.module_program("Квелта", "5.12")}, PUBLISHED)
        return installation

    def write_config(self, installation, content):
        ini = installation.ini_path()
        os.remove(ini)
        if content is None:
            return
        if content is IsADirectoryError:
            os.mkdir(ini)
            return
        samples.write_file(ini, content)

    def assert_reported_and_installed(self, result, installation, lines):
        # A configuration problem: fix the file, whatever else the run did.
        self.assert_status(result, 78)
        self.assert_messages(result, [("Обновление системы", lines + [NOT_FETCHED], "[OK]")])
        self.assertEqual(result.stages, INSTALL_STAGES, result.describe())
        self.assert_file(os.path.join(installation.program, "kv.exe"),
                         samples.module_program("Квелта", "5.12"))
        self.assertEqual(self.counter.count, 0, "a connection was made")
        self.assert_logged(installation, lines)

    def assert_logged(self, installation, lines):
        """The run's record holds the report, its answer and the status 78."""
        folders = installation.run_folders()
        self.assertEqual(len(folders), 1, folders)
        with open(os.path.join(installation.data, "backup", folders[0], "kvupdate.log"),
                  encoding="utf-8") as stream:
            log = stream.read()
        self.assertNotIn(PASSWORD, log)
        report = "Сообщение «Обновление системы»: " + " | ".join(lines + [NOT_FETCHED])
        self.assertIn(report + "\n", log)
        self.assertIn("Ответ: [OK]", log)
        self.assertRegex(log, r"Конец: код завершения 78 \(ошибка в настройке: обновления не "
                              r"загружались: файл .*kvupdate\.ini не годится\)\n$")

    def test_each_misconfiguration_is_named_and_nothing_is_fetched(self):
        port = self.counter.port
        cases = [
            ("missing file", None,
             ["Не найден файл {ini}, в котором задаются сервер обновлений и его пароль "
              f"({SERVER_KEYS})."]),
            ("the keys in another section",
             f"[Updates]\nUpdateServer=127.0.0.1:{port}\nUpdatePassword={PASSWORD}\n",
             ["В файле {ini} нет раздела [Update] с ключами UpdateServer и UpdatePassword."]),
            ("no UpdateServer", f"[Update]\nUpdatePassword={PASSWORD}\n",
             ["В файле {ini} нет ключа UpdateServer в разделе [Update]."]),
            # No part of a value that is no address is repeated, whatever it
            # holds; run_updater and the log check look for the password.
            ("a port that is no number",
             f"[Update]\nUpdateServer=127.0.0.1:abc\nUpdatePassword={PASSWORD}\n", [INVALID_SERVER]),
            ("an empty port", f"[Update]\nUpdateServer=127.0.0.1:\nUpdatePassword={PASSWORD}\n",
             [INVALID_SERVER]),
            ("a URL", f"[Update]\nUpdateServer=ftp://127.0.0.1:{port}\nUpdatePassword={PASSWORD}\n",
             [INVALID_SERVER]),
            ("a blank inside",
             f"[Update]\nUpdateServer=127.0.0.1 :{port}\nUpdatePassword={PASSWORD}\n",
             [INVALID_SERVER]),
            ("the password where the port goes",
             f"[Update]\nUpdateServer=127.0.0.1:{PASSWORD}\nUpdatePassword={PASSWORD}\n",
             [INVALID_SERVER]),
            ("the password after a blank",
             f"[Update]\nUpdateServer=127.0.0.1 {PASSWORD}\nUpdatePassword={PASSWORD}\n",
             [INVALID_SERVER]),
            ("no UpdatePassword", f"[Update]\nUpdateServer=127.0.0.1:{port}\n",
             ["В файле {ini} нет ключа UpdatePassword в разделе [Update]."]),
            ("the password in the address",
             f"[Update]\nUpdateServer=updates:{PASSWORD}@127.0.0.1:{port}\nUpdatePassword={PASSWORD}\n",
             [INVALID_SERVER]),
            ("two problems at once", "[Update]\nUpdateServer=\nUpdateTLS=да\n",
             ["В файле {ini} ключ UpdateServer пуст" + EXPECTED_ADDRESS + ".",
              "В файле {ini} нет ключа UpdatePassword в разделе [Update].",
              'В файле {ini} ключ UpdateTLS имеет значение "да": допустимы 0 и 1.']),
        ]
        for name, content, lines in cases:
            with self.subTest(name):
                installation = self.installation_with_an_earlier_download()
                self.write_config(installation, content)

                result = self.run_updater(installation, "/Silent", "/UpdDB", answers=[""] * 2)

                ini = installation.shown(installation.ini_path())
                self.assert_reported_and_installed(result, installation,
                                                   [line.format(ini=ini) for line in lines])

    def test_the_report_takes_the_place_of_the_question(self):
        installation = self.installation_with_an_earlier_download()
        self.write_config(installation, None)

        result = self.run_updater(installation, answers=["", ""])

        self.assertIn(START_PROMPT, result.lines)
        self.assert_reported_and_installed(result, installation, [
            f"Не найден файл {installation.shown(installation.ini_path())}, в котором задаются сервер обновлений и его "
            f"пароль ({SERVER_KEYS})."])

    def test_without_downloads_the_file_is_not_needed(self):
        installation = self.installation_with_an_earlier_download()
        self.write_config(installation, None)

        result = self.run_updater(installation, "/Silent", "/No_Inet")

        self.assert_status(result, 0)
        self.assert_messages(result, [])
        self.assertEqual(result.stages, INSTALL_STAGES)
        self.assert_file(os.path.join(installation.program, "kv.exe"),
                         samples.module_program("Квелта", "5.12"))


if __name__ == "__main__":
    unittest.main()
