#!/usr/bin/python3
"""Update runs of the real kvupdate over explicit FTPS (UpdateTLS=1) against
vsftpd that requires TLS for the login and the data, with a certificate made
for the test; a certificate that does not verify; and an UpdateTLS value that
is neither 0 nor 1."""

import os
import shutil
import subprocess
import tempfile
import unittest

from kvinstall import (PASSWORD, PUBLISHED, REMAINING_SKIPPED, SOURCE_DIR, SYSTEM_PYTHON,
                       InstallationTest, UpdateServer, linux_only, samples, unused_port)

# Checked under Wine 8: Schannel there matches no certificate to an IP
# address, and the tests resolve no host name.
WINE_NAMES_NO_IP = ("Schannel under Wine never matches a certificate's name to an IP address, "
                    "and the tests resolve no host name")
WINE_NO_TLS_TRANSFER = ("a transfer over TLS under Wine waits until its time-out: Wine's Schannel "
                        "swallows the data connection's first bytes when they come with the "
                        "server's last handshake records")

VSFTPD_SCRIPT = os.path.join(SOURCE_DIR, "tests", "servers", "vsftpd_server.py")
FOLDER_BOX = ("Квелта", ["Не открывается папка", "", "", "Код: 0"], "[OK]")


def why_vsftpd_cannot_run():
    checked = subprocess.run([SYSTEM_PYTHON, VSFTPD_SCRIPT, "--check"], capture_output=True,
                             text=True)
    return None if checked.returncode == 0 else checked.stdout.strip() or checked.stderr.strip()


class TlsServer(UpdateServer):
    """tests/servers/vsftpd_server.py with TLS required, its CA in work/ca.pem."""

    def __init__(self, folder, password=PASSWORD, cert_name=None):
        work = os.path.join(folder, "work")
        self.ca_file = os.path.join(work, "ca.pem")
        options = ["--work", work, "--make-cert"]
        if cert_name:
            options += ["--cert-name", cert_name]
        super().__init__(os.path.join(folder, "srv"), password, script=VSFTPD_SCRIPT,
                         options=options)


class Ftps(InstallationTest):
    def setUp(self):
        problem = why_vsftpd_cannot_run()
        if problem:
            self.skipTest(f"vsftpd not run: {problem}")
        folder = tempfile.mkdtemp(prefix="kv-e2e-ftps-")
        self.addCleanup(shutil.rmtree, folder, True)
        self.server = TlsServer(folder)
        self.addCleanup(self.server.stop)
        samples.write_zip(os.path.join(self.server.root, "kv", "kv512.zip"),
                          {"kv.exe": samples.module_program("Квелта", "5.12")}, PUBLISHED)
        samples.write_zip(os.path.join(self.server.root, "main", "base_db.zip"),
                          {"Продукты.db": "Справочник продуктов, март 2024\n"}, PUBLISHED)
        for module in ("mirv", "tolk"):
            os.makedirs(os.path.join(self.server.root, module))

    @linux_only(WINE_NAMES_NO_IP + "; " + WINE_NO_TLS_TRANSFER)
    def test_module_and_package_installed_over_tls(self):
        installation = self.make_installation(server_address=self.server.address)
        installation.write_ini(self.server.address,
                               extra=f"UpdateTLS=1\nUpdateCAFile={self.server.ca_file}\n")

        result = self.run_updater(installation, "/Silent", "/UpdDB")

        self.assert_status(result, 0)
        self.assert_messages(result, [])
        self.assert_file(os.path.join(installation.program, "kv.exe"),
                         samples.module_program("Квелта", "5.12"))
        self.assert_file(os.path.join(installation.data, "DB", "Продукты.db"),
                         "Справочник продуктов, март 2024\n")
        self.assert_folder(installation.downloads(), [])

    @linux_only("Wine is not Windows here: its Schannel without a CA file accepts a "
                "certificate of a CA the system does not trust")
    def test_certificate_that_does_not_verify_installs_nothing(self):
        # The server's CA is not in the system's store.
        installation = self.make_installation(server_address=self.server.address)
        installation.write_ini(self.server.address, extra="UpdateTLS=1\n")
        kv_exe = os.path.join(installation.program, "kv.exe")
        with open(kv_exe, encoding="utf-8") as stream:
            installed = stream.read()

        result = self.run_updater(installation, "/Silent", "/UpdDB", answers=[""] * 10)

        self.assert_messages(result, [
            FOLDER_BOX,
            ("ftp-подключение", ["Ошибка подключения!", "12045"], "[OK]"),
            ("Обновление системы",
             [f"Сертификат сервера обновлений {self.server.address} не прошёл проверку: он не "
              "выдан доверенным центром сертификации (доверенные сертификаты задаёт ключ "
              f"UpdateCAFile в файле {installation.shown(installation.ini_path())}).",
             REMAINING_SKIPPED],
             "[OK]")])
        self.assert_file(kv_exe, installed)
        self.assertFalse(os.path.exists(os.path.join(installation.data, "DB", "Продукты.db")))


class AnotherAuthority(InstallationTest):
    """UpdateCAFile naming a CA that did not sign the server's certificate:
    the certificate is refused and nothing is fetched, on Windows too. The
    server is reached as localhost, which libcurl resolves by itself (no DNS),
    so that Schannel under Wine can match the certificate's name."""

    def test_certificate_of_another_authority_installs_nothing(self):
        problem = why_vsftpd_cannot_run()
        if problem:
            self.skipTest(f"vsftpd not run: {problem}")
        folder = tempfile.mkdtemp(prefix="kv-e2e-ftps-other-ca-")
        self.addCleanup(shutil.rmtree, folder, True)
        server = TlsServer(os.path.join(folder, "server"), cert_name="DNS:localhost,IP:127.0.0.1")
        self.addCleanup(server.stop)
        samples.write_zip(os.path.join(server.root, "kv", "kv512.zip"),
                          {"kv.exe": samples.module_program("Квелта", "5.12")}, PUBLISHED)
        other = os.path.join(folder, "other-ca.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=Другой центр", "-keyout", os.path.join(folder, "other.key"),
                        "-out", other], check=True, capture_output=True)
        address = f"localhost:{server.port}"
        installation = self.make_installation(server_address=address)
        installation.write_ini(address, extra="UpdateTLS=1\n"
                                              f"UpdateCAFile={installation.shown(other)}\n")
        kv_exe = os.path.join(installation.program, "kv.exe")
        with open(kv_exe, "rb") as stream:
            installed = stream.read()

        result = self.run_updater(installation, "/Silent", answers=[""] * 10)

        self.assert_status(result, 69)
        refusals = [m for m in result.messages if REMAINING_SKIPPED in m.lines]
        self.assertEqual(len(refusals), 1, result.describe())
        self.assertIn("не прошёл проверку", refusals[0].lines[0], result.describe())
        with open(kv_exe, "rb") as stream:
            self.assertEqual(stream.read(), installed)
        self.assertFalse(os.path.exists(installation.downloads("kv512.zip")))


PYFTPDLIB_TLS_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "tls_pyftpdlib_server.py")


class DataConnectionsFailUnderTls(InstallationTest):
    """A server whose login works over TLS but whose data connections fail
    under it: the first listing's failure ends the download pass with the
    once-only message, as a login that fails does."""

    @linux_only(WINE_NAMES_NO_IP)
    def test_reported_once_and_the_install_pass_runs(self):
        folder = tempfile.mkdtemp(prefix="kv-e2e-tlsdata-")
        self.addCleanup(shutil.rmtree, folder, True)
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
        both = os.path.join(folder, "both.pem")
        with open(both, "w", encoding="ascii") as out:
            for part in (cert, key):
                with open(part, encoding="ascii") as stream:
                    out.write(stream.read())
        server = UpdateServer(os.path.join(folder, "srv"), script=PYFTPDLIB_TLS_SCRIPT,
                              options=("--cert", both))
        self.addCleanup(server.stop)
        for module in ("kv", "mirv", "tolk", "main"):
            os.makedirs(os.path.join(server.root, module))
        samples.write_zip(os.path.join(server.root, "kv", "kv600.zip"),
                          {"kv.exe": samples.module_program("Квелта", "6.0")}, PUBLISHED)
        installation = self.make_installation(server_address=server.address)
        installation.write_ini(server.address, extra=f"UpdateTLS=1\nUpdateCAFile={cert}\n")
        samples.write_zip(installation.downloads("kv512.zip"),
                          {"kv.exe": samples.module_program("Квелта", "5.12")}, PUBLISHED)

        result = self.run_updater(installation, "/Silent", "/UpdDB", answers=[""] * 6)

        self.assert_status(result, 69)
        listing_failures = [m for m in result.messages if m.caption == "ftp-подключение"]
        self.assertEqual(len(listing_failures), 1, result.describe())
        once = [m for m in result.messages if REMAINING_SKIPPED in m.lines]
        self.assertEqual(len(once), 1, result.describe())
        self.assertEqual(once[0].lines[0],
                         f"С сервером обновлений {server.address} не установлено защищённое "
                         "соединение: сервер не поддерживает TLS или отказал в нём, или "
                         "прокси-сервер не пропустил защищённое соединение (ключ UpdateTLS "
                         f"в файле {installation.shown(installation.ini_path())}).")
        self.assertEqual(len(result.messages), 2, result.describe())
        # What lay in the download folder is installed all the same.
        self.assert_file(os.path.join(installation.program, "kv.exe"),
                         samples.module_program("Квелта", "5.12"))


class MalformedTlsSetting(InstallationTest):
    def test_reported_once_and_no_connection_made(self):
        # Nothing listens on the port: a connection attempt would show its
        # own messages. What already lies in the download folder is installed.
        installation = self.make_installation()
        installation.write_ini(f"127.0.0.1:{unused_port()}", extra="UpdateTLS=yes\n")
        samples.write_zip(installation.downloads("kv512.zip"),
                          {"kv.exe": samples.module_program("Квелта", "5.12")}, PUBLISHED)

        result = self.run_updater(installation, "/Silent", "/UpdDB", answers=[""] * 4)

        ini = installation.shown(installation.ini_path())
        self.assert_messages(result, [(
            "Обновление системы",
            [f'В файле {ini} ключ UpdateTLS имеет значение "yes": допустимы 0 и 1.',
             "Обновления с сервера не загружаются."],
            "[OK]")])
        self.assertEqual([stage for stage in result.stages if stage.startswith("Поиск")], [])
        self.assert_file(os.path.join(installation.program, "kv.exe"),
                         samples.module_program("Квелта", "5.12"))


if __name__ == "__main__":
    unittest.main()
