/*
 * Tests how a program file is set aside before an update and how the archive to install is picked.
 * BackupFile takes a bare name, looks for it in the program folder and leaves its content in the
 * run's backup folder. The tests judge it by what both folders then hold, by the messages the
 * front end recorded and by the exception: FatalStop when the run must end, FileError when a
 * backup of that name is already there. ArchiveNumber turns a file name into a number, and
 * ChooseModuleArchive is expected to rank the downloads by it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "install/BackupStore.h"
#include "install/ModuleInstaller.h"
#include "platform/errors/Errors.h"
#include "platform/files/Files.h"
#include "run/SharedValues.h"
#include "tests/install/InstallFixture.h"

namespace kv::test {
namespace {

using namespace kv::mUpd;

class BackupStore : public InstallTest {};

TEST_F(BackupStore, PresentFileIsMovedIntoTheRunFolder) {
    WriteFile(Program("kv.exe"), "old kv");
    BackupFile("kv.exe");
    EXPECT_FALSE(FileExists(Program("kv.exe")));
    EXPECT_EQ(ReadFile(RunFolder("kv.exe")), "old kv");
    EXPECT_TRUE(frontEnd.messages.empty());
}

TEST_F(BackupStore, FileWithAnotherNameIsCopiedAndOnlyItsNameHereRemoved) {
    const std::string shared = root / "shared/kv.exe";
    // The hard link goes first, so a skip for want of symbolic links comes after that case has
    // been checked.
    for (bool symbolic : {false, true}) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "second hard link");
        // The first pass leaves a kv.exe here, and a second backup of the same name would throw
        // FileError.
        RecreateFolder(Folders().RunBackupFolder);
        WriteFile(shared, "old kv");
        if (symbolic) {
            // Windows grants symbolic links to administrators and developer
            // mode only; Wine makes none.
            std::error_code refused;
            std::filesystem::create_symlink(FsPath(shared), FsPath(Program("kv.exe")), refused);
            if (refused) GTEST_SKIP() << "no symbolic links here: " << refused.message();
        } else {
            std::filesystem::create_hard_link(FsPath(shared), FsPath(Program("kv.exe")));
        }

        BackupFile("kv.exe");

        // symlink_status looks at the link itself, so a link left behind counts even if its target
        // is gone.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Program("kv.exe"))));
        EXPECT_TRUE(IsSoleNameOfFile(RunFolder("kv.exe")));
        // A backup that was merely another name for the shared file could show this new text.
        WriteFile(shared, "changed elsewhere");
        EXPECT_EQ(ReadFile(RunFolder("kv.exe")), "old kv");
        std::filesystem::remove(shared);
    }
}

TEST_F(BackupStore, MissingFileAsksAndGoesOnUnlessTheAnswerIsNo) {
    struct Case {
        const char* name;
        int32_t answer;
        // Only an explicit no stops the run; a question closed without an answer goes on like a
        // yes.
        bool stops;
    } cases[] = {
        {"yes", kResultYes, false}, {"closed", kResultNone, false}, {"no", kResultNo, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frontEnd.messages.clear();
        frontEnd.QueueAnswer(c.answer);
        if (c.stops)
            EXPECT_THROW(BackupFile("Квелта.exe"), FatalStop);
        else
            EXPECT_NO_THROW(BackupFile("Квелта.exe"));
        ASSERT_EQ(frontEnd.messages.size(), 1u);
        const ShownMessage& shown = frontEnd.messages[0];
        EXPECT_TRUE(shown.IsQuestion());
        EXPECT_EQ(shown.title, "Обновление");
        EXPECT_EQ(shown.text, "Для файла - " + Program("Квелта.exe") +
                                  "\rневозможно сделать резервную копию, файл не найден по "
                                  "указанному пути\r\rПродожить обновление?");
        EXPECT_TRUE(FolderContents(Folders().RunBackupFolder).empty());
    }
}

TEST_F(BackupStore, MissingRunFolderStopsTheProgramAndKeepsTheFile) {
    // A path that was never created and an empty one must end alike: one report, no question, and
    // the program file still in place.
    for (const std::string& runFolder : {root / "data/backup/gone", std::string()}) {
        SCOPED_TRACE(runFolder);
        frontEnd.messages.clear();
        WriteFile(Program("kv.exe"), "old kv");
        Folders().RunBackupFolder = runFolder;
        EXPECT_THROW(BackupFile("kv.exe"), FatalStop);
        ASSERT_EQ(frontEnd.messages.size(), 1u);
        EXPECT_TRUE(frontEnd.messages[0].IsReport());
        EXPECT_EQ(frontEnd.messages[0].text, "Папка резервной копии " + runFolder +
                                                 "\rне обнаружена! \r\rобновление системы "
                                                 "остановлено!");
        EXPECT_EQ(ReadFile(Program("kv.exe")), "old kv");
    }
}

TEST_F(BackupStore, ProgramFolderWithTrailingSeparatorIsNotDoubled) {
    Folders().ProgramFolder += "/";
    // The first call finds no kv.exe, so it asks; that question shows the joined path. The second
    // call has a file and checks that the move works with the same folder.
    frontEnd.QueueAnswer(kResultYes);
    BackupFile("kv.exe");
    ASSERT_EQ(frontEnd.messages.size(), 1u);
    EXPECT_EQ(frontEnd.messages[0].text.find("//"), std::string::npos);
    WriteFile(Program("kv.exe"), "old");
    BackupFile("kv.exe");
    EXPECT_EQ(ReadFile(RunFolder("kv.exe")), "old");
}

TEST_F(BackupStore, AnEarlierBackupOfTheSameNameIsNeverOverwritten) {
    WriteFile(RunFolder("kv.exe"), "first backup");
    WriteFile(Program("kv.exe"), "second");
    EXPECT_THROW(PutCopyInRunFolder("kv.exe"), FileError);
    EXPECT_THROW(BackupFile("kv.exe"), FileError);
    EXPECT_EQ(ReadFile(RunFolder("kv.exe")), "first backup");
    // The failed backup must not cost the program its file: the source stays when its copy cannot
    // be placed.
    EXPECT_EQ(ReadFile(Program("kv.exe")), "second");
}

// Zero stands for no digits, a literal 0 and a number too large alike. 2147483647 is the largest
// that fits; one more gives 0 instead of wrapping to a negative. Leading zeros do not count
// towards the limit, so sixteen digits ending in 7 give 7.
TEST(ArchiveNumber, FirstRunOfDigitsWithin32Bits) {
    struct Case {
        const char* name;
        int32_t number;
    } cases[] = {
        {"kv512.zip", 512},
        {"kv0512.zip", 512},
        {"kv5_12.zip", 5},
        {"kv2_512.zip", 2},
        {"KV512.ZIP", 512},
        {"kv.zip", 0},
        {"kv0.zip", 0},
        {"kv2147483647.zip", 2147483647},
        {"kv2147483648.zip", 0},
        {"kv99999999999999999999.zip", 0},
        {"kv0000000000000007.zip", 7},
        {"512", 512},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ArchiveNumber(c.name), c.number);
    }
}

class ArchiveChoice : public InstallTest {};

TEST_F(ArchiveChoice, HighestNumberOfTheModulesOwnArchives) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::string chosen;
    } cases[] = {
        {"higher number", {"kv511.zip", "kv512.zip"}, "kv512.zip"},
        {"case of key and extension", {"Kv512.Zip"}, "Kv512.Zip"},
        {"first run of digits", {"kv2_512.zip", "kv512.zip"}, "kv512.zip"},
        {"first run of digits, lower", {"kv2_512.zip", "kv3.zip"}, "kv3.zip"},
        {"other modules passed over", {"mirv900.zip", "tolk901.zip", "kv5.zip"}, "kv5.zip"},
        {"no digits or zero", {"kv.zip", "kvnew.zip", "kv0.zip"}, ""},
        {"beyond 32 bits", {"kv99999999999.zip", "kv3.zip"}, "kv3.zip"},
        {"not an archive", {"kv512.txt", "kv512.zip.part"}, ""},
        {"key not at the start", {"akv512.zip", "old_kv7.zip"}, ""},
        {"nothing downloaded", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Archives of an earlier case would compete in the next: a leftover kv512.zip would beat
        // kv5.zip.
        RecreateFolder(DownloadFolder());
        for (const std::string& file : c.files) WriteFile(Download(file), "x");
        EXPECT_EQ(ChooseModuleArchive("kv"), c.chosen);
    }
}

TEST_F(ArchiveChoice, TiesGoToTheFirstListed) {
    for (const char* file : {"kv512a.zip", "kv512b.zip", "kv512c.zip", "kv100.zip"})
        WriteFile(Download(file), "x");
    // The expected name comes from the same listing, since the order of files in a folder is not
    // fixed. Three names share 512, and kv100.zip must not win wherever it is listed.
    std::string firstListed;
    for (const std::string& name : ListFiles(DownloadFolder(), "*.zip")) {
        if (ArchiveNumber(name) == 512) {
            firstListed = name;
            break;
        }
    }
    EXPECT_EQ(ChooseModuleArchive("kv"), firstListed);
}

}  // namespace
}  // namespace kv::test
