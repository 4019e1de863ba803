/*
 * Checks path joining, existence tests, second names for backups and deletion against real files.
 * LinkOrCopyFile returns true when it made a hard link and false when it made a copy; the tests
 * confirm the answer through inode numbers, link counts, or a later change to the original. In
 * both cases an existing target has to be refused and left as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "platform/files/Files.h"
#include "tests/common/TempFolder.h"

// Links, inodes and permission bits: what the files are on Linux.

namespace kv {
namespace {

using test::FolderContents;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

TEST(Files, SeparatorIsAppendedOnlyWhenMissing) {
    EXPECT_EQ(WithSeparator("/opt/kv"), "/opt/kv/");
    EXPECT_EQ(WithSeparator("/"), "/");
    // The root already ends in its separator, so the result is not "//KV_Bases".
    EXPECT_EQ(JoinPath("/", "KV_Bases"), "/KV_Bases");
    EXPECT_EQ(JoinPath("/opt/kv/", "kv.exe"), "/opt/kv/kv.exe");
    EXPECT_EQ(ParentFolder("/opt/kv/kv.exe"), "/opt/kv");
    // A file directly under the root has "/" as its parent, not an empty path.
    EXPECT_EQ(ParentFolder("/kv.exe"), "/");
    EXPECT_EQ(BaseName("/opt/kv/kv.exe"), "kv.exe");
}

TEST(Files, OnlyRegularFilesExist) {
    TempFolder root;
    WriteFile(root / "kv.exe", "x");
    std::filesystem::create_directory(root / "folder.exe");
    std::filesystem::create_symlink(root / "kv.exe", root / "link.exe");
    std::filesystem::create_symlink(root / "gone", root / "dangling.exe");
    EXPECT_TRUE(FileExists(root / "kv.exe"));
    // A symbolic link is judged by what it leads to: this one reaches a regular file, while
    // dangling.exe reaches nothing and counts as absent.
    EXPECT_TRUE(FileExists(root / "link.exe"));
    EXPECT_FALSE(FileExists(root / "folder.exe"));
    EXPECT_FALSE(FileExists(root / "dangling.exe"));
    EXPECT_FALSE(FileExists(root / "KV.EXE"));
    EXPECT_TRUE(FolderExists(root / "folder.exe"));
    EXPECT_FALSE(FolderExists(root / "kv.exe"));
}

TEST(Files, SecondNameIsAHardLinkOnOneFileSystemAndACopyAcrossThem) {
    TempFolder root;
    WriteFile(root / "kv.exe", "old module");
    std::filesystem::create_directory(root / "run");
    EXPECT_TRUE(LinkOrCopyFile(root / "kv.exe", root / "run/kv.exe"));
    struct stat original {};
    struct stat second {};
    ASSERT_EQ(::stat((root / "kv.exe").c_str(), &original), 0);
    ASSERT_EQ(::stat((root / "run/kv.exe").c_str(), &second), 0);
    // The same inode number and a link count of 2 show one file with two names, not two files of
    // equal content.
    EXPECT_EQ(second.st_ino, original.st_ino);
    EXPECT_EQ(original.st_nlink, 2u);

    // An existing second name is refused and kept.
    WriteFile(root / "mirv.exe", "mirv");
    WriteFile(root / "run/mirv.exe", "earlier backup");
    EXPECT_THROW(LinkOrCopyFile(root / "mirv.exe", root / "run/mirv.exe"), FileError);
    EXPECT_EQ(ReadFile(root / "run/mirv.exe"), "earlier backup");

    // Without a second file system the rest is skipped; the hard link checks above have run by
    // then.
    const std::string elsewhere = test::OtherFileSystemFolder();
    if (elsewhere.empty()) GTEST_SKIP() << "no second file system to copy to";
    TempFolder other(elsewhere);
    // Back to a single name. With two, kv.exe would be copied for that reason alone, and the copy
    // below would say nothing about the other file system.
    std::filesystem::remove(root / "run/kv.exe");
    EXPECT_FALSE(LinkOrCopyFile(root / "kv.exe", other / "kv.exe"));
    ASSERT_EQ(::stat((other / "kv.exe").c_str(), &second), 0);
    // Inode numbers are unique only within one file system, so the device numbers are compared
    // instead. The device in original is still right, though its link count is now out of date.
    EXPECT_NE(second.st_dev, original.st_dev);
    EXPECT_EQ(ReadFile(other / "kv.exe"), "old module");
    EXPECT_EQ(test::FolderContents(other.Path()), (std::vector<std::string>{"kv.exe"}));
    // The copying path must refuse an existing target just as the linking path does.
    EXPECT_THROW(LinkOrCopyFile(root / "mirv.exe", other / "kv.exe"), FileError);
    EXPECT_EQ(ReadFile(other / "kv.exe"), "old module");
}

TEST(Files, SecondNameOfAFileInUseElsewhereIsACopy) {
    struct Case {
        const char* name;
        void (*make)(const std::string& shared, const std::string& path);
    } cases[] = {
        {"symbolic link", [](const std::string& shared, const std::string& path) {
             std::filesystem::create_symlink(shared, path);
         }},
        {"second hard link", [](const std::string& shared, const std::string& path) {
             std::filesystem::create_hard_link(shared, path);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        WriteFile(root / "shared.exe", "old module");
        c.make(root / "shared.exe", root / "kv.exe");
        std::filesystem::create_directory(root / "run");
        // Both rows end here: a symbolic link and a file with two hard links are each not the sole
        // name of their data.
        EXPECT_FALSE(IsSoleNameOfFile(root / "kv.exe"));

        // The backup lies on the same file system, so a hard link would be possible; false shows
        // that a copy was chosen.
        EXPECT_FALSE(LinkOrCopyFile(root / "kv.exe", root / "run/kv.exe"));

        EXPECT_TRUE(IsSoleNameOfFile(root / "run/kv.exe"));
        // The change made through the other name must not reach the backup.
        WriteFile(root / "shared.exe", "changed");
        EXPECT_EQ(ReadFile(root / "run/kv.exe"), "old module");
        EXPECT_EQ(FolderContents(root / "run"), (std::vector<std::string>{"kv.exe"}));
    }
}

TEST(Files, DeleteRefusesAReadOnlyFile) {
    TempFolder root;
    WriteFile(root / "kv512.zip", "x");
    ::chmod((root / "kv512.zip").c_str(), 0444);
    // On Linux, unlink asks for write access to the folder, not to the file, so the system would
    // let this file go. The refusal has to come from DeleteFile itself.
    EXPECT_THROW(DeleteFile(root / "kv512.zip"), FileError);
    EXPECT_TRUE(FileExists(root / "kv512.zip"));
    ::chmod((root / "kv512.zip").c_str(), 0644);
    DeleteFile(root / "kv512.zip");
    EXPECT_FALSE(FileExists(root / "kv512.zip"));
}

}  // namespace
}  // namespace kv
