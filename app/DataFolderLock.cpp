#include "app/DataFolderLock.h"

#include <filesystem>
#include <system_error>

#include "app/StartupStop.h"
#include "platform/files/Files.h"
#include "platform/files/FsPath.h"
#include "run/FrontEnd.h"
#include "run/SharedValues.h"

namespace kv::mUpd {

namespace {

// The folder as the two messages name it.
struct FolderWords {
    const char* busy;    // "для папки данных"
    const char* failed;  // "папку данных"
};

constexpr FolderWords kDataFolderWords{"для папки данных", "папку данных"};
constexpr FolderWords kProgramFolderWords{"из папки программы", "папку программы"};

[[noreturn]] void StopForLock(const std::string& folder, const FolderWords& words,
                              const FolderLock& lock) {
    if (lock.Outcome() == FileLock::State::Busy) {
        MarkStopCause(StopCause::LockBusy);
        StopWithMessage("Обновление системы уже выполняется " + std::string(words.busy) + " - " +
                        folder + CR + "Дождитесь его окончания и повторите запуск");
    }
    const std::error_code error(lock.ErrorNumber(), std::generic_category());
    StopWithMessage("Не удалось заблокировать " + std::string(words.failed) + " - " + folder + CR +
                    "Файл блокировки: " + lock.LockFilePath() + CR + ErrorText(error) + CR +
                    kStoppedLine);
}

FolderLock TryProgramFolder() {
    return FolderLock::TryLock(Folders().ProgramFolder, kDataFolderLockName,
                               FolderLock::LockFile::WhereTheFolderCannotBeLocked);
}

// Whether another run holds the data folder. The look makes nothing there:
// where a folder cannot be locked (Windows, some network shares) only an
// existing lock file is tried, and that one is the lock.
bool DataFolderBusy() {
    const FileLock folder = FileLock::TryLockFolder(Folders().DataFolder);
    if (folder.Outcome() != FileLock::State::Failed)
        return folder.Outcome() == FileLock::State::Busy;
    const std::string lockFile = JoinPath(Folders().DataFolder, kDataFolderLockName);
    // Any file of the name counts (Wine shows dot files as hidden, which
    // FileExists passes over).
    std::error_code error;
    return std::filesystem::exists(FsPath(lockFile), error) &&
           FileLock::TryLock(lockFile).Outcome() == FileLock::State::Busy;
}

}  // namespace

FolderLock LockDataFolder() {
    FolderLock lock =
        FolderLock::TryLock(Folders().DataFolder, kDataFolderLockName, FolderLock::LockFile::Always);
    if (!lock.Held()) StopForLock(Folders().DataFolder, kDataFolderWords, lock);
    return lock;
}

FolderLock LockProgramFolder() {
    FolderLock lock = TryProgramFolder();
    if (!lock.Held()) StopForLock(Folders().ProgramFolder, kProgramFolderWords, lock);
    return lock;
}

RunLocks LockRunFolders() {
    RunLocks locks;
    // A data folder that is the program folder itself: its lock covers both,
    // and a second lock of ours on the folder would only refuse us.
    if (!SameFolder(Folders().ProgramFolder, Folders().DataFolder)) {
        locks.programFolder = TryProgramFolder();
        if (!locks.programFolder.Held()) {
            // A double start is told about its data folder, as it always was;
            // the look at it makes nothing there.
            if (DataFolderBusy())
                StopForLock(Folders().DataFolder, kDataFolderWords, locks.programFolder);
            StopForLock(Folders().ProgramFolder, kProgramFolderWords, locks.programFolder);
        }
    }
    locks.dataFolder = LockDataFolder();
    return locks;
}

}  // namespace kv::mUpd
