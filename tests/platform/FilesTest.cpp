#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

#include "platform/files/Files.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::FolderContents;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

TEST(Files, SeparatorIsAppendedOnlyWhenMissing) {
    EXPECT_EQ(WithSeparator("/opt/kv"), "/opt/kv/");
    EXPECT_EQ(WithSeparator("/"), "/");
    EXPECT_EQ(JoinPath("/", "KV_Bases"), "/KV_Bases");
    EXPECT_EQ(JoinPath("/opt/kv/", "kv.exe"), "/opt/kv/kv.exe");
}

TEST(Files, OnlyRegularFilesExist) {
    TempFolder root;
    WriteFile(root / "kv.exe", "x");
    std::filesystem::create_directory(root / "folder.exe");
    std::filesystem::create_symlink(root / "kv.exe", root / "link.exe");
    std::filesystem::create_symlink(root / "gone", root / "dangling.exe");
    EXPECT_TRUE(FileExists(root / "kv.exe"));
    EXPECT_TRUE(FileExists(root / "link.exe"));
    EXPECT_FALSE(FileExists(root / "folder.exe"));
    EXPECT_FALSE(FileExists(root / "dangling.exe"));
    EXPECT_FALSE(FileExists(root / "KV.EXE"));
    EXPECT_TRUE(FolderExists(root / "folder.exe"));
    EXPECT_FALSE(FolderExists(root / "kv.exe"));
}

TEST(Files, ZipPatternIgnoresCaseOfTheExtensionOnly) {
    TempFolder root;
    for (const char* name : {"kv512.zip", "Kv513.ZIP", "notes.txt", "zip", "a.zipx"})
        WriteFile(root / name, "x");
    std::filesystem::create_directory(root / "folder.zip");
    auto names = ListFiles(root.Path(), "*.zip");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Kv513.ZIP", "kv512.zip"}));
    EXPECT_TRUE(ListFiles(root / "missing", "*.zip").empty());
}

TEST(Files, CopyReplacesTheTargetAndKeepsTheSource) {
    TempFolder root;
    WriteFile(root / "new.dll", "new");
    WriteFile(root / "b.dll", "old");
    CopyFile(root / "new.dll", root / "b.dll");
    EXPECT_EQ(ReadFile(root / "b.dll"), "new");
    EXPECT_EQ(ReadFile(root / "new.dll"), "new");
    // No temporary file is left beside the target.
    EXPECT_EQ(ListFiles(root.Path(), "*").size(), 2u);
    EXPECT_THROW(CopyFile(root / "missing", root / "c.dll"), FileError);
    // A failure while writing names the target, never the temporary file.
    try {
        CopyFile(root / "new.dll", root / "no-such-folder/b.dll");
        FAIL() << "a copy into a missing folder must fail";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Path, root / "no-such-folder/b.dll");
    }
}

TEST(Files, MoveLeavesTheSourceFolderAndRefusesAnExistingTarget) {
    TempFolder root;
    WriteFile(root / "kv.exe", "old");
    std::filesystem::create_directory(root / "run");
    MoveFile(root / "kv.exe", root / "run/kv.exe");
    EXPECT_FALSE(FileExists(root / "kv.exe"));
    EXPECT_EQ(ReadFile(root / "run/kv.exe"), "old");

    WriteFile(root / "kv.exe", "newer");
    try {
        MoveFile(root / "kv.exe", root / "run/kv.exe");
        FAIL() << "a move over an existing file must fail";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Path, root / "run/kv.exe");
        EXPECT_NE(error.Number, 0);
    }
    EXPECT_EQ(ReadFile(root / "kv.exe"), "newer");
    EXPECT_EQ(ReadFile(root / "run/kv.exe"), "old");
}

TEST(Files, CopyToTheLongestNameTheFileSystemHolds) {
    TempFolder root;
    // 126 Cyrillic letters and ".db": 255 bytes, as long as a name may be.
    std::string name;
    for (int i = 0; i < 126; ++i) name += "ж";
    name += ".db";
    ASSERT_EQ(name.size(), 255u);
    WriteFile(root / "new", "new");
    WriteFile(root / name, "old");
    CopyFile(root / "new", root / name);
    EXPECT_EQ(ReadFile(root / name), "new");
    EXPECT_EQ(FolderContents(root.Path()), (std::vector<std::string>{"new", name}));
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
    EXPECT_EQ(second.st_ino, original.st_ino);
    EXPECT_EQ(original.st_nlink, 2u);

    // An existing second name is refused and kept.
    WriteFile(root / "mirv.exe", "mirv");
    WriteFile(root / "run/mirv.exe", "earlier backup");
    EXPECT_THROW(LinkOrCopyFile(root / "mirv.exe", root / "run/mirv.exe"), FileError);
    EXPECT_EQ(ReadFile(root / "run/mirv.exe"), "earlier backup");

    const std::string elsewhere = test::OtherFileSystemFolder();
    if (elsewhere.empty()) GTEST_SKIP() << "no second file system to copy to";
    TempFolder other(elsewhere);
    std::filesystem::remove(root / "run/kv.exe");
    EXPECT_FALSE(LinkOrCopyFile(root / "kv.exe", other / "kv.exe"));
    ASSERT_EQ(::stat((other / "kv.exe").c_str(), &second), 0);
    EXPECT_NE(second.st_dev, original.st_dev);
    EXPECT_EQ(ReadFile(other / "kv.exe"), "old module");
    EXPECT_EQ(test::FolderContents(other.Path()), (std::vector<std::string>{"kv.exe"}));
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
        EXPECT_FALSE(IsSoleNameOfFile(root / "kv.exe"));

        EXPECT_FALSE(LinkOrCopyFile(root / "kv.exe", root / "run/kv.exe"));

        EXPECT_TRUE(IsSoleNameOfFile(root / "run/kv.exe"));
        WriteFile(root / "shared.exe", "changed");
        EXPECT_EQ(ReadFile(root / "run/kv.exe"), "old module");
        EXPECT_EQ(FolderContents(root / "run"), (std::vector<std::string>{"kv.exe"}));
    }
}

TEST(Files, DeleteRefusesAReadOnlyFile) {
    TempFolder root;
    WriteFile(root / "kv512.zip", "x");
    ::chmod((root / "kv512.zip").c_str(), 0444);
    EXPECT_THROW(DeleteFile(root / "kv512.zip"), FileError);
    EXPECT_TRUE(FileExists(root / "kv512.zip"));
    ::chmod((root / "kv512.zip").c_str(), 0644);
    DeleteFile(root / "kv512.zip");
    EXPECT_FALSE(FileExists(root / "kv512.zip"));
}

TEST(Files, CreateFolderMakesOneLevel) {
    TempFolder root;
    CreateFolder(root / "backup");
    CreateFolder(root / "backup");  // already there: no error
    EXPECT_TRUE(FolderExists(root / "backup"));
    EXPECT_THROW(CreateFolder(root / "a/b"), FileError);
    WriteFile(root / "file", "x");
    EXPECT_THROW(CreateFolder(root / "file"), FileError);
}

TEST(Files, LastModifiedGivesLocalFields) {
    TempFolder root;
    WriteFile(root / "kv.exe", "x");
    test::SetModified(root / "kv.exe", 2008, 9, 10, 14, 0, 5);
    EXPECT_EQ(LastModified(root / "kv.exe"), (DateTime{2008, 9, 10, 14, 0, 5}));
}

}  // namespace
}  // namespace kv
