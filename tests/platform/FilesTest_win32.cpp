// What the files are on Windows: attributes, hard links, and targets that
// another program holds open.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <windows.h>
#undef CopyFile
#undef DeleteFile
#undef MoveFile
#undef ReplaceFile

#include "platform/files/Files.h"
#include "platform/text/WideText.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

void SetAttributes(const std::string& path, DWORD attributes) {
    ASSERT_TRUE(::SetFileAttributesW(Widen(path).c_str(), attributes)) << path;
}

BY_HANDLE_FILE_INFORMATION FactsOf(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION facts{};
    HANDLE file = ::CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    ::GetFileInformationByHandle(file, &facts);
    ::CloseHandle(file);
    return facts;
}

// A directory search for ordinary files does not find hidden or system files.
TEST(FilesWindows, HiddenAndSystemFilesCountAsAbsent) {
    TempFolder root;
    for (const char* name : {"kv.exe", "hidden.exe", "system.exe", "ro.exe"}) WriteFile(root / name, "x");
    SetAttributes(root / "hidden.exe", FILE_ATTRIBUTE_HIDDEN);
    SetAttributes(root / "system.exe", FILE_ATTRIBUTE_SYSTEM);
    SetAttributes(root / "ro.exe", FILE_ATTRIBUTE_READONLY);
    std::filesystem::create_directory(test::FsPath(root / "folder.exe"));
    EXPECT_TRUE(FileExists(root / "kv.exe"));
    EXPECT_TRUE(FileExists(root / "ro.exe"));
    EXPECT_FALSE(FileExists(root / "hidden.exe"));
    EXPECT_FALSE(FileExists(root / "system.exe"));
    EXPECT_FALSE(FileExists(root / "folder.exe"));
    EXPECT_TRUE(FolderExists(root / "folder.exe"));
    auto names = ListFiles(root.Path(), "*.EXE");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kv.exe", "ro.exe"}));
    SetAttributes(root / "ro.exe", FILE_ATTRIBUTE_NORMAL);
}

TEST(FilesWindows, SecondNameIsAHardLink) {
    TempFolder root;
    WriteFile(root / "kv.exe", "old module");
    CreateFolder(root / "2024_3_5_1");
    LinkOrCopyFile(root / "kv.exe", root / "2024_3_5_1/kv.exe");
    const auto original = FactsOf(root / "kv.exe");
    const auto second = FactsOf(root / "2024_3_5_1/kv.exe");
    EXPECT_EQ(second.nFileIndexLow, original.nFileIndexLow);
    EXPECT_EQ(second.nFileIndexHigh, original.nFileIndexHigh);
    EXPECT_EQ(original.nNumberOfLinks, 2u);
    // An existing second name is refused and kept.
    WriteFile(root / "2024_3_5_1/mirv.exe", "earlier backup");
    WriteFile(root / "mirv.exe", "mirv");
    EXPECT_THROW(LinkOrCopyFile(root / "mirv.exe", root / "2024_3_5_1/mirv.exe"), FileError);
    EXPECT_EQ(ReadFile(root / "2024_3_5_1/mirv.exe"), "earlier backup");
}

TEST(FilesWindows, DeleteRefusesAReadOnlyFile) {
    TempFolder root;
    WriteFile(root / "kv512.zip", "x");
    SetAttributes(root / "kv512.zip", FILE_ATTRIBUTE_READONLY);
    EXPECT_THROW(DeleteFile(root / "kv512.zip"), FileError);
    EXPECT_TRUE(FileExists(root / "kv512.zip"));
    SetAttributes(root / "kv512.zip", FILE_ATTRIBUTE_NORMAL);
    DeleteFile(root / "kv512.zip");
    EXPECT_FALSE(FileExists(root / "kv512.zip"));
}

// A reader that shares delete access does not stop the swap; one that shares
// nothing does, and then both files stay as they were.
TEST(FilesWindows, ReplaceOverATargetThatAnotherHandleHoldsOpen) {
    TempFolder root;
    WriteFile(root / "new", "new");
    WriteFile(root / "kv.state", "old");
    HANDLE reader = ::CreateFileW(Widen(root / "kv.state").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ReplaceFile(root / "new", root / "kv.state");
    ::CloseHandle(reader);
    EXPECT_EQ(ReadFile(root / "kv.state"), "new");
    EXPECT_FALSE(FileExists(root / "new"));

    WriteFile(root / "newer", "newer");
    HANDLE exclusive = ::CreateFileW(Widen(root / "kv.state").c_str(), GENERIC_READ, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_THROW(ReplaceFile(root / "newer", root / "kv.state"), FileError);
    ::CloseHandle(exclusive);
    EXPECT_EQ(ReadFile(root / "kv.state"), "new");
    EXPECT_EQ(ReadFile(root / "newer"), "newer");
}

}  // namespace
}  // namespace kv
