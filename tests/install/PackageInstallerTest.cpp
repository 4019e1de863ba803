/*
 * Checks how InstallPackage unpacks a named archive from the download folder into a subfolder of
 * the data folder. Entries lose their own folders on the way, and a file about to be replaced is
 * first copied to the subfolder of the same name in the run backup folder. A test prepares the
 * files and the package, runs the install, then compares the data subfolder, the copies, the
 * reports in frontEnd and whether the package is still there. Packages found unfit beforehand must
 * leave the data and the backup folder untouched, while a failure during extraction may come after
 * copies were made.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "install/PackageInstaller.h"
#include "platform/files/Files.h"
#include "run/SharedValues.h"
#include "tests/install/InstallFixture.h"

namespace kv::test {
namespace {

using namespace kv::mUpd;

// The two helpers give the live path and the backup path of one template. Both use the same
// subfolder name, because the backup mirrors the layout of the data folder.
class PackageInstaller : public InstallTest {
protected:
    std::string Templates(const std::string& name) const { return Data("Шаблоны/" + name); }
    std::string TemplatesBackup(const std::string& name) const {
        return RunFolder("Шаблоны/" + name);
    }
};

TEST_F(PackageInstaller, EveryEntryFlatIntoTheSubfolderWithCopiesOfWhatItReplaces) {
    WriteFile(Templates("invoice.dot"), "old invoice");
    WriteFile(Templates("report.dot"), "old report");
    WriteFile(Templates("kept.dot"), "untouched");
    // The entries cover a plain replacement, a replacement from a nested path and a new file. The
    // first two get copies; menu.dot had nothing to save, and kept.dot is not in the package.
    MakeZip(Download("templates.zip"), {{"invoice.dot", "new invoice"},
                                        {"a/b/report.dot", "new report"},
                                        {"menu.dot", "new menu"}});

    InstallPackage("templates.zip", "Шаблоны");

    EXPECT_TRUE(frontEnd.messages.empty());
    EXPECT_GE(frontEnd.repaints, 1);  // the window is kept painted meanwhile
    EXPECT_EQ(FolderContents(Data("Шаблоны")),
              (Names{"invoice.dot", "kept.dot", "menu.dot", "report.dot"}));
    EXPECT_EQ(ReadFile(Templates("invoice.dot")), "new invoice");
    EXPECT_EQ(ReadFile(Templates("report.dot")), "new report");
    EXPECT_EQ(ReadFile(Templates("menu.dot")), "new menu");
    EXPECT_EQ(ReadFile(Templates("kept.dot")), "untouched");
    EXPECT_EQ(FolderContents(RunFolder("Шаблоны")), (Names{"invoice.dot", "report.dot"}));
    EXPECT_EQ(ReadFile(TemplatesBackup("invoice.dot")), "old invoice");
    EXPECT_EQ(ReadFile(TemplatesBackup("report.dot")), "old report");
    EXPECT_FALSE(FileExists(Download("templates.zip")));
}

// An entry path of 154 letters (279 bytes) in a folder: its whole bare name
// is looked for, backed up and replaced.
TEST_F(PackageInstaller, LongCyrillicNamesAreBackedUpAndReplacedWhole) {
    // In UTF-8 the bare name takes 231 bytes and the folder in front of it 48, which makes the 279
    // of the whole path. The path is thus longer than the 255 bytes that common Linux file systems
    // allow for one name, while the bare name fits; measuring or cutting the path instead would
    // lose part of the name.
    const std::string card =
        "Технологическая карта блюда «Суп-пюре из тыквы со сливками и гренками» "
        "для банкетного меню зимнего сезона 2026 (исправленная).doc";
    WriteFile(Templates(card), "edited by the user");
    MakeZip(Download("templates.zip"), {{"Калькуляционные карточки/" + card, "new card"}});

    InstallPackage("templates.zip", "Шаблоны");

    EXPECT_TRUE(frontEnd.messages.empty());
    EXPECT_EQ(FolderContents(Data("Шаблоны")), (Names{card}));
    EXPECT_EQ(ReadFile(Templates(card)), "new card");
    EXPECT_EQ(ReadFile(TemplatesBackup(card)), "edited by the user");
    EXPECT_FALSE(FileExists(Download("templates.zip")));
}

// A bare name longer than the file system holds cannot be installed: the
// package is refused with the name before anything is written.
TEST_F(PackageInstaller, NameTooLongForTheFileSystemKeepsThePackageUntouched) {
    std::string tooLong;
    for (int i = 0; i < 130; ++i) tooLong += "я";  // 260 bytes
    WriteFile(Templates("invoice.dot"), "old invoice");
    // The acceptable entry stands first, so installing entry by entry would already have replaced
    // invoice.dot before reaching the long name. It stays old because the names are checked ahead
    // of the writing.
    MakeZip(Download("templates.zip"),
            {{"invoice.dot", "new invoice"}, {"Карточки/" + tooLong + ".doc", "card"}});

    InstallPackage("templates.zip", "Шаблоны");

    ExpectOneReportNaming(Download("templates.zip"));
    const std::string& text = frontEnd.messages[0].text;
    // The reported name is the bare one, 260 + 4 = 264 bytes, without its folder in the package.
    // The "\r" on both sides shows that it is given whole, on a line of its own.
    EXPECT_NE(text.find("содержит файл с именем длиннее, чем допускает файловая система папки " +
                        Data("Шаблоны") + ":\r" + tooLong + ".doc\r"),
              std::string::npos)
        << text;
    EXPECT_EQ(FolderContents(Data("Шаблоны")), (Names{"invoice.dot"}));
    EXPECT_EQ(ReadFile(Templates("invoice.dot")), "old invoice");
    EXPECT_TRUE(FolderContents(RunFolder("Шаблоны")).empty());
    EXPECT_TRUE(FileExists(Download("templates.zip")));
}

TEST_F(PackageInstaller, FileOfA250ByteNameIsBackedUpAndReplaced) {
    // The opening words take 42 bytes and each added letter 2, so the loop lands exactly on 246
    // after 102 letters; ".doc" makes it 250. That leaves five bytes below the usual limit of 255,
    // so a working name made by adding a longer suffix to this one would not fit.
    std::string name = "Технологическая карта ";
    while (name.size() < 246) name += "щ";
    name += ".doc";
    ASSERT_EQ(name.size(), 250u);
    WriteFile(Templates(name), "edited by the user");
    MakeZip(Download("templates.zip"), {{name, "new template"}});

    InstallPackage("templates.zip", "Шаблоны");

    // The streamed text is evaluated only when the expectation fails, that is, when a message
    // exists, so indexing the first one is valid here.
    EXPECT_TRUE(frontEnd.messages.empty()) << frontEnd.messages[0].text;
    EXPECT_EQ(ReadFile(TemplatesBackup(name)), "edited by the user");
    EXPECT_EQ(ReadFile(Templates(name)), "new template");
    EXPECT_EQ(FolderContents(Data("Шаблоны")), (Names{name}));
    EXPECT_EQ(FolderContents(RunFolder("Шаблоны")), (Names{name}));
    EXPECT_FALSE(FileExists(Download("templates.zip")));
}

TEST_F(PackageInstaller, TwoEntriesOfOneNameBackUpTheFileAsItWasBefore) {
    WriteFile(Data("DB/base.db"), "old base");
    // Both entries become DB/base.db once their folders are dropped, and the later one remains.
    MakeZip(Download("base_db.zip"), {{"x/base.db", "first"}, {"y/base.db", "second"}});
    InstallPackage("base_db.zip", "DB");
    EXPECT_TRUE(frontEnd.messages.empty());
    EXPECT_EQ(FolderContents(Data("DB")), (Names{"base.db"}));
    EXPECT_EQ(ReadFile(Data("DB/base.db")), "second");
    // Copying again before the second entry would have put "first" here and lost the user's file.
    EXPECT_EQ(ReadFile(RunFolder("DB/base.db")), "old base");
}

TEST_F(PackageInstaller, AbsentPackageDoesNothingAndNewFilesLeaveAnEmptyBackupFolder) {
    std::filesystem::create_directories(FsPath(Data("Шаблоны")));
    MakeZip(Download("templates.zip"), {{"menu.dot", "new menu"}});
    InstallPackage("templates.zip", "Шаблоны");
    // No such package was made: the call returns without a report and creates neither the data
    // subfolder nor a backup subfolder for DB.
    InstallPackage("base_db.zip", "DB");
    EXPECT_TRUE(frontEnd.messages.empty());
    EXPECT_EQ(ReadFile(Templates("menu.dot")), "new menu");
    // The backup subfolder appears even though menu.dot replaced nothing, so it is no sign that
    // copies were made.
    EXPECT_EQ(FolderContents(Folders().RunBackupFolder), (Names{"Шаблоны"}));
    EXPECT_TRUE(FolderContents(RunFolder("Шаблоны")).empty());
    EXPECT_FALSE(FolderExists(Data("DB")));
}

TEST_F(PackageInstaller, WithoutRunFolderThePackageWaitsForTheNextRun) {
    Folders().RunBackupFolder.clear();
    WriteFile(Templates("invoice.dot"), "old invoice");
    MakeZip(Download("templates.zip"), {{"invoice.dot", "new invoice"}});
    InstallPackage("templates.zip", "Шаблоны");
    // An unset run folder is an ordinary report here and the call returns, unlike InstallModule,
    // which throws FatalStop in that case.
    ExpectOneReportNaming(Download("templates.zip"));
    EXPECT_EQ(ReadFile(Templates("invoice.dot")), "old invoice");
    EXPECT_TRUE(FileExists(Download("templates.zip")));
}

TEST_F(PackageInstaller, FailedExtractionKeepsThePackageAndTheCopies) {
    WriteFile(Templates("invoice.dot"), "old invoice");
    WriteFile(Templates("report.dot"), "old report");
    // The sound entry comes first and the damaged one second, so the failure may strike after
    // invoice.dot has been replaced. Its final content is therefore not checked, only that its old
    // content was saved.
    MakeZip(Download("templates.zip"),
            {{"invoice.dot", "new invoice"},
             {"report.dot", std::string(100000, 'r'), "2024-03-05 14:07:00", true}});
    DamageZipEntry(Download("templates.zip"), "report.dot");

    InstallPackage("templates.zip", "Шаблоны");

    ExpectOneReportNaming(Download("templates.zip"));
    EXPECT_TRUE(FileExists(Download("templates.zip")));
    // The damaged entry never replaces its file; whatever was replaced has its copy.
    EXPECT_EQ(ReadFile(Templates("report.dot")), "old report");
    EXPECT_EQ(ReadFile(TemplatesBackup("invoice.dot")), "old invoice");
    // report.dot has a copy although it was not replaced, so copies are made before the extraction
    // is known to succeed, and they stay after the failure.
    EXPECT_EQ(ReadFile(TemplatesBackup("report.dot")), "old report");
    EXPECT_EQ(FolderContents(Data("Шаблоны")), (Names{"invoice.dot", "report.dot"}));
}

// A small package whose directory lists one 5 MiB entry a hundred times
// would write 500 MB; it is refused before anything is written.
TEST_F(PackageInstaller, PackageWhoseEntriesOverlapIsKeptUntouched) {
    WriteFile(Data("DB/base.db"), "old base");
    // 5 << 20 is 5,242,880 bytes, so a hundred listings of this entry would add up to 524,288,000.
    MakeZip(Download("base_db.zip"), {{"base.db", std::string(5 << 20, 'b')}});
    RepeatFirstZipEntry(Download("base_db.zip"), 100);

    InstallPackage("base_db.zip", "DB");

    ExpectOneReportNaming(Download("base_db.zip"));
    EXPECT_EQ(FolderContents(Data("DB")), (Names{"base.db"}));
    EXPECT_EQ(ReadFile(Data("DB/base.db")), "old base");
    // No copy of base.db exists either, which places the refusal before the backup and not just
    // before the writing.
    EXPECT_TRUE(FolderContents(RunFolder("DB")).empty());
    EXPECT_TRUE(FileExists(Download("base_db.zip")));
}

TEST_F(PackageInstaller, TruncatedPackageIsKept) {
    WriteFile(Templates("invoice.dot"), "old invoice");
    MakeZip(Download("templates.zip"), {{"invoice.dot", std::string(5000, 'i')}});
    // The two headers, the name stored twice and the end record alone take 30 + 11 + 46 + 11 + 22
    // = 120 bytes. Keeping 100 therefore cuts into the end record, without which the entries
    // cannot be listed.
    TruncateFile(Download("templates.zip"), 100);
    InstallPackage("templates.zip", "Шаблоны");
    ExpectOneReportNaming(Download("templates.zip"));
    EXPECT_EQ(ReadFile(Templates("invoice.dot")), "old invoice");
    EXPECT_TRUE(FileExists(Download("templates.zip")));
}

TEST_F(PackageInstaller, RefusedFileOperationsAreReportedAndNothingIsLost) {
    // The backup subfolder cannot be created: a file has its name.
    WriteFile(RunFolder("Шаблоны"), "in the way");
    WriteFile(Templates("invoice.dot"), "old invoice");
    MakeZip(Download("templates.zip"), {{"invoice.dot", "new invoice"}});
    InstallPackage("templates.zip", "Шаблоны");
    // The report names the path that blocks the copies. Without a place for them nothing is
    // replaced, and the package stays for the second half of the test.
    ExpectOneReportNaming(RunFolder("Шаблоны"));
    EXPECT_EQ(ReadFile(Templates("invoice.dot")), "old invoice");
    EXPECT_TRUE(FileExists(Download("templates.zip")));

    // A read-only package is installed but stays, and the user is told.
    frontEnd.messages.clear();
    // With the blocking file gone, the same package gets past the backup step and the read-only
    // attribute is the one obstacle left.
    std::filesystem::remove(FsPath(RunFolder("Шаблоны")));
    MakeReadOnly(Download("templates.zip"));
    InstallPackage("templates.zip", "Шаблоны");
    ExpectOneReportNaming(Download("templates.zip"));
    EXPECT_EQ(ReadFile(Templates("invoice.dot")), "new invoice");
    EXPECT_EQ(ReadFile(TemplatesBackup("invoice.dot")), "old invoice");
    EXPECT_TRUE(FileExists(Download("templates.zip")));
}

// A symbolic-link entry is never created: it is named once and the rest
// of the package is installed, so the package does not come back.
TEST_F(PackageInstaller, LinkEntriesAreNamedOnceAndTheRestIsInstalled) {
    WriteFile(Templates("invoice.dot"), "old invoice");
    // For a link entry the content is the path it points to, as ZIP archives store links.
    ZipEntrySpec link{"Ссылки/passwd.dot", "/etc/passwd"};
    link.link = true;
    MakeZip(Download("templates.zip"),
            {{"invoice.dot", "new invoice"}, link, {"menu.dot", "new menu"}});

    InstallPackage("templates.zip", "Шаблоны");

    ExpectOneReportNaming(Download("templates.zip"));
    EXPECT_NE(frontEnd.messages[0].text.find("\rссылка не создаётся: Ссылки/passwd.dot\r"),
              std::string::npos)
        << frontEnd.messages[0].text;
    EXPECT_EQ(FolderContents(Data("Шаблоны")), (Names{"invoice.dot", "menu.dot"}));
    EXPECT_EQ(ReadFile(Templates("invoice.dot")), "new invoice");
    EXPECT_EQ(ReadFile(TemplatesBackup("invoice.dot")), "old invoice");
    // A skipped link does not count as a failure: the package is deleted in spite of the report.
    EXPECT_FALSE(FileExists(Download("templates.zip")));
}

// A folder where the package has a file is found before anything is
// replaced: the report names the entry and the folder, and the package
// waits, whole, until the folder is out of the way.
TEST_F(PackageInstaller, FolderWhereThePackageHasAFileRefusesThePackageFirst) {
    WriteFile(Templates("report.dot"), "old report");
    // This makes invoice.dot a folder with a file inside, exactly where the second entry would
    // have to be written once "Счета/" is dropped.
    WriteFile(Templates("invoice.dot/inside.txt"), "the user's");
    MakeZip(Download("templates.zip"),
            {{"report.dot", "new report"}, {"Счета/invoice.dot", "new invoice"}});

    InstallPackage("templates.zip", "Шаблоны");

    ExpectOneReportNaming(Download("templates.zip"));
    const std::string& text = frontEnd.messages[0].text;
    // The entry appears with its path inside the package, the obstacle with its full path on disk,
    // so the user can find both.
    EXPECT_NE(text.find("Счета/invoice.dot"), std::string::npos) << text;
    EXPECT_NE(text.find("папку " + Templates("invoice.dot")), std::string::npos) << text;
    // report.dot comes first in the package and has no conflict of its own, yet it stays old: one
    // blocked entry holds back the whole package.
    EXPECT_EQ(ReadFile(Templates("report.dot")), "old report");
    EXPECT_EQ(ReadFile(Templates("invoice.dot/inside.txt")), "the user's");
    EXPECT_TRUE(FolderContents(RunFolder("Шаблоны")).empty());
    EXPECT_TRUE(FileExists(Download("templates.zip")));

    frontEnd.messages.clear();
    std::filesystem::remove_all(FsPath(Templates("invoice.dot")));
    // The package is not made again; this run succeeds with the one left behind by the refusal.
    InstallPackage("templates.zip", "Шаблоны");
    EXPECT_TRUE(frontEnd.messages.empty());
    EXPECT_EQ(ReadFile(Templates("invoice.dot")), "new invoice");
    EXPECT_EQ(ReadFile(Templates("report.dot")), "new report");
}

// Windows tools store subfolders with "\": the user's file of the bare name
// is the one replaced and backed up.
TEST_F(PackageInstaller, EntriesWithBackslashesReplaceTheFileOfTheirBareName) {
    WriteFile(Templates("Счёт-фактура.dot"), "old invoice");
    // The literal holds a single backslash. On Linux that is an ordinary character in a file name,
    // so an entry not split there would arrive as a second file beside the user's, with its folder
    // as part of the name.
    MakeZip(Download("templates.zip"), {{"счета\\Счёт-фактура.dot", "new invoice"}});

    InstallPackage("templates.zip", "Шаблоны");

    EXPECT_TRUE(frontEnd.messages.empty());
    EXPECT_EQ(FolderContents(Data("Шаблоны")), (Names{"Счёт-фактура.dot"}));
    EXPECT_EQ(ReadFile(Templates("Счёт-фактура.dot")), "new invoice");
    EXPECT_EQ(ReadFile(TemplatesBackup("Счёт-фактура.dot")), "old invoice");
}

}  // namespace
}  // namespace kv::test
