#include "platform/system/FileLock.h"

#include <cerrno>
#include <filesystem>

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

// A new lock file may be opened for writing by whoever may write into its
// folder, whatever this process's umask: a read-only handle cannot take the
// lock where it is kept as a byte-range lock (NFS), so the other users of a
// shared data folder need write access to it.
void ShareLikeItsFolder(int handle, const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    struct stat facts {};
    if (::stat(folder.c_str(), &facts) == 0) (void)::fchmod(handle, facts.st_mode & 0666);
}

int OpenLockFile(const std::string& path, int& error) {
    int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpenFlags, 0600);
    if (handle >= 0) {
        ShareLikeItsFolder(handle, path);
        return handle;
    }
    error = errno;
    if (error != EEXIST) return -1;
    handle = ::open(path.c_str(), O_RDWR | kOpenFlags);
    if (handle >= 0) return handle;
    error = errno;
    // flock needs no write access on a local file system: an existing lock
    // file is enough where the folder or the file cannot be written.
    handle = ::open(path.c_str(), O_RDONLY | kOpenFlags);
    if (handle < 0) error = errno;
    return handle;
}

int LockNow(int handle) {
    for (;;) {
        if (::flock(handle, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace

FileLock FileLock::TryLock(const std::string& path) {
    FileLock lock;
    lock.state_ = State::Failed;
    int error = 0;
    const int handle = OpenLockFile(path, error);
    if (handle < 0) {
        lock.error_ = error;
        return lock;
    }
    struct stat facts {};
    if (::fstat(handle, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        lock.error_ = S_ISDIR(facts.st_mode) ? EISDIR : EINVAL;
        ::close(handle);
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
