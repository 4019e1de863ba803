/*
 * Runs the file operations against real files in a fresh temporary folder for each test: listing,
 * copying, moving, creating folders and reading the modification time. Besides the result, the
 * tests look at what a refused operation leaves behind and at which path the FileError names,
 * since a caller sees only that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/files/Files.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::FolderContents;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

TEST(Files, ZipPatternIgnoresCaseOfTheExtensionOnly) {
    TempFolder root;
    for (const char* name : {"kv512.zip", "Kv513.ZIP", "notes.txt", "zip", "a.zipx"})
        WriteFile(root / name, "x");
    // A folder whose name fits the pattern, to show that ListFiles gives files only.
    std::filesystem::create_directory(root / "folder.zip");
    auto names = ListFiles(root.Path(), "*.zip");
    // The test relies on no listing order. Sorted by bytes, "K" comes before "k", so "Kv513.ZIP"
    // is first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Kv513.ZIP", "kv512.zip"}));
    // A missing folder gives an empty list, not a FileError.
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

    // The first move freed this name, so a second file can be put there to meet the taken target.
    WriteFile(root / "kv.exe", "newer");
    try {
        MoveFile(root / "kv.exe", root / "run/kv.exe");
        FAIL() << "a move over an existing file must fail";
    } catch (const FileError& error) {
        // The error names the target, the path that stood in the way, not the source.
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
    // A temporary name made by lengthening this one would pass the limit, so CopyFile cannot build
    // it that way. The listing below also shows that nothing extra stays.
    CopyFile(root / "new", root / name);
    EXPECT_EQ(ReadFile(root / name), "new");
    EXPECT_EQ(FolderContents(root.Path()), (std::vector<std::string>{"new", name}));
}

TEST(Files, CreateFolderMakesOneLevel) {
    TempFolder root;
    CreateFolder(root / "backup");
    CreateFolder(root / "backup");  // already there: no error
    EXPECT_TRUE(FolderExists(root / "backup"));
    // "a" does not exist, and CreateFolder does not make missing parents.
    EXPECT_THROW(CreateFolder(root / "a/b"), FileError);
    WriteFile(root / "file", "x");
    // Only a folder counts as already there; a file under the name is an error.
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
