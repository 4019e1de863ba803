/*
 * Checks how InstallModule brings a program module up to date from numbered archives in the
 * download folder. A test lays out the installed executable and its archives, calls InstallModule
 * with the fixture's extractor, then compares file contents, folder listings and the reports
 * collected in frontEnd. On success the old executable ends up in the run backup folder, the new
 * one takes its place under the installed name, and the archive is gone. The failure cases pin
 * down which of these changes must not have happened and whether the archive stays for another
 * attempt.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "install/ModuleInstaller.h"
#include "platform/errors/Errors.h"
#include "platform/files/Files.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"
#include "tests/install/InstallFixture.h"

namespace kv::test {
namespace {

using namespace kv::mUpd;

class ModuleInstaller : public InstallTest {
protected:
    // GoogleTest builds a new fixture object for each test, so the state of this extractor does
    // not carry over between tests. Cases looped inside one test do share it, so it must also work
    // again after a failed archive.
    cUnzip zfile;
};

TEST_F(ModuleInstaller, HighestArchiveReplacesTheExecutableAndOnlyIt) {
    WriteFile(Program("kv.exe"), "kv 510");
    WriteFile(Program("mirv.exe"), "mirv old");
    MakeZip(Download("kv511.zip"), {{"kv.exe", "kv 511"}});
    // Of 511 and 512 the higher number wins. The passed-over 511 archive is neither installed nor
    // deleted, as the folder listing below shows.
    MakeZip(Download("kv512.zip"),
            {{"readme.txt", "notes"}, {"kv.exe", "kv 512"}, {"Bin/other.dll", "dll"}});
    MakeZip(Download("mirv7.zip"), {{"mirv.exe", "mirv 7"}});

    struct ProgressCounter : cUnzipEvents {
        void Progress(int32_t, const std::string&) override { ++reports; }
        int reports = 0;
    } window;
    zfile.SetEvents(&window);

    InstallModule("kv", zfile);

    EXPECT_TRUE(frontEnd.messages.empty());
    // The window's own extractor did the work, and its progress reached the window.
    EXPECT_EQ(zfile.ZipFile(), Download("kv512.zip"));
    EXPECT_GT(window.reports, 0);
    // window is a local while zfile belongs to the fixture and outlives it, so the pointer is
    // taken back here. The mirv install below then runs without a listener.
    zfile.SetEvents(nullptr);
    EXPECT_EQ(ReadFile(Program("kv.exe")), "kv 512");
    EXPECT_EQ(ReadFile(RunFolder("kv.exe")), "kv 510");
    // Nothing but the executable is written, and no staging file is left.
    EXPECT_EQ(FolderContents(Folders().ProgramFolder), (Names{"kv.exe", "mirv.exe"}));
    EXPECT_EQ(FolderContents(DownloadFolder()), (Names{"kv511.zip", "mirv7.zip"}));

    InstallModule("mirv", zfile);
    EXPECT_EQ(ReadFile(Program("mirv.exe")), "mirv 7");
    EXPECT_EQ(FolderContents(DownloadFolder()), (Names{"kv511.zip"}));
}

TEST_F(ModuleInstaller, ExecutableEntryIsFoundWhateverItsFolderAndCase) {
    struct Case {
        const char* name;
        std::string installed;  // the module's file before the update
        std::string entry;
    } cases[] = {
        {"folder and upper case", "kv.exe", "Bin/KV.EXE"},
        {"display name", "Квелта.exe", "kv.exe"},
        {"display name, upper case", "Квелта.exe", "KV.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last two cases use the same installed name: a copy left in the backup folder by one
        // would make the next backup be refused. A leftover executable would likewise spoil the
        // listing of the program folder.
        RecreateFolder(Folders().RunBackupFolder);
        RecreateFolder(Folders().ProgramFolder);
        WriteFile(Program(c.installed), "old");
        // A bare folder entry and a text file with the same base name surround the executable;
        // neither may reach the program folder.
        MakeZip(Download("kv512.zip"), {{"Bin/", ""}, {c.entry, "new"}, {"kv.txt", "text"}});

        InstallModule("kv", zfile);

        EXPECT_TRUE(frontEnd.messages.empty());
        // The new executable keeps the installed name; no copy under another name remains.
        EXPECT_EQ(FolderContents(Folders().ProgramFolder), (Names{c.installed}));
        EXPECT_EQ(ReadFile(Program(c.installed)), "new");
        EXPECT_EQ(FolderContents(Folders().RunBackupFolder), (Names{c.installed}));
        EXPECT_EQ(ReadFile(RunFolder(c.installed)), "old");
        EXPECT_FALSE(FileExists(Download("kv512.zip")));
    }
}

TEST_F(ModuleInstaller, OfSeveralExecutableEntriesTheLastOneIsInstalled) {
    // Written flat one after the other, the later entry is what remains; the
    // old executable is put aside once, without a question.
    WriteFile(Program("kv.exe"), "old");
    MakeZip(Download("kv512.zip"),
            {{"kv.exe", "first"}, {"readme.txt", "notes"}, {"Bin/KV.EXE", "second"}});

    InstallModule("kv", zfile);

    EXPECT_TRUE(frontEnd.messages.empty());
    EXPECT_EQ(FolderContents(Folders().ProgramFolder), (Names{"kv.exe"}));
    EXPECT_EQ(ReadFile(Program("kv.exe")), "second");
    EXPECT_EQ(FolderContents(Folders().RunBackupFolder), (Names{"kv.exe"}));
    // A second backup taken between the two entries would have met "first" in the program folder,
    // or been refused because a copy already exists.
    EXPECT_EQ(ReadFile(RunFolder("kv.exe")), "old");
    EXPECT_FALSE(FileExists(Download("kv512.zip")));
}

TEST_F(ModuleInstaller, MissingExecutableIsReportedAndTheArchiveKept) {
    MakeZip(Download("kv512.zip"), {{"kv.exe", "new"}});
    InstallModule("kv", zfile);
    ASSERT_EQ(frontEnd.messages.size(), 1u);
    const ShownMessage& shown = frontEnd.messages[0];
    EXPECT_TRUE(shown.IsReport());
    // With neither kv.exe nor the display name present, the report gives the path under the
    // display name. The module is not installed afresh, so the program folder stays empty.
    EXPECT_EQ(shown.text, "Не найден исполняющий модуль для обновлений " + Program("Квелта.exe"));
    EXPECT_EQ(shown.title, "Обновление");
    EXPECT_EQ(shown.module, "mUpd");
    EXPECT_EQ(shown.procedure, "Update");
    EXPECT_TRUE(FolderContents(Folders().ProgramFolder).empty());
    EXPECT_TRUE(FileExists(Download("kv512.zip")));
}

TEST_F(ModuleInstaller, SignatureFileGoesWithTheInstalledArchiveEvenWithoutAKey) {
    WriteFile(Program("kv.exe"), "kv 510");
    MakeZip(Download("kv511.zip"), {{"kv.exe", "kv 511"}});
    MakeZip(Download("kv512.zip"), {{"kv.exe", "kv 512"}});
    WriteFile(Download("kv511.zip.minisig"), "signature of 511");
    WriteFile(Download("kv512.zip.minisig"), "signature of 512");
    // Precondition of the case: no public key is configured. ASSERT ends the test before the
    // install if the configuration does carry one.
    ASSERT_TRUE(Config().UpdatePublicKey.empty());

    InstallModule("kv", zfile);

    EXPECT_TRUE(frontEnd.messages.empty());
    EXPECT_EQ(ReadFile(Program("kv.exe")), "kv 512");
    // The signature leaves together with its own archive, while the pair numbered 511 stays whole.
    EXPECT_EQ(FolderContents(DownloadFolder()), (Names{"kv511.zip", "kv511.zip.minisig"}));
}

TEST_F(ModuleInstaller, NoArchiveDoesNothing) {
    WriteFile(Program("kv.exe"), "old");
    // The archive bears the module's name but no number, so it is no candidate: it is not
    // installed, reported or deleted.
    MakeZip(Download("kv.zip"), {{"kv.exe", "unnumbered"}});
    InstallModule("kv", zfile);
    EXPECT_TRUE(frontEnd.messages.empty());
    EXPECT_EQ(ReadFile(Program("kv.exe")), "old");
    EXPECT_TRUE(FileExists(Download("kv.zip")));
    EXPECT_TRUE(FolderContents(Folders().RunBackupFolder).empty());
}

TEST_F(ModuleInstaller, ArchiveWithoutExecutableWritesNothingAndIsDeleted) {
    for (const std::string installed : {"kv.exe", "Квелта.exe"}) {
        SCOPED_TRACE(installed);
        frontEnd.messages.clear();
        RecreateFolder(Folders().ProgramFolder);
        WriteFile(Program(installed), "old");
        // kvx.exe begins with the module's name, yet the whole file name has to match. Unlike a
        // damaged archive, one without the executable is deleted after the report.
        MakeZip(Download("kv512.zip"), {{"readme.txt", "notes"}, {"kvx.exe", "other"}});

        InstallModule("kv", zfile);

        ExpectOneReportNaming(Download("kv512.zip"));
        EXPECT_EQ(FolderContents(Folders().ProgramFolder), (Names{installed}));
        EXPECT_EQ(ReadFile(Program(installed)), "old");
        EXPECT_TRUE(FolderContents(Folders().RunBackupFolder).empty());
        EXPECT_FALSE(FileExists(Download("kv512.zip")));
    }
}

TEST_F(ModuleInstaller, FailedExtractionKeepsTheOldExecutableAndTheArchive) {
    struct Case {
        const char* name;
        // Spoils a finished archive in place; the lambdas capture nothing, so they convert to this
        // plain pointer. ZIP keeps its directory at the end, so halving the file loses it, and
        // three bytes are shorter than the four-byte signature of a local header.
        void (*spoil)(const std::string& archive);
    } cases[] = {
        {"damaged entry", [](const std::string& a) { DamageZipEntry(a, "kv.exe"); }},
        {"truncated archive",
         [](const std::string& a) { TruncateFile(a, std::filesystem::file_size(a) / 2); }},
        {"not a ZIP file", [](const std::string& a) { WriteFile(a, "PK\003"); }},
    };
    const std::string content(200000, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frontEnd.messages.clear();
        WriteFile(Program("kv.exe"), "old");
        MakeZip(Download("kv512.zip"), {{"kv.exe", content, "2024-03-05 14:07:00", true}});
        c.spoil(Download("kv512.zip"));

        InstallModule("kv", zfile);

        ExpectOneReportNaming(Download("kv512.zip"));
        EXPECT_EQ(FolderContents(Folders().ProgramFolder), (Names{"kv.exe"}));
        EXPECT_EQ(ReadFile(Program("kv.exe")), "old");
        // A copy left here would make the next case fail on its backup instead of on its spoiled
        // archive.
        EXPECT_TRUE(FolderContents(Folders().RunBackupFolder).empty());
        EXPECT_TRUE(FileExists(Download("kv512.zip")));
    }
}

TEST_F(ModuleInstaller, ReadOnlyArchiveIsInstalledAndReportedAsNotDeleted) {
    WriteFile(Program("kv.exe"), "old");
    MakeZip(Download("kv512.zip"), {{"kv.exe", "new"}});
    MakeReadOnly(Download("kv512.zip"));
    InstallModule("kv", zfile);
    // The single report concerns the deletion, which comes last: the new executable and the backup
    // are already in place by then.
    ExpectOneReportNaming(Download("kv512.zip"));
    EXPECT_EQ(ReadFile(Program("kv.exe")), "new");
    EXPECT_EQ(ReadFile(RunFolder("kv.exe")), "old");
    EXPECT_TRUE(FileExists(Download("kv512.zip")));
}

TEST_F(ModuleInstaller, RefusedBackupLeavesTheModuleAsItWas) {
    // The run folder already holds a kv.exe (and a copy cannot replace it).
    WriteFile(RunFolder("kv.exe"), "earlier backup");
    WriteFile(Program("kv.exe"), "old");
    MakeZip(Download("kv512.zip"), {{"kv.exe", "new"}});
    InstallModule("kv", zfile);
    // The report names the copy that could not be made, not the archive. The backup has to succeed
    // before the executable may be replaced.
    ExpectOneReportNaming(RunFolder("kv.exe"));
    EXPECT_EQ(ReadFile(Program("kv.exe")), "old");
    EXPECT_EQ(ReadFile(RunFolder("kv.exe")), "earlier backup");
    EXPECT_EQ(FolderContents(Folders().ProgramFolder), (Names{"kv.exe"}));
    EXPECT_TRUE(FileExists(Download("kv512.zip")));
}

TEST_F(ModuleInstaller, MissingRunFolderStopsBeforeAnythingIsReplaced) {
    for (const std::string& runFolder : {root / "data/backup/deleted", std::string()}) {
        SCOPED_TRACE(runFolder);
        frontEnd.messages.clear();
        Folders().RunBackupFolder = runFolder;
        WriteFile(Program("kv.exe"), "old");
        MakeZip(Download("kv512.zip"), {{"kv.exe", "new"}});
        // A run folder that is absent or not set ends in FatalStop after the report, whereas the
        // other failures tested here return normally to the caller.
        EXPECT_THROW(InstallModule("kv", zfile), FatalStop);
        ASSERT_EQ(frontEnd.messages.size(), 1u);
        // rfind from position 0 can match only at the very start, so this is a prefix test; what
        // follows the folder in the message is left open.
        EXPECT_EQ(frontEnd.messages[0].text.rfind("Папка резервной копии " + runFolder, 0), 0u);
        EXPECT_EQ(FolderContents(Folders().ProgramFolder), (Names{"kv.exe"}));
        EXPECT_EQ(ReadFile(Program("kv.exe")), "old");
        EXPECT_TRUE(FileExists(Download("kv512.zip")));
    }
}

}  // namespace
}  // namespace kv::test
