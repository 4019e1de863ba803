// An exclusive lock on a lock file, so that only one process at a time works
// on what the file stands for (flock, LockFileEx on Windows: several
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
    // anything but a regular file under the name fails. The handle is closed
    // in programs this process starts, so they never hold the lock.
    static FileLock TryLock(const std::string& path);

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

}  // namespace kv
