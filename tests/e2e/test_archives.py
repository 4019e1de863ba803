#!/usr/bin/python3
"""Archives as publishers really make them, through the real kvupdate: a
download folder that is no folder, and a templates package of a Windows
tool that separates its subfolders with "\\"."""

import os
import unittest

from kvinstall import PUBLISHED, InstallationTest, samples


class PublishedArchives(InstallationTest):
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


if __name__ == "__main__":
    unittest.main()
