// The installers' cases that rest on POSIX file modes, inodes and symbolic
// links.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "install/ModuleInstaller.h"
#include "install/PackageInstaller.h"
#include "platform/files/Files.h"
#include "run/SharedValues.h"
#include "tests/install/InstallFixture.h"

namespace kv::test {
namespace {

using namespace kv::mUpd;

class ModuleInstallerOnPosix : public InstallTest {
protected:
    cUnzip zfile;
};

class PackageInstallerOnPosix : public InstallTest {};

// The new executable takes the installed one's permission bits: startable
// when the archive has no execute bits, and no wider than its owner keeps it.
TEST_F(ModuleInstallerOnPosix, ExecutableKeepsTheInstalledFilesPermissionBits) {
    for (const auto mode : {std::filesystem::perms(0755), std::filesystem::perms(0750)}) {
        SCOPED_TRACE(static_cast<int>(mode));
        WriteFile(Program("kv.exe"), "old");
        std::filesystem::permissions(Program("kv.exe"), mode);
        MakeZip(Download("kv512.zip"), {{"kv.exe", "new"}});  // stored with mode 0644
        InstallModule("kv", zfile);
        EXPECT_EQ(ReadFile(Program("kv.exe")), "new");
        EXPECT_EQ(std::filesystem::status(Program("kv.exe")).permissions() &
                      std::filesystem::perms(0777),
                  mode);
        std::filesystem::remove_all(Folders().RunBackupFolder);
        std::filesystem::create_directories(Folders().RunBackupFolder);
    }
}

TEST_F(ModuleInstallerOnPosix, BackupIsTheOldFileItselfOnOneFileSystemAndACopyAcrossThem) {
    struct stat old {};
    struct stat backup {};
    struct stat installed {};
    WriteFile(Program("kv.exe"), "kv 510");
    ASSERT_EQ(::stat(Program("kv.exe").c_str(), &old), 0);
    MakeZip(Download("kv512.zip"), {{"kv.exe", "kv 512"}});
    InstallModule("kv", zfile);
    EXPECT_TRUE(frontEnd.messages.empty());
    ASSERT_EQ(::stat(RunFolder("kv.exe").c_str(), &backup), 0);
    ASSERT_EQ(::stat(Program("kv.exe").c_str(), &installed), 0);
    // The backup is the old inode, which the new file's rename left only that name.
    EXPECT_EQ(backup.st_dev, old.st_dev);
    EXPECT_EQ(backup.st_ino, old.st_ino);
    EXPECT_EQ(backup.st_nlink, 1u);
    EXPECT_NE(installed.st_ino, old.st_ino);
    EXPECT_EQ(ReadFile(RunFolder("kv.exe")), "kv 510");
    EXPECT_EQ(ReadFile(Program("kv.exe")), "kv 512");

    const std::string elsewhere = OtherFileSystemFolder();
    if (elsewhere.empty()) GTEST_SKIP() << "no second file system for the run folder";
    TempFolder otherDisk(elsewhere);
    Folders().RunBackupFolder = otherDisk / "2026_12_22_2";
    std::filesystem::create_directory(Folders().RunBackupFolder);
    MakeZip(Download("kv513.zip"), {{"kv.exe", "kv 513"}});
    InstallModule("kv", zfile);
    EXPECT_TRUE(frontEnd.messages.empty());
    ASSERT_EQ(::stat(RunFolder("kv.exe").c_str(), &backup), 0);
    EXPECT_NE(backup.st_dev, installed.st_dev);
    EXPECT_EQ(ReadFile(RunFolder("kv.exe")), "kv 512");
    EXPECT_EQ(ReadFile(Program("kv.exe")), "kv 513");
    EXPECT_EQ(FolderContents(Folders().RunBackupFolder), (Names{"kv.exe"}));
    EXPECT_EQ(FolderContents(Folders().ProgramFolder), (Names{"kv.exe"}));
}

// The installed kv.exe is also reached under another name that stays in use:
// the backup must keep the old content whatever is later written there, and
// the install replaces the program folder's name only.
TEST_F(ModuleInstallerOnPosix, BackupOfAFileWithAnotherNameIsACopyOfItsOwn) {
    struct Case {
        const char* name;
        bool symbolic;  // kv.exe is a symbolic link to the other name, else a second hard link
    } cases[] = {{"symbolic link", true}, {"second hard link", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecreateFolder(Folders().RunBackupFolder);
        RecreateFolder(Folders().ProgramFolder);
        const std::string shared = root / "shared/kv-real.exe";
        WriteFile(shared, "kv 510");
        ::chmod(shared.c_str(), 0755);
        if (c.symbolic)
            std::filesystem::create_symlink(shared, Program("kv.exe"));
        else
            std::filesystem::create_hard_link(shared, Program("kv.exe"));
        MakeZip(Download("kv512.zip"), {{"kv.exe", "kv 512"}});

        InstallModule("kv", zfile);

        EXPECT_TRUE(frontEnd.messages.empty());
        EXPECT_EQ(ReadFile(Program("kv.exe")), "kv 512");
        EXPECT_FALSE(std::filesystem::is_symlink(Program("kv.exe")));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(
            RunFolder("kv.exe"))));
        EXPECT_EQ(ReadFile(RunFolder("kv.exe")), "kv 510");
        // The other name kept its file, and writing over it, as cp does,
        // leaves the backup as it was.
        EXPECT_EQ(ReadFile(shared), "kv 510");
        ASSERT_EQ(RunCommand("printf changed > '" + shared + "'"), 0);
        EXPECT_EQ(ReadFile(RunFolder("kv.exe")), "kv 510");
        EXPECT_EQ(ReadFile(Program("kv.exe")), "kv 512");
        std::filesystem::remove(shared);
    }
}

// A replaced file keeps the permission bits it had, not the archive's.
TEST_F(PackageInstallerOnPosix, ReplacedFileKeepsItsPermissionBits) {
    WriteFile(Data("Шаблоны/invoice.dot"), "old invoice");
    std::filesystem::permissions(FsPath(Data("Шаблоны/invoice.dot")), std::filesystem::perms(0640));
    MakeZip(Download("templates.zip"), {{"invoice.dot", "new invoice"}});  // mode 0644
    InstallPackage("templates.zip", "Шаблоны");
    EXPECT_EQ(ReadFile(Data("Шаблоны/invoice.dot")), "new invoice");
    EXPECT_EQ(std::filesystem::status(FsPath(Data("Шаблоны/invoice.dot"))).permissions() &
                  std::filesystem::perms(0777),
              std::filesystem::perms(0640));
}

}  // namespace
}  // namespace kv::test
