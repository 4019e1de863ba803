// The locks of the run's folders: one run at a time per data folder and per
// program folder, nothing touched by the run that is refused, whatever is
// done to the lock file or lies in its place, and never held by a program
// the run starts.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/DataFolderLock.h"
#include "app/RunBackupFolder.h"
#include "platform/errors/Errors.h"
#include "platform/system/FileLock.h"
#include "run/SharedValues.h"
#include "tests/common/ScriptedFrontEnd.h"
#include "tests/common/TempFolder.h"

namespace kv {
namespace {

using test::FolderContents;
using test::ReadFile;
using test::ScriptedFrontEnd;
using test::TempFolder;
using test::WriteFile;

// Tries the locks from the bottom up: a FileLock on one path, a FolderLock that joins a lock on
// the folder with a lock file in it, then the mUpd calls that turn a refusal into a message and a
// FatalStop. The rival is either another try in this process or a forked child. A child cannot
// report a gtest failure to its parent, so it speaks through its exit status, and it leaves with
// _exit so that the parent's objects are not destroyed twice. The mUpd tests share the
// process-wide Folders() values, which their fixture resets before and after.
void AppendTo(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::app) << text;
}

TEST(FileLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    TempFolder folder;
    const std::string path = folder / "run.lock";

    FileLock first = FileLock::TryLock(path);
    ASSERT_EQ(first.Outcome(), FileLock::State::Held);
    // Written after the lock is taken, so the ReadFile at the end would reveal a later try that
    // truncates or rewrites the file.
    AppendTo(path, "left by someone");
    // Each try opens the file anew, as another process does.
    EXPECT_EQ(FileLock::TryLock(path).Outcome(), FileLock::State::Busy);

    // Moving hands the one lock over: the source stops holding it, yet the path must stay Busy. A
    // move that let go of the lock for a moment, or left two owners, would break the next two
    // checks.
    FileLock moved = std::move(first);
    EXPECT_FALSE(first.Held());
    EXPECT_EQ(FileLock::TryLock(path).Outcome(), FileLock::State::Busy);

    moved.Release();
    EXPECT_FALSE(moved.Held());
    FileLock again = FileLock::TryLock(path);
    EXPECT_EQ(again.Outcome(), FileLock::State::Held);
    // The file is kept and never written.
    EXPECT_EQ(ReadFile(path), "left by someone");
}

// The expected mode of a new file is the folder's mode without the execute and special bits: 02775
// & 0666 = 0664, 0755 & 0666 = 0644, 0777 & 0666 = 0666. Whoever may write the folder can then
// open the lock file that another user's run made.
TEST(FileLock, NewFileIsWritableByWhoeverMayWriteItsFolder) {
    struct Case {
        const char* name;
        mode_t folderMode;
        bool existing;  // a file left by an earlier run, mode 0600
        mode_t fileMode;
    };
    const Case cases[] = {
        {"folder of a group", 02775, false, 0664},
        {"folder of its owner", 0755, false, 0644},
        {"folder of everyone", 0777, false, 0666},
        {"an existing file keeps its mode", 0775, true, 0600},
    };
    // This mask would cut a newly created 0664 file down to 0600, so the rows pass only if the
    // lock sets the mode regardless of the umask. The umask belongs to the whole process and is
    // therefore put back at the end.
    const mode_t savedMask = ::umask(077);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        const std::string path = folder / "run.lock";
        if (row.existing) {
            WriteFile(path, "");
            ::chmod(path.c_str(), 0600);
        }
        ::chmod(folder.Path().c_str(), row.folderMode);
        const FileLock lock = FileLock::TryLock(path);
        ASSERT_TRUE(lock.Held());
        struct stat facts {};
        ASSERT_EQ(::stat(path.c_str(), &facts), 0);
        // The mask 07777 drops the file type but keeps setuid, setgid and sticky, so the folder's
        // 02000 bit showing up on the file would fail the first row.
        EXPECT_EQ(facts.st_mode & 07777, row.fileMode);
        ::chmod(folder.Path().c_str(), 0700);
    }
    ::umask(savedMask);
}

// A fork copies the open descriptors. If the lock's descriptor survived the exec, the sleeping
// program could keep the lock after this process released it, and the next run would be refused
// for as long as that program lives.
TEST(FileLock, NotHeldByAProgramStartedWhileItIsHeld) {
    TempFolder folder;
    const std::string path = folder / "run.lock";
    FileLock lock = FileLock::TryLock(path);
    ASSERT_TRUE(lock.Held());

    // The pipe closes in the child when it has started the new program.
    int started[2];
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(started[1]);
    char ignored;
    // The read gives end of file only when no write end is open, which is why the parent closes
    // its own first. Only a read interrupted by a signal is repeated.
    while (::read(started[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(started[0]);
    int status = 0;
    // With WNOHANG, 0 means the child is still running; a child that has ended would give its pid.
    ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the program did not start";

    // The child sleeps for 60 seconds and is killed only after the next check, so the lock is
    // tried while the started program is certainly alive.
    lock.Release();
    EXPECT_EQ(FileLock::TryLock(path).Outcome(), FileLock::State::Held);

    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
}

TEST(FileLock, WhatCannotBeLockedInTheFilesPlace) {
    struct Case {
        const char* name;
        void (*lay)(const std::string& path, const TempFolder& folder);
        // The errno expected in ErrorNumber(). ELOOP is what open reports for a symbolic link it
        // was told not to follow, so both link rows ask that the link itself be refused, whether
        // or not its target exists.
        int error;
    };
    const Case cases[] = {
        {"a folder", [](const std::string& path, const TempFolder&) {
             std::filesystem::create_directory(path);
         }, EISDIR},
        {"a link to nowhere", [](const std::string& path, const TempFolder& folder) {
             std::filesystem::create_symlink(folder / "target", path);
         }, ELOOP},
        {"a link to a file elsewhere", [](const std::string& path, const TempFolder& folder) {
             WriteFile(folder / "target", "someone's file");
             std::filesystem::create_symlink(folder / "target", path);
         }, ELOOP},
        // Opening a FIFO for reading would wait for a writer.
        {"a FIFO", [](const std::string& path, const TempFolder&) {
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }, EINVAL},
        {"a missing folder", [](const std::string&, const TempFolder& folder) {
             std::filesystem::remove(folder / "sub");
         }, ENOENT},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        // Made for each row; the last row removes it again, so its ENOENT comes from the missing
        // parent and not from a missing lock file, which would simply be created.
        std::filesystem::create_directory(folder / "sub");
        const std::string path = folder / "sub/run.lock";
        row.lay(path, folder);

        const FileLock lock = FileLock::TryLock(path);

        EXPECT_EQ(lock.Outcome(), FileLock::State::Failed);
        EXPECT_EQ(lock.ErrorNumber(), row.error);
        // Nothing was made or locked where a link points.
        if (std::filesystem::exists(folder / "target")) {
            EXPECT_EQ(ReadFile(folder / "target"), "someone's file");
            EXPECT_TRUE(FileLock::TryLock(folder / "target").Held());
        } else {
            // In the row with the dangling link, creating a file through the link would have made
            // "target". symlink_status looks at the name itself, so anything lying there would be
            // noticed.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / "target")));
        }
    }
}

TEST(FileLock, FolderWithoutWriteRights) {
    // Root may write anywhere, so the tries run in a child process that has
    // given up root's rights.
    TempFolder folder;
    // The child may change to another user and must still be able to pass through this folder to
    // reach the two inside it.
    chmod(folder.Path().c_str(), 0755);
    const std::string empty = folder / "empty";
    const std::string prepared = folder / "prepared";
    std::filesystem::create_directory(empty);
    std::filesystem::create_directory(prepared);
    WriteFile(prepared + "/run.lock", "");
    chmod((prepared + "/run.lock").c_str(), 0644);
    // 0555 allows listing and passing through but not creating files. The lock file in "prepared"
    // had to be written before its folder loses the write right.
    chmod(empty.c_str(), 0555);
    chmod(prepared.c_str(), 0555);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Status 9 keeps a failure to give up root apart from the lock failures 1 to 3.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(9);
        const FileLock none = FileLock::TryLock(empty + "/run.lock");
        if (none.Outcome() != FileLock::State::Failed || none.ErrorNumber() != EACCES) ::_exit(1);
        // A lock file that is there already serves, read-only.
        const FileLock held = FileLock::TryLock(prepared + "/run.lock");
        if (!held.Held()) ::_exit(2);
        // The lock has to be exclusive even when the file could be opened only for reading; a
        // shared lock would let this second try in.
        if (FileLock::TryLock(prepared + "/run.lock").Outcome() != FileLock::State::Busy) ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The rights come back before the first ASSERT, which may leave the test early; without them
    // an ordinary user could not delete what lies in these folders.
    chmod(empty.c_str(), 0755);
    chmod(prepared.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: no EACCES without the file, 2: the existing file not locked, 3: not exclusive";
    EXPECT_FALSE(std::filesystem::exists(empty + "/run.lock"));
}

// What another process finds when it tries the folder while this one holds
// it: the state of its FolderLock, from a child process.
FileLock::State OutcomeInAnotherProcess(const std::string& folder,
                                        FolderLock::LockFile use = FolderLock::LockFile::Always) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The child's lock is still held at _exit and goes when the kernel closes its descriptors,
        // so a Held answer leaves the folder free for the next call. The state travels as the exit
        // status, which carries only 8 bits.
        const FolderLock lock = FolderLock::TryLock(folder, ".kvupdate.lock", use);
        ::_exit(static_cast<int>(lock.Outcome()));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit status; None matches neither the Busy nor the Held
    // that the tests expect.
    return WIFEXITED(status) ? static_cast<FileLock::State>(WEXITSTATUS(status))
                             : FileLock::State::None;
}

TEST(FolderLock, NoChangeOfTheLockFileLetsASecondHolderIn) {
    struct Case {
        const char* name;
        void (*change)(const TempFolder& folder);
    };
    const Case cases[] = {
        {"removed", [](const TempFolder& folder) {
             std::filesystem::remove(folder / ".kvupdate.lock");
         }},
        {"renamed", [](const TempFolder& folder) {
             std::filesystem::rename(folder / ".kvupdate.lock", folder / "old.lock");
         }},
        {"replaced by another file", [](const TempFolder& folder) {
             WriteFile(folder / "other", "");
             // The rename puts a different file under the lock's name. A lock on the old file says
             // nothing about the new one, so the file lock alone would let a second holder in
             // here.
             std::filesystem::rename(folder / "other", folder / ".kvupdate.lock");
         }},
        {"replaced by a folder", [](const TempFolder& folder) {
             std::filesystem::remove(folder / ".kvupdate.lock");
             std::filesystem::create_directory(folder / ".kvupdate.lock");
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TempFolder folder;
        FolderLock held =
            FolderLock::TryLock(folder.Path(), ".kvupdate.lock", FolderLock::LockFile::Always);
        ASSERT_TRUE(held.Held());
        ASSERT_TRUE(std::filesystem::exists(folder / ".kvupdate.lock"));
        row.change(folder);

        // Busy has to come from the lock on the folder itself. With a folder in the file's place,
        // for example, the file lock alone would give Failed with EISDIR.
        EXPECT_EQ(OutcomeInAnotherProcess(folder.Path()), FileLock::State::Busy);

        held.Release();
        // Clears whatever the change left under the name, since a folder there would make the next
        // try fail. Where the name is already gone, remove just returns false.
        std::filesystem::remove(folder / ".kvupdate.lock");
        EXPECT_EQ(OutcomeInAnotherProcess(folder.Path()), FileLock::State::Held);
    }
}

// A FolderLock needs both the folder and the lock file, so holding either one is enough to refuse
// it. Each block holds one of them and lets go at its closing brace, which is why the last try
// succeeds.
TEST(FolderLock, KeepsOutWhoeverHoldsEitherLock) {
    TempFolder folder;
    {
        // A program that knows only the lock file.
        const FileLock fileOnly = FileLock::TryLock(folder / ".kvupdate.lock");
        ASSERT_TRUE(fileOnly.Held());
        EXPECT_EQ(OutcomeInAnotherProcess(folder.Path()), FileLock::State::Busy);
    }
    {
        const FileLock folderOnly = FileLock::TryLockFolder(folder.Path());
        ASSERT_TRUE(folderOnly.Held());
        EXPECT_EQ(OutcomeInAnotherProcess(folder.Path()), FileLock::State::Busy);
        // The same folder reached through a link is the same lock.
        std::filesystem::create_directory_symlink(folder.Path(), folder / "link");
        // Links are followed for the folder, unlike for the lock file, where a link is an error.
        // Two runs that spell the same folder differently thus still meet.
        EXPECT_EQ(FileLock::TryLockFolder(folder / "link").Outcome(), FileLock::State::Busy);
    }
    EXPECT_EQ(OutcomeInAnotherProcess(folder.Path()), FileLock::State::Held);
}

TEST(FolderLock, LockFileOnlyWhereTheFolderCannotBeLocked) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "program");
    {
        const FolderLock lock = FolderLock::TryLock(
            folder / "program", ".kvupdate.lock", FolderLock::LockFile::WhereTheFolderCannotBeLocked);
        ASSERT_TRUE(lock.Held());
        // In this mode the folder's own lock is enough, so nothing is written into the folder, and
        // the next check shows that it still excludes others.
        EXPECT_TRUE(FolderContents(folder / "program").empty());
        EXPECT_EQ(OutcomeInAnotherProcess(folder / "program",
                                          FolderLock::LockFile::WhereTheFolderCannotBeLocked),
                  FileLock::State::Busy);
    }
    // A folder that cannot be opened to be locked (no read rights here)
    // falls back to the lock file; tried as a user other than root.
    ::chmod(folder.Path().c_str(), 0755);
    ::chmod((folder / "program").c_str(), 0333);
    // Mode 0333 keeps the write and search rights but not read: the folder cannot be opened for
    // reading, while a file can still be created in it. That is the case the fallback is for.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(9);
        const FolderLock lock = FolderLock::TryLock(
            folder / "program", ".kvupdate.lock", FolderLock::LockFile::WhereTheFolderCannotBeLocked);
        if (!lock.Held()) ::_exit(1);
        struct stat facts {};
        if (::stat((folder / "program/.kvupdate.lock").c_str(), &facts) != 0) ::_exit(2);
        const FolderLock second = FolderLock::TryLock(
            folder / "program", ".kvupdate.lock", FolderLock::LockFile::WhereTheFolderCannotBeLocked);
        if (second.Outcome() != FileLock::State::Busy) ::_exit(3);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod((folder / "program").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not held, 2: no lock file, 3: not exclusive";
}

// Gives each test a program folder and a data folder of its own and points the process-wide
// Folders() at them, since the mUpd lock functions take no arguments.
class RunFolderLocks : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSharedValues();
        std::filesystem::create_directory(root / "program");
        std::filesystem::create_directory(root / "data");
        Folders().ProgramFolder = root / "program";
        Folders().DataFolder = root / "data";
    }
    void TearDown() override { ResetSharedValues(); }
    std::string LockFile() const { return root / (std::string("data/") + mUpd::kDataFolderLockName); }

    TempFolder root;
    // Collects the messages that would otherwise need a user, so the tests can compare their text,
    // title and number.
    ScriptedFrontEnd answers;
};

TEST_F(RunFolderLocks, SecondRunIsToldAndStopsTouchingNothing) {
    const FolderLock first = mUpd::LockDataFolder();
    ASSERT_TRUE(first.Held());
    const std::string data = Folders().DataFolder;
    WriteFile(data + "/DB/base.db", "data");
    // Taken while the first lock is held, so that an equal time afterwards shows the refused try
    // did not rewrite the lock file.
    const auto before = std::filesystem::last_write_time(LockFile());

    EXPECT_THROW((void)mUpd::LockDataFolder(), FatalStop);

    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0].text,
              "Обновление системы уже выполняется для папки данных - " + data +
                  "\rДождитесь его окончания и повторите запуск");
    EXPECT_EQ(answers.messages[0].title, "Обновление системы");
    EXPECT_TRUE(answers.messages[0].IsReport());
    // Only the first run's lock file and the folder made by this test may be there; the refused
    // run adds nothing.
    EXPECT_EQ(FolderContents(data), (std::vector<std::string>{".kvupdate.lock", "DB"}));
    EXPECT_EQ(std::filesystem::last_write_time(LockFile()), before);
}

TEST_F(RunFolderLocks, ProgramFolderSharedByTwoDataFolders) {
    const FolderLock first = mUpd::LockProgramFolder();
    ASSERT_TRUE(first.Held());
    // Another user's run: a data folder of its own, the same program folder.
    std::filesystem::create_directory(root / "data2");
    Folders().DataFolder = root / "data2";
    // The data folders differ, so this lock succeeds. The refusal that follows can come only from
    // the shared program folder.
    const FolderLock otherData = mUpd::LockDataFolder();
    ASSERT_TRUE(otherData.Held());

    EXPECT_THROW((void)mUpd::LockProgramFolder(), FatalStop);

    ASSERT_EQ(answers.messages.size(), 1u);
    EXPECT_EQ(answers.messages[0].text,
              "Обновление системы уже выполняется из папки программы - " + root / "program" +
                  "\rДождитесь его окончания и повторите запуск");
    // Nothing was made in the program folder.
    EXPECT_TRUE(FolderContents(root / "program").empty());
}

TEST_F(RunFolderLocks, DataFolderThatIsTheProgramFolderIsNoSecondRun) {
    // The slash makes the two paths unequal as text although they name one folder. A comparison of
    // strings would lock the folder twice and have the run refused by its own first lock.
    Folders().DataFolder = Folders().ProgramFolder + "/";
    mUpd::RunLocks locks;
    EXPECT_NO_THROW(locks = mUpd::LockRunFolders());
    EXPECT_TRUE(answers.messages.empty());
    EXPECT_TRUE(locks.dataFolder.Held());
    // One folder in both roles still excludes a second run while the locks above are held.
    EXPECT_THROW((void)mUpd::LockRunFolders(), FatalStop);
}

TEST_F(RunFolderLocks, LockThatCannotBeTakenStopsWithTheReason) {
    std::filesystem::remove_all(root / "data");

    EXPECT_THROW((void)mUpd::LockDataFolder(), FatalStop);

    ASSERT_EQ(answers.messages.size(), 1u);
    // A lock that fails gets another text than one that is busy: it names the lock file and the
    // system's reason. Number 2 is ENOENT, because the data folder was removed.
    EXPECT_EQ(answers.messages[0].text,
              "Не удалось заблокировать папку данных - " + root / "data" + "\rФайл блокировки: " +
                  LockFile() + "\rПричина: No such file or directory (номер 2)" +
                  "\rОбновление системы остановлено");
    EXPECT_EQ(answers.messages[0].title, "Обновление системы");
}

}  // namespace
}  // namespace kv
