// The checked archive's own deletion: through what holds it open, and only
// while its name still holds it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/files/CheckedFile.h"
#include "platform/files/Files.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::FsPath;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

int OpenChecked(const std::string& path) {
    int error = 0;
    const int fd = OpenCheckedFile(path, error);
    EXPECT_GE(fd, 0) << path << ": " << error;
    return fd;
}

// On Windows the held handle refuses every other deletion: this is the only
// way the archive can go while it is open.
TEST(CheckedFile, HeldFileIsDeletedThroughItsDescriptor) {
    TempFolder root;
    const std::string path = root / "kv512.zip";
    WriteFile(path, "signed bytes");
    const int fd = OpenChecked(path);
    ASSERT_GE(fd, 0);

    EXPECT_TRUE(DeleteCheckedFile(fd, path));

    EXPECT_FALSE(std::filesystem::exists(FsPath(path)));
    EXPECT_TRUE(ListFiles(root.Path(), "*").empty());
}

TEST(CheckedFile, ReadOnlyFileIsRefusedAndStays) {
    TempFolder root;
    const std::string path = root / "kv512.zip";
    WriteFile(path, "signed bytes");
    std::filesystem::permissions(FsPath(path), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    const int fd = OpenChecked(path);
    ASSERT_GE(fd, 0);

    try {
        DeleteCheckedFile(fd, path);
        ADD_FAILURE() << "a read-only archive was deleted";
    } catch (const FileError& error) {
        EXPECT_EQ(error.Number, EACCES);
        EXPECT_EQ(error.Path, path);
    }

    EXPECT_EQ(ReadFile(path), "signed bytes");
    // The descriptor was given up all the same: the file can be changed now.
    std::filesystem::permissions(FsPath(path), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    EXPECT_NO_THROW(DeleteFile(path));
}

}  // namespace
}  // namespace kv
