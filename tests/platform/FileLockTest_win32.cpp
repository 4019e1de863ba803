// The one-run-per-folder lock on Windows: LockFileEx on the lock file.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/system/FileLock.h"
#include "tests/common/HelperProcess.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::TempFolder;

TEST(FileLockWindows, ASecondRunIsRefusedUntilTheFirstIsGoneHoweverItEnded) {
    TempFolder root;
    const std::string path = root / "kvupdate.lock";
    test::HelperProcess first;
    ASSERT_TRUE(first.Start({"lock", path, root / "ready"}, root / "ready"));

    FileLock second = FileLock::TryLock(path);
    EXPECT_EQ(second.Outcome(), FileLock::State::Busy);
    EXPECT_FALSE(second.Held());

    first.Kill();  // no clean-up of its own: the system lets the lock go
    FileLock third = FileLock::TryLock(path);
    EXPECT_TRUE(third.Held());
    // A second handle of this same process is refused as well.
    EXPECT_EQ(FileLock::TryLock(path).Outcome(), FileLock::State::Busy);
    third.Release();
    EXPECT_TRUE(FileLock::TryLock(path).Held());
}

// Were the lock file renamed or removed while held, a second run would make
// a new one under the name and lock that: the held handle refuses both.
TEST(FileLockWindows, TheHeldLockFileCanBeNeitherRenamedNorRemoved) {
    TempFolder root;
    const std::string path = root / "kvupdate.lock";
    test::HelperProcess first;
    ASSERT_TRUE(first.Start({"lock", path, root / "ready"}, root / "ready"));

    std::error_code error;
    std::filesystem::rename(test::FsPath(path), test::FsPath(root / "aside.lock"), error);
    EXPECT_TRUE(error) << "renamed while held";
    EXPECT_FALSE(std::filesystem::remove(test::FsPath(path), error)) << "removed while held";
    EXPECT_TRUE(std::filesystem::is_regular_file(test::FsPath(path)));
    EXPECT_FALSE(std::filesystem::exists(test::FsPath(root / "aside.lock")));
    EXPECT_EQ(FileLock::TryLock(path).Outcome(), FileLock::State::Busy);

    first.Kill();
    std::filesystem::rename(test::FsPath(path), test::FsPath(root / "aside.lock"), error);
    EXPECT_FALSE(error) << error.message();
}

TEST(FileLockWindows, AFolderUnderTheNameOrAMissingFolderFails) {
    TempFolder root;
    std::filesystem::create_directory(test::FsPath(root / "kvupdate.lock"));
    FileLock folder = FileLock::TryLock(root / "kvupdate.lock");
    EXPECT_EQ(folder.Outcome(), FileLock::State::Failed);
    EXPECT_EQ(folder.ErrorNumber(), EISDIR);

    FileLock missing = FileLock::TryLock(root / "missing/kvupdate.lock");
    EXPECT_EQ(missing.Outcome(), FileLock::State::Failed);
    EXPECT_EQ(missing.ErrorNumber(), ENOENT);
}

// A folder itself cannot be locked on Windows: the folder lock is its lock
// file, and a second holder of that is kept out until the first lets go.
TEST(FileLockWindows, FolderLockIsItsLockFile) {
    TempFolder root;
    const FileLock folder = FileLock::TryLockFolder(root.Path());
    EXPECT_EQ(folder.Outcome(), FileLock::State::Failed);
    EXPECT_EQ(folder.ErrorNumber(), ENOTSUP);
    EXPECT_EQ(FileLock::TryLockFolder(root / "missing").ErrorNumber(), ENOENT);

    FolderLock first = FolderLock::TryLock(root.Path(), "kvupdate.lock",
                                           FolderLock::LockFile::WhereTheFolderCannotBeLocked);
    EXPECT_TRUE(first.Held());
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "kvupdate.lock"));
    const FolderLock second =
        FolderLock::TryLock(root.Path(), "kvupdate.lock", FolderLock::LockFile::Always);
    EXPECT_EQ(second.Outcome(), FileLock::State::Busy);

    first.Release();
    EXPECT_TRUE(
        FolderLock::TryLock(root.Path(), "kvupdate.lock", FolderLock::LockFile::Always).Held());
}

}  // namespace
}  // namespace kv
