/*
 * Moves lock ownership between FileLock objects and builds a folder's lock from two of them, one
 * on the folder itself and one on a file in it. TryLock takes the folder first, then the file
 * where needed, and Outcome reduces both states to one.
 */
#include "platform/system/FileLock.h"

#include <utility>

#include "platform/files/Files.h"

// What both platforms share, with the folder lock built on the two locks;
// taking and giving up each lock are in FileLock_posix.cpp and
// FileLock_win32.cpp.

namespace kv {

// The source is left with handle -1 and state None, so its destructor does not give up the lock
// that has moved here.
FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      state_(std::exchange(other.state_, State::None)),
      error_(std::exchange(other.error_, 0)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is given up before its handle is overwritten. Without the
        // self-check, assigning an object to itself would release the lock it should keep.
        Release();
        handle_ = std::exchange(other.handle_, -1);
        state_ = std::exchange(other.state_, State::None);
        error_ = std::exchange(other.error_, 0);
    }
    return *this;
}

FileLock::~FileLock() { Release(); }

FolderLock FolderLock::TryLock(const std::string& folder, const std::string& lockFileName,
                               LockFile use) {
    FolderLock lock;
    lock.lockFilePath_ = JoinPath(folder, lockFileName);
    lock.folder_ = FileLock::TryLockFolder(folder);
    if (lock.folder_.Outcome() == FileLock::State::Busy) return lock;
    if (lock.folder_.Held() && use == LockFile::WhereTheFolderCannotBeLocked) return lock;
    lock.file_ = FileLock::TryLock(lock.lockFilePath_);
    // Somebody else holds the file, so the attempt has failed as a whole; keeping the folder
    // locked would block others for nothing.
    if (lock.file_.Outcome() == FileLock::State::Busy) lock.folder_.Release();
    return lock;
}

FileLock::State FolderLock::Outcome() const {
    if (folder_.Outcome() == FileLock::State::Busy || file_.Outcome() == FileLock::State::Busy)
        return FileLock::State::Busy;
    // One held lock is enough: a folder that failed with a file that is held counts as Held.
    if (folder_.Held() || file_.Held()) return FileLock::State::Held;
    if (folder_.Outcome() == FileLock::State::Failed || file_.Outcome() == FileLock::State::Failed)
        return FileLock::State::Failed;
    return FileLock::State::None;
}

void FolderLock::Release() noexcept {
    folder_.Release();
    file_.Release();
}

}  // namespace kv
