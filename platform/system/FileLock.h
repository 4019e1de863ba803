// Exclusive locks that keep a second process away from what they stand for:
// a lock file, a folder itself, and the two together for a folder that one
// run at a time may work in (flock, LockFileEx on Windows: several
// workstations reaching one data folder through a network share see each
// other's locks where the share supports them).
#pragma once

#include <cstdint>
#include <string>

namespace kv {

class FileLock {
public:
    enum class State {
        None,    // nothing tried yet, or given up by Release()
        Held,    // this object holds the lock
        Busy,    // another process holds it
        Failed,  // the lock file cannot be opened or locked; ErrorNumber() says why
    };

    // Tries once, without waiting. The file is created when it is missing,
    // readable and writable for whoever may write its folder, and is never
    // written, truncated or removed, so a file left by an earlier run is
    // simply locked again. An existing file is locked even where it cannot be
    // written (a folder without write rights, a read-only mount). A link or
    // anything but a regular file under the name fails. The lock is held only
    // when the file locked is still the one under the name: a file that
    // another process removed or renamed in between is not taken for it. The
    // handle is closed in programs this process starts, so they never hold
    // the lock.
    static FileLock TryLock(const std::string& path);

    // Tries once, without waiting, to lock the folder itself (a link to a
    // folder locks the folder it names). Nothing is created in it, and no
    // removal or renaming of anything inside it lets a second holder in.
    // Some network file systems cannot lock a folder; they fail here, and so
    // does Windows, whose byte-range locks are only for files (ENOTSUP).
    static FileLock TryLockFolder(const std::string& folder);

    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    State Outcome() const { return state_; }
    bool Held() const { return state_ == State::Held; }
    // errno of the failure when Outcome() is Failed (on Windows the errno
    // value that stands for the system's error code).
    int ErrorNumber() const { return error_; }

    // Gives the lock up now rather than when the object goes.
    void Release() noexcept;

private:
    std::intptr_t handle_ = -1;  // a descriptor; a handle on Windows
    State state_ = State::None;
    int error_ = 0;
};

// A folder that one process at a time works in: the folder itself is locked,
// and where that cannot be done (some network file systems), a lock file of
// the given name in it. With LockFile::Always the lock file is locked as well
// where the folder is, so that programs that know only the lock file are kept
// apart too; its failure alone then does not matter, but another holder of it
// does.
class FolderLock {
public:
    enum class LockFile { Always, WhereTheFolderCannotBeLocked };

    static FolderLock TryLock(const std::string& folder, const std::string& lockFileName,
                              LockFile use);

    FolderLock() = default;

    // Busy when another process holds either lock; Failed when neither the
    // folder nor the lock file could be locked.
    FileLock::State Outcome() const;
    bool Held() const { return Outcome() == FileLock::State::Held; }
    // The lock file's failure when Outcome() is Failed.
    int ErrorNumber() const { return file_.ErrorNumber(); }
    const std::string& LockFilePath() const { return lockFilePath_; }

    void Release() noexcept;

private:
    FileLock folder_;
    FileLock file_;
    std::string lockFilePath_;
};

}  // namespace kv
