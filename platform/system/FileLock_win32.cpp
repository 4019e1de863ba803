#include "platform/system/FileLock.h"

#include <cerrno>

#include <windows.h>

#include "platform/text/WideText.h"

// LockFileEx on the lock file's first byte. Windows lets the lock go when the
// handle closes or the process ends, however it ends.

namespace kv {

namespace {

constexpr std::intptr_t kNoHandle = -1;  // INVALID_HANDLE_VALUE

// Shared for reading and writing: the file itself is never written, and the
// byte-range lock, not the share mode, keeps a second run out. Never shared
// for deleting: while it is held, nobody can rename or remove the lock file
// and so make a new one under its name for a second run to lock. Not
// inherited by programs this process starts. A reparse point (a link planted
// under the name) is opened as itself and refused below.
HANDLE OpenLockFile(const std::wstring& path, DWORD access, int& error) {
    HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
                                      FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr);
    if (handle == INVALID_HANDLE_VALUE) error = LastErrorAsErrno();
    return handle;
}

// A file removed or renamed and made again between our open and our lock can
// be met a few times in a row at most; beyond that something keeps replacing it.
constexpr int kLockFileTries = 8;

// Whether the locked file is the one under the name now: it may have been
// renamed away between another program's open and ours.
bool StillUnderTheName(HANDLE handle, const std::wstring& path) {
    BY_HANDLE_FILE_INFORMATION locked{};
    BY_HANDLE_FILE_INFORMATION named{};
    HANDLE current = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr);
    if (current == INVALID_HANDLE_VALUE) return false;
    const bool same = ::GetFileInformationByHandle(handle, &locked) &&
                      ::GetFileInformationByHandle(current, &named) &&
                      locked.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
                      locked.nFileIndexHigh == named.nFileIndexHigh &&
                      locked.nFileIndexLow == named.nFileIndexLow;
    ::CloseHandle(current);
    return same;
}

}  // namespace

FileLock FileLock::TryLock(const std::string& path) {
    FileLock lock;
    lock.state_ = State::Failed;
    int error = 0;
    std::wstring widePath;
    try {
        widePath = Widen(path);
    } catch (...) {
        lock.error_ = ENOMEM;
        return lock;
    }
    lock.error_ = EAGAIN;
    for (int attempt = 0; attempt < kLockFileTries; ++attempt) {
        HANDLE handle = OpenLockFile(widePath, GENERIC_READ | GENERIC_WRITE, error);
        // An existing lock file is enough where the folder or the file cannot
        // be written: a read handle takes the lock too.
        if (handle == INVALID_HANDLE_VALUE && error == EACCES)
            handle = OpenLockFile(widePath, GENERIC_READ, error);
        if (handle == INVALID_HANDLE_VALUE) {
            lock.error_ = error;
            return lock;
        }
        BY_HANDLE_FILE_INFORMATION facts{};
        if (!::GetFileInformationByHandle(handle, &facts) ||
            (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
                0) {
            lock.error_ = (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : EINVAL;
            ::CloseHandle(handle);
            return lock;
        }
        OVERLAPPED where{};
        if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                          &where)) {
            const DWORD lockError = ::GetLastError();
            ::CloseHandle(handle);
            if (lockError == ERROR_LOCK_VIOLATION || lockError == ERROR_IO_PENDING) {
                lock.state_ = State::Busy;
                lock.error_ = 0;
            } else {
                lock.error_ = ErrnoOfWindowsError(lockError);
            }
            return lock;
        }
        if (!StillUnderTheName(handle, widePath)) {
            // Locked a file that is no longer the lock file: whoever opens the
            // name now would lock another and think itself alone.
            ::CloseHandle(handle);
            continue;
        }
        lock.handle_ = reinterpret_cast<std::intptr_t>(handle);
        lock.state_ = State::Held;
        lock.error_ = 0;
        return lock;
    }
    return lock;
}

// LockFileEx takes byte ranges of files only, and a folder opened with no
// sharing would keep everyone else from listing it: the folder itself cannot
// be locked here, and FolderLock falls back to its lock file, as it does on a
// network file system without folder locks.
FileLock FileLock::TryLockFolder(const std::string& folder) {
    FileLock lock;
    lock.state_ = State::Failed;
    const DWORD attributes = ::GetFileAttributesW(Widen(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        lock.error_ = LastErrorAsErrno();
    else
        lock.error_ = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ENOTSUP : ENOTDIR;
    return lock;
}

void FileLock::Release() noexcept {
    if (handle_ != kNoHandle) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kNoHandle;
    if (state_ == State::Held) state_ = State::None;
}

}  // namespace kv
