#include "platform/system/FileLock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

// O_NOFOLLOW: a link planted under the lock file's name never makes us create
// or open a file elsewhere. O_NONBLOCK: a FIFO of that name must not hang the
// open; it is refused below as no regular file.
constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// A file removed and made again between our open and our lock can be met a
// few times in a row at most; beyond that something keeps replacing it.
constexpr int kLockFileTries = 8;

// A new lock file may be opened for writing by whoever may write into its
// folder, whatever this process's umask: a read-only handle cannot take the
// lock where it is kept as a byte-range lock (NFS), so the other users of a
// shared data folder need write access to it; and whoever may write it may
// read it too, or a folder without read rights would give a file that its
// next opener could not open.
void ShareLikeItsFolder(int handle, int folder) {
    struct stat facts {};
    if (::fstat(folder, &facts) != 0) return;
    const mode_t writers = facts.st_mode & 0222;
    (void)::fchmod(handle, 0600 | (facts.st_mode & 0444) | writers | (writers << 1));
}

int OpenLockFile(int folder, const char* name, int& error) {
    int handle = ::openat(folder, name, O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0600);
    if (handle >= 0) {
        ShareLikeItsFolder(handle, folder);
        return handle;
    }
    error = errno;
    if (error != EEXIST) return -1;
    handle = ::openat(folder, name, O_RDWR | kOpenFlags);
    if (handle >= 0) return handle;
    error = errno;
    // flock needs no write access on a local file system: an existing lock
    // file is enough where the folder or the file cannot be written.
    handle = ::openat(folder, name, O_RDONLY | kOpenFlags);
    if (handle < 0) error = errno;
    return handle;
}

int LockNow(int handle) {
    for (;;) {
        if (::flock(handle, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// Whether the locked file is the one the folder has under the name now.
bool StillUnderTheName(int handle, int folder, const char* name) {
    struct stat locked {};
    struct stat named {};
    return ::fstat(handle, &locked) == 0 &&
           ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
}

}  // namespace

FileLock FileLock::TryLock(const std::string& path) {
    FileLock lock;
    lock.state_ = State::Failed;
    const std::size_t slash = path.rfind('/');
    const std::string folderPath =
        slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // O_PATH: the folder is only a base for the name, so it needs no read rights.
    const int folder = ::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        lock.error_ = errno;
        return lock;
    }
    lock.error_ = EAGAIN;
    for (int attempt = 0; attempt < kLockFileTries; ++attempt) {
        int error = 0;
        const int handle = OpenLockFile(folder, name.c_str(), error);
        if (handle < 0) {
            lock.error_ = error;
            break;
        }
        struct stat facts {};
        if (::fstat(handle, &facts) != 0 || !S_ISREG(facts.st_mode)) {
            lock.error_ = S_ISDIR(facts.st_mode) ? EISDIR : EINVAL;
            ::close(handle);
            break;
        }
        const int lockError = LockNow(handle);
        if (lockError == EWOULDBLOCK) {
            ::close(handle);
            lock.state_ = State::Busy;
            lock.error_ = 0;
            break;
        }
        if (lockError != 0) {
            ::close(handle);
            lock.error_ = lockError;
            break;
        }
        if (!StillUnderTheName(handle, folder, name.c_str())) {
            // Locked a file that is no longer the lock file: whoever opens
            // the name now would lock another and think itself alone.
            ::close(handle);
            continue;
        }
        lock.handle_ = handle;
        lock.state_ = State::Held;
        lock.error_ = 0;
        break;
    }
    ::close(folder);
    return lock;
}

FileLock FileLock::TryLockFolder(const std::string& folder) {
    FileLock lock;
    lock.state_ = State::Failed;
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        lock.error_ = errno;
        return lock;
    }
    const int lockError = LockNow(handle);
    if (lockError != 0) {
        ::close(handle);
        if (lockError == EWOULDBLOCK) {
            lock.state_ = State::Busy;
        } else {
            lock.error_ = lockError;
        }
        return lock;
    }
    lock.handle_ = handle;
    lock.state_ = State::Held;
    return lock;
}

void FileLock::Release() noexcept {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
    if (state_ == State::Held) state_ = State::None;
}

}  // namespace kv
