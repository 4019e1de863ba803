// What the files are on Windows: attributes, hard links, and targets that
// another program holds open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <io.h>
#include <windows.h>
#undef CopyFile
#undef DeleteFile
#undef MoveFile
#undef ReplaceFile

#include "platform/files/CheckedFile.h"
#include "platform/files/Files.h"
#include "platform/text/WideText.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

// A folder in Windows' own form gives paths of that form, one written with
// "/" keeps "/"; either parts a path.
TEST(FilesWindows, PathsAreJoinedInTheFormOfTheirFolder) {
    EXPECT_EQ(WithSeparator("C:\\Квелта"), "C:\\Квелта\\");
    EXPECT_EQ(WithSeparator("C:\\"), "C:\\");
    // A bare drive gets a backslash too: "C:" alone would mean the current folder of that drive,
    // not its root.
    EXPECT_EQ(WithSeparator("C:"), "C:\\");
    EXPECT_EQ(WithSeparator("C:/Квелта/"), "C:/Квелта/");
    EXPECT_EQ(JoinPath("Z:/tmp/kv", "kv.exe"), "Z:/tmp/kv/kv.exe");
    // The folder mixes both separators and the result goes on with "/", so the first separator
    // alone does not decide the form.
    EXPECT_EQ(JoinPath("Z:\\tmp/kv", "kv.exe"), "Z:\\tmp/kv/kv.exe");
    EXPECT_EQ(JoinPath("C:\\Квелта\\Data", "updates"), "C:\\Квелта\\Data\\updates");
    EXPECT_EQ(JoinPath("\\\\server\\share", "kv.exe"), "\\\\server\\share\\kv.exe");
    EXPECT_EQ(ParentFolder("C:\\Квелта\\kv.exe"), "C:\\Квелта");
    // The cut is made at the last separator of either kind; the earlier "/" stays as it was
    // written.
    EXPECT_EQ(ParentFolder("C:\\Квелта/updates\\kv512.zip"), "C:\\Квелта/updates");
    // Directly under the root the separator itself is the parent, so the result is not empty.
    EXPECT_EQ(ParentFolder("\\kv.exe"), "\\");
    EXPECT_EQ(BaseName("C:\\Квелта/updates\\kv512.zip"), "kv512.zip");
    EXPECT_EQ(BaseName("C:/Квелта/kv.exe"), "kv.exe");
}

// Replaces the whole attribute set rather than adding to it. A failed ASSERT leaves only this
// helper, so the calling test is marked as failed but goes on.
void SetAttributes(const std::string& path, DWORD attributes) {
    ASSERT_TRUE(::SetFileAttributesW(Widen(path).c_str(), attributes)) << path;
}

// Gives the file index and link count that tell a second name from a copy. EXPECT is used because
// ASSERT cannot be used in a function that returns a value.
BY_HANDLE_FILE_INFORMATION FactsOf(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION facts{};
    // Access 0 is enough to ask for a file's information without reading its data.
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
    // Read-only does not hide a file, unlike the hidden and system attributes.
    EXPECT_TRUE(FileExists(root / "ro.exe"));
    EXPECT_FALSE(FileExists(root / "hidden.exe"));
    EXPECT_FALSE(FileExists(root / "system.exe"));
    EXPECT_FALSE(FileExists(root / "folder.exe"));
    EXPECT_TRUE(FolderExists(root / "folder.exe"));
    // The upper-case pattern has to match the lower-case names. Of the five entries only two are
    // left: the hidden file, the system file and the folder drop out.
    auto names = ListFiles(root.Path(), "*.EXE");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kv.exe", "ro.exe"}));
    // DeleteFileW refuses a read-only file, so the attribute is cleared before the temporary
    // folder goes.
    SetAttributes(root / "ro.exe", FILE_ATTRIBUTE_NORMAL);
}

TEST(FilesWindows, SecondNameIsAHardLink) {
    TempFolder root;
    WriteFile(root / "kv.exe", "old module");
    CreateFolder(root / "2024_3_5_1");
    EXPECT_TRUE(LinkOrCopyFile(root / "kv.exe", root / "2024_3_5_1/kv.exe"));
    // Read after the link was made, so that the link count already includes the second name.
    const auto original = FactsOf(root / "kv.exe");
    const auto second = FactsOf(root / "2024_3_5_1/kv.exe");
    // The two 32-bit halves form one file index; on the same volume, equal halves mean the same
    // file.
    EXPECT_EQ(second.nFileIndexLow, original.nFileIndexLow);
    EXPECT_EQ(second.nFileIndexHigh, original.nFileIndexHigh);
    EXPECT_EQ(original.nNumberOfLinks, 2u);
    // An existing second name is refused and kept.
    WriteFile(root / "2024_3_5_1/mirv.exe", "earlier backup");
    WriteFile(root / "mirv.exe", "mirv");
    EXPECT_THROW(LinkOrCopyFile(root / "mirv.exe", root / "2024_3_5_1/mirv.exe"), FileError);
    EXPECT_EQ(ReadFile(root / "2024_3_5_1/mirv.exe"), "earlier backup");
}

// A file that already has a second name would share its data with the
// backup: the backup gets a copy of its own.
TEST(FilesWindows, SecondNameOfAFileWithAnotherHardLinkIsACopy) {
    TempFolder root;
    WriteFile(root / "shared.exe", "old module");
    // The first argument is the new name and the second the existing file, so kv.exe becomes
    // another name of shared.exe.
    ASSERT_TRUE(::CreateHardLinkW(Widen(root / "kv.exe").c_str(),
                                  Widen(root / "shared.exe").c_str(), nullptr));
    CreateFolder(root / "run");
    EXPECT_FALSE(IsSoleNameOfFile(root / "kv.exe"));

    // A hard link could be made here, so false shows that the existing second name led to a copy.
    EXPECT_FALSE(LinkOrCopyFile(root / "kv.exe", root / "run/kv.exe"));

    EXPECT_TRUE(IsSoleNameOfFile(root / "run/kv.exe"));
    WriteFile(root / "shared.exe", "changed");
    EXPECT_EQ(ReadFile(root / "run/kv.exe"), "old module");
    // Two ways of putting the path together lead to the same folder; its parent is a different
    // one.
    EXPECT_TRUE(SameFolder(root / "run", root.Path() + "\\run"));
    EXPECT_FALSE(SameFolder(root / "run", root.Path()));
}

TEST(FilesWindows, DeleteRefusesAReadOnlyFile) {
    TempFolder root;
    WriteFile(root / "kv512.zip", "x");
    SetAttributes(root / "kv512.zip", FILE_ATTRIBUTE_READONLY);
    // The attribute alone causes the refusal: once it is cleared, the same call succeeds.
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
    // The swap happens while reader is still open. FILE_SHARE_DELETE on that handle is what lets
    // the old file be replaced under its name.
    ReplaceFile(root / "new", root / "kv.state");
    ::CloseHandle(reader);
    EXPECT_EQ(ReadFile(root / "kv.state"), "new");
    EXPECT_FALSE(FileExists(root / "new"));

    WriteFile(root / "newer", "newer");
    // Share mode 0 refuses every other open of the file. This open itself works only because
    // reader has been closed.
    HANDLE exclusive = ::CreateFileW(Widen(root / "kv.state").c_str(), GENERIC_READ, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_THROW(ReplaceFile(root / "newer", root / "kv.state"), FileError);
    ::CloseHandle(exclusive);
    // Can be read only after the exclusive handle is closed. The failed swap must leave the
    // target's content and the source's name alone.
    EXPECT_EQ(ReadFile(root / "kv.state"), "new");
    EXPECT_EQ(ReadFile(root / "newer"), "newer");
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Shares everything itself, so a sharing violation comes from what another handle holds. The
// caller owns a handle that was opened; a failure gives INVALID_HANDLE_VALUE.
HANDLE OpenForWriting(const std::string& path) {
    return ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// While the checked archive is held, nobody can write, rename or remove it;
// once it is let go, they can.
TEST(CheckedFileWindows, HeldArchiveCannotBeChangedOrSwapped) {
    TempFolder root;
    WriteFile(root / "kv512.zip", "checked bytes");
    WriteFile(root / "other.zip", "other bytes");
    int error = 0;
    const int fd = OpenCheckedFile(root / "kv512.zip", error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_FALSE(OthersMayChangeFile(fd, root.Path()));

    EXPECT_EQ(OpenForWriting(root / "kv512.zip"), INVALID_HANDLE_VALUE);
    // A sharing violation shows that the held handle refused the open, not a missing file or a
    // lack of rights.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Without MOVEFILE_REPLACE_EXISTING the move would fail merely because the target exists, and
    // would prove nothing about the held handle.
    EXPECT_FALSE(::MoveFileExW(Widen(root / "other.zip").c_str(),
                               Widen(root / "kv512.zip").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(::DeleteFileW(Widen(root / "kv512.zip").c_str()));
    // Zero-filled and longer than the text: "checked bytes" is 13 bytes, so a zero follows them
    // and the string built below ends there.
    char bytes[64] = {};
    EXPECT_EQ(::_read(fd, bytes, sizeof bytes), 13);
    EXPECT_EQ(std::string(bytes), "checked bytes");

    // Ends the hold; the deletion that was refused above now succeeds.
    CloseDescriptor(fd);
    EXPECT_TRUE(::DeleteFileW(Widen(root / "kv512.zip").c_str()));
}

TEST(CheckedFileWindows, OnlyRegularFilesAreOpened) {
    TempFolder root;
    CreateFolder(root / "kv512.zip");
    int error = 0;
    EXPECT_EQ(OpenCheckedFile(root / "kv512.zip", error), -1);
    // For a folder only some error number is required; the missing file below must give ENOENT
    // exactly.
    EXPECT_NE(error, 0);
    // Cleared so that the number checked next can come only from the second call.
    error = 0;
    EXPECT_EQ(OpenCheckedFile(root / "missing.zip", error), -1);
    EXPECT_EQ(error, ENOENT);
}

// The private copy cannot be opened by anyone else, and it is gone once
// closed.
TEST(CheckedFileWindows, PrivateCopyIsNobodyElsesAndLeavesNothing) {
    TempFolder root;
    int error = 0;
    const int fd = OpenPrivateCopy(root.Path(), error);
    ASSERT_GE(fd, 0) << error;
    ASSERT_EQ(::_write(fd, "copy", 4), 4);
    // The copy's name is chosen by OpenPrivateCopy, so it is found by listing the folder, where it
    // must be the only entry.
    const auto names = test::FolderContents(root.Path());
    ASSERT_EQ(names.size(), 1u);
    // This open shares everything, so it is the copy's own handle that has to refuse it.
    HANDLE other = ::CreateFileW(Widen(root / names[0]).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    // Should the open succeed after all, the handle is closed so that it does not keep the copy in
    // place and upset the last check too.
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);

    // Closing is the only step taken here; no deletion is asked for, yet the folder must be empty
    // afterwards.
    CloseDescriptor(fd);
    EXPECT_TRUE(test::FolderContents(root.Path()).empty());
}

}  // namespace
}  // namespace kv
