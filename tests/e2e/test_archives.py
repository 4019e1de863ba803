#!/usr/bin/python3
"""Archives as publishers really make them, through the real kvupdate: a
download folder that is no folder, and a templates package of a Windows
tool that separates its subfolders with "\\"."""

import os
import unittest
import zipfile

from kvinstall import PUBLISHED, InstallationTest, linux_only, samples, shown


class PublishedArchives(InstallationTest):
    @linux_only("a Unix symbolic link is a plain folder to a program under Wine; Windows' "
                "reparse points cannot be made from the Linux side")
    def test_an_updates_that_is_no_folder_is_reported_once_in_russian(self):
        server = self.make_server()
        for folder in ("kv", "mirv", "tolk"):
            os.makedirs(os.path.join(server.root, folder), exist_ok=True)
        samples.write_zip(os.path.join(server.root, "main", "templates.zip"),
                          {"Договор.dot": "договор 2024\n"}, PUBLISHED)
        installation = self.make_installation(server_address=server.address)
        updates = installation.downloads()
        if os.path.isdir(updates):
            os.rmdir(updates)
        os.symlink(os.path.join(installation.root, "nowhere"), updates)

        result = self.run_updater(installation, "/Silent", "/UpdTempl")

        self.assert_status(result, 2)
        self.assertEqual(len(result.messages), 1, result.describe())
        message = result.messages[0]
        self.assertEqual(message.lines[0], "Папка для обновлений " + updates)
        for line in message.lines:
            self.assertNotRegex(line, "[A-Za-z]{4,} [a-z]{3,}", result.describe())
        self.assertTrue(os.path.islink(updates))

    def test_backslash_folders_of_windows_tools_update_the_users_file(self):
        installation = self.make_installation()
        templates = os.path.join(installation.data, "Шаблоны")
        samples.write_file(os.path.join(templates, "Счёт-фактура.dot"), "счёт 2023\n")
        samples.write_zip(installation.downloads("templates.zip"),
                          {"счета\\Счёт-фактура.dot": "счёт 2024\n"}, PUBLISHED)

        result = self.run_updater(installation, "/Silent", "/No_Inet")

        self.assert_status(result, 0)
        self.assertEqual(sorted(os.listdir(templates)), ["Счёт-фактура.dot"])
        self.assert_file(os.path.join(templates, "Счёт-фактура.dot"), "счёт 2024\n")
        folders = installation.run_folders()
        self.assertEqual(len(folders), 1, folders)
        self.assert_file(os.path.join(installation.data, "backup", folders[0], "Шаблоны",
                                      "Счёт-фактура.dot"), "счёт 2023\n")


    def write_templates_with_a_link(self, installation):
        os.makedirs(installation.downloads(), exist_ok=True)
        with zipfile.ZipFile(installation.downloads("templates.zip"), "w") as archive:
            archive.writestr(zipfile.ZipInfo("Договор.dot", (2024, 3, 5, 14, 7, 0)),
                             "договор 2024\n")
            link = zipfile.ZipInfo("Ссылки/пароли.dot", (2024, 3, 5, 14, 7, 0))
            link.create_system = 3
            link.external_attr = 0o120777 << 16
            archive.writestr(link, "/etc/passwd")

    def test_a_link_in_a_package_is_named_once_and_the_rest_installed(self):
        installation = self.make_installation()
        templates = os.path.join(installation.data, "Шаблоны")
        self.write_templates_with_a_link(installation)

        result = self.run_updater(installation, "/Silent", "/No_Inet")

        self.assert_status(result, 2)
        self.assertEqual(len(result.messages), 1, result.describe())
        self.assertIn("ссылка не создаётся: Ссылки/пароли.dot", result.messages[0].lines)
        self.assertEqual(os.listdir(templates), ["Договор.dot"])
        self.assertFalse(os.path.exists(installation.downloads("templates.zip")))

        again = self.run_updater(installation, "/Silent", "/No_Inet")
        self.assert_status(again, 0)
        self.assertEqual(again.messages, [], again.describe())

    def test_a_folder_where_the_package_has_a_file_keeps_the_package_whole(self):
        installation = self.make_installation()
        templates = os.path.join(installation.data, "Шаблоны")
        samples.write_file(os.path.join(templates, "Накладная.dot"), "накладная 2023\n")
        os.makedirs(os.path.join(templates, "Договор.dot"))
        samples.write_zip(installation.downloads("templates.zip"),
                          {"Накладная.dot": "накладная 2024\n", "Договор.dot": "договор 2024\n"},
                          PUBLISHED)

        result = self.run_updater(installation, "/Silent", "/No_Inet")

        self.assert_status(result, 2)
        self.assertEqual(len(result.messages), 1, result.describe())
        text = "\n".join(result.messages[0].lines)
        self.assertIn("Договор.dot", text)
        self.assertIn("папку " + shown(os.path.join(templates, "Договор.dot")), text)
        self.assertNotIn("повреждён", text)
        self.assert_file(os.path.join(templates, "Накладная.dot"), "накладная 2023\n")
        self.assertTrue(os.path.exists(installation.downloads("templates.zip")))


if __name__ == "__main__":
    unittest.main()
