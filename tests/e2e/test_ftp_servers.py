#!/usr/bin/python3
"""Update runs of the real kvupdate against FTP servers that list and log in
as other makers' servers do: LIST output of `ls` under a Russian locale, MLSD
refused, and a refused login counted on the server's side."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from kvinstall import (PASSWORD, PUBLISHED, REMAINING_SKIPPED, SOURCE_DIR, SYSTEM_PYTHON,
                       InstallationTest, samples, stop_server_process)

SERVER_SCRIPT = os.path.join(SOURCE_DIR, "tests", "servers", "ftp_server.py")


class LoggingServer:
    """The download tests' pyftpdlib on a free port of 127.0.0.1, with the
    given options, logging every command it receives."""

    def __init__(self, folder, options, password=PASSWORD):
        self.root = os.path.join(folder, "srv")
        self.log = os.path.join(folder, "commands.log")
        root = self.root
        self.process = subprocess.Popen(
            [SYSTEM_PYTHON, SERVER_SCRIPT, "pyftpdlib", root, "--log", self.log, *options],
            env={**os.environ, "KV_FTP_PASSWORD": password},
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.match(r"^PORT (\d+)$", line.strip())
        if not match:
            self.stop()
            raise RuntimeError(f"the FTP server did not start: {line!r}")
        self.address = f"127.0.0.1:{match.group(1)}"

    def commands(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as stream:
            return stream.read().splitlines()

    def stop(self):
        stop_server_process(self.process)


class OtherServers(InstallationTest):
    def make_logging_server(self, options, password=PASSWORD):
        folder = tempfile.mkdtemp(prefix="kv-e2e-server-")
        self.addCleanup(shutil.rmtree, folder, True)
        for module in ("kv", "mirv", "tolk"):
            os.makedirs(os.path.join(folder, "srv", module))
        server = LoggingServer(folder, options, password)
        self.addCleanup(server.stop)
        return server

    def test_module_updated_from_a_russian_ls_listing_and_where_mlsd_is_refused(self):
        cases = [
            ("LIST of ls under ru_RU, no MLSD", ["--no-mlsd", "--russian-ls"], "LIST"),
            ("MLSD refused with 550", ["--refuse-mlsd"], "LIST"),
            ("MLSD", [], "MLSD"),
        ]
        for name, options, listed_with in cases:
            with self.subTest(name):
                server = self.make_logging_server(options)
                samples.write_zip(os.path.join(server.root, "kv", "kv512.zip"),
                                  {"kv.exe": samples.module_program("Квелта", "5.12")}, PUBLISHED)
                installation = self.make_installation(server_address=server.address)

                result = self.run_updater(installation, "/Silent")

                self.assert_status(result, 0)
                self.assert_messages(result, [])
                self.assert_file(os.path.join(installation.program, "kv.exe"),
                                 samples.module_program("Квелта", "5.12"))
                self.assertIn(listed_with, [line.split(" ")[0] for line in server.commands()])

    def test_refused_login_is_tried_once_in_the_whole_run(self):
        server = self.make_logging_server([], password="other")
        installation = self.make_installation(server_address=server.address)

        result = self.run_updater(installation, "/Silent", "/UpdDB", answers=[""] * 4)

        self.assert_status(result, 69)
        # The record says what happened: a refused login, not a server away.
        with open(os.path.join(installation.data, "backup", installation.run_folders()[0],
                               "kvupdate.log"), encoding="utf-8") as stream:
            log = stream.read()
        self.assertIn("Не выполнено: сервер обновлений отказал во входе (номер 12014)\n", log)
        self.assertNotIn("недоступен (номер", log)
        self.assertTrue(log.endswith("Конец: код завершения 69 (сервер обновлений недоступен или "
                                     "отказал во входе: сервер обновлений отказал во входе (номер "
                                     "12014))\n"), log)
        self.assert_messages(result, [
            ("Квелта", ["Не открывается папка", "", "", "Код: 0"], "[OK]"),
            ("ftp-подключение", ["Ошибка подключения!", "12014"], "[OK]"),
            ("Обновление системы",
             [f"Сервер обновлений {server.address} не принял вход: неверный пароль учётной записи "
              f"updates (ключ UpdatePassword в файле {installation.shown(installation.ini_path())}).",
              REMAINING_SKIPPED], "[OK]")])
        # Three modules and one package, but the refusal ends the downloads:
        # a server that counts failed logins sees one.
        self.assertEqual(server.commands().count("PASS"), 1, server.commands())


if __name__ == "__main__":
    unittest.main()
